// Test main of the component tests: the runtime settings object exists and has its
// settings file open before the application object, as in the demo program.
// Everything lives in a fresh temporary program folder holding the page script; the
// simulator's server runs beside it, every page load starting logged out so that each
// session shows a QR code.

#include "BrowserTest.h"

int main(int argc, char** argv) {
  TBrowserTestSetup LSetup;
  LSetup.ApplicationName = QStringLiteral("TNuntioTest");
  LSetup.SimulatorPage = QStringLiteral("index.html?login=0");
  return RunBrowserTests(argc, argv, LSetup);
}
