// The component without a browser: construction, the notification center and status
// machine, the login switch, Disconnect without a console and the argument rules that
// apply before any console exists.

#include "component/Nuntio.h"

#include <QDir>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include "base/DialogService.h"
#include "base/Languages.h"
#include "base/NuntioException.h"
#include "model/Classes.h"
#include "provisioning/ConfigCEF.h"
#include "provisioning/JS.h"
#include "settings/AdjustNumber.h"
#include "settings/Config.h"
#include "ComponentTestSupport.h"

namespace {

// Feeds notifications straight into a component that has no console and compares the events that
// come out. Events and error reports share one log, so an exact comparison covers their order and
// an empty log also means that no error was reported.
class NuntioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestDialogs().Clear();
    FNuntio = std::make_unique<TNuntio>();
    auto& n = *FNuntio;
    auto note = [this](const char* name) { return [this, name](QObject*) { FLog << name; }; };
    n.OnGetStatus = [this](QObject*) {
      FLog << QStringLiteral("Status:") + StatusTypeName(FNuntio->Status()).toString();
    };
    n.OnConnected = note("Connected");
    n.OnDisconnected = note("Disconnected");
    n.OnDisconnectedBrute = note("DisconnectedBrute");
    n.OnAfterInitialize = note("AfterInitialize");
    n.OnGetBatteryLevel = note("BatteryLevel");
    n.OnGetMyNumber = note("MyNumber");
    n.OnGetIsDelivered = note("IsDelivered");
    // No browser delivers a code here, so a QR event can only be the one that clears the picture.
    // The checks run wherever a test causes that event.
    n.OnGetQrCode = [this](QObject* sender, const TResultQRCodeClass& qr) {
      EXPECT_EQ(sender, FNuntio.get());
      EXPECT_TRUE(qr.AQrCode.isEmpty());
      FLog << "QrCleared";
    };
    n.OnErroAndWarning = [this](QObject*, const QString& e, const QString& i) {
      FLog << "Error:" + e + "|" + i;
    };
  }
  void TearDown() override {
    FNuntio.reset();
    // The language is kept outside the component and would carry over into the next test, where
    // the Portuguese texts are expected again.
    TTranslatorNuntio().SetTranslator(TL_Portugues_BR);
  }
  // Takes the place of whoever delivers an answer: text answers travel in v, parsed ones in o.
  // Tests pass the addresses of local objects, so the component must not delete what it receives.
  void Notify(TTypeHeader h, const QString& v = QString(), TClassBase* o = nullptr) {
    FNuntio->Int_OnNotificationCenter(h, v, o);
  }

  std::unique_ptr<TNuntio> FNuntio;
  QStringList FLog;
};

TEST_F(NuntioTest, ConstructionSetsTheComponentDefaults) {
  auto& n = *FNuntio;
  EXPECT_EQ(n.Version(), "3.3.0.0");
  EXPECT_EQ(n.Status(), Server_Disconnected);
  EXPECT_FALSE(n.Authenticated());
  EXPECT_EQ(n.BatteryLevel(), -1);
  EXPECT_EQ(n.FormQrCodeType(), Ft_Http);
  EXPECT_EQ(n.LanguageNuntio(), TL_Portugues_BR);
  EXPECT_EQ(Txt_Number_Invalid(), QStringLiteral("Número inválido"));
  EXPECT_EQ(n.Config()->AutoDelay(), 1000);
  EXPECT_EQ(n.Config()->SecondsMonitor(), 3);
  EXPECT_TRUE(n.Config()->ControlSend());
  EXPECT_EQ(n.Config()->LowBatteryIs(), 30);
  EXPECT_EQ(n.Config()->ControlSendTimeSec(), 8);
  EXPECT_EQ(n.AjustNumber()->DDIDefault(), 55);
  EXPECT_TRUE(n.NuntioJS()->Ready());
  EXPECT_TRUE(QDir(TestProgramFolder() + "TNuntioAnexos").exists());
  // Reading with an empty default tells a value that the constructor has written from an entry
  // that does not exist.
  EXPECT_EQ(GlobalCEFApp->IniFile()->ReadString("Path Defines", "Auto Receiver attached", ""),
            "-1");
  EXPECT_EQ(GlobalCEFApp->IniFile()->ReadString("Path Defines", "Auto Receiver attached Path", ""),
            TestProgramFolder());
  EXPECT_FALSE(n.FormQrCodeShowing());
  EXPECT_EQ(n.GetChat(0), nullptr);
}

