#pragma once

// One session: a tnuntio-bot process with its own data folder, spoken to in protocol 1
// (JSON lines on its stdin and stdout), supervised. A bot that crashes, exits or hangs
// (no hello at start, no answer to a liveness check) is started again after 1, 2, 4 …
// 60 s; a bot that logged out (exit 3) stays down, as does one that refused its
// arguments (exit 2) or speaks another protocol. Every line the bot writes and every
// change the supervisor makes goes to the supervisor's event path as a draft; what the
// session shows (its State) changes only when a committed event comes back through Apply.
// The gateway's own commands (the liveness check, the question for the account's number)
// are answered in the read path and are no events: clients never see them. Liveness is
// judged there too, apart from the outbox; while the outbox holds back too much of the
// session's output (HoldOutput), the bot's stdout is not read, so its lines wait in the
// pipe and in the bot, and no liveness check is judged.

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QSet>
#include <QString>

#include <functional>

#include "gateway/GatewayConfig.h"
#include "gateway/Store.h"

class QSocketNotifier;
class QTimer;

// What the API shows of a session, built from its committed events alone.
struct TSessionState final {
  // stopped, starting, qr (waiting for the scan), online, restarting, logged_out (down
  // for good until started again, which needs a new scan), failed (down: the bot
  // refused its arguments, or speaks another protocol).
  QString Status = QStringLiteral("stopped");
  QString Since;       // time of the event that set Status
  QString Reason;      // why it was set, for stopped, restarting, logged_out and failed
  int RetryInSec = 0;  // restarting: the back-off before the next start
  QString BotStatus;   // the bot's last status name
  bool Authenticated = false;
  QString Number;  // the account's own number, once logged in
  qint64 Pid = 0;  // the bot's process id (from its hello), 0 when not running
  QString BotVersion;
  int Restarts = 0;       // since the gateway started
  QJsonObject LastError;  // the bot's last "error" event (code, error, text, time)
  QJsonObject Qr;         // the login code on show: code, size, text; empty when none
  qint64 LastEventId = 0;
};

// How a command sent to a bot ended.
struct TCommandResult final {
  enum class TKind {
    Answer,      // the bot answered (Answer holds the event's object)
    Timeout,     // no answer within the bound
    NotRunning,  // no bot process to send it to
    Ended,       // the process ended before it answered
    Overloaded,  // the bot is not reading its input
  };
  TKind Kind = TKind::Answer;
  QJsonObject Answer;
};
using TCommandDone = std::function<void(const TCommandResult&)>;

class TSession final : public QObject {
  Q_OBJECT

 public:
  // What the supervisor lends each session.
  struct TContext {
    const TGatewayConfig* Config = nullptr;
    // Takes the session's drafts into the outbox; committed ones come back through Apply.
    std::function<void(TSession&, QList<TEventDraft>)> Publish;
  };

  TSession(const TSessionRow& PRow, TContext PContext, QObject* PParent = nullptr);
  // A bot still running is killed with its process group.
  ~TSession() override;

  const QString& Name() const { return FRow.Name; }
  // The bot's data folder: <SessionsFolder>/<name>.
  QString Folder() const;
  const TSessionRow& Row() const { return FRow; }
  void SetWanted(TWanted P) { FRow.Wanted = P; }
  const TSessionState& State() const { return FState; }
  // The running bot's process id as the system knows it; 0 when none runs.
  qint64 ProcessId() const;

  // Starts the bot now (writing its settings file first); a pending restart is cancelled.
  // Nothing happens while a bot runs.
  void Start();
  // The session is to start soon (the supervisor starts many one by one): shown as
  // starting until it does, or until Stop.
  void Queue();
  bool Queued() const { return FQueued; }
  // The next restart after a failure waits 1 s again.
  void ResetBackoff() { FBackoff = 0; }
  // Ends the bot in order (SIGTERM), killed with its process group after StopTimeout.
  // PDone runs once no process is left (at once when none runs); no restart follows.
  // PReason goes into the "stopped" event.
  void Stop(const QString& PReason, std::function<void()> PDone);
  // Sends PCommand (without "id": the session numbers it) and calls PDone once: with the
  // answer, or when PTimeoutMs pass, the bot ends, none runs or it reads nothing.
  void Command(QJsonObject PCommand, int PTimeoutMs, TCommandDone PDone);
  // Takes in one of its committed events.
  void Apply(const TOutboxEvent& PEvent);
  // Stops (PHold) or resumes reading the bot's output.
  void HoldOutput(bool PHold);
  bool OutputHeld() const { return FOutputHeld; }

 private:
  struct TPending {
    TCommandDone Done;
    QTimer* Timer = nullptr;
  };

  qint64 Send(QJsonObject PCommand, int PTimeoutMs, TCommandDone PDone);
  // A command of the gateway's own: its answer is taken in the read path, never published.
  void Ask(QJsonObject PCommand, int PTimeoutMs, TCommandDone PDone);
  void TakeAnswer(const QJsonObject& PAnswer);
  void SawHello(const QJsonObject& PHello);
  void CloseOut();
  void Publish(const QString& PType, const QJsonObject& PObject);
  void PublishState(const QString& PState, QJsonObject PFields = {});
  bool WriteSettings(QString& PError);
  void ReadStdout();
  // Reads what the pipe holds into FOut, at most one turn's worth; the bytes read.
  qsizetype TakePipe();
  void SplitLines();
  void ReadStderr();
  void Finished(int PExitCode, QProcess::ExitStatus PStatus, bool PFailedToStart);
  void KillGroup();
  void Hung(const QString& PWhat);
  void Probe();
  void ScheduleRestart(const QString& PReason, QJsonObject PFields);
  void FinishPending(TCommandResult::TKind PKind);

  TSessionRow FRow;
  TContext FContext;
  TSessionState FState;
  QProcess* FProcess = nullptr;
  // The read end of the bot's stdout: a pipe of the session's own, so reading it can stop.
  int FOutFd = -1;
  QSocketNotifier* FOutNotifier = nullptr;
  bool FOutputHeld = false;
  bool FQueued = false;
  bool FHeldDuringProbe = false;  // the outstanding liveness check is not judged
  bool FHelloSeen = false;
  QSet<qint64> FOwn;  // ids of the gateway's own commands still unanswered
  int FStartTimeoutMs = 0;  // the bot's StartTimeout as its settings said at its start
  qint64 FGroup = 0;  // the bot's process group (its pid: it leads a session of its own)
  qint64 FStartedMs = 0;
  QByteArray FOut, FErr;
  bool FDroppingOut = false;
  bool FStopping = false;
  QString FStopReason;
  bool FHung = false;
  QString FHungWhat;
  QString FRefused;  // why the running bot is not driven (it then ends as "failed")
  bool FProbeOut = false;
  int FBackoff = 0;  // restarts in a row; the next delay is 2^FBackoff s, at most 60
  QList<std::function<void()>> FStopDone;
  QHash<qint64, TPending> FPending;
  QTimer* FRestartTimer = nullptr;
  QTimer* FHelloTimer = nullptr;
  QTimer* FProbeTimer = nullptr;
  QTimer* FKillTimer = nullptr;
};
