/*
 * Runs one web client session as a line-driven process: JSON commands come in on stdin, answers
 * and events leave through BotOutput, log text goes to stderr. Prepare must succeed before Begin
 * starts the page, and Stop winds everything down once. A command travels from ReadStdin through
 * HandleLine and Submit to Execute, waiting in FQueue while the session it needs is not ready.
 * Commands whose result comes from the page are parked in FLines, where Arrive pairs the
 * component's callbacks with them; Tick expires both kinds of waiting. FReached, FEndReason and
 * FStopping tell a failed start from an ended session.
 */
#include "bot/Bot.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QSocketNotifier>
#include <QTimeZone>
#include <QTimer>
#include <QWebEnginePage>

#include <fcntl.h>
#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/Constant.h"
#include "base/Diversos.h"
#include "base/ExePath.h"
#include "base/FileBeneath.h"
#include "base/Languages.h"
#include "base/NuntioException.h"
#include "bot/BotQr.h"
#include "bot/BotStart.h"
#include "component/Nuntio.h"
#include "console/Console.h"
#include "hostkit/AutoResposta.h"
#include "hostkit/DecryptFile.h"
#include "model/Classes.h"
#include "provisioning/ConfigCEF.h"
#include "provisioning/JS.h"
#include "settings/AdjustNumber.h"
#include "settings/Config.h"

namespace Code = BotProtocol::Code;

namespace {

// The object a component pointer points at, or an empty one.
template <typename P>
const auto& Ref(const P& PPointer) {
  using T = std::remove_cvref_t<decltype(*PPointer)>;
  // One shared default object per pointed-to type. Being static, it keeps the returned reference
  // valid after the call, so callers can read through a null contact or sender without a check.
  // For a non-null pointer the reference lives only as long as the object pointed at.
  static const T VEmpty;
  return PPointer ? *PPointer : VEmpty;
}

QString Text(const QJsonObject& P, const char* PKey) {
  return P.value(QLatin1String(PKey)).toString();
}

// A message text from a command: the component turns CR LF into a line break of the
// message (and a lone LF into "<br>"), so every line break of the JSON text is sent
// as CR LF.
QString MessageText(const QString& P) { return AutoResposta::TextoParaEnvio(P); }

// Kinds whose content is a file, with a caption beside it.
bool IsMediaKind(const QString& PKind) {
  // A sticker counts as media even if ExtensaoMidia gives no extension for it. MessageEvent then
  // describes it with a caption and file fields, while OnUnread, which asks ExtensaoMidia alone,
  // downloads only kinds that have an extension.
  return !AutoResposta::ExtensaoMidia(PKind).isEmpty() || PKind == u"sticker";
}

// The page's time (seconds since 1970) as UTC ISO 8601; empty when the page gave none.
QString UtcText(double PSeconds) {
  // Written as a negated comparison so that NaN is turned away too; a plain "<= 0" test would let
  // it through to the integer cast. Fractions are cut off: 1.9 becomes 1970-01-01T00:00:01Z.
  if (!(PSeconds > 0)) return {};
  return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(PSeconds), Qt::UTC)
      .toString(Qt::ISODate);
}

// Falls back from the chat's own name to the contact's name and then to its pushname. A chat
// without a contact reads the empty object from Ref and so ends with an empty name.
QString ChatName(const TChatClass& PChat) {
  if (!PChat.Name.trimmed().isEmpty()) return PChat.Name.trimmed();
  const auto& VContact = Ref(PChat.contact);
  return (VContact.name.isEmpty() ? VContact.pushname : VContact.name).trimmed();
}

// Returns a reference into PChat, which must outlive its use. ChatsJson and OnUnread both read
// messages through here, so they agree on which of the two lists counts.
const auto& MessagesOf(const TChatClass& PChat) {
  return PChat.messages.empty() ? PChat.Result : PChat.messages;
}

}  // namespace

// ---------------------------------------------------------------- dialog service

void TBotDialogService::ShowMessage(TDialogKind PKind, const QString& PTitle,
                                    const QString& PText) {
  Q_UNUSED(PTitle);
  if (OnMessage) OnMessage(PKind, PText);
}

// Nobody can be asked in this process, so the question is passed on as text and answered at once
// with the caller's default. The caller of a confirmation therefore has to pass a default that is
// acceptable unattended.
TDialogAnswer TBotDialogService::Confirm(const QString& PTitle, const QString& PText,
                                         TDialogAnswer PDefault) {
  Q_UNUSED(PTitle);
  if (OnMessage) OnMessage(TDialogKind::Confirmation, PText);
  return PDefault;
}

// ---------------------------------------------------------------- life cycle

TNuntioBot::TNuntioBot(TBotSettings PSettings, TBotOptions POptions, QObject* parent)
    : QObject(parent), FSettings(std::move(PSettings)), FOptions(std::move(POptions)) {
  FClock.start();
  // Sorts the component's dialogs by phase. Information is only logged. Once a login code or
  // session was reached, or while stopping, anything else becomes a page error event. Before that,
  // an error ends the start, and a warning or confirmation is kept to explain a start that may
  // still fail.
  FDialogs.OnMessage = [this](TDialogKind PKind, const QString& PText) {
    if (PKind == TDialogKind::Information) {
      Log(PText);
    } else if (FReached || FStopping) {
      Error(Code::kPageError, PText);
    } else if (PKind == TDialogKind::Error) {
      StartFailed(Code::kStartFailed, PText);
    } else {
      StartWarning(PText);
    }
  };
  // Installed before Prepare creates the component, so dialogs raised during its construction
  // already arrive here. The earlier service is remembered because the destructor has to put it
  // back.
  FPreviousDialogs = InstallDialogService(&FDialogs);
}

TNuntioBot::~TNuntioBot() {
  // The component goes first, while FDialogs is still installed and able to take its last
  // messages. Restoring the earlier service afterwards keeps the installed pointer from outliving
  // the FDialogs member.
  FNuntio.reset();
  InstallDialogService(FPreviousDialogs);
}

// On false an error line has already been written and the notifiers and ticker do not exist. Begin
// uses FTicker without a null check, so it may be called only after this returned true.
bool TNuntioBot::Prepare() {
  try {
    FNuntio = std::make_unique<TNuntio>();
  } catch (const std::exception& VError) {
    Error(Code::kStartFailed,
          QStringLiteral("cannot start: ") + QString::fromUtf8(VError.what()).trimmed());
    return false;
  }
  // One failed check has two causes, told apart by whether the file exists: an absent script is
  // reported with the folders searched, a present one with the possible reasons for refusing it.
  if (!FNuntio->NuntioJS()->Ready()) {
    const QString VName = QString::fromLatin1(nuntio::kPageScriptFileName);
    const QString VPath = GlobalCEFApp->PathJs();
    if (!QFileInfo::exists(VPath))
      Error(Code::kStartFailed,
            QStringLiteral("no page script: %1 was looked for in %2")
                .arg(VName, TExePath::PageScriptFolders().join(QStringLiteral(" and "))));
    else
      Error(Code::kStartFailed,
            QStringLiteral("the page script %1 was refused: it is shorter than %2 lines, lacks its "
                           "version header or markers, or needs a newer program")
                .arg(VPath)
                .arg(TNuntioJS_JSLinhasMInimas));
    return false;
  }
  FNuntio->NuntioJS()->SetAutoUpdate(false);
  // OnUnread downloads received media itself, into the media folder, and puts the path in the
  // message event, so the component's automatic attachment handling is switched off.
  FNuntio->Config()->SetReceiveAttachmentAuto(false);
  FNuntio->Config()->SetSecondsMonitor(1);
  FNuntio->Config()->SetShowRandom(false);
  // A program's sends to one chat arrive in the order it gave them.
  FNuntio->Config()->SetSendsInOrder(true);
  if (!FSettings.AttachmentFolder.isEmpty()) {
    QDir().mkpath(FSettings.AttachmentFolder);
    FNuntio->Config()->SetReceiveAttachmentPath(FSettings.AttachmentFolder);
  }
  FNuntio->Config()->SetAutoReconnect(FSettings.AutoReconnect);
  BindEvents();

  FStdin = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
  connect(FStdin, &QSocketNotifier::activated, this, &TNuntioBot::ReadStdin);
  // ReadStdin reads until the descriptor has nothing left, which on a blocking descriptor would
  // hang the event loop in the last read. The current flags are fetched first so that setting
  // O_NONBLOCK keeps the others. The flag belongs to the open file description, so a process
  // sharing this stdin sees it as well.
  const int VFlags = ::fcntl(STDIN_FILENO, F_GETFL);
  if (VFlags >= 0) ::fcntl(STDIN_FILENO, F_SETFL, VFlags | O_NONBLOCK);
  // A negative descriptor means there is no signal channel to listen on. The bot then works
  // without FSignals, and ReadSignal is not called.
  if (BotStart::SignalFd() >= 0) {
    FSignals = new QSocketNotifier(BotStart::SignalFd(), QSocketNotifier::Read, this);
    connect(FSignals, &QSocketNotifier::activated, this, &TNuntioBot::ReadSignal);
  }
  FTicker = new QTimer(this);
  // The tick sets how precisely deadlines are kept: an expired command is noticed up to about a
  // quarter of a second late, or later if the event loop is busy. Begin starts the timer, so
  // nothing expires before then.
  FTicker->setInterval(250);
  connect(FTicker, &QTimer::timeout, this, &TNuntioBot::Tick);
  return true;
}

