#include "gateway/Cluster.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

#include "gateway/ClusterLink.h"
#include "gateway/ClusterRelay.h"
#include "gateway/Metrics.h"
#include "gateway/Supervisor.h"

TCluster::TCluster(const TGatewayConfig& PGateway, const TClusterConfig& PConfig,
                   TGatewayStore& PStore, TSupervisor& PSupervisor, QObject* PParent)
    : QObject(PParent),
      FGateway(PGateway),
      FConfig(PConfig),
      FStore(PStore),
      FSupervisor(PSupervisor),
      FLink(std::make_unique<TClusterLink>(PConfig)),
      FRelay(std::make_unique<TStreamRelay>(*FLink, PStore,
                                            PGateway.Folder + QStringLiteral("/cluster.db"))) {
  connect(FLink.get(), &TClusterLink::ConnectedChanged, this, [this](bool PUp) {
    std::fprintf(stderr, "tnuntio-gateway: node %s %s the NATS servers\n",
                 qPrintable(FConfig.Node), PUp ? "reaches" : "has lost");
  });
}

TCluster::~TCluster() {
  // The relay's thread ends before the connection it uses.
  FRelay.reset();
  FLink.reset();
}

bool TCluster::Open(QString& PError) { return FRelay->Open(PError) && FLink->Open(PError); }

void TCluster::Start() { FRelay->Start(); }

void TCluster::Committed(const TOutboxEvent& PEvent) { FRelay->Committed(PEvent); }

qint64 TCluster::KeepAbove() const { return FRelay->KeepAbove(); }

void TCluster::Handle(const THttpRequest& PRequest, const THttpReply& PReply,
                      const THttpHandler& PNext) {
  switch (PRequest.Route->Id) {
    case TRouteId::Health: {
      // The gateway keeps serving its own sessions without NATS: the answer says so
      // beside its own verdict.
      QJsonObject VCluster{
          {QStringLiteral("node"), FConfig.Node},
          {QStringLiteral("nats"), FLink->Connected() ? QStringLiteral("connected")
                                                      : QStringLiteral("unreachable")},
          {QStringLiteral("eventsWaiting"), FRelay->Waiting()}};
      if (!FRelay->LastError().isEmpty())
        VCluster.insert(QStringLiteral("streamError"), FRelay->LastError());
      return PNext(PRequest, [PReply, VCluster](THttpResponse PResponse) {
        QJsonObject VBody = QJsonDocument::fromJson(PResponse.Body).object();
        VBody.insert(QStringLiteral("cluster"), VCluster);
        PResponse.Body = QJsonDocument(VBody).toJson(QJsonDocument::Compact);
        PReply(std::move(PResponse));
      });
    }
    case TRouteId::Metrics: {
      QByteArray VText;
      Prometheus::Family(VText, "tnuntio_gateway_cluster_connected", "gauge",
                         "1 while this node reaches the NATS servers.");
      Prometheus::Sample(VText, "tnuntio_gateway_cluster_connected", {},
                         FLink->Connected() ? 1 : 0);
      FRelay->WriteMetrics(VText);
      return PNext(PRequest, [PReply, VText](THttpResponse PResponse) {
        PResponse.Body.append(VText);
        PReply(std::move(PResponse));
      });
    }
    default:
      return PNext(PRequest, PReply);
  }
}
