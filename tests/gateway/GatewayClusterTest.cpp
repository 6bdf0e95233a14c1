// Gateways joined by NATS: three nats-server processes clustered with JetStream
// (replicas 3) and three gateways on loopback, sessions played by fakebot.py. Every
// event of every outbox reaches the stream once, in order per session, read by a
// consumer written with the C client, through the faults a cluster meets: a NATS
// server killed mid-burst, a gateway killed while it publishes, all of NATS stopped,
// and a gateway cut off from NATS by a proxy the test holds.

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <memory>
#include <vector>

#include "ClusterTestSupport.h"
#include "GatewayTestSupport.h"

namespace {

const QString kFakeBot = QStringLiteral(NUNTIO_SOURCE_DIR "/tests/gateway/fakebot.py");

struct TNode final {
  QString Name;
  std::unique_ptr<TGatewayProcess> Gateway;
  std::unique_ptr<THttpClient> Http;
};

class GatewayCluster : public ::testing::Test {
 protected:
  void TearDown() override {
    for (TNode& N : FNodes)
      if (N.Gateway->Process().state() != QProcess::NotRunning) N.Gateway->Stop(20000);
    if (FNats) FNats->StopAll();
  }

  // PNodes gateways "a", "b", … on three NATS servers; the last one reaches them only
  // through the proxy when PProxyLast.
  void StartCluster(int PNodes, bool PProxyLast) {
    ASSERT_TRUE(FDir.isValid());
    FNats = std::make_unique<TNatsCluster>(FDir.filePath("nats"));
    ASSERT_TRUE(FNats->Start()) << "JetStream did not come up\n" << FNats->Log(0);
    if (PProxyLast) {
      FProxy = std::make_unique<TTcpProxy>(
          QList<quint16>{FNats->ClientPort(0), FNats->ClientPort(1), FNats->ClientPort(2)});
      ASSERT_TRUE(FProxy->Started());
    }
    for (int i = 0; i < PNodes; ++i) {
      TNode N;
      N.Name = QString(QChar('a' + i));
      N.Gateway = std::make_unique<TGatewayProcess>(FDir.filePath("gw-" + N.Name));
      QDir().mkpath(N.Gateway->Folder());
      const QByteArray VUrls = PProxyLast && i == PNodes - 1 ? FProxy->Urls() : FNats->Urls();
      ASSERT_TRUE(N.Gateway->Start(
          "[Gateway]\nPort=0\nBot=" + kFakeBot.toUtf8() +
          "\nAnswerTimeout=5\nProbeInterval=1\nProbeTimeout=5\nStopTimeout=5\n"
          "[Session Bot]\nStartTimeout=10\n[Cluster]\nServers=" + VUrls + "\nNode=" +
          N.Name.toUtf8() +
          "\nReplicas=3\nPassword=never-shown-anywhere\nHeartbeatInterval=1\nNodeTimeout=4\n"))
          << N.Gateway->Log().toStdString();
      N.Http = std::make_unique<THttpClient>(N.Gateway->Port(), QByteArray(),
                                             FDir.filePath("responses.jsonl"));
      FNodes.push_back(std::move(N));
    }
    // A name is claimed in the registry, which each node reads first.
    ASSERT_TRUE(WaitAllAlive()) << Gateway(0).Log().toStdString();
  }

