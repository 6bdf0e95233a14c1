#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>

#include "../Export.h"
#include "../base/Types.h"

class QTimer;
class QWidget;
class TNuntioAdjusteNumber;
class TNuntioConfig;
class TNuntioJS;
class TTranslatorNuntio;
class TClassBase;
class TChatList;
class TChatClass;
class TResultQRCodeClass;
class TRetornoAllContacts;
class TRetornoAllGroups;
class TRetornoAllGroupAdmins;
class TClassAllGroupContacts;
class TResponseStatusMessage;
class TGetMeClass;
class TReturnCheckNumber;
class TFrmConsole;

/// \file
/// The messaging component TNuntio, its event types and its process-wide switches.
///
/// Event types: objects passed by reference are borrowed for the duration of the call;
/// a handler that needs the data later copies it. `Sender` is the component (or, for
/// a login code, the console that shows it).

/// Something happened to Sender; read the component's properties for what.
using TNotifyEvent = std::function<void(QObject* Sender)>;
/// Whether the page is connected (answer of TNuntio::CheckIsConnected).
using TOnGetCheckIsConnected = std::function<void(QObject* Sender, bool Connected)>;
/// Whether Number (a chat identifier) has an account.
using TOnGetCheckIsValidNumber =
    std::function<void(QObject* Sender, const QString& Number, bool IsValid)>;
/// A profile picture as the Base64 text of its bytes.
using TOnGetProfilePicThumb = std::function<void(QObject* Sender, const QString& Base64)>;
/// A list of chats, each with its messages.
using TGetUnReadMessages = std::function<void(const TChatList& Chats)>;
/// A login code; an empty one (no picture) when the code is taken away.
using TOnGetQrCode = std::function<void(QObject* Sender, const TResultQRCodeClass& QrCode)>;
/// The contacts of the account.
using TOnAllContacts = std::function<void(const TRetornoAllContacts& AllContacts)>;
/// The groups of the account.
using TOnAllGroups = std::function<void(const TRetornoAllGroups& AllGroups)>;
/// The participants of a group.
using TOnAllGroupContacts = std::function<void(const TClassAllGroupContacts& Contacts)>;
/// The administrators of a group.
using TOnAllGroupAdmins = std::function<void(const TRetornoAllGroupAdmins& AllGroups)>;
/// A contact's status text.
using TOnGetStatusMessage = std::function<void(const TResponseStatusMessage& Result)>;
/// A group's invitation link.
using TOnGetInviteGroup = std::function<void(const QString& Invite)>;
/// The account's own profile.
using TOnGetMe = std::function<void(const TGetMeClass& vMe)>;
/// Whether a number has an account, with its identifier.
using TOnNewCheckNumber = std::function<void(const TReturnCheckNumber& vCheckNumber)>;

/// What the page script in the page provides, as the console last checked it: after the
/// script has been run (before OnAfterNuntioJS) and again once the session is online.
struct TPageScriptFit {
  /// "Version_JS" from the header of the page script that was run; empty before.
  QString FVersion;
  /// The page functions it lacks, by their path from the page's global scope:
  /// "WAPI.sendLocation", "Store.WapQuery" (a whole module), "WAPI" (all of it),
  /// "startMonitor". Empty when nothing is missing or nothing has been checked yet.
  QStringList FMissing;
  /// Whether the page has answered a check since the script was last run.
  bool FChecked = false;
};

/// Thrown by ShutDown when the confirmation is not answered Yes: the caller's action
/// ends quietly; hosts catch it and show nothing.
class TNuntioAbort final : public std::exception {
 public:
  /// "Operation aborted".
  const char* what() const noexcept override { return "Operation aborted"; }
};

