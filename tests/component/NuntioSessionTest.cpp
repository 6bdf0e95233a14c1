// Whole sessions of the component against the simulated web client in a real
// Chromium: login, every operation reaching the page, answers as events, the end of
// a session and a second one in the same process, shutdown, and the worker rules.

#include "component/Nuntio.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QWebEnginePage>

#include <gtest/gtest.h>

#include "base/DialogService.h"
#include "base/Diversos.h"
#include "base/Languages.h"
#include "base/NuntioException.h"
#include "model/Classes.h"
#include "provisioning/ConfigCEF.h"
#include "settings/AdjustNumber.h"
#include "settings/Config.h"
#include "ComponentTestSupport.h"
#include "SimPage.h"
#include "SimServer.h"

namespace {

const QString kAna = QStringLiteral("5511987654321@c.us");
const QString kBruno = QStringLiteral("5521912345678@c.us");
const QString kCarla = QStringLiteral("5531998765432@c.us");
const QString kGroup = QStringLiteral("120363000000000001@g.us");

// Polls the condition while the event loop keeps running, which is what lets page answers and
// worker hand-overs arrive during the wait. The condition is evaluated repeatedly, so it must have
// no side effects. On timeout the result is false and the caller decides whether that ends the
// test.
bool WaitFor(const std::function<bool()>& PCondition, int PTimeoutMs = 15000) {
  return QTest::qWaitFor(PCondition, PTimeoutMs);
}

// Arguments of every recorded call of the page function PFunction.
QJsonArray CallsOf(const QString& PFunction) {
  // With no console open the page goes in as null, so the lookup can be made before a login or
  // after the console has closed.
  return SimCallsOf(FrmConsole ? FrmConsole->Page() : nullptr, PFunction);
}

// Matches on leading arguments: a recorded call counts when its first arguments equal PArgs, and
// further ones are ignored. {"sendVCard", {kAna}} therefore matches although the card text follows
// the number, and an empty PArgs matches any call of that function.
bool WasCalledWith(const QString& PFunction, const QStringList& PArgs) {
  for (const auto& call : CallsOf(PFunction)) {
    const QJsonArray args = call.toArray();
    // The length is tested first so that a call with fewer arguments is a plain mismatch and the
    // loop below stays inside the array.
    bool same = args.size() >= PArgs.size();
    for (int i = 0; same && i < PArgs.size(); ++i) same = args[i].toString() == PArgs[i];
    if (same) return true;
  }
  return false;
}

// Gives each test its own component, whose handlers write into the fields at the end of the class.
// No session is started here: a test logs in itself, or starts one by hand as the shutdown test
// does.
class NuntioSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestDialogs().Clear();
    FNuntio = std::make_unique<TNuntio>();
    // Workers sleep this many milliseconds before handing their command to the page. A value below
    // the constructor's default of 1000 keeps the tests short, and the fixed sleeps further down
    // are chosen to exceed the delay in force there.
    FNuntio->Config()->SetAutoDelay(100);
    auto& n = *FNuntio;
    // Makes a handler that logs one fixed name. The lambda keeps just the pointer, so the name has
    // to be a string literal or something else that outlives the component.
    auto note = [this](const char* name) { return [this, name](QObject*) { FLog << name; }; };
    // The status is read inside the event, so the log holds the value the component had when it
    // raised the event, not a later one.
    n.OnGetStatus = [this](QObject*) {
      FLog << QStringLiteral("Status:") + StatusTypeName(FNuntio->Status()).toString();
    };
    n.OnConnected = note("Connected");
    n.OnAfterInitialize = note("AfterInitialize");
    n.OnAfterNuntioJS = note("AfterNuntioJS");
    n.OnGetMyNumber = note("MyNumber");
    n.OnGetQrCode = [this](QObject*, const TResultQRCodeClass& qr) {
      // An event with an empty code means that the picture was cleared, which also happens on
      // connecting, so it must not count as a code ready to scan.
      if (!qr.AQrCode.isEmpty()) ++FQrCodes;
    };
    n.OnErroAndWarning = [this](QObject* sender, const QString& e, const QString& i) {
      if (sender == FNuntio.get()) FErrors << e + "|" + i;
    };
  }

  void TearDown() override {
    // Runs after a failed assertion too, when a session may still be open. The session is ended
    // while the component still exists, and the component goes before the log fields its handlers
    // write to.
    EndSession(*FNuntio);
    FNuntio.reset();
  }

  // Starts a session and logs in by scanning the simulator's QR code.
  void Login() {
    // The log is passed as a function so that it is read when the helper asks for it. A fatal
    // failure in the helper returns from the helper alone, which is why callers wrap Login in
    // ASSERT_NO_FATAL_FAILURE.
    LogInThroughTheSimulator(*FNuntio, FQrCodes, [this] { return FLog.join(u' '); });
  }

  std::unique_ptr<TNuntio> FNuntio;
  QStringList FLog;
  QStringList FErrors;
  int FQrCodes = 0;
};

