#pragma once

#include <functional>

// The browser console: the window that hosts the web client page in Qt WebEngine,
// runs command scripts in it, takes in the page's console lines and drives the login
// QR code flow. One console exists per process at most (FrmConsole). Everything here
// runs on the main thread.

#include "base/Constant.h"
#include "base/Diversos.h"
#include "model/Classes.h"
#include "model/ConsoleIntake.h"

#include <QBasicTimer>
#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QTimer;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;
class TConsolePage;
class TFrmQRCode;

// What the console reads from, and raises on, the component that owns it.
class TConsoleOwner {
 public:
  virtual ~TConsoleOwner() = default;
  virtual TStatusType Status() const = 0;
  // True exactly when Status() is Nuntio_Initialized.
  virtual bool Authenticated() const = 0;
  // The whole page script text, run once per connection in the page.
  virtual QString NuntioJSScript() const = 0;
  virtual bool NuntioJSReady() const = 0;
  // Interval of the page monitor, in seconds.
  virtual int ConfigSecondsMonitor() const = 0;
  // Zoom steps, 0 (100 %) to -5.
  virtual int ConfigZoom() const = 0;
  // The owner raises its event only when it is assigned.
  virtual void RaiseAfterNuntioJS() = 0;
  virtual bool OnGetQrCodeAssigned() const = 0;
  // `PQrCode` is borrowed for the call.
  virtual void RaiseGetQrCode(QObject* PSender, TResultQRCodeClass* PQrCode) = 0;
  virtual void RaiseGetAllContactList(TRetornoAllContacts* PList) = 0;
  virtual void RaiseGetInviteGroup(const QString& PLink) = 0;
};

namespace nuntio {
inline constexpr int kConsoleConnectTimerMs = 1000;
inline constexpr int kConsoleMonitoringTimerMs = 10000;
// Longest wait for the browser to come up in Connect (ms).
inline constexpr int kConsoleBrowserInitTimeoutMs = 15000;
// Longest wait of the close sequence for the browser's destruction; past it the browser
// counts as destroyed. Shorter than the component's forced step, so the component's own
// limits always get their turn.
inline constexpr int kConsoleCloseWaitMs = 4000;
// Longest wait for the first load of the web client page (ms); past it, or when the
// load fails, the console reports the address unreachable and closes.
inline constexpr int kConsolePageLoadTimeoutMs = 30000;
// Event the console posts itself when its browser has been closed (the runtime's
// destroy message); its handler frees the browser and reports Th_Disconnected and
// Th_Destroying.
inline constexpr int kConsoleBrowserDestroyEvent = FrmConsole_Browser_Direto + 1;
// Opening of the error line a guarded command writes to the page's console when it
// throws, followed by {"command":<name>,"error":<the page's message>}.
inline constexpr char kCommandFailedMark[] = "TNuntio command failed: ";
// Longest wait, after the page script has been run, for the page to answer the check of
// what the script provides (ms); the start goes on without the answer past it. The answer
// takes some 50 ms; a renderer starved of processor time can take seconds.
inline constexpr int kPageScriptCheckWaitMs = 10000;
// Chromium's preset zoom factors below 100 %, one step out after another.
// Looks for the first drawn login code while the page loads: tries and the pause
// between them (ms).
inline constexpr int kQrProbeRetries = 30;
inline constexpr int kQrProbeStepMs = 16;
// Chromium keeps a page's last thousand console lines, their text twice over (the page's
// script engine and its frame), for a developer tool nobody opens here: a long session's
// protocol lines, tens of KB each with unread messages, would sit there. After this many
// lines taken in, the console clears the page's console.
inline constexpr int kConsoleClearEvery = 100;
inline constexpr double kZoomOutSteps[] = {0.9, 0.8, 0.75, 2.0 / 3.0, 0.5, 1.0 / 3.0, 0.25};
}  // namespace nuntio

// The process-wide persistent browser profile of the console: storage and cache in the
// runtime settings' "Data User" and "Cache" folders (an empty setting means a folder of
// that name next to the executable); downloads are refused. Created on first use,
// owned by the application object.
QWebEngineProfile* ConsoleProfile();

