/*
 * Runs the sessions from load to shutdown and carries their events into the outbox. Make gives
 * each session a callback to Publish, which appends drafts to the store or, when that fails,
 * queues them in FHeld; RetryHeld drains that queue, and both paths end in Committed. Sessions
 * found at load start through FStartQueue, one at a time, while those started by request skip it.
 * Remove moves a session from FSessions to FDeleting, which keeps its name taken until its folder
 * and row have been dealt with. Remove and Shutdown finish their work in the callbacks they pass
 * to the session's Stop.
 */
#include "gateway/Supervisor.h"

#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include <sys/stat.h>

#include "base/ProcessTree.h"
#include "gateway/Metrics.h"

namespace {
constexpr qint64 kMemoryCacheMs = 2000;
// Beyond StopTimeout, what a shutdown waits for the last processes to be reaped.
constexpr int kShutdownSlackMs = 5000;
// How often held events are tried again, and how many go in one transaction.
constexpr int kRetryHeldMs = 1000;
constexpr int kRetryBatch = 2000;
}  // namespace

TSupervisor::TSupervisor(const TGatewayConfig& PConfig, TGatewayStore& PStore, QObject* PParent)
    : QObject(PParent), FConfig(PConfig), FStore(PStore) {
  FRetry = new QTimer(this);
  // Single shot: Publish and a failed RetryHeld arm it, so it stays idle while nothing is held.
  FRetry->setSingleShot(true);
  connect(FRetry, &QTimer::timeout, this, &TSupervisor::RetryHeld);
  FStarter = new QTimer(this);
  // A zero interval fires once per pass of the event loop, so other events are handled between two
  // starts.
  FStarter->setInterval(0);
  connect(FStarter, &QTimer::timeout, this, &TSupervisor::StartNextQueued);
}

// The sessions are children of this object, but leaving them to ~QObject would be too late: their
// callback calls Publish, which uses members already destroyed by then.
TSupervisor::~TSupervisor() {
  // Sessions kill what still runs; their events go nowhere now.
  for (TSession* S : FSessions) delete S;
  for (TSession* S : FDeleting) delete S;
}

bool TSupervisor::ValidName(const QString& PName) {
  // \A and \z match only the true ends, whereas $ would also accept a name with a trailing
  // newline. With no dot or slash allowed, a valid name used as a folder name cannot lead out of
  // SessionsFolder.
  static const QRegularExpression kName(QStringLiteral("\\A[a-z0-9_-]{1,32}\\z"));
  return kName.match(PName).hasMatch();
}

TSession* TSupervisor::Make(const TSessionRow& PRow) {
  TSession::TContext VContext;
  VContext.Config = &FConfig;
  VContext.Publish = [this](TSession& S, QList<TEventDraft> D) { Publish(S, std::move(D)); };
  auto* V = new TSession(PRow, std::move(VContext), this);
  FSessions.insert(PRow.Name, V);
  return V;
}

void TSupervisor::Publish(TSession& PSession, QList<TEventDraft> PDrafts) {
  // Appending straight away while older drafts wait would give the newer events lower ids, so the
  // direct path is open only when nothing is held.
  if (FHeld.empty()) {
    if (const auto VEvents = FStore.Append(PDrafts)) {
      for (const TOutboxEvent& E : *VEvents) Committed(&PSession, E);
      return;
    }
    FOutboxError = FStore.ErrorString();
    FStore.SetBriefWaits(true);
    std::fprintf(stderr,
                 "tnuntio-gateway: the outbox cannot keep events (%s); holding them until it can\n",
                 qPrintable(FOutboxError));
  }
  const QString VName = PSession.Name();
  for (TEventDraft& D : PDrafts) {
    ++FHeldCount[VName];
    // Only payload bytes count towards kHeldBytes. RetryHeld subtracts under the draft's own
    // Session, so that must equal the session's name or the counts never return to zero.
    FHeldBytes[VName] += D.Payload.size();
    FHeld.push_back({&PSession, std::move(D)});
  }
  if (FHeldCount.value(VName) >= kHeldEvents || FHeldBytes.value(VName) >= kHeldBytes)
    PSession.HoldOutput(true);
  // An active timer is left alone: restarting it for each new draft would let a steady stream of
  // events put the retry off without end.
  if (!FRetry->isActive()) FRetry->start(kRetryHeldMs);
}

