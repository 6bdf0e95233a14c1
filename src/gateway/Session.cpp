#include "gateway/Session.h"

#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "base/IniFile.h"
#include "gateway/Uploads.h"

namespace {

// Longest line taken from a bot's stdout (a chat list may be long); a longer one is
// dropped and reported.
constexpr qsizetype kMaxOutLine = 64 * 1024 * 1024;
// Longest line of a bot's stderr passed on to the gateway's log.
constexpr qsizetype kMaxErrLine = 4096;
// Output taken from a bot's pipe in one turn of the event loop, so one talkative bot does
// not keep the others (and the API) waiting.
constexpr qsizetype kReadChunk = 64 * 1024;
// Input a bot may leave unread before its commands are refused.
constexpr qint64 kMaxUnread = 8 * 1024 * 1024;
// A run at least this long starts the back-off again at 1 s.
constexpr qint64 kStableRunMs = 60000;
constexpr int kMaxBackoffSec = 60;

// Protocol 1's exit codes that the supervisor tells apart.
constexpr int kExitBadArguments = 2;
constexpr int kExitLoggedOut = 3;
constexpr int kExitConnectionLost = 4;

// One sequence for all sessions, starting at 1, so an id is not used twice while the gateway runs.
// The counter is a plain static: callers must share one thread.
qint64 NextCommandId() {
  static qint64 VNext = 0;
  return ++VNext;
}

QByteArray Compact(const QJsonObject& P) { return QJsonDocument(P).toJson(QJsonDocument::Compact); }

}  // namespace

// Only prepares the timers, which are children of this object; no process runs until Start. The
// probe timer repeats, the other three fire once per start.
TSession::TSession(const TSessionRow& PRow, TContext PContext, QObject* PParent)
    : QObject(PParent), FRow(PRow), FContext(std::move(PContext)) {
  const auto SingleShot = [this](auto PSlot) {
    auto* V = new QTimer(this);
    V->setSingleShot(true);
    connect(V, &QTimer::timeout, this, PSlot);
    return V;
  };
  FRestartTimer = SingleShot([this] { Start(); });
  FHelloTimer = SingleShot([this] { Hung(QStringLiteral("no hello at start")); });
  FKillTimer = SingleShot([this] { KillGroup(); });
  FProbeTimer = new QTimer(this);
  FProbeTimer->setInterval(FContext.Config->ProbeIntervalMs);
  connect(FProbeTimer, &QTimer::timeout, this, &TSession::Probe);
}

TSession::~TSession() {
  if (FProcess) {
    FProcess->disconnect(this);
    KillGroup();
    FProcess->waitForFinished(2000);
  }
  CloseOut();
  FinishPending(TCommandResult::TKind::Ended);
}

void TSession::CloseOut() {
  delete FOutNotifier;
  FOutNotifier = nullptr;
  if (FOutFd >= 0) ::close(FOutFd);
  FOutFd = -1;
}

void TSession::HoldOutput(bool PHold) {
  if (PHold == FOutputHeld) return;
  FOutputHeld = PHold;
  if (PHold) {
    // What the bot answers now waits in the pipe: no check or hello is judged until it
    // is read again.
    FHeldDuringProbe = FProbeOut;
    FHelloTimer->stop();
    if (FOutNotifier) FOutNotifier->setEnabled(false);
    return;
  }
  if (FProcess && !FHelloSeen && !FStopping) FHelloTimer->start(FContext.Config->ProbeTimeoutMs);
  if (FOutNotifier) FOutNotifier->setEnabled(true);
  // Lines read before the hold but not yet split, and whatever waits in the pipe.
  QTimer::singleShot(0, this, &TSession::ReadStdout);
}

QString TSession::Folder() const { return FContext.Config->SessionsFolder + u'/' + FRow.Name; }

qint64 TSession::ProcessId() const { return FProcess ? FProcess->processId() : 0; }