void TNuntioBot::Begin(qint64 PStartLeftMs) {
  // Stdin is already being read once Prepare has returned, so a "quit" can have stopped the bot
  // before this call.
  if (FStopping) return;
  FStartWatch = new QTimer(this);
  FStartWatch->setSingleShot(true);
  connect(FStartWatch, &QTimer::timeout, this, [this] {
    if (!FReached)
      StartFailed(Code::kStartFailed, TStartWatch::TimeoutText(FSettings.StartTimeoutSec));
  });
  // A negative remainder is raised to 0, which makes the timer fire as soon as events are
  // serviced. Should that happen during the component's start below, the failure is reported at
  // once but the stop itself is put off by FStarting.
  FStartWatch->start(static_cast<int>(std::max<qint64>(0, PStartLeftMs)));
  FTicker->start();

  // Zero or a negative number of days keeps received media for good. Otherwise old files are
  // removed once now and then at every kMediaSweepMs, so a long-running bot does not depend on
  // restarts for it.
  if (FSettings.MediaKeepDays > 0) {
    RemoveOldMedia();
    auto* VSweep = new QTimer(this);
    connect(VSweep, &QTimer::timeout, this, &TNuntioBot::RemoveOldMedia);
    VSweep->start(kMediaSweepMs);
  }

  // The component's start waits for the browser while it services events: a stop
  // (a signal, a refused start) that comes meanwhile is carried out once it returns.
  FStarting = true;
  QString VFailure;
  try {
    FNuntio->SetFormQrCodeType(Ft_None);
    FNuntio->FormQrCodeStart(false);
  } catch (const std::exception& VError) {
    VFailure = QString::fromUtf8(VError.what()).trimmed();
  }
  // Cleared before anything below, because Stop merely records its code while this is set. If a
  // stop was requested during the start, the caught exception is not reported as a second failure;
  // the recorded code decides how the process ends.
  FStarting = false;
  if (!VFailure.isEmpty() && !FStopRequested)
    StartFailed(Code::kStartFailed, QStringLiteral("cannot start: ") + VFailure);
  if (FStopRequested) Stop(FStopCode);
}

void TNuntioBot::StartWarning(const QString& PText) {
  // Before a code or a session is reached, a warning may explain a start that then
  // fails: it goes into that start's one error event.
  FStartWarnings << PText;
  Log(QStringLiteral("warning: ") + PText);
}

// Reports at most one failure: Stop sets FStopping or FStopRequested, and either makes a later
// call return early. Collected warnings follow in brackets, so a failure "F" after warnings "a"
// and "b" reads "F (a; b)".
void TNuntioBot::StartFailed(const char* PCode, const QString& PWhy) {
  if (FStopping || FStopRequested) return;
  QString VText = PWhy;
  if (!FStartWarnings.isEmpty())
    VText += QStringLiteral(" (") + FStartWarnings.join(QStringLiteral("; ")) + u')';
  Error(PCode, VText);
  Stop(BotExit_StartFailed);
}

void TNuntioBot::RemoveOldMedia() {
  // The leading :: selects the free function. Without it the name would resolve to this member,
  // which takes no arguments.
  const int VRemoved = ::RemoveOldMedia(FSettings.MediaFolder, FSettings.MediaKeepDays,
                                        QDateTime::currentDateTime());
  if (VRemoved > 0)
    Log(QStringLiteral("%1 received media files older than %2 days removed")
            .arg(VRemoved)
            .arg(FSettings.MediaKeepDays));
}

// Carries out the shutdown at most once. The order matters: input and timers off, waiting commands
// refused, sends drained, page closed, last status line written, event loop ended.
void TNuntioBot::Stop(int PExitCode) {
  if (FStopping) return;
  if (FStarting) {
    // The first request decides the exit code. A signal that arrives after a failed start, while
    // the component is still starting, does not turn BotExit_StartFailed into BotExit_Ok.
    if (!FStopRequested) FStopCode = PExitCode;
    FStopRequested = true;
    return;
  }
  // Set before the waits below, which let callbacks run. From here a nested Stop returns at once,
  // HandleLine ignores input and Ready() is false, so no new work slips in behind the refusals.
  FStopping = true;
  if (FStdin) FStdin->setEnabled(false);
  if (FStartWatch) FStartWatch->stop();
  if (FTicker) FTicker->stop();
  // The exit code picks the refusal that waiting commands receive: kNotReady for a failed start or
  // an orderly stop, kSessionEnded for the other codes, such as a logout or a lost connection.
  if (PExitCode == BotExit_StartFailed)
    RefuseWaiting(Code::kNotReady, QStringLiteral("the session did not start"));
  else if (PExitCode == BotExit_Ok)
    RefuseWaiting(Code::kNotReady, QStringLiteral("the bot is stopping"));
  else
    RefuseWaiting(Code::kSessionEnded, QStringLiteral("the session has ended"));
  if (FNuntio) {
    // Sends already answered reach the page before it closes.
    QElapsedTimer VWait;
    // Both waits are bounded, first by kSendDrainMs and then, after the restart, by
    // kPageRoundTripMs. A page that no longer responds delays the exit but cannot prevent it.
    VWait.start();
    while (FNuntio->PendingWorkers() > 0 && VWait.elapsed() < kSendDrainMs) SleepNoFreeze(20);
    // ...and the page has run what they handed it: it answers a script sent after them
    // only once those have run.
    if (QWebEnginePage* VPage = FrmConsole ? FrmConsole->Page() : nullptr) {
      // Shared between this function and the callback because the callback may run after the wait
      // has given up, when a plain local would be gone. The script's value is ignored; only the
      // fact that it ran counts.
      auto VRan = std::make_shared<bool>(false);
      VPage->runJavaScript(QStringLiteral("0"), [VRan](const QVariant&) { *VRan = true; });
      VWait.restart();
      while (!*VRan && VWait.elapsed() < kPageRoundTripMs) SleepNoFreeze(10);
    }
    // A failing shutdown is logged and passed over, so the "stopped" status and the exit below
    // still happen.
    try {
      FNuntio->ShutDown(false);
    } catch (const std::exception& VError) {
      Log(QStringLiteral("shutdown: ") + QString::fromUtf8(VError.what()));
    }
  }
  QJsonObject VStopped{{QStringLiteral("type"), QStringLiteral("status")},
                       {QStringLiteral("status"), QStringLiteral("stopped")},
                       {QStringLiteral("exitCode"), PExitCode}};
  // The reason is left out when the session did not end by itself, for example after "quit" during
  // normal work. The status goes out after the shutdown, so events raised while closing come
  // before it.
  if (!FEndReason.IsEmpty()) VStopped.insert(QStringLiteral("reason"), FEndReason.Text());
  BotOutput::WriteLast(EventLine(VStopped));
  Log(QStringLiteral("stopped, exit code %1").arg(PExitCode));
  // Queued, so a stop inside a wait of the component ends the event loop once that
  // wait has returned, and a stop before the loop runs ends it as soon as it starts.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [PExitCode] { QCoreApplication::exit(PExitCode); },
      Qt::QueuedConnection);
}

void TNuntioBot::ReadSignal() {
  char VBytes[16];
  int VSignal = 0;
  // Each byte is a signal number. The loop empties the descriptor and keeps the last byte: 15
  // followed by 2 gives 2. One wake-up may therefore stand for several signals, which is enough
  // since all of them lead to the same stop.
  for (ssize_t n; (n = ::read(BotStart::SignalFd(), VBytes, sizeof VBytes)) > 0;)
    VSignal = VBytes[n - 1];
  // Nothing could be read, so this was an empty wake-up and not a signal.
  if (VSignal == 0) return;
  Log(QStringLiteral("signal %1: shutting down").arg(VSignal));
  Stop(BotExit_Ok);
}

// ---------------------------------------------------------------- output

void TNuntioBot::Emit(const QJsonObject& PEvent, const QByteArray& PRawId) {
  BotOutput::Write(EventLine(PEvent, PRawId));
}

void TNuntioBot::Log(const QString& PText) {
  // The line is built whole and written in one call, with the local time to the second. It goes to
  // stderr so that readers of the command output do not meet log text there.
  const QByteArray VLine =
      QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8() + ' ' + PText.toUtf8() + '\n';
  std::fwrite(VLine.constData(), 1, static_cast<size_t>(VLine.size()), stderr);
  std::fflush(stderr);
}

void TNuntioBot::Error(const char* PCode, const QString& PText, const QByteArray& PRawId) {
  BotOutput::Write(ErrorLine(PCode, PText, PRawId));
  Log(QStringLiteral("error (%1): %2").arg(QLatin1String(PCode), PText));
}

void TNuntioBot::Answer(const QByteArray& PId, QJsonObject PFields) {
  // Inserted after the caller's fields, so these two replace entries of the same name. PFields is
  // a copy, which leaves the caller's object as it was.
  PFields.insert(QStringLiteral("type"), QStringLiteral("answer"));
  PFields.insert(QStringLiteral("ok"), true);
  Emit(PFields, PId);
}

void TNuntioBot::Refuse(const QByteArray& PId, const char* PCode, const QString& PText,
                        const QString& PCatalogueText) {
  QJsonObject VAnswer{{QStringLiteral("type"), QStringLiteral("answer")},
                      {QStringLiteral("ok"), false},
                      {QStringLiteral("code"), QString::fromLatin1(PCode)},
                      {QStringLiteral("error"), PText}};
  if (!PCatalogueText.isEmpty()) VAnswer.insert(QStringLiteral("text"), PCatalogueText);
  Emit(VAnswer, PId);
}

QStringList TNuntioBot::MissingFor(const QString& PCmd) const {
  const TBotCommandRow* VRow = FindCommand(PCmd);
  // An unknown command and one without page templates both report nothing missing. Execute has
  // already refused unknown names by the time it asks.
  if (!VRow || VRow->Templates.empty()) return {};
  QStringList VMissing;
  // Asked template by template and merged, keeping the order of discovery. If both templates of a
  // command lack "WAPI", the refusal names it once.
  for (const QString* VTemplate : VRow->Templates)
    for (const QString& VName : FNuntio->PageScriptLacks({VTemplate}))
      if (!VMissing.contains(VName)) VMissing << VName;
  return VMissing;
}

QJsonObject TNuntioBot::PageScriptObject() const {
  const TPageScriptFit VFit = FNuntio->PageScriptFit();
  // An empty object means the page script has not been checked yet. Callers then leave
  // "pageScript" out, which differs from a checked script with an empty "missing" list.
  if (!VFit.FChecked) return {};
  return {{QStringLiteral("version"), VFit.FVersion},
          {QStringLiteral("missing"), QJsonArray::fromStringList(VFit.FMissing)}};
}

// ---------------------------------------------------------------- commands

