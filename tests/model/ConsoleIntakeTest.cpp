#include "model/ConsoleIntake.h"

#include "base/Languages.h"
#include "model/JsonMapper.h"
#include "ModelTestSupport.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QThreadPool>
#include <QTimer>
#include <QImage>
#include <QRandomGenerator>

#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

namespace {

// Watches what dispatch asks of the console.
class TFakeHost final : public QObject, public TConsoleDispatchHost {
 public:
  // The host is itself the sender, which lets the error callback of the fixture check that errors
  // are reported under the console's object.
  QObject* ConsoleSender() override { return this; }
  // The four plain recorders append in call order, so a comparison with {"hide", "timers",
  // "reset"} checks the sequence as well as the calls.
  void HideQrCodeForm() override { FCalls << "hide"; }
  void StopConsoleTimers() override { FCalls << "timers"; }
  void ResetEvents() override { FCalls << "reset"; }
  // Records "new" only when the code has a result and asks to be shown. A code without a result is
  // recorded as "same", and the null check keeps it from being dereferenced.
  void ProcessQrCode(TQrCodeClass& PQrCode) override {
    FCalls << QStringLiteral("qr:%1").arg(
        PQrCode.Result && PQrCode.Result->AQrCodeQuestion() ? "new" : "same");
  }
  // Only the first name is recorded, which is enough to show that the list was mapped. An empty
  // list gives "contacts:" with nothing after it.
  void RaiseGetAllContactList(TRetornoAllContacts& PList) override {
    FCalls << QStringLiteral("contacts:%1")
                  .arg(PList.Result.empty() ? QString() : PList.Result.front()->name);
  }
  void RaiseGetInviteGroup(const QString& PInvite) override { FCalls << "invite:" + PInvite; }