namespace nuntio {
/// Whether the application is terminating: set when QCoreApplication emits
/// aboutToQuit (or by the host through SetApplicationTerminating). Worker operations
/// and the direct operations that honour it then do nothing, and workers already
/// running skip their hand-over to the main thread. Safe from any thread.
NUNTIO_EXPORT bool ApplicationTerminating();
/// Sets or clears what ApplicationTerminating reports; any thread.
NUNTIO_EXPORT void SetApplicationTerminating(bool PValue);

/// Wait of Disconnect before the forced browser shutdown, and the final limit after
/// which a console that never reported its destruction is treated as destroyed (ms).
///@{
inline constexpr int kDisconnectForceMs = 6000;
inline constexpr int kDisconnectGiveUpMs = 20000;
///@}
/// Interval of the timer that forgets the closed console after a disconnect (ms).
inline constexpr int kDestroyConsoleMs = 1200;
/// Pauses between the tries of AutoReconnect: the first, doubled each try up to the
/// last (ms).
///@{
inline constexpr int kReconnectFirstMs = 1000;
inline constexpr int kReconnectMaxMs = 60000;
///@}
}  // namespace nuntio

class TNuntio;

/// The low-battery event: a handler slot like the others, but assigning it also tells
/// a running console whether to ask the page for the battery level.
class NUNTIO_EXPORT TLowBatteryEvent final {
 public:
  TLowBatteryEvent(const TLowBatteryEvent&) = delete;
  TLowBatteryEvent& operator=(const TLowBatteryEvent&) = delete;
  /// Sets the handler (an empty one clears it) and tells a running console whether to
  /// watch the battery.
  TLowBatteryEvent& operator=(TNotifyEvent PHandler);
  /// Whether a handler is set.
  explicit operator bool() const { return static_cast<bool>(FHandler); }
  /// Calls the handler; it must be set.
  void operator()(QObject* Sender) const { FHandler(Sender); }

 private:
  friend class TNuntio;
  explicit TLowBatteryEvent(TNuntio* POwner) : FOwner(POwner) {}
  TNotifyEvent FHandler;
  TNuntio* FOwner;
};

/// The messaging component. A host window owns one; it starts a session in the web
/// client page through the process-wide console (one browser page for the whole
/// program), sends commands and turns the console's notifications into events. Every
/// public member is called on the main thread. Operations that report argument problems
/// do so through OnErroAndWarning and raise nothing; misuse raises TNuntioException with
/// a catalogue text.
///
/// A program creates TNuntioRuntime first (see NuntioRuntime.h), then the
/// QApplication, then the component; it assigns the events it wants, calls
/// FormQrCodeStart and, at the end, ShutDown.
///
/// Messaging operations normalize numbers through AjustNumber()->FormatIn, whose
/// TNuntioException (the text "invalid number") for too short numbers reaches the
/// caller; other argument problems (a blank text, a missing file, a result that is no
/// chat identifier) go to OnErroAndWarning. Worker operations return at once; the
/// delayed ones reach the page after a random wait below Config()->AutoDelay() ms, and
/// PendingWorkers() counts them until they have. Direct operations call the console at
/// once, and its exceptions (e.g.\ TNuntioException with the text "console not
/// connected") reach the caller. With no console every operation does nothing.
///
/// Events are raised on the main thread from the event loop, in their published
/// order; unassigned ones are skipped.
class NUNTIO_EXPORT TNuntio : public QObject {
  Q_OBJECT

 public:
  /// Throws TNuntioException (the text "browser runtime missing") when the browser
  /// runtime's settings file is not open, i.e.\ TNuntioRuntime::StartMainProcess did not
  /// succeed (unless PDesigning). Sets the Portuguese catalogue, creates the attachment
  /// folder and provisions the page script (the local copy js.abr beside the
  /// executable, or its download address).
  explicit TNuntio(QObject* AOwner = nullptr, bool PDesigning = false);
  /// Stops the QR login; does not disconnect (call ShutDown or Disconnect first).
  ~TNuntio() override;

  /// To be called by the host once its stored settings are applied: starts the
  /// session (FormQrCodeStart(false)) when Config()->AutoStart().
  void Loaded();

