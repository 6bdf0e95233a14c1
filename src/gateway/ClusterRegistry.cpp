/*
 * Keeps the main thread's view of sessions and live nodes in step with two NATS key-value buckets.
 * A worker object on its own thread holds the bucket and watcher handles; a timer has it drain the
 * watchers, and what it reads is queued back to Take, which updates the caches. Writes go the
 * other way: queued to the worker, and on success passed through Take before the caller's callback
 * runs. Calls made before Start wait in the worker's queue until its thread runs.
 */
#include "gateway/ClusterRegistry.h"

#include <QElapsedTimer>
#include <QJsonDocument>

#include <algorithm>
#include <cstdio>

#include <nats/nats.h>

#include "gateway/ClusterLink.h"

namespace {

constexpr int kPollMs = 100;
// A stale heartbeat key leaves its bucket after this many node timeouts.
constexpr int kHeartbeatKeyLives = 5;

// Monotonic milliseconds since the first call, so a change of the wall clock cannot age a node.
// The values mean nothing outside this process.
qint64 NowMs() {
  static QElapsedTimer VClock = [] {
    QElapsedTimer V;
    V.start();
    return V;
  }();
  return VClock.elapsed();
}

// Looks for the bucket first, so the replicas and TTL given here count only when this call makes
// it; an existing bucket keeps its own settings. The caller owns the returned store, which is null
// on failure.
kvStore* OpenBucket(jsCtx* PJs, const char* PName, int PReplicas, qint64 PTtlMs) {
  kvStore* V = nullptr;
  if (js_KeyValue(&V, PJs, PName) == NATS_OK) return V;
  kvConfig VConfig;
  kvConfig_Init(&VConfig);
  VConfig.Bucket = PName;
  VConfig.History = 1;
  VConfig.Replicas = PReplicas;
  VConfig.TTL = PTtlMs * 1000000;  // the client takes nanoseconds
  if (js_CreateKeyValue(&V, PJs, &VConfig) == NATS_OK) return V;
  // Made by another node meanwhile.
  return js_KeyValue(&V, PJs, PName) == NATS_OK ? V : nullptr;
}

}  // namespace

// Lives on the registry's thread: every blocking call on the buckets.
struct TClusterRegistry::TWorker final : QObject {
  TClusterRegistry* Owner = nullptr;
  TClusterLink* Link = nullptr;
  kvStore* Sessions = nullptr;
  kvStore* Nodes = nullptr;
  kvWatcher* SessionWatch = nullptr;
  kvWatcher* NodeWatch = nullptr;
  bool Polling = false;

  ~TWorker() override { Drop(); }

  // Watchers go before the stores they were made from. The handles are set to null so that a
  // second call does nothing and Ensure knows to open them again.
  void Drop() {
    for (kvWatcher* W : {SessionWatch, NodeWatch})
      if (W) {
        kvWatcher_Stop(W);
        kvWatcher_Destroy(W);
      }
    for (kvStore* K : {Sessions, Nodes})
      if (K) kvStore_Destroy(K);
    SessionWatch = NodeWatch = nullptr;
    Sessions = Nodes = nullptr;
  }

  // Leaves either all four handles open or none. With all open it returns true without asking the
  // link, so a bucket call after it can still fail.
  bool Ensure() {
    if (Sessions && Nodes && SessionWatch && NodeWatch) return true;
    if (!Link->Connected()) return false;
    Drop();
    const TClusterConfig& C = Link->Config();
    Sessions = OpenBucket(Link->JetStream(), kSessionsBucket, C.Replicas, 0);
    // A node timeout of 3000 ms gives a key life of 3000 * 5 = 15000 ms. The sessions bucket gets
    // 0 instead, which is no expiry: a session's entry stays until it is deleted.
    Nodes = OpenBucket(Link->JetStream(), kNodesBucket, C.Replicas,
                       qint64(C.NodeTimeoutMs) * kHeartbeatKeyLives);
    if (!Sessions || !Nodes || kvStore_WatchAll(&SessionWatch, Sessions, nullptr) != NATS_OK ||
        kvStore_WatchAll(&NodeWatch, Nodes, nullptr) != NATS_OK) {
      Drop();
      return false;
    }
    // Queued ahead of whatever the new watchers deliver, so the old cache is emptied before the
    // first fresh entry reaches Take.
    QMetaObject::invokeMethod(Owner, [O = Owner] { O->Reset(); });
    return true;
  }

