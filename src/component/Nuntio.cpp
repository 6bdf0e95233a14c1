/*
 * Drives one messaging session held in a single console window, FrmConsole, and passes its events
 * to the host. A public operation checks the console, the page script and its arguments, then
 * either calls the console directly or gives a step to a detached worker, which waits and posts
 * the step back to the component's thread. What the console reports returns through
 * Int_OnNotificationCenter, which updates Fstatus and raises the host's handlers. Fstatus steers
 * the start, the disconnect and the reconnect cycle, so the order of setting it, raising it and
 * closing the console matters throughout.
 */
#include "component/Nuntio.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <deque>
#include <map>
#include <future>
#include <mutex>
#include <thread>

#include "base/DialogService.h"
#include "base/Diversos.h"
#include "base/ExePath.h"
#include "base/Languages.h"
#include "base/NuntioException.h"
#include "base/PageFunctions.h"
#include "component/ShutDownWindow.h"
#include "console/Console.h"
#include "console/FrmQRCode.h"
#include "model/Classes.h"
#include "model/ConsoleIntake.h"
#include "provisioning/ConfigCEF.h"
#include "provisioning/JS.h"
#include "settings/AdjustNumber.h"
#include "settings/Config.h"

namespace {

// Read by worker threads as well as by the component's thread, hence atomic. It is raised by the
// aboutToQuit hook that the constructor installs, or through SetApplicationTerminating.
std::atomic<bool> gTerminating{false};

const QString kPathDefines = QStringLiteral("Path Defines");

// Read size of SendFile: a multiple of 3, so each chunk encodes to Base64 without
// padding and the chunks can simply be concatenated.
constexpr qint64 kSendFileChunk = 3 * 1024 * 1024;

QString AppTitle() {
  const QString name = QCoreApplication::applicationName();
  return name.isEmpty() ? QStringLiteral("TNuntio") : name;
}

}  // namespace

namespace nuntio {
// Also true when no application object exists, because a step could then never be delivered
// through an event loop. Operations that test it return silently, without a report to the host.
bool ApplicationTerminating() {
  return gTerminating.load() || QCoreApplication::closingDown() ||
         QCoreApplication::instance() == nullptr;
}
void SetApplicationTerminating(bool PValue) { gTerminating.store(PValue); }
}  // namespace nuntio

// Shared between the component and its workers. The context object receives the
// hand-over calls; the component clears it under the lock before it is destroyed, so
// a worker either posts to a live component or does nothing.
struct TNuntio::TWorkerShared {
  // Guards FContext and FChains. FPending is atomic and is changed without it, so PendingWorkers
  // needs no lock.
  std::mutex FLock;
  QObject* FContext = nullptr;
  // Counts steps, not threads: StartWorker raises it before any thread starts and RunStep lowers
  // it at its end. Three ordered sends to one chat count as three although one thread serves them.
  std::atomic<int> FPending{0};
  // Ordered sends waiting per chat (under FLock); the front one is running. A chat has a
  // thread of its own while its line is not empty.
  std::map<QString, std::deque<std::pair<int, TConsoleStep>>> FChains;
};

int TNuntio::PendingWorkers() const { return FWorkerShared->FPending.load(); }

// Assigning a handler has a side effect: an existing console is told at once whether to watch the
// battery. Assigning an empty handler therefore switches the watch off again.
TLowBatteryEvent& TLowBatteryEvent::operator=(TNotifyEvent PHandler) {
  FHandler = std::move(PHandler);
  FOwner->LowBatteryAssigned();
  return *this;
}

// ---------------------------------------------------------------------------
// The console's owner

class TNuntio::TConsoleLink final : public TConsoleOwner {
 public:
  // The console reaches the component through this object, which the component owns. Its address
  // also serves as identity: the destructor compares it with the console's owner to learn whether
  // the console belongs to this component.
  explicit TConsoleLink(TNuntio& POwner) : FOwner(POwner) {}

  TStatusType Status() const override { return FOwner.Status(); }
  bool Authenticated() const override { return FOwner.Authenticated(); }
  QString NuntioJSScript() const override { return FOwner.FNuntioJS->JSScript().join(u'\n'); }
  bool NuntioJSReady() const override { return FOwner.FNuntioJS->Ready(); }
  int ConfigSecondsMonitor() const override { return FOwner.FNuntioConfig->SecondsMonitor(); }
  int ConfigZoom() const override { return FOwner.FNuntioConfig->Zoom(); }
  void RaiseAfterNuntioJS() override {
    if (FOwner.OnAfterNuntioJS) FOwner.OnAfterNuntioJS(&FOwner);
  }
  bool OnGetQrCodeAssigned() const override { return static_cast<bool>(FOwner.OnGetQrCode); }
  void RaiseGetQrCode(QObject* PSender, TResultQRCodeClass* PQrCode) override {
    // The handler takes a reference, so a null object must stop here. The same holds for the
    // contact list below.
    if (FOwner.OnGetQrCode && PQrCode) FOwner.OnGetQrCode(PSender, *PQrCode);
  }
  void RaiseGetAllContactList(TRetornoAllContacts* PList) override {
    if (FOwner.OnGetAllContactList && PList) FOwner.OnGetAllContactList(*PList);
  }
  void RaiseGetInviteGroup(const QString& PLink) override {
    if (FOwner.OnGetInviteGroup) FOwner.OnGetInviteGroup(PLink);
  }

 private:
  TNuntio& FOwner;
};

// The settings and the page script are made only after the check for the runtime object, which
// throws outside design mode when the runtime or its settings file is absent. The timers made
// before it are children of this object, so they are freed when construction fails.
TNuntio::TNuntio(QObject* AOwner, bool PDesigning)
    : QObject(AOwner),
      FDesigning(PDesigning),
      FWorkerShared(std::make_shared<TWorkerShared>()),
      FConsoleLink(std::make_unique<TConsoleLink>(*this)) {
  FDestroyTmr = new QTimer(this);
  FDestroyTmr->setInterval(nuntio::kDestroyConsoleMs);
  FDestroyTmr->setSingleShot(false);
  connect(FDestroyTmr, &QTimer::timeout, this, &TNuntio::OnDestroyConsole);
  FReconnectTmr = new QTimer(this);
  FReconnectTmr->setSingleShot(true);
  connect(FReconnectTmr, &QTimer::timeout, this, &TNuntio::ReconnectTick);
  FTranslatorNuntio = std::make_unique<TTranslatorNuntio>();
  FDestruido = false;
  FGetBatteryLevel = -1;
  FFormQrCodeType = Ft_Http;
  // Needs FTranslatorNuntio, which SetLanguageNuntio dereferences, and has to come before the
  // check below, whose exception carries a catalogue text.
  SetLanguageNuntio(TL_Portugues_BR);
  Fversion = QString::fromLatin1(TNuntioVersion);
  Fstatus = Server_Disconnected;

  if (!FDesigning && (GlobalCEFApp == nullptr || GlobalCEFApp->IniFile() == nullptr))
    throw TNuntioException(QStringLiteral("\r\n") + Txt_Component_GlobalCEFMissing());

  // In design mode the folder stays empty and the runtime object may be null, so the callback
  // tests it before writing a path to the settings file.
  FNuntioConfig = std::make_unique<TNuntioConfig>(
      this, FDesigning ? QString() : TExePath::DataFolder(),
      [](const QString& PKey, const QString& PValue) {
        if (GlobalCEFApp) GlobalCEFApp->UpdateIniFile(kPathDefines, PKey, PValue);
      },
      FDesigning);
  // Set once FNuntioConfig holds its object, because the branch for Th_AlterConfig reads the zoom
  // from it. A setter below that raises a notification thus finds everything that branch needs.
  FNuntioConfig->OnNotificationCenter = [this](TTypeHeader PTypeHeader, const QString& PValue,
                                               TClassBase* PReturnClass) {
    Int_OnNotificationCenter(PTypeHeader, PValue, PReturnClass);
  };
  FNuntioConfig->SetAutoDelay(1000);
  FNuntioConfig->SetSecondsMonitor(3);
  FNuntioConfig->SetControlSend(true);
  FNuntioConfig->SetLowBatteryIs(30);
  FNuntioConfig->SetControlSendTimeSec(8);

  FAdjustNumber = std::make_unique<TNuntioAdjusteNumber>(this);

  FNuntioJS = std::make_unique<TNuntioJS>(this, FDesigning);
  FNuntioJS->OnUpdateJS = [this](QObject* Sender) { Int_OnUpdateJS(Sender); };
  FNuntioJS->OnErrorInternal = [this](QObject* Sender, const QString& PError,
                                      const QString& PInfoAdc) {
    Int_OnErroInterno(Sender, PError, PInfoAdc);
  };

  // The hand-over target lives with the component: destroying it drops every call
  // still queued, which releases the workers waiting for them.
  auto* context = new QObject(this);
  FWorkerShared->FContext = context;

  // One hook serves the whole process, however many components are made. Its context is the
  // application and not this component, so it still works after the first component is destroyed.
  // With no application object yet, the flag stays false and a later component installs the hook.
  static bool watchingQuit = false;
  if (QCoreApplication* app = QCoreApplication::instance(); app && !watchingQuit) {
    watchingQuit = true;
    connect(app, &QCoreApplication::aboutToQuit, app,
            [] { nuntio::SetApplicationTerminating(true); });
  }
}

