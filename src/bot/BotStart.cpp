/*
 * Stop signals and a time bound meet in one place here: the handler leaves the signal's number in
 * GSignal and a byte in the pipe, and a watch thread polls that number and the clock every tick.
 * While the main thread keeps asking Due(), it handles the ending itself; once a reason has stood
 * unanswered for the grace time, the watch ends the process. The folder, lock, sandbox and
 * settings checks run apart from the watch and report a reason as text. The name of a newly
 * created settings file is shared under a mutex, because the watch thread may have to remove that
 * file.
 */
#include "bot/BotStart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

#include "base/ExePath.h"
#include "bot/BotProtocol.h"

namespace {

int GSignalPipe[2] = {-1, -1};
std::mutex GCreatedSettingsLock;
QString GCreatedSettings;  // under GCreatedSettingsLock
volatile std::sig_atomic_t GSignal = 0;

// Restricted to calls allowed in a signal handler. errno is put back because write may change it
// under the code that was interrupted. If the pipe is full the byte is lost, but GSignal still
// holds the signal.
void OnSignal(int PSignal) {
  const int VSaved = errno;
  GSignal = PSignal;
  const char VByte = static_cast<char>(PSignal);
  [[maybe_unused]] const ssize_t VWritten = ::write(GSignalPipe[1], &VByte, 1);
  errno = VSaved;
}

// Monotonic, so setting the system's clock neither shortens nor stretches the start's bound.
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// How long the watch leaves the main thread to notice a due stop before it ends the
// process itself.
constexpr std::int64_t kGraceMs = 1000;
constexpr auto kTick = std::chrono::milliseconds(20);

QString Errno() { return QString::fromLocal8Bit(std::strerror(errno)); }

}  // namespace