  // Hands what the watchers have to the main thread.
  void Poll() {
    if (!Ensure()) return;
    for (kvWatcher* W : {SessionWatch, NodeWatch}) {
      const QString VBucket = QLatin1String(W == SessionWatch ? kSessionsBucket : kNodesBucket);
      for (;;) {
        kvEntry* E = nullptr;
        // Waits 1 ms at most, so an idle watcher hardly holds up the writes queued on this thread.
        // A timeout means it is drained for now.
        const natsStatus S = kvWatcher_Next(&E, W, 1);
        if (S == NATS_TIMEOUT) break;
        if (S != NATS_OK) {
          std::fprintf(stderr, "tnuntio-gateway: the registry's watch ended (%s); watched again\n",
                       natsStatus_GetText(S));
          // Both watchers go, not just the failed one; the next call of Ensure opens everything
          // anew and resets the cache.
          Drop();
          return;
        }
        // A null entry with NATS_OK marks the end of the bucket's initial contents. For the
        // sessions it sets FReady through the same queue as the entries, so those are in the cache
        // by then.
        if (!E) {
          if (W == SessionWatch)
            QMetaObject::invokeMethod(Owner, [O = Owner] { O->FReady = true; });
          continue;
        }
        const QString VKey = QString::fromUtf8(kvEntry_Key(E));
        // Key and value are copied because the entry is destroyed before the queued call runs.
        const QByteArray VValue(static_cast<const char*>(kvEntry_Value(E)), kvEntry_ValueLen(E));
        const quint64 VRevision = kvEntry_Revision(E);
        // Delete and purge markers both count as gone.
        const bool VGone = kvEntry_Operation(E) != kvOp_Put;
        kvEntry_Destroy(E);
        QMetaObject::invokeMethod(Owner, [O = Owner, VBucket, VKey, VValue, VRevision, VGone] {
          O->Take(VBucket, VKey, VValue, VRevision, VGone);
        });
      }
    }
  }
};

TClusterRegistry::TClusterRegistry(TClusterLink& PLink, QObject* PParent)
    : QObject(PParent), FLink(PLink), FConfig(PLink.Config()) {
  // Made without a parent, since Qt does not move an object that has one to another thread.
  FWorker = new TWorker;
  FWorker->Owner = this;
  FWorker->Link = &FLink;
  FWorker->moveToThread(&FThread);
  connect(&FThread, &QThread::finished, FWorker, &QObject::deleteLater);
  FThread.setObjectName(QStringLiteral("registry"));
  FPoll.setInterval(kPollMs);
  connect(&FPoll, &QTimer::timeout, this, [this] {
    // While a poll is queued or running, further ticks are skipped, so a slow bucket call does not
    // pile up polls.
    if (FWorker->Polling) return;
    FWorker->Polling = true;
    QMetaObject::invokeMethod(FWorker, [W = FWorker] {
      W->Poll();
      W->Polling = false;
    });
  });
  // After a reconnect the watchers start over: what they missed may have changed.
  connect(&FLink, &TClusterLink::ConnectedChanged, this, [this](bool PUp) {
    if (!PUp) FReady = false;
    // Runs on a loss as well as on a return of the link. The cached sessions stay readable until
    // Ensure succeeds and queues Reset.
    QMetaObject::invokeMethod(FWorker, [W = FWorker] { W->Drop(); });
  });
}

// Waiting for the thread keeps Owner and the link valid for a call still running there. Results
// queued for this object but not delivered are dropped with it, so their callbacks do not run.
TClusterRegistry::~TClusterRegistry() {
  FPoll.stop();
  FThread.quit();
  FThread.wait();
}

void TClusterRegistry::Start() {
  FThread.start();
  FPoll.start();
}

// FSeenMs is kept: nodes do not turn dead because the watchers start over, but age out by their
// timeout.
void TClusterRegistry::Reset() {
  FSessions.clear();
  FReady = false;
}