  THttpClient& Http(int i) { return *FNodes[i].Http; }
  // Every gateway hears every other's heartbeat. The first ones wait for the registry's
  // buckets, whose three replicas a JetStream cluster just formed must first place: on a
  // loaded machine that took more than 20 s (1 start in about 8).
  bool WaitAllAlive() {
    return WaitFor(
        [&] {
          for (int i = 0; i < int(FNodes.size()); ++i)
            if (ClusterHealth(i, "nodes").toArray().size() != int(FNodes.size())) return false;
          return true;
        },
        60000, 200);
  }
  // The session PName as GET /api/sessions on node i lists it.
  QJsonObject Listed(int i, const QString& PName) {
    for (const QJsonValue& V : Http(i).Get("/api/sessions").Json()["sessions"].toArray())
      if (V["name"] == PName) return V.toObject();
    return {};
  }
  QNetworkReply* PostAsync(int PNode, const QString& PPath, const QJsonObject& PBody) {
    static QNetworkAccessManager* VManager = new QNetworkAccessManager;
    QNetworkRequest R(
        QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(Gateway(PNode).Port()).arg(PPath)));
    R.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    R.setTransferTimeout(60000);
    return VManager->post(R, QJsonDocument(PBody).toJson(QJsonDocument::Compact));
  }
  // POSTs to several gateways at once: the statuses in the same order.
  QList<int> PostAtOnce(const QList<std::pair<int, QJsonObject>>& PRequests) {
    static QNetworkAccessManager* VManager = new QNetworkAccessManager;
    QList<QNetworkReply*> VReplies;
    for (const auto& [VNode, VBody] : PRequests) {
      QNetworkRequest R(QUrl(QStringLiteral("http://127.0.0.1:%1/api/sessions")
                                 .arg(Gateway(VNode).Port())));
      R.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
      R.setTransferTimeout(30000);
      VReplies << VManager->post(R, QJsonDocument(VBody).toJson(QJsonDocument::Compact));
    }
    WaitFor([&] { return std::all_of(VReplies.begin(), VReplies.end(),
                                     [](QNetworkReply* R) { return R->isFinished(); }); },
            35000);
    QList<int> V;
    for (QNetworkReply* R : VReplies) {
      V << R->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
      R->deleteLater();
    }
    return V;
  }
  // What node i's /health says of the cluster under PKey.
  QJsonValue ClusterHealth(int i, const char* PKey) {
    return Http(i).Get("/health").Json().value("cluster").toObject().value(PKey);
  }
  TGatewayProcess& Gateway(int i) { return *FNodes[i].Gateway; }
  QString Folder(int i, const QString& PName) {
    return Gateway(i).Folder() + "/sessions/" + PName;
  }
  QString Database(int i) { return Gateway(i).Folder() + "/gateway.db"; }

  void Control(int i, const QString& PName, const QByteArray& PLine) {
    QFile f(Folder(i, PName) + "/control.tmp");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(PLine + '\n');
    f.close();
    ASSERT_TRUE(QFile::rename(f.fileName(), Folder(i, PName) + "/control"));
  }
  bool WaitStatus(int i, const QString& PName, const QString& PStatus, int PTimeoutMs = 20000) {
    return WaitFor(
        [&] { return Http(i).Get("/api/sessions/" + PName).Json()["status"] == PStatus; },
        PTimeoutMs, 200);
  }
  void CreateOnline(int i, const QString& PName) {
    ASSERT_EQ(Http(i).Post("/api/sessions", {{"name", PName}}).Status, 201);
    ASSERT_TRUE(WaitStatus(i, PName, "qr")) << Gateway(i).Log().toStdString();
    Control(i, PName, "scan");
    ASSERT_TRUE(WaitStatus(i, PName, "online")) << Gateway(i).Log().toStdString();
  }
  // Messages of PName kept in node i's outbox.
  int Messages(int i, const QString& PName) {
    int V = 0;
    for (const TOutboxRow& R : ReadOutbox(Database(i)))
      V += R.Session == PName && R.Type == "message";
    return V;
  }
  bool WaitMessages(int i, const QString& PName, int PCount, int PTimeoutMs = 30000) {
    return WaitFor([&] { return Messages(i, PName) >= PCount; }, PTimeoutMs, 100);
  }

