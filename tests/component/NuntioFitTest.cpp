// The component against a page script that no longer fits its page, in a real Chromium
// with the simulated web client: functions the script lacks are reported once and their
// commands refused, a command that throws in the page reaches the host as a warning,
// and a script that has everything gives no warning at all.

#include "component/Nuntio.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QTest>

#include <gtest/gtest.h>

#include "base/Languages.h"
#include "model/Classes.h"
#include "provisioning/ConfigCEF.h"
#include "settings/Config.h"
#include "ComponentTestSupport.h"
#include "SimPage.h"
#include "SimServer.h"

// Readable lists in failure messages.
inline void PrintTo(const QStringList& PList, std::ostream* POut) {
  *POut << "[\"" << PList.join(QStringLiteral("\", \"")).toStdString() << "\"]";
}

namespace {

const QString kAna = QStringLiteral("5511987654321@c.us");
const QString kGroup = QStringLiteral("120363000000000001@g.us");

bool WaitFor(const std::function<bool()>& PCondition, int PTimeoutMs = 15000) {
  return QTest::qWaitFor(PCondition, PTimeoutMs);
}

int CallsOf(const QString& PFunction) {
  return int(SimCallsOf(FrmConsole ? FrmConsole->Page() : nullptr, PFunction).size());
}

class NuntioFitTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (FNuntio) EndSession(*FNuntio);
    FNuntio.reset();
  }

  // Logs in through a page whose address carries `PFaults` (the simulator's missing= and
  // throwing= options), noting every report the host receives.
  void LogIn(const QString& PFaults) {
    TestDialogs().Clear();
    ASSERT_TRUE(WaitFor([] { return FrmConsole.isNull(); }, 30000))
        << "the console of an earlier test is still open";
    GlobalCEFApp->IniFile()->WriteString(
        QStringLiteral("Enderecos Web"), QStringLiteral("Web Client"),
        TestSimServer()->url().toString() + QStringLiteral("?login=0") + PFaults);
    FNuntio = std::make_unique<TNuntio>();
    FNuntio->Config()->SetAutoDelay(100);
    FNuntio->OnGetQrCode = [this](QObject*, const TResultQRCodeClass& qr) {
      if (!qr.AQrCode.isEmpty()) ++FQrCodes;
    };
    FNuntio->OnErroAndWarning = [this](QObject*, const QString& e, const QString& i) {
      FReports << e + QStringLiteral(" | ") + i;
    };
    FNuntio->OnAfterNuntioJS = [this](QObject*) { FFitAfterScript = FNuntio->PageScriptFit(); };
    ASSERT_NO_FATAL_FAILURE(LogInThroughTheSimulator(*FNuntio, FQrCodes));
  }

  std::unique_ptr<TNuntio> FNuntio;
  int FQrCodes = 0;
  QStringList FReports;
  TPageScriptFit FFitAfterScript;
};

TEST_F(NuntioFitTest, MissingFunctionsAreReportedOnceAndTheirCommandsRefused) {
  ASSERT_NO_FATAL_FAILURE(LogIn(QStringLiteral("&missing=sendLocation,getStatus")));
  auto& n = *FNuntio;
  const QStringList missing{"WAPI.sendLocation", "WAPI.getStatus"};
  // Known before the host hears that the script has run.
  EXPECT_TRUE(FFitAfterScript.FChecked);
  EXPECT_EQ(FFitAfterScript.FMissing, missing);
  const TPageScriptFit fit = n.PageScriptFit();
  EXPECT_TRUE(fit.FChecked);
  EXPECT_EQ(fit.FVersion, QStringLiteral("1.0.0"));
  EXPECT_EQ(fit.FMissing, missing);

  // Every other command still works; the refused ones never reach the page.
  QStringList contacts;
  n.OnGetAllContactList = [&](const TRetornoAllContacts& list) {
    for (const auto& c : list.Result) contacts << c->id;
  };
  QStringList links;
  n.OnGetInviteGroup = [&](const QString& link) { links << link; };
  n.Send(kAna, QStringLiteral("oi"));
  n.GetAllContacts();
  n.GetGroupInviteLink(kGroup);
  ASSERT_TRUE(WaitFor([&] { return CallsOf(QStringLiteral("sendMessageToID")) == 1; }));
  ASSERT_TRUE(WaitFor([&] { return !contacts.isEmpty() && !links.isEmpty(); }));

  const QString names = missing.join(QStringLiteral(", "));
  const QStringList warned{FormatCatalogueText(Txt_Script_FunctionsMissing(), {"1.0.0", names}) +
                           QStringLiteral(" | ") + names};
  // The check once online found the same: still the one warning.
  EXPECT_EQ(FReports, warned);

  FReports.clear();
  n.SendLocation(kAna, QStringLiteral("-23.5"), QStringLiteral("-46.6"), QStringLiteral("aqui"));
  n.GetStatusContact(kAna);
  const QString refused = Txt_Script_CommandUnsupported();
  EXPECT_EQ(FReports,
            (QStringList{FormatCatalogueText(refused, {"WAPI.sendLocation"}) + " | sendLocation",
                         FormatCatalogueText(refused, {"WAPI.getStatus"}) + " | getStatus"}));
  // Nothing comes from the page either: no worker was started, nothing failed there.
  QTest::qWait(1000);
  EXPECT_EQ(n.PendingWorkers(), 0);
  EXPECT_EQ(FReports.size(), 2) << FReports.join(u'\n').toStdString();
}

// A script with every function gives no warning; when one of them throws in the page,
// the host hears of it at once, by the command's name, and the next command still runs.
TEST_F(NuntioFitTest, CompleteScriptWarnsOnlyOfACommandThatThrows) {
  ASSERT_NO_FATAL_FAILURE(LogIn(QStringLiteral("&throwing=sendMessageToID")));
  auto& n = *FNuntio;
  const TPageScriptFit fit = n.PageScriptFit();
  EXPECT_TRUE(fit.FChecked);
  EXPECT_EQ(fit.FVersion, QStringLiteral("1.0.0"));
  EXPECT_TRUE(fit.FMissing.isEmpty()) << fit.FMissing.join(u',').toStdString();
  QTest::qWait(1000);  // the check once online has answered too
  EXPECT_TRUE(FReports.isEmpty()) << FReports.join(u'\n').toStdString();

  QElapsedTimer sent;
  sent.start();
  n.Send(kAna, QStringLiteral("oi"));
  EXPECT_TRUE(WaitFor([&] { return !FReports.isEmpty(); }, 1000))
      << "no warning " << sent.elapsed() << " ms after the send";
  ASSERT_TRUE(WaitFor([&] { return !FReports.isEmpty(); }));
  const QString pageMessage = QStringLiteral("simulated failure of sendMessageToID");
  EXPECT_EQ(FReports, QStringList{FormatCatalogueText(Txt_Script_CommandFailed(),
                                                      {"sendMessageToID", pageMessage}) +
                                  QStringLiteral(" | ") + pageMessage});
  EXPECT_EQ(CallsOf(QStringLiteral("sendMessageToID")), 1);

  bool contacts = false;
  n.OnGetAllContactList = [&](const TRetornoAllContacts&) { contacts = true; };
  n.GetAllContacts();
  EXPECT_TRUE(WaitFor([&] { return contacts; }));
  EXPECT_EQ(FReports.size(), 1);
}

}  // namespace