class TFrmConsole final : public QWidget, public TConsoleDispatchHost {
  Q_OBJECT

  // First member: the callback references below point into it.
  TConsoleIntake FIntake;

 public:
  // The window is created hidden, with its QR window and its two timers stopped; no
  // browser exists until Connect. `POwnerForm` only places the window.
  explicit TFrmConsole(QWidget* POwnerForm = nullptr);
  ~TFrmConsole() override;

  // Sets the owning component. Raises TNuntioException(Txt_Console_GlobalCEFMissing)
  // when the runtime settings object does not exist or the owner's page script is not
  // Ready; nullptr clears the owner without a check.
  void setOwnerForm(TConsoleOwner* POwner);
  TConsoleOwner* OwnerForm() const { return FOwner; }

  // Notification and error callbacks (set by the component); they live in the intake.
  TNotificationCenter& OnNotificationCenter;
  TOnErroInternal& OnErrorInternal;

  // The browser has been created and has started (not: the account is logged in).
  bool Conectado() const { return FConectado; }
  bool MonitorLowBattry() const { return FMonitorLowBattry; }
  void setMonitorLowBattry(bool PValue) { FMonitorLowBattry = PValue; }
  TFrmQRCode* FormQrCode() const { return FrmQRCode; }
  TChatList* ChatList() const;
  TTypeHeader HeaderAtual() const;
  TFormQrCodeType FormType() const { return FFormType; }
  int PaginaId() const { return LPaginaId; }
  int Zoom() const { return Fzoom; }
  QTimer* TimerConnect() const { return FTimerConnect; }
  QTimer* TimerMonitoring() const { return FTimerMonitoring; }
  // The browser's page, nullptr while none exists.
  QWebEnginePage* Page() const;

  // Starts the browser and waits until it has started, at most 15 s. On a connected
  // console only resumes monitoring. Raises Txt_Console_BrowserCreateError (after
  // notifying Th_Disconnected) when the browser does not start. With the runtime's
  // fatal error recorded it does nothing.
  void Connect();
  // Stops everything and closes the browser; reports Th_Disconnected and Th_Destroying
  // once the browser is gone. Never raises.
  void DisConnect();
  // Stops the page monitor, both timers and loading; notifies Th_Abort. Never raises.
  void StopWebBrowser();
  // Reloads the page bypassing the cache, when connected.
  void ReloaderWeb();

  // Starts the QR login in mode `PQrCodeType`. Ft_None raises
  // Txt_Console_QrCodeEventMissing when the owner's OnGetQrCode is not assigned.
  void StartQrCode(TFormQrCodeType PQrCodeType, bool PViewForm);
  void StopQrCode(TFormQrCodeType PQrCodeType);
  // Starts the page's monitor with an interval of `Seconds` (no connection check).
  void StartMonitor(int Seconds);
  void StopMonitor();
  // Zoom steps: 0 resets to 100 %, a negative value zooms out that many of Chromium's
  // preset steps; a positive value leaves 100 %. Repeating the last value does nothing.
  void SetZoom(int Pvalue);
  // Clears the contacts-pending flag, processes pending events, notifies Th_Initialized.
  void ReleaseConnection();

  // Runs `script` in the page's main frame: at once when `direct`, else after the
  // current event (dropped if by then no console or browser exists). Raises
  // Txt_Console_NotConnected when not connected; does nothing with the runtime's fatal
  // error recorded. The console never waits for the script or its result. Qt runs
  // scripts without a source url or line, so `url` and `startLine` are not used.
  void ExecuteJS(const QString& script, bool direct,
                 const QString& url = QStringLiteral("about:blank"), int startLine = 0);
  // Runs `script` at once without any check; does nothing without a browser.
  void ExecuteJSDir(const QString& script, const QString& url = QStringLiteral("about:blank"),
                    int startLine = 0);

