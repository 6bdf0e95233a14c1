// Test main of the component tests: the runtime settings object must exist and have
// its settings file open before the application object, as in the demo program.
// Everything lives in a fresh temporary program folder holding the page script.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "engine/DialogService.h"
#include "provisioning/ConfigCEF.h"
#include "provisioning/ExePath.h"

#include "ComponentTestSupport.h"

namespace {
QTemporaryDir* gProgramDir = nullptr;
TDialogServiceDouble* gDialogs = nullptr;
}  // namespace

QString TestProgramFolder() { return gProgramDir->path() + QStringLiteral("/app/"); }
TDialogServiceDouble& TestDialogs() { return *gDialogs; }

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();  // test discovery: no program, no browser
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

  QTemporaryDir programDir;
  gProgramDir = &programDir;
  const QString folder = TestProgramFolder();
  QDir().mkpath(folder);
  QFile::copy(QStringLiteral(NUNTIO_SIMULATOR_DIR "/js.abr"), folder + QStringLiteral("js.abr"));
  TExePath::SetOverride(folder + QStringLiteral("tnuntio"),
                        programDir.path() + QStringLiteral("/temp/"));

  CreateGlobalCEFApp();
  if (!GlobalCEFApp->StartMainProcess()) return 1;

  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("TNuntioTest"));

  TDialogServiceDouble dialogs;
  gDialogs = &dialogs;
  TScopedDialogService installed(dialogs);

  const int result = RUN_ALL_TESTS();
  FreeGlobalCEFApp();
  TExePath::Reset();
  return result;
}