void TSession::Publish(const QString& PType, const QJsonObject& PObject) {
  FContext.Publish(*this, {TEventDraft{FRow.Name, PType, Compact(PObject), PObject}});
}

void TSession::PublishState(const QString& PState, QJsonObject PFields) {
  PFields.insert(QStringLiteral("state"), PState);
  Publish(QStringLiteral("session"), PFields);
}

bool TSession::WriteSettings(QString& PError) {
  const QString VFolder = Folder();
  if (!QDir().mkpath(VFolder) ||
      !QFile::setPermissions(
          VFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
    PError = QStringLiteral("cannot make the data folder %1").arg(VFolder);
    return false;
  }
  TIniFile VIni(VFolder + QStringLiteral("/ConfTNuntio.ini"));
  bool VOk = true;
  // As the configuration says now: a changed [Session …] section takes effect at the
  // session's next start, without a restart of the gateway.
  const QList<TSessionSetting> VSettings = FContext.Config->CurrentSessionSettings();
  FStartTimeoutMs = TGatewayConfig::BotStartTimeoutOf(VSettings);
  for (const TSessionSetting& S : VSettings)
    VOk = VOk && VIni.WriteString(S.Section, S.Key, S.Value);
  // The bot records the browser profile, its cache and the console log as absolute paths
  // beneath the data folder it had, and reads them back as overrides. A folder that moved
  // (to another node, or with SessionsFolder) would so keep using the old place: a fresh
  // profile there, and the login left behind. Unless the configuration names them, they
  // are dropped, and the bot records them anew beneath the folder it has now.
  for (const char* VKey : {"Data User", "Cache", "Log Console"}) {
    const QString VSection = QStringLiteral("Path Defines"), VName = QLatin1String(VKey);
    const bool VConfigured = std::any_of(VSettings.cbegin(), VSettings.cend(), [&](const TSessionSetting& S) {
      return S.Section.compare(VSection, Qt::CaseInsensitive) == 0 &&
             S.Key.compare(VName, Qt::CaseInsensitive) == 0;
    });
    const QString VRecorded = VIni.ReadString(VSection, VName, QString());
    if (!VConfigured && !VRecorded.isEmpty() && !VRecorded.startsWith(VFolder + u'/'))
      VOk = VOk && VIni.DeleteKey(VSection, VName);
  }
  // The keys the gateway owns come last, so a [Session Bot] line cannot override them.
  VOk = VOk && VIni.WriteBool(QStringLiteral("Bot"), QStringLiteral("AutoReply"), FRow.AutoReply) &&
        VIni.WriteString(QStringLiteral("Bot"), QStringLiteral("SendFolder"),
                         VFolder + QStringLiteral("/send"));
  if (!VOk) PError = VIni.ErrorString();
  return VOk;
}

void TSession::Queue() {
  if (FProcess) return;
  FQueued = true;
  FState.Status = QStringLiteral("starting");
  FState.Since = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
  FState.Reason.clear();
}

void TSession::Start() {
  FQueued = false;
  if (FProcess) return;
  FRestartTimer->stop();
  FStopping = false;
  FHung = false;
  FRefused.clear();
  FProbeOut = false;
  FOut.clear();
  FErr.clear();
  FDroppingOut = false;
  FHelloSeen = false;
  FHeldDuringProbe = false;
  QString VError;
  if (!WriteSettings(VError)) {
    ScheduleRestart(QStringLiteral("settings_unwritable"), {{QStringLiteral("error"), VError}});
    return;
  }
  Uploads::Sweep(Folder());

  // The bot's stdout: a pipe read here (not through QProcess, which reads all it can),
  // so that reading can stop while the outbox cannot take more.
  int VPipe[2] = {-1, -1};
  if (::pipe2(VPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    ScheduleRestart(QStringLiteral("failed_to_start"),
                    {{QStringLiteral("error"), QString::fromLocal8Bit(strerror(errno))}});
    return;
  }
  // The bot's end blocks: a bot that writes faster than it is read waits.
  ::fcntl(VPipe[1], F_SETFL, ::fcntl(VPipe[1], F_GETFL) & ~O_NONBLOCK);
  CloseOut();
  FOutFd = VPipe[0];
  const int VOutWrite = VPipe[1];
  FOutNotifier = new QSocketNotifier(FOutFd, QSocketNotifier::Read, this);
  connect(FOutNotifier, &QSocketNotifier::activated, this, &TSession::ReadStdout);
  FOutNotifier->setEnabled(!FOutputHeld);

  FProcess = new QProcess(this);
  FProcess->setProgram(FContext.Config->BotProgram);
  FProcess->setStandardOutputFile(QProcess::nullDevice());
  FProcess->setArguments({QStringLiteral("--data"), Folder()});
  FProcess->setWorkingDirectory(Folder());
  // The bot leads a process session of its own, so a hung bot is killed together with
  // its browser's processes; it is told to end when the gateway dies; and it inherits
  // none of the gateway's descriptors (the listening socket, clients' connections, which
  // must close when the gateway closes them). SIGINT and SIGTERM wait, blocked, until the
  // bot's handlers stand: one sent while the bot is still being loaded (a stop right after
  // the start) ends it in order instead of killing it unheard. Only async-signal-safe
  // calls here.
  const pid_t VGateway = ::getpid();
  FProcess->setChildProcessModifier([VGateway, VOutWrite] {
    // After QProcess set up the standard channels: stdout becomes the session's pipe.
    if (::dup2(VOutWrite, STDOUT_FILENO) < 0) ::_exit(127);
    sigset_t VStops;
    sigemptyset(&VStops);
    sigaddset(&VStops, SIGINT);
    sigaddset(&VStops, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &VStops, nullptr);
    ::setsid();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != VGateway) ::_exit(127);
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      rlimit VLimit{};
      const rlim_t VMax = ::getrlimit(RLIMIT_NOFILE, &VLimit) == 0
                              ? std::min<rlim_t>(VLimit.rlim_cur, 1 << 20)
                              : 1024;
      for (rlim_t VFd = 3; VFd < VMax; ++VFd) ::fcntl(int(VFd), F_SETFD, FD_CLOEXEC);
    }
  });
  connect(FProcess, &QProcess::readyReadStandardError, this, &TSession::ReadStderr);
  connect(FProcess, &QProcess::finished, this,
          [this](int PCode, QProcess::ExitStatus PStatus) { Finished(PCode, PStatus, false); });
  connect(FProcess, &QProcess::errorOccurred, this, [this](QProcess::ProcessError PError) {
    if (PError == QProcess::FailedToStart) Finished(-1, QProcess::CrashExit, true);
  });
  FStartedMs = QDateTime::currentMSecsSinceEpoch();
  PublishState(QStringLiteral("starting"));
  FProcess->start();
  ::close(VOutWrite);
  if (FProcess && FProcess->state() != QProcess::NotRunning) {
    FGroup = FProcess->processId();
    if (!FOutputHeld) FHelloTimer->start(FContext.Config->ProbeTimeoutMs);
  }
}