  // Every event of every outbox is in the stream once, with its node, envelope, subject
  // and message id, and each session's events in the stream's order are in id order.
  void ExpectStreamHoldsOutboxes(const char* PPhase) {
    SCOPED_TRACE(PPhase);
    QHash<QString, qint64> VLastKept;  // by node: the newest id in its outbox now
    qint64 VTotal = 0;
    for (int i = 0; i < int(FNodes.size()); ++i) {
      const QList<TOutboxRow> V = ReadOutbox(Database(i));
      VLastKept[FNodes[i].Name] = V.isEmpty() ? 0 : V.last().Id;
      VTotal += V.size();
    }
    ASSERT_TRUE(WaitFor([&] { return StreamCount(FNats->Urls()) >= VTotal; }, 60000, 250))
        << "the stream holds " << StreamCount(FNats->Urls()) << " of " << VTotal;
    const QList<TStreamMessage> VRead = ReadStream(
        FNats->Urls(), "check" + QByteArray::number(++FReads), int(StreamCount(FNats->Urls())),
        30000);
    QSet<QByteArray> VSeen;
    QHash<QString, qint64> VLastId;  // by node and session
    QHash<QString, QSet<qint64>> VIds;
    quint64 VLastSequence = 0;
    for (const TStreamMessage& M : VRead) {
      const QString VNode = M.Body["node"].toString();
      const qint64 VId = M.Body["id"].toInteger();
      const QString VSession = M.Body["session"].toString();
      EXPECT_GT(M.Sequence, VLastSequence);
      VLastSequence = M.Sequence;
      const QByteArray VEvent = (VNode + ':' + QString::number(VId)).toUtf8();
      EXPECT_EQ(M.MsgId, VEvent);
      EXPECT_FALSE(VSeen.contains(VEvent)) << "twice: " << VEvent.toStdString();
      VSeen << VEvent;
      EXPECT_EQ(M.Subject,
                ("tnuntio.events." + VSession + '.' + M.Body["type"].toString()).toUtf8());
      const QString VKey = VNode + '/' + VSession;
      EXPECT_GT(VId, VLastId.value(VKey)) << "out of order in " << VKey.toStdString();
      VLastId[VKey] = VId;
      VIds[VNode] << VId;
    }
    // Events kept since the outboxes were read may be in the stream too: up to the
    // newest id read there, the stream holds exactly what the outbox holds.
    for (int i = 0; i < int(FNodes.size()); ++i) {
      const QString VNode = FNodes[i].Name;
      const QSet<qint64>& VGot = VIds[VNode];
      const qint64 VUpTo = VGot.isEmpty() ? 0 : *std::max_element(VGot.begin(), VGot.end());
      EXPECT_GE(VUpTo, VLastKept.value(VNode)) << "node " << VNode.toStdString();
      QSet<qint64> VWanted;
      for (const TOutboxRow& R : ReadOutbox(Database(i)))
        if (R.Id <= VUpTo) VWanted << R.Id;
      EXPECT_EQ(VGot, VWanted) << "node " << VNode.toStdString();
    }
  }

  QTemporaryDir FDir;
  std::unique_ptr<TNatsCluster> FNats;
  std::unique_ptr<TTcpProxy> FProxy;
  std::vector<TNode> FNodes;
  int FReads = 0;
};