void TNuntioBot::ReadStdin() {
  // Chunks do not respect line ends, so an unfinished line is kept in FBuffer between reads. If
  // one chunk ends in the middle of a command, the next completes it, and whatever follows the
  // newline starts the next line.
  char VChunk[65536];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, VChunk, sizeof VChunk);
    if (n == 0) {
      // Nobody writes any more (for example stdin is /dev/null under a service
      // manager): the bot keeps running on its own.
      FStdin->setEnabled(false);
      // A last line without a newline still counts as a command, unless it is the tail of an
      // overlong line already being dropped.
      if (!FBuffer.isEmpty() && !FDropping) HandleLine(FBuffer);
      FBuffer.clear();
      Log(QStringLiteral("stdin closed; no more commands"));
      return;
    }
    if (n < 0) {
      // An interrupted read is repeated. EAGAIN is the normal end of the available input and
      // returns quietly; any other error ends command input but leaves the bot running.
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        FStdin->setEnabled(false);
        Log(QStringLiteral("stdin unreadable; no more commands"));
      }
      return;
    }
    for (const char* p = VChunk; p < VChunk + n;) {
      const char* VEnd =
          static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(VChunk + n - p)));
      const char* VStop = VEnd ? VEnd : VChunk + n;
      if (!FDropping) {
        FBuffer.append(p, VStop - p);
        // Tested after appending, so the buffer can exceed the limit by at most one chunk before
        // it is emptied; a line of exactly kMaxLineBytes passes. FDropping then skips the rest up
        // to the newline, so one long line gives one error and the line after it is read normally.
        if (FBuffer.size() > kMaxLineBytes) {
          FBuffer.clear();
          FDropping = true;
          Error(Code::kLineTooLong,
                QStringLiteral("command line longer than %1 bytes dropped").arg(kMaxLineBytes));
        }
      }
      if (VEnd) {
        if (!FDropping) HandleLine(FBuffer);
        FBuffer.clear();
        FDropping = false;
      }
      p = VEnd ? VEnd + 1 : VStop;
      // A command such as "quit" may have stopped the bot in the middle of a chunk. The lines
      // behind it are not carried out.
      if (FStopping) return;
    }
  }
}

void TNuntioBot::HandleLine(const QByteArray& PLine) {
  if (FStopping || PLine.trimmed().isEmpty()) return;
  // Receives the id where the parser could still read one from a refused line, so that the sender
  // can match the error to its command.
  QByteArray VRefusedId;
  const std::optional<TBotCommand> VCommand = ParseCommandLine(PLine, &VRefusedId);
  if (!VCommand) {
    Error(Code::kMalformed,
          QStringLiteral("malformed command: not a JSON object with \"id\" and a string \"cmd\""),
          VRefusedId);
    return;
  }
  Submit(*VCommand);
}

bool TNuntioBot::Ready() const {
  // FEndReason is part of the test because Authenticated() alone does not settle it: once
  // SessionEnded has run, commands are held back even if the component still counts itself as
  // logged in.
  return FNuntio && FNuntio->Authenticated() && !FStopping && FEndReason.IsEmpty();
}

bool TNuntioBot::NeedsSession(const TBotCommand& PCommand) {
  const TBotCommandRow* VRow = FindCommand(PCommand.Cmd);
  // A name missing from the table counts as needing a session. It therefore keeps its place among
  // the waiting commands, and Execute refuses it when its turn comes.
  return !VRow || VRow->NeedsSession;
}

void TNuntioBot::Submit(const TBotCommand& PCommand) {
  // A queue that is not empty holds back later commands as well, even those needing no session, so
  // commands run in the order given. With a "send" waiting for the login, a "status" after it
  // waits too.
  if (!FQueue.isEmpty() || (NeedsSession(PCommand) && !Ready())) {
    // The deadline runs from the submission, not from the program's start. The factor is a qint64,
    // so the product is computed in 64 bits; 60 s gives a deadline 60000 ms from now.
    FQueue.append({PCommand, NowMs() + FSettings.StartTimeoutSec * qint64{1000}});
    return;
  }
  Execute(PCommand);
}

void TNuntioBot::DrainQueue() {
  while (!FQueue.isEmpty() && !FStopping) {
    // Checked again for each command, because the one just run may have ended the session, as
    // "logout" does. The remaining commands then stay queued.
    if (NeedsSession(FQueue.first().Command) && !Ready()) return;
    // Taken out and copied before it runs, since Execute may reach Stop, which empties the queue.
    const TBotCommand VCommand = FQueue.takeFirst().Command;
    Execute(VCommand);
  }
}

void TNuntioBot::RefuseWaiting(const char* PCode, const QString& PText) {
  // Both kinds of list are swapped for empty ones before refusals go out, so nothing reached from
  // here finds the same entry twice. Entries with an empty id are awaited follow-ups that no
  // command asked for, so they vanish silently.
  const QList<TQueued> VQueue = std::exchange(FQueue, {});
  for (const TQueued& V : VQueue) Refuse(V.Command.Id, PCode, PText);
  for (QList<TWaiting>& VLine : FLines)
    for (const TWaiting& V : std::exchange(VLine, {}))
      if (!V.Id.isEmpty()) Refuse(V.Id, PCode, PText);
}

void TNuntioBot::Tick() {
  // Take a queue of expired "send", "status", expired "send" without a session. The first is
  // refused and the loop halts at "status", which DrainQueue runs below. The second "send" is then
  // at the head and is refused on the next tick.
  const qint64 VNow = NowMs();
  // In order: every later command waits behind the first. One that needs no session
  // runs as soon as it is at the head.
  while (!FQueue.isEmpty() && FQueue.first().DeadlineMs <= VNow &&
         NeedsSession(FQueue.first().Command)) {
    const TQueued V = FQueue.takeFirst();
    Refuse(V.Command.Id, Code::kNotReady,
           QStringLiteral("the session was not ready within %1 s (StartTimeout)")
               .arg(FSettings.StartTimeoutSec));
  }
  ExpireWaiting(VNow);
  // The page script is checked again once online (and after a reload) with no status
  // change of its own: a new finding comes out as a status soon after.
  if (!FLastStatus.isEmpty()) EmitStatus();
  DrainQueue();
}

QString TNuntioBot::ChatIdOf(const QString& PTo) const {
  // A finished chat id passes unchanged. Otherwise the text must be 10 to 13 digits, and at 12 or
  // more digits must begin with 55: "441234567890" has 12 digits and gives an empty result. What
  // remains goes through FormatIn and must come out as a chat id. Empty means the text names no
  // recipient, and an exception from FormatIn is treated the same way.
  if (BotCommands::IsChatId(PTo)) return PTo;
  static const QRegularExpression kDigits(QStringLiteral(R"(^\d{10,13}$)"));
  if (!kDigits.match(PTo).hasMatch()) return {};
  if (PTo.size() >= 12 && !PTo.startsWith(QStringLiteral("55"))) return {};
  try {
    const QString VId = FNuntio->AjustNumber()->FormatIn(PTo);
    return BotCommands::IsChatId(VId) ? VId : QString();
  } catch (const std::exception&) {
    return {};
  }
}

// ---------------------------------------------------------------- the table of commands