  QStringList FCalls;
};

// A short account of an object a notification carried: its class and the value
// that shows it was built from the right text.
QString Describe(const TClassBase* PObject) {
  // No object gives a null QString, which Qt compares equal to the "" written in the expected
  // rows.
  if (PObject == nullptr) return {};
  const QString LClass = QString::fromLatin1(PObject->FieldTable().FName);
  // The first cast that fits decides. A class derived from another one in this chain would have to
  // be tested before its base, or it would be described as the base.
  if (auto* L = dynamic_cast<const TChatList*>(PObject))
    return LClass + ":" + QString::number(L->Result.size());
  if (auto* L = dynamic_cast<const TClassAllGroupContacts*>(PObject))
    return LClass + ":" + L->result;
  if (auto* L = dynamic_cast<const TResponseCheckIsValidNumber*>(PObject))
    return LClass + ":" + L->Number + (L->Result ? "=valid" : "=invalid");
  if (auto* L = dynamic_cast<const TResponseCheckIsConnected*>(PObject))
    return LClass + (L->Result ? ":yes" : ":no");
  if (auto* L = dynamic_cast<const TResponseGetProfilePicThumb*>(PObject))
    return LClass + ":" + L->Base64;
  if (auto* L = dynamic_cast<const TRetornoAllGroups*>(PObject))
    return LClass + ":" + L->Numbers.join(',');
  if (auto* L = dynamic_cast<const TRetornoAllGroupAdmins*>(PObject))
    return LClass + ":" + L->Numbers.join(',');
  if (auto* L = dynamic_cast<const TResponseStatusMessage*>(PObject))
    return LClass + ":" + L->id + "=" + L->status;
  if (auto* L = dynamic_cast<const TGetMeClass*>(PObject))
    return LClass + ":" + L->me + "/" + L->phone->mcc;
  if (auto* L = dynamic_cast<const TReturnCheckNumber*>(PObject))
    return LClass + ":" + L->id + (L->valid ? "=1" : "=0");
  // A class without a branch above is described by its bare name, so a new class shows up in a
  // failing row instead of passing as "no object".
  return LClass;
}

// One notification as the tests compare it. It holds text rather than the object's pointer, so it
// can be compared after the callback has returned, whatever became of the object.
struct TDelivery {
  TTypeHeader FHeader;
  QString FValue;
  QString FObject;
  // Compares member by member; the vector comparisons in the tests rest on it.
  bool operator==(const TDelivery&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TDelivery. Without it a failure would print raw bytes. The header appears as its number.
void PrintTo(const TDelivery& P, std::ostream* POut) {
  *POut << int(P.FHeader) << " '" << P.FValue.toStdString() << "' " << P.FObject.toStdString();
}

// Gives each test a new host, a new intake and empty lists, and wires both callbacks to those
// lists before the test body runs.
class TIntakeTest : public TModelTest {
 protected:
  void SetUp() override {
    TModelTest::SetUp();
    // Describe runs inside the callback, while the object is certainly there to be read.
    FIntake.OnNotificationCenter = [this](TTypeHeader PHeader, const QString& PValue,
                                          TClassBase* PObject) {
      FDeliveries.push_back({PHeader, PValue, Describe(PObject)});
    };
    // The sender check runs at each reported error, so it takes part in every test that provokes
    // one. Error and info are joined with "|" to make one comparable string.
    FIntake.OnErrorInternal = [this](QObject* PSender, const QString& PError,
                                     const QString& PInfo) {
      EXPECT_EQ(PSender, &FHost);
      FErrors << PError + "|" + PInfo;
    };
  }

  // Has to be declared before FIntake: the intake is given its address at construction, and
  // members are destroyed in reverse order, so the host outlives the intake.
  TFakeHost FHost;
  TConsoleIntake FIntake{&FHost};
  std::vector<TDelivery> FDeliveries;
  QStringList FErrors;
};

// One envelope name with its result text, the notifications it must give and the host calls it
// must make. An empty FDeliveries means that no notification may come at all.
struct TDispatchRow {
  const char* FName;
  QByteArray FResult;
  std::vector<TDelivery> FDeliveries;
  QStringList FCalls;
};

// Sends one line per header through the same intake. In each row the QR form is hidden first.
// Contacts and the invite link then go to the host and give no notification, while the last two
// rows do nothing beyond hiding. The values show what is derived on the way: getMyNumber delivers
// "5511900000001" without its "@c.us", but getIsDelivered keeps the suffix.
TEST_F(TIntakeTest, EveryHeaderDeliversItsClassThroughItsPath) {
  const QByteArray LGetMe = Fixture("getme_result.json").trimmed();
  const TDispatchRow LRows[] = {
      {"getAllContacts",
       Compact(R"({"result":[{"id":"5511987654321@c.us","name":"Ana"}]})"),
       {},
       {"hide", "contacts:Ana"}},
      {"getAllChats",
       Compact(Fixture("chats_result.json")),
       {{Th_GetAllChats, "", "TChatList:3"}},
       {"hide"}},
      {"getUnreadMessages",
       Compact(Fixture("chats_result.json")),
       {{Th_GetUnreadMessages, "", "TChatList:3"}},
       {"hide"}},
      {"getAllGroupContacts",
       R"({"result":"[\"5511987654321@c.us\"]"})",
       {{Th_GetAllGroupContacts, "", R"(TClassAllGroupContacts:["5511987654321@c.us"])"}},
       {"hide"}},
      {"getBatteryLevel", R"({"result":85})", {{Th_GetBatteryLevel, "85", ""}}, {"hide"}},
      {"getMyNumber",
       R"({"result":"5511900000001@c.us"})",
       {{Th_GetMyNumber, "5511900000001", ""}},
       {"hide"}},
      {"getIsDelivered",
       R"({"result":"5511987654321@c.us"})",
       {{Th_getIsDelivered, "5511987654321@c.us", ""}},
       {"hide"}},
      {"GetCheckIsValidNumber",
       R"({"result":true,"Number":"5511987654321"})",
       {{Th_GetCheckIsValidNumber, "", "TResponseCheckIsValidNumber:5511987654321=valid"}},
       {"hide"}},
      {"GetCheckIsConnected",
       R"({"result":true})",
       {{Th_GetCheckIsConnected, "", "TResponseCheckIsConnected:yes"}},
       {"hide"}},
      {"GetProfilePicThumb",
       R"({"result":"data:image/png;base64,iVBORw0KGgo="})",
       {{Th_GetProfilePicThumb, "", "TResponseGetProfilePicThumb:iVBORw0KGgo="}},
       {"hide"}},
      {"getAllGroups",
       R"({"result":["120363000000000001@g.us","120363000000000002@g.us"]})",
       {{Th_getAllGroups, "", "TRetornoAllGroups:120363000000000001@g.us,120363000000000002@g.us"}},
       {"hide"}},
      {"getAllGroupAdmins",
       R"({"result":["5511900000001@c.us"]})",
       {{Th_getAllGroupAdmins, "", "TRetornoAllGroupAdmins:5511900000001@c.us"}},
       {"hide"}},
      {"GetStatusMessage",
       R"({"result":{"id":"5511987654321@c.us","status":"Ocupada"}})",
       {{Th_GetStatusMessage, "", "TResponseStatusMessage:5511987654321@c.us=Ocupada"}},
       {"hide"}},
      {"GetGroupInviteLink",
       "https://chat.example/AbCdEf",
       {},
       {"hide", "invite:https://chat.example/AbCdEf"}},
      {"GetMe", LGetMe, {{Th_GetMe, "", "TGetMeClass:5511900000001@c.us/724"}}, {"hide"}},
      {"NewCheckIsValidNumber",
       R"({"result":{"id":"5511987654321@c.us","valid":false}})",
       {{Th_NewCheckIsValidNumber, "", "TReturnCheckNumber:5511987654321@c.us=0"}},
       {"hide"}},
      {"getReserv2", R"({"result":1})", {}, {"hide"}},
      {"Disconnected", R"({"result":1})", {}, {"hide"}},
  };
  for (const TDispatchRow& LRow : LRows) {
    SCOPED_TRACE(LRow.FName);
    // Both lists are emptied for each row, or the effects of earlier rows would count against this
    // one. FErrors is left to grow and is checked once after the loop.
    FDeliveries.clear();
    FHost.FCalls.clear();
    FIntake.ConsoleMessage(Envelope(QString::fromLatin1(LRow.FName), LRow.FResult));
    EXPECT_EQ(FDeliveries, LRow.FDeliveries);
    EXPECT_EQ(FHost.FCalls, LRow.FCalls);
  }
  EXPECT_TRUE(FErrors.isEmpty());
}

// The link reaches the host as the link, whichever form of result text carried it.
TEST_F(TIntakeTest, InviteLinkIsTakenOutOfItsResultText) {
  const QString LLink = QStringLiteral("https://chat.example/AbCdEf");
  // FExpected is either the bare link or, where no link can be taken out, the very text that was
  // sent. The member name is matched in any letter case, as the "RESULT" row shows.
  const struct {
    const char* FForm;
    QByteArray FResult;
    QString FExpected;
  } LRows[] = {
      {"object", R"({"result":"https://chat.example/AbCdEf"})", LLink},
      {"object with blanks and more members",
       R"( { "status" : 200, "RESULT" : "https://chat.example/AbCdEf" } )", LLink},
      {"JSON string", R"("https://chat.example/AbCdEf")", LLink},
      {"JSON string with escapes", R"("https:\/\/chat.example\/AbCdEf")", LLink},
      {"bare link", "https://chat.example/AbCdEf", LLink},
      // Nothing to take out: the host sees what the page sent.
      {"object without a result", R"({"link":"x"})", R"({"link":"x"})"},
      {"object with an empty result", R"({"result":""})", R"({"result":""})"},
      {"not JSON", R"({"result":"https://chat)", R"({"result":"https://chat)"},
  };
  for (const auto& LRow : LRows) {
    SCOPED_TRACE(LRow.FForm);
    FHost.FCalls.clear();
    FIntake.ConsoleMessage(Envelope("GetGroupInviteLink", LRow.FResult));
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping and
    // would split the macro's arguments at the comma in the list.
    EXPECT_EQ(FHost.FCalls, (QStringList{"hide", "invite:" + LRow.FExpected}));
  }
  // The link travels through the host only; no form of it may also raise a notification.
  EXPECT_TRUE(FDeliveries.empty());
}

// The dash, the accent and the emoji take three, two and four bytes in UTF-8. The line is built as
// bytes and handed over as a QString, so a conversion through Latin-1 on either side would change
// the status.
TEST_F(TIntakeTest, BrowserTextIsReadAsUtf8) {
  const QString LStatus = QStringLiteral(u"Em reunião — volto às 15h 😀");
  const QByteArray LLine = Envelope(
      "GetStatusMessage",
      (R"({"result":{"id":"5511987654321@c.us","status":")" + LStatus + R"("}})").toUtf8());
  FIntake.ConsoleMessage(QString::fromUtf8(LLine));
  EXPECT_EQ(FDeliveries,
            (std::vector<TDelivery>{{Th_GetStatusMessage, "",
                                     "TResponseStatusMessage:5511987654321@c.us=" + LStatus}}));
}

// The header is recorded even when no callback is assigned. Of the three events only the first
// finds a callback, hence the single delivery counted at the end.
TEST_F(TIntakeTest, NotificationsRecordTheHeaderAndCallbacksOnlyBuildWhenAssigned) {
  FIntake.SendNotificationCenterDirect(Th_Connecting);
  EXPECT_EQ(FIntake.HeaderAtual(), Th_Connecting);
  FIntake.OnNotificationCenter = nullptr;
  FIntake.SendNotificationCenterDirect(Th_Destroying);
  EXPECT_EQ(FIntake.HeaderAtual(), Th_Destroying);
  FIntake.ConsoleMessage(Envelope("getBatteryLevel", R"({"result":85})"));
  EXPECT_EQ(FIntake.HeaderAtual(), Th_Destroying);  // a direct callback records nothing
  EXPECT_EQ(FDeliveries.size(), 1u);
}

// The intake owns the list it delivers: the callee gets the address of the very object that
// ChatList() returns. The getting-chats flag is set by hand before each line to show that every
// answer clears it.
TEST_F(TIntakeTest, ChatListIsReplacedAndOwned) {
  FIntake.SetGettingChats(true);
  TClassBase* LDelivered = nullptr;
  FIntake.OnNotificationCenter = [&](TTypeHeader, const QString&, TClassBase* PObject) {
    LDelivered = PObject;
  };
  FIntake.ConsoleMessage(EnvelopeOfJson("getAllChats", Fixture("chats_result.json")));
  ASSERT_NE(FIntake.ChatList(), nullptr);
  EXPECT_EQ(LDelivered, FIntake.ChatList());
  EXPECT_EQ(FIntake.ChatList()->Result.size(), 3u);
  EXPECT_FALSE(FIntake.GettingChats());

  // A weak pointer watches the first list without owning it. A shared pointer here would itself
  // keep the list alive, and its release on replacement could not be seen.
  const std::weak_ptr<TChatList> LFirst = FIntake.ChatListShared();
  FIntake.SetGettingChats(true);
  FIntake.ConsoleMessage(Envelope("getAllChats", R"({"result":[{"id":"x@c.us"}]})"));
  EXPECT_TRUE(LFirst.expired());
  EXPECT_EQ(FIntake.ChatList()->Result.size(), 1u);
  EXPECT_EQ(LDelivered, FIntake.ChatList());
  EXPECT_FALSE(FIntake.GettingChats());

  FIntake.SetGettingChats(true);
  FIntake.ConsoleMessage(Envelope("getUnreadMessages", R"({"result":[{"id":"y@c.us"}]})"));
  EXPECT_EQ(FIntake.ChatList()->Result[0]->id, "x@c.us");  // unread chats do not replace it
  EXPECT_FALSE(FIntake.GettingChats());
}

// A second list arrives while the callee still works on the first. The dispatch has to hold its
// own share of the list it hands out; if replacing the current list freed it, the read after the
// nested call would touch freed memory.
TEST_F(TIntakeTest, ChatListBeingDeliveredSurvivesAListThatArrivesMeanwhile) {
  const QByteArray LSecond = Envelope("getAllChats", R"({"result":[{"id":"second@c.us"}]})");
  bool LNested = false;
  QString LReadAfter;
  FIntake.OnNotificationCenter = [&](TTypeHeader, const QString&, TClassBase* PObject) {
    auto* LList = static_cast<TChatList*>(PObject);
    // The nested line raises this same callback again, so the flag has to be set before that call,
    // or the test would recurse without end.
    if (!LNested) {
      LNested = true;
      FIntake.ConsoleMessage(LSecond);  // as a wait inside the callee would let it in
      LReadAfter = LList->Result[0]->id;
    }
  };
  FIntake.ConsoleMessage(Envelope("getAllChats", R"({"result":[{"id":"first@c.us"}]})"));
  EXPECT_EQ(LReadAfter, "first@c.us");
  // The outer dispatch finishes last but must not put its older list back.
  EXPECT_EQ(FIntake.ChatList()->Result[0]->id, "second@c.us");
}

// The owner may ask for chats again while the list that answered its request is handed
// on: that request is a page call of its own, not taken for the one already answered.
TEST_F(TIntakeTest, ChatsAskedForWhileAListIsHandedOnReachThePage) {
  // Either kind of answer ends a pending request, so both names must behave alike.
  for (const char* LName : {"getAllChats", "getUnreadMessages"}) {
    SCOPED_TRACE(LName);
    QStringList LPageCalls;
    const auto LAskForChats = [&] {
      // RequestChats receives the page call as a function and runs it only when no request is on
      // its way. The list counts how often that happened.
      FIntake.RequestChats([&] { LPageCalls << QStringLiteral("getAllChats"); });
    };
    LAskForChats();
    LAskForChats();  // one request on its way at a time
    ASSERT_EQ(LPageCalls.size(), 1);
    FIntake.OnNotificationCenter = [&](TTypeHeader, const QString&, TClassBase*) {
      // The condition makes the callback ask only once, when exactly the first page call has been
      // made.
      if (LPageCalls.size() == 1) LAskForChats();
    };
    FIntake.ConsoleMessage(Envelope(LName, R"({"result":[{"id":"x@c.us"}]})"));
    // Two calls mean that the flag was cleared before the callback ran. If it were cleared
    // afterwards, the request made inside would be refused, or its flag wiped.
    EXPECT_EQ(LPageCalls.size(), 2);
    EXPECT_TRUE(FIntake.GettingChats());  // the new request waits for its own answer
    // The intake is shared by both rounds; a flag left set would swallow the first request of the
    // next one.
    FIntake.SetGettingChats(false);
  }
  // A page call that fails did not leave: the next request is made.
  EXPECT_THROW(FIntake.RequestChats([] { throw std::runtime_error("not connected"); }),
               std::runtime_error);
  // The exception reaches the caller, but the flag must be down again, or no later request would
  // ever leave.
  EXPECT_FALSE(FIntake.GettingChats());
}

// A line of 64 KiB or more that the intake alone holds gives its buffer to its result;
// one the sender still holds is left untouched, and both give the same list.
TEST_F(TIntakeTest, LargeLineHandedOverGivesTheSameListAndASharedOneIsUntouched) {
  QByteArray LResult = R"({"result":[)";
  for (int i = 0; i < 500; ++i) {
    if (i > 0) LResult += ',';
    LResult += QStringLiteral(R"({"id":"55119%1@c.us","kind":"chat","messages":[{"id":"m%1",)"
                              R"("body":"Ol\u00e1 \"%1\" \\ \ud83d\ude00\nfim","t":%1}]})")
                   .arg(i)
                   .toUtf8();
  }
  LResult += "]}";
  const QByteArray LLine = Envelope("getAllChats", LResult);
  // Guards the test's own precondition: a shorter line would not reach the path that reuses the
  // buffer.
  ASSERT_GE(LLine.size(), 64 * 1024);

  std::vector<QByteArray> LLists;
  FIntake.OnNotificationCenter = [&](TTypeHeader, const QString&, TClassBase* PObject) {
    auto* LList = static_cast<TChatList*>(PObject);
    // A failed ASSERT leaves only this lambda. The list is then not stored, and the count after
    // both lines reports it.
    ASSERT_EQ(LList->Result.size(), 500u);
    EXPECT_EQ(LList->Result[7]->messages[0]->body, QStringLiteral(u"Olá \"7\" \\ 😀\nfim"));
    // JsonString holds the result after one level of escaping was removed, byte for byte the text
    // before it was put into the envelope.
    EXPECT_EQ(LList->JsonString, LResult);
    LLists.push_back(nuntio::json::ToJson(*LList, false));
  };
  const QByteArray LHeld = LLine;  // shared with the sender: copied, not reused
  FIntake.ConsoleMessage(LHeld);
  EXPECT_EQ(LHeld, LLine);
  // This constructor copies the bytes, so the temporary is the only holder of its buffer. The copy
  // is taken after the first line was handled; had that damaged the shared buffer, the second list
  // would differ.
  FIntake.ConsoleMessage(QByteArray(LLine.constData(), LLine.size()));  // handed over
  ASSERT_EQ(LLists.size(), 2u);
  EXPECT_EQ(LLists[0], LLists[1]);
}

// Only result false is a lost connection: the form is hidden, the timers stop, events are reset
// and Th_ForceDisconnect goes out without an object. Result true just hides the form.
TEST_F(TIntakeTest, LostConnectionStopsTheConsole) {
  FIntake.ConsoleMessage(Envelope("OnChangeConnect", R"({"result":true})"));
  EXPECT_TRUE(FDeliveries.empty());
  EXPECT_EQ(FHost.FCalls, QStringList({"hide"}));
  FHost.FCalls.clear();
  FIntake.ConsoleMessage(Envelope("OnChangeConnect", R"({"result":false})"));
  EXPECT_EQ(FHost.FCalls, QStringList({"hide", "timers", "reset"}));
  EXPECT_EQ(FDeliveries, (std::vector<TDelivery>{{Th_ForceDisconnect, "", ""}}));
}

// A line that comes in while another is dispatched (the console hands every line on as
// it comes, and building a response serves events) waits for that one: the page's order
// holds. Once a line detached the console, the lines waiting are not handled at all.
TEST_F(TIntakeTest, ALineThatComesInDuringADispatchWaitsForIt) {
  int LArgc = 1;
  char LName[] = "intake";
  char* LArgv[] = {LName, nullptr};
  const QCoreApplication LApp(LArgc, LArgv);
  TClassPadrao::SetConstructionWait(40);
  const struct {
    const char* FName;
    QByteArray FFirst, FSecond;
    std::vector<TDelivery> FDeliveries;
  } LRows[] = {
      {"session ended from the phone, then the connection lost",
       Envelope("ConnectedDown", R"({"result":false})"),
       Envelope("OnChangeConnect", R"({"result":false})"),
       {{Th_ConnectedDown, "", ""}}},
      {"two answers",
       Envelope("getMyNumber", R"({"result":"5511900000001@c.us"})"),
       Envelope("getBatteryLevel", R"({"result":85})"),
       {{Th_GetMyNumber, "5511900000001", ""}, {Th_GetBatteryLevel, "85", ""}}},
  };
  for (const auto& LRow : LRows) {
    FDeliveries.clear();
    QTimer::singleShot(0, [&] { FIntake.ConsoleMessage(LRow.FSecond); });
    FIntake.ConsoleMessage(LRow.FFirst);
    EXPECT_EQ(FDeliveries, LRow.FDeliveries) << LRow.FName;
    // Nothing is left over for a later line either.
    FDeliveries.clear();
    FIntake.ConsoleMessage(Envelope("getBatteryLevel", R"({"result":40})"));
    EXPECT_EQ(FDeliveries, (std::vector<TDelivery>{{Th_GetBatteryLevel, "40", ""}})) << LRow.FName;
  }
}

TEST_F(TIntakeTest, UnknownNameIsLoggedAndReported) {
  EnableLog();
  FIntake.ConsoleMessage(Envelope("zz", R"({"result":"x"})"));
  EXPECT_EQ(FErrors, QStringList({Txt_Console_UnknownReturn() + "|" + R"({"result":"x"})"}));
  EXPECT_EQ(LogText().count(" - " + Txt_Console_UnknownClass() + "]"), 1)
      << LogText().toStdString();
  // Unlike the known headers, an unknown name does not even hide the QR form.
  EXPECT_TRUE(FHost.FCalls.isEmpty());
  FIntake.ConsoleMessage(QByteArray(R"({"name":"zz"})"));
  FIntake.ConsoleMessage(QByteArray(R"({"result":"y"})"));  // no name at all
  // One error comes from the first line, and the two lines after it add just one between them.
  EXPECT_EQ(FErrors.size(), 2);
  EXPECT_TRUE(FDeliveries.empty());
}

// Builds a picture of random pixels because noise hardly compresses: 48 x 48 pixels of 3 bytes are
// 6,912 bytes, about 9,200 Base64 characters. A plain picture would shrink to a payload too short
// to be decoded as a code. The fixed seed gives the same URI at each call.
QString SmallQrUri() {
  QImage LImage(48, 48, QImage::Format_RGB32);
  QRandomGenerator LRandom(7);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 48; ++x) LImage.setPixel(x, y, LRandom.generate() & 0xFFFFFF);
  QByteArray LPng;
  QBuffer LBuffer(&LPng);
  LBuffer.open(QIODevice::WriteOnly);
  LImage.save(&LBuffer, "PNG");
  return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(LPng.toBase64());
}

// The same line is sent twice. The repeat reaches the host as "same", neither line hides the form,
// and both end with a Th_GetQrCodeWEB notification that carries no object.
TEST_F(TIntakeTest, QrCodeKeepsTheWindowAndAlwaysEndsWithTheWebHeader) {
  const QByteArray LLine = QStringLiteral(R"({"name":"getQrCode","result":{"AQrCode":"%1"}})")
                               .arg(SmallQrUri())
                               .toUtf8();
  FIntake.ConsoleMessage(LLine);
  FIntake.ConsoleMessage(LLine);
  EXPECT_EQ(FHost.FCalls, QStringList({"qr:new", "qr:same"}));
  EXPECT_EQ(FDeliveries,
            (std::vector<TDelivery>{{Th_GetQrCodeWEB, "", ""}, {Th_GetQrCodeWEB, "", ""}}));
  EXPECT_EQ(FIntake.HeaderAtual(), Th_GetQrCodeWEB);
}

// A host that owns its intake, as the console does: closing it ends both.
class TOwningHost final : public TConsoleDispatchHost {
 public:
  QObject* ConsoleSender() override { return nullptr; }
  void HideQrCodeForm() override {}
  void StopConsoleTimers() override {}
  void ResetEvents() override {}
  void ProcessQrCode(TQrCodeClass&) override { ADD_FAILURE() << "a closed console's QR window"; }
  void RaiseGetAllContactList(TRetornoAllContacts&) override { ADD_FAILURE() << "contacts"; }
  void RaiseGetInviteGroup(const QString&) override {}

