// tnuntio-bot: the component on a machine without a screen. Events are JSON lines on
// stdout, commands JSON lines on stdin, logs go to stderr.
//
// The start runs in steps, each of which may be the one a stop signal or the start's
// time bound interrupts: the signal handlers come first, then the arguments, the first
// line ("hello"), the data folder and its lock, the checks that refuse a start that
// cannot work, the runtime settings, the application object, the component; the
// session itself starts from the event loop.

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QTimer>

#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <optional>

#include "Version.h"
#include "base/ExePath.h"
#include "base/IniFile.h"
#include "bot/Bot.h"
#include "bot/BotProtocol.h"
#include "bot/BotSettings.h"
#include "bot/BotStart.h"
#include "console/FrmConfigNetWork.h"
#include "provisioning/ConfigCEF.h"

namespace {

constexpr char kUsage[] =
    "Usage: tnuntio-bot [--data DIR] [--config FILE] [--qr-png FILE] [--help] [--version]\n"
    "\n"
    "Runs the messaging component without a screen. Events: JSON lines on stdout (the\n"
    "first one \"hello\", the last one \"stopped\"). Commands: JSON lines on stdin. Logs:\n"
    "stderr. SIGINT or SIGTERM ends the session in order and exits 0.\n"
    "\n"
    "  --data DIR     keep every file of the session (settings, browser profile, media,\n"
    "                 send folder, logs, login picture) in DIR, created when missing;\n"
    "                 default: the executable's folder\n"
    "  --config FILE  the settings file to read (default: ConfTNuntio.ini in the data\n"
    "                 folder); section [Bot] and [Bot Rule <n>] for the auto-replies\n"
    "  --qr-png FILE  write the login code to FILE (PNG) instead of printing it\n"
    "  --help         this text\n"
    "  --version      the program's version\n"
    "\n"
    "Exit codes: 0 orderly end, 1 start failed, 2 bad arguments, 3 logged out (a new\n"
    "start needs a new scan), 4 the connection was lost and AutoReconnect is off.\n";

struct TGlobalCEFAppGuard final {
  ~TGlobalCEFAppGuard() { FreeGlobalCEFApp(); }
};

bool IsBrowserSubprocess(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--type=", 7) == 0) return true;
  return false;
}

struct TArguments {
  QString Data, Config;
  TBotOptions Options;
  QString Problem;  // empty: understood
  bool Help = false, Version = false;
};

TArguments ParseArguments(int argc, char* argv[]) {
  TArguments V;
  for (int i = 1; i < argc; ++i) {
    const char* VArg = argv[i];
    if (std::strcmp(VArg, "--help") == 0 || std::strcmp(VArg, "-h") == 0) {
      V.Help = true;
      continue;
    }
    if (std::strcmp(VArg, "--version") == 0) {
      V.Version = true;
      continue;
    }
    QString* VValue = std::strcmp(VArg, "--qr-png") == 0   ? &V.Options.QrPngFile
                      : std::strcmp(VArg, "--data") == 0   ? &V.Data
                      : std::strcmp(VArg, "--config") == 0 ? &V.Config
                                                           : nullptr;
    if (VValue == nullptr) {
      V.Problem = QStringLiteral("unknown argument \"%1\"").arg(QString::fromLocal8Bit(VArg));
      return V;
    }
    if (i + 1 >= argc || argv[i + 1][0] == '\0') {
      V.Problem = QStringLiteral("%1 needs a value").arg(QString::fromLocal8Bit(VArg));
      return V;
    }
    *VValue = QString::fromLocal8Bit(argv[++i]);
  }
  return V;
}

// Ends a start that did not reach the event loop: its error (when given), then
// "stopped" with the code. A settings file the start created goes with a failed start
// (once the process's objects are gone, in main).
int EndStart(int PExitCode, const char* PCode = nullptr, const QString& PError = {}) {
  if (PCode) {
    BotOutput::Write(ErrorLine(PCode, PError));
    std::fprintf(stderr, "tnuntio-bot: %s\n", qPrintable(PError));
  }
  BotOutput::WriteLast(StoppedLine(PExitCode));
  return PExitCode;
}

// What the start must stop for now, as the process's exit code.
std::optional<int> Interrupted(TStartWatch& PWatch) {
  switch (PWatch.Due()) {
    case TStartWatch::TDue::Signal:
      return EndStart(BotExit_Ok);
    case TStartWatch::TDue::Timeout:
      return EndStart(BotExit_StartFailed, BotProtocol::Code::kStartFailed,
                      TStartWatch::TimeoutText(PWatch.TimeoutSec()));
    case TStartWatch::TDue::None:
      break;
  }
  return std::nullopt;
}

}  // namespace