// The context is cleared before anything else. A worker that takes the lock afterwards sees null
// and gives up; one that posted earlier has its call dropped when the context object, a child of
// this one, is destroyed. Either way no worker touches the component itself, since workers hold
// only the shared block.
TNuntio::~TNuntio() {
  {
    std::lock_guard lock(FWorkerShared->FLock);
    FWorkerShared->FContext = nullptr;
  }
  try {
    // An exception leaving a destructor would end the program, so whatever stopping the page
    // throws is swallowed here.
    FormQrCodeStop();
  } catch (...) {
  }
  // The console outlives a component destroyed without a disconnect: it must not call
  // back into a freed object.
  if (FrmConsole && FrmConsole->OwnerForm() == FConsoleLink.get()) {
    FrmConsole->setOwnerForm(nullptr);
    FrmConsole->OnNotificationCenter = nullptr;
    FrmConsole->OnErrorInternal = nullptr;
    FrmConsole->OnPageScriptChecked = nullptr;
  }
  FDestroyTmr->stop();
  FReconnectTmr->stop();
}

// The automatic start happens here and not in the constructor, so the host can assign its handlers
// first. The window stays hidden on this path.
void TNuntio::Loaded() {
  if (FDesigning) return;
  if (FNuntioConfig->AutoStart()) FormQrCodeStart(false);
}

// FrmConsole is one reference shared by the process, and it becomes null by itself when the window
// is freed. Callers must ask again after every wait that lets events run.
bool TNuntio::ConsoleExists() { return !FrmConsole.isNull(); }

// ---------------------------------------------------------------------------
// Properties

void TNuntio::SetLanguageNuntio(TLanguageNuntio Value) {
  FLanguageNuntio = Value;
  FTranslatorNuntio->SetTranslator(Value);
}

// Setting the current type again does nothing, even in an initialized session, where a real change
// throws. Otherwise the shown code is cleared and the page stopped before the type changes,
// because the stop must still refer to the old kind of window. The status falls back to
// Server_Disconnected without OnGetStatus being raised.
void TNuntio::SetFormQrCodeType(TFormQrCodeType Value) {
  if (Value == FFormQrCodeType) return;
  if (Fstatus == Nuntio_Initialized) throw TNuntioException(Txt_Component_AfterInitForbidden());
  try {
    LimparQrCodeInterno();
    if (ConsoleExists()) FrmConsole->StopWebBrowser();
  } catch (...) {
  }
  FFormQrCodeType = Value;
  Fstatus = Server_Disconnected;
}

// Picks the window that carries the login code. For Ft_None there is none, except that a request
// to show gets the console itself once the session is initialized. FormQrCodeShowing passes false,
// so it reports false for Ft_None in every state.
QWidget* TNuntio::QrCodeForm(bool PForShow) const {
  if (!ConsoleExists()) return nullptr;
  switch (FFormQrCodeType) {
    case Ft_Desktop:
      return FrmConsole->FormQrCode();
    case Ft_Http:
      return FrmConsole.data();
    case Ft_None:
      return PForShow && Fstatus == Nuntio_Initialized ? FrmConsole.data() : nullptr;
  }
  return nullptr;
}

bool TNuntio::FormQrCodeShowing() const {
  const QWidget* form = QrCodeForm(false);
  return form != nullptr && form->isVisible();
}

void TNuntio::SetFormQrCodeShowing(bool) {
  QWidget* form = QrCodeForm(true);
  // Without a window the call throws, so the host learns that nothing was shown. Ft_None is the
  // exception: having no window there is normal before initialization.
  if (form == nullptr) {
    if (FFormQrCodeType != Ft_None) throw TNuntioException(Txt_Error_Unknown());
    return;
  }
  if (FFormQrCodeType == Ft_Desktop)
    FrmConsole->FormQrCode()->ShowForm(FFormQrCodeType);
  else
    form->show();
}

// Without a console there is nothing to switch; ConsolePronto hands the same flag to each console
// it creates.
void TNuntio::LowBatteryAssigned() {
  if (ConsoleExists()) FrmConsole->setMonitorLowBattry(static_cast<bool>(OnLowBattery));
}

// ---------------------------------------------------------------------------
// Session start

void TNuntio::FormQrCodeStart(bool PViewForm) {
  if (nuntio::ApplicationTerminating()) return;
  // Taken before ConsolePronto, which may create a console. Only a console that was there already
  // needs its page reloaded; a new one has just been connected.
  const bool hadConsole = ConsoleExists();
  switch (Fstatus) {
    case Nuntio_Destroying:
    case Server_Disconnecting:
      DialogService().ShowMessage(TDialogKind::Error, AppTitle(),
                                  Txt_Start_PreviousSessionClosing());
      return;
    case Nuntio_Destroy:
    case Server_Disconnected:
      if (!ConsolePronto()) {
        // A browser that failed has been reported through OnErroAndWarning already.
        if (!FNuntioJS->Ready())
          DialogService().ShowMessage(TDialogKind::Error, AppTitle(), Txt_Console_ScriptNotReady());
        return;
      }
      if (hadConsole) FormQrCodeReloader();
      break;
    // A session is already under way, so a start only brings its window forward, even if the
    // caller asked for a hidden one.
    default:
      PViewForm = true;
      break;
  }
  // Events can run during this wait and may close the console, so its existence is tested again
  // before the call.
  SleepNoFreeze(30);
  if (ConsoleExists()) FrmConsole->StartQrCode(FFormQrCodeType, PViewForm);
}