void TSession::Stop(const QString& PReason, std::function<void()> PDone) {
  FQueued = false;
  FRestartTimer->stop();
  if (!FProcess) {
    // A session that is down already says so, unless it never said anything.
    const bool VDown = FState.Status == QLatin1String("stopped") ||
                       FState.Status == QLatin1String("logged_out") ||
                       FState.Status == QLatin1String("failed");
    if (!VDown || FState.LastEventId == 0)
      PublishState(QStringLiteral("stopped"), {{QStringLiteral("reason"), PReason}});
    if (PDone) PDone();
    return;
  }
  if (PDone) FStopDone << std::move(PDone);
  if (FStopping) return;
  FStopping = true;
  FStopReason = PReason;
  FHelloTimer->stop();
  FProbeTimer->stop();
  if (FGroup > 0) ::kill(pid_t(FGroup), SIGTERM);
  FKillTimer->start(FContext.Config->StopTimeoutMs);
}

void TSession::Command(QJsonObject PCommand, int PTimeoutMs, TCommandDone PDone) {
  Send(std::move(PCommand), PTimeoutMs, std::move(PDone));
}

void TSession::Ask(QJsonObject PCommand, int PTimeoutMs, TCommandDone PDone) {
  if (const qint64 VId = Send(std::move(PCommand), PTimeoutMs, std::move(PDone))) FOwn.insert(VId);
}