TEST_F(GatewayCluster, EveryEventInTheStreamOnceInOrderThroughFaults) {
  ASSERT_NO_FATAL_FAILURE(StartCluster(3, true));
  const QString VSession[] = {"shop-a", "shop-b", "shop-c"};
  for (int i = 0; i < 3; ++i) CreateOnline(i, VSession[i]);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(ClusterHealth(i, "nats"), "connected");
  int VWanted[3] = {0, 0, 0};
  const auto Burst = [&](int PCount, int PGapMs) {
    for (int i = 0; i < 3; ++i) {
      Control(i, VSession[i], "messages " + QByteArray::number(PCount) + ' ' +
                                  QByteArray::number(PGapMs));
      VWanted[i] += PCount;
    }
  };
  const auto AllKept = [&] {
    for (int i = 0; i < 3; ++i)
      ASSERT_TRUE(WaitMessages(i, VSession[i], VWanted[i])) << Gateway(i).Log().toStdString();
  };

  // One NATS server SIGKILLed in the middle of a burst.
  Burst(150, 4);
  QThread::msleep(250);
  FNats->Kill(1);
  AllKept();
  ASSERT_TRUE(FNats->StartOne(1));
  ExpectStreamHoldsOutboxes("a NATS server killed mid-burst");

  // Gateway c SIGKILLed while it publishes a backlog (built while the proxy cut it off),
  // started again: it goes on from its cursor, and the stream drops what it repeats.
  FProxy->Cut();
  ASSERT_TRUE(WaitFor([&] { return ClusterHealth(2, "nats") == "unreachable"; }, 15000));
  Control(2, VSession[2], "messages 1500");
  VWanted[2] += 1500;
  AllKept();
  FProxy->Heal();
  ASSERT_TRUE(WaitFor([&] { return ClusterHealth(2, "eventsWaiting").toInt() < 1400; }, 15000, 5));
  ASSERT_TRUE(SignalProcess(Gateway(2).Process(), SIGKILL))
      << "the gateway had ended already\n" << Gateway(2).Log().toStdString();
  ASSERT_TRUE(Gateway(2).Process().waitForFinished(5000));
  ASSERT_TRUE(Gateway(2).Restart()) << Gateway(2).Log().toStdString();
  Http(2).SetPort(Gateway(2).Port());
  ASSERT_TRUE(WaitStatus(2, VSession[2], "online"));
  ExpectStreamHoldsOutboxes("a gateway killed while publishing");

  // All of NATS stopped for 30 s while messages arrive: they wait, then arrive in order.
  FNats->StopAll();
  Burst(40, 100);
  ASSERT_TRUE(WaitFor([&] { return ClusterHealth(1, "nats") ==
                                   "unreachable"; },
                      15000));
  AllKept();
  EXPECT_EQ(Http(1).Get("/health").Status, 200) << "the gateway serves without NATS";
  EXPECT_GE(ClusterHealth(1, "eventsWaiting").toInt(), 40);
  EXPECT_TRUE(Http(1).Get("/metrics").Body.contains("tnuntio_gateway_stream_waiting_events 4"));
  QThread::msleep(30000 - 4000);
  ASSERT_TRUE(FNats->Start());
  ExpectStreamHoldsOutboxes("all of NATS stopped");

  // Gateway c cut off from every NATS server, then healed.
  FProxy->Cut();
  Burst(30, 10);
  AllKept();
  EXPECT_TRUE(WaitFor(
      [&] { return ClusterHealth(2, "nats") == "unreachable"; }, 15000));
  EXPECT_GT(ClusterHealth(2, "eventsWaiting").toInt(), 0);
  FProxy->Heal();
  ExpectStreamHoldsOutboxes("a gateway cut off from NATS");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ClusterHealth(i, "eventsWaiting"), 0);
    EXPECT_FALSE(Gateway(i).Log().contains("never-shown-anywhere"));
  }
}

