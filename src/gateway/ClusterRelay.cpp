/*
 * Sends committed outbox events to a JetStream stream in order and keeps the last acknowledged id
 * in a small SQLite file. Kick reads a batch after the cursor on the main thread and hands it to a
 * worker thread for the blocking publishes; Done moves the cursor and kicks again until nothing is
 * left. Delivery is at least once: a batch whose cursor was not saved is sent again under the same
 * message ids, which the stream drops within its duplicate window. Open has to succeed before
 * Start, as Done saves through its database.
 */
#include "gateway/ClusterRelay.h"

#include <QDateTime>
#include <QList>

#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "gateway/ClusterLink.h"
#include "gateway/Metrics.h"

namespace {

// Events read from the outbox for one trip to the worker, and the cursor saved after it.
constexpr int kBatch = 256;
// Pause after a failed batch before the next try.
constexpr int kRetryMs = 500;
constexpr int kPublishWaitMs = 3000;
// The > wildcard takes in every subject that Subject builds.
constexpr char kSubjects[] = "tnuntio.events.>";

// An event made ready on the main thread, so the worker does not need the store.
struct TItem final {
  qint64 Id = 0;
  QByteArray Subject, Body, MsgId;
};

// Finds the stream, or makes it with the configured replicas and duplicate window.
natsStatus EnsureStream(jsCtx* PJs, const TClusterConfig& PConfig, QString& PError) {
  jsStreamInfo* VInfo = nullptr;
  jsErrCode VCode = jsErrCode(0);
  natsStatus S = js_GetStreamInfo(&VInfo, PJs, TStreamRelay::kStream, nullptr, &VCode);
  if (S == NATS_OK) {
    jsStreamInfo_Destroy(VInfo);
    return S;
  }
  // Only a clear "not found" leads to making the stream; a timeout, say, tells nothing about
  // whether it exists.
  if (S != NATS_NOT_FOUND) {
    PError = QStringLiteral("the stream cannot be looked up: %1").arg(TClusterLink::ErrorText(S));
    return S;
  }
  jsStreamConfig VConfig;
  jsStreamConfig_Init(&VConfig);
  const char* VSubjects[] = {kSubjects};
  VConfig.Name = TStreamRelay::kStream;
  VConfig.Subjects = VSubjects;
  VConfig.SubjectsLen = 1;
  VConfig.Storage = js_FileStorage;
  VConfig.Replicas = PConfig.Replicas;
  // Seconds to nanoseconds: 120 s becomes 120000000000, which needs the 64-bit product.
  VConfig.Duplicates = qint64(PConfig.DuplicateWindowS) * 1000000000LL;
  S = js_AddStream(&VInfo, PJs, &VConfig, nullptr, &VCode);
  if (S == NATS_OK) {
    jsStreamInfo_Destroy(VInfo);
    std::fprintf(stderr, "tnuntio-gateway: stream %s made with %d replica(s)\n",
                 TStreamRelay::kStream, PConfig.Replicas);
    return S;
  }
  // Another gateway may have made it in the meantime.
  if (js_GetStreamInfo(&VInfo, PJs, TStreamRelay::kStream, nullptr, &VCode) == NATS_OK) {
    jsStreamInfo_Destroy(VInfo);
    return NATS_OK;
  }
  PError = QStringLiteral("the stream cannot be made: %1").arg(TClusterLink::ErrorText(S));
  return S;
}

}  // namespace

TStreamRelay::TStreamRelay(TClusterLink& PLink, TGatewayStore& PStore, QString PCursorFile,
                           QObject* PParent)
    : QObject(PParent), FLink(PLink), FStore(PStore), FCursorFile(std::move(PCursorFile)) {
  FWorker = new QObject;
  FWorker->moveToThread(&FThread);
  connect(&FThread, &QThread::finished, FWorker, &QObject::deleteLater);
  FThread.setObjectName(QStringLiteral("stream relay"));
  FRetry.setSingleShot(true);
  connect(&FRetry, &QTimer::timeout, this, &TStreamRelay::Kick);
  // Needed to resume after an outage: a retry that fires while the link is down returns from Kick
  // without setting the timer again.
  connect(&FLink, &TClusterLink::ConnectedChanged, this, [this](bool PUp) {
    if (PUp) Kick();
  });
}