std::span<const TBotCommandRow> TNuntioBot::Commands() {
  using BotCommands::TAnswer;
  using K = BotCommands::TKind;
  // Built once on first use and kept for the life of the process, so the returned span and the row
  // pointers of FindCommand stay valid. The handlers take the bot as a parameter instead of
  // capturing one. They are run by Execute after the page script and the arguments have been
  // checked.
  static const std::vector<TBotCommandRow> kRows{
      {"status", {}, {}, false, TAnswer::AtOnce, false,
       [](TNuntioBot& B, const TBotCall& C) {
         const QString VDigits = TrazApenasNumeros(B.FNuntio->MyNumber());
         QJsonObject VFields{
             {QStringLiteral("status"), QString(StatusTypeName(B.FNuntio->Status()).toString())},
             {QStringLiteral("text"), B.FNuntio->StatusToStr()},
             {QStringLiteral("authenticated"), B.FNuntio->Authenticated()}};
         // Without digits in MyNumber() the field is left out, so a program can query the status
         // before the login and will not receive a bare "@c.us".
         if (!VDigits.isEmpty())
           VFields.insert(QStringLiteral("number"), VDigits + QStringLiteral("@c.us"));
         if (const QJsonObject VPageScript = B.PageScriptObject(); !VPageScript.isEmpty())
           VFields.insert(QStringLiteral("pageScript"), VPageScript);
         B.Answer(C.Id, VFields);
       }},
      {"send", {{"to", K::To, true}, {"text", K::Text, true}}, {&FrmConsole_JS_VAR_SendMsg}, true,
       TAnswer::AtOnce, true,
       [](TNuntioBot& B, const TBotCall& C) {
         // An answer here means that the component accepted the message, not that it was
         // delivered. If the call throws, Answer is not reached and Execute refuses the command
         // instead; the other handlers answering at once rely on the same order.
         B.FNuntio->Send(C.Text("to"), MessageText(C.Text("text")));
         B.Answer(C.Id);
       }},
      {"send_file",
       {{"to", K::To, true}, {"file", K::FileName, true}, {"text", K::OptionalText, false}},
       {&FrmConsole_JS_VAR_SendBase64}, true, TAnswer::AtOnce, true,
       [](TNuntioBot& B, const TBotCall& C) { B.SendFileCommand(C); }},
      {"send_location",
       {{"to", K::To, true},
        {"lat", K::Latitude, true},
        {"lng", K::Longitude, true},
        {"text", K::OptionalText, false},
        {"name", K::OptionalText, false}},
       {&FrmConsole_JS_VAR_SendLocation}, true, TAnswer::AtOnce, true,
       [](TNuntioBot& B, const TBotCall& C) {
         // The location carries one description: its name on the first line, the text
         // after; either alone is the whole description.
         const QString VName = C.Text("name").trimmed().isEmpty() ? QString() : C.Text("name");
         const QString VText = C.Text("text").trimmed().isEmpty() ? QString() : C.Text("text");
         if (VName.isEmpty() && VText.isEmpty())
           return B.Refuse(C.Id, Code::kInvalidArgument,
                           QStringLiteral("a location needs a non-blank \"text\" or \"name\""));
         // A name "Office" with the text "Gate 2" gives "Office" and "Gate 2" on two lines;
         // MessageText below then puts the line break into the form the component expects. With
         // one of them blank, the other stands alone and no empty line appears.
         const QString VDescription =
             VName.isEmpty() ? VText : VText.isEmpty() ? VName : VName + u'\n' + VText;
         // Fixed notation with seven decimals: 0.00001 becomes "0.0000100" and not "1e-05".
         // QString::number uses a decimal point whatever the locale.
         B.FNuntio->SendLocation(C.Text("to"), QString::number(C.Number("lat"), 'f', 7),
                                 QString::number(C.Number("lng"), 'f', 7),
                                 MessageText(VDescription));
         B.Answer(C.Id);
       }},
      {"mark_read", {{"chat", K::Chat, true}},
       {&FrmConsole_JS_GetAllChats, &FrmConsole_JS_VAR_ReadMessages}, true, TAnswer::ByEvent, true,
       [](TNuntioBot& B, const TBotCall& C) {
         // Whether the chat exists is the page's to say: its chat list answers.
         const QString VChat = C.Text("chat");
         // The id and chat are captured by value because the function runs after this handler has
         // returned and C is gone. The chat is marked read only once it was found in the list, so
         // an unknown one ends as kNotFound.
         B.WaitFor(Line_Chats, C, {}, [&B, Id = C.Id, VChat](const QJsonObject& PData) {
           for (const QJsonValue& V : PData.value(QStringLiteral("chats")).toArray())
             if (V.toObject().value(QStringLiteral("chat")).toString() == VChat) {
               B.FNuntio->ReadMessages(VChat);
               return B.Answer(Id);
             }
           B.Refuse(Id, Code::kNotFound, QStringLiteral("no chat \"%1\"").arg(VChat));
         }, [&B] { B.FNuntio->GetAllChats(); });
       }},
      {"get_chats", {}, {&FrmConsole_JS_GetAllChats}, true, TAnswer::ByEvent, true,
       [](TNuntioBot& B, const TBotCall& C) {
         // Without a completion function, Finish answers with the fields as they arrived. Requests
         // on Line_Chats share one chat list, so "get_chats", "get_unread" and "mark_read" issued
         // together cost the page one question.
         B.WaitFor(Line_Chats, C, {}, {}, [&B] { B.FNuntio->GetAllChats(); });
       }},
      {"get_contacts", {}, {&FrmConsole_JS_GetAllContacts}, true, TAnswer::ByEvent, true,
       [](TNuntioBot& B, const TBotCall& C) {
         B.WaitFor(Line_Contacts, C, {}, {}, [&B] { B.FNuntio->GetAllContacts(); });
       }},
      {"send_contact",
       {{"to", K::To, true}, {"contact", K::Contact, true}, {"name", K::Line, true}},
       {&FrmConsole_JS_VAR_SendContact}, true, TAnswer::AtOnce, true,
       [](TNuntioBot& B, const TBotCall& C) {
         // The card names the contact by its number's digits (its waid).
         B.FNuntio->SendContact(C.Text("to"), TrazApenasNumeros(C.Text("contact")), C.Text("name"));
         B.Answer(C.Id);
       }},
      {"send_link", {{"to", K::To, true}, {"url", K::Link, true}, {"text", K::Text, true}},
       {&FrmConsole_JS_VAR_SendLinkPreview}, true, TAnswer::AtOnce, true,
       [](TNuntioBot& B, const TBotCall& C) {
         B.FNuntio->SendLinkPreview(C.Text("to"), C.Text("url"), MessageText(C.Text("text")));
         B.Answer(C.Id);
       }},
      {"get_groups", {}, {&FrmConsole_JS_GetAllGroups}, true, TAnswer::ByEvent, true,
       [](TNuntioBot& B, const TBotCall& C) {
         // The request has no key, so whichever group list arrives next answers it, including one
         // the page sends after a group was created or joined.
         Query(B, C, Line_Groups, {}, [&B] { B.FNuntio->GetAllGroups(); });
       }},
      {"create_group", {{"name", K::Line, true}, {"participant", K::Contact, true}},
       {&FrmConsole_JS_VAR_CreateGroup}, true, TAnswer::AtOnce, true,
       [](TNuntioBot& B, const TBotCall& C) {
         // The page sends the group list 3 s later: a "groups" event.
         B.FNuntio->createGroup(C.Text("name"), C.Text("participant"));
         B.Answer(C.Id);
       }},
      {"group_add", {{"group", K::Group, true}, {"number", K::Contact, true}},
       {&FrmConsole_JS_VAR_groupAddParticipant}, true, TAnswer::AtOnce, true,
       [](TNuntioBot& B, const TBotCall& C) {
         B.FNuntio->GroupAddParticipant(C.Text("group"), C.Text("number"));
         // The member list that follows a change does not say which group it belongs to.
         // Registering the group here lets Arrive add it to the event. It is done after the call,
         // so a change the component refused leaves no expectation behind.
         B.ExpectFollowUp(kPartMembers, C.Text("group"));
         B.Answer(C.Id);
       }},
      {"group_remove", {{"group", K::Group, true}, {"number", K::Contact, true}},
       {&FrmConsole_JS_VAR_groupRemoveParticipant}, true, TAnswer::AtOnce, true,
       [](TNuntioBot& B, const TBotCall& C) {
         B.FNuntio->GroupRemoveParticipant(C.Text("group"), C.Text("number"));
         B.ExpectFollowUp(kPartMembers, C.Text("group"));
         B.Answer(C.Id);
       }},
      {"group_promote", {{"group", K::Group, true}, {"number", K::Contact, true}},
       {&FrmConsole_JS_VAR_groupPromoteParticipant}, true, TAnswer::AtOnce, true,
       [](TNuntioBot& B, const TBotCall& C) {
         B.FNuntio->GroupPromoteParticipant(C.Text("group"), C.Text("number"));
         // Promoting and demoting change who is an administrator, so the awaited list is that of
         // the admins and not the members.
         B.ExpectFollowUp(kPartAdmins, C.Text("group"));
         B.Answer(C.Id);
       }},
      {"group_demote", {{"group", K::Group, true}, {"number", K::Contact, true}},
       {&FrmConsole_JS_VAR_groupDemoteParticipant}, true, TAnswer::AtOnce, true,
       [](TNuntioBot& B, const TBotCall& C) {
         B.FNuntio->GroupDemoteParticipant(C.Text("group"), C.Text("number"));
         B.ExpectFollowUp(kPartAdmins, C.Text("group"));
         B.Answer(C.Id);
       }},
      {"group_leave", {{"group", K::Group, true}}, {&FrmConsole_JS_VAR_groupLeave}, true,
       TAnswer::AtOnce, true,
       [](TNuntioBot& B, const TBotCall& C) {
         B.FNuntio->GroupLeave(C.Text("group"));
         B.Answer(C.Id);
       }},
      {"group_delete", {{"group", K::Group, true}}, {&FrmConsole_JS_VAR_groupDelete}, true,
       TAnswer::AtOnce, true,
       [](TNuntioBot& B, const TBotCall& C) {
         B.FNuntio->GroupDelete(C.Text("group"));
         B.Answer(C.Id);
       }},
      {"group_members", {{"group", K::Group, true}},
       {&FrmConsole_JS_VAR_listGroupContacts, &FrmConsole_JS_GetGroupAdmins}, true,
       TAnswer::ByEvent, true,
       [](TNuntioBot& B, const TBotCall& C) {
         const QString VGroup = C.Text("group");
         // The page answers in two separate lists, and the command is complete only when both have
         // come. The group is given as a fixed field because neither list names it.
         Query(B, C, Line_GroupLists, VGroup, [&B, VGroup] { B.FNuntio->listGroupContacts(VGroup); },
               kPartMembers | kPartAdmins, {{QStringLiteral("group"), VGroup}});
       }},
      {"group_invite_link", {{"group", K::Group, true}}, {&FrmConsole_JS_VAR_getGroupInviteLink},
       true, TAnswer::ByEvent, true,
       [](TNuntioBot& B, const TBotCall& C) {
         const QString VGroup = C.Text("group");
         Query(B, C, Line_Invite, VGroup, [&B, VGroup] { B.FNuntio->GetGroupInviteLink(VGroup); },
               1, {{QStringLiteral("group"), VGroup}});
       }},
      {"group_revoke_link", {{"group", K::Group, true}},
       {&FrmConsole_JS_VAR_removeGroupInviteLink}, true, TAnswer::AtOnce, true,
       [](TNuntioBot& B, const TBotCall& C) {
         B.FNuntio->GroupRemoveInviteLink(C.Text("group"));
         B.Answer(C.Id);
       }},
      {"group_join", {{"link", K::InviteLink, true}}, {&FrmConsole_JS_VAR_groupJoinViaLink}, true,
       TAnswer::AtOnce, true,
       [](TNuntioBot& B, const TBotCall& C) {
         // The page sends the group list 3 s later: a "groups" event.
         B.FNuntio->GroupJoinViaLink(C.Text("link"));
         B.Answer(C.Id);
       }},
      {"check_number", {{"number", K::Contact, true}, {"form", K::NumberForm, false}},
       {&FrmConsole_JS_VAR_checkNumberStatus, &FrmConsole_JS_VAR_CheckIsValidNumber}, true,
       TAnswer::ByEvent, true,
       [](TNuntioBot& B, const TBotCall& C) {
         const QString VNumber = C.Text("number");
         // An absent form takes the second branch. The two checks wait on different lines, so the
         // result of one cannot answer the other even for the same number.
         if (C.Text("form") == u"exists")
           Query(B, C, Line_NumberExists, VNumber,
                 [&B, VNumber] { B.FNuntio->CheckIsValidNumber(VNumber); });
         else
           Query(B, C, Line_NumberStatus, VNumber,
                 [&B, VNumber] { B.FNuntio->NewCheckIsValidNumber(VNumber); });
       }},
      {"contact_status", {{"contact", K::Contact, true}}, {&FrmConsole_JS_VAR_getStatus}, true,
       TAnswer::ByEvent, true,
       [](TNuntioBot& B, const TBotCall& C) {
         const QString VContact = C.Text("contact");
         Query(B, C, Line_ContactStatus, VContact,
               [&B, VContact] { B.FNuntio->GetStatusContact(VContact); });
       }},
      {"clear_chat", {{"chat", K::Chat, true}}, {&FrmConsole_JS_VAR_ClearChat}, true,
       TAnswer::AtOnce, true,
       [](TNuntioBot& B, const TBotCall& C) {
         B.FNuntio->CleanALLChat(C.Text("chat"));
         B.Answer(C.Id);
       }},
      {"set_profile_name", {{"name", K::Line, true}}, {&FrmConsole_JS_VAR_setProfileName}, true,
       TAnswer::AtOnce, true,
       [](TNuntioBot& B, const TBotCall& C) {
         B.FNuntio->SetProfileName(C.Text("name"));
         B.Answer(C.Id);
       }},
      {"set_profile_status", {{"status", K::Line, true}}, {&FrmConsole_JS_VAR_setMyStatus}, true,
       TAnswer::AtOnce, true,
       [](TNuntioBot& B, const TBotCall& C) {
         B.FNuntio->SetStatus(C.Text("status"));
         B.Answer(C.Id);
       }},
      {"get_me", {}, {&FrmConsole_JS_VAR_getMe}, true, TAnswer::ByEvent, true,
       [](TNuntioBot& B, const TBotCall& C) {
         Query(B, C, Line_Me, {}, [&B] { B.FNuntio->GetMe(); });
       }},
      {"get_unread", {}, {&FrmConsole_JS_GetAllChats}, true, TAnswer::ByEvent, true,
       [](TNuntioBot& B, const TBotCall& C) {
         // The chats of the chat list with unread messages. The page's own unread report
         // (which the monitor reads on every tick, and which becomes the message events)
         // never reaches the component when nothing is unread, so it cannot answer.
         B.WaitFor(Line_Chats, C, {}, [&B, Id = C.Id](const QJsonObject& PData) {
           QJsonArray VUnread;
           for (const QJsonValue& V : PData.value(QStringLiteral("chats")).toArray())
             if (V.toObject().value(QStringLiteral("unread")).toInt() > 0) VUnread.append(V);
           B.Answer(Id, {{QStringLiteral("chats"), VUnread}});
         }, [&B] { B.FNuntio->GetAllChats(); });
       }},
      {"check_delivered", {}, {&FrmConsole_JS_checkDelivered}, true, TAnswer::ByEvent, true,
       [](TNuntioBot& B, const TBotCall& C) {
         Query(B, C, Line_Delivered, {}, [&B] { B.FNuntio->CheckDelivered(); });
       }},
      {"battery", {}, {&FrmConsole_JS_GetBatteryLevel}, true, TAnswer::ByEvent, true,
       [](TNuntioBot& B, const TBotCall& C) {
         Query(B, C, Line_Battery, {}, [&B] { B.FNuntio->GetBatteryStatus(); });
       }},
      {"is_connected", {}, {&FrmConsole_JS_VAR_IsConnected}, true, TAnswer::ByEvent, true,
       [](TNuntioBot& B, const TBotCall& C) {
         Query(B, C, Line_Connected, {}, [&B] { B.FNuntio->CheckIsConnected(); });
       }},
      {"profile_picture", {{"url", K::Link, true}}, {&FrmConsole_JS_VAR_ProfilePicThumbURL}, true,
       TAnswer::ByEvent, true,
       [](TNuntioBot& B, const TBotCall& C) {
         const QString VUrl = C.Text("url");
         Query(B, C, Line_Picture, VUrl, [&B, VUrl] { B.FNuntio->getProfilePicThumb(VUrl); });
       }},
      {"logout", {}, {}, true, TAnswer::AtOnce, true,
       [](TNuntioBot& B, const TBotCall& C) {
         // The answer goes out before the session is declared ended, which refuses whatever still
         // waits on the page. The reason is recorded before the component logs out, so status
         // changes caused by the logout already carry it.
         B.Answer(C.Id);
         B.SessionEnded(BotProtocol::kReasonLoggedOut);
         B.FNuntio->Logtout();
         // The stop waits for the logout to reach the page, then closes the session.
         QTimer::singleShot(0, &B, [&B] { B.Stop(BotExit_LoggedOut); });
       }},
      {"quit", {}, {}, false, TAnswer::AtOnce, false,
       [](TNuntioBot& B, const TBotCall& C) {
         // Answered first, because Stop writes the last output line.
         B.Answer(C.Id);
         B.Stop(BotExit_Ok);
       }},
  };
  return kRows;
}