  // Asks the page which of the page functions the command templates call
  // (PageScriptRequirements, PageFunctions.h) the page script does not provide. The answer
  // comes back after the current event: PageScriptMissing then holds it and
  // OnPageScriptChecked receives it. `PFinal`: the session is online, so an absent
  // window.Store counts as missing; before, its modules are judged only once it exists.
  // Does nothing without a browser.
  void CheckPageScript(bool PFinal);
  // What the last answered check found missing; empty before the first answer.
  const QStringList& PageScriptMissing() const { return FPageMissing; }
  // Whether a check has been answered since the page script was last run.
  bool PageScriptChecked() const { return FPageChecked; }
  // Receives every answered check (set by the component).
  std::function<void(const QStringList& PMissing)> OnPageScriptChecked;

  // Records `PHeader`, calls OnNotificationCenter(PHeader, "", PObj) and processes
  // pending events once.
  void SendNotificationCenterDirect(TTypeHeader PHeader, TClassBase* PObj = nullptr);

  // The forced escalation of the component's disconnect: treats the browser as closed,
  // so the destroy notifications come even if the browser never reported its close.
  void ForceBrowserDestroy();
  // Cuts the console off from its owner: no notification, error or owner call leaves it
  // afterwards. Used for a console that is going away while a new session may start.
  void Detach();
  // Stops the timers and throws the browser away without any notification (a failed
  // Connect, or a console given up by its owner).
  void DropBrowser();

  // Timer ticks, public so hosts and tests can drive them.
  void TimerConnectTick();
  void TimerMonitoringTick();
  void QrCodePoll();

  // Command operations. Those marked "checked" raise Txt_Console_NotConnected before
  // building anything when not connected; the others reach the same check in ExecuteJS.
  void Send(const QString& vNum, const QString& vText);  // checked
  void SendBase64(const QString& vBase64, const QString& vNum, const QString& vFileName,
                  const QString& vText);  // checked
  // The same command for a payload held as its data-URI prefix and the Base64 bytes
  // (7-bit ASCII), so a large file is never held as one UTF-16 text. Checked.
  void SendBase64(const QString& vDataPrefix, const QByteArray& vBase64, const QString& vNum,
                  const QString& vFileName, const QString& vText);
  void SendContact(const QString& vNumDest, const QString& vNum,
                   const QString& vNameContact);  // checked
  void SendLinkPreview(const QString& vNum, const QString& vLinkPreview,
                       const QString& vText);  // checked
  void SendLocation(const QString& vNum, const QString& vLat, const QString& vLng,
                    const QString& vText);                                         // checked
  void CheckIsValidNumber(const QString& vNumber);                                 // checked
  void NewCheckIsValidNumber(const QString& vNumber);                              // checked
  void CreateGroup(const QString& vGroupName, const QString& PParticipantNumber);  // checked
  void GroupAddParticipant(const QString& vIDGroup, const QString& vNumber);       // checked
  void GroupRemoveParticipant(const QString& vIDGroup, const QString& vNumber);    // checked
  void GroupPromoteParticipant(const QString& vIDGroup, const QString& vNumber);   // checked
  void GroupDemoteParticipant(const QString& vIDGroup, const QString& vNumber);    // checked
  void GroupLeave(const QString& vIDGroup);                                        // checked
  void GroupDelete(const QString& vIDGroup);                                       // checked
  void GroupJoinViaLink(const QString& vLinkGroup);                                // checked
  void listGroupContacts(const QString& vIDGroup);
  void listGroupAdmins(const QString& vIDGroup);
  void getGroupInviteLink(const QString& vIDGroup);
  void revokeGroupInviteLink(const QString& vIDGroup);
  void setNewName(const QString& newName);
  void setNewStatus(const QString& newStatus);
  void getStatus(const QString& vTelefone);
  void CleanChat(const QString& vTelefone);
  void fGetMe();
  void Logout();
  void ReadMessages(const QString& vID);
  void DeleteMessages(const QString& vID);
  void ReadMessagesAndDelete(const QString& vID);
  void GetProfilePicThumbURL(const QString& AProfilePicThumbURL);
  // true: only ReleaseConnection. false: one request until the next release.
  void GetAllContacts(bool PIgnorarLeitura1 = false);
  // true: only ReleaseConnection. false: always requests the groups.
  void GetAllGroups(bool PIgnorarLeitura1 = false);
  // One request until the chats or unread-messages answer arrives.
  void GetAllChats();
  void GetUnreadMessages();
  void GetBatteryLevel();
  void GetMyNumber();
  void CheckDelivered();
  void CheckIsConnected();
  void ISLoggedin();