// One address for every session: a name is unique across the cluster, any gateway
// lists every session and answers for it as its owner would, a new session goes where
// it is asked or to the node with the fewest, and a session whose node is gone answers
// 503 at once.
TEST_F(GatewayCluster, AnyGatewayAnswersForAnySession) {
  ASSERT_NO_FATAL_FAILURE(StartCluster(3, false));

  // The same name on two nodes at once: one 201, one 409.
  const QList<int> VRace =
      PostAtOnce({{0, {{"name", "shop"}, {"node", "a"}}}, {1, {{"name", "shop"}, {"node", "b"}}}});
  ASSERT_EQ(QSet<int>(VRace.begin(), VRace.end()), (QSet<int>{201, 409})) << VRace[0] << VRace[1];
  const int VOwner = VRace[0] == 201 ? 0 : 1;
  const int VOther = 1 - VOwner;
  EXPECT_EQ(Http(2).Post("/api/sessions", {{"name", "shop"}}).Status, 409);
  ASSERT_TRUE(WaitFor([&] { return QFile::exists(Folder(VOwner, "shop")); }, 5000));
  EXPECT_FALSE(QFile::exists(Folder(VOther, "shop")));

  // Driven through the node that does not own it.
  ASSERT_TRUE(WaitStatus(VOther, "shop", "qr")) << Gateway(VOther).Log().toStdString();
  Control(VOwner, "shop", "scan");
  ASSERT_TRUE(WaitStatus(2, "shop", "online"));
  for (const char* VPath : {"/api/sessions/shop/chats", "/api/sessions/shop/webhook",
                            "/api/sessions/nothere"}) {
    const THttpResult VDirect = Http(VOwner).Get(VPath);
    const THttpResult VForwarded = Http(2).Get(VPath);
    EXPECT_EQ(VForwarded.Status, VDirect.Status) << VPath;
    EXPECT_EQ(VForwarded.Body, VDirect.Body) << VPath;
    EXPECT_EQ(VForwarded.ContentType, VDirect.ContentType) << VPath;
  }
  const THttpResult VSent = Http(2).Post("/api/sessions/shop/messages/text",
                                         {{"to", "5511987654321"}, {"text", "via c"}});
  const THttpResult VSentDirect = Http(VOwner).Post("/api/sessions/shop/messages/text",
                                                    {{"to", "5511987654321"}, {"text", "direct"}});
  EXPECT_EQ(VSent.Status, VSentDirect.Status) << VSent.Body.toStdString();
  QFile VCommands(Folder(VOwner, "shop") + "/commands.jsonl");
  ASSERT_TRUE(VCommands.open(QIODevice::ReadOnly));
  EXPECT_TRUE(VCommands.readAll().contains("via c"));

  // Every gateway lists it with its node; a new one goes to a node with none.
  for (int i = 0; i < 3; ++i) {
    const QJsonObject V = Listed(i, "shop");
    EXPECT_EQ(V["node"], FNodes[VOwner].Name) << i;
    EXPECT_EQ(V["alive"], true) << i;
  }
  ASSERT_EQ(Http(VOwner).Post("/api/sessions", {{"name", "second"}}).Status, 201);
  EXPECT_TRUE(WaitFor([&] { return Listed(VOwner, "second")["node"].toString() != ""; }, 5000));
  const QString VPlaced = Listed(VOwner, "second")["node"].toString();
  EXPECT_TRUE(VPlaced == "c" || VPlaced == FNodes[VOther].Name) << VPlaced.toStdString();
  EXPECT_EQ(Http(0).Post("/api/sessions", {{"name", "third"}, {"node", "nowhere"}}).Status, 503);

  // The owner dies: at once, and after its heartbeats stop, 503 without a wait.
  EXPECT_TRUE(SignalProcess(Gateway(VOwner).Process(), SIGKILL)) << "the gateway had ended already";
  ASSERT_TRUE(Gateway(VOwner).Process().waitForFinished(5000));
  for (int VRound = 0; VRound < 2; ++VRound) {
    QElapsedTimer VTimer;
    VTimer.start();
    const THttpResult V = Http(2).Get("/api/sessions/shop");
    EXPECT_EQ(V.Status, 503);
    EXPECT_EQ(V.Json()["code"], "node_unavailable");
    EXPECT_LT(VTimer.elapsed(), 3000);
    if (VRound == 0)
      ASSERT_TRUE(WaitFor([&] { return Listed(2, "shop")["alive"] == false; }, 15000));
  }
  // Back, it answers again through the others.
  ASSERT_TRUE(Gateway(VOwner).Restart()) << Gateway(VOwner).Log().toStdString();
  Http(VOwner).SetPort(Gateway(VOwner).Port());
  EXPECT_TRUE(WaitStatus(2, "shop", "online")) << Gateway(2).Log().toStdString();
}