// Returns whether a usable console exists at the end, creating one if needed. Nothing escapes as
// an exception: failures become false, and only a TNuntioException from connecting is reported
// here.
bool TNuntio::ConsolePronto() {
  try {
    // After an error of the runtime no new console is attempted; one that already exists still
    // counts.
    if (GlobalCEFApp && GlobalCEFApp->ErrorInt()) return ConsoleExists();
    if (!ConsoleExists()) {
      // The script is refreshed before Ready is asked, as a console is only worth creating with a
      // script to run. When it is not ready the method falls through and returns false.
      FNuntioJS->UpdateNow();
      if (FNuntioJS->Ready()) {
        FDestruido = false;
        QPointer<TFrmConsole> console = new TFrmConsole(nullptr);
        // The reference is published and the handlers are attached before Connect, so that
        // notifications raised while connecting find the console in place. The local guarded
        // pointer then tells, after a failure, whether this console still exists and is still the
        // current one.
        FrmConsole = console;
        console->setOwnerForm(FConsoleLink.get());
        console->OnNotificationCenter = [this](TTypeHeader PTypeHeader, const QString& PValue,
                                               TClassBase* PReturnClass) {
          Int_OnNotificationCenter(PTypeHeader, PValue, PReturnClass);
        };
        console->setMonitorLowBattry(static_cast<bool>(OnLowBattery));
        console->OnErrorInternal = [this](QObject* Sender, const QString& PError,
                                          const QString& PInfoAdc) {
          Int_OnErroInterno(Sender, PError, PInfoAdc);
        };
        // The findings belong to the page of one console. Starting empty keeps a gap seen in an
        // earlier session from blocking commands in this one, and lets the same gap be reported
        // once more.
        FPageScriptFit = TPageScriptFit();
        FPageScriptReported.clear();
        console->OnPageScriptChecked = [this](const QStringList& PMissing) {
          PageScriptChecked(PMissing);
        };
        try {
          console->Connect();
        } catch (const TNuntioException& E) {
          // A console closed while it connected has already gone its own way (and
          // cleared the reference): only a start that failed by itself is reported.
          if (!console || FrmConsole != console) return false;
          DiscardFailedConsole(console);
          Report(E.message(), QString());
          return false;
        } catch (...) {
          // An exception of another kind carries no catalogue text, so the console is discarded
          // without a report.
          if (console && FrmConsole == console) DiscardFailedConsole(console);
          return false;
        }
      }
    }
    return ConsoleExists();
  } catch (...) {
    return false;
  }
}

// Detach comes first, so that dropping the browser cannot send notifications back into the
// component. Resetting the status to Server_Disconnected is what allows FormQrCodeStart or
// ReconnectTick to try again.
void TNuntio::DiscardFailedConsole(TFrmConsole* PConsole) {
  PConsole->Detach();
  PConsole->DropBrowser();
  PConsole->hide();
  if (FrmConsole.data() == PConsole) FrmConsole = nullptr;
  // Deferred deletion, because events for this window may still be queued or running further up
  // the stack.
  PConsole->deleteLater();
  FDestruido = false;
  SetStatusValue(Server_Disconnected);
  RaiseStatus();
}

void TNuntio::FormQrCodeStop() {
  if (ConsoleExists()) FrmConsole->StopQrCode(FFormQrCodeType);
}

void TNuntio::FormQrCodeReloader() {
  if (ConsoleExists()) FrmConsole->ReloaderWeb();
}

// ---------------------------------------------------------------------------
// Argument checks and workers

void TNuntio::Report(const QString& PError, const QString& PInfoAdc) {
  Int_OnErroInterno(this, PError, PInfoAdc);
}

// Rewrites the caller's copy in the internal form, and the steps then capture that form. The test
// is for an at sign: a result without one was not recognized, so it is reported through
// OnErroAndWarning and the operation ends.
bool TNuntio::Normalize(QString& PNumber, const QString& PPrefix) {
  PNumber = FAdjustNumber->FormatIn(PNumber);
  if (PNumber.contains(u'@')) return true;
  Report(PPrefix + Txt_Number_Invalid(), PNumber);
  return false;
}

// Text made only of blanks counts as empty. The trimming is for the test alone; the text is sent
// as the caller wrote it.
bool TNuntio::NonEmpty(const QString& PText, const QString& PInfo) {
  if (!PText.trimmed().isEmpty()) return true;
  Report(Txt_Content_Empty(), PInfo);
  return false;
}

// Gathers the page functions that the command templates call and holds them against the list from
// the latest page check. Before a console's first check that list is empty, so nothing is refused
// on a guess.
QStringList TNuntio::PageScriptLacks(std::initializer_list<const QString*> PTemplates) const {
  QStringList needed;
  for (const QString* command : PTemplates) needed << PageFunctionsOf(*command);
  return MissingOf(needed, FPageScriptFit.FMissing);
}

// The list must hold at least one template, because a refusal is reported under the name of the
// first. An operation whose step runs several commands passes all their templates, so it is
// refused as a whole instead of half done.
bool TNuntio::Supported(std::initializer_list<const QString*> PTemplates) {
  const QStringList missing = PageScriptLacks(PTemplates);
  if (missing.isEmpty()) return true;
  Report(FormatCatalogueText(Txt_Script_CommandUnsupported(), {missing.join(QStringLiteral(", "))}),
         CommandNameOf(**PTemplates.begin()));
  return false;
}

// Stores each result for Supported, but reports only a gap that differs from the last one
// reported. For one console, the findings A, none, A give one report, since an empty result does
// not clear the memory; A, B, A give three.
void TNuntio::PageScriptChecked(const QStringList& PMissing) {
  FPageScriptFit.FVersion = FNuntioJS->JSVersion();
  FPageScriptFit.FMissing = PMissing;
  FPageScriptFit.FChecked = true;
  // Each check of a session finds the same as a rule: only a new finding is reported.
  if (PMissing.isEmpty() || PMissing == FPageScriptReported) return;
  FPageScriptReported = PMissing;
  const QString names = PMissing.join(QStringLiteral(", "));
  Report(FormatCatalogueText(Txt_Script_FunctionsMissing(), {FPageScriptFit.FVersion, names}),
         names);
}

// Chooses between two ways to run a step. With no delay, no chat or SendsInOrder off, the step
// gets a thread of its own and may overtake others. Otherwise it joins its chat's line, and one
// thread works through that line from the front.
void TNuntio::StartWorker(bool PDelayed, TConsoleStep PStep, const QString& PChat) {
  const int autoDelay = PDelayed ? FNuntioConfig->AutoDelay() : 0;
  // Raised before any thread exists, so PendingWorkers cannot miss a step between this call and
  // the start of its worker.
  ++FWorkerShared->FPending;
  if (!PDelayed || PChat.isEmpty() || !FNuntioConfig->SendsInOrder()) {
    std::thread([shared = FWorkerShared, autoDelay, step = std::move(PStep)]() mutable {
      RunStep(shared, autoDelay, std::move(step));
    }).detach();
    return;
  }
  {
    std::lock_guard lock(FWorkerShared->FLock);
    auto& line = FWorkerShared->FChains[PChat];
    // The first entry of a line starts the chat's thread below. Example: a second send arriving
    // while the first runs makes the size two and returns; when the first is done, the same thread
    // takes the second.
    line.emplace_back(autoDelay, std::move(PStep));
    if (line.size() > 1) return;  // the chat's thread takes it after the ones before it
  }
  std::thread([shared = FWorkerShared, chat = PChat] {
    for (;;) {
      int delay = 0;
      TConsoleStep step;
      {
        std::lock_guard lock(shared->FLock);
        // The step is moved out but its entry stays at the front while it runs. Removing it now
        // would leave the line empty, and a send arriving meanwhile would start a second thread
        // for the same chat and break the order.
        auto& front = shared->FChains[chat].front();
        delay = front.first;
        step = std::move(front.second);
      }
      RunStep(shared, delay, std::move(step));
      // Removing the entry and erasing an empty line happen under one hold of the lock. A new send
      // therefore either finds a line this thread will still read, or finds none and starts a new
      // thread; it cannot be left behind in between.
      std::lock_guard lock(shared->FLock);
      auto line = shared->FChains.find(chat);
      line->second.pop_front();
      if (line->second.empty()) {
        shared->FChains.erase(line);
        return;
      }
    }
  }).detach();
}

