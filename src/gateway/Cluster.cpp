/*
 * Lets several gateway nodes act as one over NATS: a request that arrives at this node is answered
 * here, forwarded to the node that owns the session, or merged from both views. The registry says
 * which node holds which session name; Sync compares it with the sessions that really run here at
 * each beat and keeps the NATS subscriptions in step. A forwarded request travels as JSON to a
 * session's or a node's subject, where Serve hands it to the local API and publishes the answer to
 * the reply subject. Registry work and serving belong to this object's thread, while NATS
 * callbacks and the blocking forwards run on other threads and post their work back. Open comes
 * before Start, and Sync does nothing until Start has stored the local handler.
 */
#include "gateway/Cluster.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include <nats/nats.h>

#include "gateway/ClusterLink.h"
#include "gateway/ClusterRegistry.h"
#include "gateway/ClusterRelay.h"
#include "gateway/Metrics.h"
#include "gateway/Routes.h"
#include "gateway/Session.h"
#include "gateway/Supervisor.h"

namespace {

// An entry of this node's with no session here goes after this long (a session being
// made here on another node's word is claimed before it exists).
constexpr qint64 kOrphanGraceMs = 15000;
// Each forwarded request holds one pool thread while it waits for its answer; the 65th at the same
// time queues until a thread is free.
constexpr int kMaxForwarders = 64;
// Beyond the owner's own bound for an answer, what a forwarded request waits.
constexpr int kForwardSlackMs = 10000;
// Three tries mean two pauses of kForwardRetryMs, so retrying adds at most about 600 ms before the
// caller hears of a failure.
constexpr int kForwardTries = 3;
constexpr int kForwardRetryMs = 300;

const QString kSessions = QStringLiteral("sessions");

THttpResponse Json(int PStatus, const QJsonObject& PBody) {
  THttpResponse V;
  V.Status = PStatus;
  V.Body = QJsonDocument(PBody).toJson(QJsonDocument::Compact);
  return V;
}

// PWhy is the rest of a sentence that starts with the node: "is not alive" gives: node "b" is not
// alive.
THttpResponse NodeUnavailable(const QString& PNode, const QString& PWhy) {
  return ErrorResponse(503, QStringLiteral("node_unavailable"),
                       QStringLiteral("node \"%1\" %2").arg(PNode, PWhy));
}

// Milliseconds since the first call, from a steady clock rather than the wall clock. Only
// differences between two values mean anything, and the first call returns about 0.
qint64 NowMs() {
  static QElapsedTimer VClock = [] {
    QElapsedTimer V;
    V.start();
    return V;
  }();
  return VClock.elapsed();
}

// Returns a pointer into the route table itself, or null when the table has no entry with this id.
const TRoute* RouteOf(TRouteId PId) {
  for (const TRoute& R : Routes())
    if (R.Id == PId) return &R;
  return nullptr;
}

// The session a route names, or empty.
QString SessionOf(const THttpRequest& PRequest) {
  // Only a route whose first path parameter is called "name" counts as naming a session; a node's
  // route yields an empty string and so is not looked up as a session.
  return PathParamIndex(*PRequest.Route, "name") == 0 ? PRequest.Params.value(0) : QString();
}

}  // namespace

// What the NATS subscriptions get as their closure in place of the cluster itself. Cluster is read
// and cleared under Mutex, and the destructor leaves this struct allocated, so a callback that
// arrives late still finds a mutex to lock and a null to stop at.
struct TCluster::TCallbacks final {
  std::mutex Mutex;
  TCluster* Cluster = nullptr;
  bool NodeSubject = false;
  // Requests for a session (PNodeSubject false) or for this node: served on the main thread.
  template <bool PNodeSubject>
  static void OnRequest(natsConnection*, natsSubscription*, natsMsg* PMsg, void* PClosure) {
    auto* V = static_cast<TCallbacks*>(PClosure);
    // Payload and reply subject are copied out first: their pointers belong to the message and end
    // with natsMsg_Destroy.
    const QByteArray VData(natsMsg_GetData(PMsg), natsMsg_GetDataLength(PMsg));
    const QByteArray VReplyTo = natsMsg_GetReply(PMsg) ? natsMsg_GetReply(PMsg) : "";
    natsMsg_Destroy(PMsg);
    // The lock is held until the call is posted, so the destructor cannot clear Cluster between
    // the null check and invokeMethod. Qt drops a posted call whose receiver is gone by the time
    // it would run.
    const std::lock_guard VLock(V->Mutex);
    // Without a reply subject there is nobody to answer, so the message is dropped unserved.
    if (!V->Cluster || VReplyTo.isEmpty()) return;
    QMetaObject::invokeMethod(V->Cluster, [C = V->Cluster, VData, VReplyTo] {
      C->Serve(VData, VReplyTo, PNodeSubject);
    });
  }
};