void TSupervisor::RetryHeld() {
  while (!FHeld.empty()) {
    // With 4500 held, the loop commits 2000, 2000 and 500. If the second batch fails, the first
    // stays committed and 2500 remain in line.
    const size_t VCount = std::min<size_t>(FHeld.size(), kRetryBatch);
    QList<TEventDraft> VDrafts;
    VDrafts.reserve(qsizetype(VCount));
    // Copied, not moved: if the append fails, the drafts must still be whole in FHeld for the next
    // try.
    for (size_t i = 0; i < VCount; ++i) VDrafts << FHeld[i].Draft;
    const auto VEvents = FStore.Append(VDrafts);
    if (!VEvents) {
      FOutboxError = FStore.ErrorString();
      FRetry->start(kRetryHeldMs);
      return;
    }
    for (size_t i = 0; i < VCount; ++i) {
      const THeld VHeld = std::move(FHeld.front());
      // Popped before Committed runs, because its listeners may cause another Publish. That one
      // then finds a queue without this event and either joins its end or, if it is empty, appends
      // directly.
      FHeld.pop_front();
      const QString& VName = VHeld.Draft.Session;
      if (--FHeldCount[VName] <= 0) FHeldCount.remove(VName);
      if ((FHeldBytes[VName] -= VHeld.Draft.Payload.size()) <= 0 || !FHeldCount.contains(VName))
        FHeldBytes.remove(VName);
      // A session deleted meanwhile takes nothing in; its events are announced still.
      Committed(VHeld.Session.data(), (*VEvents)[qsizetype(i)]);
    }
  }
  std::fprintf(stderr, "tnuntio-gateway: the outbox keeps events again; every held one is kept\n");
  FStore.SetBriefWaits(false);
  FOutboxError.clear();
  // Only reached with the queue empty. Every session is released, whether or not its output was on
  // hold, so nobody has to track which ones were.
  for (TSession* S : FSessions) S->HoldOutput(false);
  for (TSession* S : FDeleting) S->HoldOutput(false);
}

void TSupervisor::Committed(TSession* PSession, const TOutboxEvent& PEvent) {
  if (PSession) {
    PSession->Apply(PEvent);
    if (PEvent.Type == QLatin1String("session") &&
        PEvent.Object.value(QStringLiteral("state")).toString() == QLatin1String("logged_out")) {
      // Set both in memory and in the store, so that Load does not queue this session after a
      // gateway restart.
      PSession->SetWanted(TWanted::LoggedOut);
      FStore.SetWanted(PSession->Name(), TWanted::LoggedOut);
    }
  }
  emit EventCommitted(PEvent);
}

void TSupervisor::Load() {
  QDir().mkpath(FConfig.SessionsFolder);
  for (const TSessionRow& R : FStore.Sessions()) {
    TSession* S = Make(R);
    if (R.Wanted == TWanted::Run) {
      S->Queue();
      FStartQueue.push_back(R.Name);
      continue;
    }
    // A session kept down shows what its last state event said.
    if (const auto VLast = FStore.LastEvent(R.Name, QStringLiteral("session"))) S->Apply(*VLast);
  }
  if (!FStartQueue.empty()) FStarter->start();
}

void TSupervisor::StartNextQueued() {
  // Entries that need no start are skipped within the same turn; the loop ends at the first real
  // start or when the queue is empty, which also stops the timer.
  while (!FStartQueue.empty()) {
    TSession* S = FSessions.value(FStartQueue.front());
    FStartQueue.pop_front();
    // Started, stopped or deleted by request meanwhile: nothing left to do.
    if (!S || !S->Queued() || FShuttingDown) continue;
    S->Start();
    return;  // one per turn
  }
  FStarter->stop();
}

TSession* TSupervisor::Find(const QString& PName) const { return FSessions.value(PName); }

QList<TSession*> TSupervisor::Sessions() const { return FSessions.values(); }

