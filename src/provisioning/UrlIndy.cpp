#include "provisioning/UrlIndy.h"

#include "base/DialogService.h"
#include "base/Languages.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include <algorithm>
#include <chrono>

TUrlIndy::TUrlIndy() : FUserAgent("Mozilla/5.0 (compatible; Test)") {}

void TUrlIndy::SetRequestHeader(const QByteArray& PName, const QByteArray& PValue) {
  for (auto& LHeader : FHeaders) {
    if (LHeader.first.compare(PName, Qt::CaseInsensitive) == 0) {
      LHeader.second = PValue;
      return;
    }
  }
  FHeaders.append({PName, PValue});
}

bool TUrlIndy::IsAllowedUrl(const QUrl& PUrl) {
  if (!PUrl.isValid() || PUrl.host().isEmpty()) return false;
  const QString LScheme = PUrl.scheme().toLower();
  if (LScheme == QLatin1String("https")) return true;
  if (LScheme != QLatin1String("http")) return false;
  const QString LHost = PUrl.host().toLower();
  if (LHost == QLatin1String("localhost")) return true;
  const QHostAddress LAddress(LHost);
  return !LAddress.isNull() && LAddress.isLoopback();
}

bool TUrlIndy::GetUrl(const QString& PUrl) {
  FReturnUrl.clear();
  FErrorString.clear();
  FTlsMissing = false;

  // QUrl percent-encodes what the address leaves unencoded, as the request option
  // that forces parameter encoding asks.
  const QUrl LUrl = QUrl::fromUserInput(PUrl.trimmed());
  if (!IsAllowedUrl(LUrl)) {
    FErrorString =
        QStringLiteral("Insecure or invalid address refused (https required): %1").arg(PUrl);
    ReportError();
    return false;
  }
  const bool LSecure = LUrl.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
  if (LSecure && !QSslSocket::supportsSsl()) {
    FTlsMissing = true;
    FErrorString = QStringLiteral("Could not load SSL library.");
    ReportError();
    return false;
  }

  QNetworkAccessManager LManager;
  LManager.setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
  QNetworkRequest LRequest(LUrl);
  LRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                        QNetworkRequest::UserVerifiedRedirectPolicy);
  LRequest.setMaximumRedirectsAllowed(15);
  LRequest.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  LRequest.setHeader(QNetworkRequest::UserAgentHeader, FUserAgent);
  for (const auto& LHeader : FHeaders) LRequest.setRawHeader(LHeader.first, LHeader.second);
  if (LSecure) {
    QSslConfiguration LTls = QSslConfiguration::defaultConfiguration();
    LTls.setProtocol(QSsl::TlsV1_2OrLater);
    LTls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    LRequest.setSslConfiguration(LTls);
  }

  // The request's limit: its own time-out or the deadline, whichever comes first.
  qint64 LLimitMs = TimeOut > 0 ? TimeOut * qint64{1000} : -1;
  if (!Deadline.isForever()) {
    const qint64 LLeft = Deadline.remainingTime();
    LLimitMs = LLimitMs < 0 ? LLeft : std::min(LLimitMs, LLeft);
    if (LLimitMs == 0) {
      FErrorString = QStringLiteral("No time left for the request.");
      ReportError();
      return false;
    }
  }
  QNetworkReply* LReply = LManager.get(LRequest);
  QEventLoop LLoop;
  QTimer LTimer;
  LTimer.setSingleShot(true);
  // A limit is never cut short: a coarse timer of 10 s may fire half a second early.
  LTimer.setTimerType(Qt::PreciseTimer);
  bool LTimedOut = false;
  QString LRedirectRefused;
  QObject::connect(LReply, &QNetworkReply::redirected, &LLoop, [&](const QUrl& PTarget) {
    if (IsAllowedUrl(PTarget)) {
      emit LReply->redirectAllowed();
    } else {
      LRedirectRefused = PTarget.toString();
      LReply->abort();
    }
  });
  QObject::connect(&LTimer, &QTimer::timeout, &LLoop, [&] {
    LTimedOut = true;
    LReply->abort();
  });
  QObject::connect(LReply, &QNetworkReply::finished, &LLoop, &QEventLoop::quit);
  if (LLimitMs >= 0) LTimer.start(std::chrono::milliseconds(LLimitMs));
  if (!LReply->isFinished()) LLoop.exec();
  LTimer.stop();

  if (LTimedOut) {
    FErrorString = QStringLiteral("Read timed out (%1 s).").arg(LLimitMs / 1000.0, 0, 'g', 3);
  } else if (!LRedirectRefused.isEmpty()) {
    FErrorString = QStringLiteral("Insecure redirect refused: %1").arg(LRedirectRefused);
  } else if (LReply->error() != QNetworkReply::NoError) {
    FErrorString = LReply->errorString();
  } else {
    FReturnUrl = LReply->readAll();
  }
  delete LReply;
  // A body cut short by an error is no script: nothing of it is kept.
  if (!FErrorString.isEmpty()) {
    FReturnUrl.clear();
    ReportError();
    return false;
  }
  return !FReturnUrl.isEmpty();
}

void TUrlIndy::ReportError() {
  if (!ShowException) return;
  const QString LTitle = QCoreApplication::applicationName();
  if (FTlsMissing ||
      FErrorString.contains(QLatin1String("Could not load SSL"), Qt::CaseInsensitive))
    DialogService().ShowMessage(TDialogKind::Error, LTitle, Txt_Http_SslLibrariesMissing());
  else
    DialogService().ShowMessage(TDialogKind::Warning, LTitle,
                                QStringLiteral("Erro HTTP GET (js.abr) ") + FErrorString);
}