// Reached from the watchers and from this node's own writes, so the same revision can come twice;
// it is then stored again and Changed is emitted again. With revision 12 cached, 11 is dropped and
// 12 or 13 is taken.
void TClusterRegistry::Take(const QString& PBucket, const QString& PKey, const QByteArray& PValue,
                            quint64 PRevision, bool PGone) {
  if (PBucket == QLatin1String(kNodesBucket)) {
    if (PGone)
      FSeenMs.remove(PKey);
    else
      FSeenMs.insert(PKey, NowMs());
    // The time of arrival here is what counts, so the nodes' clocks need not agree.
    return;
  }
  const auto It = FSessions.constFind(PKey);
  if (It != FSessions.constEnd() && It->Revision > PRevision) return;  // older news
  if (PGone) {
    FSessions.remove(PKey);
  } else {
    // A value that is not a JSON object gives an entry with an empty node and session rather than
    // an error.
    const QJsonObject V = QJsonDocument::fromJson(PValue).object();
    FSessions.insert(PKey, TRegistryEntry{V.value(QStringLiteral("node")).toString(),
                                          V.value(QStringLiteral("session")).toObject(),
                                          PRevision});
  }
  emit Changed(PKey);
}

// This node is judged by its link, not its heartbeats; a node not heard of is dead. With a timeout
// of 3000 ms, one seen at 10000 is alive at 12999 and dead at 13000.
bool TClusterRegistry::Alive(const QString& PNode) const {
  if (PNode == FConfig.Node) return FLink.Connected();
  const auto It = FSeenMs.constFind(PNode);
  return It != FSeenMs.constEnd() && NowMs() - It.value() < FConfig.NodeTimeoutMs;
}

QStringList TClusterRegistry::LiveNodes() const {
  QStringList V;
  for (auto It = FSeenMs.begin(); It != FSeenMs.end(); ++It)
    if (Alive(It.key())) V << It.key();
  // Covers the time before this node's first heartbeat has come back through the watcher; the
  // check keeps it from being listed twice.
  if (FLink.Connected() && !V.contains(FConfig.Node)) V << FConfig.Node;
  std::sort(V.begin(), V.end());
  return V;
}

namespace {
// Take reads these same two fields back, so the names must match there.
QByteArray EntryValue(const QString& PNode, const QJsonObject& PSession) {
  return QJsonDocument(QJsonObject{{QStringLiteral("node"), PNode},
                                   {QStringLiteral("session"), PSession}})
      .toJson(QJsonDocument::Compact);
}
}  // namespace

void TClusterRegistry::Claim(const QString& PName, const QString& PNode,
                             const QJsonObject& PSession, std::function<void(TClaim)> PDone) {
  const QByteArray VValue = EntryValue(PNode, PSession);
  QMetaObject::invokeMethod(FWorker, [this, W = FWorker, PName, VValue, PDone] {
    TClaim V = TClaim::Unavailable;
    uint64_t VRevision = 0;
    if (W->Ensure()) {
      const QByteArray VKey = PName.toUtf8();
      if (kvStore_Create(&VRevision, W->Sessions, VKey.constData(), VValue.constData(),
                         int(VValue.size())) == NATS_OK) {
        V = TClaim::Claimed;
      } else {
        // A failed create does not tell a taken name from a bucket out of reach. If the key can be
        // read it exists; otherwise the result stays Unavailable.
        kvEntry* E = nullptr;
        if (kvStore_Get(&E, W->Sessions, VKey.constData()) == NATS_OK) {
          V = TClaim::Exists;
          kvEntry_Destroy(E);
        }
      }
    }
    QMetaObject::invokeMethod(this, [this, PName, VValue, VRevision, V, PDone] {
      // Taken before the callback, which then need not wait for the watcher to find the claim in
      // Sessions().
      if (V == TClaim::Claimed) Take(QLatin1String(kSessionsBucket), PName, VValue, VRevision, false);
      PDone(V);
    });
  });
}

// A refusal by the cache calls PDone before this returns; otherwise it comes later. Wait for PDone
// between updates: with revision 7 cached, two quick calls both send 7, and once the first is
// written the bucket refuses the second.
void TClusterRegistry::Update(const QString& PName, const QJsonObject& PSession,
                              std::function<void(bool)> PDone) {
  const auto It = FSessions.constFind(PName);
  if (It == FSessions.constEnd() || It->Node != FConfig.Node) return PDone(false);
  Replace(PName, EntryValue(FConfig.Node, PSession), It->Revision, std::move(PDone));
}