// Runs on a worker thread and returns only when the step has run on the console's thread, or can
// no longer run. That wait is what makes the next send of a chat start after the previous one. It
// is given only the shared block, so the component may be destroyed meanwhile.
void TNuntio::RunStep(const std::shared_ptr<TWorkerShared>& PShared, int PDelayMs,
                      TConsoleStep PStep) {
  struct TFinished {
    TWorkerShared& FShared;
    // Lowers the count on every way out, early returns included.
    ~TFinished() { --FShared.FPending; }
  } finishedGuard{*PShared};
  // The limit is exclusive: with the default AutoDelay of 1000 the wait is 0 to 999 ms. A delay of
  // zero skips the draw.
  if (PDelayMs > 0)
    std::this_thread::sleep_for(
        std::chrono::milliseconds(QRandomGenerator::global()->bounded(PDelayMs)));
  if (nuntio::ApplicationTerminating()) return;

  // The promise travels with the queued call: should the call be dropped unrun
  // (component or application gone), destroying it breaks the promise and the
  // wait below ends instead of hanging.
  auto done = std::make_shared<std::promise<void>>();
  // Taken before the promise moves into the call. The worker must keep no reference to the promise
  // itself, or a dropped call would leave it alive and the wait would never end.
  std::future<void> finished = done->get_future();
  {
    // The test for null and the posting share one hold of the lock, so the destructor cannot clear
    // the context between them. The lock is released before the wait; otherwise the destructor
    // would block on a worker that is waiting for the destructor's own thread.
    std::lock_guard lock(PShared->FLock);
    if (PShared->FContext == nullptr) return;
    QMetaObject::invokeMethod(
        PShared->FContext,
        [done = std::move(done), step = std::move(PStep)]() mutable {
          try {
            // Asked again on the console's thread, since the application may have begun to end or
            // the console gone while the call was queued. A step skipped for that reason still
            // completes the promise, so its worker ends normally.
            if (!nuntio::ApplicationTerminating() && ConsoleExists()) step(*FrmConsole);
            done->set_value();
          } catch (...) {
            done->set_exception(std::current_exception());
          }
        },
        Qt::QueuedConnection);
  }
  try {
    finished.get();
  } catch (...) {
    // A console step that fails ends its worker; nothing reaches the host.
  }
}

// ---------------------------------------------------------------------------
// Messaging operations

void TNuntio::Send(const QString& PNumberPhone, const QString& PMessage, const QString& PEtapa) {
  if (!ConsoleExists() || nuntio::ApplicationTerminating()) return;
  if (!Supported({&FrmConsole_JS_VAR_SendMsg})) return;
  QString number = PNumberPhone;
  if (!Normalize(number) || !NonEmpty(PMessage, number)) return;
  // PEtapa matters only by being empty or not: any text makes the step also read and delete the
  // chat after sending. The flag is computed now and the number captured in its internal form,
  // because the step runs later on its own copies.
  StartWorker(true, [number, PMessage, etapa = !PEtapa.isEmpty()](TFrmConsole& c) {
    c.ReadMessages(number);
    c.Send(number, PMessage);
    if (etapa) c.ReadMessagesAndDelete(number);
  }, number);
}

void TNuntio::SendFile(const QString& PNumberPhone, const QString& PFileName,
                       const QString& PMessage) {
  // The file is read on the caller's thread, so a bad path or an unreadable file is reported
  // before any worker starts. An empty PMessage is allowed here, unlike in Send.
  if (nuntio::ApplicationTerminating() || !ConsoleExists()) return;
  if (!Supported({&FrmConsole_JS_VAR_SendBase64})) return;
  const QString prefix = QStringLiteral("SendFile: ");
  QString number = PNumberPhone;
  if (!Normalize(number, prefix)) return;

  const QString fileName = PFileName.trimmed();
  if (!QFileInfo(fileName).isFile()) {
    Report(prefix + FormatCatalogueText(Txt_Path_Invalid(), {fileName}), number);
    return;
  }

  // Read and encode in chunks straight into the Base64 text, so the file's bytes and
  // their Base64 text are never both held whole.
  QByteArray base64;
  QString dataPrefix;
  try {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) throw TNuntioException(Txt_Error_Unknown());
    const qint64 size = file.size();
    if (size == 0) {
      Report(prefix + FormatCatalogueText(Txt_File_Error(), {fileName}), number);
      return;
    }
    // Base64 takes four characters for each started group of three bytes: 10 bytes give (10 + 2) /
    // 3 * 4 = 16. Reserving that at once avoids regrowth, which would hold two copies of a large
    // text for a moment.
    base64.reserve((size + 2) / 3 * 4);
    QByteArray chunk;
    while (!file.atEnd()) {
      chunk = file.read(kSendFileChunk);
      // An empty read alone is no failure; only together with a file error does it end the loop.
      // The exception is caught below, where the host gets the general error text and not the
      // file's own.
      if (chunk.isEmpty() && file.error() != QFileDevice::NoError)
        throw TNuntioException(file.errorString());
      base64 += chunk.toBase64();
    }
    // Catches a file that had a size when it was opened but delivered no bytes, for instance
    // because it was emptied in between.
    if (base64.isEmpty()) {
      Report(prefix + FormatCatalogueText(Txt_File_Error(), {fileName}), number);
      return;
    }
    dataPrefix = StrExtFile_Base64Type(fileName);
  } catch (...) {
    Report(prefix + Txt_Error_Unknown(), number);
    return;
  }

  StartWorker(true, [number, fileName, PMessage, dataPrefix,
                     base64 = std::move(base64)](TFrmConsole& c) mutable {
    // The Base64 bytes go to the console as they are: it hands a large payload to the
    // page in pieces, so no UTF-16 copy of the whole file is ever made here.
    c.ReadMessages(number);
    c.SendBase64(dataPrefix, base64, number, fileName, PMessage);
    // Releases the text as soon as the console has taken it, without waiting for the step object
    // to be destroyed.
    base64 = QByteArray();
  }, number);
}

void TNuntio::SendBase64(const QString& vBase64, const QString& vNum, const QString& vFileName,
                         const QString& vMess) {
  if (!ConsoleExists() || nuntio::ApplicationTerminating()) return;
  if (!Supported({&FrmConsole_JS_VAR_SendBase64})) return;
  QString number = vNum;
  if (!Normalize(number) || !NonEmpty(vBase64, number)) return;
  StartWorker(true, [vBase64, number, vFileName, vMess](TFrmConsole& c) {
    c.ReadMessages(number);
    c.SendBase64(vBase64, number, vFileName, vMess);
  }, number);
}

