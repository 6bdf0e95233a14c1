#pragma once

// The set-up every browser test program (and browser benchmark) shares: Qt and
// Chromium headless, a home and temporary folders of the process's own
// (TestIsolation.h), a fresh temporary program folder the executable's paths point
// at, the runtime settings object, the application object, a dialog double that
// answers every box, and on request the simulator's loopback server with the web
// client address pointing at it.

#include <QLocale>
#include <QString>

#include <functional>
#include <optional>

class TDialogServiceDouble;
class TSimServer;

struct TBrowserTestSetup {
  // The executable's name inside the program folder.
  QString ExeName = QStringLiteral("tnuntio");
  // Copy the simulator's page script "js.abr" into the program folder.
  bool CopyPageScript = true;
  // Runs once the program folder exists, before the runtime settings object reads it.
  std::function<void()> PrepareProgramFolder;
  // Create the runtime settings object and start its main process; without it only
  // the headless variables and the application object are set up.
  bool Runtime = true;
  // Start the simulator's server and point "Web Client" at this page on it (for
  // example "index.html?login=0"); empty: no server.
  QString SimulatorPage;
  QString ApplicationName;
  bool QuitOnLastWindowClosed = true;
  // The default locale, set before the application object exists.
  std::optional<QLocale> Locale;
};

// Sets what runs Qt and Chromium headless, where the caller's environment has not:
// the offscreen platform, no GPU, no sandbox (the tests run as root in CI).
void SetHeadlessEnvironment();

// Owns the shared set-up for the life of a test program's main. Construct it first
// thing in main; Ok() is false when the runtime did not start (Error() says why).
class TBrowserTestEnvironment final {
 public:
  TBrowserTestEnvironment(int& PArgc, char** PArgv, const TBrowserTestSetup& PSetup);
  ~TBrowserTestEnvironment();
  TBrowserTestEnvironment(const TBrowserTestEnvironment&) = delete;
  TBrowserTestEnvironment& operator=(const TBrowserTestEnvironment&) = delete;

  bool Ok() const { return FError.isEmpty(); }
  QString Error() const { return FError; }

 struct TState;

 private:
  TState* FState;
  QString FError;
};

// The main of a GoogleTest browser test program: test discovery (--gtest_list_tests)
// starts nothing; otherwise the environment is built, PBeforeTests runs, every test
// runs, then PAfterTests. Returns RUN_ALL_TESTS's result, or 1 when the set-up failed.
int RunBrowserTests(int PArgc, char** PArgv, const TBrowserTestSetup& PSetup,
                    const std::function<void()>& PBeforeTests = {},
                    const std::function<void()>& PAfterTests = {});

// Valid while a TBrowserTestEnvironment exists.
QString TestRoot();           // the temporary root folder, without trailing '/'
QString TestProgramFolder();  // "<root>/app/"
QString TestTempFolder();     // "<root>/temp/"
TSimServer* TestSimServer();  // null without a SimulatorPage
TDialogServiceDouble& TestDialogs();
