#include "console/Console.h"

#include "base/Diversos.h"
#include "base/ExePath.h"
#include "base/Languages.h"
#include "base/NuntioException.h"
#include "base/PageFunctions.h"
#include "base/ProcessTree.h"
#include "console/FrmQRCode.h"
#include "console/WindowTitle.h"
#include "provisioning/ConfigCEF.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineDownloadRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <exception>

QPointer<TFrmConsole> FrmConsole;

// The page of the console's browser: hands every console line to the console.
class TConsolePage final : public QWebEnginePage {
 public:
  TConsolePage(QWebEngineProfile* PProfile, TFrmConsole* PConsole, QObject* PParent)
      : QWebEnginePage(PProfile, PParent), FConsole(PConsole) {}

 protected:
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel PLevel, const QString& PMessage, int,
                                const QString&) override {
    if (!FConsole) return;
    if (PLevel == ErrorMessageLevel) FConsole->OnConsoleError(PMessage);
    FConsole->OnConsoleLine(PMessage);
  }

 private:
  QPointer<TFrmConsole> FConsole;
};

namespace {
constexpr int kStartWidth = 1000;
constexpr int kStartHeight = 605;
constexpr int kWaitAfterScriptMs = 40;
constexpr int kWaitBeforeQrFlowMs = 30;
constexpr int kWaitAfterBrowserCloseMs = 200;
constexpr int kCloseSequenceStepMs = 20;
constexpr int kDestroyStepMs = 10;
constexpr int kDestroyNotifyGapMs = 150;

const QString kProfileName = QStringLiteral("TNuntio");

// Answers, as a list of names, which of the page functions passed in are missing; a
// missing object is named once instead of everything below it. Property reads are
// guarded: a page object may throw from a getter.
const QString kPageScriptProbe = QStringLiteral(R"JS((function (names, judgeStore) {
  var missing = [];
  var storeThere = false;
  try { storeThere = !!window.Store; } catch (e) {}
  for (var i = 0; i < names.length; i++) {
    var parts = names[i].split('.');
    if (parts[0] === 'Store' && !storeThere && !judgeStore) continue;
    var at = window, path = '';
    for (var j = 0; j < parts.length; j++) {
      path = path ? path + '.' + parts[j] : parts[j];
      var value;
      try { value = at == null ? undefined : at[parts[j]]; } catch (e) { value = undefined; }
      var last = j === parts.length - 1;
      var there = last ? typeof value === 'function'
                       : value !== null && (typeof value === 'object' || typeof value === 'function');
      if (!there) {
        if (missing.indexOf(path) < 0) missing.push(path);
        break;
      }
      at = value;
    }
  }
  return missing;
})(%1, %2))JS");

// True when the page's first canvas holds a drawing (any pixel that is not transparent),
// or cannot be looked into; false when there is none or it is still blank. A drawn code
// is read in the same task (%1: the read), so no other task of the loading page comes
// between the look and the read.
const QString kQrDrawnProbe = QStringLiteral(R"JS((function () {
  var drawn = (function () {
    var c = document.getElementsByTagName("canvas")[0];
    if (!c || !c.width || !c.height) return false;
    var g = c.getContext("2d");
    if (!g) return true;
    var d = g.getImageData(0, 0, c.width, c.height).data;
    for (var i = 3; i < d.length; i += 4) if (d[i] !== 0) return true;
    return false;
  })();
  if (drawn) { %1 }
  return drawn;
})())JS");

// Memory figures of the status-bar hint, in bytes (load in percent).
struct TMemoryFigures {
  quint64 FUsed = 0;
  quint64 FTotal = 0;
  quint64 FAvailable = 0;
  int FLoad = 0;
};

// A "Key:   1234 kB" line of a /proc file, in bytes; 0 when absent.
quint64 ReadProcKb(const QString& PFile, const QByteArray& PKey) {
  QFile File(PFile);
  if (!File.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> Lines = File.readAll().split('\n');
  for (const QByteArray& Line : Lines) {
    if (!Line.startsWith(PKey)) continue;
    const QList<QByteArray> Parts = Line.mid(PKey.size()).simplified().split(' ');
    return Parts.isEmpty() ? 0 : Parts.first().toULongLong() * 1024;
  }
  return 0;
}

// The browser runtime is this process and the helper processes it started, so the
// used memory is the resident size of the whole process tree.
quint64 ProcessTreeResident() {
  const qint64 Self = QCoreApplication::applicationPid();
  quint64 Total = 0;
  for (const qint64 Pid : ProcessTree::Trees({Self}).value(Self))
    Total += ReadProcKb(QStringLiteral("/proc/%1/status").arg(Pid), "VmRSS:");
  return Total;
}

TMemoryFigures ReadMemoryFigures() {
  TMemoryFigures Figures;
  Figures.FUsed = ProcessTreeResident();
  const QString MemInfo = QStringLiteral("/proc/meminfo");
  Figures.FTotal = ReadProcKb(MemInfo, "MemTotal:");
  Figures.FAvailable = ReadProcKb(MemInfo, "MemAvailable:");
  if (Figures.FTotal > 0 && Figures.FAvailable <= Figures.FTotal)
    Figures.FLoad = int((Figures.FTotal - Figures.FAvailable) * 100 / Figures.FTotal);
  return Figures;
}

QString Megabytes(quint64 PBytes) { return QString::number(PBytes / 1048576); }

bool IsWebAddress(const QUrl& PUrl) {
  const QString Scheme = PUrl.scheme().toLower();
  return PUrl.isValid() && (Scheme == u"http" || Scheme == u"https");
}
}  // namespace

