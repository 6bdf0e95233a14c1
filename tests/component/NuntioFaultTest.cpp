// Faults during a session, in a real Chromium against the simulated web client: each
// fault must end, within its bound, in a state from which Start works again; then a
// whole login and a shutdown follow, each timed, and no console may be left over.
// AutoReconnect: a lost session comes back by itself with its login, backing off.

#include "component/Nuntio.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPointer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <vector>

#include "base/Diversos.h"
#include "base/Languages.h"
#include "model/Classes.h"
#include "provisioning/ConfigCEF.h"
#include "settings/Config.h"
#include "ComponentTestSupport.h"
#include "SimPage.h"
#include "SimServer.h"

namespace {

bool WaitFor(const std::function<bool()>& PCondition, int PTimeoutMs) {
  return QTest::qWaitFor(PCondition, PTimeoutMs);
}

void SetWebClient(const QString& PUrl) {
  GlobalCEFApp->IniFile()->WriteString(QStringLiteral("Enderecos Web"),
                                       QStringLiteral("Web Client"), PUrl);
}

// Every console window still in existence (deleted ones are gone from the list).
int LiveConsoles() {
  int Count = 0;
  for (QWidget* W : QApplication::topLevelWidgets())
    if (W->objectName() == QStringLiteral("FrmConsole")) ++Count;
  return Count;
}

QString PageScriptPath() { return TestProgramFolder() + QStringLiteral("js.abr"); }

class NuntioFaultTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A loopback port that accepts connections and never says a word.
    FSilent = new QTcpServer();
    ASSERT_TRUE(FSilent->listen(QHostAddress::LocalHost));
    QObject::connect(FSilent, &QTcpServer::newConnection, FSilent, [] {
      while (QTcpSocket* S = FSilent->nextPendingConnection()) S->setParent(FSilent);
    });
    // A loopback port nobody listens on.
    QTcpServer Closed;
    ASSERT_TRUE(Closed.listen(QHostAddress::LocalHost));
    FRefusingPort = Closed.serverPort();
    Closed.close();
    QFile Script(PageScriptPath());
    ASSERT_TRUE(Script.open(QIODevice::ReadOnly));
    FScript = Script.readAll();
  }
  static void TearDownTestSuite() {
    delete FSilent;
    FSilent = nullptr;
  }

  static QString GoodUrl(bool PLoggedOut = true) {
    return TestSimServer()->url().toString() +
           (PLoggedOut ? QStringLiteral("?login=0") : QString());
  }

  void SetUp() override {
    TestDialogs().Clear();
    SetWebClient(GoodUrl());
    MakeNuntio();
  }

  void MakeNuntio() {
    FNuntio = std::make_unique<TNuntio>();
    auto& n = *FNuntio;
    n.OnGetStatus = [this](QObject*) {
      if (FNuntio->Status() == Server_ConnectedDown) ++FEnded;
      if (FOnStatus) FOnStatus(FNuntio->Status());
    };
    n.OnGetQrCode = [this](QObject*, const TResultQRCodeClass& qr) {
      if (!qr.AQrCode.isEmpty()) ++FQrCodes;
    };
    n.OnDisconnectedBrute = [this](QObject*) {
      ++FBrute;
      ++FEnded;
    };
    n.OnErroAndWarning = [this](QObject*, const QString& e, const QString&) { FErrors << e; };
  }

  void TearDown() override {
    FOnStatus = nullptr;
    EndSession(*FNuntio);
    FNuntio.reset();
    RestoreScript();
  }

  static void RestoreScript() {
    QFile Script(PageScriptPath());
    if (Script.open(QIODevice::WriteOnly)) Script.write(FScript);
  }

  bool Usable() const {
    const TStatusType S = FNuntio->Status();
    return (S == Nuntio_Destroy || S == Server_Disconnected) && FrmConsole.isNull() &&
           FNuntio->ReconnectDelayMs() == 0;
  }

  void StartAndWaitQr() { StartSessionAndWaitQr(*FNuntio, FQrCodes); }
  void Login() { LogInThroughTheSimulator(*FNuntio, FQrCodes); }

  void KillRenderer() {
    ASSERT_TRUE(FrmConsole && FrmConsole->Page());
    const qint64 Pid = FrmConsole->Page()->renderProcessPid();
    ASSERT_GT(Pid, 0);
    ASSERT_EQ(::kill(pid_t(Pid), SIGKILL), 0);
  }

  // Runs PAction from the event loop as soon as the status becomes one of PStates
  // (once), the way a host's handler or a window's close would reach the component.
  void OnStatusOnce(std::vector<TStatusType> PStates, std::function<void()> PAction) {
    FOnStatus = [this, PStates, PAction](TStatusType S) {
      if (std::find(PStates.begin(), PStates.end(), S) == PStates.end()) return;
      QTimer::singleShot(0, FNuntio.get(), PAction);
      FOnStatus = nullptr;  // last: this frees the closure
    };
  }

  static QTcpServer* FSilent;
  static quint16 FRefusingPort;
  static QByteArray FScript;
  std::unique_ptr<TNuntio> FNuntio;
  std::function<void(TStatusType)> FOnStatus;
  QStringList FErrors;
  int FQrCodes = 0;
  int FBrute = 0;
  int FEnded = 0;
};

