// A real session moves between gateways of a cluster: tnuntio-bot with its Chromium
// against the simulator, logged in on node a (whose web client scans by itself), moved
// to node b (whose web client would need a scan): it comes up logged in on b from the
// folder it brought, its events before and after in one order in the stream, and a no
// longer runs it.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>

#include "ClusterTestSupport.h"
#include "GatewayTestSupport.h"
#include "ProcessTest.h"
#include "SimServer.h"

namespace {

TEST(GatewayClusterE2e, ARealSessionMovesLoggedIn) {
  TestCoreApp();
  QTemporaryDir VDir;
  ASSERT_TRUE(VDir.isValid());
  TSimServer VServer;
  ASSERT_TRUE(VServer.start()) << VServer.errorString().toStdString();
  TNatsCluster VNats(VDir.filePath("nats"));
  ASSERT_TRUE(VNats.Start()) << VNats.Log(0);

  std::unique_ptr<TGatewayProcess> VGateway[2];
  std::unique_ptr<THttpClient> VHttp[2];
  const char* VNames[2] = {"a", "b"};
  for (int i = 0; i < 2; ++i) {
    VGateway[i] = std::make_unique<TGatewayProcess>(VDir.filePath(VNames[i]));
    QDir().mkpath(VGateway[i]->Folder());
    // Only a's web client scans by itself: on b the session is online only with the
    // login it brought.
    const QByteArray VWeb =
        VServer.url(i == 0 ? QStringLiteral("index.html?autoScan=1") : QStringLiteral("index.html"))
            .toString()
            .toUtf8();
    ASSERT_TRUE(VGateway[i]->Start(
        "[Gateway]\nPort=0\nBot=" NUNTIO_SOURCE_DIR "/tests/gateway/devtools-bot.py\n"
        "AnswerTimeout=60\n[Session Enderecos Web]\nWeb Client=" +
            VWeb + "\n[Cluster]\nServers=" + VNats.Urls() + "\nNode=" + VNames[i] +
            "\nReplicas=3\nHeartbeatInterval=1\nNodeTimeout=4\n",
        {"NUNTIO_TEST_BOT=" NUNTIO_BINARY_DIR "/bin/tnuntio-bot"}))
        << VGateway[i]->Log().toStdString();
    VHttp[i] = std::make_unique<THttpClient>(VGateway[i]->Port(), QByteArray(),
                                             VDir.filePath("responses.jsonl"));
  }
  const auto Online = [&](int i) {
    const QJsonObject O = VHttp[i]->Get("/api/sessions/real").Json();
    return O["status"] == "online" && O["number"].isString();
  };
  ASSERT_TRUE(WaitFor(
      [&] { return VHttp[0]->Post("/api/sessions", {{"name", "real"}, {"node", "a"}}).Status == 201; },
      20000, 500));
  ASSERT_TRUE(WaitFor([&] { return Online(0); }, 150000, 500)) << VGateway[0]->Log().toStdString();

  // Moved at once after its login: the bot's orderly stop leaves the page's storage in the
  // profile it sends.
  QElapsedTimer VTimer;
  VTimer.start();
  const THttpResult VMoved = VHttp[1]->Post("/api/sessions/real/move", {{"to", "b"}});
  ASSERT_EQ(VMoved.Status, 200) << VMoved.Body.toStdString() << VGateway[0]->Log().toStdString();
  ASSERT_TRUE(WaitFor([&] { return Online(1); }, 30000, 250)) << VGateway[1]->Log().right(3000).toStdString();
  std::cout << "[ measured ] real session: move answered in "
            << VMoved.Json()["movedInMs"].toInteger() << " ms, online on b "
            << VTimer.elapsed() << " ms after the request\n";
  EXPECT_FALSE(QFile::exists(VGateway[0]->Folder() + "/sessions/real"));
  for (const TOutboxRow& R : ReadOutbox(VGateway[1]->Folder() + "/gateway.db"))
    EXPECT_FALSE(R.Session == "real" && R.Type == "qr") << "b showed a login code";

  // One order in the stream: every event a had of it, then b's.
  qint64 VTotal = 0;
  for (int i = 0; i < 2; ++i) VTotal += ReadOutbox(VGateway[i]->Folder() + "/gateway.db").size();
  ASSERT_TRUE(WaitFor([&] { return StreamCount(VNats.Urls()) >= VTotal; }, 30000, 250));
  QString VNodes;
  for (const TStreamMessage& M : ReadStream(VNats.Urls(), "e2e", int(VTotal), 30000))
    if (M.Body["session"] == "real" && !VNodes.endsWith(M.Body["node"].toString()))
      VNodes += M.Body["node"].toString();
  EXPECT_EQ(VNodes, "ab");
  for (int i = 0; i < 2; ++i) EXPECT_EQ(VGateway[i]->Stop(), 0) << VGateway[i]->Log().toStdString();
  VNats.StopAll();
}

}  // namespace