void TNuntio::SendContact(const QString& PNumberPhone, const QString& PNumber,
                          const QString& PNameContact) {
  if (!ConsoleExists() || nuntio::ApplicationTerminating()) return;
  if (!Supported({&FrmConsole_JS_VAR_SendContact})) return;
  QString number = PNumberPhone;
  if (!Normalize(number) || !NonEmpty(PNumber, number)) return;
  // PNumber, the number being shared, goes out as given and is only checked for content; the
  // recipient alone is normalized. This step does not mark the chat as read first.
  StartWorker(true, [number, PNumber, PNameContact](TFrmConsole& c) {
    c.SendContact(number, PNumber, PNameContact);
  }, number);
}

void TNuntio::SendLinkPreview(const QString& PNumberPhone, const QString& PVideoLink,
                              const QString& PMessage) {
  if (!ConsoleExists() || nuntio::ApplicationTerminating()) return;
  if (!Supported({&FrmConsole_JS_VAR_SendLinkPreview})) return;
  QString number = PNumberPhone;
  if (!Normalize(number) || !NonEmpty(PMessage, number) || !NonEmpty(PVideoLink, PVideoLink))
    return;
  StartWorker(true, [number, PVideoLink, PMessage](TFrmConsole& c) {
    c.ReadMessages(number);
    c.SendLinkPreview(number, PVideoLink, PMessage);
  }, number);
}

void TNuntio::SendLocation(const QString& PNumberPhone, const QString& PLat, const QString& PLng,
                           const QString& PMessage) {
  if (!ConsoleExists() || nuntio::ApplicationTerminating()) return;
  if (!Supported({&FrmConsole_JS_VAR_SendLocation})) return;
  QString number = PNumberPhone;
  if (!Normalize(number) || !NonEmpty(PMessage, number)) return;
  // Either coordinate missing is reported with both joined, so the host sees the one that was
  // given. An empty latitude with longitude 12.5 is reported with 12.5.
  if (!NonEmpty(PLat, PLat + PLng) || !NonEmpty(PLng, PLat + PLng)) return;
  StartWorker(true, [number, PLat, PLng, PMessage](TFrmConsole& c) {
    c.ReadMessages(number);
    c.SendLocation(number, PLat, PLng, PMessage);
  }, number);
}

void TNuntio::createGroup(const QString& PGroupName, const QString& PParticipantNumber) {
  if (!ConsoleExists() || nuntio::ApplicationTerminating()) return;
  if (!Supported({&FrmConsole_JS_VAR_CreateGroup})) return;
  QString participant = PParticipantNumber;
  if (!Normalize(participant) || !NonEmpty(PGroupName, participant)) return;
  // Delayed like a send but given no chat, so it runs on its own thread and keeps no order with
  // the messages to the participant.
  StartWorker(
      true, [PGroupName, participant](TFrmConsole& c) { c.CreateGroup(PGroupName, participant); });
}

void TNuntio::GroupAddParticipant(const QString& PIDGroup, const QString& PNumber) {
  if (!ConsoleExists() || nuntio::ApplicationTerminating()) return;
  if (!Supported({&FrmConsole_JS_VAR_groupAddParticipant})) return;
  QString number = PNumber;
  if (!Normalize(number)) return;
  // Group commands pass false: no random delay and no place in a line. Two issued in quick
  // succession run on separate threads and may reach the page in either order, so a host that
  // depends on the order must wait for the effect of the first.
  StartWorker(false,
              [PIDGroup, number](TFrmConsole& c) { c.GroupAddParticipant(PIDGroup, number); });
}

void TNuntio::GroupRemoveParticipant(const QString& PIDGroup, const QString& PNumber) {
  if (!ConsoleExists() || nuntio::ApplicationTerminating()) return;
  if (!Supported({&FrmConsole_JS_VAR_groupRemoveParticipant})) return;
  QString number = PNumber;
  if (!Normalize(number)) return;
  StartWorker(false,
              [PIDGroup, number](TFrmConsole& c) { c.GroupRemoveParticipant(PIDGroup, number); });
}

void TNuntio::GroupPromoteParticipant(const QString& PIDGroup, const QString& PNumber) {
  if (!ConsoleExists() || nuntio::ApplicationTerminating()) return;
  if (!Supported({&FrmConsole_JS_VAR_groupPromoteParticipant})) return;
  QString number = PNumber;
  if (!Normalize(number)) return;
  StartWorker(false,
              [PIDGroup, number](TFrmConsole& c) { c.GroupPromoteParticipant(PIDGroup, number); });
}

void TNuntio::GroupDemoteParticipant(const QString& PIDGroup, const QString& PNumber) {
  if (!ConsoleExists() || nuntio::ApplicationTerminating()) return;
  if (!Supported({&FrmConsole_JS_VAR_groupDemoteParticipant})) return;
  QString number = PNumber;
  if (!Normalize(number)) return;
  StartWorker(false,
              [PIDGroup, number](TFrmConsole& c) { c.GroupDemoteParticipant(PIDGroup, number); });
}

void TNuntio::GroupLeave(const QString& PIDGroup) {
  if (!ConsoleExists() || nuntio::ApplicationTerminating()) return;
  if (!Supported({&FrmConsole_JS_VAR_groupLeave})) return;
  if (!NonEmpty(PIDGroup, PIDGroup)) return;
  StartWorker(false, [PIDGroup](TFrmConsole& c) { c.GroupLeave(PIDGroup); });
}

void TNuntio::GroupDelete(const QString& PIDGroup) {
  if (!ConsoleExists() || nuntio::ApplicationTerminating()) return;
  if (!Supported({&FrmConsole_JS_VAR_groupDelete})) return;
  if (!NonEmpty(PIDGroup, PIDGroup)) return;
  StartWorker(false, [PIDGroup](TFrmConsole& c) { c.GroupDelete(PIDGroup); });
}

void TNuntio::GroupJoinViaLink(const QString& PLinkGroup) {
  if (!ConsoleExists() || nuntio::ApplicationTerminating()) return;
  if (!Supported({&FrmConsole_JS_VAR_groupJoinViaLink})) return;
  if (!NonEmpty(PLinkGroup, PLinkGroup)) return;
  StartWorker(false, [PLinkGroup](TFrmConsole& c) { c.GroupJoinViaLink(PLinkGroup); });
}

void TNuntio::GroupRemoveInviteLink(const QString& PIDGroup) {
  if (!ConsoleExists() || nuntio::ApplicationTerminating()) return;
  if (!Supported({&FrmConsole_JS_VAR_removeGroupInviteLink})) return;
  if (!NonEmpty(PIDGroup, PIDGroup)) return;
  StartWorker(false, [PIDGroup](TFrmConsole& c) { c.revokeGroupInviteLink(PIDGroup); });
}

void TNuntio::listGroupContacts(const QString& PIDGroup) {
  if (!ConsoleExists() || nuntio::ApplicationTerminating()) return;
  // Both templates are named because the step asks for the contacts and then for the
  // administrators. Their results arrive as separate notifications.
  if (!Supported({&FrmConsole_JS_VAR_listGroupContacts, &FrmConsole_JS_GetGroupAdmins})) return;
  if (!NonEmpty(PIDGroup, PIDGroup)) return;
  StartWorker(false, [PIDGroup](TFrmConsole& c) {
    c.listGroupContacts(PIDGroup);
    c.listGroupAdmins(PIDGroup);
  });
}