QWebEngineProfile* ConsoleProfile() {
  static QPointer<QWebEngineProfile> Profile;
  if (Profile) return Profile;
  QString Storage = GlobalCEFApp ? GlobalCEFApp->ProfileStoragePath() : QString();
  QString Cache = GlobalCEFApp ? GlobalCEFApp->ProfileCachePath() : QString();
  if (Storage.isEmpty()) Storage = TExePath::DataFolder() + QStringLiteral("User Data");
  if (Cache.isEmpty()) Cache = TExePath::DataFolder() + QStringLiteral("cache");
  Profile = new QWebEngineProfile(kProfileName, QCoreApplication::instance());
  Profile->setPersistentStoragePath(Storage);
  Profile->setCachePath(Cache);
  Profile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
  // The console never saves anything the page offers.
  QObject::connect(Profile, &QWebEngineProfile::downloadRequested, Profile,
                   [](QWebEngineDownloadRequest* PDownload) { PDownload->cancel(); });
  return Profile;
}

TFrmConsole::TFrmConsole(QWidget* POwnerForm)
    : QWidget(POwnerForm, Qt::Window),
      FIntake(this),
      OnNotificationCenter(FIntake.OnNotificationCenter),
      OnErrorInternal(FIntake.OnErrorInternal) {
  setObjectName(QStringLiteral("FrmConsole"));
  setAttribute(Qt::WA_DeleteOnClose);
  resize(885, 519);

  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(0, 0, 0, 0);
  Layout->setSpacing(0);
  Pnl_Geral = new QWidget(this);
  Pnl_Geral->setObjectName(QStringLiteral("Pnl_Geral"));
  auto* GeralLayout = new QVBoxLayout(Pnl_Geral);
  GeralLayout->setContentsMargins(0, 0, 0, 0);
  Layout->addWidget(Pnl_Geral, 1);

  Pnl_Top = new QWidget(this);
  Pnl_Top->setObjectName(QStringLiteral("Pnl_Top"));
  auto* TopLayout = new QHBoxLayout(Pnl_Top);
  TopLayout->setContentsMargins(4, 2, 4, 2);
  Img_LogoNuntio = new QLabel(Pnl_Top);
  Img_LogoNuntio->setObjectName(QStringLiteral("Img_LogoNuntio"));
  Img_LogoNuntio->setPixmap(QPixmap(QStringLiteral(":/nuntio/console/LogoNuntio.png")));
  Img_Brasil = new QLabel(Pnl_Top);
  Img_Brasil->setObjectName(QStringLiteral("Img_Brasil"));
  Img_Brasil->setPixmap(QPixmap(QStringLiteral(":/nuntio/console/Brasil.png")));
  Lbl_Caption = new QLabel(Pnl_Top);
  Lbl_Caption->setObjectName(QStringLiteral("Lbl_Caption"));
  Lbl_Caption->setAlignment(Qt::AlignCenter);
  lbl_Versao = new QLabel(Pnl_Top);
  lbl_Versao->setObjectName(QStringLiteral("lbl_Versao"));
  lbl_Versao->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  TopLayout->addWidget(Img_LogoNuntio);
  TopLayout->addWidget(Img_Brasil);
  TopLayout->addWidget(Lbl_Caption, 1);
  TopLayout->addWidget(lbl_Versao);
  Layout->addWidget(Pnl_Top);
  for (QLabel* Label : {lbl_Versao, Img_LogoNuntio, Img_Brasil}) Label->installEventFilter(this);

  Fzoom = 1;
  FCanClose = false;
  FCountBattery = 0;

  FrmQRCode = new TFrmQRCode(this);
  FrmQRCode->CLoseForm = [this] { OnQrWindowClosed(); };
  FrmQRCode->OnTimerGetQrCode = [this] { QrCodePoll(); };
  FrmQRCode->hide();

  FTimerMonitoring = new QTimer(this);
  FTimerMonitoring->setInterval(nuntio::kConsoleMonitoringTimerMs);
  connect(FTimerMonitoring, &QTimer::timeout, this, [this] { TimerMonitoringTick(); });
  FTimerConnect = new QTimer(this);
  FTimerConnect->setInterval(nuntio::kConsoleConnectTimerMs);
  connect(FTimerConnect, &QTimer::timeout, this, [this] { TimerConnectTick(); });

  FCountBatteryMax = (60 / (nuntio::kConsoleMonitoringTimerMs / 1000)) * 3;
}