// The thread ends once the batch it is on returns. A result not yet delivered to Done is lost, and
// its events are published again on the next run.
TStreamRelay::~TStreamRelay() {
  FThread.quit();
  FThread.wait();
  if (FDb) sqlite3_close(FDb);
}

// Also fits the cursor to the store: a saved 900 over a store whose last id is 40 becomes 40,
// since at 900 the events from 41 to 900 would be passed over.
bool TStreamRelay::Open(QString& PError) {
  const QByteArray VFile = FCursorFile.toLocal8Bit();
  // Made with mode 0600 before SQLite opens it; never through a link.
  const int VFd = ::open(VFile.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (VFd < 0) {
    PError = QStringLiteral("%1 cannot be opened").arg(FCursorFile);
    return false;
  }
  ::close(VFd);
  // No create flag is needed, as the file exists by now, and SQLite takes an empty file as a new
  // database. Full sync makes a saved cursor last through a power loss.
  if (sqlite3_open_v2(VFile.constData(), &FDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW,
                      nullptr) != SQLITE_OK ||
      sqlite3_exec(FDb,
                   "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                   "CREATE TABLE IF NOT EXISTS stream_cursor(stream TEXT PRIMARY KEY,"
                   " acked INTEGER NOT NULL)",
                   nullptr, nullptr, nullptr) != SQLITE_OK) {
    // SQLite can hand out a handle even when opening fails; it carries the message, and the
    // destructor closes it.
    PError = QStringLiteral("%1: %2").arg(FCursorFile, FDb ? QString::fromUtf8(sqlite3_errmsg(FDb))
                                                           : QStringLiteral("cannot open"));
    return false;
  }
  sqlite3_stmt* VRead = nullptr;
  sqlite3_prepare_v2(FDb, "SELECT acked FROM stream_cursor WHERE stream = ?1", -1, &VRead,
                     nullptr);
  sqlite3_bind_text(VRead, 1, kStream, -1, SQLITE_STATIC);
  if (sqlite3_step(VRead) == SQLITE_ROW) FCursor = sqlite3_column_int64(VRead, 0);
  sqlite3_finalize(VRead);
  // A database made anew hands out its ids from the start again.
  if (FCursor > FStore.LastId()) FCursor = FStore.LastId();
  return true;
}

// Keeps one row per stream. After a failure the relay goes on with the cursor in memory; a restart
// would then repeat events from the older saved one.
bool TStreamRelay::SaveCursor(qint64 PId) {
  sqlite3_stmt* VWrite = nullptr;
  sqlite3_prepare_v2(FDb,
                     "INSERT INTO stream_cursor(stream, acked) VALUES(?1, ?2)"
                     " ON CONFLICT(stream) DO UPDATE SET acked = excluded.acked",
                     -1, &VWrite, nullptr);
  sqlite3_bind_text(VWrite, 1, kStream, -1, SQLITE_STATIC);
  sqlite3_bind_int64(VWrite, 2, PId);
  const bool VOk = sqlite3_step(VWrite) == SQLITE_DONE;
  sqlite3_finalize(VWrite);
  if (!VOk)
    std::fprintf(stderr, "tnuntio-gateway: the stream's cursor cannot be saved: %s\n",
                 sqlite3_errmsg(FDb));
  return VOk;
}

// The thread comes first, because Kick does nothing while it is not running.
void TStreamRelay::Start() {
  FThread.start();
  Kick();
}

// The event itself is not used: Kick reads from the store, so a commit during a running batch is
// picked up by the Kick that follows it.
void TStreamRelay::Committed(const TOutboxEvent&) { Kick(); }

// A difference of ids, so gaps in the ids count as waiting too. Last id 120 and cursor 100 give
// 20.
qint64 TStreamRelay::Waiting() const { return std::max<qint64>(0, FStore.LastId() - FCursor); }

// Dots and wildcards have a meaning in NATS subjects, so other characters become underscores:
// session "web.1" with type "turn/done" gives tnuntio.events.web_1.turn_done. Sessions "a.b" and
// "a_b" share a subject.
QByteArray TStreamRelay::Subject(const QString& PSession, const QString& PType) {
  const auto Token = [](const QString& P) {
    QByteArray V = P.toUtf8();
    // Works on UTF-8 bytes, so "é" becomes two underscores.
    for (char& C : V)
      if (!((C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') ||
            C == '_' || C == '-'))
        C = '_';
    // An empty token would make the subject invalid.
    return V.isEmpty() ? QByteArray("_") : V;
  };
  return "tnuntio.events." + Token(PSession) + '.' + Token(PType);
}

// Puts the node in front by dropping the envelope's opening brace: {"id":5} becomes
// {"node":"a","id":5}. The envelope must therefore be an object with at least one field.
QByteArray TStreamRelay::Body(const TOutboxEvent& PEvent, const QString& PNode) {
  // The node name is checked to need no escaping in JSON.
  return "{\"node\":\"" + PNode.toUtf8() + "\"," + EventEnvelope(PEvent).mid(1);
}

void TStreamRelay::Kick() {
  // One batch at a time: the cursor moves in Done, so a second Kick before that would read the
  // same events again.
  if (FBusy || !FThread.isRunning() || !FLink.Connected()) return;
  const QList<TOutboxEvent> VEvents = FStore.EventsAfter(FCursor, {}, kBatch);
  if (VEvents.isEmpty()) return;
  QList<TItem> VItems;
  VItems.reserve(VEvents.size());
  const QString& VNode = FLink.Config().Node;
  // The message id, such as "gw1:42", depends just on node and event id, so a repeated publish
  // carries the same one.
  for (const TOutboxEvent& E : VEvents)
    VItems << TItem{E.Id, Subject(E.Session, E.Type), Body(E, VNode),
                    (VNode + u':' + QString::number(E.Id)).toUtf8()};
  FBusy = true;
  jsCtx* VJs = FLink.JetStream();
  const TClusterConfig& VConfig = FLink.Config();
  // The worker gets a copy of the items and of FStreamReady and sends its findings back, so the
  // relay's own fields change on the main thread alone.
  QMetaObject::invokeMethod(FWorker, [this, VJs, &VConfig, VItems, VReady = FStreamReady] {
    qint64 VAcked = 0;
    QString VError;
    QList<qint64> VLatency;
    bool VStreamReady = VReady;
    if (!VStreamReady) VStreamReady = EnsureStream(VJs, VConfig, VError) == NATS_OK;
    if (VStreamReady) {
      jsPubOptions VOptions;
      jsPubOptions_Init(&VOptions);
      VOptions.MaxWait = kPublishWaitMs;
      // Stops at the first failure, so VAcked ends an unbroken run and one number is enough as
      // cursor. If 13 fails out of 11 to 14, VAcked is 12 and the next try starts at 13.
      for (const TItem& I : VItems) {
        VOptions.MsgId = I.MsgId.constData();
        jsPubAck* VAck = nullptr;
        jsErrCode VCode = jsErrCode(0);
        QElapsedTimer VTimer;
        VTimer.start();
        const natsStatus S = js_Publish(&VAck, VJs, I.Subject.constData(), I.Body.constData(),
                                        int(I.Body.size()), &VOptions, &VCode);
        if (S != NATS_OK) {
          VError = QStringLiteral("event %1 not taken by the stream: %2")
                       .arg(I.Id)
                       .arg(TClusterLink::ErrorText(S));
          // The stream may have been removed: look for it again before the next try.
          if (VCode == JSStreamNotFoundErr || S == NATS_NOT_FOUND) VStreamReady = false;
          break;
        }
        // Microseconds, added for acknowledged events only; Done takes the list's length as the
        // number published.
        VLatency << VTimer.nsecsElapsed() / 1000;
        jsPubAck_Destroy(VAck);
        VAcked = I.Id;
      }
    }
    QMetaObject::invokeMethod(this, [this, VAcked, VError, VLatency, VStreamReady] {
      FStreamReady = VStreamReady;
      Done(VAcked, VError, VLatency);
    });
  });
}

void TStreamRelay::Done(qint64 PAcked, const QString& PError, const QList<qint64>& PLatencyUs) {
  FBusy = false;
  for (const qint64 Us : PLatencyUs) {
    const double VSeconds = double(Us) / 1e6;
    // Finds the first bound not below the time. With bounds 0.01 and 0.1, 0.05 s goes to slot 1
    // and 0.5 s to slot 2, the extra slot past the last bound.
    size_t i = 0;
    while (i < kBuckets.size() && VSeconds > kBuckets[i]) ++i;
    ++FLatency[i];
    FLatencySum += VSeconds;
  }
  FPublished += quint64(PLatencyUs.size());
  // Runs before the error is looked at, so the part of a batch that got through is kept. An
  // acknowledged id of 0 means none and changes nothing.
  if (PAcked > FCursor) {
    FCursor = PAcked;
    SaveCursor(PAcked);
    emit Advanced(FCursor);
  }
  if (!PError.isEmpty()) {
    ++FFailures;
    // The same message in a row is printed once, though each failure is counted.
    if (PError != FLastError)
      std::fprintf(stderr, "tnuntio-gateway: %s; tried again\n", qPrintable(PError));
    FLastError = PError;
    FRetry.start(kRetryMs);
    return;
  }
  if (!FLastError.isEmpty())
    std::fprintf(stderr, "tnuntio-gateway: the stream takes events again\n");
  FLastError.clear();
  // Goes straight on to the next batch; Kick just queues work, so this does not nest.
  Kick();
}

void TStreamRelay::WriteMetrics(QByteArray& PText) const {
  Prometheus::Family(PText, "tnuntio_gateway_stream_waiting_events", "gauge",
                     "Events committed to the outbox and not yet acknowledged by the stream.");
  Prometheus::Sample(PText, "tnuntio_gateway_stream_waiting_events", {}, double(Waiting()));
  Prometheus::Family(PText, "tnuntio_gateway_stream_publish_failures_total", "counter",
                     "Publishes to the stream that failed and were tried again.");
  Prometheus::Sample(PText, "tnuntio_gateway_stream_publish_failures_total", {},
                     double(FFailures));
  Prometheus::Family(PText, "tnuntio_gateway_stream_publish_seconds", "histogram",
                     "Time from an event's publish to the stream's acknowledgement.");
  quint64 VCount = 0;
  for (size_t i = 0; i < kBuckets.size(); ++i) {
    // FLatency counts each slot by itself while Prometheus expects running totals: slots 3, 2, 1
    // are written as 3, 5, 6. The +Inf bucket then equals the count.
    VCount += FLatency[i];
    Prometheus::Sample(PText, "tnuntio_gateway_stream_publish_seconds_bucket",
                       {{"le", QByteArray::number(kBuckets[i]).toStdString()}}, double(VCount));
  }
  VCount += FLatency[kBuckets.size()];
  Prometheus::Sample(PText, "tnuntio_gateway_stream_publish_seconds_bucket", {{"le", "+Inf"}},
                     double(VCount));
  Prometheus::Sample(PText, "tnuntio_gateway_stream_publish_seconds_sum", {}, FLatencySum);
  Prometheus::Sample(PText, "tnuntio_gateway_stream_publish_seconds_count", {}, double(VCount));
}