QTcpServer* NuntioFaultTest::FSilent = nullptr;
quint16 NuntioFaultTest::FRefusingPort = 0;
QByteArray NuntioFaultTest::FScript;

struct TFaultCase {
  const char* FName;
  // Brings the component where the fault strikes (untimed).
  std::function<void(NuntioFaultTest&)> FPrepare;
  // The fault itself; the time to a usable state counts from its start.
  std::function<void(NuntioFaultTest&)> FFault;
  int FUsableBoundMs;
  // Whether the host heard of the session's end: OnDisconnectedBrute for a lost
  // connection, the status Server_ConnectedDown for a logout from the phone.
  bool FEndExpected;
};

}  // namespace

// Friend-free access for the table: the table's lambdas get the fixture.
class NuntioFaultTable : public NuntioFaultTest {
 public:
  void Run(const TFaultCase& C);
  using NuntioFaultTest::FErrors;
  using NuntioFaultTest::FNuntio;
  using NuntioFaultTest::GoodUrl;
  using NuntioFaultTest::KillRenderer;
  using NuntioFaultTest::Login;
  using NuntioFaultTest::MakeNuntio;
  using NuntioFaultTest::OnStatusOnce;
  using NuntioFaultTest::StartAndWaitQr;
  using NuntioFaultTest::FRefusingPort;
  using NuntioFaultTest::FSilent;
};

void NuntioFaultTable::Run(const TFaultCase& C) {
  SCOPED_TRACE(C.FName);
  FErrors.clear();
  FBrute = 0;
  FEnded = 0;
  ASSERT_NO_FATAL_FAILURE(C.FPrepare(*this));
  QElapsedTimer Clock;
  Clock.start();
  C.FFault(*this);
  EXPECT_TRUE(WaitFor([&] { return Usable(); }, C.FUsableBoundMs))
      << "status " << StatusTypeName(FNuntio->Status()).toString().toStdString();
  const qint64 UsableMs = Clock.elapsed();
  const QString State = StatusTypeName(FNuntio->Status()).toString();
  if (C.FEndExpected) EXPECT_GE(FEnded, 1);
  FOnStatus = nullptr;

  // Everything back to normal, then a whole session.
  RestoreScript();
  SetWebClient(GoodUrl());
  Clock.restart();
  Login();
  const bool Started = !HasFatalFailure() && FNuntio->Authenticated();
  const qint64 LoginMs = Clock.elapsed();
  Clock.restart();
  FNuntio->ShutDown(false);
  const qint64 ShutDownMs = Clock.elapsed();
  EXPECT_EQ(FNuntio->Status(), Nuntio_Destroy);
  EXPECT_LT(ShutDownMs, 12000);
  EXPECT_TRUE(WaitFor([] { return LiveConsoles() == 0; }, 5000)) << LiveConsoles();
  std::printf("| %-34s | %-20s | %6lld ms | %-3s | login %6lld ms | shutdown %5lld ms |\n",
              C.FName, State.toUtf8().constData(), static_cast<long long>(UsableMs),
              Started ? "yes" : "NO", static_cast<long long>(LoginMs),
              static_cast<long long>(ShutDownMs));
  std::fflush(stdout);
}

namespace {

void Start(NuntioFaultTest& T) {
  static_cast<NuntioFaultTable&>(T).FNuntio->SetFormQrCodeType(Ft_Http);
  static_cast<NuntioFaultTable&>(T).FNuntio->SetFormQrCodeType(Ft_None);
  static_cast<NuntioFaultTable&>(T).FNuntio->FormQrCodeStart(false);
}
NuntioFaultTable& Tab(NuntioFaultTest& T) { return static_cast<NuntioFaultTable&>(T); }
void Nothing(NuntioFaultTest&) {}

}  // namespace