TCluster::TCluster(const TGatewayConfig& PGateway, const TClusterConfig& PConfig,
                   TGatewayStore& PStore, TSupervisor& PSupervisor, QObject* PParent)
    : QObject(PParent),
      FGateway(PGateway),
      FConfig(PConfig),
      FStore(PStore),
      FSupervisor(PSupervisor),
      FLink(std::make_unique<TClusterLink>(PConfig)),
      FRelay(std::make_unique<TStreamRelay>(*FLink, PStore,
                                            PGateway.Folder + QStringLiteral("/cluster.db"))),
      FRegistry(std::make_unique<TClusterRegistry>(*FLink)),
      FCallbacks(new TCallbacks) {
  // Construction only wires the parts together: the connection is opened by Open, and the threads
  // and the timer begin in Start.
  FCallbacks->Cluster = this;
  FForwarders.setMaxThreadCount(kMaxForwarders);
  connect(FLink.get(), &TClusterLink::ConnectedChanged, this, [this](bool PUp) {
    std::fprintf(stderr, "tnuntio-gateway: node %s %s the NATS servers\n",
                 qPrintable(FConfig.Node), PUp ? "reaches" : "has lost");
    // A regained connection is used at once instead of at the next timer tick. If it comes up
    // before Start, Sync returns because FLocal is still empty.
    if (PUp) Sync();
  });
  FSyncTimer.setInterval(FConfig.HeartbeatMs);
  connect(&FSyncTimer, &QTimer::timeout, this, &TCluster::Sync);
}

TCluster::~TCluster() {
  {
    // Cutting off the callbacks comes first, so that no new request is posted to an object whose
    // parts are being taken down below.
    const std::lock_guard VLock(FCallbacks->Mutex);
    FCallbacks->Cluster = nullptr;
  }
  FSyncTimer.stop();
  FForwarders.waitForDone(2000);
  for (natsSubscription* S : FSubscriptions) natsSubscription_Destroy(S);
  if (FNodeSubscription) natsSubscription_Destroy(FNodeSubscription);
  // The threads end before the connection they use.
  FRegistry.reset();
  FRelay.reset();
  FLink.reset();
}

// The relay opens first, and a failure there leaves the link unopened; PError then tells of
// whichever of the two failed.
bool TCluster::Open(QString& PError) { return FRelay->Open(PError) && FLink->Open(PError); }

void TCluster::Start(THttpHandler PLocal) {
  // Stored before the Sync below, which lists this node's sessions through it and would return at
  // once without it.
  FLocal = std::move(PLocal);
  FRelay->Start();
  FRegistry->Start();
  FSyncTimer.start();
  Sync();
}

void TCluster::Committed(const TOutboxEvent& PEvent) { FRelay->Committed(PEvent); }

qint64 TCluster::KeepAbove() const { return FRelay->KeepAbove(); }

// ---- the wire form of a forwarded request and its answer ----

QByteArray TCluster::EncodeRequest(const THttpRequest& PRequest) {
  // The body goes as Base64 because a JSON string cannot hold arbitrary bytes; that makes it a
  // third larger (3 bytes become 4 characters). The route and its parameters are not sent:
  // DecodeRequest finds them again from method and target.
  return QJsonDocument(
             QJsonObject{{QStringLiteral("method"), QString::fromLatin1(PRequest.Method)},
                         {QStringLiteral("target"), QString::fromUtf8(PRequest.Target)},
                         {QStringLiteral("contentType"), QString::fromLatin1(PRequest.ContentType)},
                         {QStringLiteral("body"), QString::fromLatin1(PRequest.Body.toBase64())}})
      .toJson(QJsonDocument::Compact);
}

// Rebuilds a request from its wire form. Text that is no JSON object leaves method and target
// empty, so whether it is a request at all is decided by the route match. Nothing is returned when
// no route fits, which Serve answers with 400.
std::optional<THttpRequest> TCluster::DecodeRequest(const QByteArray& PData) {
  const QJsonObject V = QJsonDocument::fromJson(PData).object();
  THttpRequest R;
  R.Method = V.value(QStringLiteral("method")).toString().toLatin1();
  R.Target = V.value(QStringLiteral("target")).toString().toUtf8();
  R.ContentType = V.value(QStringLiteral("contentType")).toString().toLatin1();
  R.Body = QByteArray::fromBase64(V.value(QStringLiteral("body")).toString().toLatin1());
  // Routes are matched on the path alone: "/api/sessions?x=1" is matched as "/api/sessions", while
  // R.Target keeps its query for the handler.
  const QByteArray VPath = R.Target.left(R.Target.indexOf('?') < 0 ? R.Target.size()
                                                                     : R.Target.indexOf('?'));
  const TRouteMatch M = MatchRoute(R.Method.toStdString(), VPath.toStdString());
  if (!M.Route) return std::nullopt;
  R.Route = M.Route;
  for (const std::string& P : M.Params) R.Params << QString::fromStdString(P);
  return R;
}