qint64 TSession::Send(QJsonObject PCommand, int PTimeoutMs, TCommandDone PDone) {
  if (!FProcess || FStopping) {
    PDone({TCommandResult::TKind::NotRunning, {}});
    return 0;
  }
  if (FProcess->bytesToWrite() > kMaxUnread) {
    PDone({TCommandResult::TKind::Overloaded, {}});
    return 0;
  }
  const qint64 VId = NextCommandId();
  PCommand.insert(QStringLiteral("id"), VId);
  auto* VTimer = new QTimer(this);
  VTimer->setSingleShot(true);
  connect(VTimer, &QTimer::timeout, this, [this, VId] {
    const auto It = FPending.find(VId);
    if (It == FPending.end()) return;
    const TPending VPending = It.value();
    FPending.erase(It);
    // An own command's id stays known until the bot ends: a late answer is no event either.
    VPending.Timer->deleteLater();
    VPending.Done({TCommandResult::TKind::Timeout, {}});
  });
  FPending.insert(VId, {std::move(PDone), VTimer});
  VTimer->start(PTimeoutMs);
  FProcess->write(Compact(PCommand) + '\n');
  return VId;
}

void TSession::FinishPending(TCommandResult::TKind PKind) {
  FOwn.clear();
  const QHash<qint64, TPending> VPending = std::exchange(FPending, {});
  for (const TPending& P : VPending) {
    P.Timer->deleteLater();
    P.Done({PKind, {}});
  }
}