void TClusterRegistry::SetOwner(const QString& PName, const QString& PFrom, const QString& PTo,
                                std::function<void(bool)> PDone) {
  const auto It = FSessions.constFind(PName);
  if (It == FSessions.constEnd() || It->Node != PFrom) return PDone(false);
  // The session data is carried over from the cache; the revision check makes the write fail if
  // the bucket's entry has moved on since.
  Replace(PName, EntryValue(PTo, It->Session), It->Revision, std::move(PDone));
}

void TClusterRegistry::Replace(const QString& PName, const QByteArray& PValue, quint64 PLast,
                               std::function<void(bool)> PDone) {
  QMetaObject::invokeMethod(FWorker, [this, W = FWorker, PName, PValue, PLast, PDone] {
    uint64_t VRevision = 0;
    const QByteArray VKey = PName.toUtf8();
    // False covers a changed revision and an unreachable bucket alike; the caller cannot tell them
    // apart.
    const bool VOk = W->Ensure() && kvStore_Update(&VRevision, W->Sessions, VKey.constData(),
                                                   PValue.constData(), int(PValue.size()),
                                                   PLast) == NATS_OK;
    QMetaObject::invokeMethod(this, [this, PName, PValue, VRevision, VOk, PDone] {
      if (VOk) Take(QLatin1String(kSessionsBucket), PName, PValue, VRevision, false);
      PDone(VOk);
    });
  });
}

void TClusterRegistry::Refresh(const QString& PName, std::function<void(bool)> PDone) {
  QMetaObject::invokeMethod(FWorker, [this, W = FWorker, PName, PDone] {
    bool VOk = false, VGone = true;
    QByteArray VValue;
    uint64_t VRevision = 0;
    if (W->Ensure()) {
      kvEntry* E = nullptr;
      const natsStatus S = kvStore_Get(&E, W->Sessions, PName.toUtf8().constData());
      // A missing key is a successful read. The cache is then left as it is, so PDone(true) does
      // not mean the name still exists.
      VOk = S == NATS_OK || S == NATS_NOT_FOUND;
      if (S == NATS_OK) {
        VValue = QByteArray(static_cast<const char*>(kvEntry_Value(E)), kvEntry_ValueLen(E));
        VRevision = kvEntry_Revision(E);
        VGone = kvEntry_Operation(E) != kvOp_Put;
        kvEntry_Destroy(E);
      }
    }
    QMetaObject::invokeMethod(this, [this, PName, VOk, VGone, VValue, VRevision, PDone] {
      if (VOk && !VGone) Take(QLatin1String(kSessionsBucket), PName, VValue, VRevision, false);
      PDone(VOk);
    });
  });
}

// The cache is not touched here: the entry leaves it once the watcher reports the deletion. There
// is no callback and no second try.
void TClusterRegistry::Release(const QString& PName, bool PAnyOwner) {
  const auto It = FSessions.constFind(PName);
  if (!PAnyOwner && (It == FSessions.constEnd() || It->Node != FConfig.Node)) return;
  QMetaObject::invokeMethod(FWorker, [W = FWorker, VKey = PName.toUtf8()] {
    if (W->Ensure()) kvStore_Delete(W->Sessions, VKey.constData());
  });
}

// Each beat overwrites the node's one key. Take uses just its arrival, not the value.
void TClusterRegistry::Heartbeat(int PSessions) {
  const QByteArray VValue =
      QJsonDocument(QJsonObject{{QStringLiteral("node"), FConfig.Node},
                                {QStringLiteral("sessions"), PSessions},
                                {QStringLiteral("advertise"), FConfig.Advertise}})
          .toJson(QJsonDocument::Compact);
  QMetaObject::invokeMethod(FWorker, [W = FWorker, VKey = FConfig.Node.toUtf8(), VValue] {
    if (W->Ensure()) kvStore_Put(nullptr, W->Nodes, VKey.constData(), VValue.constData(),
                                 int(VValue.size()));
  });
}