// Headers are written as an array of pairs, not as an object, so their order and repeated names
// survive the trip.
QByteArray TCluster::EncodeResponse(const THttpResponse& PResponse) {
  QJsonArray VHeaders;
  for (const auto& [K, V] : PResponse.Headers)
    VHeaders << QJsonArray{QString::fromLatin1(K), QString::fromLatin1(V)};
  return QJsonDocument(
             QJsonObject{{QStringLiteral("status"), PResponse.Status},
                         {QStringLiteral("contentType"), QString::fromLatin1(PResponse.ContentType)},
                         {QStringLiteral("headers"), VHeaders},
                         {QStringLiteral("body"), QString::fromLatin1(PResponse.Body.toBase64())}})
      .toJson(QJsonDocument::Compact);
}

// Reads another node's answer. Anything that is not a JSON object, or whose status lies outside
// 100 to 599, is refused; a missing status reads as 0 and falls under this too. Forward turns the
// empty result into 502.
std::optional<THttpResponse> TCluster::DecodeResponse(const QByteArray& PData) {
  QJsonParseError VError{};
  const QJsonDocument VDoc = QJsonDocument::fromJson(PData, &VError);
  if (VError.error != QJsonParseError::NoError || !VDoc.isObject()) return std::nullopt;
  const QJsonObject V = VDoc.object();
  THttpResponse R;
  R.Status = V.value(QStringLiteral("status")).toInt();
  if (R.Status < 100 || R.Status > 599) return std::nullopt;
  R.ContentType = V.value(QStringLiteral("contentType")).toString().toLatin1();
  for (const QJsonValue& H : V.value(QStringLiteral("headers")).toArray())
    R.Headers << std::pair{H.toArray().at(0).toString().toLatin1(),
                           H.toArray().at(1).toString().toLatin1()};
  R.Body = QByteArray::fromBase64(V.value(QStringLiteral("body")).toString().toLatin1());
  return R;
}

// ---- requests ----

