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

// Event types of the component. Objects passed by reference are borrowed for the
// duration of the call; a handler that needs the data later copies it.
using TNotifyEvent = std::function<void(QObject* Sender)>;
using TOnGetCheckIsConnected = std::function<void(QObject* Sender, bool Connected)>;
using TOnGetCheckIsValidNumber =
    std::function<void(QObject* Sender, const QString& Number, bool IsValid)>;
using TOnGetProfilePicThumb = std::function<void(QObject* Sender, const QString& Base64)>;
using TGetUnReadMessages = std::function<void(const TChatList& Chats)>;
using TOnGetQrCode = std::function<void(QObject* Sender, const TResultQRCodeClass& QrCode)>;
using TOnAllContacts = std::function<void(const TRetornoAllContacts& AllContacts)>;
using TOnAllGroups = std::function<void(const TRetornoAllGroups& AllGroups)>;
using TOnAllGroupContacts = std::function<void(const TClassAllGroupContacts& Contacts)>;
using TOnAllGroupAdmins = std::function<void(const TRetornoAllGroupAdmins& AllGroups)>;
using TOnGetStatusMessage = std::function<void(const TResponseStatusMessage& Result)>;
using TOnGetInviteGroup = std::function<void(const QString& Invite)>;
using TOnGetMe = std::function<void(const TGetMeClass& vMe)>;
using TOnNewCheckNumber = std::function<void(const TReturnCheckNumber& vCheckNumber)>;

// What the page script in the page provides, as the console last checked it: after the
// script has been run (before OnAfterNuntioJS) and again once the session is online.
struct TPageScriptFit {
  // "Version_JS" from the header of the page script that was run; empty before.
  QString FVersion;
  // The page functions it lacks, by their path from the page's global scope:
  // "WAPI.sendLocation", "Store.WapQuery" (a whole module), "WAPI" (all of it),
  // "startMonitor". Empty when nothing is missing or nothing has been checked yet.
  QStringList FMissing;
  // Whether the page has answered a check since the script was last run.
  bool FChecked = false;
};

// Thrown by ShutDown when the confirmation is not answered Yes: the caller's action
// ends quietly; hosts catch it and show nothing.
class TNuntioAbort final : public std::exception {
 public:
  const char* what() const noexcept override { return "Operation aborted"; }
};

namespace nuntio {
// Whether the application is terminating: set when QCoreApplication emits
// aboutToQuit (or by the host through SetApplicationTerminating). Worker operations
// and the direct operations that honour it then do nothing, and workers already
// running skip their hand-over to the main thread. Safe from any thread.
NUNTIO_EXPORT bool ApplicationTerminating();
NUNTIO_EXPORT void SetApplicationTerminating(bool PValue);

// Wait of Disconnect before the forced browser shutdown, and the final limit after
// which a console that never reported its destruction is treated as destroyed.
inline constexpr int kDisconnectForceMs = 6000;
inline constexpr int kDisconnectGiveUpMs = 20000;
// Interval of the timer that clears FrmConsole after a disconnect.
inline constexpr int kDestroyConsoleMs = 1200;
// Pauses between the tries of AutoReconnect: the first, doubled each try up to the last.
inline constexpr int kReconnectFirstMs = 1000;
inline constexpr int kReconnectMaxMs = 60000;
}  // namespace nuntio

class TNuntio;

// The low-battery event: a handler slot like the others, but assigning it also tells
// a running console whether to ask the page for the battery level.
class NUNTIO_EXPORT TLowBatteryEvent final {
 public:
  TLowBatteryEvent(const TLowBatteryEvent&) = delete;
  TLowBatteryEvent& operator=(const TLowBatteryEvent&) = delete;
  TLowBatteryEvent& operator=(TNotifyEvent PHandler);
  explicit operator bool() const { return static_cast<bool>(FHandler); }
  void operator()(QObject* Sender) const { FHandler(Sender); }

 private:
  friend class TNuntio;
  explicit TLowBatteryEvent(TNuntio* POwner) : FOwner(POwner) {}
  TNotifyEvent FHandler;
  TNuntio* FOwner;
};

// The messaging component. A host window owns one; it starts a session in the web
// client page through the process-wide console FrmConsole, sends commands and turns
// the console's notifications into events. Every public member is called on the main
// thread. Operations that report argument problems do so through OnErroAndWarning
// and raise nothing; misuse raises TNuntioException with a catalogue text.
class NUNTIO_EXPORT TNuntio : public QObject {
  Q_OBJECT

