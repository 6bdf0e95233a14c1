#pragma once

// What the bot does before its event loop runs: the stop signals, caught before the
// first line is written (and from exec on when the starter holds them blocked); the watch that keeps the start within its time bound and honours a
// signal while the main thread is busy; the data folder and its lock; and the checks
// that refuse a start that cannot work, each with a reason a person can act on.

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace BotStart {
// Installs the SIGINT and SIGTERM handlers, then unblocks the two signals: a starter
// may hold them blocked across the program's start (from before exec on), and one that
// came meanwhile is taken now. Each signal is noted (PendingSignal) and written to a
// pipe whose read end (SignalFd, non-blocking) the event loop watches. False when they
// cannot be installed.
bool InstallSignalHandlers();
int SignalFd();
// The last stop signal received, 0 for none. Any thread.
int PendingSignal();

// The session's folder for PArgument ("--data"; empty: the executable's folder), made
// absolute and created owner-only when missing. Empty, with PError, when it is no
// usable folder.
QString DataFolder(const QString& PArgument, QString& PError);

enum class TLock : std::uint8_t { Held, Busy, Failed };
// Locks PFolder for the life of the process (an exclusive flock on PFolder/.lock, not
// inherited by child processes). Busy when another process holds it.
TLock LockDataFolder(const QString& PFolder, QString& PError);

// Why the browser would refuse to start in this environment, or empty: as root its
// sandbox cannot run, so it must be switched off explicitly.
QString SandboxProblem();

// Why a settings file that exists cannot serve, or empty (also when it does not exist:
// the defaults then apply). It must be a regular file that can be read whole, and text:
// UTF-8 or Latin-1 without NUL bytes (which a UTF-16 file is full of).
QString SettingsFileProblem(const QString& PFileName);

// The settings file this start creates (none was there before it): removed again by
// DropSettingsOfFailedStart, which a failed start calls as the process ends, so a start
// that could not work leaves no settings file behind.
void DropSettingsOnFailure(const QString& PFileName);
void DropSettingsOfFailedStart();
}  // namespace BotStart

// Watches the start from a thread of its own until the event loop takes over. The
// main thread asks Due() between the steps of its start and ends in order when a stop
// signal came or the start's time ran out. Should it not ask within a second (a step
// that works for long without a pause), the watch itself ends the process: "stopped"
// with exit code 0 after a signal; after the time bound one "error" event
// (start_failed), then "stopped" with exit code 1.
class TStartWatch final {
 public:
  enum class TDue : std::uint8_t { None, Signal, Timeout };

  // The bound counts from the construction.
  explicit TStartWatch(int PTimeoutSec);
  ~TStartWatch();
  TStartWatch(const TStartWatch&) = delete;
  TStartWatch& operator=(const TStartWatch&) = delete;

  // The start's bound once the settings are read, still counted from the construction.
  void SetTimeoutSec(int PTimeoutSec);
  int TimeoutSec() const { return FTimeoutSec.load(); }
  // Milliseconds left of the bound (at least 0).
  std::int64_t RemainingMs() const;
  // What the main thread must act on now. Anything but None also tells the watch that
  // the main thread acts on it.
  TDue Due();
  // The event loop runs and watches signals and the bound itself: the thread ends.
  void HandOver();

  // The text of the error event when the bound passes.
  static QString TimeoutText(int PTimeoutSec);

 private:
  void Run();

  const std::int64_t FStartedMs;
  std::atomic<int> FTimeoutSec;
  std::atomic<bool> FAcknowledged{false};
  std::mutex FLock;
  std::condition_variable FWake;
  bool FHandedOver = false;
  std::thread FThread;
};
