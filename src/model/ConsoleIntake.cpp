#include "model/ConsoleIntake.h"

#include "model/JsonMapper.h"

#include "base/ConsoleLog.h"
#include "base/Languages.h"

#include <QCoreApplication>


namespace {

constexpr char kEmptyResult[] = R"({"result":[]})";
constexpr char kEmptyUnreadMessages[] =
    R"({"name":"getUnreadMessages","result":"{\"result\":[]}"})";
constexpr char kMessageOpening[] = R"({")";
const QString kHeaderConsole = QStringLiteral("CONSOLE");
const QString kHeaderIgnored = QStringLiteral("CONSOLE IGNORADO");
// {"result":{…}} without its first 10 and its last character is the inner object.
constexpr qsizetype kWrapperHead = 10;
constexpr qsizetype kWrapperTail = 1;

void Log(const QByteArray& PValue, const QString& PHeader) {
  if (ConsoleLogEnabled()) LogAdd(QString::fromUtf8(PValue), PHeader);
}

QByteArray InnerObject(const QByteArray& PResult) {
  if (PResult.size() <= kWrapperHead + kWrapperTail) return {};
  return PResult.mid(kWrapperHead, PResult.size() - kWrapperHead - kWrapperTail);
}

// The link an invite-link answer carries. Its result is a JSON text: either the link as a
// JSON string ("https://…") or an object whose text member "result" is the link. A page
// that sends the bare link (no JSON at all) is taken at its word. Anything else that does
// not yield a non-empty text is passed on as it came, so the host sees what was sent.
QString InviteLink(const QByteArray& PResult) {
  const QByteArray LText = PResult.trimmed();
  QByteArray LObject;
  if (LText.startsWith('"'))
    LObject = QByteArrayLiteral("{\"result\":") + LText + '}';
  else if (LText.startsWith('{'))
    LObject = LText;
  else
    return QString::fromUtf8(PResult);
  TClassPadraoString LLink;
  if (nuntio::json::MapJson(LLink, LObject).FStatus == nuntio::json::TMapStatus::Mapped &&
      !LLink.Result.isEmpty())
    return LLink.Result;
  return QString::fromUtf8(PResult);
}

}  // namespace

TConsoleIntake::TConsoleIntake(TConsoleDispatchHost* PHost) : FHost(PHost) {}

TConsoleIntake::~TConsoleIntake() = default;

void TConsoleIntake::ConsoleMessage(QString PMessage) {
  if (!PMessage.startsWith(QLatin1String(kMessageOpening))) {
    if (ConsoleLogEnabled()) LogAdd(PMessage, kHeaderIgnored);
    return;
  }
  QByteArray LLine = PMessage.toUtf8();
  // A large answer is held once, not as text and bytes side by side.
  PMessage = QString();
  ConsoleMessage(std::move(LLine));
}

void TConsoleIntake::ConsoleMessage(QByteArray PUtf8Line) {
  // A dispatch serves events (a response's building, every notification), and a later
  // line may come in through them: it waits for the dispatch under way, so each line is
  // handled whole and in the order the page wrote them. A logout from the phone, for
  // one, is told by its report coming before the lost connection's.
  if (FDispatching) {
    FPending.push_back(std::move(PUtf8Line));
    return;
  }
  const std::weak_ptr<int> LAlive = FAlive;
  FDispatching = true;
  for (;;) {
    DispatchLine(std::move(PUtf8Line));
    if (LAlive.expired()) return;
    if (FPending.empty()) break;
    PUtf8Line = std::move(FPending.front());
    FPending.pop_front();
  }
  FDispatching = false;
}

void TConsoleIntake::DropPendingLines() { FPending.clear(); }

void TConsoleIntake::Detach() {
  FHost->ResetEvents();
  // No line comes after the detach, nor one that was waiting for this dispatch.
  DropPendingLines();
}