const TBotCommandRow* TNuntioBot::FindCommand(const QString& PName) {
  // An exact, case-sensitive comparison in table order; null means the name is unknown.
  for (const TBotCommandRow& R : Commands())
    if (PName == QLatin1String(R.Name)) return &R;
  return nullptr;
}

void TNuntioBot::Execute(const TBotCommand& PCommand) {
  const QByteArray& VId = PCommand.Id;
  try {
    const TBotCommandRow* VRow = FindCommand(PCommand.Cmd);
    if (!VRow)
      return Refuse(VId, Code::kUnknownCommand,
                    QStringLiteral("unknown command \"%1\"").arg(PCommand.Cmd));
    // A command the page script cannot run is refused here, before its arguments count.
    if (const QStringList VMissing = MissingFor(PCommand.Cmd); !VMissing.isEmpty()) {
      const QString VNames = VMissing.join(QStringLiteral(", "));
      return Refuse(VId, Code::kUnsupported,
                    QStringLiteral("the page script lacks what this command needs: ") + VNames,
                    FormatCatalogueText(Txt_Script_CommandUnsupported(), {VNames}));
    }
    // The call starts without arguments and receives just those the table lists, so extra members
    // of the JSON command do not reach the handler. With several bad arguments, the first one in
    // table order is reported.
    TBotCall VCall{VId, PCommand.Cmd, {}};
    const auto VChatIdOf = [this](const QString& PTo) { return ChatIdOf(PTo); };
    for (const BotCommands::TArg& VArg : VRow->Args) {
      BotCommands::TRefusal VRefusal{};
      const auto VValue = BotCommands::Check(
          VArg, PCommand.Args.value(QLatin1String(VArg.Name)), VChatIdOf, VRefusal);
      if (!VValue) return Refuse(VId, VRefusal.Code, VRefusal.Text);
      // Undefined stands for an optional argument that was not given. It is left out of Args, so
      // absence stays distinct from a value.
      if (!VValue->isUndefined()) VCall.Args.insert(QLatin1String(VArg.Name), *VValue);
    }
    VRow->Run(*this, VCall);
  } catch (const std::exception& VError) {
    Refuse(VId, Code::kInternal, QString::fromUtf8(VError.what()).trimmed());
  }
}

void TNuntioBot::SendFileCommand(const TBotCall& C) {
  const QByteArray& VId = C.Id;
  const QString VName = C.Text("file");
  // Opened once beneath the send folder, without following links, and sent as read
  // from that descriptor: a file swapped for a link meanwhile is never followed.
  // A full path is taken relative to the folder (one outside it then leaves by "..").
  QString VRelative = VName;
  // With the folder /srv/out, "/srv/out/a.png" becomes "a.png", while "/etc/x" becomes
  // "../../etc/x" and is refused below.
  if (QDir::isAbsolutePath(VRelative))
    VRelative = QDir(FSettings.SendFolder).relativeFilePath(VRelative);
  // Cleaning folds inner steps together, so it is enough to look at the start of the path:
  // "a/../b" becomes "b" and may pass, "a/../../b" becomes "../b" and may not. An unset send
  // folder refuses all files.
  const QString VClean = QDir::cleanPath(VRelative);
  if (FSettings.SendFolder.isEmpty() || VClean == u".." || VClean.startsWith(u"../") ||
      QDir::isAbsolutePath(VClean))
    return Refuse(VId, Code::kOutsideSendFolder,
                  QStringLiteral("\"file\" must name a file inside the send folder"));
  QByteArray VBytes;
  QString VWhy;
  if (!nuntio::ReadFileBeneath(FSettings.SendFolder, VRelative, kMaxSendFileBytes, VBytes, VWhy)) {
    // Looked up only after the read has failed, to choose the code and wording of the refusal. The
    // link test comes before the existence test because exists() follows links and would report a
    // dangling one as not found.
    const QFileInfo VEntry(QDir(FSettings.SendFolder).filePath(VClean));
    if (VEntry.isSymLink())
      return Refuse(VId, Code::kOutsideSendFolder,
                    QStringLiteral("\"file\" is a link; the send folder's files are sent as "
                                   "they are: ") + VWhy);
    if (!VEntry.exists())
      return Refuse(VId, Code::kNotFound,
                    QStringLiteral("no file \"%1\" in the send folder").arg(VName));
    return Refuse(VId, Code::kInvalidArgument, QStringLiteral("\"file\" cannot be sent: ") + VWhy);
  }
  if (VBytes.isEmpty()) return Refuse(VId, Code::kInvalidArgument, QStringLiteral("\"file\" is empty"));
  // The type prefix is chosen from the cleaned path and put before the base64 text. The name sent
  // along is just the last path component, so the folders beneath the send folder are not
  // disclosed.
  FNuntio->SendBase64(StrExtFile_Base64Type(VClean) + QString::fromLatin1(VBytes.toBase64()),
                      C.Text("to"), QFileInfo(VClean).fileName(), MessageText(C.Text("text")));
  Answer(VId);
}

// ---------------------------------------------------------------- answers by events

TNuntioBot::TMatch TNuntioBot::MatchOf(TLine PLine) {
  // The choice depends on what an answer says about itself. If it names its number or contact, it
  // is matched by key in any order. If it names nothing, as with group lists, links and pictures,
  // requests must be asked one after another. The rest get the same answer whoever asked, so one
  // arrival serves them all.
  switch (PLine) {
    case Line_NumberStatus:
    case Line_NumberExists:
    case Line_ContactStatus:
      return TMatch::ByKey;
    case Line_GroupLists:
    case Line_Invite:
    case Line_Picture:
      return TMatch::InTurn;
    default:
      return TMatch::All;
  }
}