  /// Whether the component was created for a form designer (no browser, no files).
  bool Designing() const { return FDesigning; }

  // Properties.
  /// The component's protocol version, TNuntioVersion ("3.3.0.0").
  QString Version() const { return Fversion; }
  /// The page-script holder; its type is internal to the library (not installed), so a
  /// host can only pass the pointer on.
  TNuntioJS* NuntioJS() const { return FNuntioJS.get(); }
  /// The behaviour settings; never null, owned by the component.
  TNuntioConfig* Config() const { return FNuntioConfig.get(); }
  /// The number normalizer the operations use; never null, owned by the component.
  TNuntioAdjusteNumber* AjustNumber() const { return FAdjustNumber.get(); }
  /// How the login code is shown (Ft_Http by default).
  TFormQrCodeType FormQrCodeType() const { return FFormQrCodeType; }
  /// Refused with TNuntioException (the text "not allowed after the start") in
  /// Nuntio_Initialized; otherwise clears the shown QR code, stops the browser and
  /// leaves the status Server_Disconnected.
  void SetFormQrCodeType(TFormQrCodeType Value);
  /// Language of the message catalogue (TL_Portugues_BR by default).
  TLanguageNuntio LanguageNuntio() const { return FLanguageNuntio; }
  /// Switches the process-wide catalogue.
  void SetLanguageNuntio(TLanguageNuntio Value);
  /// The phone's battery, percent 0 to 100; -1 = unknown.
  int BatteryLevel() const { return FGetBatteryLevel; }
  /// The account's own number as FormatOut writes it, once OnGetMyNumber was raised.
  QString MyNumber() const { return FMyNumber; }
  /// The last CheckDelivered answer, as FormatOut writes it.
  QString IsDelivered() const { return FIsDelivered; }
  /// The component's state; OnGetStatus reports its changes.
  TStatusType Status() const { return Fstatus; }
  /// Logged in: Status() is Nuntio_Initialized and the operations work.
  bool Authenticated() const { return Fstatus == Nuntio_Initialized; }
  /// Whether the form that shows the QR code (QR window for Ft_Desktop, the console
  /// for Ft_Http, none for Ft_None) is visible.
  bool FormQrCodeShowing() const;
  /// Shows that form (for Ft_None the console, once Nuntio_Initialized), whatever
  /// Value says. Throws TNuntioException (the text "unknown error") when there is no
  /// such form and the type is not Ft_None.
  void SetFormQrCodeShowing(bool Value);

  /// What the page script provides (see TPageScriptFit). A script that lacks anything is
  /// reported once per session through OnErroAndWarning (Txt_Script_FunctionsMissing),
  /// and every operation that needs what it lacks is refused there
  /// (Txt_Script_CommandUnsupported, with the command's page function as PInfoAdc)
  /// instead of reaching the page.
  TPageScriptFit PageScriptFit() const { return FPageScriptFit; }
  /// What the page script, as last checked, lacks of the page functions \p PTemplates
  /// call (command templates of base/Constant.h); empty when it has them all.
  QStringList PageScriptLacks(std::initializer_list<const QString*> PTemplates) const;

  // Session start and the login QR window.
  /// Starts a session: creates the console (page script and browser) and loads the web
  /// client page, which shows a login code unless the login is kept in the browser profile
  /// beside the executable. PViewForm: show the form of FormQrCodeType at once. While a
  /// previous session is closing, shows an error box and starts nothing; without a usable
  /// page script, shows an error box (and OnErroAndWarning may report why). The session is
  /// up when Status() becomes Nuntio_Initialized.
  void FormQrCodeStart(bool PViewForm = true);
  /// Creates and connects the console when none exists and the page script is ready;
  /// whether a console exists afterwards. Never throws.
  bool ConsolePronto();
  /// Stops the login code's renewal and hides its form; the page stays.
  void FormQrCodeStop();
  /// Reloads the web client page, e.g.\ after Server_TimeOut, for a fresh login code.
  void FormQrCodeReloader();

