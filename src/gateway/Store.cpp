#include "gateway/Store.h"

#include <QDateTime>
#include <QJsonDocument>

#include <QJsonArray>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kSchemaVersion = 2;
// The database's application id ("TNGW"), set in its header when the tables are made, so
// another program's SQLite file is told apart from ours. Databases of the first gateways
// have none (0) and are recognised by their tables.
constexpr qint64 kApplicationId = 0x544E4757;
// The tables each schema version has.
const QStringList kTablesOf[] = {
    {},
    {QStringLiteral("outbox"), QStringLiteral("sessions")},
    {QStringLiteral("deliveries"), QStringLiteral("outbox"), QStringLiteral("sessions"),
     QStringLiteral("webhooks")},
};
// Problems of a damaged database named in the refusal.
constexpr int kProblemsShown = 3;

// Version 1's tables; each later version's statements follow in kUpgrades.
constexpr const char* kSchema[] = {
    "CREATE TABLE sessions("
    "  name TEXT PRIMARY KEY,"
    "  auto_reply INTEGER NOT NULL,"
    "  wanted TEXT NOT NULL CHECK(wanted IN ('run','stop','logged_out')),"
    "  created TEXT NOT NULL)",
    // AUTOINCREMENT: an id is never handed out twice, even after old rows are removed,
    // so a receiver may de-duplicate by it.
    "CREATE TABLE outbox("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  session TEXT NOT NULL,"
    "  type TEXT NOT NULL,"
    "  time TEXT NOT NULL,"
    "  payload TEXT NOT NULL)",
    "CREATE INDEX outbox_session ON outbox(session, id)",
};

// kUpgrades[n] takes a database from version n + 1 to n + 2.
constexpr const char* kUpgrade2[] = {
    "CREATE TABLE webhooks("
    "  session TEXT PRIMARY KEY REFERENCES sessions(name) ON DELETE CASCADE,"
    "  url TEXT NOT NULL,"
    "  events TEXT NOT NULL,"  // a JSON array of types; [] takes every type
    "  secret BLOB NOT NULL,"
    "  created TEXT NOT NULL,"
    "  updated TEXT NOT NULL)",
    "CREATE TABLE deliveries("
    "  event_id INTEGER PRIMARY KEY REFERENCES outbox(id) ON DELETE CASCADE,"
    "  session TEXT NOT NULL,"
    "  state TEXT NOT NULL CHECK(state IN ('pending','delivered','failed','cancelled')),"
    "  attempts INTEGER NOT NULL,"
    "  next_ms INTEGER NOT NULL,"
    "  queued_ms INTEGER NOT NULL,"
    "  last_status INTEGER NOT NULL DEFAULT 0,"
    "  last_error TEXT NOT NULL DEFAULT '',"
    "  done TEXT NOT NULL DEFAULT '')",
    "CREATE INDEX deliveries_session ON deliveries(session, event_id)",
    "CREATE INDEX deliveries_pending ON deliveries(session, event_id) WHERE state = 'pending'",
};
const std::vector<std::vector<const char*>> kUpgrades = {
    {std::begin(kUpgrade2), std::end(kUpgrade2)},
};

const char* StateText(TDeliveryState P) {
  switch (P) {
    case TDeliveryState::Pending:
      return "pending";
    case TDeliveryState::Delivered:
      return "delivered";
    case TDeliveryState::Failed:
      return "failed";
    case TDeliveryState::Cancelled:
      return "cancelled";
  }
  return "pending";
}

TDeliveryState StateFrom(const QByteArray& P) {
  if (P == "delivered") return TDeliveryState::Delivered;
  if (P == "failed") return TDeliveryState::Failed;
  if (P == "cancelled") return TDeliveryState::Cancelled;
  return TDeliveryState::Pending;
}

const char* WantedText(TWanted P) {
  switch (P) {
    case TWanted::Run:
      return "run";
    case TWanted::Stop:
      return "stop";
    case TWanted::LoggedOut:
      return "logged_out";
  }
  return "run";
}

TWanted WantedFrom(const QByteArray& P) {
  if (P == "stop") return TWanted::Stop;
  if (P == "logged_out") return TWanted::LoggedOut;
  return TWanted::Run;
}