void TNuntioBot::Query(TNuntioBot& B, const TBotCall& PCall, TLine PLine, const QString& PKey,
                       std::function<void()> PAsk, int PParts, QJsonObject PFixed) {
  // Stays empty without fixed fields, and Finish then answers with the arrived data itself. With
  // them, the fixed fields go in first, so a field of the same name from the page takes
  // precedence.
  std::function<void(const QJsonObject&)> VDone;
  if (!PFixed.isEmpty())
    VDone = [&B, Id = PCall.Id, PFixed](const QJsonObject& PData) {
      QJsonObject V = PFixed;
      for (auto It = PData.begin(); It != PData.end(); ++It) V.insert(It.key(), It.value());
      B.Answer(Id, V);
    };
  B.WaitFor(PLine, PCall, PKey, std::move(VDone), std::move(PAsk), PParts);
}

void TNuntioBot::ExpectFollowUp(int PParts, const QString& PGroup) {
  // The empty id marks an entry that nobody is to be answered for. It carries no question either,
  // and disappears without a message once kFollowUpMs has passed.
  TWaiting V;
  V.Key = PGroup;
  V.Parts = PParts;
  V.DeadlineMs = NowMs() + kFollowUpMs;
  Wait(Line_GroupLists, std::move(V));
}

void TNuntioBot::WaitFor(TLine PLine, const TBotCall& PCall, const QString& PKey,
                         std::function<void(const QJsonObject&)> PDone, std::function<void()> PAsk,
                         int PParts) {
  TWaiting V;
  V.Id = PCall.Id;
  V.Cmd = PCall.Cmd;
  V.Key = PKey;
  // Counted from the moment the request joins the line, not from when the page is asked. Time
  // spent behind earlier requests of an InTurn line is part of it.
  V.DeadlineMs = NowMs() + kPageAnswerMs;
  V.Parts = PParts;
  V.Ask = std::move(PAsk);
  V.Done = std::move(PDone);
  Wait(PLine, std::move(V));
}

void TNuntioBot::Wait(TLine PLine, TWaiting PWaiting) {
  // An entry without a question is waiting for something the page sends by itself. Marking it
  // asked keeps AskNext from calling an empty function and lets Arrive match it right away.
  if (!PWaiting.Ask) PWaiting.Asked = true;
  FLines[PLine].append(std::move(PWaiting));
  AskNext(PLine);
}

void TNuntioBot::AskNext(TLine PLine) {
  // Asked: the head of an All line (the others take the same answer) or of an InTurn
  // line, once the one before it is done; in a ByKey line every key not yet asked for.
  QList<TWaiting>& VLine = FLines[PLine];
  const bool VByKey = MatchOf(PLine) == TMatch::ByKey;
  // For an InTurn line holding A (asked) and B, the loop returns at A, and B is asked when A has
  // left. For a ByKey line holding x (asked), x and y, the second x shares the running question
  // and y is asked now.
  for (qsizetype i = 0; i < VLine.size() && !FStopping;) {
    TWaiting& W = VLine[i];
    if (W.Asked || (VByKey && std::any_of(VLine.begin(), VLine.end(), [&](const TWaiting& O) {
                      return O.Asked && O.Key == W.Key;
                    }))) {
      if (!VByKey) return;
      ++i;
      continue;
    }
    // Set before the question goes out, so a nested AskNext would not ask it a second time.
    W.Asked = true;
    try {
      W.Ask();
    } catch (const std::exception& VError) {
      // The component refused to ask: this request ends here, the next may ask.
      const TWaiting V = VLine.takeAt(i);
      // The entry is already off the line here. The index is not advanced, because the next entry
      // has moved into its place and may now be asked.
      Refuse(V.Id, Code::kInternal, QString::fromUtf8(VError.what()).trimmed());
      continue;
    }
    if (!VByKey) return;
    ++i;
  }
}

void TNuntioBot::Finish(TWaiting& PWaiting) {
  // Follow-ups have no command behind them. In the other cases a completion function, if there is
  // one, takes over the duty of answering.
  if (PWaiting.Id.isEmpty()) return;
  if (PWaiting.Done)
    PWaiting.Done(PWaiting.Got);
  else
    Answer(PWaiting.Id, PWaiting.Got);
}

void TNuntioBot::Arrive(TLine PLine, int PPart, const QString& PKey, const QJsonObject& PData,
                        const char* PEventType) {
  QList<TWaiting>& VLine = FLines[PLine];
  QList<TWaiting> VDone;
  // Becomes true when a command receives the data. The same data is then not sent a second time as
  // an event.
  bool VTaken = false;
  QString VFollowsChangeOf;
  const auto Take = [&](TWaiting& W) {
    for (auto It = PData.begin(); It != PData.end(); ++It) W.Got.insert(It.key(), It.value());
  };
  switch (MatchOf(PLine)) {
    case TMatch::All:
      // The line is emptied before anyone is answered, so a request added by a completion function
      // waits for the next arrival and is not mistaken for one of these.
      VDone = std::exchange(VLine, {});
      break;
    case TMatch::ByKey:
      for (qsizetype i = 0; i < VLine.size();) {
        if (VLine[i].Key == PKey)
          VDone << VLine.takeAt(i);
        else
          ++i;
      }
      break;
    case TMatch::InTurn:
      // The first asked that still waits for this part: a request is asked only at the
      // head, a follow-up the page sends on its own is awaited from the start.
      for (qsizetype i = 0; i < VLine.size(); ++i) {
        // Suppose "group_members" for g1 is asked and a follow-up for the members of g2 stands
        // behind it. The first member list goes to g1, which then waits just for its admins. A
        // second member list passes g1 by, since that bit is cleared, and reaches g2.
        TWaiting& W = VLine[i];
        if (!W.Asked || !(W.Parts & PPart)) continue;
        if (W.Id.isEmpty()) VFollowsChangeOf = W.Key;
        VTaken = !W.Id.isEmpty();
        Take(W);
        W.Parts &= ~PPart;
        if (W.Parts == 0) {
          // Moved out of the list before it is finished: the reference W ends with the removal,
          // and a completion function may add to the same line.
          TWaiting VFinished = VLine.takeAt(i);
          Finish(VFinished);
        }
        break;
      }
      break;
  }
  for (TWaiting& W : VDone) {
    if (W.Id.isEmpty()) continue;
    Take(W);
    VTaken = true;
    Finish(W);
  }
  AskNext(PLine);
  // No event follows if a command took the data, if the caller gave no event type, or while
  // stopping. Data that went to a follow-up does become an event, with the changed group added
  // below.
  if (VTaken || !PEventType || FStopping) return;
  QJsonObject VEvent{{QStringLiteral("type"), QLatin1String(PEventType)}};
  for (auto It = PData.begin(); It != PData.end(); ++It) VEvent.insert(It.key(), It.value());
  if (!VFollowsChangeOf.isEmpty()) VEvent.insert(QStringLiteral("group"), VFollowsChangeOf);
  Emit(VEvent);
}

void TNuntioBot::ExpireWaiting(qint64 PNow) {
  for (int L = 0; L < Line_Count; ++L) {
    QList<TWaiting>& VLine = FLines[L];
    bool VRemoved = false;
    for (qsizetype i = 0; i < VLine.size();) {
      // A deadline equal to the current time has expired. Removing an entry brings the next one to
      // the same index, so the index advances only past entries that stay.
      if (VLine[i].DeadlineMs > PNow) {
        ++i;
        continue;
      }
      const TWaiting V = VLine.takeAt(i);
      VRemoved = true;
      if (!V.Id.isEmpty())
        Refuse(V.Id, Code::kTimeout,
               QStringLiteral("the page did not answer within %1 s").arg(kPageAnswerMs / 1000));
    }
    // The removed entry may have been the one holding up the line, so the next request is asked
    // now. Done after the loop, when the line is no longer being walked.
    if (VRemoved) AskNext(TLine(L));
  }
}

QJsonArray TNuntioBot::ChatsJson(const TChatList& PChats) const {
  QJsonArray VList;
  for (const auto& VChatPtr : PChats.Result) {
    const auto& VChat = Ref(VChatPtr);
    QJsonArray VMessages;
    for (const auto& VMessagePtr : MessagesOf(VChat)) {
      const auto& VMessage = Ref(VMessagePtr);
      // Body and time are taken from the event form, so a message reads the same in a chat list as
      // in its own "message" event. Fields that form leaves out, such as an unknown time, are left
      // out here too.
      const QJsonObject VEvent = MessageEvent(VChat, VMessage);
      QJsonObject VEntry{
          {QStringLiteral("messageId"), VMessage.id},
          {QStringLiteral("kind"), VMessage.type},
          {QStringLiteral("body"), VEvent.value(QStringLiteral("body"))},
          {QStringLiteral("fromMe"), Ref(VMessage.sender).isMe || VMessage.self == u"out"}};
      if (VEvent.contains(QStringLiteral("timestamp")))
        VEntry.insert(QStringLiteral("timestamp"), VEvent.value(QStringLiteral("timestamp")));
      VMessages.append(VEntry);
    }
    VList.append(QJsonObject{{QStringLiteral("chat"), VChat.id},
                             {QStringLiteral("name"), ChatName(VChat)},
                             {QStringLiteral("group"), VChat.isGroup},
                             {QStringLiteral("unread"), VChat.unreadCount},
                             {QStringLiteral("messages"), VMessages}});
  }
  return VList;
}

// ---------------------------------------------------------------- component events