  bool GettingContact() const { return FgettingContact; }
  bool GettingChats() const;

  // TConsoleDispatchHost
  QObject* ConsoleSender() override { return this; }
  void HideQrCodeForm() override;
  void StopConsoleTimers() override;
  void ResetEvents() override;
  void ProcessQrCode(TQrCodeClass& PQrCode) override;
  void RaiseGetAllContactList(TRetornoAllContacts& PList) override;
  void RaiseGetInviteGroup(const QString& PInvite) override;

 protected:
  bool event(QEvent* PEvent) override;
  bool eventFilter(QObject* PWatched, QEvent* PEvent) override;
  void showEvent(QShowEvent* PEvent) override;
  void closeEvent(QCloseEvent* PEvent) override;
  void changeEvent(QEvent* PEvent) override;
  void timerEvent(QTimerEvent* PEvent) override;

 private:
  friend class TConsolePage;

  void CreateBrowser();
  void BrowserDestroyed();
  void RequestCloseNuntio();
  void ReportDestroy();
  void OnRenderProcessTerminated();
  void PageUnreachable(const QString& PDetail);
  void OnTitleChange();
  void OnConsoleLine(const QString& PMessage);
  void OnConsoleError(const QString& PMessage);
  // Fills `PTemplate` and runs it through ExecuteJS. A command that calls the page script
  // runs inside a guard that turns an exception it throws in the page into one error
  // line naming it; one whose page functions the last check found missing is not run
  // (the component has reported them).
  void RunCommand(const QString& PTemplate, std::initializer_list<TTemplateValue> PValues,
                  bool PDirect);
  QString CommandScript(const QString& PTemplate,
                        std::initializer_list<TTemplateValue> PValues) const;
  // Waits, after the script has been run, until the page answered the check (bounded).
  void WaitPageScriptCheck();
  void OnQrWindowClosed();
  void QrCodeRead(bool PDirect = false);
  void ReadQrEarly();
  void ProbeQrDrawn();
  bool BatteryCountdown();
  void CheckConnected() const;
  void SendBase64ByPieces(qsizetype PLength,
                          const std::function<QString(qsizetype, qsizetype)>& PPiece,
                          const QString& vNum, const QString& vFileName, const QString& vText);
  void UpdateMemoryHint();
  void ApplyZoom();

  QWidget* Pnl_Geral = nullptr;
  QWidget* Pnl_Top = nullptr;
  QLabel* Lbl_Caption = nullptr;
  QLabel* lbl_Versao = nullptr;
  QLabel* Img_LogoNuntio = nullptr;
  QLabel* Img_Brasil = nullptr;
  QPointer<QWebEngineView> CEFWindowParent1;
  QPointer<TConsolePage> Chromium1;

  int LPaginaId = 0;
  int Fzoom = 1;
  bool FCanClose = false;
  bool FConectado = false;
  bool FBrowserStarted = false;
  bool FBrowserDestroyPending = false;
  bool FEventsAttached = false;
  bool FDestroyReported = false;
  bool FClosing = false;
  bool FPageLoaded = false;
  QBasicTimer FPageLoadTimer;
  QTimer* FTimerConnect = nullptr;
  QTimer* FTimerMonitoring = nullptr;
  int FCountBattery = 0;
  int FCountBatteryMax = 0;
  TFrmQRCode* FrmQRCode = nullptr;
  TFormQrCodeType FFormType = Ft_Http;
  bool FMonitorLowBattry = false;
  bool FgettingContact = false;
  bool FQrProbing = false;
  int FQrProbesLeft = 0;
  int FLinesSinceClear = 0;
  TConsoleOwner* FOwner = nullptr;
  QStringList FPageMissing;
  bool FPageChecked = false;
  // Inside the report of the page reached (Th_Connected): the connect timer waits.
  bool FReportingConnected = false;
  int FPageChecksAsked = 0;
  int FPageChecksAnswered = 0;
};

// The single console of the process; cleared automatically when the console is freed,
// and by the component after its disconnect.
extern QPointer<TFrmConsole> FrmConsole;
