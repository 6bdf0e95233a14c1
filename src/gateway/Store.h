#pragma once

// The gateway's SQLite database (WAL, synchronous commits), beside its configuration:
// the sessions with their wanted state and settings, and the outbox. Every event of
// every session (each line its bot writes, each change the supervisor makes) is
// appended to the outbox and committed before anything else sees it; ids increase
// gateway-wide and are never reused. Used from one thread (the Qt main thread).

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

// An event on its way into the outbox.
struct TEventDraft final {
  QString Session;
  QString Type;
  QByteArray Payload;  // a JSON object's text
  QJsonObject Object;  // Payload, parsed
};

// One committed event.
struct TOutboxEvent final {
  qint64 Id = 0;
  QString Session;
  QString Type;
  QString Time;  // UTC, ISO 8601 with milliseconds ("2026-12-15T19:54:41.123Z")
  QByteArray Payload;
  QJsonObject Object;
};

// What the supervisor keeps a session at: running, stopped on request, or down for good
// after a logout (a new start needs a new scan).
enum class TWanted { Run, Stop, LoggedOut };

struct TSessionRow final {
  QString Name;
  bool AutoReply = false;
  TWanted Wanted = TWanted::Run;
  QString Created;  // UTC, ISO 8601
};

class TGatewayStore final {
 public:
  TGatewayStore();
  ~TGatewayStore();
  TGatewayStore(const TGatewayStore&) = delete;
  TGatewayStore& operator=(const TGatewayStore&) = delete;

  // Opens (or creates) the database and takes its lock file "<PFile>.lock" for the life
  // of this object: a second gateway on the same database is refused. False and PError
  // when the file cannot be opened, is locked or holds another schema.
  bool Open(const QString& PFile, QString& PError);
  // The last failure's text; empty after a success.
  QString ErrorString() const;

  QList<TSessionRow> Sessions() const;
  bool AddSession(const TSessionRow& PRow);
  bool SetWanted(const QString& PName, TWanted PWanted);
  bool RemoveSession(const QString& PName);

  // Appends PDrafts in one transaction, committed when it returns, and gives them back
  // with their ids and times. Empty (and nothing kept) when the write failed.
  std::optional<QList<TOutboxEvent>> Append(const QList<TEventDraft>& PDrafts);
  // Committed events with an id above PAfterId, oldest first, at most PLimit; only
  // PSession's when it is not empty.
  QList<TOutboxEvent> EventsAfter(qint64 PAfterId, const QString& PSession, int PLimit) const;
  // The newest event of PSession of type PType.
  std::optional<TOutboxEvent> LastEvent(const QString& PSession, const QString& PType) const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> F;
};