qsizetype TSession::TakePipe() {
  qsizetype VTaken = 0;
  while (FOutFd >= 0 && VTaken < kReadChunk) {
    char VBuffer[65536];
    const ssize_t n = ::read(FOutFd, VBuffer, sizeof VBuffer);
    if (n > 0) {
      FOut.append(VBuffer, n);
      VTaken += n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The end of the output (every writer closed it) or an error: nothing more comes.
    if (n == 0 || errno != EAGAIN) CloseOut();
    break;
  }
  return VTaken;
}

void TSession::ReadStdout() {
  if (FOutputHeld) return;
  TakePipe();
  SplitLines();
}

void TSession::SplitLines() {
  QList<TEventDraft> VDrafts;
  qsizetype VStart = 0;
  for (qsizetype VEnd; (VEnd = FOut.indexOf('\n', VStart)) >= 0; VStart = VEnd + 1) {
    if (FDroppingOut) {
      FDroppingOut = false;
      continue;
    }
    const QByteArray VLine = FOut.mid(VStart, VEnd - VStart);
    if (VLine.trimmed().isEmpty()) continue;
    QJsonParseError VError{};
    const QJsonDocument VDoc = QJsonDocument::fromJson(VLine, &VError);
    const QJsonObject VObject = VDoc.object();
    const QString VType = VObject.value(QStringLiteral("type")).toString();
    if (VError.error == QJsonParseError::NoError && VDoc.isObject() && !VType.isEmpty()) {
      if (VType == QLatin1String("answer")) {
        const QJsonValue VId = VObject.value(QStringLiteral("id"));
        if (VId.isDouble() && FOwn.remove(VId.toInteger())) {
          TakeAnswer(VObject);
          continue;
        }
      } else if (VType == QLatin1String("hello")) {
        SawHello(VObject);
      }
      VDrafts << TEventDraft{FRow.Name, VType, VLine, VObject};
    } else {
      const QJsonObject VInvalid{{QStringLiteral("reason"), QStringLiteral("not_an_event")},
                                 {QStringLiteral("line"), QString::fromUtf8(VLine.left(1000))}};
      VDrafts << TEventDraft{FRow.Name, QStringLiteral("invalid"), Compact(VInvalid), VInvalid};
    }
  }
  FOut.remove(0, VStart);
  if (FOut.size() > kMaxOutLine) {
    FOut.clear();
    FDroppingOut = true;
    const QJsonObject VInvalid{{QStringLiteral("reason"), QStringLiteral("line_too_long")}};
    VDrafts << TEventDraft{FRow.Name, QStringLiteral("invalid"), Compact(VInvalid), VInvalid};
  }
  // More than one turn's worth waits in the pipe: its notifier fires again.
  if (!VDrafts.isEmpty()) FContext.Publish(*this, std::move(VDrafts));
}

void TSession::SawHello(const QJsonObject& PHello) {
  FHelloSeen = true;
  FHelloTimer->stop();
  // A bot of another protocol is stopped once its hello is committed (Apply).
  if (FProcess && PHello.value(QStringLiteral("protocol")).toInt() == 1) FProbeTimer->start();
}

void TSession::TakeAnswer(const QJsonObject& PAnswer) {
  // A status answer is the freshest word on the account: the bot names it by its chat
  // id (digits@c.us), the API shows the number.
  if (PAnswer.contains(QStringLiteral("authenticated")) &&
      PAnswer.contains(QStringLiteral("number"))) {
    const QString VNumber =
        PAnswer.value(QStringLiteral("number")).toString().section(u'@', 0, 0);
    if (!VNumber.isEmpty()) FState.Number = VNumber;
  }
  const QJsonValue VId = PAnswer.value(QStringLiteral("id"));
  if (!VId.isDouble()) return;
  const auto It = FPending.find(VId.toInteger());
  if (It == FPending.end()) return;  // answered after its request gave up
  const TPending VPending = It.value();
  FPending.erase(It);
  VPending.Timer->deleteLater();
  VPending.Done({TCommandResult::TKind::Answer, PAnswer});
}

void TSession::ReadStderr() {
  if (!FProcess) return;
  FErr += FProcess->readAllStandardError();
  qsizetype VStart = 0;
  for (qsizetype VEnd; (VEnd = FErr.indexOf('\n', VStart)) >= 0; VStart = VEnd + 1)
    std::fprintf(stderr, "[%s] %s\n", qPrintable(FRow.Name),
                 FErr.mid(VStart, std::min(VEnd - VStart, kMaxErrLine)).constData());
  FErr.remove(0, VStart);
  if (FErr.size() > kMaxErrLine) FErr.clear();
}

// Since the bot calls setsid, its process id is also its group id, and the negative value reaches
// every process in the group. With 0 the signal would go to the gateway's own group, hence the
// test.
void TSession::KillGroup() {
  if (FGroup > 0) ::kill(-pid_t(FGroup), SIGKILL);
}

// Only marks and kills; the exit that follows brings Finished, which reads the marks to give the
// reason. Later calls in the same run do nothing.
void TSession::Hung(const QString& PWhat) {
  if (!FProcess || FHung) return;
  FHung = true;
  FHungWhat = PWhat;
  std::fprintf(stderr, "tnuntio-gateway: session %s: %s; killing its bot\n", qPrintable(FRow.Name),
               qPrintable(PWhat));
  KillGroup();
}

void TSession::Probe() {
  if (!FProcess || FProbeOut || FStopping || FOutputHeld) return;
  FProbeOut = true;
  FHeldDuringProbe = false;
  // A bot without a session holds its commands until the session is ready, up to its
  // own start bound.
  const int VBound = FContext.Config->ProbeTimeoutMs +
                     (FState.Authenticated ? 0 : FStartTimeoutMs);
  Ask({{QStringLiteral("cmd"), QStringLiteral("status")}}, VBound, [this](const TCommandResult& R) {
    FProbeOut = false;
    // Its answer may be waiting behind output that was not read: not a hung bot.
    if (std::exchange(FHeldDuringProbe, false) || FOutputHeld) return;
    if (R.Kind == TCommandResult::TKind::Timeout || R.Kind == TCommandResult::TKind::Overloaded)
      Hung(QStringLiteral("no answer to a liveness check"));
  });
}

void TSession::ScheduleRestart(const QString& PReason, QJsonObject PFields) {
  // Doubles with each attempt: FBackoff 0 gives 1 s, 1 gives 2 s, 5 gives 32 s, and from 6 on 64
  // is cut to 60. Limiting the shift to 6 keeps it from overflowing.
  const int VDelay = std::min(1 << std::min(FBackoff, 6), kMaxBackoffSec);
  ++FBackoff;
  PFields.insert(QStringLiteral("reason"), PReason);
  PFields.insert(QStringLiteral("retryIn"), VDelay);
  PublishState(QStringLiteral("restarting"), PFields);
  FRestartTimer->start(VDelay * 1000);
}

void TSession::Finished(int PExitCode, QProcess::ExitStatus PStatus, bool PFailedToStart) {
  if (!FProcess) return;
  // The bot is gone: what it wrote is taken now, held output or not (at most a pipe's
  // worth beyond the hold), so its last lines come before its end.
  // Whatever the bot left of its browser goes with it.
  KillGroup();
  // (The loop ends at the output's end, or when a process of its group still holds the
  // pipe open and nothing more is in it.)
  while (TakePipe() > 0) {
  }
  CloseOut();
  SplitLines();
  ReadStderr();
  FGroup = 0;
  const QString VStartError = FProcess->errorString();
  FProcess->disconnect(this);
  FProcess->deleteLater();
  FProcess = nullptr;
  FHelloTimer->stop();
  FProbeTimer->stop();
  FKillTimer->stop();
  FProbeOut = false;
  FinishPending(TCommandResult::TKind::Ended);
  const qint64 VRanMs = QDateTime::currentMSecsSinceEpoch() - FStartedMs;
  if (VRanMs >= kStableRunMs) FBackoff = 0;

  const bool VNormal = PStatus == QProcess::NormalExit && !PFailedToStart;
  QJsonObject VFields;
  if (VNormal) VFields.insert(QStringLiteral("exitCode"), PExitCode);
  if (!FRefused.isEmpty()) {
    VFields.insert(QStringLiteral("reason"), std::exchange(FRefused, {}));
    PublishState(QStringLiteral("failed"), VFields);
  } else if (VNormal && PExitCode == kExitLoggedOut) {
    PublishState(QStringLiteral("logged_out"), VFields);
  } else if (FStopping) {
    VFields.insert(QStringLiteral("reason"), FStopReason);
    PublishState(QStringLiteral("stopped"), VFields);
  } else if (VNormal && PExitCode == kExitBadArguments) {
    VFields.insert(QStringLiteral("reason"), QStringLiteral("bad_arguments"));
    PublishState(QStringLiteral("failed"), VFields);
  } else {
    QString VReason = QStringLiteral("exited");
    if (PFailedToStart) {
      VReason = QStringLiteral("failed_to_start");
      VFields.insert(QStringLiteral("error"), VStartError);
    } else if (FHung) {
      VReason = QStringLiteral("hung");
      VFields.insert(QStringLiteral("error"), FHungWhat);
    } else if (!VNormal) {
      VReason = QStringLiteral("crashed");
    } else if (PExitCode == 1) {
      VReason = QStringLiteral("start_failed");
    } else if (PExitCode == kExitConnectionLost) {
      VReason = QStringLiteral("connection_lost");
    }
    ScheduleRestart(VReason, VFields);
  }
  FStopping = false;
  for (const auto& VDone : std::exchange(FStopDone, {})) VDone();
}

void TSession::Apply(const TOutboxEvent& PEvent) {
  const QJsonObject& O = PEvent.Object;
  FState.LastEventId = PEvent.Id;
  const bool VRunning = FProcess != nullptr;
  if (PEvent.Type == QLatin1String("session")) {
    const QString VState = O.value(QStringLiteral("state")).toString();
    FState.Status = VState;
    FState.Since = PEvent.Time;
    FState.Reason = O.value(QStringLiteral("reason")).toString();
    FState.RetryInSec = O.value(QStringLiteral("retryIn")).toInt();
    if (VState == QLatin1String("restarting")) ++FState.Restarts;
    FState.Pid = 0;
    FState.Authenticated = false;
    FState.BotStatus.clear();
    FState.Qr = {};
  } else if (PEvent.Type == QLatin1String("hello")) {
    FHelloTimer->stop();
    FState.Pid = O.value(QStringLiteral("pid")).toInteger();
    FState.BotVersion = O.value(QStringLiteral("version")).toString();
    // Commands of another protocol may mean something else: such a bot is not driven,
    // and not restarted either, since it would say the same again.
    if (O.value(QStringLiteral("protocol")).toInt() != 1) {
      std::fprintf(stderr, "tnuntio-gateway: session %s: the bot speaks protocol %d, not 1\n",
                   qPrintable(FRow.Name), O.value(QStringLiteral("protocol")).toInt());
      if (VRunning) {
        FRefused = QStringLiteral("unsupported_protocol");
        Stop(FRefused, {});
      }
      return;
    }
  } else if (PEvent.Type == QLatin1String("status")) {
    const QString VStatus = O.value(QStringLiteral("status")).toString();
    // "stopped" is the bot's last line; the supervisor's own event follows its exit.
    if (VStatus == QLatin1String("stopped") || !VRunning) return;
    const bool VWas = FState.Authenticated;
    FState.BotStatus = VStatus;
    FState.Authenticated = O.value(QStringLiteral("authenticated")).toBool();
    const QString VShown = FState.Authenticated  ? QStringLiteral("online")
                           : FState.Qr.isEmpty() ? QStringLiteral("starting")
                                                 : QStringLiteral("qr");
    if (VShown != FState.Status) {
      FState.Status = VShown;
      FState.Since = PEvent.Time;
      FState.Reason.clear();
    }
    // A bot that reconnects by itself keeps running after its session ended: the
    // reason tells a dropped connection from a login that is gone.
    const QString VReason = O.value(QStringLiteral("reason")).toString();
    if (!VReason.isEmpty()) FState.Reason = VReason;
    if (FState.Authenticated) FState.Qr = {};
    // The account's number: asked once the session is there.
    if (FState.Authenticated && !VWas)
      Ask({{QStringLiteral("cmd"), QStringLiteral("status")}}, FContext.Config->AnswerTimeoutMs,
          [](const TCommandResult&) {});
  } else if (PEvent.Type == QLatin1String("qr")) {
    if (!VRunning) return;
    FState.Qr = QJsonObject{{QStringLiteral("code"), O.value(QStringLiteral("code"))},
                            {QStringLiteral("size"), O.value(QStringLiteral("size"))},
                            {QStringLiteral("text"), O.value(QStringLiteral("text"))}};
    if (!FState.Authenticated && FState.Status != QLatin1String("qr")) {
      FState.Status = QStringLiteral("qr");
      FState.Since = PEvent.Time;
    }
  } else if (PEvent.Type == QLatin1String("error")) {
    FState.LastError = QJsonObject{{QStringLiteral("code"), O.value(QStringLiteral("code"))},
                                   {QStringLiteral("error"), O.value(QStringLiteral("error"))},
                                   {QStringLiteral("time"), PEvent.Time}};
    if (O.contains(QStringLiteral("text")))
      FState.LastError.insert(QStringLiteral("text"), O.value(QStringLiteral("text")));
  } else if (PEvent.Type == QLatin1String("answer")) {
    TakeAnswer(O);
  }
}