TFrmConsole::~TFrmConsole() {
  FrmQRCode->setPodeFechar(true);
  FTimerConnect->stop();
  FTimerMonitoring->stop();
  FEventsAttached = false;
  FPageLoadTimer.stop();
  if (GlobalCEFApp && Chromium1 && GlobalCEFApp->Chromium() == Chromium1.data())
    GlobalCEFApp->SetChromium(nullptr);
  // The object is half gone: nobody may reach it through the process-wide reference
  // any more, and the report services no event queue.
  if (FrmConsole.data() == this) FrmConsole = nullptr;
  ReportDestroy();
}

void TFrmConsole::ReportDestroy() {
  if (FDestroyReported) return;
  FDestroyReported = true;
  const TNotificationCenter Notify = OnNotificationCenter;
  if (!Notify) return;
  try {
    Notify(Th_Destroy, QString(), nullptr);
  } catch (...) {
  }
}

void TFrmConsole::Detach() {
  FEventsAttached = false;
  FTimerConnect->stop();
  FTimerMonitoring->stop();
  FPageLoadTimer.stop();
  FrmQRCode->FTimerGetQrCode()->stop();
  FOwner = nullptr;
  OnNotificationCenter = nullptr;
  OnErrorInternal = nullptr;
  OnPageScriptChecked = nullptr;
}

void TFrmConsole::DropBrowser() {
  FEventsAttached = false;
  FTimerConnect->stop();
  FTimerMonitoring->stop();
  FPageLoadTimer.stop();
  FrmQRCode->FTimerGetQrCode()->stop();
  FConectado = false;
  FBrowserStarted = false;
  FBrowserDestroyPending = false;
  if (GlobalCEFApp && Chromium1 && GlobalCEFApp->Chromium() == Chromium1.data())
    GlobalCEFApp->SetChromium(nullptr);
  if (Chromium1) Chromium1->triggerAction(QWebEnginePage::Stop);
  if (CEFWindowParent1) CEFWindowParent1->deleteLater();
  CEFWindowParent1 = nullptr;
  Chromium1 = nullptr;
}

void TFrmConsole::setOwnerForm(TConsoleOwner* POwner) {
  if (POwner && (!GlobalCEFApp || !POwner->NuntioJSReady()))
    throw TNuntioException(Txt_Console_GlobalCEFMissing());
  FOwner = POwner;
}

TChatList* TFrmConsole::ChatList() const { return FIntake.ChatList(); }
TTypeHeader TFrmConsole::HeaderAtual() const { return FIntake.HeaderAtual(); }
bool TFrmConsole::GettingChats() const { return FIntake.GettingChats(); }
QWebEnginePage* TFrmConsole::Page() const { return Chromium1.data(); }

void TFrmConsole::SendNotificationCenterDirect(TTypeHeader PHeader, TClassBase* PObj) {
  FIntake.SendNotificationCenterDirect(PHeader, PObj);
}

// ---------------------------------------------------------------------------
// Browser life

void TFrmConsole::CreateBrowser() {
  if (CEFWindowParent1) CEFWindowParent1->deleteLater();
  FBrowserStarted = false;
  FBrowserDestroyPending = false;
  Fzoom = 1;

  auto* View = new QWebEngineView(Pnl_Geral);
  View->setObjectName(QStringLiteral("CEFWindowParent1"));
  View->setContextMenuPolicy(Qt::NoContextMenu);
  auto* Page = new TConsolePage(ConsoleProfile(), this, View);
  View->setPage(Page);
  Pnl_Geral->layout()->addWidget(View);
  View->show();
  CEFWindowParent1 = View;
  Chromium1 = Page;
  FEventsAttached = true;
  FPageMissing.clear();
  FPageChecked = false;

  connect(Page, &QWebEnginePage::loadStarted, this, [this] { FBrowserStarted = true; });
  // The first load of the web client must end, and end well: an address that refuses or
  // never answers ends the start instead of leaving it waiting for good.
  FPageLoaded = false;
  FPageLoadTimer.start(nuntio::kConsolePageLoadTimeoutMs, this);
  connect(Page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& PInfo) {
    if (FPageLoaded || !FEventsAttached) return;
    if (PInfo.status() == QWebEngineLoadingInfo::LoadSucceededStatus) {
      FPageLoaded = true;
      FPageLoadTimer.stop();
    } else if (PInfo.status() == QWebEngineLoadingInfo::LoadFailedStatus) {
      PageUnreachable(PInfo.errorString());
    }
  });
  // A renderer that dies takes the session with it: the console reports it as a lost
  // connection once the browser's signal has returned.
  connect(Page, &QWebEnginePage::renderProcessTerminated, this,
          [this](QWebEnginePage::RenderProcessTerminationStatus, int) {
            if (!FEventsAttached || FClosing) return;
            QMetaObject::invokeMethod(this, [this] { OnRenderProcessTerminated(); },
                                      Qt::QueuedConnection);
          });
  connect(Page, &QWebEnginePage::loadFinished, this, [this](bool POk) {
    if (POk && FEventsAttached) ReadQrEarly();
  });
  connect(Page, &QWebEnginePage::titleChanged, this, [this] {
    if (!FEventsAttached) return;
    // A failure while handling a browser event ends that handling, nothing more.
    try {
      OnTitleChange();
    } catch (...) {
    }
  });
  // New windows and tabs never open here: web addresses go to the user's browser, and
  // a request that is not opened in a page is cancelled.
  connect(Page, &QWebEnginePage::newWindowRequested, this,
          [](QWebEngineNewWindowRequest& PRequest) {
            if (IsWebAddress(PRequest.requestedUrl()))
              QDesktopServices::openUrl(PRequest.requestedUrl());
          });

  if (GlobalCEFApp) GlobalCEFApp->SetChromium(Page);
  // The browser exists: the connect timer waits for the page to be reached.
  FTimerConnect->start();
  const QString Address = GlobalCEFApp ? GlobalCEFApp->WebClientUrl() : QString();
  Page->setUrl(QUrl(Address));
}