 public:
  // Throws TNuntioException("\r\n" + Txt_Component_GlobalCEFMissing) when the browser
  // runtime's settings file is not open (unless PDesigning). Sets the Portuguese
  // catalogue, creates the attachment folder and provisions the page script.
  explicit TNuntio(QObject* AOwner = nullptr, bool PDesigning = false);
  // Stops the QR login; does not disconnect (call ShutDown or Disconnect first).
  ~TNuntio() override;

  // To be called by the host once its stored settings are applied: starts the
  // session (FormQrCodeStart(false)) when Config.AutoStart.
  void Loaded();

  bool Designing() const { return FDesigning; }

  // Properties.
  QString Version() const { return Fversion; }
  TNuntioJS* NuntioJS() const { return FNuntioJS.get(); }
  TNuntioConfig* Config() const { return FNuntioConfig.get(); }
  TNuntioAdjusteNumber* AjustNumber() const { return FAdjustNumber.get(); }
  TFormQrCodeType FormQrCodeType() const { return FFormQrCodeType; }
  // Refused with TNuntioException(Txt_Component_AfterInitForbidden) in
  // Nuntio_Initialized; otherwise clears the shown QR code, stops the browser and
  // leaves the status Server_Disconnected.
  void SetFormQrCodeType(TFormQrCodeType Value);
  TLanguageNuntio LanguageNuntio() const { return FLanguageNuntio; }
  // Switches the process-wide catalogue.
  void SetLanguageNuntio(TLanguageNuntio Value);
  // Percent; -1 = unknown.
  int BatteryLevel() const { return FGetBatteryLevel; }
  QString MyNumber() const { return FMyNumber; }
  QString IsDelivered() const { return FIsDelivered; }
  TStatusType Status() const { return Fstatus; }
  bool Authenticated() const { return Fstatus == Nuntio_Initialized; }
  // Whether the form that shows the QR code (QR window for Ft_Desktop, the console
  // for Ft_Http, none for Ft_None) is visible.
  bool FormQrCodeShowing() const;
  // Shows that form (for Ft_None the console, once Nuntio_Initialized), whatever
  // Value says. Throws TNuntioException(Txt_Error_Unknown) when there is no such
  // form and the type is not Ft_None.
  void SetFormQrCodeShowing(bool Value);

  // What the page script provides (see TPageScriptFit). A script that lacks anything is
  // reported once per session through OnErroAndWarning (Txt_Script_FunctionsMissing),
  // and every operation that needs what it lacks is refused there
  // (Txt_Script_CommandUnsupported, with the command's page function as PInfoAdc)
  // instead of reaching the page.
  TPageScriptFit PageScriptFit() const { return FPageScriptFit; }
  // What the page script, as last checked, lacks of the page functions `PTemplates`
  // call (command templates of base/Constant.h); empty when it has them all.
  QStringList PageScriptLacks(std::initializer_list<const QString*> PTemplates) const;

  // Session start and the login QR window.
  void FormQrCodeStart(bool PViewForm = true);
  // Creates and connects the console when none exists and the page script is ready;
  // whether a console exists afterwards. Never throws.
  bool ConsolePronto();
  void FormQrCodeStop();
  void FormQrCodeReloader();

  // Messaging operations. Numbers are normalized by AjustNumber.FormatIn, whose
  // TNuntioException(Txt_Number_Invalid) for too short numbers reaches the caller;
  // other argument problems go to OnErroAndWarning. Worker operations return at once
  // (the delayed ones reach the page after a random wait below Config.AutoDelay ms).
  // With no console every operation does nothing.
  void Send(const QString& PNumberPhone, const QString& PMessage,
            const QString& PEtapa = QString());
  void SendFile(const QString& PNumberPhone, const QString& PFileName, const QString& PMessage);
  void SendBase64(const QString& vBase64, const QString& vNum, const QString& vFileName,
                  const QString& vMess);
  void SendContact(const QString& PNumberPhone, const QString& PNumber,
                   const QString& PNameContact);
  void SendLinkPreview(const QString& PNumberPhone, const QString& PVideoLink,
                       const QString& PMessage);
  void SendLocation(const QString& PNumberPhone, const QString& PLat, const QString& PLng,
                    const QString& PMessage);
  void createGroup(const QString& PGroupName, const QString& PParticipantNumber);
  void GroupAddParticipant(const QString& PIDGroup, const QString& PNumber);
  void GroupRemoveParticipant(const QString& PIDGroup, const QString& PNumber);
  void GroupPromoteParticipant(const QString& PIDGroup, const QString& PNumber);
  void GroupDemoteParticipant(const QString& PIDGroup, const QString& PNumber);
  void GroupLeave(const QString& PIDGroup);
  void GroupDelete(const QString& PIDGroup);
  void GroupJoinViaLink(const QString& PLinkGroup);
  void GroupRemoveInviteLink(const QString& PIDGroup);
  void listGroupContacts(const QString& PIDGroup);
  void CheckIsValidNumber(const QString& PNumberPhone);
  void NewCheckIsValidNumber(const QString& PNumberPhone);
  void Logtout();
  // Both return an empty text; the answer arrives through the event.
  QString GetUnReadMessages();
  QString CheckDelivered();
  // Direct operations: the console call runs at once and its exceptions
  // (e.g. Txt_Console_NotConnected) reach the caller.
  void GetStatusContact(const QString& PNumber);
  void CleanALLChat(const QString& PNumber);
  void GetGroupInviteLink(const QString& PIDGroup);
  void SetProfileName(const QString& vName);
  void SetStatus(const QString& vStatus);
  void GetMe();
  void ReadMessages(const QString& vID);
  void GetBatteryStatus();
  void CheckIsConnected();
  void GetAllContacts();
  void GetAllGroups();
  void GetAllChats();
  void getProfilePicThumb(const QString& AProfilePicThumbURL);
  // Entry Pindex (from 0) of the chat list last delivered to OnGetChatList; borrowed
  // until the next list arrives. nullptr without console, list or such entry.
  TChatClass* GetChat(int Pindex) const;
  // Worker operations of this component whose hand-over to the main thread has not
  // finished yet (sleeping, waiting, or running their console step). Any thread.
  int PendingWorkers() const;

