#pragma once

// The supervisor: every session, the store, and the one path every event takes. A
// session's drafts are appended to the outbox and committed; only then does the
// session take each event in (its state, its waiting commands) and only then is it
// announced (EventCommitted) to whatever else listens. A draft the store cannot keep is
// not delivered anywhere.

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>

#include "gateway/GatewayConfig.h"
#include "gateway/Session.h"
#include "gateway/Store.h"

class TSupervisor final : public QObject {
  Q_OBJECT

 public:
  TSupervisor(const TGatewayConfig& PConfig, TGatewayStore& PStore, QObject* PParent = nullptr);
  ~TSupervisor() override;

  // Session names: 1 to 32 characters of a-z, 0-9, '_' and '-'.
  static bool ValidName(const QString& PName);

  // Takes the sessions from the store and starts those wanted running.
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
  // Stops every bot without changing what is wanted of them, so the next gateway starts
  // them again. PDone once all are gone, or after StopTimeout and a few seconds more.
  void Shutdown(std::function<void()> PDone);
  bool ShuttingDown() const { return FShuttingDown; }

  // PSS of each running session's process tree in bytes, by name; read from /proc at
  // most every two seconds.
  QHash<QString, qint64> Memory();
  // False after an outbox write failed, until one succeeds again.
  bool OutboxHealthy() const { return FOutboxHealthy; }

 signals:
  // A committed event, after its session took it in.
  void EventCommitted(const TOutboxEvent& PEvent);

 private:
  TSession* Make(const TSessionRow& PRow);
  void Publish(TSession& PSession, QList<TEventDraft> PDrafts);

  const TGatewayConfig& FConfig;
  TGatewayStore& FStore;
  QMap<QString, TSession*> FSessions;
  QMap<QString, TSession*> FDeleting;
  bool FShuttingDown = false;
  bool FOutboxHealthy = true;
  QHash<QString, qint64> FMemory;
  qint64 FMemoryAtMs = 0;
};
