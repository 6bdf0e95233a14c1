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
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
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
          N.Name.toUtf8() + "\nReplicas=3\nPassword=never-shown-anywhere\n"))
          << N.Gateway->Log().toStdString();
      N.Http = std::make_unique<THttpClient>(N.Gateway->Port(), QByteArray(),
                                             FDir.filePath("responses.jsonl"));
      FNodes.push_back(std::move(N));
    }
  }

  THttpClient& Http(int i) { return *FNodes[i].Http; }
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
  StartCluster(3, true);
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
  ::kill(pid_t(Gateway(2).Process().processId()), SIGKILL);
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

}  // namespace