  // Connection status and session end.
  // True exactly when Authenticated; otherwise false, or with PRaise
  // TNuntioException(Txt_Status_Disconnected).
  bool Auth(bool PRaise);
  QString StatusToStr() const;
  void SetAuth(bool Value);
  // Asks the console to close and waits (processing events) until it reports
  // Th_Destroy; after 6000 ms forces the browser down once, after 20000 ms treats
  // the console as destroyed. FrmConsole is cleared 1200 ms later.
  // Throws TNuntioException(Txt_Disconnect_Busy) while a close is in progress.
  // Ends any AutoReconnect cycle.
  void Disconnect();
  // Disconnect behind a waiting window, with the main window hidden. With PWarning
  // asks first; any answer but Yes throws TNuntioAbort and changes nothing. During a
  // close already in progress it returns at once, never refused: that close finishes
  // by itself once the call has returned.
  void ShutDown(bool PWarning);
  // The pause before the next AutoReconnect try; 0 when none is planned.
  int ReconnectDelayMs() const;
  void LimparQrCodeInterno();

  // The console's callbacks.
  void Int_OnNotificationCenter(TTypeHeader PTypeHeader, const QString& PValue,
                                TClassBase* PReturnClass);
  void Int_OnErroInterno(QObject* Sender, const QString& PError, const QString& PInfoAdc);
  void Int_OnUpdateJS(QObject* Sender);

  // Events, in their published order; unassigned ones are skipped.
  TOnAllContacts OnGetAllContactList;
  TOnAllGroups OnGetAllGroupList;
  TOnAllGroupAdmins OnGetAllGroupAdmins;
  TNotifyEvent OnAfterNuntioJS;
  TNotifyEvent OnAfterInitialize;
  TOnGetQrCode OnGetQrCode;
  TGetUnReadMessages OnGetChatList;
  TGetUnReadMessages OnGetUnReadMessages;
  TOnAllGroupContacts OnGetAllGroupContacts;
  TNotifyEvent OnGetStatus;
  TNotifyEvent OnGetBatteryLevel;
  TOnGetCheckIsConnected OnIsConnected;
  TLowBatteryEvent OnLowBattery{this};
  TOnGetCheckIsValidNumber OnGetCheckIsValidNumber;
  TOnGetProfilePicThumb OnGetProfilePicThumb;
  TNotifyEvent OnGetMyNumber;
  TNotifyEvent OnGetIsDelivered;
  TNotifyEvent OnUpdateJS;
  TNotifyEvent OnConnected;
  TNotifyEvent OnDisconnected;
  TNotifyEvent OnDisconnectedBrute;
  TOnErroInternal OnErroAndWarning;
  TOnGetStatusMessage OnGetStatusMessage;
  TOnGetInviteGroup OnGetInviteGroup;
  TOnGetMe OnGetMe;
  TOnNewCheckNumber OnNewGetNumber;

 private:
  friend class TLowBatteryEvent;
  // What the console asks of its owner, answered from this component.
  class TConsoleLink;
  struct TWorkerShared;
  // One console step, run on the main thread against the live console.
  using TConsoleStep = std::function<void(TFrmConsole& Console)>;

  void StartWorker(bool PDelayed, TConsoleStep PStep);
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
