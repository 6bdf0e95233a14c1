// tnuntio-bot: the component on a machine without a screen. Events are JSON lines on
// stdout, commands JSON lines on stdin, logs go to stderr. Every subprocess of the
// browser runtime runs this same executable: StartMainProcess tells them apart.

#include <QApplication>

#include <cstdio>
#include <cstring>

#include "Version.h"
#include "base/ExePath.h"
#include "bot/Bot.h"
#include "bot/BotSettings.h"
#include "console/FrmConfigNetWork.h"
#include "provisioning/ConfigCEF.h"

namespace {

constexpr char kUsage[] =
    "Usage: tnuntio-bot [--qr-png FILE] [--help] [--version]\n"
    "\n"
    "Runs the messaging component without a screen. Settings: ConfTNuntio.ini beside\n"
    "the executable (section [Bot] and [Bot Rule <n>] for the auto-replies).\n"
    "Events: JSON lines on stdout. Commands: JSON lines on stdin. Logs: stderr.\n"
    "SIGINT or SIGTERM ends the session in order and exits 0.\n"
    "\n"
    "  --qr-png FILE  write the login code to FILE (PNG) instead of printing it\n"
    "  --help         this text\n"
    "  --version      the program's version\n"
    "\n"
    "Exit codes: 0 orderly end, 1 start failed, 2 bad arguments.\n";

struct TGlobalCEFAppGuard final {
  ~TGlobalCEFAppGuard() { FreeGlobalCEFApp(); }
};

bool IsBrowserSubprocess(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--type=", 7) == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char* argv[]) {
  TBotOptions VOptions;
  if (!IsBrowserSubprocess(argc, argv)) {
    for (int i = 1; i < argc; ++i) {
      const char* VArg = argv[i];
      if (std::strcmp(VArg, "--help") == 0 || std::strcmp(VArg, "-h") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
      }
      if (std::strcmp(VArg, "--version") == 0) {
        std::printf("tnuntio-bot %s\n", TNUNTIO_VERSION_STRING);
        return 0;
      }
      if (std::strcmp(VArg, "--qr-png") == 0 && i + 1 < argc) {
        VOptions.QrPngFile = QString::fromLocal8Bit(argv[++i]);
        continue;
      }
      std::fprintf(stderr, "tnuntio-bot: unknown argument \"%s\"\n\n%s", VArg, kUsage);
      return 2;
    }
    // No screen unless the caller chose a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  }

  TGlobalCEFAppGuard VFreeRuntime;
  CreateGlobalCEFApp();
  try {
    if (!GlobalCEFApp->StartMainProcess()) return 0;
  } catch (const std::exception& VError) {
    std::fprintf(stderr, "tnuntio-bot: cannot start the browser runtime: %s\n", VError.what());
    return 1;
  }

  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication VApp(argc, argv);
  QApplication::setApplicationName(QStringLiteral("tnuntio-bot"));
  QApplication::setQuitOnLastWindowClosed(false);
  if (!TNuntioBot::InstallSignalHandlers()) {
    std::fprintf(stderr, "tnuntio-bot: cannot install the signal handlers\n");
    return 1;
  }
  ApplyStoredNetworkSettings();

  TNuntioBot VBot(TBotSettings::Read(*GlobalCEFApp->IniFile(), TExePath::ExeFolder()), VOptions);
  if (!VBot.Start()) return 1;
  return QApplication::exec();
}
