#pragma once

// TestProgramFolder() and TestDialogs() come from the shared browser test support.
#include "base/DialogService.h"
#include "BrowserTest.h"

#include <QString>
#include <QTest>
#include <QVariant>
#include <QWebEnginePage>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "SimPage.h"
#include "component/Nuntio.h"
#include "console/Console.h"

// Readable QString values in test failure messages.
inline std::ostream& operator<<(std::ostream& os, const QString& s) {
  return os << s.toStdString();
}

// Runs a script in the page of the process-wide console and waits for its value (an
// invalid value without a console).
inline QVariant ConsolePageEval(const QString& PScript) {
  return SimEval(FrmConsole ? FrmConsole->Page() : nullptr, PScript);
}

// Starts a session whose login codes reach the host only through its event, and waits
// until one more has arrived. PQrCodes counts the codes the host's OnGetQrCode received.
inline void StartSessionAndWaitQr(TNuntio& PNuntio, const int& PQrCodes) {
  const int VBefore = PQrCodes;
  PNuntio.SetFormQrCodeType(Ft_None);
  PNuntio.FormQrCodeStart(false);
  ASSERT_TRUE(FrmConsole);
  ASSERT_TRUE(QTest::qWaitFor([&] { return PQrCodes > VBefore; }, 60000)) << "no QR code event";
}

// StartSessionAndWaitQr, then scans the simulator's code and waits for the login.
// PDetails, when given, says more when the login does not come.
inline void LogInThroughTheSimulator(TNuntio& PNuntio, const int& PQrCodes,
                                     const std::function<QString()>& PDetails = {}) {
  ASSERT_NO_FATAL_FAILURE(StartSessionAndWaitQr(PNuntio, PQrCodes));
  // The code may be read while the page still shows its loading view.
  ASSERT_TRUE(QTest::qWaitFor(
      [] { return ConsolePageEval(QStringLiteral("__nuntioSim.scan()")).toBool(); }, 15000))
      << ConsolePageEval(QStringLiteral("JSON.stringify(__nuntioSim.state())")).toString();
  ASSERT_TRUE(QTest::qWaitFor([&] { return PNuntio.Authenticated(); }, 30000))
      << (PDetails ? PDetails() : QString());
}

// Ends what a test left running: a session still open is disconnected, and the wait
// (bounded) lasts until the process-wide console is gone, so the next test starts from none.
inline void EndSession(TNuntio& PNuntio) {
  if (FrmConsole && PNuntio.Status() != Nuntio_Destroy) {
    try {
      PNuntio.Disconnect();
    } catch (...) {
    }
  }
  (void)QTest::qWaitFor([] { return FrmConsole.isNull(); }, 5000);
}