void TCluster::Handle(const THttpRequest& PRequest, const THttpReply& PReply) {
  // The cases below concern the cluster as a whole. Every other route goes by the session it
  // names, after the switch.
  switch (PRequest.Route->Id) {
    case TRouteId::Health: {
      // The gateway keeps serving its own sessions without NATS: the answer says so
      // beside its own verdict.
      QJsonObject VCluster{
          {QStringLiteral("node"), FConfig.Node},
          {QStringLiteral("nats"), FLink->Connected() ? QStringLiteral("connected")
                                                      : QStringLiteral("unreachable")},
          {QStringLiteral("eventsWaiting"), FRelay->Waiting()},
          {QStringLiteral("nodes"), QJsonArray::fromStringList(FRegistry->LiveNodes())}};
      if (!FRelay->LastError().isEmpty())
        VCluster.insert(QStringLiteral("streamError"), FRelay->LastError());
      // The cluster's state is taken now and captured by value, since the local answer may come
      // later. The status of that answer is left as it is; a body that is no JSON object is
      // replaced by one holding just "cluster".
      return FLocal(PRequest, [PReply, VCluster](THttpResponse PResponse) {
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
      Prometheus::Family(VText, "tnuntio_gateway_cluster_nodes_alive", "gauge",
                         "Nodes of the cluster whose heartbeat this node hears, itself included.");
      Prometheus::Sample(VText, "tnuntio_gateway_cluster_nodes_alive", {},
                         double(FRegistry->LiveNodes().size()));
      FRelay->WriteMetrics(VText);
      // The cluster's families are appended to the local metrics text, so one scrape of a node
      // yields both.
      return FLocal(PRequest, [PReply, VText](THttpResponse PResponse) {
        PResponse.Body.append(VText);
        PReply(std::move(PResponse));
      });
    }
    case TRouteId::ListSessions:
      return ListAll(PRequest, PReply);
    case TRouteId::DrainNode: {
      const QString VNode = PRequest.Params.value(0);
      // Tested before the registry is asked, so a node can drain itself even while its own
      // heartbeat is not seen.
      if (VNode == FConfig.Node) return Drain(PReply);
      // The name is checked before it becomes part of a NATS subject, where characters such as
      // ".", "*" and ">" have a meaning of their own.
      if (!TClusterConfig::ValidNode(VNode) || !FRegistry->Alive(VNode))
        return PReply(NodeUnavailable(VNode, "is not alive"));
      return Forward(VNode, "tnuntio.node." + VNode.toUtf8(), PRequest, PReply);
    }
    case TRouteId::CreateSession:
      return CreateAnywhere(PRequest, PReply);
    default:
      break;
  }
  const QString VName = SessionOf(PRequest);
  // A session that exists here is served without a look at the registry, which keeps it reachable
  // while NATS is away. The last argument says that the bucket has not been asked yet.
  if (!VName.isEmpty() && !FSupervisor.Find(VName)) return ToOwner(VName, PRequest, PReply, false);
  Local(PRequest, PReply);
}

void TCluster::ToOwner(const QString& PName, const THttpRequest& PRequest,
                       const THttpReply& PReply, bool PLookedUp) {
  // Finds who answers for a session that is not here: a living owner gets the request forwarded, a
  // dead one gives 503 at once instead of a wait for the timeout. With no entry, or an entry
  // naming this node, the local API answers.
  const auto It = FRegistry->Sessions().constFind(PName);
  if (It != FRegistry->Sessions().constEnd() && It->Node != FConfig.Node) {
    if (!FRegistry->Alive(It->Node)) return PReply(NodeUnavailable(It->Node, "is not alive"));
    return Forward(It->Node, "tnuntio.cmd." + PName.toUtf8(), PRequest, PReply);
  }
  // A session created on another node a moment ago may not have reached this node's view
  // of the registry yet: the bucket decides before the answer is "no such session".
  if (!PLookedUp && It == FRegistry->Sessions().constEnd() && FLink->Connected()) {
    QPointer<TCluster> VSelf(this);
    // Whether the refresh succeeded does not matter here: the second round runs with PLookedUp
    // set, so it either finds an entry or answers locally, and the recursion ends after one
    // lookup.
    return FRegistry->Refresh(PName, [this, VSelf, PName, PRequest, PReply](bool) {
      if (VSelf) ToOwner(PName, PRequest, PReply, true);
    });
  }
  Local(PRequest, PReply);
}

// Serves a request on this node without considering another owner. Moving and deleting need more
// than the API, since both change who holds the session's key in the registry.
void TCluster::Local(const THttpRequest& PRequest, const THttpReply& PReply) {
  if (PRequest.Route->Id == TRouteId::MoveSession) {
    const QJsonValue VTo = QJsonDocument::fromJson(PRequest.Body).object().value(QStringLiteral("to"));
    // A body that is no JSON object, a missing "to" and a "to" of another type all end here,
    // because an absent key reads as undefined and not as a string.
    if (!VTo.isString())
      return PReply(ErrorResponse(400, QStringLiteral("invalid_argument"),
                                  QStringLiteral("\"to\" must be a node's name")));
    return Move(SessionOf(PRequest), VTo.toString(), PReply);
  }
  if (PRequest.Route->Id == TRouteId::DeleteSession) {
    const QString VName = SessionOf(PRequest);
    QPointer<TCluster> VSelf(this);
    return FLocal(PRequest, [this, VSelf, VName, PReply](THttpResponse PResponse) {
      // The name is given up only once the deletion has succeeded; after a refusal the session
      // still exists and must keep its key. The release is posted to this object because the reply
      // may run on another thread.
      if (PResponse.Status == 204)
        QMetaObject::invokeMethod(this, [this, VSelf, VName] {
          if (VSelf) FRegistry->Release(VName);
        });
      PReply(std::move(PResponse));
    });
  }
  FLocal(PRequest, PReply);
}

void TCluster::ListAll(const THttpRequest& PRequest, const THttpReply& PReply) {
  // The other nodes' sessions as their owners last wrote them.
  QJsonArray VRemote;
  for (auto It = FRegistry->Sessions().begin(); It != FRegistry->Sessions().end(); ++It) {
    // Sessions found here are left to the local list, so none appears twice even if its registry
    // entry still names another node.
    if (It->Node == FConfig.Node || FSupervisor.Find(It.key())) continue;
    // The owner's JSON is the base; name, node and liveness are then set from the registry,
    // replacing fields of the same name.
    QJsonObject V = It->Session;
    V.insert(QStringLiteral("name"), It.key());
    V.insert(QStringLiteral("node"), It->Node);
    V.insert(QStringLiteral("alive"), FRegistry->Alive(It->Node));
    VRemote << V;
  }
  const QString VNode = FConfig.Node;
  FLocal(PRequest, [PReply, VRemote, VNode](THttpResponse PResponse) {
    // An error of the local API is passed on unchanged, as there is no list to merge into.
    if (PResponse.Status != 200) return PReply(std::move(PResponse));
    QJsonObject VBody = QJsonDocument::fromJson(PResponse.Body).object();
    QJsonArray VList;
    for (const QJsonValue& S : VBody.value(kSessions).toArray()) {
      QJsonObject V = S.toObject();
      // Local entries get the same two fields as the remote ones, so a client can read both alike.
      V.insert(QStringLiteral("node"), VNode);
      V.insert(QStringLiteral("alive"), true);
      VList << V;
    }
    for (const QJsonValue& S : VRemote) VList << S;
    // One order for the whole cluster: by name.
    QList<QJsonValue> VSorted(VList.begin(), VList.end());
    // The comparison is by character code and not by locale, so "Bot" comes before "alpha".
    std::sort(VSorted.begin(), VSorted.end(), [](const QJsonValue& A, const QJsonValue& B) {
      return A[QStringLiteral("name")].toString() < B[QStringLiteral("name")].toString();
    });
    VBody.insert(kSessions, QJsonArray::fromVariantList({}));
    QJsonArray VOut;
    for (const QJsonValue& V : VSorted) VOut << V;
    VBody.insert(kSessions, VOut);
    PResponse.Body = QJsonDocument(VBody).toJson(QJsonDocument::Compact);
    PReply(std::move(PResponse));
  });
}

// Picks the live node with the fewest registry entries; a node without entries counts as 0. With
// a: 3, b: 1, c: 1 in this order, a is taken first, b replaces it as 1 < 3, and c does not replace
// b as 1 < 1 is false, so ties go to the node listed first. A draining node leaves itself out; if
// no node remains the result is empty.
QString TCluster::Place() const {
  const QStringList VLive = FRegistry->LiveNodes();
  QHash<QString, int> VCount;
  for (const TRegistryEntry& E : FRegistry->Sessions()) ++VCount[E.Node];
  QString VBest;
  for (const QString& N : VLive)
    if (FDraining && N == FConfig.Node)
      continue;
    else if (VBest.isEmpty() || VCount.value(N) < VCount.value(VBest)) VBest = N;
  return VBest;
}

// Creates a session on the asked or the least loaded node. The name is claimed in the registry
// before any node makes the session, so of two nodes handed the same name at once only one gets to
// create it.
void TCluster::CreateAnywhere(const THttpRequest& PRequest, const THttpReply& PReply) {
  const QJsonObject VBody = QJsonDocument::fromJson(PRequest.Body).object();
  const QJsonValue VName = VBody.value(QStringLiteral("name"));
  // What is malformed the API answers as it always does.
  if (!VName.isString() || !TSupervisor::ValidName(VName.toString())) return FLocal(PRequest, PReply);
  const QString VSession = VName.toString();
  const QJsonValue VAsked = VBody.value(QStringLiteral("node"));
  // Leaving "node" out means any node will do; an explicit null is not undefined and not a string,
  // so it gets the 400.
  if (!VAsked.isUndefined() &&
      (!VAsked.isString() || !TClusterConfig::ValidNode(VAsked.toString())))
    return PReply(ErrorResponse(400, QStringLiteral("invalid_argument"),
                                QStringLiteral("\"node\" must be a node's name")));
  // Applies to a session meant for this very node too: without the registry nobody could tell
  // whether the name is taken elsewhere.
  if (!FLink->Connected() || !FRegistry->Ready())
    return PReply(ErrorResponse(
        503, QStringLiteral("cluster_unavailable"),
        QStringLiteral("node \"%1\" does not reach NATS: a session's name cannot be claimed")
            .arg(FConfig.Node)));
  const QString VNode = VAsked.isString() ? VAsked.toString() : Place();
  if (!FRegistry->Alive(VNode)) return PReply(NodeUnavailable(VNode, "is not alive"));
  // A session here may not be in the registry yet, since Sync is what claims such names; the claim
  // alone would then not notice the clash.
  if (FSupervisor.Find(VSession))
    return PReply(ErrorResponse(409, QStringLiteral("exists"),
                                QStringLiteral("a session named \"%1\" exists").arg(VSession)));
  QPointer<TCluster> VSelf(this);
  // The entry carries a placeholder with status "starting"; the owner's next Sync finds it
  // different from the real session and writes over it.
  FRegistry->Claim(
      VSession, VNode,
      QJsonObject{{QStringLiteral("name"), VSession}, {QStringLiteral("status"), "starting"}},
      [this, VSelf, VSession, VNode, PRequest, PReply](TClusterRegistry::TClaim PClaim) {
        if (!VSelf) return;
        if (PClaim == TClusterRegistry::TClaim::Exists)
          return PReply(ErrorResponse(
              409, QStringLiteral("exists"),
              QStringLiteral("a session named \"%1\" exists in the cluster").arg(VSession)));
        if (PClaim == TClusterRegistry::TClaim::Unavailable)
          return PReply(ErrorResponse(503, QStringLiteral("cluster_unavailable"),
                                      QStringLiteral("the session registry does not answer")));
        // A session that was not made gives its name back.
        const THttpReply VAfter = [this, VSelf, VSession, PReply](THttpResponse PResponse) {
          // Covers each failed outcome, including a node that could not be reached. After a
          // forward this runs on a pool thread, hence the detour through invokeMethod to touch the
          // registry.
          if (PResponse.Status != 201)
            QMetaObject::invokeMethod(this, [this, VSelf, VSession] {
              if (VSelf) FRegistry->Release(VSession, true);
            });
          PReply(std::move(PResponse));
        };
        if (VNode == FConfig.Node)
          return FLocal(PRequest, [this, VAfter](THttpResponse PResponse) {
            // Brings the subscription for the new session's subject and its real registry entry
            // forward, instead of leaving them to the next timer tick.
            if (PResponse.Status == 201)
              QMetaObject::invokeMethod(this, &TCluster::Sync, Qt::QueuedConnection);
            VAfter(std::move(PResponse));
          });
        // The request goes out unchanged; the target's Serve creates the session without claiming
        // the name again.
        Forward(VNode, "tnuntio.node." + VNode.toUtf8(), PRequest, VAfter);
      });
}

// Sends a request to another node's subject and passes its answer on. The NATS request blocks, so
// it runs on the forwarder pool and PReply is then called from that thread; the 413 below is
// answered on the caller's. A callback given here must therefore post back any work that belongs
// to this object's thread.
void TCluster::Forward(const QString& PNode, const QByteArray& PSubject,
                       const THttpRequest& PRequest, const THttpReply& PReply) {
  const QByteArray VData = EncodeRequest(PRequest);
  natsConnection* VConnection = FLink->Connection();
  // The encoded size is what counts: a body of 900,000 bytes becomes 1,200,000 characters of
  // Base64 and exceeds a limit of 1,048,576, although the body itself would fit.
  if (VData.size() > natsConnection_GetMaxPayload(VConnection))
    return PReply(ErrorResponse(413, QStringLiteral("payload_too_large"),
                                QStringLiteral("the request is larger than NATS carries to node "
                                               "\"%1\"; send it to that node")
                                    .arg(PNode)));
  // Without a configured value the wait outlasts the owner's own limits, so that its own timeout
  // answer can still arrive. With 30,000 ms for answers and 60,000 ms for a bot's start, it is
  // 60,000 + 10,000 = 70,000 ms.
  const int VTimeout =
      FConfig.ForwardTimeoutMs > 0 ? FConfig.ForwardTimeoutMs
                                   : std::max(FGateway.AnswerTimeoutMs, FGateway.BotStartTimeoutMs) +
                                         kForwardSlackMs;
  FForwarders.start([VConnection, PSubject, VData, VTimeout, PNode, PReply] {
    natsMsg* VAnswer = nullptr;
    natsStatus S = NATS_OK;
    // A session just made (or moved) there is answered for within its node's next beat.
    for (int VTry = 0; VTry < kForwardTries; ++VTry) {
      if (VTry) QThread::msleep(kForwardRetryMs);
      S = natsConnection_Request(&VAnswer, VConnection, PSubject.constData(), VData.constData(),
                                 int(VData.size()), VTimeout);
      // Only "no responders" is tried again: it means no one was subscribed, so nothing was
      // carried out. After a timeout the owner may already have run the command, and sending it
      // again could run it twice.
      if (S != NATS_NO_RESPONDERS) break;
    }
    if (S != NATS_OK)
      return PReply(NodeUnavailable(
          PNode, S == NATS_TIMEOUT ? QStringLiteral("did not answer in time")
                                   : QStringLiteral("does not answer (%1)")
                                         .arg(QString::fromUtf8(natsStatus_GetText(S)))));
    const auto VResponse =
        DecodeResponse(QByteArray(natsMsg_GetData(VAnswer), natsMsg_GetDataLength(VAnswer)));
    natsMsg_Destroy(VAnswer);
    if (!VResponse)
      return PReply(ErrorResponse(502, QStringLiteral("bad_gateway"),
                                  QStringLiteral("node \"%1\" gave no answer one can read").arg(PNode)));
    PReply(*VResponse);
  });
}

// Runs on the main thread for each message posted by the callbacks. PNodeSubject tells which kind
// of subject it came in on, and with it what may be asked: node matters on the node's subject, a
// session's requests on its own.
void TCluster::Serve(const QByteArray& PData, const QByteArray& PReplyTo, bool PNodeSubject) {
  natsConnection* VConnection = FLink->Connection();
  // Captures the connection and the reply subject but not the cluster; it may be called later and
  // from another thread, which NATS connections allow.
  const THttpReply VReply = [VConnection, PReplyTo](THttpResponse PResponse) {
    const QByteArray V = EncodeResponse(PResponse);
    natsConnection_Publish(VConnection, PReplyTo.constData(), V.constData(), int(V.size()));
  };
  const QJsonObject VAsk = QJsonDocument::fromJson(PData).object();
  // Messages between nodes carry a "kind"; a forwarded HTTP request has none, as EncodeRequest
  // writes no such field, and so goes on to DecodeRequest.
  const QString VKind = VAsk.value(QStringLiteral("kind")).toString();
  if (PNodeSubject && VKind == QLatin1String("receive")) return Receive(VAsk, VReply);
  if (PNodeSubject && VKind == QLatin1String("adopt")) return Adopt(VAsk, VReply);
  const auto VRequest = DecodeRequest(PData);
  if (!VRequest)
    return VReply(ErrorResponse(400, QStringLiteral("invalid_argument"),
                                QStringLiteral("a forwarded request names no route")));
  // A new session placed here was claimed by the node that took the request.
  if (PNodeSubject && VRequest->Route->Id == TRouteId::CreateSession)
    return FLocal(*VRequest, [this, VReply](THttpResponse PResponse) {
      // Until this pass has subscribed to the session's subject, commands forwarded to it meet no
      // responders and are retried by their sender.
      if (PResponse.Status == 201) QMetaObject::invokeMethod(this, &TCluster::Sync, Qt::QueuedConnection);
      VReply(std::move(PResponse));
    });
  if (PNodeSubject && VRequest->Route->Id == TRouteId::DrainNode) return Drain(VReply);
  if (PNodeSubject)
    return VReply(ErrorResponse(400, QStringLiteral("invalid_argument"),
                                QStringLiteral("only a new session goes to a node")));
  // Goes to Local and not to Handle, which might forward again: two nodes with differing views of
  // the registry would otherwise pass one request back and forth.
  Local(*VRequest, VReply);
}

// ---- keeping the registry, heartbeats and subscriptions ----

void TCluster::Sync() {
  // FSyncing keeps passes from overlapping, because the session list may be answered after this
  // function has returned.
  if (!FLocal || !FLink->Connected() || FSyncing) return;
  // Sent before the registry is known to be ready, so other nodes can see this one alive while its
  // view is still loading.
  FRegistry->Heartbeat(int(FSupervisor.Sessions().size()));
  if (!FNodeSubscription)
    natsConnection_Subscribe(&FNodeSubscription, FLink->Connection(),
                             ("tnuntio.node." + FConfig.Node.toUtf8()).constData(),
                             &TCallbacks::OnRequest<true>, FCallbacks);
  // Against a view that is not ready, sessions would look unclaimed merely because their entries
  // are not there yet.
  if (!FRegistry->Ready()) return;
  // Asks the local API for its list, so the registry holds the same JSON that clients are shown.
  // It must go to FLocal and not to Handle, whose list also contains the other nodes' sessions;
  // those would then be taken for local ones.
  THttpRequest VList;
  VList.Route = RouteOf(TRouteId::ListSessions);
  VList.Method = "GET";
  VList.Target = "/api/sessions";
  FSyncing = true;
  QPointer<TCluster> VSelf(this);
  FLocal(VList, [this, VSelf](THttpResponse PResponse) {
    QMetaObject::invokeMethod(this, [this, VSelf, PResponse] {
      if (!VSelf) return;
      // Reset before the status is looked at, so a failed listing does not block the passes after
      // it.
      FSyncing = false;
      // Going on with an empty list would make every entry of this node look orphaned and would
      // drop all its session subscriptions.
      if (PResponse.Status != 200) return;
      QSet<QString> VLocal;
      for (const QJsonValue& V :
           QJsonDocument::fromJson(PResponse.Body).object().value(kSessions).toArray()) {
        const QJsonObject S = V.toObject();
        const QString VName = S.value(QStringLiteral("name")).toString();
        // Noted before the check for a move, so a session being moved keeps its subscription and
        // is not counted as an orphan.
        VLocal << VName;
        // A move changes the key itself.
        if (FMoving.contains(VName)) continue;
        const auto It = FRegistry->Sessions().constFind(VName);
        if (It != FRegistry->Sessions().constEnd() && It->Node != FConfig.Node) {
          // The key is the lease: a session whose key another node holds does not run
          // here. What the watcher said may be old news: the bucket itself decides.
          FRegistry->Refresh(VName, [this, VSelf, VName](bool POk) {
            // Time has passed since the pass began, so everything is checked anew. If the bucket
            // could not be read nothing is stopped: an outage alone must not end a running
            // session.
            if (!VSelf || !POk || FMoving.contains(VName)) return;
            const auto E = FRegistry->Sessions().constFind(VName);
            TSession* VSession = FSupervisor.Find(VName);
            if (E == FRegistry->Sessions().constEnd() || E->Node == FConfig.Node || !VSession ||
                VSession->Row().Wanted != TWanted::Run)
              return;
            std::fprintf(stderr, "tnuntio-gateway: session %s belongs to node %s: stopped here\n",
                         qPrintable(VName), qPrintable(E->Node));
            FSupervisor.Stop(*VSession, [] {});
          });
          continue;
        }
        if (It == FRegistry->Sessions().constEnd()) {
          // No entry at all: the session exists here but its name is not held, so it is claimed
          // now. Should another node win the race, this only logs it, and a later pass sees the
          // other owner.
          FRegistry->Claim(VName, FConfig.Node, S, [VName](TClusterRegistry::TClaim C) {
            if (C == TClusterRegistry::TClaim::Exists)
              std::fprintf(stderr,
                           "tnuntio-gateway: session %s is another node's in the registry\n",
                           qPrintable(VName));
          });
        } else if (It->Node == FConfig.Node && It->Session != S) {
          // Reached only when the JSON differs from the entry, so a pass without changes writes
          // nothing to the bucket.
          FRegistry->Update(VName, S, [](bool) {});
        }
      }
      // An entry of this node's whose session is gone here (removed while NATS was away).
      const qint64 VNow = NowMs();
      for (auto It = FRegistry->Sessions().begin(); It != FRegistry->Sessions().end(); ++It) {
        if (It->Node != FConfig.Node || VLocal.contains(It.key())) {
          // A session that turns up, or an entry that goes to another node, clears the clock; a
          // later absence starts from zero.
          FOrphanSinceMs.remove(It.key());
          continue;
        }
        // The first sighting starts the clock at VNow. Seen first at 40,000, an entry stays at
        // 55,000, since 15,000 is not more than the grace, and is released by a pass at 60,000.
        const qint64 VSince = FOrphanSinceMs.value(It.key(), VNow);
        FOrphanSinceMs.insert(It.key(), VSince);
        if (VNow - VSince > kOrphanGraceMs) {
          FRegistry->Release(It.key());
          FOrphanSinceMs.remove(It.key());
        }
      }
      SyncSubscriptions(VLocal);
    });
  });
}

// Makes the subscriptions match the sessions here: those of vanished sessions are ended, so that
// senders get "no responders" at once instead of waiting in vain, then the missing ones are added.
void TCluster::SyncSubscriptions(const QSet<QString>& PLocal) {
  for (auto It = FSubscriptions.begin(); It != FSubscriptions.end();) {
    if (PLocal.contains(It.key())) {
      ++It;
      continue;
    }
    natsSubscription_Unsubscribe(It.value());
    natsSubscription_Destroy(It.value());
    It = FSubscriptions.erase(It);
  }
  for (const QString& N : PLocal) Subscribe(N);
}


// Does nothing for a session already subscribed, so it can be called for every session at each
// pass. A failure is logged and not recorded in FSubscriptions, which makes the next pass try
// again.
void TCluster::Subscribe(const QString& N) {
  if (FSubscriptions.contains(N) || !FLink->Connected()) return;
  natsSubscription* S = nullptr;
  const natsStatus VStatus =
      natsConnection_Subscribe(&S, FLink->Connection(), ("tnuntio.cmd." + N.toUtf8()).constData(),
                               &TCallbacks::OnRequest<false>, FCallbacks);
  if (VStatus != NATS_OK) {
    std::fprintf(stderr, "tnuntio-gateway: node %s cannot answer for session %s yet: %s\n",
                 qPrintable(FConfig.Node), qPrintable(N),
                 qPrintable(TClusterLink::ErrorText(VStatus)));
    return;
  }
  FSubscriptions.insert(N, S);
  // Requests for it may come from every node once the servers know the interest.
  natsConnection_FlushTimeout(FLink->Connection(), 1000);
  std::fprintf(stderr, "tnuntio-gateway: node %s answers for session %s\n",
               qPrintable(FConfig.Node), qPrintable(N));
}