namespace BotStart {

bool InstallSignalHandlers() {
  // The pipe must exist before the handlers, which write to it; a repeated call keeps the first
  // pipe.
  if (GSignalPipe[0] < 0 && ::pipe2(GSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction VAction {};
  VAction.sa_handler = OnSignal;
  sigemptyset(&VAction.sa_mask);
  VAction.sa_flags = SA_RESTART;
  if (::sigaction(SIGINT, &VAction, nullptr) != 0 || ::sigaction(SIGTERM, &VAction, nullptr) != 0)
    return false;
  // A starter that blocked the two signals before it started the program (the gateway
  // does) has them wait while the system loads it: a signal that came meanwhile is taken
  // by the handler now.
  sigset_t VStops;
  sigemptyset(&VStops);
  sigaddset(&VStops, SIGINT);
  sigaddset(&VStops, SIGTERM);
  // This changes the mask of the calling thread only; threads it starts later inherit the result.
  return ::pthread_sigmask(SIG_UNBLOCK, &VStops, nullptr) == 0;
}

int SignalFd() { return GSignalPipe[0]; }

void DropSettingsOnFailure(const QString& PFileName) {
  std::lock_guard VLock(GCreatedSettingsLock);
  GCreatedSettings = PFileName;
}

// Forgets the name afterwards, so a second call removes nothing.
void DropSettingsOfFailedStart() {
  std::lock_guard VLock(GCreatedSettingsLock);
  if (!GCreatedSettings.isEmpty()) QFile::remove(GCreatedSettings);
  GCreatedSettings.clear();
}

int PendingSignal() { return GSignal; }

QString DataFolder(const QString& PArgument, QString& PError) {
  if (PArgument.isEmpty()) return TExePath::ExeFolder();
  // A relative argument counts from the current directory: "../x" given in /srv/bot becomes
  // /srv/x.
  const QString VFolder = QDir::cleanPath(QDir::current().absoluteFilePath(PArgument));
  if (!QFileInfo(VFolder).isDir()) {
    if (!QDir().mkpath(VFolder)) {
      PError = QStringLiteral("cannot create the data folder %1").arg(VFolder);
      return {};
    }
    ::chmod(QFile::encodeName(VFolder).constData(), 0700);
  }
  if (!QFileInfo(VFolder).isWritable()) {
    PError = QStringLiteral("the data folder %1 cannot be written").arg(VFolder);
    return {};
  }
  return IncludeTrailingPathDelimiter(VFolder);
}

// A successful call leaves the descriptor open on purpose, since closing it would release the
// lock. The flock belongs to this one opening of the file, so a second call for the same folder
// answers Busy even within the same process.
TLock LockDataFolder(const QString& PFolder, QString& PError) {
  const QString VName = IncludeTrailingPathDelimiter(PFolder) + QStringLiteral(".lock");
  // Kept open (and locked) until the process ends.
  const int VFd =
      ::open(QFile::encodeName(VName).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (VFd < 0) {
    PError = QStringLiteral("cannot open the lock file %1: %2").arg(VName, Errno());
    return TLock::Failed;
  }
  if (::flock(VFd, LOCK_EX | LOCK_NB) == 0) return TLock::Held;
  // Taken at once, before later calls can change errno.
  const bool VBusy = errno == EWOULDBLOCK;
  PError = VBusy
               ? QStringLiteral("another tnuntio-bot already uses the data folder %1").arg(PFolder)
               : QStringLiteral("cannot lock %1: %2").arg(VName, Errno());
  ::close(VFd);
  return VBusy ? TLock::Busy : TLock::Failed;
}

QString SandboxProblem() {
  if (::geteuid() != 0) return {};
  if (!qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) return {};
  // Only the exact word counts: "--a --no-sandbox" passes, "--no-sandbox=1" does not.
  if (qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS")
          .split(u' ')
          .contains(QStringLiteral("--no-sandbox")))
    return {};
  return QStringLiteral(
      "the browser does not run as root with its sandbox: run tnuntio-bot as another user, "
      "or set QTWEBENGINE_DISABLE_SANDBOX=1 to run it as root without the sandbox");
}

// stat follows links, so a link to a regular file is accepted. An empty file passes too: its first
// read returns 0.
QString SettingsFileProblem(const QString& PFileName) {
  const QByteArray VName = QFile::encodeName(PFileName);
  struct stat VStat {};
  if (::stat(VName.constData(), &VStat) != 0) {
    if (errno == ENOENT) return {};
    return QStringLiteral("the settings file %1 cannot be read: %2").arg(PFileName, Errno());
  }
  if (!S_ISREG(VStat.st_mode))
    return QStringLiteral("the settings file %1 is not a regular file").arg(PFileName);
  const int VFd = ::open(VName.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (VFd < 0)
    return QStringLiteral("the settings file %1 cannot be read: %2").arg(PFileName, Errno());
  QString VProblem;
  char VBuffer[65536];
  for (;;) {
    const ssize_t n = ::read(VFd, VBuffer, sizeof VBuffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      VProblem = QStringLiteral("the settings file %1 cannot be read: %2").arg(PFileName, Errno());
      break;
    }
    if (n == 0) break;
    // One NUL is enough to refuse: UTF-16 stores "[" as 5B and 00.
    if (std::memchr(VBuffer, '\0', static_cast<size_t>(n)) != nullptr) {
      VProblem = QStringLiteral(
                     "the settings file %1 is not text (it holds NUL bytes; a settings file is "
                     "UTF-8 or Latin-1 text, not UTF-16)")
                     .arg(PFileName);
      break;
    }
  }
  ::close(VFd);
  return VProblem;
}

}  // namespace BotStart

// ---------------------------------------------------------------- start watch

TStartWatch::TStartWatch(int PTimeoutSec) : FStartedMs(NowMs()), FTimeoutSec(PTimeoutSec) {
  FThread = std::thread([this] { Run(); });
}

TStartWatch::~TStartWatch() {
  HandOver();
  if (FThread.joinable()) FThread.join();
}

void TStartWatch::SetTimeoutSec(int PTimeoutSec) { FTimeoutSec = PTimeoutSec; }

std::int64_t TStartWatch::RemainingMs() const {
  // Widened before multiplying, because 3,000,000 s in milliseconds no longer fits a 32-bit int.
  // With a start at 5,000, a bound of 120 s and the clock at 65,000, 60,000 ms remain.
  return std::max<std::int64_t>(0, FStartedMs + FTimeoutSec.load() * std::int64_t{1000} - NowMs());
}

// A signal wins over a timeout when both are due. The acknowledgement is never withdrawn: the
// watch thread stops on it, so after any answer but None the caller alone must bring the process
// to its end.
TStartWatch::TDue TStartWatch::Due() {
  TDue VDue = TDue::None;
  if (BotStart::PendingSignal() != 0)
    VDue = TDue::Signal;
  else if (RemainingMs() == 0)
    VDue = TDue::Timeout;
  if (VDue != TDue::None) FAcknowledged = true;
  return VDue;
}

// Does not wait for the thread; the destructor does, after calling this again, which is harmless.
void TStartWatch::HandOver() {
  {
    std::lock_guard VLock(FLock);
    FHandedOver = true;
  }
  FWake.notify_all();
}

QString TStartWatch::TimeoutText(int PTimeoutSec) {
  return QStringLiteral("no login code and no session within %1 s (StartTimeout)").arg(PTimeoutSec);
}

// Holds FLock except while waiting, so a HandOver that comes once the ending has begun blocks
// instead of letting the start go on.
void TStartWatch::Run() {
  std::int64_t VDueSinceMs = -1;
  std::unique_lock VLock(FLock);
  while (!FHandedOver) {
    FWake.wait_for(VLock, kTick);
    if (FHandedOver || FAcknowledged) break;
    const bool VSignal = BotStart::PendingSignal() != 0;
    if (!VSignal && RemainingMs() > 0) continue;
    // The grace counts from the first tick that saw a reason: seen at 120,000 ms, the process ends
    // at the first tick from 121,000 on. The signal is read anew each tick, so one arriving during
    // a timeout's grace turns the ending into exit code 0.
    if (VDueSinceMs < 0) VDueSinceMs = NowMs();
    if (NowMs() - VDueSinceMs < kGraceMs) continue;
    // The main thread has not looked for a second: it is inside a long step.
    if (VSignal) BotOutput::WriteLastAndExit(StoppedLine(BotExit_Ok), BotExit_Ok);
    BotOutput::Write(ErrorLine(BotProtocol::Code::kStartFailed, TimeoutText(FTimeoutSec)));
    // Must come before the last line, as that call does not return.
    BotStart::DropSettingsOfFailedStart();
    BotOutput::WriteLastAndExit(StoppedLine(BotExit_StartFailed), BotExit_StartFailed);
  }
}