void TConsoleIntake::DispatchLine(QByteArray PUtf8Line) {
  try {
    if (!PUtf8Line.startsWith(kMessageOpening)) {
      Log(PUtf8Line, kHeaderIgnored);
      return;
    }
    if (PUtf8Line == kEmptyUnreadMessages || PUtf8Line == kEmptyResult) return;
    // A login code's picture is decoded meanwhile, not after the objects' waits.
    PrefetchQrPicture(PUtf8Line);
    Log(PUtf8Line, kHeaderConsole);
    const std::weak_ptr<int> LAlive = FAlive;
    TResponseConsoleMessage LResponse(std::move(PUtf8Line));
    PUtf8Line = QByteArray();
    // Building the envelope served events: the console (and this intake with it) may
    // have been closed meanwhile, by a stop for instance.
    if (LAlive.expired()) return;
    ExecuteCommandConsole(LResponse);
  } catch (...) {
    // A failed dispatch ends here; the page's answers never surface as errors.
  }
}

void TConsoleIntake::RequestChats(const std::function<void()>& PSend) {
  if (FgettingChats) return;
  FgettingChats = true;
  try {
    PSend();
  } catch (...) {
    FgettingChats = false;
    throw;
  }
}

void TConsoleIntake::Notify(TTypeHeader PHeader, const QString& PValue, TClassBase* PObj) {
  // A copy, so that a callee may replace the callback while it runs.
  if (const TNotificationCenter LCallback = OnNotificationCenter) LCallback(PHeader, PValue, PObj);
}

void TConsoleIntake::SendNotificationCenterDirect(TTypeHeader PHeader, TClassBase* PObj) {
  FHeaderAtual = PHeader;
  Notify(PHeader, QString(), PObj);
  if (QCoreApplication::instance() != nullptr) QCoreApplication::processEvents();
}