  // Messaging operations. Numbers are normalized by AjustNumber.FormatIn, whose
  // TNuntioException(Txt_Number_Invalid) for too short numbers reaches the caller;
  // other argument problems go to OnErroAndWarning. Worker operations return at once
  // (the delayed ones reach the page after a random wait below Config.AutoDelay ms).
  // With no console every operation does nothing.
  /// Sends the text PMessage (not blank; CR LF is a line break of the message) to
  /// PNumberPhone after marking that chat read. With PEtapa not empty, the chat is marked
  /// read and cleared afterwards. Delayed worker operation.
  void Send(const QString& PNumberPhone, const QString& PMessage,
            const QString& PEtapa = QString());
  /// Sends the file PFileName (read at once, not empty) with the caption PMessage; its
  /// extension decides how the page presents it. A missing or empty file is reported
  /// through OnErroAndWarning. Delayed worker operation.
  void SendFile(const QString& PNumberPhone, const QString& PFileName, const QString& PMessage);
  /// Sends a file given as a Base64 data text vBase64 (not blank, with its
  /// "data:<type>;base64," head) under the name vFileName with the caption vMess to vNum.
  /// Delayed worker operation.
  void SendBase64(const QString& vBase64, const QString& vNum, const QString& vFileName,
                  const QString& vMess);
  /// Sends the contact card of PNumber (not blank) named PNameContact to PNumberPhone.
  /// Delayed worker operation.
  void SendContact(const QString& PNumberPhone, const QString& PNumber,
                   const QString& PNameContact);
  /// Sends PMessage (not blank) with the preview of the link PVideoLink (not blank).
  /// Delayed worker operation.
  void SendLinkPreview(const QString& PNumberPhone, const QString& PVideoLink,
                       const QString& PMessage);
  /// Sends the location PLat, PLng (decimal degrees as text, not blank) with the text
  /// PMessage (not blank). Delayed worker operation.
  void SendLocation(const QString& PNumberPhone, const QString& PLat, const QString& PLng,
                    const QString& PMessage);
  /// Creates the group PGroupName (not blank) with the first participant
  /// PParticipantNumber. Delayed worker operation.
  void createGroup(const QString& PGroupName, const QString& PParticipantNumber);
  /// Adds PNumber to the group PIDGroup ("…@g.us"). Worker operation.
  void GroupAddParticipant(const QString& PIDGroup, const QString& PNumber);
  /// Removes PNumber from the group PIDGroup. Worker operation.
  void GroupRemoveParticipant(const QString& PIDGroup, const QString& PNumber);
  /// Makes PNumber an administrator of the group PIDGroup. Worker operation.
  void GroupPromoteParticipant(const QString& PIDGroup, const QString& PNumber);
  /// Takes the administrator role of the group PIDGroup from PNumber. Worker operation.
  void GroupDemoteParticipant(const QString& PIDGroup, const QString& PNumber);
  /// Leaves the group PIDGroup (not blank). Worker operation.
  void GroupLeave(const QString& PIDGroup);
  /// Deletes the group PIDGroup (not blank). Worker operation.
  void GroupDelete(const QString& PIDGroup);
  /// Joins the group of the invitation link PLinkGroup (not blank). Worker operation.
  void GroupJoinViaLink(const QString& PLinkGroup);
  /// Revokes the invitation link of the group PIDGroup (not blank). Worker operation.
  void GroupRemoveInviteLink(const QString& PIDGroup);
  /// Asks for the participants and the administrators of the group PIDGroup (not
  /// blank): OnGetAllGroupContacts and OnGetAllGroupAdmins answer. Worker operation.
  void listGroupContacts(const QString& PIDGroup);
  /// Asks whether PNumberPhone has an account: OnGetCheckIsValidNumber answers. Worker
  /// operation.
  void CheckIsValidNumber(const QString& PNumberPhone);
  /// Asks whether PNumberPhone has an account: OnNewGetNumber answers with its
  /// identifier. Worker operation.
  void NewCheckIsValidNumber(const QString& PNumberPhone);
  /// Ends the login on the phone as well; the next start needs a new code. Worker
  /// operation.
  void Logtout();
  /// Returns an empty text and asks for the chats with unread messages
  /// (OnGetUnReadMessages). Delayed worker
  /// operation. Besides, the page's monitor reports them every Config()->SecondsMonitor()
  /// seconds by itself, each chat until it is marked read (ReadMessages).
  QString GetUnReadMessages();
  /// Returns an empty text and asks whether the last message was delivered
  /// (OnGetIsDelivered, IsDelivered()).
  /// Delayed worker operation.
  QString CheckDelivered();