void TFrmConsole::Connect() {
  if (GlobalCEFApp && GlobalCEFApp->ErrorInt()) return;
  if (FConectado) {
    FTimerMonitoring->start();
    return;
  }
  LPaginaId = 0;
  Pnl_Geral->setEnabled(true);
  setFixedSize(kStartWidth, kStartHeight);

  // Every notification and wait services events: the console may be closed (even
  // freed) meanwhile, and then the start has failed.
  QPointer<TFrmConsole> Self(this);
  SendNotificationCenterDirect(Th_Connecting);
  if (!Self || FClosing) throw TNuntioException(Txt_Console_BrowserCreateError());
  QElapsedTimer Started;
  Started.start();

  std::exception_ptr Failure;
  try {
    CreateBrowser();
    while (Self && !FClosing && !FBrowserStarted &&
           Started.elapsed() < nuntio::kConsoleBrowserInitTimeoutMs)
      SleepNoFreeze(10);
    if (!Self) throw TNuntioException(Txt_Console_BrowserCreateError());
    FConectado = FBrowserStarted && !FClosing;
  } catch (...) {
    if (!Self) throw;
    Failure = std::current_exception();
    FConectado = false;
  }
  if (FConectado) {
    FTimerMonitoring->start();
    return;
  }
  // Nothing of the failed start keeps running: no timer, no browser.
  DropBrowser();
  SendNotificationCenterDirect(Th_Disconnected);
  if (!Self) throw TNuntioException(Txt_Console_BrowserCreateError());
  if (Failure) std::rethrow_exception(Failure);
  throw TNuntioException(Txt_Console_BrowserCreateError());
}

