#pragma once

// The gateway's SQLite database (WAL, synchronous commits, mode 0600: it holds webhook
// secrets), beside its configuration: the sessions with their wanted state and
// settings, the outbox, each session's webhook and the outbox's deliveries. Every event
// of every session (each line its bot writes, each change the supervisor makes) is
// appended to the outbox and committed before anything else sees it, together with its
// delivery when the session's webhook takes its type; ids increase gateway-wide and are
// never reused. Used from one thread (the Qt main thread).

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <limits>
#include <memory>
#include <optional>
#include <utility>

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
  bool Webhook = false;  // a delivery to the session's webhook was queued with it
  qint64 QueuedMs = 0;   // Webhook: when it was queued, ms since the epoch
};

// The JSON an event travels in, to webhooks and WebSocket clients alike:
// {"id":…,"session":…,"time":…,"type":…,"payload":{…}}, the payload exactly as kept.
QByteArray EventEnvelope(const TOutboxEvent& PEvent);

// Where a session's events are posted. Events: the types it takes; empty for all.
struct TWebhook final {
  QString Session;
  QString Url;
  QStringList Events;
  QByteArray Secret;         // never logged, never answered
  QString Created, Updated;  // UTC, ISO 8601
};

// pending: tried again until it succeeds or gives up; delivered: the receiver answered
// 2xx; failed: given up (a refusal or the last try); cancelled: the webhook or its
// session was removed first.
enum class TDeliveryState { Pending, Delivered, Failed, Cancelled };

// One event's delivery to its session's webhook.
struct TDelivery final {
  qint64 EventId = 0;
  QString Session;
  QString Type;
  QString EventTime;
  TDeliveryState State = TDeliveryState::Pending;
  int Attempts = 0;
  qint64 NextMs = 0;    // pending: the earliest next try, ms since the epoch
  qint64 QueuedMs = 0;  // when it was committed, ms since the epoch
  int LastStatus = 0;   // the receiver's last HTTP status; 0 when none came
  QString LastError;
  QString DoneTime;  // delivered or given up: when (UTC, ISO 8601)
};

// An attempt's outcome, recorded on its delivery.
struct TAttempt final {
  qint64 EventId = 0;
  TDeliveryState State = TDeliveryState::Pending;
  int Attempts = 0;
  qint64 NextMs = 0;
  int Status = 0;
  QString Error;
};

// What a retention pass removed.
struct TPruned final {
  qint64 Events = 0;
  bool More = false;  // the batch limit was reached: call again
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
  // How long a write waits for another program's lock before it fails: 5 s, unless
  // PBrief (while writes are failing anyway, so the thread is not held for long).
  void SetBriefWaits(bool PBrief);

  QList<TSessionRow> Sessions() const;
  bool AddSession(const TSessionRow& PRow);
  bool SetWanted(const QString& PName, TWanted PWanted);
  // Removes the session's row and its webhook; its pending deliveries are cancelled.
  bool RemoveSession(const QString& PName);

  // Appends PDrafts in one transaction, committed when it returns, and gives them back
  // with their ids and times. Empty (and nothing kept) when the write failed.
  std::optional<QList<TOutboxEvent>> Append(const QList<TEventDraft>& PDrafts);
  // Committed events with an id above PAfterId, oldest first, at most PLimit; only
  // PSession's when it is not empty.
  QList<TOutboxEvent> EventsAfter(qint64 PAfterId, const QString& PSession, int PLimit) const;
  // The newest event of PSession of type PType.
  std::optional<TOutboxEvent> LastEvent(const QString& PSession, const QString& PType) const;
  // The highest id handed out so far (0 before the first event).
  qint64 LastId() const;
  // The oldest event still kept: how far back a replay reaches. None when the outbox is empty.
  std::optional<TOutboxEvent> OldestEvent() const;
  // The event with id PId and its delivery, when that is still pending.
  std::optional<std::pair<TOutboxEvent, TDelivery>> PendingDelivery(qint64 PId) const;

  // Sets (or replaces) PHook.Session's webhook; the session must exist. Deliveries still
  // pending go to the new address.
  bool SetWebhook(const TWebhook& PHook);
  std::optional<TWebhook> Webhook(const QString& PSession) const;
  QList<TWebhook> Webhooks() const;
  // Removes PSession's webhook and cancels its pending deliveries; false when it had none.
  bool RemoveWebhook(const QString& PSession);

  // The pending deliveries' event ids of every session, oldest first.
  QList<std::pair<QString, qint64>> PendingDeliveries() const;
  // PSession's deliveries with an event id above PAfterId, oldest first, at most PLimit;
  // only those in PState when given.
  QList<TDelivery> Deliveries(const QString& PSession, qint64 PAfterId, int PLimit,
                              std::optional<TDeliveryState> PState = std::nullopt) const;
  // Records attempts' outcomes in one transaction.
  bool RecordAttempts(const QList<TAttempt>& PAttempts);
  // Deliveries in PState, by session.
  QHash<QString, qint64> CountDeliveries(TDeliveryState PState) const;

  // Removes up to PBatch of the oldest events that are older than PDays days or beyond
  // the newest PRows, with their deliveries; an event whose delivery is pending stays,
  // as does every event with an id above PKeepAbove (one not yet elsewhere).
  TPruned Prune(int PDays, qint64 PRows, int PBatch,
                qint64 PKeepAbove = std::numeric_limits<qint64>::max());

 private:
  struct TImpl;
  std::unique_ptr<TImpl> F;
};