  // Direct operations: the console call runs at once and its exceptions
  // (e.g. Txt_Console_NotConnected) reach the caller.
  /// Asks for the status text of PNumber (OnGetStatusMessage). Direct operation.
  void GetStatusContact(const QString& PNumber);
  /// Clears every message of the chat with PNumber. Direct operation.
  void CleanALLChat(const QString& PNumber);
  /// Asks for the invitation link of the group PIDGroup, not blank (OnGetInviteGroup).
  /// Direct operation.
  void GetGroupInviteLink(const QString& PIDGroup);
  /// Sets the account's profile name. Direct operation.
  void SetProfileName(const QString& vName);
  /// Sets the account's status text. Direct operation.
  void SetStatus(const QString& vStatus);
  /// Asks for the account's own profile (OnGetMe). Direct operation.
  void GetMe();
  /// Marks the chat vID ("…@c.us" or "…@g.us") read, so the monitor stops reporting
  /// its messages; with Config()->AutoDelete() its messages are deleted as well. The page
  /// first reports what it holds unread (OnGetUnReadMessages, as a monitor tick does) in the
  /// same script, so no message is marked read or deleted before it was reported; the sends
  /// mark their chat read the same way. Direct operation; vID is used as given, not
  /// normalized.
  void ReadMessages(const QString& vID);
  /// Asks for the phone's battery level (OnGetBatteryLevel or OnLowBattery). Direct operation.
  void GetBatteryStatus();
  /// Asks whether the page is connected (OnIsConnected). Direct operation.
  void CheckIsConnected();
  /// Asks for the contacts (OnGetAllContactList). Direct operation.
  void GetAllContacts();
  /// Asks for the groups (OnGetAllGroupList). Direct operation.
  void GetAllGroups();
  /// Asks for every chat with its messages (OnGetChatList). Direct operation.
  void GetAllChats();
  /// Asks for the picture at the profile picture address AProfilePicThumbURL
  /// (OnGetProfilePicThumb). Direct operation.
  void getProfilePicThumb(const QString& AProfilePicThumbURL);
  /// Entry Pindex (from 0) of the chat list last delivered to OnGetChatList; borrowed
  /// until the next list arrives. nullptr without console, list or such entry.
  TChatClass* GetChat(int Pindex) const;
  /// Worker operations of this component whose hand-over to the main thread has not
  /// finished yet (sleeping, waiting, or running their console step). Any thread.
  int PendingWorkers() const;