void TFrmConsole::OnTitleChange() {
  ++LPaginaId;
  if (LPaginaId > 3 && LPaginaId < 10) {
    SetZoom(FOwner ? FOwner->ConfigZoom() : 0);
    Pnl_Geral->setEnabled(true);
    // Sizeable from now on, but never narrower than its whole title.
    setMinimumSize(nuntio::TitleFitWidth(this), 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    resize(kStartWidth, kStartHeight);
    LPaginaId = 20;
    // The owner's handling of the page reached serves events; the connect timer must not
    // start the page script and its check in there (see TimerConnectTick).
    FReportingConnected = true;
    const QPointer<TFrmConsole> Self(this);
    try {
      if (OnNotificationCenter) SendNotificationCenterDirect(Th_Connected);
    } catch (...) {
      if (Self) FReportingConnected = false;
      throw;
    }
    if (!Self) return;
    FReportingConnected = false;
  }
  if (LPaginaId <= 3 && FFormType == Ft_Http) SetZoom(-2);
  ExecuteJS(FrmConsole_JS_refreshOnlyQRCode, true);
  if (LPaginaId <= 3) ReadQrEarly();
}

void TFrmConsole::ReadQrEarly() {
  // The login page draws its code while it loads: reading it as soon as it is drawn
  // shows the first code at once instead of at the next 2 s poll. A blank canvas is not
  // read (each answer costs the intake its waits), it is looked at again a frame later.
  if (!FrmQRCode->Polling() || FFormType == Ft_Http || !Chromium1) return;
  FQrProbesLeft = nuntio::kQrProbeRetries;
  if (!FQrProbing) ProbeQrDrawn();
}

void TFrmConsole::ProbeQrDrawn() {
  // A login during the probing ends it: the code is read only while it is awaited.
  if (!Chromium1 || FQrProbesLeft <= 0 || !FrmQRCode->Polling()) {
    FQrProbing = false;
    return;
  }
  FQrProbing = true;
  --FQrProbesLeft;
  QPointer<TFrmConsole> Self(this);
  static const QString kProbeAndRead = kQrDrawnProbe.arg(FrmConsole_JS_monitorQRCode);
  Chromium1->runJavaScript(kProbeAndRead, [Self](const QVariant& PDrawn) {
    if (!Self) return;
    if (PDrawn.toBool()) {
      // Read already, by the probe itself.
      Self->FQrProbing = false;
      Self->FQrProbesLeft = 0;
      return;
    }
    QTimer::singleShot(nuntio::kQrProbeStepMs, Self, [Self] {
      if (Self) Self->ProbeQrDrawn();
    });
  });
}

void TFrmConsole::OnConsoleLine(const QString& PMessage) {
  if (!FEventsAttached) return;
  // Lines are handled after the browser's callback returns, one event each; one that
  // comes in while another is dispatched waits for it in the intake.
  QMetaObject::invokeMethod(
      this,
      [this, PMessage]() mutable {
        if (!FEventsAttached) return;
        // Dispatch may end the console (its owner closes it from a notification).
        const QPointer<TFrmConsole> Self(this);
        try {
          FIntake.ConsoleMessage(std::move(PMessage));
        } catch (...) {
        }
        if (!Self) return;
        if (++FLinesSinceClear >= nuntio::kConsoleClearEvery && FEventsAttached && Chromium1) {
          FLinesSinceClear = 0;
          Chromium1->runJavaScript(QStringLiteral("console.clear()"));
        }
      },
      Qt::QueuedConnection);
}

void TFrmConsole::OnConsoleError(const QString& PMessage) {
  const QLatin1StringView Mark(nuntio::kCommandFailedMark);
  if (!FEventsAttached || !PMessage.startsWith(Mark)) return;
  const QJsonObject Failure = QJsonDocument::fromJson(PMessage.mid(Mark.size()).toUtf8()).object();
  const QString Command = Failure.value(QLatin1String("command")).toString();
  const QString Error = Failure.value(QLatin1String("error")).toString();
  if (Command.isEmpty()) return;
  // After the browser's callback, in order with the page's other lines.
  QMetaObject::invokeMethod(
      this,
      [this, Command, Error] {
        if (!FEventsAttached || !OnErrorInternal) return;
        try {
          OnErrorInternal(this, FormatCatalogueText(Txt_Script_CommandFailed(), {Command, Error}),
                          Error);
        } catch (...) {
        }
      },
      Qt::QueuedConnection);
}

void TFrmConsole::CheckPageScript(bool PFinal) {
  if (!Chromium1) return;
  const QByteArray Names = QJsonDocument(QJsonArray::fromStringList(PageScriptRequirements()))
                               .toJson(QJsonDocument::Compact);
  const int Check = ++FPageChecksAsked;
  QPointer<TFrmConsole> Self(this);
  Chromium1->runJavaScript(
      kPageScriptProbe.arg(QString::fromUtf8(Names),
                           PFinal ? QStringLiteral("true") : QStringLiteral("false")),
      [Self, Check](const QVariant& PMissing) {
        if (!Self) return;
        Self->FPageChecksAnswered = std::max(Self->FPageChecksAnswered, Check);
        // No list: the page was gone or the probe could not run; nothing was learned.
        if (PMissing.typeId() != QMetaType::QVariantList || !Self->FEventsAttached) return;
        Self->FPageMissing = PMissing.toStringList();
        Self->FPageChecked = true;
        if (const auto Report = Self->OnPageScriptChecked) {
          try {
            Report(Self->FPageMissing);
          } catch (...) {
          }
        }
      });
}

void TFrmConsole::WaitPageScriptCheck() {
  QPointer<TFrmConsole> Self(this);
  QElapsedTimer Waited;
  Waited.start();
  while (Self && !FClosing && FPageChecksAnswered < FPageChecksAsked &&
         Waited.elapsed() < nuntio::kPageScriptCheckWaitMs)
    SleepNoFreeze(10);
}

void TFrmConsole::PageUnreachable(const QString& PDetail) {
  if (FPageLoaded || FClosing || !FEventsAttached) return;
  FPageLoadTimer.stop();
  const QString Address = GlobalCEFApp ? GlobalCEFApp->WebClientUrl() : QString();
  if (OnErrorInternal) {
    try {
      OnErrorInternal(this, Txt_Console_PageUnreachable() + QStringLiteral(" ") + Address,
                      PDetail);
    } catch (...) {
    }
  }
  // The session ends through the whole close sequence, after the browser's signal.
  QCoreApplication::postEvent(this, new QEvent(QEvent::Type(FrmConsole_Browser_Direto)));
}

void TFrmConsole::OnRenderProcessTerminated() {
  if (!FEventsAttached || FClosing) return;
  StopConsoleTimers();
  ResetEvents();
  FrmQRCode->hide();
  try {
    SendNotificationCenterDirect(Th_ForceDisconnect);
  } catch (...) {
  }
}

void TFrmConsole::timerEvent(QTimerEvent* PEvent) {
  if (PEvent->timerId() == FPageLoadTimer.timerId()) {
    FPageLoadTimer.stop();
    PageUnreachable(QString());
    return;
  }
  QWidget::timerEvent(PEvent);
}

void TFrmConsole::ResetEvents() {
  FEventsAttached = false;
  FIntake.DropPendingLines();
  if (Chromium1) {
    disconnect(Chromium1, &QWebEnginePage::titleChanged, this, nullptr);
    disconnect(Chromium1, &QWebEnginePage::loadStarted, this, nullptr);
  }
}

void TFrmConsole::StopConsoleTimers() {
  FTimerConnect->stop();
  FTimerMonitoring->stop();
}

void TFrmConsole::HideQrCodeForm() { FrmQRCode->hide(); }

void TFrmConsole::TimerConnectTick() {
  FTimerConnect->stop();
  // Not while the page reached is being reported (the tick came from a wait inside that
  // report): an answer of the page to the script check asked from there arrives only once
  // the report has returned, so the check would wait its whole bound.
  if (FReportingConnected || !FOwner || FOwner->Status() != Server_Connected) {
    FTimerConnect->start();
    return;
  }
  QPointer<TFrmConsole> Self(this);
  try {
    ExecuteJSDir(FOwner->NuntioJSScript());
    FPageMissing.clear();
    FPageChecked = false;
    CheckPageScript(false);
    SleepNoFreeze(kWaitAfterScriptMs);
    if (!Self || FClosing) return;
    // The owner knows what the script lacks before it hears that the script has run.
    WaitPageScriptCheck();
    if (!Self || FClosing) return;
    if (FOwner) FOwner->RaiseAfterNuntioJS();
    if (!Self || FClosing) return;
    StartMonitor(FOwner ? FOwner->ConfigSecondsMonitor() : 0);
    SleepNoFreeze(kWaitAfterScriptMs);
    if (!Self || FClosing) return;
    SendNotificationCenterDirect(Th_Initializing);
  } catch (...) {
    // Retried a second later.
    if (Self && !FClosing) FTimerConnect->start();
  }
}

bool TFrmConsole::BatteryCountdown() {
  if (!FConectado) return false;
  ++FCountBattery;
  if (FCountBattery <= FCountBatteryMax) return false;
  FCountBattery = 0;
  return true;
}

void TFrmConsole::TimerMonitoringTick() {
  if (QCoreApplication::closingDown()) return;
  FTimerMonitoring->stop();
  try {
    if (FOwner && FOwner->Authenticated()) {
      if (FMonitorLowBattry && BatteryCountdown()) GetBatteryLevel();
      ISLoggedin();
    }
  } catch (...) {
  }
  if (FConectado) FTimerMonitoring->start();
}

void TFrmConsole::StartMonitor(int Seconds) {
  const QString Script = CommandScript(FrmConsole_JS_VAR_StartMonitor,
                                       {TTemplateValue::Number(QStringLiteral("TEMPO"), Seconds)});
  if (!Script.isEmpty()) ExecuteJSDir(Script);
}

void TFrmConsole::StopMonitor() { RunCommand(FrmConsole_JS_StopMonitor, {}, true); }

void TFrmConsole::SetZoom(int Pvalue) {
  if (Pvalue == Fzoom) return;
  Fzoom = Pvalue;
  ApplyZoom();
}

void TFrmConsole::ApplyZoom() {
  if (!Chromium1) return;
  double Factor = 1.0;
  constexpr int Steps = int(std::size(nuntio::kZoomOutSteps));
  if (Fzoom < 0) Factor = nuntio::kZoomOutSteps[std::min(-Fzoom, Steps) - 1];
  Chromium1->setZoomFactor(Factor);
}

void TFrmConsole::ExecuteJS(const QString& script, bool direct, const QString& url, int startLine) {
  Q_UNUSED(url);
  Q_UNUSED(startLine);
  if (GlobalCEFApp && GlobalCEFApp->ErrorInt()) return;
  if (!FConectado) throw TNuntioException(Txt_Console_NotConnected());
  if (!Chromium1 || script.isEmpty()) return;
  if (direct) {
    Chromium1->runJavaScript(script);
    return;
  }
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [script] {
        TFrmConsole* Console = FrmConsole.data();
        if (Console && Console->Chromium1) Console->Chromium1->runJavaScript(script);
      },
      Qt::QueuedConnection);
}