void TNuntio::CheckIsValidNumber(const QString& PNumberPhone) {
  if (!ConsoleExists() || nuntio::ApplicationTerminating()) return;
  if (!Supported({&FrmConsole_JS_VAR_CheckIsValidNumber})) return;
  QString number = PNumberPhone;
  if (!Normalize(number)) return;
  StartWorker(false, [number](TFrmConsole& c) { c.CheckIsValidNumber(number); });
}

void TNuntio::NewCheckIsValidNumber(const QString& PNumberPhone) {
  if (!ConsoleExists() || nuntio::ApplicationTerminating()) return;
  if (!Supported({&FrmConsole_JS_VAR_checkNumberStatus})) return;
  QString number = PNumberPhone;
  if (!Normalize(number)) return;
  StartWorker(false, [number](TFrmConsole& c) { c.NewCheckIsValidNumber(number); });
}

void TNuntio::Logtout() {
  if (!ConsoleExists() || nuntio::ApplicationTerminating()) return;
  StartWorker(false, [](TFrmConsole& c) { c.Logout(); });
}

// The returned string is empty in every case, as the request runs later on a worker. The messages
// come through OnGetUnReadMessages.
QString TNuntio::GetUnReadMessages() {
  if (!ConsoleExists() || nuntio::ApplicationTerminating()) return QString();
  if (!Supported({&FrmConsole_JS_GetUnreadMessages})) return QString();
  StartWorker(true, [](TFrmConsole& c) { c.GetUnreadMessages(); });
  return QString();
}

// As with the unread messages, the return value is empty and the result arrives as an event,
// OnGetIsDelivered.
QString TNuntio::CheckDelivered() {
  if (!ConsoleExists() || nuntio::ApplicationTerminating()) return QString();
  if (!Supported({&FrmConsole_JS_checkDelivered})) return QString();
  StartWorker(true, [](TFrmConsole& c) { c.CheckDelivered(); });
  return QString();
}

void TNuntio::GetStatusContact(const QString& PNumber) {
  if (!ConsoleExists() || nuntio::ApplicationTerminating()) return;
  if (!Supported({&FrmConsole_JS_VAR_getStatus})) return;
  QString number = PNumber;
  if (!Normalize(number)) return;
  // A direct call with no worker: it must be made on the console's thread, it does not count in
  // PendingWorkers, and an exception from the console reaches the caller. The operations below
  // work the same way.
  FrmConsole->getStatus(number);
}

void TNuntio::CleanALLChat(const QString& PNumber) {
  if (!ConsoleExists() || nuntio::ApplicationTerminating()) return;
  if (!Supported({&FrmConsole_JS_VAR_ClearChat})) return;
  QString number = PNumber;
  if (!Normalize(number)) return;
  FrmConsole->CleanChat(number);
}

void TNuntio::GetGroupInviteLink(const QString& PIDGroup) {
  if (!ConsoleExists() || nuntio::ApplicationTerminating()) return;
  if (!Supported({&FrmConsole_JS_VAR_getGroupInviteLink})) return;
  if (!NonEmpty(PIDGroup, PIDGroup)) return;
  FrmConsole->getGroupInviteLink(PIDGroup);
}

void TNuntio::SetProfileName(const QString& vName) {
  if (!ConsoleExists() || nuntio::ApplicationTerminating()) return;
  if (!Supported({&FrmConsole_JS_VAR_setProfileName})) return;
  FrmConsole->setNewName(vName);
}

void TNuntio::SetStatus(const QString& vStatus) {
  if (!ConsoleExists() || nuntio::ApplicationTerminating()) return;
  if (!Supported({&FrmConsole_JS_VAR_setMyStatus})) return;
  FrmConsole->setNewStatus(vStatus);
}

void TNuntio::GetMe() {
  if (!ConsoleExists() || nuntio::ApplicationTerminating()) return;
  if (!Supported({&FrmConsole_JS_VAR_getMe})) return;
  FrmConsole->fGetMe();
}

void TNuntio::ReadMessages(const QString& vID) {
  if (!ConsoleExists() || nuntio::ApplicationTerminating()) return;
  if (!Supported({&FrmConsole_JS_VAR_ReadMessages})) return;
  // The AutoDelete setting decides here for the host's own calls. The sends call the console's
  // ReadMessages themselves and are not affected by it.
  if (FNuntioConfig->AutoDelete())
    FrmConsole->ReadMessagesAndDelete(vID);
  else
    FrmConsole->ReadMessages(vID);
}

void TNuntio::GetBatteryStatus() {
  if (ConsoleExists() && Supported({&FrmConsole_JS_GetBatteryLevel})) FrmConsole->GetBatteryLevel();
}

void TNuntio::CheckIsConnected() {
  if (ConsoleExists() && Supported({&FrmConsole_JS_VAR_IsConnected}))
    FrmConsole->CheckIsConnected();
}

void TNuntio::GetAllContacts() {
  if (ConsoleExists() && Supported({&FrmConsole_JS_GetAllContacts}))
    FrmConsole->GetAllContacts(false);
}

void TNuntio::GetAllGroups() {
  if (ConsoleExists() && Supported({&FrmConsole_JS_GetAllGroups})) FrmConsole->GetAllGroups(false);
}

void TNuntio::GetAllChats() {
  if (ConsoleExists() && Supported({&FrmConsole_JS_GetAllChats})) FrmConsole->GetAllChats();
}

void TNuntio::getProfilePicThumb(const QString& AProfilePicThumbURL) {
  if (ConsoleExists() && Supported({&FrmConsole_JS_VAR_ProfilePicThumbURL}))
    FrmConsole->GetProfilePicThumbURL(AProfilePicThumbURL);
}

// Returns a pointer into the console's list, which keeps ownership: the caller must not delete it,
// and must not hold it past a change of the list or the end of the console. No console, no list or
// an index out of range gives null.
TChatClass* TNuntio::GetChat(int Pindex) const {
  if (!ConsoleExists()) return nullptr;
  TChatList* list = FrmConsole->ChatList();
  if (list == nullptr || Pindex < 0 || Pindex >= static_cast<int>(list->Result.size()))
    return nullptr;
  return list->Result[static_cast<std::size_t>(Pindex)].get();
}

// ---------------------------------------------------------------------------
// Notification center and status

void TNuntio::Int_OnErroInterno(QObject* Sender, const QString& PError, const QString& PInfoAdc) {
  if (OnErroAndWarning) OnErroAndWarning(Sender, PError, PInfoAdc);
}

void TNuntio::Int_OnUpdateJS(QObject*) {
  if (OnUpdateJS) OnUpdateJS(this);
}

// Sets without notifying, so a caller can act between the new value and RaiseStatus.
// Th_Initialized uses this: OnAfterInitialize already sees the new status but runs before
// OnGetStatus.
void TNuntio::SetStatusValue(TStatusType Value) { Fstatus = Value; }

void TNuntio::RaiseStatus() {
  if (OnGetStatus) OnGetStatus(this);
}

