#include "gateway/Store.h"

#include <QDateTime>
#include <QJsonDocument>

#include <functional>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

constexpr int kSchemaVersion = 1;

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

}  // namespace

struct TGatewayStore::TImpl {
  sqlite3* Db = nullptr;
  int LockFd = -1;
  QString Error;
  std::unique_ptr<TStatement> Insert;

  ~TImpl() {
    Insert.reset();
    if (Db) sqlite3_close_v2(Db);
    if (LockFd >= 0) ::close(LockFd);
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
};

TGatewayStore::TGatewayStore() : F(std::make_unique<TImpl>()) {}
TGatewayStore::~TGatewayStore() = default;

QString TGatewayStore::ErrorString() const { return F->Error; }

bool TGatewayStore::Open(const QString& PFile, QString& PError) {
  const QByteArray VPath = PFile.toLocal8Bit();
  F->LockFd =
      ::open((VPath + ".lock").constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (F->LockFd < 0 || ::flock(F->LockFd, LOCK_EX | LOCK_NB) != 0) {
    PError = QStringLiteral("%1 is in use by another gateway (or its lock file cannot be made)")
                 .arg(PFile);
    return false;
  }
  if (sqlite3_open_v2(VPath.constData(), &F->Db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                      nullptr) != SQLITE_OK) {
    PError =
        QStringLiteral("cannot open %1: %2").arg(PFile, QString::fromUtf8(sqlite3_errmsg(F->Db)));
    return false;
  }
  sqlite3_extended_result_codes(F->Db, 1);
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
    if (VFound == 0) {
      bool VOk = F->Exec("BEGIN IMMEDIATE");
      for (const char* VSql : kSchema) VOk = VOk && F->Exec(VSql);
      VOk = VOk &&
            F->Exec(QByteArray("PRAGMA user_version=" + QByteArray::number(kSchemaVersion))
                        .constData()) &&
            F->Exec("COMMIT");
      if (!VOk) {
        F->Exec("ROLLBACK");
        PError = QStringLiteral("cannot create the tables of %1: %2").arg(PFile, F->Error);
        return false;
      }
    } else if (VFound != kSchemaVersion) {
      PError = QStringLiteral("%1 has schema version %2; this gateway knows version %3")
                   .arg(PFile)
                   .arg(VFound)
                   .arg(kSchemaVersion);
      return false;
    }
  }
  F->Insert = std::make_unique<TStatement>(
      F->Db, "INSERT INTO outbox(session, type, time, payload) VALUES(?1, ?2, ?3, ?4)");
  if (!F->Insert->Ok()) {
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
  return F->Change("DELETE FROM sessions WHERE name = ?1",
                   [&](TStatement& S) { S.Bind(1, PName); });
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
  for (const TEventDraft& D : PDrafts) {
    TStatement& S = *F->Insert;
    S.Bind(1, D.Session).Bind(2, D.Type).Bind(3, VTime).Bind(4, D.Payload);
    const int VCode = S.Step();
    S.Reset();
    if (F->Failed(VCode)) {
      const QString VError = F->Error;
      F->Exec("ROLLBACK");
      F->Error = VError;
      return std::nullopt;
    }
    VEvents << TOutboxEvent{
        sqlite3_last_insert_rowid(F->Db), D.Session, D.Type, VTime, D.Payload, D.Object};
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