void TNuntioBot::BindEvents() {
  // The callbacks capture this bot. That holds because the bot owns the component and destroys it
  // first in its own destructor.
  TNuntio* V = FNuntio.get();
  V->OnGetStatus = [this](QObject*) { OnStatus(); };
  V->OnGetQrCode = [this](QObject*, const TResultQRCodeClass& PQr) {
    // The ready image is preferred, and the encoded bytes are decoded only when it is null. If
    // neither gives a picture, the notification is dropped and no login code counts as reached.
    QImage VImage = PQr.AQrCodeImage;
    if (VImage.isNull() && !PQr.AQrCodeImageStream.isEmpty())
      VImage.loadFromData(PQr.AQrCodeImageStream);
    if (!VImage.isNull()) OnQrCode(VImage);
  };
  V->OnGetUnReadMessages = [this](const TChatList& P) { OnUnread(P); };
  V->OnGetChatList = [this](const TChatList& P) { OnChatList(P); };
  V->OnGetAllContactList = [this](const TRetornoAllContacts& P) {
    // This list has no event type, so without a waiting command it would go nowhere; the check
    // saves building the JSON for it.
    if (FLines[Line_Contacts].isEmpty()) return;
    QJsonArray VList;
    for (const auto& VPtr : P.Result) {
      const auto& VContact = Ref(VPtr);
      VList.append(QJsonObject{{QStringLiteral("id"), VContact.id},
                               {QStringLiteral("name"), VContact.name},
                               {QStringLiteral("pushname"), VContact.pushname}});
    }
    Arrive(Line_Contacts, 1, {}, {{QStringLiteral("contacts"), VList}});
  };
  V->OnGetAllGroupList = [this](const TRetornoAllGroups& P) {
    QJsonArray VIds;
    for (const QString& VId : P.Numbers)
      if (!VId.trimmed().isEmpty()) VIds.append(VId.trimmed());
    Arrive(Line_Groups, 1, {}, {{QStringLiteral("groups"), VIds}}, "groups");
  };
  V->OnGetAllGroupContacts = [this](const TClassAllGroupContacts& P) {
    // The list arrives as JSON text. Text that does not parse gives an empty array, so a waiting
    // request completes with no members instead of running into its timeout.
    QJsonArray VIds;
    for (const QJsonValue& VId : QJsonDocument::fromJson(P.result.toUtf8()).array())
      if (VId.isString()) VIds.append(VId);
    Arrive(Line_GroupLists, kPartMembers, {}, {{QStringLiteral("members"), VIds}},
           "group_members");
  };
  V->OnGetAllGroupAdmins = [this](const TRetornoAllGroupAdmins& P) {
    QJsonArray VIds;
    for (const QString& VId : P.Numbers)
      if (!VId.trimmed().isEmpty()) VIds.append(VId.trimmed());
    Arrive(Line_GroupLists, kPartAdmins, {}, {{QStringLiteral("admins"), VIds}}, "group_admins");
  };
  V->OnGetInviteGroup = [this](const QString& PLink) {
    Arrive(Line_Invite, 1, {}, {{QStringLiteral("link"), PLink}}, "group_invite_link");
  };
  V->OnNewGetNumber = [this](const TReturnCheckNumber& P) {
    // The number as the page reports it is the key, so it must equal the one asked for exactly.
    // Otherwise the result goes out as an event and the command waits until it times out.
    Arrive(Line_NumberStatus, 1, P.id,
           {{QStringLiteral("number"), P.id}, {QStringLiteral("valid"), P.valid}}, "number_check");
  };
  V->OnGetCheckIsValidNumber = [this](QObject*, const QString& PNumber, bool PValid) {
    Arrive(Line_NumberExists, 1, PNumber,
           {{QStringLiteral("number"), PNumber}, {QStringLiteral("valid"), PValid}},
           "number_check");
  };
  V->OnGetStatusMessage = [this](const TResponseStatusMessage& P) {
    Arrive(Line_ContactStatus, 1, P.id,
           {{QStringLiteral("contact"), P.id}, {QStringLiteral("statusText"), P.status}},
           "contact_status");
  };
  V->OnGetMe = [this](const TGetMeClass& P) {
    // Never the server token: it is a credential.
    QJsonObject VMe{{QStringLiteral("id"), P.me},
                    {QStringLiteral("name"), P.pushname},
                    {QStringLiteral("battery"), P.battery},
                    {QStringLiteral("plugged"), P.plugged},
                    {QStringLiteral("locale"), P.locate},
                    {QStringLiteral("country"), P.lc},
                    {QStringLiteral("language"), P.lg},
                    {QStringLiteral("statusText"), Ref(P.status).status}};
    const auto& VPhone = Ref(P.phone);
    VMe.insert(QStringLiteral("phone"),
               QJsonObject{{QStringLiteral("manufacturer"), VPhone.device_manufacturer},
                           {QStringLiteral("model"), VPhone.device_model},
                           {QStringLiteral("osVersion"), VPhone.os_version},
                           {QStringLiteral("appVersion"), VPhone.wa_version}});
    Arrive(Line_Me, 1, {}, {{QStringLiteral("me"), VMe}}, "me");
  };
  const auto VBattery = [this](QObject*) {
    // The level is compared and stored on each report, but a waiting "battery" command is answered
    // even if it is unchanged. The null event type suppresses just the unsolicited event.
    const int VLevel = FNuntio->BatteryLevel();
    // The monitor reports the level now and then: an event only when it changed.
    const bool VChanged = VLevel != FLastBattery;
    FLastBattery = VLevel;
    Arrive(Line_Battery, 1, {}, {{QStringLiteral("battery"), VLevel}},
           VChanged ? "battery" : nullptr);
  };
  V->OnLowBattery = VBattery;
  V->OnGetBatteryLevel = VBattery;
  V->OnIsConnected = [this](QObject*, bool PConnected) {
    Arrive(Line_Connected, 1, {}, {{QStringLiteral("connected"), PConnected}}, "connection");
  };
  V->OnGetIsDelivered = [this](QObject*) {
    Arrive(Line_Delivered, 1, {}, {{QStringLiteral("delivered"), FNuntio->IsDelivered()}},
           "delivered");
  };
  V->OnGetProfilePicThumb = [this](QObject*, const QString& PBase64) {
    Arrive(Line_Picture, 1, {},
           {{QStringLiteral("mimetype"), QStringLiteral("image/png")},
            {QStringLiteral("data"), PBase64}},
           "profile_picture");
  };
  V->OnErroAndWarning = [this](QObject*, const QString& PError, const QString& PInfo) {
    // Before a code or session was reached the text is kept as a possible explanation for a
    // failing start; later it is an error event of its own. It does not stop the bot by itself.
    const QString VText = PInfo.isEmpty() ? PError : PError + QStringLiteral(" -> ") + PInfo;
    if (FReached)
      Error(Code::kPageError, VText);
    else
      StartWarning(VText);
  };
  V->OnDisconnectedBrute = [this](QObject*) {
    Log(QStringLiteral("the page reported its connection lost"));
    // This records the reason and refuses what the page was asked, but does not stop the process.
    // OnStatus decides that when the browser is gone, since the component may reconnect.
    SessionEnded(BotProtocol::kReasonConnectionLost);
  };
  V->OnGetMyNumber = [this](QObject*) {
    Log(QStringLiteral("logged in as ") + FNuntio->MyNumber());
  };
}

void TNuntioBot::Reached() {
  // Marks the start as successful, by a login code as well as by a session. From here the start
  // timeout no longer applies, and a closing browser is judged as an ended session.
  FReached = true;
  if (FStartWatch) FStartWatch->stop();
}

void TNuntioBot::SessionEnded(const char* PReason) {
  // Set before the refusals, so Ready() is already false while they go out. Commands in FQueue are
  // not touched: they wait for a reconnected session or for their own deadline.
  FEndReason.Ended(PReason);
  // What the page was asked no longer comes.
  for (QList<TWaiting>& VLine : FLines)
    for (const TWaiting& V : std::exchange(VLine, {}))
      if (!V.Id.isEmpty())
        Refuse(V.Id, Code::kSessionEnded, QStringLiteral("the session ended before the page answered"));
}

void TNuntioBot::OnStatus() {
  const TStatusType VStatus = FNuntio->Status();
  const QString VName = StatusTypeName(VStatus).toString();
  // Comes before EmitStatus, so the status event for this change already carries the reason.
  if (VStatus == Server_ConnectedDown) SessionEnded(BotProtocol::kReasonLoggedOut);
  if (VStatus == Nuntio_Initialized) {
    Reached();
    FWasReady = true;
    // Needed before DrainQueue below: Ready() requires an empty end reason, so after a reconnect
    // the queued commands would otherwise stay where they are.
    FEndReason.Ready();
    if (!FOptions.QrPngFile.isEmpty() && QFile::remove(FOptions.QrPngFile))
      Log(QStringLiteral("logged in: %1 removed").arg(FOptions.QrPngFile));
  } else if (VStatus == Server_Connected) {
    Reached();
  }
  EmitStatus();
  if (FStopping) return;
  // Runs after EmitStatus, so a reader sees the session become ready before the answers of
  // commands that waited for it.
  if (VStatus == Nuntio_Initialized) DrainQueue();
  if (VStatus == Server_TimeOut) FNuntio->FormQrCodeReloader();
  if (VStatus != Nuntio_Destroy) return;
  // The browser is gone. Before a code or a session that is a failed start; after it,
  // the session ended, and ends the process unless the component brings it back.
  if (!FReached && !FStarting) {
    // Put off until the component's callback has returned, because the stop shuts down the very
    // component that is calling. StartFailed checks for a stop again, so one that came in between
    // is not followed by a second error.
    QTimer::singleShot(0, this, [this] {
      StartFailed(Code::kStartFailed,
                  QStringLiteral("the web client page closed before a login code or a session"));
    });
    return;
  }
  if (FEndReason.IsEmpty()) return;
  const bool VLoggedOut = FEndReason.LoggedOut();
  // Reconnecting helps with a lost connection only. After a logout the process ends even with
  // AutoReconnect set, since a new login would be needed.
  if (!VLoggedOut && FSettings.AutoReconnect) return;
  QTimer::singleShot(0, this, [this, VLoggedOut] {
    Stop(VLoggedOut ? BotExit_LoggedOut : BotExit_ConnectionLost);
  });
}