void TFrmConsole::ExecuteJSDir(const QString& script, const QString& url, int startLine) {
  Q_UNUSED(url);
  Q_UNUSED(startLine);
  if (Chromium1) Chromium1->runJavaScript(script);
}

void TFrmConsole::ReleaseConnection() {
  FgettingContact = false;
  QCoreApplication::processEvents();
  // Online now: the page's modules must be there as well.
  CheckPageScript(true);
  SendNotificationCenterDirect(Th_Initialized);
}

// ---------------------------------------------------------------------------
// QR login

void TFrmConsole::StartQrCode(TFormQrCodeType PQrCodeType, bool PViewForm) {
  FFormType = PQrCodeType;
  if (PQrCodeType == Ft_Http) {
    FrmQRCode->hide();
    SendNotificationCenterDirect(Th_ConnectingFt_HTTP);
    QrCodeRead();
    if (PViewForm) show();
    return;
  }
  QPointer<TFrmConsole> Self(this);
  SleepNoFreeze(kWaitBeforeQrFlowMs);
  if (!Self || FClosing) return;
  if (PQrCodeType == Ft_None && !(FOwner && FOwner->OnGetQrCodeAssigned()))
    throw TNuntioException(Txt_Console_QrCodeEventMissing());
  SendNotificationCenterDirect(Th_ConnectingFt_Desktop);
  if (!Self || FClosing) return;
  if (!FrmQRCode->isVisible()) FrmQRCode->ShowForm(PQrCodeType);
}