TSupervisor::TCreate TSupervisor::Create(const QString& PName, bool PAutoReply, bool PStart,
                                         QString& PError) {
  // A name in FDeleting is refused too, since the pending removal would delete the new session's
  // folder and row.
  if (FSessions.contains(PName) || FDeleting.contains(PName)) {
    PError = QStringLiteral("a session named \"%1\" exists").arg(PName);
    return TCreate::Exists;
  }
  const QByteArray VFolder = (FConfig.SessionsFolder + u'/' + PName).toLocal8Bit();
  QDir().mkpath(FConfig.SessionsFolder);
  // A folder left by an earlier session of this name (or moved here) is taken over, but
  // only a real folder.
  struct stat VInfo {};
  // Any mkdir error but EEXIST fails at once. For an existing entry, lstat looks at the entry
  // itself, so a symbolic link to a directory is refused like a plain file.
  if (::mkdir(VFolder.constData(), 0700) != 0 &&
      (errno != EEXIST || ::lstat(VFolder.constData(), &VInfo) != 0 || !S_ISDIR(VInfo.st_mode))) {
    PError = QStringLiteral("cannot make the data folder of \"%1\"").arg(PName);
    return TCreate::Failed;
  }
  const TSessionRow VRow{PName, PAutoReply, PStart ? TWanted::Run : TWanted::Stop,
                         QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)};
  // The row comes before the session object, so a failed write leaves nothing in FSessions. The
  // folder stays behind and the next Create of this name takes it over.
  if (!FStore.AddSession(VRow)) {
    PError = FStore.ErrorString();
    return TCreate::Failed;
  }
  TSession* S = Make(VRow);
  if (PStart)
    S->Start();
  else
    S->Stop(QStringLiteral("created"), {});
  return TCreate::Created;
}

void TSupervisor::Start(TSession& PSession) {
  // This also lifts LoggedOut, which Stop leaves in place.
  PSession.SetWanted(TWanted::Run);
  FStore.SetWanted(PSession.Name(), TWanted::Run);
  PSession.ResetBackoff();
  PSession.Start();
}

void TSupervisor::Stop(TSession& PSession, std::function<void()> PDone) {
  // A session that logged out stays so; one that runs or waits is kept stopped.
  if (PSession.Row().Wanted != TWanted::LoggedOut) {
    PSession.SetWanted(TWanted::Stop);
    FStore.SetWanted(PSession.Name(), TWanted::Stop);
  }
  PSession.Stop(QStringLiteral("requested"), std::move(PDone));
}

void TSupervisor::Delete(const QString& PName, std::function<void(const QString&)> PDone) {
  Remove(PName, {}, std::move(PDone));
}

// PNode must not be empty: Remove tells a hand-over from a deletion by that alone and would
// otherwise announce the session as deleted.
void TSupervisor::HandOver(const QString& PName, const QString& PNode,
                           std::function<void(const QString&)> PDone) {
  Remove(PName, PNode, std::move(PDone));
}

void TSupervisor::Remove(const QString& PName, const QString& PMovedTo,
                         std::function<void(const QString&)> PDone) {
  // From here on Find returns null for the name, so a second removal is answered with an error
  // while the first is still under way.
  TSession* S = FSessions.take(PName);
  if (!S) return PDone(QStringLiteral("no session named \"%1\"").arg(PName));
  FDeleting.insert(PName, S);
  S->Stop(PMovedTo.isEmpty() ? QStringLiteral("deleted") : QStringLiteral("moved"),
          [this, PName, PMovedTo, S, PDone] {
    std::error_code VError;
    // remove_all removes links themselves, never what they point at.
    std::filesystem::remove_all(S->Folder().toStdString(), VError);
    // Tried even when the folder could not be removed; if both fail, PDone gets the folder's
    // error.
    const bool VRowGone = FStore.RemoveSession(PName);
    // A session handed over goes on on its new node, whose events follow its last here.
    if (PMovedTo.isEmpty())
      Publish(*S, {TEventDraft{PName, QStringLiteral("session"), R"({"state":"deleted"})",
                               QJsonObject{{QStringLiteral("state"), QStringLiteral("deleted")}}}});
    // Done before PDone is called, so its receiver can create a session of the same name at once.
    FDeleting.remove(PName);
    // This runs in a callback from S's own Stop, so deleting S directly could destroy it while its
    // code is still on the stack.
    S->deleteLater();
    if (VError)
      PDone(QStringLiteral("the data folder could not be removed: %1")
                .arg(QString::fromStdString(VError.message())));
    else if (!VRowGone)
      PDone(FStore.ErrorString());
    else
      PDone({});
  });
}