  // Connection status and session end.
  /// True exactly when Authenticated; otherwise false, or with PRaise
  /// TNuntioException (the text "disconnected").
  bool Auth(bool PRaise);
  /// Status() as a readable text in the catalogue language, e.g.\ "TNuntio connected
  /// successfully to the service server" in English for Nuntio_Initialized.
  QString StatusToStr() const;
  /// The console reports the page (dis)connected: raises OnConnected or OnDisconnected
  /// and OnGetStatus. Called by the console.
  void SetAuth(bool Value);
  /// Asks the console to close and waits (processing events) until it reports
  /// Th_Destroy; after 6000 ms forces the browser down once, after 20000 ms treats
  /// the console as destroyed. The console is forgotten 1200 ms later.
  /// Throws TNuntioException (the text "a close is in progress") while a close is in
  /// progress. Ends any AutoReconnect cycle.
  void Disconnect();
  /// Disconnect behind a waiting window, with the main window hidden. With PWarning
  /// asks first; any answer but Yes throws TNuntioAbort and changes nothing. During a
  /// close already in progress it returns at once, never refused: that close finishes
  /// by itself once the call has returned. The wait is bounded by Disconnect's limits.
  void ShutDown(bool PWarning);
  /// The pause before the next AutoReconnect try in ms; 0 when none is planned.
  int ReconnectDelayMs() const;
  /// Takes the shown login code away: raises OnGetQrCode with an empty code.
  void LimparQrCodeInterno();


  // The console's callbacks.
  /// Turns one console notification into the component's state and events.
  void Int_OnNotificationCenter(TTypeHeader PTypeHeader, const QString& PValue,
                                TClassBase* PReturnClass);
  /// Raises OnErroAndWarning.
  void Int_OnErroInterno(QObject* Sender, const QString& PError, const QString& PInfoAdc);
  /// Raises OnUpdateJS.
  void Int_OnUpdateJS(QObject* Sender);


  // Events, in their published order; unassigned ones are skipped.
  /// The contacts: answer of GetAllContacts, and once after each login.
  TOnAllContacts OnGetAllContactList;
  /// The groups: answer of GetAllGroups.
  TOnAllGroups OnGetAllGroupList;
  /// A group's administrators: answer of listGroupContacts.
  TOnAllGroupAdmins OnGetAllGroupAdmins;
  /// The page script has been put into the page and its monitor started.
  TNotifyEvent OnAfterNuntioJS;
  /// The session is up (Nuntio_Initialized); raised before OnGetStatus.
  TNotifyEvent OnAfterInitialize;
  /// A new login code (TResultQRCodeClass::AQrCodeImage holds the picture), or an empty
  /// one when the code is taken away. With Ft_None the only way the code reaches the user.
  TOnGetQrCode OnGetQrCode;
  /// Every chat: answer of GetAllChats. The list stays readable through GetChat until
  /// the next one.
  TGetUnReadMessages OnGetChatList;
  /// Chats with unread messages, each with them: from the page's monitor every
  /// Config()->SecondsMonitor() seconds, and in answer to GetUnReadMessages. A chat is
  /// reported again until ReadMessages marks it read, so a handler remembers the message
  /// ids it has handled.
  TGetUnReadMessages OnGetUnReadMessages;
  /// A group's participants: answer of listGroupContacts.
  TOnAllGroupContacts OnGetAllGroupContacts;
  /// Status() changed (or was confirmed); read Status() and StatusToStr().
  TNotifyEvent OnGetStatus;
  /// BatteryLevel() was read and is above Config()->LowBatteryIs(). Raised only while
  /// OnLowBattery is set.
  TNotifyEvent OnGetBatteryLevel;
  /// Answer of CheckIsConnected.
  TOnGetCheckIsConnected OnIsConnected;
  /// BatteryLevel() is at or below Config()->LowBatteryIs() percent.
  TLowBatteryEvent OnLowBattery{this};
  /// Answer of CheckIsValidNumber.
  TOnGetCheckIsValidNumber OnGetCheckIsValidNumber;
  /// Answer of getProfilePicThumb.
  TOnGetProfilePicThumb OnGetProfilePicThumb;
  /// MyNumber() has arrived (once after each login).
  TNotifyEvent OnGetMyNumber;
  /// IsDelivered() has arrived: answer of CheckDelivered.
  TNotifyEvent OnGetIsDelivered;
  /// A page script was provisioned (read from its local copy or downloaded).
  TNotifyEvent OnUpdateJS;
  /// The page reports itself connected to the phone.
  TNotifyEvent OnConnected;
  /// The page, connected before, reports the connection lost.
  TNotifyEvent OnDisconnected;
  /// The session was ended from the phone; the component closes its side.
  TNotifyEvent OnDisconnectedBrute;
  /// An error or warning of the page or of an operation's arguments (never raised as an
  /// exception): a catalogue text and the offending value.
  TOnErroInternal OnErroAndWarning;
  /// Answer of GetStatusContact.
  TOnGetStatusMessage OnGetStatusMessage;
  /// Answer of GetGroupInviteLink.
  TOnGetInviteGroup OnGetInviteGroup;
  /// Answer of GetMe.
  TOnGetMe OnGetMe;
  /// Answer of NewCheckIsValidNumber.
  TOnNewCheckNumber OnNewGetNumber;

