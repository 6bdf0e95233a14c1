/*
 * Builds and tears down the fixture that browser tests run in. RunBrowserTests keeps one
 * TBrowserTestEnvironment on its stack; its constructor sets up folders, runtime, application and
 * server in that order and stops at the first failure, leaving the reason in FError. The free Test
 * functions reach the same state through GState.
 */
#include "BrowserTest.h"

#include "base/DialogService.h"
#include "base/ExePath.h"
#include "provisioning/ConfigCEF.h"
#include "SimServer.h"
#include "TestIsolation.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

// Dialogs stands before Installed, so the double outlives the scoped object built from it.
struct TBrowserTestEnvironment::TState {
  QTemporaryDir Root;
  std::unique_ptr<QApplication> App;
  TDialogServiceDouble Dialogs;
  std::unique_ptr<TScopedDialogService> Installed;
  std::unique_ptr<TSimServer> Server;
  bool Runtime = false;
};

namespace {
TBrowserTestEnvironment::TState* GState = nullptr;
}  // namespace

void SetHeadlessEnvironment() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox");
  // Unlike the two variables above, this one replaces whatever the caller had set.
  qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
}

TBrowserTestEnvironment::TBrowserTestEnvironment(int& PArgc, char** PArgv,
                                                 const TBrowserTestSetup& PSetup)
    : FState((IsolateTestProcess(), new TState)) {
  // TestProgramFolder() below reads the root through GState, so this comes first. The initializer
  // isolates the process before TState exists, so QTemporaryDir already sees the new TMPDIR.
  GState = FState;
  SetHeadlessEnvironment();
  if (!FState->Root.isValid()) {
    FError = QStringLiteral("no temporary folder: ") + FState->Root.errorString();
    return;
  }
  QDir().mkpath(TestProgramFolder());
  if (PSetup.CopyPageScript)
    QFile::copy(QStringLiteral(NUNTIO_SIMULATOR_DIR "/js.abr"), TestProgramFolder() + QStringLiteral("js.abr"));
  // Running after the copy lets the hook change or remove js.abr.
  if (PSetup.PrepareProgramFolder) PSetup.PrepareProgramFolder();

  if (PSetup.Runtime) {
    TExePath::SetOverride(TestProgramFolder() + PSetup.ExeName, TestTempFolder());
    CreateGlobalCEFApp();
    // Set before the start is tried, so the destructor also frees the runtime after a failed
    // start.
    FState->Runtime = true;
    if (!GlobalCEFApp->StartMainProcess()) {
      FError = QStringLiteral("the browser runtime did not start");
      return;
    }
  }

  if (PSetup.Locale) QLocale::setDefault(*PSetup.Locale);
  // Qt reads this attribute when the application object is constructed, so it has to be set before
  // that.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  FState->App = std::make_unique<QApplication>(PArgc, PArgv);
  if (!PSetup.ApplicationName.isEmpty()) QApplication::setApplicationName(PSetup.ApplicationName);
  QApplication::setQuitOnLastWindowClosed(PSetup.QuitOnLastWindowClosed);
  FState->Installed = std::make_unique<TScopedDialogService>(FState->Dialogs);

  if (!PSetup.SimulatorPage.isEmpty()) {
    FState->Server = std::make_unique<TSimServer>();
    if (!FState->Server->start()) {
      FError = QStringLiteral("simulator server: ") + FState->Server->errorString();
      return;
    }
    if (GlobalCEFApp != nullptr)
      GlobalCEFApp->UpdateIniFile(QString::fromUtf16(nuntio::kSecAddresses), QStringLiteral("Web Client"),
                                  FState->Server->url(PSetup.SimulatorPage).toString());
  }
}

TBrowserTestEnvironment::~TBrowserTestEnvironment() {
  // Server and dialog hook go while the application still exists, and the runtime is freed before
  // it too. Resetting an empty pointer does nothing, so this also works after a constructor that
  // returned early.
  FState->Server.reset();
  FState->Installed.reset();
  if (FState->Runtime) {
    FreeGlobalCEFApp();
    TExePath::Reset();
  }
  FState->App.reset();
  GState = nullptr;
  delete FState;
}

int RunBrowserTests(int PArgc, char** PArgv, const TBrowserTestSetup& PSetup,
                    const std::function<void()>& PBeforeTests,
                    const std::function<void()>& PAfterTests) {
  ::testing::InitGoogleTest(&PArgc, PArgv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();  // discovery: no browser
  // InitGoogleTest has already taken its own flags out of the arguments, so QApplication gets the
  // rest. The environment lives until the return, so PAfterTests can still use it.
  TBrowserTestEnvironment LEnvironment(PArgc, PArgv, PSetup);
  if (!LEnvironment.Ok()) {
    std::fprintf(stderr, "browser test set-up: %s\n", qPrintable(LEnvironment.Error()));
    return 1;
  }
  if (PBeforeTests) PBeforeTests();
  const int LResult = RUN_ALL_TESTS();
  if (PAfterTests) PAfterTests();
  return LResult;
}

QString TestRoot() { return GState->Root.path(); }
QString TestProgramFolder() { return GState->Root.path() + QStringLiteral("/app/"); }
QString TestTempFolder() { return GState->Root.path() + QStringLiteral("/temp/"); }
TSimServer* TestSimServer() { return GState->Server.get(); }
TDialogServiceDouble& TestDialogs() { return GState->Dialogs; }