// A prepared statement, finalized with its owner.
class TStatement final {
 public:
  TStatement(sqlite3* PDb, const char* PSql) {
    sqlite3_prepare_v3(PDb, PSql, -1, SQLITE_PREPARE_PERSISTENT, &FStmt, nullptr);
  }
  ~TStatement() { sqlite3_finalize(FStmt); }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  bool Ok() const { return FStmt != nullptr; }
  TStatement& Bind(int PIndex, const QString& PText) { return Bind(PIndex, PText.toUtf8()); }
  TStatement& Bind(int PIndex, const QByteArray& PText) {
    // An empty text is bound as '' (a null pointer would bind NULL).
    sqlite3_bind_text(FStmt, PIndex, PText.isEmpty() ? "" : PText.constData(), int(PText.size()),
                      SQLITE_TRANSIENT);
    return *this;
  }
  TStatement& Bind(int PIndex, qint64 PValue) {
    sqlite3_bind_int64(FStmt, PIndex, PValue);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() { return sqlite3_step(FStmt); }
  // Ready for the next use: bindings cleared.
  void Reset() {
    sqlite3_reset(FStmt);
    sqlite3_clear_bindings(FStmt);
  }
  qint64 Int(int PColumn) const { return sqlite3_column_int64(FStmt, PColumn); }
  TStatement& BindBlob(int PIndex, const QByteArray& PBytes) {
    sqlite3_bind_blob(FStmt, PIndex, PBytes.constData(), int(PBytes.size()), SQLITE_TRANSIENT);
    return *this;
  }
  QByteArray Blob(int PColumn) const {
    const void* V = sqlite3_column_blob(FStmt, PColumn);
    return V ? QByteArray(static_cast<const char*>(V), sqlite3_column_bytes(FStmt, PColumn))
             : QByteArray();
  }
  QByteArray Bytes(int PColumn) const {
    return QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(FStmt, PColumn)),
                      sqlite3_column_bytes(FStmt, PColumn));
  }
  QString Text(int PColumn) const { return QString::fromUtf8(Bytes(PColumn)); }

 private:
  sqlite3_stmt* FStmt = nullptr;
};

QString NowUtc() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs); }

TOutboxEvent EventFrom(const TStatement& PRow) {
  TOutboxEvent V;
  V.Id = PRow.Int(0);
  V.Session = PRow.Text(1);
  V.Type = PRow.Text(2);
  V.Time = PRow.Text(3);
  V.Payload = PRow.Bytes(4);
  V.Object = QJsonDocument::fromJson(V.Payload).object();
  return V;
}

QByteArray EventsText(const QStringList& P) {
  QJsonArray V;
  for (const QString& T : P) V << T;
  return QJsonDocument(V).toJson(QJsonDocument::Compact);
}

QStringList EventsFrom(const QByteArray& P) {
  QStringList V;
  for (const QJsonValue& T : QJsonDocument::fromJson(P).array()) V << T.toString();
  return V;
}

TWebhook WebhookFrom(const TStatement& PRow) {
  return TWebhook{PRow.Text(0), PRow.Text(1), EventsFrom(PRow.Bytes(2)),
                  PRow.Blob(3), PRow.Text(4), PRow.Text(5)};
}

}  // namespace

QByteArray EventEnvelope(const TOutboxEvent& PEvent) {
  QByteArray V = QJsonDocument(QJsonObject{{QStringLiteral("id"), PEvent.Id},
                                           {QStringLiteral("session"), PEvent.Session},
                                           {QStringLiteral("time"), PEvent.Time},
                                           {QStringLiteral("type"), PEvent.Type}})
                     .toJson(QJsonDocument::Compact);
  V.chop(1);
  V.reserve(V.size() + PEvent.Payload.size() + 12);
  return V.append(",\"payload\":").append(PEvent.Payload).append('}');
}

// Copies the write-ahead log back into the database on a thread and connection of its
// own. Done inline, as SQLite does by default, every thousandth page of log would hold
// up the commit that reached it for the length of a checkpoint and its flush of the
// database file (several milliseconds), and with it the delivery of its event. A
// passive checkpoint never blocks the writer; the log is reused from its start once
// a checkpoint has caught up with it. Under commits that never pause it cannot catch up,
// so past twice its threshold the committing thread copies the rest itself.
class TCheckpointer final {
 public:
  // How many pages of log start a checkpoint (SQLite's own default), and how many make
  // the committing thread do it.
  static constexpr int kPages = 1000;
  static constexpr int kInlinePages = 2 * kPages;