 private:
  friend class TLowBatteryEvent;
  // What the console asks of its owner, answered from this component.
  class TConsoleLink;
  struct TWorkerShared;
  // One console step, run on the main thread against the live console.
  using TConsoleStep = std::function<void(TFrmConsole& Console)>;

  // PChat: the chat a delayed send goes to; with Config()->SendsInOrder() the sends to one
  // chat run one after another, in the order they were started.
  void StartWorker(bool PDelayed, TConsoleStep PStep, const QString& PChat = QString());
  // Waits PDelayMs at random (none when 0 or less), then runs PStep on the main thread and
  // waits for it; counts the step out of FPending when done.
  static void RunStep(const std::shared_ptr<TWorkerShared>& PShared, int PDelayMs,
                      TConsoleStep PStep);
  // Normalizes PNumber; false (after reporting Txt_Number_Invalid) when the result
  // is no chat identifier. FormatIn's exception passes through.
  bool Normalize(QString& PNumber, const QString& PPrefix = QString());
  // False (after reporting Txt_Content_Empty with PInfo) when PText is blank.
  bool NonEmpty(const QString& PText, const QString& PInfo);
  // False (after reporting Txt_Script_CommandUnsupported) when the page script, as last
  // checked, lacks a function one of `PTemplates` calls.
  bool Supported(std::initializer_list<const QString*> PTemplates);
  void PageScriptChecked(const QStringList& PMissing);
  void Report(const QString& PError, const QString& PInfoAdc);
  void SetStatusValue(TStatusType Value);
  void RaiseStatus();
  void OnDestroyConsole();
  void DisconnectSession();
  // A session ended that the host did not end: start it again later when AutoReconnect.
  void ScheduleReconnect();
  void StopReconnect();
  void ReconnectTick();
  // Throws away a console that failed its start, leaving the component restartable.
  void DiscardFailedConsole(TFrmConsole* PConsole);
  void LowBatteryAssigned();
  QWidget* QrCodeForm(bool PForShow) const;
  static bool ConsoleExists();

  std::unique_ptr<TNuntioConfig> FNuntioConfig;
  std::unique_ptr<TNuntioJS> FNuntioJS;
  std::unique_ptr<TNuntioAdjusteNumber> FAdjustNumber;
  std::unique_ptr<TTranslatorNuntio> FTranslatorNuntio;
  QTimer* FDestroyTmr = nullptr;
  QTimer* FReconnectTmr = nullptr;
  int FReconnectTries = 0;
  bool FReconnecting = false;
  QPointer<TFrmConsole> FDisconnectedConsole;
  TFormQrCodeType FFormQrCodeType = Ft_Http;
  QString FMyNumber;
  QString FIsDelivered;
  int FGetBatteryLevel = -1;
  QString Fversion;
  TStatusType Fstatus = Server_Disconnected;
  bool FDestruido = false;
  TLanguageNuntio FLanguageNuntio = TL_Portugues_BR;
  bool FDesigning = false;
  std::shared_ptr<TWorkerShared> FWorkerShared;
  std::unique_ptr<TConsoleLink> FConsoleLink;
  TPageScriptFit FPageScriptFit;
  // The missing names last reported, so one finding is reported once.
  QStringList FPageScriptReported;
};
