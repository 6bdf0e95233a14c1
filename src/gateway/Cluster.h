#pragma once

// The cluster: gateways on several machines joined by NATS with JetStream into one
// service. It stands beside the supervisor and in front of the API: every request the
// HTTP server takes passes here once (Handle) before the API sees it, so the API and
// the sessions never know whether a cluster exists. Made only when the configuration
// has a [Cluster] section.
//
// Here: the NATS connection (ClusterLink), the stream relay of committed events
// (ClusterRelay), the session registry (ClusterRegistry), and the forwarding of a
// request for a session another node owns: as NATS request/reply on
// "tnuntio.cmd.<session>", which only the owner subscribes, the answer returned
// unchanged; a new session placed on another node goes to "tnuntio.node.<node>". A
// session whose node is not alive answers 503 node_unavailable at once. A session moves
// between nodes with its data folder, so it stays logged in (ClusterMove.cpp).

#include <QHash>
#include <QJsonArray>
#include <QObject>
#include <QSet>
#include <QThreadPool>
#include <QTimer>

#include <memory>
#include <optional>

#include <nats/nats.h>

#include "gateway/ClusterConfig.h"
#include "gateway/GatewayConfig.h"
#include "gateway/HttpServer.h"
#include "gateway/Store.h"

class TClusterLink;
class TClusterRegistry;
class TStreamRelay;
class TSupervisor;

class TCluster final : public QObject {
  Q_OBJECT

 public:
  TCluster(const TGatewayConfig& PGateway, const TClusterConfig& PConfig, TGatewayStore& PStore,
           TSupervisor& PSupervisor, QObject* PParent = nullptr);
  ~TCluster() override;

  // Opens the relay's cursor and starts connecting. False, with PError, when a file it
  // needs cannot be opened or the client refuses the options.
  bool Open(QString& PError);
  // Starts publishing and the registry, once the supervisor has loaded its sessions.
  // PLocal answers a request here (the API).
  void Start(THttpHandler PLocal);

  // One request, before the API: answered here, passed on to the owner, or to the API.
  void Handle(const THttpRequest& PRequest, const THttpReply& PReply);
  // A committed event (from the supervisor).
  void Committed(const TOutboxEvent& PEvent);
  // The outbox's retention may remove events up to this id, none above.
  qint64 KeepAbove() const;

  TStreamRelay& Relay() { return *FRelay; }
  TClusterLink& Link() { return *FLink; }

  // A request as it travels to another node, and the answer as it comes back.
  static QByteArray EncodeRequest(const THttpRequest& PRequest);
  static std::optional<THttpRequest> DecodeRequest(const QByteArray& PData);
  static QByteArray EncodeResponse(const THttpResponse& PResponse);
  static std::optional<THttpResponse> DecodeResponse(const QByteArray& PData);

 private:
  struct TCallbacks;
  void Local(const THttpRequest& PRequest, const THttpReply& PReply);
  // A request for session PName, which this node does not run: passed to its owner, or
  // served here when the registry names no other. PLookedUp: the bucket itself was read.
  void ToOwner(const QString& PName, const THttpRequest& PRequest, const THttpReply& PReply,
               bool PLookedUp);
  void ListAll(const THttpRequest& PRequest, const THttpReply& PReply);
  void CreateAnywhere(const THttpRequest& PRequest, const THttpReply& PReply);
  void Forward(const QString& PNode, const QByteArray& PSubject, const THttpRequest& PRequest,
               const THttpReply& PReply);
  void Serve(const QByteArray& PData, const QByteArray& PReplyTo, bool PNodeSubject);
  QString Place() const;
  // Moving (ClusterMove.cpp): the owner's steps, the target's two.
  void Move(const QString& PName, const QString& PTo, const THttpReply& PReply);
  void Receive(const QJsonObject& PAsk, const THttpReply& PReply);
  void Adopt(const QJsonObject& PAsk, const THttpReply& PReply);
  void Drain(const THttpReply& PReply);
  void Sync();
  void SyncSubscriptions(const QSet<QString>& PLocal);
  void Subscribe(const QString& PName);

  const TGatewayConfig& FGateway;
  const TClusterConfig& FConfig;
  TGatewayStore& FStore;
  TSupervisor& FSupervisor;
  std::unique_ptr<TClusterLink> FLink;
  std::unique_ptr<TStreamRelay> FRelay;
  std::unique_ptr<TClusterRegistry> FRegistry;
  THttpHandler FLocal;
  TCallbacks* FCallbacks = nullptr;  // outlives this object: the client may still call it
  natsSubscription* FNodeSubscription = nullptr;
  QHash<QString, natsSubscription*> FSubscriptions;  // tnuntio.cmd.<session>, by session
  QHash<QString, qint64> FOrphanSinceMs;  // this node's entries without a session here
  QSet<QString> FMoving;
  bool FDraining = false;  // new sessions go elsewhere
  QTimer FSyncTimer;
  bool FSyncing = false;
  QThreadPool FForwarders;
};