  TCheckpointer(const QByteArray& PPath) {
    if (sqlite3_open_v2(PPath.constData(), &FDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW,
                        nullptr) != SQLITE_OK) {
      sqlite3_close_v2(FDb);
      FDb = nullptr;
      return;
    }
    sqlite3_busy_timeout(FDb, 5000);
    // A connection finds the log only once it has read the database; until then a
    // checkpoint through it does nothing at all.
    if (sqlite3_exec(FDb, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr) !=
        SQLITE_OK) {
      sqlite3_close_v2(FDb);
      FDb = nullptr;
      return;
    }
    FThread = std::thread([this] { Run(); });
  }
  ~TCheckpointer() {
    {
      const std::lock_guard VLock(FMutex);
      FStop = true;
    }
    FWake.notify_one();
    if (FThread.joinable()) FThread.join();
    if (FDb) sqlite3_close_v2(FDb);
  }
  bool Running() const { return FDb != nullptr; }
  // From the committing thread: the log has PPages pages.
  void Committed(int PPages) {
    if (PPages < kPages) {
      FNextAt.store(kPages, std::memory_order_relaxed);  // the log has started over
      return;
    }
    if (PPages < FNextAt.load(std::memory_order_relaxed)) return;
    {
      const std::lock_guard VLock(FMutex);
      FWanted = true;
    }
    FWake.notify_one();
  }

 private:
  void Run() {
    std::unique_lock VLock(FMutex);
    while (!FStop) {
      // Bounded, so a lost wake-up costs a second, never the log's growth for good.
      FWake.wait_for(VLock, std::chrono::seconds(1), [this] { return FStop || FWanted; });
      if (FStop) return;
      if (!FWanted) continue;
      FWanted = false;
      VLock.unlock();
      int VLog = -1;
      sqlite3_wal_checkpoint_v2(FDb, nullptr, SQLITE_CHECKPOINT_PASSIVE, &VLog, nullptr);
      // The log starts over only when a commit begins after a checkpoint has caught up;
      // until it does, not again for every commit (each checkpoint ends in a flush of the
      // database file), but once some more pages have come.
      if (VLog > 0) FNextAt.store(VLog + kPages / 8, std::memory_order_relaxed);
      VLock.lock();
    }
  }

  sqlite3* FDb = nullptr;
  std::thread FThread;
  std::mutex FMutex;
  std::condition_variable FWake;
  bool FStop = false;
  bool FWanted = false;
  std::atomic_int FNextAt{kPages};
};

struct TGatewayStore::TImpl {
  sqlite3* Db = nullptr;
  int LockFd = -1;
  QString Error;
  std::unique_ptr<TStatement> Insert;
  // The delivery an event gets when its session's webhook takes its type.
  std::unique_ptr<TStatement> Queue;
  // A pending delivery and its event, read for every delivery.
  std::unique_ptr<TStatement> Pending;
  std::unique_ptr<TCheckpointer> Checkpointer;