void TFrmConsole::QrCodeRead(bool PDirect) {
  ExecuteJS(FFormType == Ft_Http ? FrmConsole_JS_WEBmonitorQRCode : FrmConsole_JS_monitorQRCode,
            PDirect);
}

void TFrmConsole::QrCodePoll() {
  QTimer* Timer = FrmQRCode->FTimerGetQrCode();
  Timer->stop();
  try {
    QrCodeRead();
  } catch (...) {
  }
  Timer->start();
}

void TFrmConsole::ProcessQrCode(TQrCodeClass& PQrCode) {
  if (PQrCode.Tags.Contains(TQR_Http) || PQrCode.Tags.Contains(TQR_Img)) {
    FrmQRCode->hide();
    return;
  }
  TResultQRCodeClass* Result = PQrCode.Result.get();
  if (!Result || !Result->AImageDif) return;
  try {
    Result->NuntioWorking = true;
    FrmQRCode->SetQrImage(Result->AQrCodeImage);
    FrmQRCode->SetView(FrmQRCode->Timg_QrCode());
    if (FOwner && FOwner->OnGetQrCodeAssigned()) FOwner->RaiseGetQrCode(this, Result);
  } catch (...) {
    FrmQRCode->SetView(FrmQRCode->Timg_Animacao());
  }
}

void TFrmConsole::StopQrCode(TFormQrCodeType PQrCodeType) {
  FrmQRCode->hide();
  if (PQrCodeType == Ft_Http) DisConnect();
}

void TFrmConsole::OnQrWindowClosed() {
  if (FFormType == Ft_Desktop) StopWebBrowser();
}

void TFrmConsole::RaiseGetAllContactList(TRetornoAllContacts& PList) {
  if (FOwner) FOwner->RaiseGetAllContactList(&PList);
}

void TFrmConsole::RaiseGetInviteGroup(const QString& PInvite) {
  if (FOwner) FOwner->RaiseGetInviteGroup(PInvite);
}

// ---------------------------------------------------------------------------
// Stopping and closing

void TFrmConsole::StopWebBrowser() {
  LPaginaId = 0;
  try {
    StopMonitor();
  } catch (...) {
  }
  FTimerConnect->stop();
  FTimerMonitoring->stop();
  FPageLoadTimer.stop();
  if (Chromium1) Chromium1->triggerAction(QWebEnginePage::Stop);
  try {
    SendNotificationCenterDirect(Th_Abort);
  } catch (...) {
  }
}

void TFrmConsole::ReloaderWeb() {
  if (!FConectado || !Chromium1) return;
  Chromium1->triggerAction(QWebEnginePage::Stop);
  // A stopped browser (StopWebBrowser) starts its session over: the reloaded page goes
  // through its titles again, and the connect timer injects the script once it is up.
  LPaginaId = 0;
  FTimerConnect->start();
  FTimerMonitoring->start();
  if (!FPageLoaded) FPageLoadTimer.start(nuntio::kConsolePageLoadTimeoutMs, this);
  Chromium1->triggerAction(QWebEnginePage::ReloadAndBypassCache);
}

void TFrmConsole::DisConnect() {
  if (!FConectado) return;
  try {
    FrmQRCode->FTimerGetQrCode()->stop();
    FTimerConnect->stop();
    FTimerMonitoring->stop();
    try {
      StopMonitor();
    } catch (...) {
    }
    ClearLastQrcodeCtr();
    if (Chromium1) Chromium1->triggerAction(QWebEnginePage::Stop);
    // Closing the browser: its destruction is reported from the posted event, as the
    // runtime reports a closed browser after the call that closed it.
    FBrowserDestroyPending = true;
    QCoreApplication::postEvent(this,
                                new QEvent(QEvent::Type(nuntio::kConsoleBrowserDestroyEvent)));
    QPointer<TFrmConsole> Self(this);
    SleepNoFreeze(kWaitAfterBrowserCloseMs);
    if (!Self) return;
    LPaginaId = 0;
  } catch (...) {
  }
  FConectado = false;
}

void TFrmConsole::ForceBrowserDestroy() {
  FBrowserDestroyPending = true;
  QCoreApplication::postEvent(this, new QEvent(QEvent::Type(nuntio::kConsoleBrowserDestroyEvent)));
}