// A session moves with its data folder: no new scan, one order of its events in the
// stream, nothing left running on the old node; a move to a node that dies midway
// leaves it where it was, running.
TEST_F(GatewayCluster, SessionsMoveWithTheirLogin) {
  ASSERT_NO_FATAL_FAILURE(StartCluster(3, false));
  ASSERT_EQ(Http(0).Post("/api/sessions", {{"name", "mover"}, {"node", "a"}}).Status, 201);
  ASSERT_TRUE(WaitStatus(0, "mover", "qr"));
  Control(0, "mover", "scan");
  ASSERT_TRUE(WaitStatus(0, "mover", "online"));
  Control(0, "mover", "messages 30 2");
  ASSERT_TRUE(WaitMessages(0, "mover", 30));

  // Asked at b, done by a, the owner.
  QElapsedTimer VTimer;
  VTimer.start();
  const THttpResult VMoved = Http(1).Post("/api/sessions/mover/move", {{"to", "b"}});
  ASSERT_EQ(VMoved.Status, 200) << VMoved.Body.toStdString() << Gateway(0).Log().toStdString();
  EXPECT_EQ(VMoved.Json()["node"], "b");
  ASSERT_TRUE(WaitStatus(1, "mover", "online", 30000)) << Gateway(1).Log().toStdString();
  std::cout << "[ measured ] move answered in " << VMoved.Json()["movedInMs"].toInt()
            << " ms, online on b " << VTimer.elapsed() << " ms after the request; "
            << Gateway(0).Log().section("moved to node b", 1, 1).section('\n', 0, 0).toStdString()
            << "\n";
  EXPECT_FALSE(QFile::exists(Folder(0, "mover")));
  for (const TOutboxRow& R : ReadOutbox(Database(1)))
    EXPECT_FALSE(R.Session == "mover" && R.Type == "qr") << "a new scan was asked for";
  EXPECT_EQ(Listed(2, "mover")["node"], "b");
  EXPECT_TRUE(WaitStatus(0, "mover", "online", 5000)) << "a forwards to b";
  Control(1, "mover", "messages 30 2");
  ASSERT_TRUE(WaitMessages(1, "mover", 30));
  ExpectStreamHoldsOutboxes("a session moved");
  // In the stream, every event a had of it comes before the first one of b.
  const QList<TStreamMessage> VAll = ReadStream(FNats->Urls(), "mover",
                                                int(StreamCount(FNats->Urls())), 30000);
  QString VNodes;
  for (const TStreamMessage& M : VAll)
    if (M.Body["session"] == "mover" && !VNodes.endsWith(M.Body["node"].toString()))
      VNodes += M.Body["node"].toString();
  EXPECT_EQ(VNodes, "ab");

  // b drained, asked at c: its one session goes to a node with none.
  const THttpResult VDrained = Http(2).Post("/api/nodes/b/drain");
  ASSERT_EQ(VDrained.Status, 200) << VDrained.Body.toStdString();
  EXPECT_EQ(VDrained.Json()["moved"].toArray().size(), 1) << VDrained.Body.toStdString();
  EXPECT_EQ(VDrained.Json()["failed"].toArray().size(), 0) << VDrained.Body.toStdString();
  const QString VNow = VDrained.Json()["moved"][0]["to"].toString();
  EXPECT_TRUE(VNow == "a" || VNow == "c") << VNow.toStdString();
  EXPECT_TRUE(WaitFor([&] { return Listed(1, "mover")["node"] == VNow; }, 10000));
  EXPECT_FALSE(QFile::exists(Folder(1, "mover")));

  // A move to a node that dies while the folder travels.
  ASSERT_EQ(Http(0).Post("/api/sessions", {{"name", "stay"}, {"node", "a"}}).Status, 201);
  ASSERT_TRUE(WaitStatus(0, "stay", "qr"));
  Control(0, "stay", "scan");
  ASSERT_TRUE(WaitStatus(0, "stay", "online"));
  {
    QFile VBig(Folder(0, "stay") + "/big.bin");
    ASSERT_TRUE(VBig.open(QIODevice::WriteOnly));
    QByteArray VBlock(1 << 20, Qt::Uninitialized);
    for (int i = 0; i < 24; ++i) {
      for (char& C : VBlock) C = char(QRandomGenerator::global()->generate());
      VBig.write(VBlock);
    }
  }
  QNetworkReply* VMove = PostAsync(0, "/api/sessions/stay/move", {{"to", "c"}});
  const QString VIncoming = Gateway(2).Folder() + "/sessions/.incoming-stay.tar.gz";
  ASSERT_TRUE(WaitFor([&] { return QFile::exists(VIncoming); }, 30000, 5));
  ASSERT_TRUE(SignalProcess(Gateway(2).Process(), SIGKILL))
      << "the gateway had ended already\n" << Gateway(2).Log().toStdString();
  ASSERT_TRUE(WaitFor([&] { return VMove->isFinished(); }, 40000));
  EXPECT_EQ(VMove->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 502)
      << VMove->readAll().toStdString();
  VMove->deleteLater();
  EXPECT_TRUE(WaitStatus(0, "stay", "online")) << Gateway(0).Log().toStdString();
  EXPECT_EQ(Listed(0, "stay")["node"], "a");
  EXPECT_TRUE(QFile::exists(Folder(0, "stay") + "/login"));
}

