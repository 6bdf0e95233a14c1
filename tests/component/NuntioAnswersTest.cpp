// The component against answers as a page may send them, in a real Chromium with the
// simulated web client: the invite link in each form of result the page may choose, no
// login code once logged in, and a shutdown that leaves the application's end to its host.

#include "component/Nuntio.h"

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWidget>

#include <gtest/gtest.h>

#include "base/DialogService.h"
#include "model/Classes.h"
#include "provisioning/ConfigCEF.h"
#include "settings/Config.h"
#include "ComponentTestSupport.h"
#include "SimPage.h"
#include "SimServer.h"

namespace {

const QString kGroup = QStringLiteral("120363000000000001@g.us");
const QString kGroupLink = QStringLiteral("https://chat.sim.invalid/SimTeste0001");

bool WaitFor(const std::function<bool()>& PCondition, int PTimeoutMs = 15000) {
  return QTest::qWaitFor(PCondition, PTimeoutMs);
}

class NuntioAnswersTest : public ::testing::Test {
 protected:
  // The page's form of results: "object" ({"result": value}) or "plain" (the value's own
  // JSON text, where the page may choose it).
  virtual QString ResultForm() const { return QStringLiteral("object"); }

  void SetUp() override {
    TestDialogs().Clear();
    // The console is process-wide: the one of an earlier test must be gone first.
    ASSERT_TRUE(WaitFor([] { return FrmConsole.isNull(); }, 30000))
        << "the console of an earlier test is still open";
    // Every page load starts logged out, so each session shows a QR code.
    GlobalCEFApp->IniFile()->WriteString(
        QStringLiteral("Enderecos Web"), QStringLiteral("Web Client"),
        TestSimServer()->url().toString() + QStringLiteral("?login=0&results=") + ResultForm());
    FHost = std::make_unique<QWidget>();
    FNuntio = new TNuntio(FHost.get());
    FNuntio->Config()->SetAutoDelay(100);
    FNuntio->OnGetQrCode = [this](QObject*, const TResultQRCodeClass& qr) {
      if (qr.AQrCode.isEmpty()) return;
      ++FQrCodes;
      if (FNuntio->Authenticated()) ++FQrCodesLoggedIn;
    };
  }

  void TearDown() override {
    EndSession(*FNuntio);
    FHost.reset();
  }

  void StartSession() { StartSessionAndWaitQr(*FNuntio, FQrCodes); }
  void Login() { LogInThroughTheSimulator(*FNuntio, FQrCodes); }

  std::unique_ptr<QWidget> FHost;
  TNuntio* FNuntio = nullptr;  // owned by FHost
  int FQrCodes = 0;
  int FQrCodesLoggedIn = 0;
};

class NuntioInviteLinkTest : public NuntioAnswersTest,
                             public ::testing::WithParamInterface<const char*> {
 protected:
  QString ResultForm() const override { return QString::fromLatin1(GetParam()); }
};

TEST_P(NuntioInviteLinkTest, EventCarriesTheLinkItself) {
  ASSERT_NO_FATAL_FAILURE(Login());
  QStringList links;
  FNuntio->OnGetInviteGroup = [&](const QString& link) { links << link; };
  FNuntio->GetGroupInviteLink(kGroup);
  ASSERT_TRUE(WaitFor([&] { return !links.isEmpty(); }));
  EXPECT_EQ(links, QStringList{kGroupLink});
}

// After login the code is no longer read, also when the page loads anew (a logout clears
// the page's login and reloads it).
TEST_F(NuntioAnswersTest, NoLoginCodeReachesTheHostOnceLoggedIn) {
  ASSERT_NO_FATAL_FAILURE(Login());
  ASSERT_EQ(FQrCodesLoggedIn, 0);
  ConsolePageEval(QStringLiteral("window.beforeLogout = true"));
  FNuntio->Logtout();
  // The page loaded anew and draws a code.
  ASSERT_TRUE(WaitFor(
      [&] {
        return ConsolePageEval(QStringLiteral("typeof window.beforeLogout === 'undefined' && "
                                              "typeof __nuntioSim === 'object' && "
                                              "__nuntioSim.qrCount() > 0"))
            .toBool();
      },
      30000));
  // Time for an early read and a poll or two.
  QTest::qWait(5000);
  EXPECT_EQ(FQrCodesLoggedIn, 0);
}

// The waiting window of ShutDown, the last window shown, closes without ending the host's
// event loop: with quit-on-last-window-closed on, the application carries on.
TEST_F(NuntioAnswersTest, ShutDownLeavesTheApplicationRunning) {
  FHost->show();
  ASSERT_NO_FATAL_FAILURE(StartSession());
  const bool quitOnLast = QGuiApplication::quitOnLastWindowClosed();
  QGuiApplication::setQuitOnLastWindowClosed(true);
  int lastWindowClosed = 0;
  const auto watch = QObject::connect(qApp, &QGuiApplication::lastWindowClosed,
                                      [&] { ++lastWindowClosed; });
  bool shutDown = false;
  bool carriedOn = false;
  QObject timers;  // ends the timers below with the test
  // Automatic quitting happens only inside the application's own event loop.
  QTimer::singleShot(0, &timers, [&] {
    try {
      FNuntio->ShutDown(false);
      shutDown = true;
    } catch (...) {
    }
    QTimer::singleShot(1000, &timers, [&] {
      carriedOn = true;
      QCoreApplication::exit(0);
    });
  });
  // Bound: whatever happens above, the loop ends.
  QTimer::singleShot(60000, &timers, [] { QCoreApplication::exit(1); });
  QApplication::exec();
  // Leaving exec() announces the end of the application; the next tests carry on.
  nuntio::SetApplicationTerminating(false);
  QObject::disconnect(watch);
  QGuiApplication::setQuitOnLastWindowClosed(quitOnLast);
  EXPECT_TRUE(shutDown);
  EXPECT_EQ(FNuntio->Status(), Nuntio_Destroy);
  EXPECT_EQ(lastWindowClosed, 0);
  EXPECT_TRUE(carriedOn) << "the application's event loop ended with the waiting window";
}

INSTANTIATE_TEST_SUITE_P(Results, NuntioInviteLinkTest, ::testing::Values("object", "plain"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
