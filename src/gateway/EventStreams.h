#pragma once

// The WebSocket clients of /api/events?since=<id>&session=<name>, on the Qt main thread.
// Each gets the committed events after its id from the outbox, page by page, then the
// live ones: the switch happens between two commits (both on this thread), so a client
// that reconnects with the last id it saw misses none and gets none twice. Every
// message is one event's envelope (EventEnvelope). A client that falls more than
// kMaxQueuedBytes behind is closed (code 1013, try again later) and may reconnect with
// its last id.

#include <QObject>
#include <QString>

#include <list>
#include <memory>

#include "gateway/HttpServer.h"
#include "gateway/Store.h"

class TEventStreams final : public QObject {
  Q_OBJECT

 public:
  static constexpr qint64 kMaxQueuedBytes = 8 * 1024 * 1024;

  explicit TEventStreams(TGatewayStore& PStore, QObject* PParent = nullptr);

  // A WebSocket upgrade request for the events: accepted, or refused with 400 when its
  // query is malformed ("since" a whole number of 0 or more, "session" a valid name;
  // both optional: without "since" only events from now on come).
  void Open(const THttpRequest& PRequest, std::shared_ptr<TEventSink> PSink);
  // A committed event, for the clients that are live.
  void Committed(const TOutboxEvent& PEvent);
  // Clients connected now.
  int Count() const { return int(FClients.size()); }

 private:
  struct TClient {
    std::shared_ptr<TEventSink> Sink;
    QString Session;  // empty: every session
    qint64 Last = 0;  // the last id sent
    bool Live = false;
  };
  void Replay(const std::shared_ptr<TClient>& PClient);
  void Sweep();

  TGatewayStore& FStore;
  std::list<std::shared_ptr<TClient>> FClients;
};
