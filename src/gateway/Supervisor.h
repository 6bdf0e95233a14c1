#pragma once

// The supervisor: every session, the store, and the one path every event takes. A
// session's drafts are appended to the outbox and committed; only then does the
// session take each event in (its state, its waiting commands) and only then is it
// announced (EventCommitted) to whatever else listens. Drafts the store cannot keep now
// (a full disk, a database locked by another program) are held in memory, in order, and
// tried again every second; once anything is held, later drafts join the line behind it,
// so the outbox still gets every event in the order it came. A session with
// kHeldEvents or kHeldBytes held has its bot's output left unread (its lines wait in the
// pipe and in the bot) until the line is committed.

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include <deque>
#include <functional>

#include "gateway/GatewayConfig.h"
#include "gateway/Session.h"
#include "gateway/Store.h"

class QTimer;

class TSupervisor final : public QObject {
  Q_OBJECT

 public:
  TSupervisor(const TGatewayConfig& PConfig, TGatewayStore& PStore, QObject* PParent = nullptr);
  ~TSupervisor() override;

  // Session names: 1 to 32 characters of a-z, 0-9, '_' and '-'.
  static bool ValidName(const QString& PName);

  // Takes the sessions from the store; those wanted running are shown as starting at once
  // and started one per turn of the event loop, so the API answers meanwhile.
  void Load();
  // Null when there is no such session (or it is being deleted).
  TSession* Find(const QString& PName) const;
  // Ordered by name.
  QList<TSession*> Sessions() const;

  enum class TCreate { Created, Exists, Failed };
  // Creates a session (its row and its data folder, mode 0700) and starts it when
  // PStart. PName must be valid. PError says why when not Created.
  TCreate Create(const QString& PName, bool PAutoReply, bool PStart, QString& PError);
  // Starts the bot and keeps the session running from now on, across gateway restarts.
  void Start(TSession& PSession);
  // Stops the bot and keeps the session stopped. PDone once no process is left.
  void Stop(TSession& PSession, std::function<void()> PDone);
  // Stops the bot, then removes its data folder and its row. PDone with an error text,
  // empty on success.
  void Delete(const QString& PName, std::function<void(const QString&)> PDone);
  // The same for a session whose folder went to node PNode, already stopped: no event
  // says it is gone, since it goes on there.
  void HandOver(const QString& PName, const QString& PNode,
                std::function<void(const QString&)> PDone);
  // Stops every bot without changing what is wanted of them, so the next gateway starts
  // them again. PDone once all are gone, or after StopTimeout and a few seconds more.
  void Shutdown(std::function<void()> PDone);
  bool ShuttingDown() const { return FShuttingDown; }

  // PSS of each running session's process tree in bytes, by name; read from /proc at
  // most every two seconds.
  QHash<QString, qint64> Memory();
  // False while events are held because the outbox cannot take them.
  bool OutboxHealthy() const { return FHeld.empty(); }
  // Why the last write failed (while not healthy).
  QString OutboxError() const { return FOutboxError; }
  // Events held for the outbox, all of them or PSession's.
  qint64 HeldEvents() const { return qint64(FHeld.size()); }
  qint64 HeldEvents(const QString& PSession) const { return FHeldCount.value(PSession); }

  // The outbox's row bound: RetentionRows for each session, so the replay horizon does
  // not shrink as sessions are added.
  qint64 RetentionRowLimit() const;
  // The families of /metrics about the outbox: writable, held events, the row bound and
  // how far back a replay reaches.
  void WriteMetrics(QByteArray& PText) const;

  // What one session may have held before its bot's output is left unread.
  static constexpr int kHeldEvents = 1000;
  static constexpr qint64 kHeldBytes = 4 * 1024 * 1024;

 signals:
  // A committed event, after its session took it in.
  void EventCommitted(const TOutboxEvent& PEvent);

 private:
  void Remove(const QString& PName, const QString& PMovedTo,
              std::function<void(const QString&)> PDone);
  TSession* Make(const TSessionRow& PRow);
  void Publish(TSession& PSession, QList<TEventDraft> PDrafts);
  void Committed(TSession* PSession, const TOutboxEvent& PEvent);
  void RetryHeld();
  void StartNextQueued();

  struct THeld {
    QPointer<TSession> Session;
    TEventDraft Draft;
  };

  const TGatewayConfig& FConfig;
  TGatewayStore& FStore;
  QMap<QString, TSession*> FSessions;
  QMap<QString, TSession*> FDeleting;
  bool FShuttingDown = false;
  std::deque<THeld> FHeld;
  QHash<QString, qint64> FHeldCount, FHeldBytes;
  QString FOutboxError;
  QTimer* FRetry = nullptr;
  std::deque<QString> FStartQueue;
  QTimer* FStarter = nullptr;
  QHash<QString, qint64> FMemory;
  qint64 FMemoryAtMs = 0;
};