// The sections build on each other: the lists need the login, the bad arguments need an emptied
// call record, and the second session needs the first console gone. Moving a section means moving
// its clearing calls and waits with it.
TEST_F(NuntioSessionTest, WholeSessionTwice) {
  auto& n = *FNuntio;
  ASSERT_NO_FATAL_FAILURE(Login());

  // Connected, then the script, then the ready state reported twice.
  const qsizetype connected = FLog.indexOf("Connected");
  const qsizetype script = FLog.indexOf("AfterNuntioJS");
  const qsizetype ready = FLog.indexOf("AfterInitialize");
  // indexOf gives -1 for a missing entry. With the first index at 0 or more and the next two
  // strictly greater, these three checks prove both that the events are present and that they came
  // in this order.
  ASSERT_GE(connected, 0);
  ASSERT_GT(script, connected);
  ASSERT_GT(ready, script);
  // The second report may arrive after Login has returned, so it is awaited before the three log
  // entries are compared.
  ASSERT_TRUE(WaitFor([&] { return FLog.count("Status:Nuntio_Initialized") >= 2; }));
  EXPECT_EQ(FLog.mid(ready, 3), (QStringList{"AfterInitialize", "Status:Nuntio_Initialized",
                                             "Status:Nuntio_Initialized"}));
  ASSERT_TRUE(WaitFor([&] { return !n.MyNumber().isEmpty(); }));
  EXPECT_EQ(n.MyNumber(), "+55 (11) 9.0000-0001");

  // Lists.
  QStringList contacts;
  n.OnGetAllContactList = [&](const TRetornoAllContacts& list) {
    for (const auto& c : list.Result) contacts << c->id;
  };
  n.GetAllContacts();
  ASSERT_TRUE(WaitFor([&] { return !contacts.isEmpty(); }));
  EXPECT_TRUE(contacts.contains(kAna) && contacts.contains(kBruno) && contacts.contains(kCarla));

  int chatLists = 0;
  n.OnGetChatList = [&](const TChatList&) { ++chatLists; };
  n.GetAllChats();
  ASSERT_TRUE(WaitFor([&] { return chatLists > 0; }));
  // Chats can be fetched by index once the list has arrived. An index below zero or past the end
  // gives null instead of an exception.
  ASSERT_NE(n.GetChat(0), nullptr);
  EXPECT_EQ(n.GetChat(-1), nullptr);
  EXPECT_EQ(n.GetChat(100000), nullptr);

  // An incoming message shows up among the unread ones.
  QStringList unreadBodies;
  // Bodies are gathered from both message lists of a chat, so the test does not depend on which of
  // the two holds the new message.
  n.OnGetUnReadMessages = [&](const TChatList& chats) {
    for (const auto& chat : chats.Result) {
      for (const auto& m : chat->messages) unreadBodies << m->body;
      for (const auto& m : chat->Result) unreadBodies << m->body;
    }
  };
  ConsolePageEval(
      QStringLiteral("__nuntioSim.deliver('chat', '%1', 'mensagem de teste')").arg(kAna));
  // The call itself returns an empty string; the messages come later through the event. The wait
  // below looks for the delivered text, since other unread messages may be in the answer as well.
  EXPECT_EQ(n.GetUnReadMessages(), QString());
  ASSERT_TRUE(WaitFor([&] { return unreadBodies.contains("mensagem de teste"); }));

  // Answers of the queries.
  bool isConnected = false;
  QString validNumber;
  bool newCheck = false, statusMessage = false, me = false, delivered = false;
  QString invite;
  QStringList groupLists, groupContacts, groupAdmins;
  // The handlers are in place before the first operation, because an answer can arrive as soon as
  // a later wait runs the event loop.
  n.OnIsConnected = [&](QObject*, bool c) { isConnected = c; };
  n.OnGetCheckIsValidNumber = [&](QObject*, const QString& number, bool valid) {
    if (valid) validNumber = number;
  };
  n.OnNewGetNumber = [&](const TReturnCheckNumber&) { newCheck = true; };
  n.OnGetStatusMessage = [&](const TResponseStatusMessage&) { statusMessage = true; };
  n.OnGetMe = [&](const TGetMeClass&) { me = true; };
  n.OnGetIsDelivered = [&](QObject*) { delivered = true; };
  n.OnGetInviteGroup = [&](const QString& link) { invite = link; };
  n.OnGetAllGroupList = [&](const TRetornoAllGroups& g) { groupLists << g.Numbers.join(','); };
  n.OnGetAllGroupContacts = [&](const TClassAllGroupContacts& c) { groupContacts << c.result; };
  n.OnGetAllGroupAdmins = [&](const TRetornoAllGroupAdmins& a) {
    groupAdmins << a.Numbers.join(',');
  };

  // Every operation, with numbers as people type them.
  QTemporaryDir files;
  // The extension is in upper case on purpose: the page must still receive the picture as
  // image/png.
  const QString png = files.path() + "/foto.PNG";
  {
    // The inner scope closes the file, so its bytes are on disk before SendFile reads it.
    QFile f(png);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray("\x89PNG\r\n\x1a\n fake picture", 20));
  }
  // The quotes and the accented letter must survive the trip into the page script, where unescaped
  // quotes would end the string early.
  n.Send("(11) 98765-4321", "olá \"mundo\"");
  n.Send("11987654321", "com etapa", "1");
  n.SendFile("11 98765 4321", png, "foto");
  // The page gets just the file name: "/tmp/a.txt" must arrive as "a.txt". No such file is created
  // here, since the content is already in the data URI.
  n.SendBase64("data:text/plain;base64,b2k=", "11987654321", "/tmp/a.txt", "arquivo");
  n.SendContact("11987654321", "5521912345678", "Bruno");
  n.SendLinkPreview("11987654321", "https://example.com/video", "veja");
  n.SendLocation("11987654321", "-23.5", "-46.6", "aqui");
  n.createGroup("Novo grupo", "21912345678");
  n.GroupAddParticipant(kGroup, "31998765432");
  n.GroupPromoteParticipant(kGroup, "31998765432");
  n.GroupDemoteParticipant(kGroup, "31998765432");
  n.GroupRemoveParticipant(kGroup, "31998765432");
  n.listGroupContacts(kGroup);
  n.GetGroupInviteLink(kGroup);
  n.GroupRemoveInviteLink(kGroup);
  n.GroupJoinViaLink("https://chat.example.com/AbCdEf");
  n.CheckIsValidNumber("11987654321");
  n.NewCheckIsValidNumber("21912345678");
  n.GetStatusContact("11987654321");
  n.CleanALLChat("31998765432");
  n.SetProfileName("Meu nome");
  n.SetStatus("Ocupado");
  n.GetMe();
  n.ReadMessages(kBruno);
  n.CheckIsConnected();
  n.GetAllGroups();
  EXPECT_EQ(n.CheckDelivered(), QString());
  n.getProfilePicThumb(TestSimServer()->url("media/image.enc").toString());

  const QString picturePrefix = QStringLiteral("data:image/png;base64,");
  // SendFile and SendBase64 both arrive as sendImage, so the picture is recognised by its
  // recipient and the start of its data URI. WasCalledWith compares whole strings and would need
  // the complete encoded content.
  auto sentPicture = [&] {
    for (const auto& call : CallsOf("sendImage")) {
      const QJsonArray a = call.toArray();
      if (a[1].toString() == kAna && a[0].toString().startsWith(picturePrefix)) return true;
    }
    return false;
  };
  struct TExpected {
    const char* FFunction;
    QStringList FArgs;
  };
  // Pairs page functions with the leading arguments they must receive; the order of arrival is not
  // checked. Page names can differ from the component's: CleanALLChat arrives as clearChat,
  // SetProfileName as setMyName and getProfilePicThumb as teste.
  const TExpected expected[] = {
      {"sendMessageToID", {kAna, QStringLiteral("olá \"mundo\"")}},
      {"sendMessageToID", {kAna, "com etapa"}},
      {"deleteConversation", {kAna}},
      {"sendSeen", {kAna}},
      {"sendImage", {"data:text/plain;base64,b2k=", kAna, "a.txt", "arquivo"}},
      {"sendVCard", {kAna}},
      {"sendLinkWithAutoPreview", {kAna, "https://example.com/video", "veja"}},
      {"sendLocation", {kAna, "-23.5", "-46.6", "aqui"}},
      {"createGroup", {"Novo grupo", kBruno}},
      {"addParticipant", {kGroup, kCarla}},
      {"promoteParticipant", {kGroup, kCarla}},
      {"demoteParticipant", {kGroup, kCarla}},
      {"removeParticipant", {kGroup, kCarla}},
      {"getGroupParticipantIDs", {kGroup}},
      {"getGroupAdmins", {kGroup}},
      {"getGroupInviteLink", {kGroup}},
      {"revokeGroupInviteLink", {kGroup}},
      {"joinGroupViaLink", {"https://chat.example.com/AbCdEf"}},
      {"isValidNumber", {kAna}},
      {"checkNumberStatus", {kBruno}},
      {"getStatus", {kAna}},
      {"clearChat", {kCarla}},
      {"setMyName", {"Meu nome"}},
      {"setMyStatus", {"Ocupado"}},
      {"getMe", {}},
      {"sendSeen", {kBruno}},
      {"isConnected", {}},
      {"getAllGroups", {}},
      {"getDelivered", {}},
      {"teste", {TestSimServer()->url("media/image.enc").toString()}},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(std::string(e.FFunction) + " " + e.FArgs.join(',').toStdString());
    // A row that does not turn up within ten seconds fails without ending the loop, so one run
    // names all the missing calls.
    EXPECT_TRUE(WaitFor([&] { return WasCalledWith(e.FFunction, e.FArgs); }, 10000));
  }
  EXPECT_TRUE(WaitFor(sentPicture));
  // The contact card carries the contact's number exactly as given.
  const QJsonArray vcard = CallsOf("sendVCard").first().toArray();
  EXPECT_TRUE(vcard[1].toString().contains("waid=5521912345678"))
      << vcard[1].toString().toStdString();

  EXPECT_TRUE(WaitFor([&] { return isConnected; }));
  // The answer carries the normalised id, not the digits that were passed in.
  EXPECT_TRUE(WaitFor([&] { return validNumber == kAna; }));
  EXPECT_TRUE(WaitFor([&] { return newCheck && statusMessage && me && delivered; }));
  EXPECT_TRUE(WaitFor([&] { return !invite.isEmpty(); }));
  // The group operations' follow-up lists (scheduled by the page a few seconds later).
  EXPECT_TRUE(WaitFor([&] { return !groupContacts.isEmpty() && !groupAdmins.isEmpty(); }));
  EXPECT_TRUE(WaitFor(
      [&] {
        // Each id holds one @, so two of them in a joined entry mean a list of at least two
        // groups. Shorter lists may come as well; one long enough is sufficient.
        return std::any_of(groupLists.begin(), groupLists.end(),
                           [](const QString& l) { return l.count('@') >= 2; });
      },
      20000))
      << groupLists.join(" / ").toStdString();
  // Covers everything since SetUp, the login included: no valid operation may have reported an
  // error.
  EXPECT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();

  // Battery events by threshold.
  QStringList battery;
  // Both handlers read the level inside the event, which shows that it is stored before the event
  // is raised. The limit is still the default 30, so 15 raises the low event and 80 the plain one.
  n.OnLowBattery = [&](QObject*) { battery << QString("low %1").arg(n.BatteryLevel()); };
  n.OnGetBatteryLevel = [&](QObject*) { battery << QString("level %1").arg(n.BatteryLevel()); };
  EXPECT_TRUE(FrmConsole->MonitorLowBattry());
  ConsolePageEval("__nuntioSim.setBattery(15)");
  n.GetBatteryStatus();
  ASSERT_TRUE(WaitFor([&] { return battery.size() == 1; }));
  ConsolePageEval("__nuntioSim.setBattery(80)");
  n.GetBatteryStatus();
  ASSERT_TRUE(WaitFor([&] { return battery.size() == 2; }));
  EXPECT_EQ(battery, (QStringList{"low 15", "level 80"}));

  // Bad arguments are reported and start no worker.
  ConsolePageEval("__nuntioSim.clearCalls()");
  FErrors.clear();
  // Blanks count as empty content. The report carries kAna, so the number has already been
  // normalised by the time the text is checked.
  n.Send("11987654321", "   ");
  n.Send("541187654321", "sem sufixo");  // another country code, no suffix
  n.SendLocation("11987654321", "", "-46.6", "aqui");
  n.SendFile("11987654321", files.path() + "/nada.txt", "x");
  {
    // Opening for writing and closing at the end of the scope leaves a file of zero length, which
    // is reported with a different text from a missing one.
    QFile empty(files.path() + "/vazio.txt");
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
  }
  n.SendFile("11987654321", files.path() + "/vazio.txt", "x");
  n.GroupLeave("  ");
  // A number that is too short raises an exception instead of a report, so it has no entry in the
  // list below.
  EXPECT_THROW(n.Send("123", "curto"), TNuntioException);
  // The reports are compared without a wait, so they must be made inside the calls, once per bad
  // call and in the same order.
  EXPECT_EQ(
      FErrors,
      (QStringList{
          Txt_Content_Empty() + "|" + kAna,
          Txt_Number_Invalid() + "|541187654321",
          Txt_Content_Empty() + "|-46.6",
          "SendFile: " + FormatCatalogueText(Txt_Path_Invalid(), {files.path() + "/nada.txt"}) +
              "|" + kAna,
          "SendFile: " + FormatCatalogueText(Txt_File_Error(), {files.path() + "/vazio.txt"}) +
              "|" + kAna,
          Txt_Content_Empty() + "|  ",
      }));
  // Four times the worker delay, so a worker started by mistake would have reached the page by
  // now. Without the pause the checks below would pass before it woke up.
  SleepNoFreeze(400);
  EXPECT_TRUE(CallsOf("sendMessageToID").isEmpty());
  EXPECT_TRUE(CallsOf("sendLocation").isEmpty());
  EXPECT_TRUE(CallsOf("sendImage").isEmpty());
  EXPECT_TRUE(CallsOf("leaveGroup").isEmpty());

  // The end of the session: statuses in order, the console reference cleared later.
  FLog.clear();
  n.Disconnect();
  EXPECT_EQ(n.Status(), Nuntio_Destroy);
  QStringList statuses = FLog.filter("Status:");
  // Keeps the first occurrence of each entry, so a repeated status is tolerated while the order
  // still counts.
  statuses.removeDuplicates();
  EXPECT_EQ(statuses, (QStringList{"Status:Server_Disconnecting", "Status:Nuntio_Destroying",
                                   "Status:Nuntio_Destroy"}));
  // Disconnect returns before the console reference is cleared, and the second login must not
  // begin while the old console is still there.
  ASSERT_TRUE(WaitFor([] { return FrmConsole.isNull(); }, 5000));

  // A second session in the same process.
  FLog.clear();
  ASSERT_NO_FATAL_FAILURE(Login());
  ConsolePageEval("__nuntioSim.clearCalls()");
  n.Send("21 91234-5678", "segunda sessão");
  EXPECT_TRUE(WaitFor([&] {
    return WasCalledWith("sendMessageToID", {kBruno, QStringLiteral("segunda sessão")});
  }));
  n.Disconnect();
  EXPECT_EQ(n.Status(), Nuntio_Destroy);
}

