// Test main of the component tests: the runtime settings object exists and has its
// settings file open before the application object, as in the demo program.
// Everything lives in a fresh temporary program folder holding the page script.

#include "BrowserTest.h"

int main(int argc, char** argv) {
  TBrowserTestSetup LSetup;
  LSetup.ApplicationName = QStringLiteral("TNuntioTest");
  return RunBrowserTests(argc, argv, LSetup);
}