TEST_F(NuntioFaultTable, EachFaultEndsRestartableThenAWholeSession) {
  const TFaultCase Cases[] = {
      {"address never answers",
       [](NuntioFaultTest& T) {
         SetWebClient(QStringLiteral("http://127.0.0.1:%1/index.html")
                          .arg(Tab(T).FSilent->serverPort()));
       },
       Start, nuntio::kConsolePageLoadTimeoutMs + 20000, false},
      {"address refuses",
       [](NuntioFaultTest&) {
         SetWebClient(QStringLiteral("http://127.0.0.1:%1/index.html").arg(FRefusingPort));
       },
       Start, 20000, false},
      {"page script missing",
       [](NuntioFaultTest& T) {
         QFile::remove(PageScriptPath());
         Tab(T).MakeNuntio();
       },
       Start, 5000, false},
      {"page script invalid",
       [](NuntioFaultTest& T) {
         QFile Script(PageScriptPath());
         ASSERT_TRUE(Script.open(QIODevice::WriteOnly));
         Script.write("function ( {{ not a page script\n");
         Script.close();
         Tab(T).MakeNuntio();
       },
       Start, 5000, false},
      {"renderer killed before login", [](NuntioFaultTest& T) { Tab(T).StartAndWaitQr(); },
       [](NuntioFaultTest& T) { Tab(T).KillRenderer(); }, 20000, true},
      {"renderer killed after login", [](NuntioFaultTest& T) { Tab(T).Login(); },
       [](NuntioFaultTest& T) { Tab(T).KillRenderer(); }, 20000, true},
      {"connection dropped and restored", [](NuntioFaultTest& T) { Tab(T).Login(); },
       [](NuntioFaultTest&) {
         ConsolePageEval(QStringLiteral("__nuntioSim.dropConnection()"));
         ConsolePageEval(QStringLiteral("__nuntioSim.restoreConnection()"));
       },
       20000, true},
      {"logout from the phone", [](NuntioFaultTest& T) { Tab(T).Login(); },
       [](NuntioFaultTest&) { ConsolePageEval(QStringLiteral("__nuntioSim.logoutFromPhone()")); },
       20000, true},
      {"window closed during Connect",
       [](NuntioFaultTest& T) {
         Tab(T).OnStatusOnce({Server_Connecting},
                             [&T] { Tab(T).FNuntio->ShutDown(false); });
       },
       Start, 15000, false},
      {"window closed during the QR wait", [](NuntioFaultTest& T) { Tab(T).StartAndWaitQr(); },
       [](NuntioFaultTest& T) { Tab(T).FNuntio->ShutDown(false); }, 12000, false},
      {"window closed during a logout",
       [](NuntioFaultTest& T) {
         Tab(T).Login();
         Tab(T).OnStatusOnce({Server_Disconnecting, Nuntio_Destroying},
                             [&T] { Tab(T).FNuntio->ShutDown(false); });
       },
       // As the demo's Logout button does: the logout, then the end of the session.
       [](NuntioFaultTest& T) {
         Tab(T).FNuntio->Logtout();
         Tab(T).FNuntio->Disconnect();
       },
       25000, false},
      {"ShutDown called twice", [](NuntioFaultTest& T) { Tab(T).Login(); },
       [](NuntioFaultTest& T) {
         // The second call arrives while the first one still waits, then a third after.
         QTimer::singleShot(100, Tab(T).FNuntio.get(), [&T] { Tab(T).FNuntio->ShutDown(false); });
         Tab(T).FNuntio->ShutDown(false);
         Tab(T).FNuntio->ShutDown(false);
       },
       25000, false},
  };
  std::printf("| fault | state reached | time to usable | Start worked | login | shutdown |\n");
  for (const TFaultCase& C : Cases) Run(C);
  Q_UNUSED(Nothing);
}