TEST_F(NuntioSessionTest, ShutDownAnsweredYesEndsDestroyed) {
  FNuntio->SetFormQrCodeType(Ft_None);
  FNuntio->FormQrCodeStart(false);
  // This wait covers opening the browser and loading the page as well as the code itself, hence
  // the longer limit.
  ASSERT_TRUE(WaitFor([&] { return FQrCodes > 0; }, 60000));
  // The answer must be set beforehand, because ShutDown(true) asks its question before it returns.
  TestDialogs().SetNextAnswer(TDialogAnswer::Yes);
  FNuntio->ShutDown(true);
  EXPECT_EQ(FNuntio->Status(), Nuntio_Destroy);
  EXPECT_FALSE(QApplication::activeModalWidget());
  ASSERT_TRUE(WaitFor([] { return FrmConsole.isNull(); }, 5000));
}

// The worker rules: the hand-over runs while the main thread waits in SleepNoFreeze,
// a delayed worker of a destroyed component does nothing, and nothing is handed over
// while the application terminates.
TEST_F(NuntioSessionTest, WorkersNeverDeadlockNorOutliveTheirComponent) {
  ASSERT_NO_FATAL_FAILURE(Login());
  ConsolePageEval("__nuntioSim.clearCalls()");

  FNuntio->Config()->SetAutoDelay(0);
  FNuntio->Send("11987654321", "durante a espera");
  SleepNoFreeze(300);
  // Checked directly, without WaitFor: the call must have reached the page during SleepNoFreeze
  // itself, not in a later run of the event loop.
  EXPECT_TRUE(WasCalledWith("sendMessageToID", {kAna, "durante a espera"}));

  // A second component shares the console; it is gone before its worker wakes up.
  auto other = std::make_unique<TNuntio>();
  other->Config()->SetAutoDelay(400);
  other->Send("11987654321", "componente destruído");
  // Destroyed long before its 400 ms delay ends. The sleep that follows lasts twice the delay, so
  // the worker wakes up with its component gone.
  other.reset();
  SleepNoFreeze(800);
  EXPECT_FALSE(WasCalledWith("sendMessageToID", {kAna, QStringLiteral("componente destruído")}));

  // Terminating: new operations do nothing, sleeping workers skip their hand-over.
  FNuntio->Config()->SetAutoDelay(300);
  // This worker is already asleep when the terminating flag is set, while the next Send comes
  // after it. The two cover both places where the flag must stop a command.
  FNuntio->Send("11987654321", "antes do fim");
  nuntio::SetApplicationTerminating(true);
  FNuntio->Send("11987654321", "durante o fim");
  FNuntio->FormQrCodeStart(true);
  SleepNoFreeze(700);
  // The flag applies to the whole process, so it must be reset before TearDown and later tests.
  // Nothing between setting and resetting it can return early.
  nuntio::SetApplicationTerminating(false);
  EXPECT_FALSE(WasCalledWith("sendMessageToID", {kAna, "antes do fim"}));
  EXPECT_FALSE(WasCalledWith("sendMessageToID", {kAna, "durante o fim"}));
  // Every worker has ended, none is left waiting for a hand-over.
  EXPECT_TRUE(WaitFor([&] { return FNuntio->PendingWorkers() == 0; }, 2000));
}

}  // namespace