int RunBot(int argc, char* argv[]) {
  if (IsBrowserSubprocess(argc, argv)) {
    TGlobalCEFAppGuard VFreeRuntime;
    CreateGlobalCEFApp();
    try {
      GlobalCEFApp->StartMainProcess();
    } catch (const std::exception&) {
      return 1;
    }
    return 0;
  }
  // First of all: a stop signal at any later moment ends the start in order (and one that
  // came earlier, held blocked by the starter, now).
  if (!BotStart::InstallSignalHandlers()) {
    std::fputs("tnuntio-bot: cannot install the signal handlers\n", stderr);
    return BotExit_StartFailed;
  }

  TArguments VArgs = ParseArguments(argc, argv);
  if (VArgs.Problem.isEmpty() && VArgs.Help) {
    std::fputs(kUsage, stdout);
    return BotExit_Ok;
  }
  if (VArgs.Problem.isEmpty() && VArgs.Version) {
    std::printf("tnuntio-bot %s\n", TNUNTIO_VERSION_STRING);
    return BotExit_Ok;
  }

  const QString VDataShown = VArgs.Data.isEmpty()
                                 ? TExePath::ExeFolder()
                                 : QDir::cleanPath(QDir::current().absoluteFilePath(VArgs.Data));
  BotOutput::Write(EventLine({{QStringLiteral("type"), QStringLiteral("hello")},
                              {QStringLiteral("protocol"), BotProtocol::kVersion},
                              {QStringLiteral("version"), QStringLiteral(TNUNTIO_VERSION_STRING)},
                              {QStringLiteral("pid"), static_cast<qint64>(::getpid())},
                              {QStringLiteral("data"), QDir::cleanPath(VDataShown)}}));
  const QString VConfig =
      VArgs.Config.isEmpty() ? QString()
                             : QDir::cleanPath(QDir::current().absoluteFilePath(VArgs.Config));
  // The file to read must be there: a name mistyped would otherwise become a new settings
  // file holding the defaults (the real service's address among them).
  if (VArgs.Problem.isEmpty() && !VConfig.isEmpty() && !QFileInfo::exists(VConfig))
    VArgs.Problem = QStringLiteral("the settings file %1 (--config) does not exist").arg(VConfig);
  if (!VArgs.Problem.isEmpty()) {
    std::fprintf(stderr, "tnuntio-bot: %s\n\n%s", qPrintable(VArgs.Problem), kUsage);
    return EndStart(BotExit_BadArguments, BotProtocol::Code::kInvalidArgument, VArgs.Problem);
  }

  // The start's bound counts from here; the settings may set another.
  TStartWatch VWatch(TBotSettings{}.StartTimeoutSec);
  QString VProblem;
  const QString VData = BotStart::DataFolder(VArgs.Data, VProblem);
  if (VData.isEmpty())
    return EndStart(BotExit_StartFailed, BotProtocol::Code::kStartFailed, VProblem);
  switch (BotStart::LockDataFolder(VData, VProblem)) {
    case BotStart::TLock::Held:
      break;
    case BotStart::TLock::Busy:
      return EndStart(BotExit_StartFailed, BotProtocol::Code::kDataLocked, VProblem);
    case BotStart::TLock::Failed:
      return EndStart(BotExit_StartFailed, BotProtocol::Code::kStartFailed, VProblem);
  }
  TExePath::SetDataFolder(VData);
  if (const QString VSandbox = BotStart::SandboxProblem(); !VSandbox.isEmpty())
    return EndStart(BotExit_StartFailed, BotProtocol::Code::kStartFailed, VSandbox);
  const QString VSettingsFile =
      VConfig.isEmpty() ? VData + QLatin1String(nuntio::kConfigFileName) : VConfig;
  // The runtime writes its keys at the start; a start that fails must not leave a settings
  // file where there was none.
  if (!QFileInfo::exists(VSettingsFile)) BotStart::DropSettingsOnFailure(VSettingsFile);
  // The settings class's own verdict (unreadable, past its bounds), then whether it is text.
  QString VUnreadable = TIniFile(VSettingsFile).LoadError();
  if (VUnreadable.isEmpty()) VUnreadable = BotStart::SettingsFileProblem(VSettingsFile);
  if (!VUnreadable.isEmpty())
    return EndStart(BotExit_StartFailed, BotProtocol::Code::kSettingsUnreadable, VUnreadable);
  if (auto VEnd = Interrupted(VWatch)) return *VEnd;

  // No screen unless the caller chose a platform.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  TGlobalCEFAppGuard VFreeRuntime;
  CreateGlobalCEFApp();
  GlobalCEFApp->SetSettingsFileName(VSettingsFile);
  try {
    if (!GlobalCEFApp->StartMainProcess()) return EndStart(BotExit_Ok);
  } catch (const std::exception& VError) {
    return EndStart(BotExit_StartFailed, BotProtocol::Code::kStartFailed,
                    QStringLiteral("cannot start the browser runtime: ") +
                        QString::fromUtf8(VError.what()).trimmed());
  }
  if (auto VEnd = Interrupted(VWatch)) return *VEnd;

  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication VApp(argc, argv);
  QApplication::setApplicationName(QStringLiteral("tnuntio-bot"));
  QApplication::setQuitOnLastWindowClosed(false);
  ApplyStoredNetworkSettings();
  TBotSettings VSettings = TBotSettings::Read(*GlobalCEFApp->IniFile(), VData);
  VWatch.SetTimeoutSec(VSettings.StartTimeoutSec);
  if (auto VEnd = Interrupted(VWatch)) return *VEnd;

  // The page script may be downloaded while the component is made: that download ends
  // at the start's bound at the latest, and the start then ends there.
  GlobalCEFApp->SetJsDownloadDeadline(QDeadlineTimer(VWatch.RemainingMs(), Qt::PreciseTimer));
  TNuntioBot VBot(std::move(VSettings), VArgs.Options);
  const bool VPrepared = VBot.Prepare();
  GlobalCEFApp->SetJsDownloadDeadline(QDeadlineTimer(QDeadlineTimer::Forever));
  if (!VPrepared) return EndStart(BotExit_StartFailed);
  if (auto VEnd = Interrupted(VWatch)) return *VEnd;
  // From the first turn of the event loop on, the bot watches the signals and the
  // start's bound itself.
  QTimer::singleShot(0, &VBot, [&] {
    VWatch.HandOver();
    VBot.Begin(VWatch.RemainingMs());
  });
  return QApplication::exec();
}

int main(int argc, char* argv[]) {
  const int VExitCode = RunBot(argc, argv);
  if (VExitCode == BotExit_StartFailed) BotStart::DropSettingsOfFailedStart();
  return VExitCode;
}