  TConsoleIntake FIntake{this};
};

// Building a response serves events, and one of them may close the console (a stop):
// the line's dispatch then ends without touching the console or its intake again. The
// closed host's memory is overwritten, so any later use of it fails at once.
TEST_F(TIntakeTest, AConsoleClosedWhileALineIsBuiltIsNeverTouchedAgain) {
  int LArgc = 1;
  char LName[] = "intake";
  char* LArgv[] = {LName, nullptr};
  const QCoreApplication LApp(LArgc, LArgv);
  TClassPadrao::SetConstructionWait(40);
  const QByteArray LQr = QStringLiteral(R"({"name":"getQrCode","result":{"AQrCode":"%1"}})")
                             .arg(SmallQrUri())
                             .toUtf8();
  const struct {
    const char* FName;
    QByteArray FLine;
    int FCloseAfterMs;  // 0: while the envelope is built; 60: while its result is
  } LRows[] = {
      {"login code, envelope", LQr, 0},
      {"login code, its picture", LQr, 60},
      {"chat list", EnvelopeOfJson("getAllChats", Fixture("chats_result.json")), 60},
      {"unread messages", EnvelopeOfJson("getUnreadMessages", Fixture("chats_result.json")), 60},
      {"contacts", EnvelopeOfJson("getAllContacts", R"({"result":[{"id":"5511987654321@c.us"}]})"), 60},
  };
  for (const auto& LRow : LRows) {
    ClearLastQrcodeCtr();
    alignas(TOwningHost) unsigned char LStorage[sizeof(TOwningHost)];
    auto* LHost = new (LStorage) TOwningHost;
    bool LNotified = false, LClosed = false;
    LHost->FIntake.OnNotificationCenter = [&](TTypeHeader, const QString&, TClassBase*) {
      LNotified = true;
    };
    QTimer::singleShot(LRow.FCloseAfterMs, [&] {
      LHost->~TOwningHost();
      std::memset(LStorage, 0xFF, sizeof LStorage);
      LClosed = true;
    });
    LHost->FIntake.ConsoleMessage(LRow.FLine);
    EXPECT_TRUE(LClosed) << LRow.FName;
    EXPECT_FALSE(LNotified) << LRow.FName;
    QCoreApplication::processEvents();
  }
  ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(10000));
}

// Five lines are turned away before parsing and leave three "ignored" entries; the compact empty
// answer to getUnreadMessages leaves no trace. Two more lines then pass the filter and are logged,
// yet none of the seven may reach a callback or the host.
TEST_F(TIntakeTest, LinesAreFilteredBeforeParsingAndLogged) {
  EnableLog();
  FIntake.ConsoleMessage(QStringLiteral("Uncaught TypeError: x is undefined"));
  FIntake.ConsoleMessage(QString());
  FIntake.ConsoleMessage(QStringLiteral(R"(  {"name":"getMe"})"));
  FIntake.ConsoleMessage(
      QStringLiteral(R"({"name":"getUnreadMessages","result":"{\"result\":[]}"})"));
  FIntake.ConsoleMessage(QStringLiteral(R"({"result":[]})"));
  QString LLog = LogText();
  EXPECT_EQ(LLog.count(" - CONSOLE IGNORADO]"), 3);
  EXPECT_FALSE(LLog.contains("getUnreadMessages"));
  EXPECT_FALSE(LLog.contains(" - CONSOLE]"));

  // With a blank the envelope is parsed; its result is the empty result: logged, dropped.
  FIntake.ConsoleMessage(
      QStringLiteral(R"({"name":"getUnreadMessages", "result":"{\"result\":[]}"})"));
  FIntake.ConsoleMessage(
      QStringLiteral(R"({"name":"getAllChats","result":"{\"result\":[)"));  // not JSON
  LLog = LogText();
  EXPECT_EQ(LLog.count(" - CONSOLE]"), 3);  // two lines, the first also logged by dispatch
  EXPECT_TRUE(LLog.contains("\r\n\r\n["));  // the empty line before a console entry
  EXPECT_TRUE(FDeliveries.empty());
  EXPECT_TRUE(FHost.FCalls.isEmpty());
  EXPECT_TRUE(FErrors.isEmpty());
}

// Covers an accepted line and an ignored one, since each has its own way to the log. Without
// EnableLog neither may even create the file.
TEST_F(TIntakeTest, NothingIsLoggedWhileLoggingIsOff) {
  FIntake.ConsoleMessage(EnvelopeOfJson("getAllChats", Fixture("chats_result.json")));
  FIntake.ConsoleMessage(QStringLiteral("warning"));
  EXPECT_FALSE(LogFileExists());
}

TEST_F(TIntakeTest, SecretsNeverReachTheLogInTheClear) {
  EnableLog();
  FIntake.ConsoleMessage(Envelope("GetMe", Fixture("getme_result.json").trimmed()));
  FIntake.ConsoleMessage(EnvelopeOfJson("getUnreadMessages", Fixture("chats_result.json")));
  const QString LUri = SmallQrUri();
  FIntake.ConsoleMessage(
      QStringLiteral(R"({"name":"getQrCode","result":{"AQrCode":"%1"}})").arg(LUri));
  const QString LLog = LogText();
  // The entries have to be present first: in an empty log the checks for missing secrets would
  // pass and prove nothing.
  EXPECT_TRUE(LLog.contains(" - TGetMeClass]"));
  EXPECT_TRUE(LLog.contains(" - TChatList]"));
  EXPECT_TRUE(LLog.contains(" - TQrCodeClass]"));
  // The member's name stays readable in the log; only its value has to go.
  EXPECT_TRUE(LLog.contains("serverToken"));
  EXPECT_FALSE(LLog.contains("Secr3tValue"));
  EXPECT_FALSE(LLog.contains("QmFzZTY0TWVkaWFLZXlTZWNyZXRvMTIzNDU2Nzg5MA"));
  EXPECT_FALSE(LLog.contains("U3RpY2tlcktleQ"));
  // Position 22 is the length of "data:image/png;base64,". Forty characters of the payload are
  // searched for, so a code logged without its prefix, or cut short later, is found too.
  EXPECT_FALSE(LLog.contains(LUri.mid(22, 40)));
}

TEST_F(TIntakeTest, AnExceptionInACalleeEndsOnlyThatDispatch) {
  FIntake.OnNotificationCenter = [](TTypeHeader, const QString&, TClassBase*) {
    throw std::runtime_error("callee");
  };
  EXPECT_NO_THROW(
      FIntake.ConsoleMessage(EnvelopeOfJson("getUnreadMessages", Fixture("chats_result.json"))));
  EXPECT_NO_THROW(
      FIntake.ConsoleMessage(Envelope("GetMe", Fixture("getme_result.json").trimmed())));
  // Shows that the second dispatch ran after the first one had failed, and that the header is
  // recorded although the callee threw.
  EXPECT_EQ(FIntake.HeaderAtual(), Th_GetMe);
}

// Thousands of broken lines cut, flipped and grown from real answers: nothing may
// crash, leak or throw (the sanitizer build runs this too).
TEST_F(TIntakeTest, MalformedTruncatedAndOversizedLinesAreSurvived) {
  // Reads the delivered value and walks the list, so that memory already freed would be touched.
  // The volatile sink keeps the compiler from dropping these reads.
  FIntake.OnNotificationCenter = [](TTypeHeader, const QString& PValue, TClassBase* PObject) {
    // Read what arrives, as a careless callee would.
    volatile qsizetype LSink = PValue.size();
    if (auto* LList = dynamic_cast<TChatList*>(PObject))
      for (const auto& LChat : LList->Result)
        LSink = LSink + LChat->id.size() + qsizetype(LChat->messages.size());
    (void)LSink;
  };
  const QByteArray LSeeds[] = {
      EnvelopeOfJson("getAllChats", Fixture("chats_result.json")),
      Envelope("GetMe", Fixture("getme_result.json").trimmed()),
      Envelope("getAllGroups", R"({"result":["a@g.us","b@g.us"]})"),
      Envelope("GetStatusMessage", R"({"result":{"id":"1","status":"x"}})"),
      Envelope("GetProfilePicThumb", R"({"result":"data:image/png;base64,AAAA"})"),
      Envelope("OnChangeConnect", R"({"result":false})"),
      QByteArray(R"({"name":"getQrCode","result":{"AQrCode":"data:image/png;base64,AAAA"}})"),
  };
  // The first eight characters are JSON's structural ones and are also used alone for insertions.
  // Further on come a control byte and bytes that are not valid UTF-8 by themselves.
  const char kNoise[] = "{}[]\",:\\ \x01\xff\xc3tfn0-9eE.u";
  // The fixed seed makes each run send the same lines, so a failure can be repeated.
  QRandomGenerator LRandom(20261215);
  int LLines = 0;
  for (const QByteArray& LSeed : LSeeds) {
    for (int i = 0; i < 600; ++i) {
      QByteArray LLine = LSeed;
      switch (i % 4) {
        case 0:
          // The bound is size + 1, so the cut can leave anything from an empty line to the whole
          // one.
          LLine.truncate(LRandom.bounded(LLine.size() + 1));
          break;
        case 1:
          // Overwrites one to four bytes, as the limit is drawn again at each turn. "sizeof kNoise
          // - 1" leaves out the terminating zero.
          for (int k = 0; k < 1 + int(LRandom.bounded(4)); ++k)
            LLine[LRandom.bounded(LLine.size())] = kNoise[LRandom.bounded(int(sizeof kNoise) - 1)];
          break;
        case 2:
          // Inserts a run of one to eight equal structural characters, for example "[[[[" in the
          // middle of a key.
          LLine.insert(LRandom.bounded(LLine.size()),
                       QByteArray(1 + LRandom.bounded(8), kNoise[LRandom.bounded(8)]));
          break;
        default:
          // Removes 1 to 16 bytes; a length that runs past the end is cut off there by remove().
          LLine.remove(LRandom.bounded(LLine.size()), 1 + LRandom.bounded(16));
          break;
      }
      FIntake.ConsoleMessage(LLine);
      ++LLines;
    }
  }
  // Oversized: a long string, a long array, deep nesting, a long key.
  FIntake.ConsoleMessage(Envelope(
      "GetStatusMessage", "{\"result\":{\"status\":\"" + QByteArray(8 << 20, 'x') + "\"}}"));
  QByteArray LMany = R"({"result":[)";
  for (int i = 0; i < 200000; ++i) LMany += R"({"id":"c"},)";
  // Each element before ends with a comma, so an empty object closes the array and keeps the JSON
  // valid, with 200,001 elements.
  LMany += "{}]}";
  FIntake.ConsoleMessage(Envelope("getUnreadMessages", LMany));
  // The result is a bare value here, not text in a string, so the 200,000 levels meet the parser
  // of the envelope itself. A recursion without a limit would exhaust the stack.
  FIntake.ConsoleMessage(QByteArray(R"({"name":"getMe","result":)") + QByteArray(200000, '[') +
                         "1" + QByteArray(200000, ']') + "}");
  FIntake.ConsoleMessage(
      Envelope("getAllChats", "{\"result\":[{\"" + QByteArray(1 << 20, 'k') + "\":1}]}"));
  // Seven seeds with 600 lines each make 4,200; the check fails if seeds or rounds are cut down
  // unnoticed.
  EXPECT_GT(LLines, 4000);
}

}  // namespace