void TSupervisor::Shutdown(std::function<void()> PDone) {
  FShuttingDown = true;
  FStarter->stop();
  // Events still held get a last try before the gateway ends; what the outbox cannot take
  // even then is said, never dropped in silence.
  auto VDone = std::make_shared<std::function<void()>>([this, PDone = std::move(PDone)] {
    if (!FHeld.empty()) RetryHeld();
    if (!FHeld.empty())
      std::fprintf(stderr, "tnuntio-gateway: %lld held event(s) could not be kept: %s\n",
                   static_cast<long long>(FHeld.size()), qPrintable(FOutboxError));
    if (PDone) PDone();
  });
  // The extra one belongs to the Finish call at the end. Two sessions give 3, so even if both stop
  // at once inside the loop, PDone waits for the loop to end; with no sessions, that last call
  // alone completes the shutdown.
  auto VLeft = std::make_shared<int>(int(FSessions.size() + FDeleting.size()) + 1);
  const auto Finish = [VDone, VLeft] {
    // The function is emptied before it runs, so whichever comes first, the last stop or the
    // timeout, runs it and the other finds nothing to do.
    if (--*VLeft == 0 && *VDone) std::exchange(*VDone, nullptr)();
  };
  QTimer::singleShot(FConfig.StopTimeoutMs + kShutdownSlackMs, this, [VDone] {
    if (*VDone) std::exchange(*VDone, nullptr)();
  });
  // The lists are copies, because a Stop that finishes at once can run Remove's callback and
  // change FDeleting during the loop.
  for (TSession* S : FSessions.values() + FDeleting.values())
    S->Stop(QStringLiteral("shutdown"), Finish);
  Finish();
}

qint64 TSupervisor::RetentionRowLimit() const {
  // With RetentionRows at 1000, three sessions give 3000. No sessions still give 1000, not 0;
  // those being deleted are not counted.
  return FConfig.RetentionRows * std::max<qint64>(1, FSessions.size());
}

void TSupervisor::WriteMetrics(QByteArray& PText) const {
  Prometheus::Family(PText, "tnuntio_gateway_outbox_healthy", "gauge",
                     "1 while events are kept in the outbox, 0 while they are held because it "
                     "cannot take them.");
  Prometheus::Sample(PText, "tnuntio_gateway_outbox_healthy", {}, OutboxHealthy() ? 1 : 0);
  Prometheus::Family(PText, "tnuntio_gateway_outbox_held_events", "gauge",
                     "Events held in memory until the outbox can take them.");
  Prometheus::Sample(PText, "tnuntio_gateway_outbox_held_events", {}, double(HeldEvents()));
  Prometheus::Family(PText, "tnuntio_gateway_outbox_row_limit", "gauge",
                     "Rows the outbox keeps at most (RetentionRows per session).");
  Prometheus::Sample(PText, "tnuntio_gateway_outbox_row_limit", {}, double(RetentionRowLimit()));
  Prometheus::Family(PText, "tnuntio_gateway_outbox_retention_days", "gauge",
                     "Days the outbox keeps an event at most (RetentionDays).");
  Prometheus::Sample(PText, "tnuntio_gateway_outbox_retention_days", {}, FConfig.RetentionDays);
  const auto VOldest = FStore.OldestEvent();
  Prometheus::Family(PText, "tnuntio_gateway_outbox_oldest_event_id", "gauge",
                     "Id of the oldest event kept: a replay (since) reaches back to it.");
  Prometheus::Sample(PText, "tnuntio_gateway_outbox_oldest_event_id", {},
                     VOldest ? double(VOldest->Id) : 0);
  Prometheus::Family(PText, "tnuntio_gateway_outbox_replay_horizon_seconds", "gauge",
                     "How far back a replay reaches: the age of the oldest event kept.");
  const QDateTime VTime = VOldest ? QDateTime::fromString(VOldest->Time, Qt::ISODateWithMs)
                                  : QDateTime();
  // An age of 90500 ms is reported as 90.5. An event time ahead of the clock gives 0, as does an
  // empty outbox.
  Prometheus::Sample(
      PText, "tnuntio_gateway_outbox_replay_horizon_seconds", {},
      VTime.isValid()
          ? std::max<qint64>(0, VTime.msecsTo(QDateTime::currentDateTimeUtc())) / 1000.0
          : 0);
}

QHash<QString, qint64> TSupervisor::Memory() {
  const qint64 VNow = QDateTime::currentMSecsSinceEpoch();
  if (VNow - FMemoryAtMs < kMemoryCacheMs) return FMemory;
  // Keyed by process id, since the measurements come back by root process and must be turned into
  // names again. Sessions whose process id is 0 are left out.
  QHash<qint64, QString> VRoots;
  for (const TSession* S : FSessions)
    if (const qint64 VPid = S->ProcessId()) VRoots.insert(VPid, S->Name());
  // Cleared first, so a session that has stopped or gone since the last reading does not keep its
  // old figure.
  FMemory.clear();
  const QHash<qint64, qint64> VPss = ProcessTree::PssBytes(VRoots.keys());
  for (auto It = VPss.begin(); It != VPss.end(); ++It)
    FMemory.insert(VRoots.value(It.key()), It.value());
  FMemoryAtMs = VNow;
  return FMemory;
}