  ~TImpl() {
    Insert.reset();
    Queue.reset();
    Pending.reset();
    // Its last checkpoint ends before the database closes (and checkpoints once more).
    Checkpointer.reset();
    if (Db) sqlite3_close_v2(Db);
    if (LockFd >= 0) ::close(LockFd);
  }
  static int WalHook(void* PSelf, sqlite3* PDb, const char* PName, int PPages) {
    if (PPages >= TCheckpointer::kInlinePages)
      sqlite3_wal_checkpoint_v2(PDb, PName, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    else
      static_cast<TImpl*>(PSelf)->Checkpointer->Committed(PPages);
    return SQLITE_OK;
  }
  // Whether the open database is a whole one of ours (or empty); PError names PFile and
  // what is wrong when not. Reads only.
  bool Check(const QString& PFile, QString& PError) {
    const QString VRecover = QStringLiteral(
        "; the gateway leaves it as it is (see \"A damaged database\" in the README)");
    QStringList VProblems;
    {
      TStatement V(Db, "PRAGMA quick_check");
      if (!V.Ok()) {
        PError = QStringLiteral("%1 is damaged or no SQLite database: %2")
                     .arg(PFile, QString::fromUtf8(sqlite3_errmsg(Db))) + VRecover;
        return false;
      }
      int VCode = SQLITE_ROW;
      while (VProblems.size() <= kProblemsShown && (VCode = V.Step()) == SQLITE_ROW)
        if (V.Text(0) != QLatin1String("ok")) VProblems << V.Text(0);
      if (VCode != SQLITE_ROW && VCode != SQLITE_DONE)
        VProblems << QString::fromUtf8(sqlite3_errmsg(Db));
    }
    if (!VProblems.isEmpty()) {
      PError = QStringLiteral("%1 is damaged (integrity check: %2)")
                   .arg(PFile, VProblems.mid(0, kProblemsShown).join(QStringLiteral("; "))) +
               VRecover;
      return false;
    }
    qint64 VApplication = 0, VVersion = 0;
    {
      TStatement A(Db, "PRAGMA application_id");
      if (A.Step() == SQLITE_ROW) VApplication = A.Int(0);
      TStatement U(Db, "PRAGMA user_version");
      if (U.Step() == SQLITE_ROW) VVersion = U.Int(0);
    }
    QStringList VTables;
    {
      TStatement T(Db,
                   "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE "
                   "'sqlite_%' ORDER BY name");
      while (T.Step() == SQLITE_ROW) VTables << T.Text(0);
    }
    const auto NotOurs = [&](const QString& PWhy) {
      PError = QStringLiteral("%1 is not a database of this gateway (%2); it is left as it is")
                   .arg(PFile, PWhy);
      return false;
    };
    if (VApplication != 0 && VApplication != kApplicationId)
      return NotOurs(QStringLiteral("its application id is %1").arg(VApplication));
    if (VVersion == 0 && !VTables.isEmpty())
      return NotOurs(QStringLiteral("it holds the tables %1").arg(VTables.join(QStringLiteral(", "))));
    if (VVersion > 0 && VVersion < qint64(std::size(kTablesOf)))
      for (const QString& VTable : kTablesOf[VVersion])
        if (!VTables.contains(VTable))
          return NotOurs(QStringLiteral("schema version %1 but no table %2").arg(VVersion).arg(VTable));
    return true;
  }
  bool Exec(const char* PSql) {
    char* VMessage = nullptr;
    if (sqlite3_exec(Db, PSql, nullptr, nullptr, &VMessage) == SQLITE_OK) return true;
    Error = QString::fromUtf8(VMessage ? VMessage : sqlite3_errmsg(Db));
    sqlite3_free(VMessage);
    return false;
  }
  bool Failed(int PCode) {
    if (PCode == SQLITE_OK || PCode == SQLITE_DONE || PCode == SQLITE_ROW) {
      Error.clear();
      return false;
    }
    Error = QString::fromUtf8(sqlite3_errmsg(Db));
    return true;
  }
  // One statement that changes rows; true when it ran.
  bool Change(const char* PSql, const std::function<void(TStatement&)>& PBind) {
    if (!Db) return false;
    TStatement V(Db, PSql);
    if (!V.Ok()) return !Failed(sqlite3_errcode(Db));
    PBind(V);
    return !Failed(V.Step());
  }
  // PBody inside one transaction; rolled back when it returns false.
  bool Transaction(const std::function<bool()>& PBody) {
    if (!Db) {
      Error = QStringLiteral("the database is not open");
      return false;
    }
    if (!Exec("BEGIN IMMEDIATE")) return false;
    if (PBody() && Exec("COMMIT")) return true;
    const QString VError = Error;
    Exec("ROLLBACK");
    Error = VError;
    return false;
  }
};

TGatewayStore::TGatewayStore() : F(std::make_unique<TImpl>()) {}
TGatewayStore::~TGatewayStore() = default;

QString TGatewayStore::ErrorString() const { return F->Error; }

void TGatewayStore::SetBriefWaits(bool PBrief) {
  if (F->Db) sqlite3_busy_timeout(F->Db, PBrief ? 50 : 5000);
}

bool TGatewayStore::Open(const QString& PFile, QString& PError) {
  const QByteArray VPath = PFile.toLocal8Bit();
  F->LockFd =
      ::open((VPath + ".lock").constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (F->LockFd < 0 || ::flock(F->LockFd, LOCK_EX | LOCK_NB) != 0) {
    PError = QStringLiteral("%1 is in use by another gateway (or its lock file cannot be made)")
                 .arg(PFile);
    return false;
  }
  // The database holds webhook secrets: made for its owner alone (the journal files
  // SQLite adds take the same mode), and narrowed if an older gateway made it wider.
  {
    const int VFd = ::open(VPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (VFd < 0) {
      PError =
          QStringLiteral("cannot open %1: %2").arg(PFile, QString::fromLocal8Bit(strerror(errno)));
      return false;
    }
    struct stat VInfo {};
    if (::fstat(VFd, &VInfo) == 0 && (VInfo.st_mode & 077) != 0) ::fchmod(VFd, 0600);
    ::close(VFd);
  }
  if (sqlite3_open_v2(VPath.constData(), &F->Db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                      nullptr) != SQLITE_OK) {
    PError =
        QStringLiteral("cannot open %1: %2").arg(PFile, QString::fromUtf8(sqlite3_errmsg(F->Db)));
    return false;
  }
  sqlite3_extended_result_codes(F->Db, 1);
  // Nothing is written to a file until it is known to be ours and whole: not even the
  // checkpoint SQLite makes when it closes a database it refused.
  sqlite3_db_config(F->Db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  if (!F->Check(PFile, PError)) {
    sqlite3_close_v2(F->Db);
    F->Db = nullptr;
    return false;
  }
  sqlite3_db_config(F->Db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
  // WAL with full synchronous commits: a committed event survives a crash of the gateway
  // and of the machine.
  if (!F->Exec("PRAGMA journal_mode=WAL") || !F->Exec("PRAGMA synchronous=FULL") ||
      !F->Exec("PRAGMA foreign_keys=ON") || !F->Exec("PRAGMA busy_timeout=5000")) {
    PError = QStringLiteral("cannot set up %1: %2").arg(PFile, F->Error);
    return false;
  }
  {
    TStatement VVersion(F->Db, "PRAGMA user_version");
    const int VFound = VVersion.Step() == SQLITE_ROW ? int(VVersion.Int(0)) : -1;
    if (VFound >= 0 && VFound < kSchemaVersion) {
      bool VOk = F->Exec("BEGIN IMMEDIATE");
      if (VFound == 0)
        for (const char* VSql : kSchema) VOk = VOk && F->Exec(VSql);
      for (int v = std::max(VFound, 1); v < kSchemaVersion; ++v)
        for (const char* VSql : kUpgrades[size_t(v - 1)]) VOk = VOk && F->Exec(VSql);
      VOk = VOk &&
            F->Exec(QByteArray("PRAGMA user_version=" + QByteArray::number(kSchemaVersion))
                        .constData()) &&
            F->Exec(QByteArray("PRAGMA application_id=" + QByteArray::number(kApplicationId))
                        .constData()) &&
            F->Exec("COMMIT");
      if (!VOk) {
        F->Exec("ROLLBACK");
        PError = QStringLiteral("cannot create the tables of %1: %2").arg(PFile, F->Error);
        return false;
      }
    } else if (VFound == kSchemaVersion) {
      TStatement VApplication(F->Db, "PRAGMA application_id");
      if (VApplication.Step() == SQLITE_ROW && VApplication.Int(0) == 0)
        F->Exec(QByteArray("PRAGMA application_id=" + QByteArray::number(kApplicationId))
                    .constData());
    } else if (VFound != kSchemaVersion) {
      PError = QStringLiteral("%1 has schema version %2; this gateway knows version %3")
                   .arg(PFile)
                   .arg(VFound)
                   .arg(kSchemaVersion);
      return false;
    }
  }
  // The log is kept (and reused from its start) when the gateway closes: a log that has
  // to grow makes every commit wait for the file system's own journal as well, about
  // ten times the flush of a log written over in place.
  int VPersist = 1;
  sqlite3_file_control(F->Db, "main", SQLITE_FCNTL_PERSIST_WAL, &VPersist);
  F->Checkpointer = std::make_unique<TCheckpointer>(VPath);
  if (F->Checkpointer->Running())
    sqlite3_wal_hook(F->Db, &TImpl::WalHook, F.get());  // in place of the inline checkpoints
  F->Insert = std::make_unique<TStatement>(
      F->Db, "INSERT INTO outbox(session, type, time, payload) VALUES(?1, ?2, ?3, ?4)");
  F->Queue = std::make_unique<TStatement>(
      F->Db,
      "INSERT INTO deliveries(event_id, session, state, attempts, next_ms, queued_ms)"
      " SELECT ?1, w.session, 'pending', 0, ?3, ?3 FROM webhooks w WHERE w.session = ?2"
      " AND (w.events = '[]' OR EXISTS (SELECT 1 FROM json_each(w.events) WHERE value = ?4))");
  F->Pending = std::make_unique<TStatement>(
      F->Db,
      "SELECT o.id, o.session, o.type, o.time, o.payload, d.attempts, d.next_ms,"
      " d.queued_ms, d.last_status, d.last_error FROM outbox o"
      " JOIN deliveries d ON d.event_id = o.id WHERE o.id = ?1 AND d.state = 'pending'");
  if (!F->Insert->Ok() || !F->Queue->Ok() || !F->Pending->Ok()) {
    PError = QString::fromUtf8(sqlite3_errmsg(F->Db));
    return false;
  }
  return true;
}

QList<TSessionRow> TGatewayStore::Sessions() const {
  QList<TSessionRow> VRows;
  if (!F->Db) return VRows;
  TStatement V(F->Db, "SELECT name, auto_reply, wanted, created FROM sessions ORDER BY name");
  while (V.Step() == SQLITE_ROW)
    VRows << TSessionRow{V.Text(0), V.Int(1) != 0, WantedFrom(V.Bytes(2)), V.Text(3)};
  return VRows;
}

bool TGatewayStore::AddSession(const TSessionRow& PRow) {
  return F->Change("INSERT INTO sessions(name, auto_reply, wanted, created) VALUES(?1, ?2, ?3, ?4)",
                   [&](TStatement& S) {
                     S.Bind(1, PRow.Name).Bind(2, qint64(PRow.AutoReply));
                     S.Bind(3, QByteArray(WantedText(PRow.Wanted))).Bind(4, PRow.Created);
                   });
}

bool TGatewayStore::SetWanted(const QString& PName, TWanted PWanted) {
  return F->Change("UPDATE sessions SET wanted = ?2 WHERE name = ?1", [&](TStatement& S) {
    S.Bind(1, PName).Bind(2, QByteArray(WantedText(PWanted)));
  });
}

bool TGatewayStore::RemoveSession(const QString& PName) {
  return F->Transaction([&] {
    return F->Change(
               "UPDATE deliveries SET state = 'cancelled' WHERE session = ?1 AND state = "
               "'pending'",
               [&](TStatement& S) { S.Bind(1, PName); }) &&
           F->Change("DELETE FROM sessions WHERE name = ?1",
                     [&](TStatement& S) { S.Bind(1, PName); });
  });
}

std::optional<QList<TOutboxEvent>> TGatewayStore::Append(const QList<TEventDraft>& PDrafts) {
  if (!F->Db || !F->Insert) {
    F->Error = QStringLiteral("the database is not open");
    return std::nullopt;
  }
  if (!F->Exec("BEGIN IMMEDIATE")) return std::nullopt;
  QList<TOutboxEvent> VEvents;
  VEvents.reserve(PDrafts.size());
  const QString VTime = NowUtc();
  const qint64 VNowMs = QDateTime::currentMSecsSinceEpoch();
  for (const TEventDraft& D : PDrafts) {
    TStatement& S = *F->Insert;
    S.Bind(1, D.Session).Bind(2, D.Type).Bind(3, VTime).Bind(4, D.Payload);
    int VCode = S.Step();
    S.Reset();
    const qint64 VId = sqlite3_last_insert_rowid(F->Db);
    bool VQueued = false;
    if (!F->Failed(VCode)) {
      TStatement& Q = *F->Queue;
      Q.Bind(1, VId).Bind(2, D.Session).Bind(3, VNowMs).Bind(4, D.Type);
      VCode = Q.Step();
      Q.Reset();
      VQueued = sqlite3_changes(F->Db) > 0;
    }
    if (F->Failed(VCode)) {
      const QString VError = F->Error;
      F->Exec("ROLLBACK");
      F->Error = VError;
      return std::nullopt;
    }
    VEvents << TOutboxEvent{VId, D.Session, D.Type, VTime, D.Payload, D.Object, VQueued, VNowMs};
  }
  if (!F->Exec("COMMIT")) {
    const QString VError = F->Error;
    F->Exec("ROLLBACK");
    F->Error = VError;
    return std::nullopt;
  }
  return VEvents;
}

QList<TOutboxEvent> TGatewayStore::EventsAfter(qint64 PAfterId, const QString& PSession,
                                               int PLimit) const {
  QList<TOutboxEvent> VEvents;
  if (!F->Db) return VEvents;
  TStatement V(F->Db,
               "SELECT id, session, type, time, payload FROM outbox"
               " WHERE id > ?1 AND (?2 = '' OR session = ?2) ORDER BY id LIMIT ?3");
  V.Bind(1, PAfterId).Bind(2, PSession).Bind(3, qint64(PLimit));
  while (V.Step() == SQLITE_ROW) VEvents << EventFrom(V);
  return VEvents;
}

std::optional<TOutboxEvent> TGatewayStore::LastEvent(const QString& PSession,
                                                     const QString& PType) const {
  if (!F->Db) return std::nullopt;
  TStatement V(F->Db,
               "SELECT id, session, type, time, payload FROM outbox"
               " WHERE session = ?1 AND type = ?2 ORDER BY id DESC LIMIT 1");
  V.Bind(1, PSession).Bind(2, PType);
  if (V.Step() != SQLITE_ROW) return std::nullopt;
  return EventFrom(V);
}

std::optional<TOutboxEvent> TGatewayStore::OldestEvent() const {
  if (!F->Db) return std::nullopt;
  TStatement V(F->Db, "SELECT id, session, type, time, payload FROM outbox ORDER BY id LIMIT 1");
  if (V.Step() != SQLITE_ROW) return std::nullopt;
  return EventFrom(V);
}

qint64 TGatewayStore::LastId() const {
  if (!F->Db) return 0;
  // AUTOINCREMENT's own record: what was handed out, even if removed since.
  TStatement V(F->Db, "SELECT seq FROM sqlite_sequence WHERE name = 'outbox'");
  return V.Step() == SQLITE_ROW ? V.Int(0) : 0;
}

std::optional<std::pair<TOutboxEvent, TDelivery>> TGatewayStore::PendingDelivery(qint64 PId) const {
  if (!F->Db || !F->Pending) return std::nullopt;
  TStatement& V = *F->Pending;
  V.Bind(1, PId);
  struct TResetAfter {
    TStatement& S;
    ~TResetAfter() { S.Reset(); }
  } VReset{V};
  if (V.Step() != SQLITE_ROW) return std::nullopt;
  TOutboxEvent E = EventFrom(V);
  E.Webhook = true;
  TDelivery D;
  D.EventId = E.Id;
  D.Session = E.Session;
  D.Type = E.Type;
  D.EventTime = E.Time;
  D.Attempts = int(V.Int(5));
  D.NextMs = V.Int(6);
  D.QueuedMs = V.Int(7);
  D.LastStatus = int(V.Int(8));
  D.LastError = V.Text(9);
  return std::pair{E, D};
}

bool TGatewayStore::SetWebhook(const TWebhook& PHook) {
  return F->Change(
      "INSERT INTO webhooks(session, url, events, secret, created, updated)"
      " VALUES(?1, ?2, ?3, ?4, ?5, ?5) ON CONFLICT(session) DO UPDATE SET"
      " url = excluded.url, events = excluded.events, secret = excluded.secret,"
      " updated = excluded.updated",
      [&](TStatement& S) {
        S.Bind(1, PHook.Session).Bind(2, PHook.Url).Bind(3, EventsText(PHook.Events));
        S.BindBlob(4, PHook.Secret).Bind(5, NowUtc());
      });
}

std::optional<TWebhook> TGatewayStore::Webhook(const QString& PSession) const {
  if (!F->Db) return std::nullopt;
  TStatement V(F->Db,
               "SELECT session, url, events, secret, created, updated FROM webhooks"
               " WHERE session = ?1");
  V.Bind(1, PSession);
  if (V.Step() != SQLITE_ROW) return std::nullopt;
  return WebhookFrom(V);
}

QList<TWebhook> TGatewayStore::Webhooks() const {
  QList<TWebhook> VHooks;
  if (!F->Db) return VHooks;
  TStatement V(F->Db, "SELECT session, url, events, secret, created, updated FROM webhooks");
  while (V.Step() == SQLITE_ROW) VHooks << WebhookFrom(V);
  return VHooks;
}

bool TGatewayStore::RemoveWebhook(const QString& PSession) {
  bool VHad = false;
  const bool VOk = F->Transaction([&] {
    if (!F->Change("DELETE FROM webhooks WHERE session = ?1",
                   [&](TStatement& S) { S.Bind(1, PSession); }))
      return false;
    VHad = sqlite3_changes(F->Db) > 0;
    return F->Change(
        "UPDATE deliveries SET state = 'cancelled' WHERE session = ?1 AND state = 'pending'",
        [&](TStatement& S) { S.Bind(1, PSession); });
  });
  return VOk && VHad;
}

QList<std::pair<QString, qint64>> TGatewayStore::PendingDeliveries() const {
  QList<std::pair<QString, qint64>> V;
  if (!F->Db) return V;
  TStatement S(
      F->Db, "SELECT session, event_id FROM deliveries WHERE state = 'pending' ORDER BY event_id");
  while (S.Step() == SQLITE_ROW) V << std::pair{S.Text(0), S.Int(1)};
  return V;
}

QList<TDelivery> TGatewayStore::Deliveries(const QString& PSession, qint64 PAfterId, int PLimit,
                                           std::optional<TDeliveryState> PState) const {
  QList<TDelivery> V;
  if (!F->Db) return V;
  TStatement S(F->Db,
               "SELECT d.event_id, d.session, o.type, o.time, d.state, d.attempts, d.next_ms,"
               " d.queued_ms, d.last_status, d.last_error, d.done"
               " FROM deliveries d JOIN outbox o ON o.id = d.event_id"
               " WHERE d.session = ?1 AND d.event_id > ?2 AND (?3 = '' OR d.state = ?3)"
               " ORDER BY d.event_id LIMIT ?4");
  S.Bind(1, PSession).Bind(2, PAfterId);
  S.Bind(3, QByteArray(PState ? StateText(*PState) : "")).Bind(4, qint64(PLimit));
  while (S.Step() == SQLITE_ROW)
    V << TDelivery{S.Int(0),      S.Text(1), S.Text(2), S.Text(3),     StateFrom(S.Bytes(4)),
                   int(S.Int(5)), S.Int(6),  S.Int(7),  int(S.Int(8)), S.Text(9),
                   S.Text(10)};
  return V;
}

bool TGatewayStore::RecordAttempts(const QList<TAttempt>& PAttempts) {
  if (PAttempts.isEmpty()) return true;
  const QString VNow = NowUtc();
  return F->Transaction([&] {
    // Only a pending delivery changes: one cancelled meanwhile stays so.
    TStatement S(F->Db,
                 "UPDATE deliveries SET state = ?2, attempts = ?3, next_ms = ?4, last_status = ?5,"
                 " last_error = ?6, done = CASE WHEN ?2 = 'pending' THEN '' ELSE ?7 END"
                 " WHERE event_id = ?1 AND state = 'pending'");
    for (const TAttempt& A : PAttempts) {
      S.Bind(1, A.EventId).Bind(2, QByteArray(StateText(A.State))).Bind(3, qint64(A.Attempts));
      S.Bind(4, A.NextMs).Bind(5, qint64(A.Status)).Bind(6, A.Error).Bind(7, VNow);
      const int VCode = S.Step();
      S.Reset();
      if (F->Failed(VCode)) return false;
    }
    return true;
  });
}

QHash<QString, qint64> TGatewayStore::CountDeliveries(TDeliveryState PState) const {
  QHash<QString, qint64> V;
  if (!F->Db) return V;
  TStatement S(F->Db, "SELECT session, count(*) FROM deliveries WHERE state = ?1 GROUP BY session");
  S.Bind(1, QByteArray(StateText(PState)));
  while (S.Step() == SQLITE_ROW) V.insert(S.Text(0), S.Int(1));
  return V;
}

TPruned TGatewayStore::Prune(int PDays, qint64 PRows, int PBatch, qint64 PKeepAbove) {
  TPruned V;
  if (!F->Db) return V;
  // Ids grow with time, so everything up to one id goes: the newer of the last event
  // older than the age limit and the last one beyond the row limit.
  const QString VCutoff =
      QDateTime::currentDateTimeUtc().addDays(-PDays).toString(Qt::ISODateWithMs);
  TStatement VBound(F->Db,
                    "SELECT max(coalesce((SELECT id FROM outbox WHERE time >= ?1 ORDER BY id"
                    " LIMIT 1) - 1, (SELECT max(id) FROM outbox), 0),"
                    " coalesce((SELECT max(id) FROM outbox), 0) - ?2)");
  VBound.Bind(1, VCutoff).Bind(2, PRows);
  if (VBound.Step() != SQLITE_ROW) return V;
  const qint64 VUpTo = std::min(VBound.Int(0), PKeepAbove);
  if (VUpTo <= 0) return V;
  const bool VOk = F->Transaction([&] {
    if (!F->Change("DELETE FROM outbox WHERE id IN (SELECT id FROM outbox WHERE id <= ?1 AND"
                   " NOT EXISTS (SELECT 1 FROM deliveries d WHERE d.event_id = outbox.id AND"
                   " d.state = 'pending') ORDER BY id LIMIT ?2)",
                   [&](TStatement& S) { S.Bind(1, VUpTo).Bind(2, qint64(PBatch)); }))
      return false;
    V.Events = sqlite3_changes(F->Db);
    return true;
  });
  if (!VOk) V.Events = 0;
  V.More = VOk && V.Events == PBatch;
  return V;
}
