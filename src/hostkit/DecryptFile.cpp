#include "hostkit/DecryptFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QProcess>
#include <QSaveFile>
#include <QThread>
#include <QUrl>
#include <QUuid>

namespace {

// One client for every media download of the process; it lives as long as the
// application object, so it never outlives the event dispatcher it runs on.
QNetworkAccessManager *Client() {
  static QPointer<QNetworkAccessManager> VClient;
  if (!VClient) VClient = new QNetworkAccessManager(QCoreApplication::instance());
  return VClient;
}

}  // namespace

TNuntioDecryptFile::TNuntioDecryptFile(QString PExeFolder) : FExeFolder(std::move(PExeFolder)) {
  if (FExeFolder.isEmpty()) FExeFolder = QCoreApplication::applicationDirPath();
}

QString TNuntioDecryptFile::TempFolder() const {
  return QDir(FExeFolder).filePath(QString::fromLatin1(NuntioDecrypt::kTempFolderName)) + QLatin1Char('/');
}

QString TNuntioDecryptFile::DecryptorPath() const {
  return QDir(FExeFolder).filePath(QString::fromLatin1(NuntioDecrypt::kDecryptorName));
}

QString TNuntioDecryptFile::download(const QString &clientUrl, const QString &mediaKey,
                                     const QString &extension, const QString &id) const {
  Q_UNUSED(id);
  const QString VFolder = TempFolder();
  QThread::msleep(1);
  if (!QDir().mkpath(VFolder)) return {};

  const QString VBase = VFolder + idUnique();
  const QString VEnc = VBase + QStringLiteral(".enc");
  QThread::msleep(1);
  if (!DownLoadInternetFile(clientUrl, VEnc) || !QFileInfo::exists(VEnc)) return {};

  const QString VOut = VBase + QLatin1Char('.') + extension;
  shell({QStringLiteral("--in"), VEnc, QStringLiteral("--out"), VOut, QStringLiteral("--key"), mediaKey});
  QThread::msleep(10);
  // The caller gets the path even when the decryptor failed to start: it only learns
  // of success when the file appears.
  return VOut;
}

bool TNuntioDecryptFile::DownLoadInternetFile(const QString &source, const QString &dest) {
  // The address comes from an incoming message: only web addresses are fetched, so
  // a message cannot make us copy local files (file:, qrc:, data:) into the folder.
  const QUrl VUrl(source, QUrl::StrictMode);
  const QString VScheme = VUrl.scheme().toLower();
  if (!VUrl.isValid() || VUrl.host().isEmpty() ||
      (VScheme != QLatin1String("http") && VScheme != QLatin1String("https")))
    return false;

  QSaveFile VFile(dest);
  if (!VFile.open(QIODevice::WriteOnly)) return false;

  QNetworkRequest VRequest(VUrl);
  VRequest.setTransferTimeout(NuntioDecrypt::kTransferTimeoutMs);
  VRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                        QNetworkRequest::NoLessSafeRedirectPolicy);
  QNetworkReply *VReply = Client()->get(VRequest);

  bool VWriteFailed = false;
  QEventLoop VLoop;
  QObject::connect(VReply, &QNetworkReply::readyRead, &VLoop, [&] {
    const QByteArray VChunk = VReply->readAll();
    if (VFile.write(VChunk) != VChunk.size()) {
      VWriteFailed = true;
      VReply->abort();
    }
  });
  QObject::connect(VReply, &QNetworkReply::finished, &VLoop, &QEventLoop::quit);
  if (!VReply->isFinished()) VLoop.exec();

  const QByteArray VRest = VReply->readAll();
  if (!VRest.isEmpty() && VFile.write(VRest) != VRest.size()) VWriteFailed = true;
  const bool VOk = VReply->error() == QNetworkReply::NoError && !VWriteFailed;
  VReply->deleteLater();
  if (!VOk) {
    VFile.cancelWriting();
    return false;
  }
  return VFile.commit();
}

bool TNuntioDecryptFile::DownloadFile(const QString &source, const QString &dest) {
  return DownLoadInternetFile(source, dest);
}

QString TNuntioDecryptFile::idUnique(const QString &id) {
  Q_UNUSED(id);
  return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

bool TNuntioDecryptFile::shell(const QStringList &arguments) const {
  // Started directly with an argument list, never through a shell, so blanks or
  // shell characters in paths and keys stay inside their argument.
  QProcess VProcess;
  VProcess.setProgram(DecryptorPath());
  VProcess.setArguments(arguments);
  VProcess.setWorkingDirectory(FExeFolder);
  VProcess.setStandardInputFile(QProcess::nullDevice());
  VProcess.setStandardOutputFile(QProcess::nullDevice());
  VProcess.setStandardErrorFile(QProcess::nullDevice());
  return VProcess.startDetached();
}