TEST_F(NuntioTest, RefusedWithoutTheRuntimeSettings) {
  // Later fixtures need this global pointer to construct their component, so it is saved here and
  // put back at the end.
  TCEFConfig* saved = GlobalCEFApp;
  GlobalCEFApp = nullptr;
  try {
    TNuntio refused;
    ADD_FAILURE() << "created";
  } catch (const TNuntioException& e) {
    // The message begins with a line break, which belongs to the expected text.
    EXPECT_EQ(e.message(), "\r\n" + Txt_Component_GlobalCEFMissing());
  }
  EXPECT_NO_THROW(TNuntio(nullptr, true));  // designing needs no runtime
  GlobalCEFApp = saved;
}

// Status notifications from a given start, with the events they raise in order.
TEST_F(NuntioTest, StatusTransitions) {
  struct TCase {
    TTypeHeader FStartBy;  // Th_None: start in Server_Disconnected
    TTypeHeader FHeader;
    TStatusType FStatus;
    QStringList FEvents;
  };
  // Some rows show when events are held back. A second Th_Connected clears the QR code but repeats
  // neither Connected nor the status. Th_Disconnected during Th_Disconnecting leaves the status
  // alone and raises no Disconnected. Th_Abort returns to Server_Disconnected with a status event
  // but no Disconnected event. Th_ForceDisconnect raises DisconnectedBrute and keeps the current
  // status.
  const TCase cases[] = {
      {Th_None, Th_Connecting, Server_Connecting, {"Status:Server_Connecting"}},
      {Th_None,
       Th_GetQrCodeForm,
       Server_ConnectingReaderCode,
       {"Status:Server_ConnectingReaderCode"}},
      {Th_None,
       Th_ConnectingNoPhone,
       Server_ConnectingNoPhone,
       {"Status:Server_ConnectingNoPhone"}},
      {Th_None,
       Th_Connected,
       Server_Connected,
       {"Connected", "Status:Server_Connected", "QrCleared"}},
      {Th_Connected, Th_Connected, Server_Connected, {"QrCleared"}},
      {Th_Connected,
       Th_Disconnected,
       Server_Disconnected,
       {"Disconnected", "Status:Server_Disconnected", "QrCleared"}},
      {Th_Disconnecting,
       Th_Disconnected,
       Server_Disconnecting,
       {"Status:Server_Disconnecting", "QrCleared"}},
      {Th_None,
       Th_Initialized,
       Nuntio_Initialized,
       {"AfterInitialize", "Status:Nuntio_Initialized"}},
      {Th_None, Th_Initializing, Server_Disconnected, {}},  // no console: nothing
      {Th_Initialized, Th_Abort, Server_Disconnected, {"Status:Server_Disconnected"}},
      {Th_None, Th_Disconnecting, Server_Disconnecting, {"Status:Server_Disconnecting"}},
      {Th_None, Th_Destroying, Nuntio_Destroying, {"Status:Nuntio_Destroying"}},
      {Th_None, Th_Destroy, Nuntio_Destroy, {"Status:Nuntio_Destroy"}},
      {Th_None, Th_ConnectedDown, Server_ConnectedDown, {"Status:Server_ConnectedDown"}},
      {Th_Connected, Th_ForceDisconnect, Server_Connected, {"DisconnectedBrute"}},
      {Th_None, Th_GetQrCodeWEB, Server_Disconnected, {}},
      {Th_None, Th_NewSyncContact, Server_Disconnected, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(
        (TypeHeaderName(c.FStartBy).toString() + " then " + TypeHeaderName(c.FHeader).toString())
            .toStdString());
    // Builds a new component for each row, so that no status is carried over from the row before.
    SetUp();
    if (c.FStartBy != Th_None) Notify(c.FStartBy);
    // Drops the events of the starting notification, leaving just those of the header under test.
    FLog.clear();
    Notify(c.FHeader);
    EXPECT_EQ(FNuntio->Status(), c.FStatus);
    EXPECT_EQ(FLog, c.FEvents);
  }
}

TEST_F(NuntioTest, AuthCountsOnlyTheInitializedState) {
  // Being connected is not enough: until the initialized state, Auth(false) answers false and
  // Auth(true) throws.
  Notify(Th_Connected);
  EXPECT_FALSE(FNuntio->Auth(false));
  try {
    FNuntio->Auth(true);
    ADD_FAILURE() << "no exception";
  } catch (const TNuntioException& e) {
    EXPECT_EQ(e.message(), Txt_Status_Disconnected());
  }
  Notify(Th_Initialized);
  EXPECT_TRUE(FNuntio->Auth(true));
  EXPECT_TRUE(FNuntio->Authenticated());
}

TEST_F(NuntioTest, StatusToStrFollowsTheLanguage) {
  EXPECT_EQ(FNuntio->StatusToStr(),
            QStringLiteral("Não Conectado ao Servidor de serviço e TNuntio"));
  // The text is looked up at the time of the call, so an existing component changes language
  // without a new status notification.
  FNuntio->SetLanguageNuntio(TL_English);
  EXPECT_EQ(FNuntio->StatusToStr(), "Not connected to service server and TNuntio");
  Notify(Th_GetQrCodeForm);
  EXPECT_EQ(FNuntio->StatusToStr(), "Waiting QR code scan");
}

TEST_F(NuntioTest, BatteryAnswersByThreshold) {
  // The limit of 30 is inclusive: 30 is low and 31 is not. Text that is not a number, the empty
  // one included, is stored as -1 and therefore falls on the low side.
  const std::pair<const char*, const char*> cases[] = {{"15", "LowBattery"},
                                                       {"30", "LowBattery"},
                                                       {"31", "BatteryLevel"},
                                                       {"abc", "LowBattery"},
                                                       {"", "LowBattery"}};
  FNuntio->OnLowBattery = [this](QObject*) { FLog << "LowBattery"; };
  for (auto [value, event] : cases) {
    SCOPED_TRACE(value);
    FLog.clear();
    Notify(Th_GetBatteryLevel, value);
    EXPECT_EQ(FLog, QStringList{event});
  }
  // The value 31 was stored two rows earlier, so -1 here shows that unreadable text replaces the
  // old level.
  EXPECT_EQ(FNuntio->BatteryLevel(), -1);

  // Without a low-battery handler no battery event at all, but the level is kept.
  FNuntio->OnLowBattery = nullptr;
  // Even 77, well above the limit, raises nothing, although the fixture has set OnGetBatteryLevel.
  // Without OnLowBattery both events stay off.
  FLog.clear();
  Notify(Th_GetBatteryLevel, "77");
  EXPECT_TRUE(FLog.isEmpty());
  EXPECT_EQ(FNuntio->BatteryLevel(), 77);
}

TEST_F(NuntioTest, TextAnswersAreFormattedAndKept) {
  // After country code 55 and area code 11, nine digits remain and are grouped as 9.0000-0001. The
  // next number has eight left, which become 8765-4321 without the separate first digit.
  Notify(Th_GetMyNumber, "5511900000001");
  EXPECT_EQ(FNuntio->MyNumber(), "+55 (11) 9.0000-0001");
  Notify(Th_getIsDelivered, "551187654321");
  EXPECT_EQ(FNuntio->IsDelivered(), "+55 (11) 8765-4321");
  EXPECT_EQ(FLog, (QStringList{"MyNumber", "IsDelivered"}));
}

TEST_F(NuntioTest, ObjectAnswersReachTheirEvents) {
  QStringList got;
  FNuntio->OnGetAllGroupList = [&](const TRetornoAllGroups& g) {
    got << "groups:" + g.Numbers.join(',');
  };
  FNuntio->OnGetChatList = [&](const TChatList&) { got << "chats"; };
  FNuntio->OnGetUnReadMessages = [&](const TChatList&) { got << "unread"; };
  FNuntio->OnGetStatusMessage = [&](const TResponseStatusMessage& s) {
    got << "status:" + s.status;
  };

  TRetornoAllGroups groups;
  groups.Numbers = QStringList{"1@g.us", "2@g.us"};
  Notify(Th_getAllGroups, {}, &groups);
  TChatList chats;
  Notify(Th_GetAllChats, {}, &chats);
  // The same list object is sent under two headers: the header chooses the event, not the type of
  // the object.
  Notify(Th_GetUnreadMessages, {}, &chats);
  TResponseStatusMessage status;
  status.status = "ocupado";
  Notify(Th_GetStatusMessage, {}, &status);
  EXPECT_EQ(got, (QStringList{"groups:1@g.us,2@g.us", "chats", "unread", "status:ocupado"}));

  // Answers that need a console to be raised stay silent without one.
  bool raised = false;
  FNuntio->OnIsConnected = [&](QObject*, bool) { raised = true; };
  TResponseCheckIsConnected connected;
  Notify(Th_GetCheckIsConnected, {}, &connected);
  EXPECT_FALSE(raised);

  // A chat-list notification without its list is a fault of the deliverer.
  try {
    // The null object is not ignored: it raises an exception whose text names the receiving
    // method.
    Notify(Th_GetUnreadMessages);
    ADD_FAILURE() << "no exception";
  } catch (const TNuntioException& e) {
    EXPECT_EQ(e.message(), Txt_Error_Unknown() + " in Int_OnNotificationCenter");
  }
}

TEST_F(NuntioTest, FormQrCodeTypeIsFixedOnceInitialized) {
  // Moves the status away from its starting value, so that the reset caused by changing the type
  // can be seen.
  Notify(Th_Connecting);
  FLog.clear();
  FNuntio->SetFormQrCodeType(Ft_Desktop);
  EXPECT_EQ(FNuntio->FormQrCodeType(), Ft_Desktop);
  // Changing the type takes the status back without a status event; the log shows just the cleared
  // QR code.
  EXPECT_EQ(FNuntio->Status(), Server_Disconnected);
  EXPECT_EQ(FLog, QStringList{"QrCleared"});

  Notify(Th_Initialized);
  FLog.clear();
  EXPECT_NO_THROW(FNuntio->SetFormQrCodeType(Ft_Desktop));  // same value: nothing
  try {
    // A different value is refused once initialized, and the checks below confirm that the refusal
    // leaves type, status and log as they were. Passing the current value above is accepted, so
    // equality is tested before the state.
    FNuntio->SetFormQrCodeType(Ft_None);
    ADD_FAILURE() << "no exception";
  } catch (const TNuntioException& e) {
    EXPECT_EQ(e.message(), Txt_Component_AfterInitForbidden());
  }
  EXPECT_EQ(FNuntio->FormQrCodeType(), Ft_Desktop);
  EXPECT_EQ(FNuntio->Status(), Nuntio_Initialized);
  EXPECT_TRUE(FLog.isEmpty());
}

TEST_F(NuntioTest, FormQrCodeShowingNeedsAForm) {
  // The type is still the default Ft_Http and no session has been started, so the request to show
  // throws. After switching to Ft_None the same call is accepted.
  EXPECT_THROW(FNuntio->SetFormQrCodeShowing(true), TNuntioException);
  FNuntio->SetFormQrCodeType(Ft_None);
  EXPECT_NO_THROW(FNuntio->SetFormQrCodeShowing(true));
}

TEST_F(NuntioTest, DisconnectWithoutConsole) {
  FNuntio->Disconnect();  // returns at once
  EXPECT_EQ(FNuntio->Status(), Server_Disconnected);
  FNuntio->Disconnect();  // once per console: nothing
  // Puts the component into the closing state by hand. From there Disconnect throws the busy
  // message instead of returning quietly as it did twice above.
  Notify(Th_Disconnecting);
  try {
    FNuntio->Disconnect();
    ADD_FAILURE() << "no exception";
  } catch (const TNuntioException& e) {
    EXPECT_EQ(e.message(), Txt_Disconnect_Busy());
  }
}

TEST_F(NuntioTest, ShutDownAnsweredNoChangesNothing) {
  // The answer is stored before the call because the question is asked inside ShutDown.
  TestDialogs().SetNextAnswer(TDialogAnswer::No);
  Notify(Th_Connected);
  FLog.clear();
  // Refusal reaches the caller as TNuntioAbort, so code placed after ShutDown does not run. The
  // status set beforehand must survive and no event may be raised.
  EXPECT_THROW(FNuntio->ShutDown(true), TNuntioAbort);
  EXPECT_EQ(FNuntio->Status(), Server_Connected);
  EXPECT_TRUE(FLog.isEmpty());
  ASSERT_EQ(TestDialogs().Shown().size(), 1);
  EXPECT_EQ(TestDialogs().Shown()[0].FText, Txt_ShutDown_Confirm());
}

TEST_F(NuntioTest, StartWhileThePreviousSessionCloses) {
  Notify(Th_Disconnecting);
  // The refusal is shown as an error dialog rather than thrown, and it comes before a console is
  // created, as the last check confirms.
  FNuntio->FormQrCodeStart(true);
  ASSERT_EQ(TestDialogs().Shown().size(), 1);
  EXPECT_EQ(TestDialogs().Shown()[0].FKind, TDialogKind::Error);
  EXPECT_EQ(TestDialogs().Shown()[0].FText, Txt_Start_PreviousSessionClosing());
  EXPECT_FALSE(FrmConsole);
}

TEST_F(NuntioTest, OperationsWithoutConsoleDoNothing) {
  auto& n = *FNuntio;
  // Not even a too-short number raises, and nothing is reported.
  EXPECT_NO_THROW(n.Send("123", "  "));
  // With a console open, a missing file, empty coordinates and a blank group are reported as
  // errors. Silence here means that the test for a console comes before the argument checks, and
  // an operation that reversed this order would leave an entry in the log.
  n.SendFile("11987654321", "/no/such/file", "x");
  n.SendLocation("11987654321", "", "", "");
  n.GroupLeave("");
  n.GetStatusContact("1");
  n.GetAllChats();
  EXPECT_EQ(n.GetUnReadMessages(), QString());
  EXPECT_TRUE(FLog.isEmpty());
}

}  // namespace