// The README's consumer in JavaScript (the npm client): it is the file the README quotes,
// and run against the stream it prints every session's events in the stream's order;
// started again, its durable consumer goes on after what it acknowledged.
TEST(StreamConsumerExample, ReadsEverySessionInOrderAndGoesOnAfterARestart) {
  const QString VExample = QStringLiteral(NUNTIO_SOURCE_DIR "/examples/stream-consumer/consumer.mjs");
  QFile VFile(VExample), VReadme(QStringLiteral(NUNTIO_SOURCE_DIR "/README.md"));
  ASSERT_TRUE(VFile.open(QIODevice::ReadOnly) && VReadme.open(QIODevice::ReadOnly));
  const QByteArray VCode = VFile.readAll();
  EXPECT_TRUE(VReadme.readAll().contains("```js\n" + VCode + "```\n")) << "the README shows it whole";

  // Beside the npm tools, where its import of the client resolves.
  const QString VCopy = NpmTools() + QStringLiteral("/readme-consumer.mjs");
  QFile::remove(VCopy);
  ASSERT_TRUE(QFile::copy(VExample, VCopy));

  QTemporaryDir VDir;
  TNatsCluster VNats(VDir.filePath(QStringLiteral("nats")), 1);
  ASSERT_TRUE(VNats.Start(15000)) << VNats.Log(0);
  const auto Event = [](int PId, const char* PSession, const char* PType) {
    return qMakePair("tnuntio.events." + QByteArray(PSession) + '.' + PType,
                     QJsonDocument(QJsonObject{{"node", "a"}, {"id", PId}, {"session", PSession},
                                               {"type", PType}, {"payload", QJsonObject{}}})
                         .toJson(QJsonDocument::Compact));
  };
  // Prints what it reads until PCount lines came (or 10 s passed), then is stopped.
  const auto Run = [&](int PCount) {
    QProcess VNode;
    QProcessEnvironment VEnv = QProcessEnvironment::systemEnvironment();
    VEnv.insert(QStringLiteral("NATS_URL"), QString::fromLatin1(VNats.Urls()));
    VNode.setProcessEnvironment(VEnv);
    VNode.start(QStringLiteral("node"), {VCopy});
    QStringList VLines;
    QElapsedTimer VTimer;
    VTimer.start();
    while (VLines.size() < PCount && VTimer.elapsed() < 10000 &&
           VNode.state() != QProcess::NotRunning)
      if (VNode.waitForReadyRead(500))
        while (VNode.canReadLine()) VLines << QString::fromUtf8(VNode.readLine()).trimmed();
    VNode.kill();
    VNode.waitForFinished(5000);
    if (VLines.size() < PCount) std::cerr << VNode.readAllStandardError().toStdString();
    return VLines;
  };

  ASSERT_TRUE(PublishToStream(VNats.Urls(), {Event(1, "shop", "message"), Event(2, "desk", "qr"),
                                            Event(3, "shop", "status"), Event(4, "desk", "session")}));
  EXPECT_EQ(Run(4), (QStringList{"1 a shop message", "2 a desk qr", "3 a shop status",
                                 "4 a desk session"}));
  ASSERT_TRUE(PublishToStream(VNats.Urls(), {Event(5, "desk", "message"), Event(6, "shop", "answer")}));
  EXPECT_EQ(Run(2), (QStringList{"5 a desk message", "6 a shop answer"}));
}

}  // namespace