void TFrmConsole::BrowserDestroyed() {
  if (!FBrowserDestroyPending) return;
  FBrowserDestroyPending = false;
  if (GlobalCEFApp && Chromium1 && GlobalCEFApp->Chromium() == Chromium1.data())
    GlobalCEFApp->SetChromium(nullptr);
  // Deferred: a page signal may still be on the stack below this event.
  if (CEFWindowParent1) CEFWindowParent1->deleteLater();
  CEFWindowParent1 = nullptr;
  Chromium1 = nullptr;
  FConectado = false;
  QPointer<TFrmConsole> Self(this);
  SleepNoFreeze(kDestroyStepMs);
  if (!Self) return;
  SendNotificationCenterDirect(Th_Disconnected);
  if (!Self) return;
  SleepNoFreeze(kDestroyNotifyGapMs);
  if (!Self) return;
  SendNotificationCenterDirect(Th_Destroying);
  if (!Self) return;
  SleepNoFreeze(kDestroyStepMs);
}

void TFrmConsole::RequestCloseNuntio() {
  if (FClosing) return;
  FClosing = true;
  FCanClose = false;
  FPageLoadTimer.stop();
  QPointer<TFrmConsole> Self(this);
  SendNotificationCenterDirect(Th_Disconnecting);
  if (!Self) return;
  ResetEvents();
  hide();
  FrmQRCode->hide();
  DisConnect();
  if (!Self) return;
  // A browser that never connected (a failed or unfinished start) is closed all the same.
  if (!FBrowserDestroyPending && FIntake.HeaderAtual() != Th_Destroying) ForceBrowserDestroy();
  // This wait runs nested inside the caller's own wait: it ends by itself, well before
  // the caller's limits, so they can always take effect.
  QElapsedTimer Waited;
  Waited.start();
  while (Self && FIntake.HeaderAtual() != Th_Destroying &&
         Waited.elapsed() < nuntio::kConsoleCloseWaitMs)
    SleepNoFreeze(kCloseSequenceStepMs);
  if (!Self) return;
  if (FIntake.HeaderAtual() != Th_Destroying) {
    FBrowserDestroyPending = true;
    BrowserDestroyed();
    if (!Self) return;
  }
  SleepNoFreeze(kWaitAfterBrowserCloseMs);
  if (!Self) return;
  FCanClose = true;
  // Destroyed as far as anyone is concerned: the reference is cleared before the
  // report, and nothing of this console reaches its owner afterwards.
  if (FrmConsole.data() == this) FrmConsole = nullptr;
  ReportDestroy();
  Detach();
  close();
}

bool TFrmConsole::event(QEvent* PEvent) {
  const int Type = int(PEvent->type());
  if (Type == FrmConsole_Browser_Direto) {
    try {
      RequestCloseNuntio();
    } catch (...) {
    }
    return true;
  }
  if (Type == nuntio::kConsoleBrowserDestroyEvent) {
    try {
      BrowserDestroyed();
    } catch (...) {
    }
    return true;
  }
  return QWidget::event(PEvent);
}

void TFrmConsole::closeEvent(QCloseEvent* PEvent) {
  if (FCanClose) {
    PEvent->accept();
    return;
  }
  PEvent->ignore();
  hide();
}

void TFrmConsole::changeEvent(QEvent* PEvent) {
  QWidget::changeEvent(PEvent);
  // A host may name the window at any time; a sizeable window keeps room for the name.
  if (PEvent->type() == QEvent::WindowTitleChange && minimumWidth() != maximumWidth())
    setMinimumWidth(nuntio::TitleFitWidth(this));
  if (PEvent->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized)) {
    setWindowState(windowState() & ~Qt::WindowMinimized);
    QTimer::singleShot(0, this, [this] { hide(); });
  }
}

void TFrmConsole::showEvent(QShowEvent* PEvent) {
  QWidget::showEvent(PEvent);
  Lbl_Caption->setText(Txt_Console_Caption());
  lbl_Versao->setText(QStringLiteral("V. ") + QString::fromLatin1(TNuntioVersion));
}

bool TFrmConsole::eventFilter(QObject* PWatched, QEvent* PEvent) {
  if (PEvent->type() == QEvent::Enter &&
      (PWatched == lbl_Versao || PWatched == Img_LogoNuntio || PWatched == Img_Brasil))
    UpdateMemoryHint();
  return QWidget::eventFilter(PWatched, PEvent);
}

void TFrmConsole::UpdateMemoryHint() {
  const TMemoryFigures Figures = ReadMemoryFigures();
  const QString Mb = QStringLiteral(" Mb");
  lbl_Versao->setToolTip(Txt_Memory_Used() + Megabytes(Figures.FUsed) + Mb + u'\r' +
                         Txt_Memory_Total() + Megabytes(Figures.FTotal) + Mb + u'\r' +
                         Txt_Memory_Available() + Megabytes(Figures.FAvailable) + Mb + u'\r' +
                         Txt_Memory_Load() + QString::number(Figures.FLoad) + QStringLiteral(" %"));
}

void TFrmConsole::CheckConnected() const {
  if (!FConectado) throw TNuntioException(Txt_Console_NotConnected());
}
