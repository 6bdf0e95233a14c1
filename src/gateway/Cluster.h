#pragma once

// The cluster: gateways on several machines joined by NATS with JetStream into one
// service. It stands beside the supervisor and in front of the API: every request the
// HTTP server takes passes here once (Handle) before the API sees it, so the API and
// the sessions never know whether a cluster exists. Made only when the configuration
// has a [Cluster] section.
//
// Here: the NATS connection (ClusterLink), the stream relay of committed events
// (ClusterRelay); what /health and /metrics add about them.

#include <QObject>

#include <memory>

#include "gateway/ClusterConfig.h"
#include "gateway/GatewayConfig.h"
#include "gateway/HttpServer.h"
#include "gateway/Store.h"

class TClusterLink;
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
  // Starts publishing, once the supervisor has loaded its sessions.
  void Start();

  // One request, before the API: answered here, or passed on to PNext.
  void Handle(const THttpRequest& PRequest, const THttpReply& PReply, const THttpHandler& PNext);
  // A committed event (from the supervisor).
  void Committed(const TOutboxEvent& PEvent);
  // The outbox's retention may remove events up to this id, none above.
  qint64 KeepAbove() const;

  TStreamRelay& Relay() { return *FRelay; }
  TClusterLink& Link() { return *FLink; }

 private:
  const TGatewayConfig& FGateway;
  const TClusterConfig& FConfig;
  TGatewayStore& FStore;
  TSupervisor& FSupervisor;
  std::unique_ptr<TClusterLink> FLink;
  std::unique_ptr<TStreamRelay> FRelay;
};