// Entry point for what the console and the settings report. PReturnClass is cast to the class each
// kind expects, and a null or differing object usually means that the event is not raised.
// Handlers get the object by reference for the duration of the call; nothing here keeps it.
void TNuntio::Int_OnNotificationCenter(TTypeHeader PTypeHeader, const QString& PValue,
                                       TClassBase* PReturnClass) {
  switch (PTypeHeader) {
    case Th_AlterConfig:
      if (ConsoleExists()) FrmConsole->SetZoom(FNuntioConfig->Zoom());
      return;

    case Th_GetCheckIsValidNumber:
      if (!ConsoleExists()) return;
      if (auto* r = dynamic_cast<TResponseCheckIsValidNumber*>(PReturnClass);
          r && OnGetCheckIsValidNumber)
        OnGetCheckIsValidNumber(this, r->Number, r->Result);
      return;

    case Th_GetProfilePicThumb:
      if (!ConsoleExists()) return;
      if (auto* r = dynamic_cast<TResponseGetProfilePicThumb*>(PReturnClass);
          r && OnGetProfilePicThumb)
        OnGetProfilePicThumb(this, r->Base64);
      return;

    case Th_GetAllChats:
    case Th_GetUnreadMessages: {
      auto* r = dynamic_cast<TChatList*>(PReturnClass);
      // Here an unexpected object throws instead of being passed over. Both kinds carry the same
      // class, so the header alone decides which event receives it.
      if (r == nullptr)
        throw TNuntioException(Txt_Error_Unknown() +
                               QStringLiteral(" in Int_OnNotificationCenter"));
      const TGetUnReadMessages& event =
          PTypeHeader == Th_GetAllChats ? OnGetChatList : OnGetUnReadMessages;
      if (event) event(*r);
      return;
    }

    case Th_ConnectedDown:
      // Raised before the close, because DisconnectSession moves the status on to Nuntio_Destroy
      // and the host would not see the loss. The internal close is used, as Disconnect would reset
      // the reconnect cycle that the next call continues. If a close is already running it throws,
      // and no reconnect is scheduled from here.
      SetStatusValue(Server_ConnectedDown);
      RaiseStatus();
      DisconnectSession();
      ScheduleReconnect();
      return;

    case Th_ForceDisconnect:
      if (OnDisconnectedBrute) OnDisconnectedBrute(this);
      DisconnectSession();
      ScheduleReconnect();
      return;

    case Th_Initialized:
      // Only a session that is fully up ends the cycle, so the next loss starts again with the
      // shortest delay.
      FReconnecting = false;
      FReconnectTries = 0;
      SetStatusValue(Nuntio_Initialized);
      if (OnAfterInitialize) OnAfterInitialize(this);
      RaiseStatus();
      return;

    case Th_Initializing:
      if (!ConsoleExists()) return;
      FrmConsole->GetMyNumber();
      SleepNoFreeze(40);
      // The console may have gone during the wait, so it is tested again. The true asks for the
      // contacts as part of the start; GetAllContacts, called by the host, passes false.
      if (ConsoleExists()) FrmConsole->GetAllContacts(true);
      RaiseStatus();
      return;

    case Th_getAllGroups:
      if (auto* r = dynamic_cast<TRetornoAllGroups*>(PReturnClass); r && OnGetAllGroupList)
        OnGetAllGroupList(*r);
      return;
    case Th_getAllGroupAdmins:
      if (auto* r = dynamic_cast<TRetornoAllGroupAdmins*>(PReturnClass); r && OnGetAllGroupAdmins)
        OnGetAllGroupAdmins(*r);
      return;
    case Th_GetAllGroupContacts:
      if (auto* r = dynamic_cast<TClassAllGroupContacts*>(PReturnClass); r && OnGetAllGroupContacts)
        OnGetAllGroupContacts(*r);
      return;
    case Th_GetMyNumber:
      FMyNumber = FAdjustNumber->FormatOut(PValue);
      if (OnGetMyNumber) OnGetMyNumber(this);
      return;
    case Th_getIsDelivered:
      FIsDelivered = FAdjustNumber->FormatOut(PValue);
      if (OnGetIsDelivered) OnGetIsDelivered(this);
      return;
    case Th_GetStatusMessage:
      if (auto* r = dynamic_cast<TResponseStatusMessage*>(PReturnClass); r && OnGetStatusMessage)
        OnGetStatusMessage(*r);
      return;
    case Th_GetMe:
      if (auto* r = dynamic_cast<TGetMeClass*>(PReturnClass); r && OnGetMe) OnGetMe(*r);
      return;
    case Th_NewCheckIsValidNumber:
      if (auto* r = dynamic_cast<TReturnCheckNumber*>(PReturnClass); r && OnNewGetNumber)
        OnNewGetNumber(*r);
      return;

    case Th_GetBatteryLevel: {
      bool ok = false;
      const int level = PValue.toInt(&ok, 10);
      FGetBatteryLevel = ok ? level : -1;
      // OnLowBattery acts as the switch for both events: without it OnGetBatteryLevel is not
      // raised either. The limit is inclusive, so with the default of 30 a level of 30 raises
      // OnLowBattery and 31 raises OnGetBatteryLevel.
      if (!OnLowBattery) return;
      if (FGetBatteryLevel <= FNuntioConfig->LowBatteryIs())
        OnLowBattery(this);
      else if (OnGetBatteryLevel)
        OnGetBatteryLevel(this);
      return;
    }

    case Th_GetCheckIsConnected:
      if (!ConsoleExists()) return;
      if (auto* r = dynamic_cast<TResponseCheckIsConnected*>(PReturnClass); r && OnIsConnected)
        OnIsConnected(this, r->Result);
      return;

    case Th_Connected:
    case Th_Disconnected:
      SetAuth(PTypeHeader == Th_Connected);
      LimparQrCodeInterno();
      return;

    case Th_Abort:
      SetStatusValue(Server_Disconnected);
      RaiseStatus();
      return;

    case Th_GetQrCodeForm:
      SetStatusValue(Server_ConnectingReaderCode);
      RaiseStatus();
      return;
    case Th_Disconnecting:
      SetStatusValue(Server_Disconnecting);
      RaiseStatus();
      return;
    case Th_Connecting:
      SetStatusValue(Server_Connecting);
      RaiseStatus();
      return;
    case Th_ConnectingNoPhone:
      SetStatusValue(Server_ConnectingNoPhone);
      RaiseStatus();
      return;
    case Th_Destroy:
      // This value is also what ends the waiting loop in DisconnectSession, which runs events
      // until it appears.
      SetStatusValue(Nuntio_Destroy);
      RaiseStatus();
      // A try of AutoReconnect whose page did not come up: the cycle goes on.
      if (FReconnecting) ScheduleReconnect();
      return;
    case Th_Destroying:
      SetStatusValue(Nuntio_Destroying);
      RaiseStatus();
      return;

    default:
      return;
  }
}

// A repeated Connected returns without any event. A Disconnected that arrives when the status is
// not Server_Connected changes nothing and only raises OnGetStatus.
void TNuntio::SetAuth(bool Value) {
  if (Value && Fstatus == Server_Connected) return;
  if (Value) {
    SetStatusValue(Server_Connected);
    if (ConsoleExists() && FrmConsole->FormQrCode())
      FrmConsole->FormQrCode()->FTimerGetQrCode()->stop();
    if (OnConnected) OnConnected(this);
  } else if (Fstatus == Server_Connected) {
    // Changed before DisConnect is called, so a further Disconnected notification during that call
    // does not enter this branch again and OnDisconnected is raised once.
    SetStatusValue(Server_Disconnected);
    if (ConsoleExists()) FrmConsole->DisConnect();
    if (OnDisconnected) OnDisconnected(this);
  }
  RaiseStatus();
}

bool TNuntio::Auth(bool PRaise) {
  if (Authenticated()) return true;
  if (PRaise) throw TNuntioException(Txt_Status_Disconnected());
  return false;
}