void TConsoleIntake::ExecuteCommandConsole(TResponseConsoleMessage& PResponse) {
  if (PResponse.JsonString.isEmpty() || PResponse.JsonString == kEmptyResult) return;
  // Every response object waits while serving events as it is built, and any event may
  // end the console, this intake with it: after each one nothing of either is touched
  // unless it is still there.
  const std::weak_ptr<int> LAlive = FAlive;
  const auto LGone = [&LAlive] { return LAlive.expired(); };
  const QByteArray LResult = PResponse.Result;
  const TTypeHeader LHeader = PResponse.TypeHeader;

  if (LHeader == Th_None) {
    if (LResult.isEmpty()) return;
    Log(LResult, Txt_Console_UnknownClass());
    if (const TOnErroInternal LCallback = OnErrorInternal)
      LCallback(FHost->ConsoleSender(), Txt_Console_UnknownReturn(), QString::fromUtf8(LResult));
    return;
  }
  if (LResult == kEmptyResult) {
    Log(PResponse.JsonString, kHeaderConsole);
    return;
  }
  if (LHeader != Th_GetQrCodeForm && LHeader != Th_GetQrCodeWEB) {
    // Only a QR message is read from the whole line again. Any other answer lets the line
    // go now, before its result is built into objects: a list of tens of MB is then never
    // held twice over (the line and the text it carries) while its objects are made.
    PResponse.JsonString = QByteArray();
    FHost->HideQrCodeForm();
  }

  const bool LAssigned = bool(OnNotificationCenter);
  switch (LHeader) {
    case Th_GetAllContacts: {
      TRetornoAllContacts LList(LResult);
      if (LGone()) return;
      FHost->RaiseGetAllContactList(LList);
      break;
    }
    case Th_GetAllChats: {
      // Held here too: a later chat list that arrives during this notification
      // replaces ChatList, but must not free the list the callee is still reading.
      auto LList = std::make_shared<TChatList>(LResult);
      if (LGone()) return;
      FChatList = LList;
      // The answer is in: a request made from here on (by the callee, or while its
      // notification waits) needs a page call of its own, so it must not be taken for
      // this one and dropped.
      FgettingChats = false;
      SendNotificationCenterDirect(LHeader, LList.get());
      break;
    }
    case Th_GetUnreadMessages: {
      TChatList LList(LResult);
      if (LGone()) return;
      FgettingChats = false;
      SendNotificationCenterDirect(LHeader, &LList);
      break;
    }
    case Th_GetAllGroupContacts: {
      TClassAllGroupContacts LContacts(LResult);
      if (LGone()) return;
      SendNotificationCenterDirect(LHeader, &LContacts);
      break;
    }
    case Th_GetBatteryLevel:
      if (LAssigned) {
        const TResponseBattery LBattery(LResult);
        if (LGone()) return;
        Notify(LHeader, LBattery.Result, nullptr);
      }
      break;
    case Th_GetQrCodeForm:
    case Th_GetQrCodeWEB: {
      const std::unique_ptr<TQrCodeClass> LQrCode = TQrCodeClass::Create(PResponse.JsonString);
      if (LGone()) return;
      if (LQrCode) FHost->ProcessQrCode(*LQrCode);
      if (!LGone()) SendNotificationCenterDirect(Th_GetQrCodeWEB, nullptr);
      break;
    }
    case Th_GetMyNumber:
      if (LAssigned) {
        const TResponseMyNumber LNumber(LResult);
        if (LGone()) return;
        Notify(LHeader, LNumber.Result, nullptr);
      }
      break;
    case Th_OnChangeConnect: {
      const bool LConnected = TOnChangeConnect(LResult).Result;
      if (LGone()) return;
      if (LConnected) break;
      FHost->StopConsoleTimers();
      Detach();
      Notify(Th_ForceDisconnect, QString(), nullptr);
      break;
    }
    case Th_ConnectedDown:
      // The phone ended the session; the page says so before it reports the lost
      // connection. The login is gone, not only the connection, and the component's
      // host learns which (Server_ConnectedDown).
      FHost->StopConsoleTimers();
      Detach();
      Notify(Th_ConnectedDown, QString(), nullptr);
      break;
    case Th_getIsDelivered:
      if (LAssigned) {
        const TResponseIsDelivered LDelivered(LResult);
        if (LGone()) return;
        Notify(LHeader, LDelivered.Result, nullptr);
      }
      break;
    case Th_GetCheckIsValidNumber:
      if (LAssigned) {
        TResponseCheckIsValidNumber LCheck(LResult);
        if (LGone()) return;
        Notify(LHeader, QString(), &LCheck);
      }
      break;
    case Th_GetCheckIsConnected:
      if (LAssigned) {
        TResponseCheckIsConnected LCheck(LResult);
        if (LGone()) return;
        Notify(LHeader, QString(), &LCheck);
      }
      break;
    case Th_GetProfilePicThumb:
      if (LAssigned) {
        TResponseGetProfilePicThumb LPicture(LResult);
        if (LGone()) return;
        Notify(LHeader, QString(), &LPicture);
      }
      break;
    case Th_getAllGroups: {
      TRetornoAllGroups LGroups(LResult);
      if (LGone()) return;
      SendNotificationCenterDirect(LHeader, &LGroups);
      break;
    }
    case Th_getAllGroupAdmins: {
      TRetornoAllGroupAdmins LAdmins(LResult);
      if (LGone()) return;
      SendNotificationCenterDirect(LHeader, &LAdmins);
      break;
    }
    case Th_GetStatusMessage: {
      TResponseStatusMessage LStatus(InnerObject(LResult));
      if (LGone()) return;
      SendNotificationCenterDirect(LHeader, &LStatus);
      break;
    }
    case Th_GetGroupInviteLink:
      FHost->RaiseGetInviteGroup(InviteLink(LResult));
      break;
    case Th_GetMe: {
      TGetMeClass LMe(InnerObject(LResult));
      if (LGone()) return;
      SendNotificationCenterDirect(LHeader, &LMe);
      break;
    }
    case Th_NewCheckIsValidNumber: {
      TReturnCheckNumber LCheck(InnerObject(LResult));
      if (LGone()) return;
      SendNotificationCenterDirect(LHeader, &LCheck);
      break;
    }
    default:
      break;
  }
}