// A session lost by the connection comes back by itself, with its login, and the tries
// of a start that cannot succeed back off 1 s, 2 s, 4 s.
TEST_F(NuntioFaultTest, AutoReconnectKeepsTheLoginAndBacksOff) {
  EXPECT_FALSE(FNuntio->Config()->AutoReconnect());
  ASSERT_NO_FATAL_FAILURE(Login());
  FNuntio->Config()->SetAutoReconnect(true);
  // The next page loads keep the stored login.
  SetWebClient(GoodUrl(false));

  QElapsedTimer Clock;
  Clock.start();
  ConsolePageEval(QStringLiteral("__nuntioSim.dropConnection()"));
  ASSERT_TRUE(WaitFor([&] { return FBrute == 1 && FNuntio->Status() == Nuntio_Destroy; }, 20000));
  EXPECT_EQ(FNuntio->ReconnectDelayMs(), nuntio::kReconnectFirstMs);
  // Nobody scans: the session comes back on the stored login alone.
  ASSERT_TRUE(WaitFor([&] { return FNuntio->Authenticated(); }, 60000));
  const qint64 BackMs = Clock.elapsed();
  EXPECT_GE(BackMs, nuntio::kReconnectFirstMs);
  std::printf("AutoReconnect: session back with its login after %lld ms\n",
              static_cast<long long>(BackMs));

  // Now every try fails: the pauses double.
  SetWebClient(QStringLiteral("http://127.0.0.1:%1/index.html").arg(FRefusingPort));
  ConsolePageEval(QStringLiteral("__nuntioSim.dropConnection()"));
  std::vector<int> Delays;
  WaitFor(
      [&] {
        const int D = FNuntio->ReconnectDelayMs();
        if (D > 0 && (Delays.empty() || Delays.back() != D)) Delays.push_back(D);
        return Delays.size() >= 3;
      },
      60000);
  EXPECT_EQ(Delays, (std::vector<int>{1000, 2000, 4000}));
  // Ending the session by hand ends the cycle.
  FNuntio->Disconnect();
  EXPECT_EQ(FNuntio->ReconnectDelayMs(), 0);
  SleepNoFreeze(1500);
  EXPECT_TRUE(FrmConsole.isNull());
}


// A console freed without its close sequence reports its end with the process-wide
// reference already cleared: nobody reaches the half-destroyed console through it.
TEST_F(NuntioFaultTest, AFreedConsoleIsUnreachableFromItsLastReport) {
  ASSERT_NO_FATAL_FAILURE(StartAndWaitQr());
  bool Reported = false, ReferenceCleared = false;
  FOnStatus = [&](TStatusType S) {
    if (S != Nuntio_Destroy) return;
    Reported = true;
    ReferenceCleared = FrmConsole.isNull();
  };
  delete FrmConsole.data();
  EXPECT_TRUE(Reported);
  EXPECT_TRUE(ReferenceCleared);
  FOnStatus = nullptr;
  ASSERT_TRUE(WaitFor([&] { return Usable(); }, 5000));
  ASSERT_NO_FATAL_FAILURE(Login());
}

// Eats the close request and the deletion of one console: a browser that never
// finishes closing, and a console object that outlives the session.
class TStuckConsole final : public QObject {
 protected:
  bool eventFilter(QObject*, QEvent* PEvent) override {
    return int(PEvent->type()) == FrmConsole_Browser_Direto ||
           PEvent->type() == QEvent::DeferredDelete;
  }
};

// The give-up of Disconnect: the old console is cut off and replaced, and nothing it
// says later reaches the new session.
TEST_F(NuntioFaultTest, AGivenUpConsoleNeverReachesTheNextSession) {
  ASSERT_NO_FATAL_FAILURE(StartAndWaitQr());
  QPointer<TFrmConsole> Old = FrmConsole;
  TStuckConsole Stuck;
  Old->installEventFilter(&Stuck);
  QElapsedTimer Clock;
  Clock.start();
  FNuntio->Disconnect();
  const qint64 GiveUpMs = Clock.elapsed();
  EXPECT_EQ(FNuntio->Status(), Nuntio_Destroy);
  EXPECT_GE(GiveUpMs, nuntio::kDisconnectGiveUpMs - 100);
  EXPECT_LT(GiveUpMs, nuntio::kDisconnectGiveUpMs + 8000);
  EXPECT_TRUE(FrmConsole.isNull());
  ASSERT_TRUE(Old);

  ASSERT_NO_FATAL_FAILURE(Login());
  ASSERT_TRUE(FrmConsole && FrmConsole != Old);
  Old->SendNotificationCenterDirect(Th_Disconnecting);
  Old->SendNotificationCenterDirect(Th_Destroy);
  EXPECT_EQ(FNuntio->Status(), Nuntio_Initialized);
  Old->removeEventFilter(&Stuck);
  delete Old.data();
  EXPECT_EQ(FNuntio->Status(), Nuntio_Initialized);
  EXPECT_TRUE(FrmConsole);
  EXPECT_EQ(LiveConsoles(), 1);
}

int main(int argc, char** argv) {
  TBrowserTestSetup LSetup;
  LSetup.ApplicationName = QStringLiteral("TNuntioTest");
  // The shutdown's waiting window is the only window here: closing it ends nothing.
  LSetup.QuitOnLastWindowClosed = false;
  // Every page load starts logged out, so each session shows a QR code.
  LSetup.SimulatorPage = QStringLiteral("index.html?login=0");
  return RunBrowserTests(argc, argv, LSetup);
}