QString TNuntio::StatusToStr() const {
  switch (Fstatus) {
    case Nuntio_Initialized:
      return Txt_Status_Initialized();
    case Nuntio_Initializing:
      return Txt_Status_Initializing();
    case Nuntio_Destroying:
      return Txt_Status_Destroying();
    case Nuntio_Destroy:
      return Txt_Status_Destroy();
    case Server_Disconnected:
      return Txt_Status_Disconnected();
    case Server_Disconnecting:
      return Txt_Status_Disconnecting();
    case Server_Connected:
      return Txt_Status_Connected();
    case Server_ConnectedDown:
      return Txt_Status_ConnectedDown();
    case Server_Connecting:
      return Txt_Status_Connecting();
    case Server_ConnectingNoPhone:
      return Txt_Status_ConnectingNoPhone();
    case Server_ConnectingReaderCode:
      return Txt_Status_ConnectingReaderCode();
    case Server_TimeOut:
      return Txt_Status_TimeOut();
  }
  return QString();
}

// Hands the host a result with no code in it, so that a picture it still shows can be cleared. The
// object lives only for the call.
void TNuntio::LimparQrCodeInterno() {
  if (!OnGetQrCode) return;
  TResultQRCodeClass empty(QByteArrayLiteral("{\"result\":[]}"));
  OnGetQrCode(this, empty);
}

// The host's way to end a session: it also cancels AutoReconnect, which a lost connection must not
// do. That is why the notification branches call DisconnectSession directly.
void TNuntio::Disconnect() {
  StopReconnect();
  DisconnectSession();
}

// Blocks until the console is destroyed or given up, running events meanwhile, so handlers of the
// host can be called from inside it. A call during a running close throws.
void TNuntio::DisconnectSession() {
  if (Fstatus == Nuntio_Destroying || Fstatus == Server_Disconnecting)
    throw TNuntioException(Txt_Disconnect_Busy());
  // Makes a second disconnect of the same session do nothing. ConsolePronto clears the mark when
  // it creates the next console.
  if (FDestruido) return;
  FDestruido = true;
  QElapsedTimer started;
  started.start();

  FDisconnectedConsole = FrmConsole;
  if (ConsoleExists()) {
    // A guarded pointer, because the console can be freed while the loop below runs events. The
    // event is posted and not sent, so the close begins inside that loop.
    QPointer<TFrmConsole> console = FrmConsole;
    QCoreApplication::postEvent(console.data(),
                                new QEvent(static_cast<QEvent::Type>(FrmConsole_Browser_Direto)));
    bool forced = false;
    while (Fstatus != Nuntio_Destroy) {
      SleepNoFreeze(10);
      // After kDisconnectForceMs the browser is forced once; the flag keeps later turns from
      // repeating it. The loop then goes on until Nuntio_Destroy arrives or kDisconnectGiveUpMs
      // has passed since the start.
      if (!forced && started.elapsed() >= nuntio::kDisconnectForceMs && Fstatus != Nuntio_Destroy) {
        forced = true;
        if (console) console->ForceBrowserDestroy();
      }
      // A browser that never finishes its close would otherwise hold the program
      // here forever: past this limit (or once the console is gone without saying
      // so) the console counts as destroyed.
      if (Fstatus != Nuntio_Destroy &&
          (!console || started.elapsed() >= nuntio::kDisconnectGiveUpMs)) {
        // Given up: the console is cut off before anything else, so none of its late
        // notifications reaches a session started after this one, and it goes away.
        if (console) {
          console->Detach();
          console->DropBrowser();
          console->hide();
          if (FrmConsole == console) FrmConsole = nullptr;
          console->deleteLater();
        }
        // Set by hand, as a detached console can no longer deliver the notification that would do
        // it.
        SetStatusValue(Nuntio_Destroy);
        RaiseStatus();
        break;
      }
    }
  }
  // Forgetting the console is left to a later tick, because code further up the stack may still be
  // using it.
  FDestroyTmr->start();
}

void TNuntio::OnDestroyConsole() {
  try {
    // The timer repeats, so it is stopped at its first tick to give one run for each disconnect.
    FDestroyTmr->stop();
    // The reference clears itself when the console is freed, so a new session may
    // already have its own console by now: only the disconnected one is forgotten.
    if (FrmConsole == FDisconnectedConsole) FrmConsole = nullptr;
    FDisconnectedConsole = nullptr;
  } catch (...) {
  }
}

// Anything but a yes throws TNuntioAbort before a window is shown or the session is touched, so a
// caller that asks for the warning has to expect that exception.
void TNuntio::ShutDown(bool PWarning) {
  if (PWarning && DialogService().Confirm(AppTitle(), Txt_ShutDown_Confirm()) != TDialogAnswer::Yes)
    throw TNuntioAbort();

  auto window =
      std::make_unique<nuntio::TShutDownWindow>([this] { return Fstatus == Nuntio_Destroy; });
  window->show();
  if (auto* host = qobject_cast<QWidget*>(parent())) host->window()->hide();
  // Done here as well as in Disconnect, so a waiting try is also cancelled when the call below is
  // skipped.
  StopReconnect();
  // A close already running (a logout, a lost connection, another ShutDown) runs its
  // steps lower on this very stack: waiting for it here could only hold it up. It ends
  // by itself, within its own limits, once this call has returned.
  if (Fstatus != Nuntio_Destroying && Fstatus != Server_Disconnecting) Disconnect();
  window->close();
}

// ---------------------------------------------------------------------------
// AutoReconnect

int TNuntio::ReconnectDelayMs() const {
  // The full length of the current wait, not the time left. Zero means that no try is waiting.
  return FReconnectTmr->isActive() ? FReconnectTmr->interval() : 0;
}

void TNuntio::ScheduleReconnect() {
  if (!FNuntioConfig->AutoReconnect() || nuntio::ApplicationTerminating()) return;
  // A try is already waiting. Returning before the counter is raised keeps several notifications
  // of one loss from lengthening the delay.
  if (FReconnectTmr->isActive()) return;
  const int shift = std::min(FReconnectTries, 6);
  // Doubles with each try: the first delay times 1, 2, 4 and so on up to 64, cut at
  // kReconnectMaxMs. The shift is held at 6 so that a long outage cannot overflow the number.
  const int delay = std::min(nuntio::kReconnectFirstMs << shift, nuntio::kReconnectMaxMs);
  ++FReconnectTries;
  FReconnecting = true;
  FReconnectTmr->start(delay);
}

void TNuntio::StopReconnect() {
  FReconnectTmr->stop();
  FReconnecting = false;
  FReconnectTries = 0;
}

void TNuntio::ReconnectTick() {
  // Conditions are checked again at the tick, since the setting may have been switched off during
  // the wait.
  if (!FReconnecting || !FNuntioConfig->AutoReconnect() || nuntio::ApplicationTerminating())
    return;
  // The host may have started or be closing a session meanwhile.
  if (Fstatus != Nuntio_Destroy && Fstatus != Server_Disconnected) return;
  // ConsolePronto creates the console as part of this test. If it fails, the next try is scheduled
  // with a longer delay; if a console is present already, the session belongs to someone else and
  // is left alone.
  if (ConsoleExists() || !ConsolePronto()) {
    if (!ConsoleExists()) ScheduleReconnect();
    return;
  }
  try {
    // Starts with the window hidden. Success is not known here: Th_Initialized ends the cycle
    // later, and Th_Destroy continues it.
    FrmConsole->StartQrCode(FFormQrCodeType, false);
  } catch (...) {
  }
}