void TNuntioBot::EmitStatus() {
  const QString VName = StatusTypeName(FNuntio->Status()).toString();
  const QJsonObject VPageScript = PageScriptObject();
  // Tick calls this four times a second, so unchanged findings must stay silent. Just the status
  // name and the page script result are compared; a change in the text or in "authenticated" alone
  // sends nothing.
  if (VName == FLastStatus && VPageScript == FLastPageScript) return;
  FLastStatus = VName;
  FLastPageScript = VPageScript;
  QJsonObject VEvent{{QStringLiteral("type"), QStringLiteral("status")},
                     {QStringLiteral("status"), VName},
                     {QStringLiteral("text"), FNuntio->StatusToStr()},
                     {QStringLiteral("authenticated"), FNuntio->Authenticated()}};
  if (!FEndReason.IsEmpty()) VEvent.insert(QStringLiteral("reason"), FEndReason.Text());
  if (!VPageScript.isEmpty()) VEvent.insert(QStringLiteral("pageScript"), VPageScript);
  Emit(VEvent);
  Log(QStringLiteral("status: ") + FNuntio->StatusToStr());
}

void TNuntioBot::OnQrCode(const QImage& PImage) {
  // A login code after the session was ready: the login is gone.
  if (FWasReady && !FStopping) {
    SessionEnded(BotProtocol::kReasonLoggedOut);
    Stop(BotExit_LoggedOut);
    return;
  }
  // The text the page's code carries, drawn again by our encoder; a picture whose text
  // cannot be read is shown as the modules it holds.
  const std::optional<QByteArray> VCode = BotQr::TextFromImage(PImage);
  std::optional<TModuleGrid> VGrid = VCode ? BotQr::ModulesFromText(*VCode) : std::nullopt;
  if (!VGrid) VGrid = BotQr::ModulesFromImage(PImage);
  QJsonObject VEvent{{QStringLiteral("type"), QStringLiteral("qr")}};
  if (VCode) VEvent.insert(QStringLiteral("code"), QString::fromUtf8(*VCode));
  // The terminal is the only display if no picture file is configured. With one, printing is the
  // fallback for a failed write.
  bool VPrint = FOptions.QrPngFile.isEmpty();
  if (!FOptions.QrPngFile.isEmpty()) {
    // The page's own picture when it cannot be read as modules.
    const QImage VOut = VGrid ? BotQr::ImageFromModules(*VGrid) : PImage;
    if (VOut.save(FOptions.QrPngFile, "PNG")) {
      VEvent.insert(QStringLiteral("png"), QFileInfo(FOptions.QrPngFile).absoluteFilePath());
      Log(QStringLiteral("login code written to ") + FOptions.QrPngFile);
    } else {
      // The code must not be lost: it goes to the terminal instead.
      Log(QStringLiteral("cannot write the login code to %1; printed here instead")
              .arg(FOptions.QrPngFile));
      VPrint = true;
    }
  }
  if (VGrid) {
    if (!VCode)
      Log(QStringLiteral("the login code's text could not be read; shown as the page draws it"));
    const QStringList VLines = BotQr::HalfBlockLines(*VGrid);
    VEvent.insert(QStringLiteral("size"), VGrid->size());
    VEvent.insert(QStringLiteral("text"), VLines.join(u'\n'));
    if (VPrint) {
      QString VOut = QStringLiteral("Scan this code with the phone to log in:\n");
      // The terminal form of the lines is used only if stderr really is a terminal. Redirected to
      // a file, the code is written as plain block characters.
      const bool VTerminal = ::isatty(STDERR_FILENO);
      for (const QString& VLine : VLines)
        VOut += (VTerminal ? BotQr::TerminalLine(VLine) : VLine) + u'\n';
      const QByteArray VBytes = VOut.toUtf8();
      std::fwrite(VBytes.constData(), 1, static_cast<size_t>(VBytes.size()), stderr);
      std::fflush(stderr);
    }
  } else if (!VEvent.contains(QStringLiteral("png"))) {
    // With neither modules nor a saved picture there is nothing to show. The return comes before
    // Reached(), so during the start the timeout keeps running and a later, readable code can
    // still rescue it.
    Log(QStringLiteral("the login code could not be read from the page's picture"));
    return;
  }
  Reached();
  Emit(VEvent);
}

QJsonObject TNuntioBot::MessageEvent(const TChatClass& PChat,
                                     const TMessagesClass& PMessage) const {
  const auto& VSender = Ref(PMessage.sender);
  const bool VMedia = IsMediaKind(PMessage.type);
  const bool VLocation = PMessage.type == u"location";
  QJsonObject VEvent{{QStringLiteral("type"), QStringLiteral("message")},
                     {QStringLiteral("chat"), PChat.id},
                     {QStringLiteral("group"), PChat.isGroup},
                     {QStringLiteral("from"), VSender.id},
                     {QStringLiteral("name"), VSender.pushname.trimmed()},
                     {QStringLiteral("kind"), PMessage.type},
                     // The words a person wrote, as the auto-reply reads them: never the
                     // thumbnail, map or card the page puts in a media message's body.
                     {QStringLiteral("body"),
                      AutoResposta::TextoEscrito(PMessage.type, PMessage.body, PMessage.Caption)},
                     {QStringLiteral("messageId"), PMessage.id}};
  if (PChat.isGroup) VEvent.insert(QStringLiteral("groupName"), ChatName(PChat));
  // The field t is preferred and timestamp is used if t is not positive. If neither gives a time,
  // the event has no "timestamp" at all.
  const QString VTime = UtcText(PMessage.t > 0 ? PMessage.t : PMessage.timestamp);
  if (!VTime.isEmpty()) VEvent.insert(QStringLiteral("timestamp"), VTime);
  if (VMedia) {
    // Present for each media message, even when empty, unlike the type and file name, which appear
    // only when the page supplied them.
    VEvent.insert(QStringLiteral("caption"), PMessage.Caption);
    if (!PMessage.mimetype.isEmpty()) VEvent.insert(QStringLiteral("mimetype"), PMessage.mimetype);
    if (!PMessage.filename.isEmpty()) VEvent.insert(QStringLiteral("fileName"), PMessage.filename);
  }
  if (VLocation) {
    VEvent.insert(QStringLiteral("lat"), PMessage.lat);
    VEvent.insert(QStringLiteral("lng"), PMessage.lng);
    if (!PMessage.loc.isEmpty()) VEvent.insert(QStringLiteral("locationName"), PMessage.loc);
  }
  return VEvent;
}

void TNuntioBot::OnUnread(const TChatList& PChats) {
  const TNuntioDecryptFile VDecrypt(TExePath::ExeFolder(), {}, FSettings.MediaFolder);
  for (const auto& VChatPtr : PChats.Result) {
    const auto& VChat = Ref(VChatPtr);
    for (const auto& VMessagePtr : MessagesOf(VChat)) {
      const auto& VMessage = Ref(VMessagePtr);
      const auto& VSender = Ref(VMessage.sender);
      if (VSender.isMe) continue;
      // Reported again until its chat is marked read: a report queued meanwhile (behind a
      // slow media download) must not give a second event or answer.
      if (!FHandled.First(VMessage.id)) continue;
      QJsonObject VEvent = MessageEvent(VChat, VMessage);
      const QString VExtension = AutoResposta::ExtensaoMidia(VMessage.type);
      if (!VExtension.isEmpty()) {
        const QString VMedia =
            VDecrypt.download(VMessage.deprecatedMms3Url, VMessage.mediaKey, VExtension, VChat.id);
        // An empty path means there is no downloaded file. The event still goes out, without
        // "media" and "mediaId", so a failed download does not hide the message.
        if (!VMedia.isEmpty()) {
          VEvent.insert(QStringLiteral("media"), VMedia);
          // Its name in the media folder names it for a program elsewhere (the gateway
          // serves it by that id).
          VEvent.insert(QStringLiteral("mediaId"), QFileInfo(VMedia).fileName());
        }
      }
      // Sent before the chat is marked read and before the auto-reply, so a reader gets the
      // message first and then the "autoreply" event that refers to its id.
      Emit(VEvent);
      Log(QStringLiteral("message from %1 (%2): %3")
              .arg(VSender.pushname.trimmed(), VChat.id, VMessage.type));
      // While the bot stops it marks nothing read and answers nothing, but it still
      // reports every message of this report: the read step that took them in has
      // marked them read in the page already.
      if (FStopping) continue;
      FNuntio->ReadMessages(VChat.id);
      AutoReply(VChat, VMessage, VEvent.value(QStringLiteral("body")).toString());
    }
  }
}

void TNuntioBot::AutoReply(const TChatClass& PChat, const TMessagesClass& PMessage,
                           const QString& PWritten) {
  QString VText, VFile;
  // The tests run from left to right, so the reply rules are not consulted for groups or with
  // auto-reply off. Reply receives VText and VFile to fill in, and false means there is nothing to
  // answer.
  if (PChat.isGroup || !FSettings.AutoReply ||
      !FSettings.Reply(PWritten, Ref(PMessage.sender).pushname, VText, VFile))
    return;
  const QString VPhone = AutoResposta::NumeroResposta(PChat.id);
  QJsonObject VEvent{{QStringLiteral("type"), QStringLiteral("autoreply")},
                     {QStringLiteral("chat"), PChat.id},
                     {QStringLiteral("messageId"), PMessage.id},
                     {QStringLiteral("text"), VText}};
  // Three outcomes: an existing file is sent with the text beside it, a missing file leaves the
  // text to go alone, and a missing file without text sends nothing and gives no event. "file" is
  // added to the event only when the file was really sent.
  if (!VFile.isEmpty() && QFileInfo(VFile).isFile()) {
    FNuntio->SendFile(VPhone, VFile, VText);
    VEvent.insert(QStringLiteral("file"), VFile);
  } else if (!VText.isEmpty()) {
    if (!VFile.isEmpty())
      Log(QStringLiteral("auto-reply picture %1 is missing; the text goes alone").arg(VFile));
    FNuntio->Send(VPhone, VText);
  } else {
    Log(QStringLiteral("auto-reply file %1 is missing; nothing sent").arg(VFile));
    return;
  }
  Emit(VEvent);
  Log(QStringLiteral("auto-reply to ") + PChat.id);
}

void TNuntioBot::OnChatList(const TChatList& PChats) {
  // A chat list has no event of its own, so one that no command waits for is dropped before the
  // work of converting it.
  if (FLines[Line_Chats].isEmpty()) return;
  Arrive(Line_Chats, 1, {}, {{QStringLiteral("chats"), ChatsJson(PChats)}});
}
