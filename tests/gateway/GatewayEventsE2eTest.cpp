// The gateway's events with a real bot (Chromium) against the simulated web client:
// messages that arrive on the page reach a webhook receiver on loopback (receiver.py)
// signed, through 30 s of the receiver down and a SIGKILL of the gateway during
// deliveries; the WebSocket stream (Node's own client) replays from an id, then goes
// live. Every HTTP response received is held against the OpenAPI document by ajv.

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSet>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

#include "GatewayBrowserFixture.h"

namespace {

const QString kAna = QStringLiteral("5511987654321@c.us");

class GatewayEventsE2e : public TBrowserGatewayFixture {
 protected:
  void Start() {
    StartWithRealBots("WebhookRetryBase=1\nWebhookRetryMax=10\nWebhookTimeout=5\n");
  }
  // Ana writes PText to the account.
  void Deliver(TDevTools& PPage, const QString& PText) {
    PPage.Eval(QStringLiteral("__nuntioSim.deliver('chat', '%1', '%2')").arg(kAna, PText));
  }
  // The message bodies the receiver got, in order.
  static QStringList Bodies(const TReceiver& PReceiver) {
    QStringList V;
    for (const QJsonObject& E : PReceiver.Events()) V << E["payload"]["body"].toString();
    return V;
  }
};

TEST_F(GatewayEventsE2e, MessagesReachTheWebhookThroughAnOutageAndAKillAndReplayOverWebSocket) {
  Start();
  TReceiver VReceiver(FDir.filePath("received.jsonl"), FDir.filePath("answer"));
  ASSERT_TRUE(VReceiver.Start());
  ASSERT_EQ(Http().Post("/api/sessions", {{"name", "ana"}}).Status, 201);
  ASSERT_EQ(WaitOnline({"ana"}).size(), 1) << Log();
  const THttpResult VSet =
      Http().Send("PUT", "/api/sessions/ana/webhook",
                  QJsonDocument(QJsonObject{{"url", VReceiver.Url()},
                                            {"secret", QString::fromLatin1(TReceiver::kSecret)},
                                            {"events", QJsonArray{"message"}}})
                      .toJson(QJsonDocument::Compact),
                  "application/json");
  ASSERT_EQ(VSet.Status, 200) << VSet.Body.toStdString();
  auto VPage = Page("ana");
  ASSERT_TRUE(VPage);
  const qint64 VFrom = ReadOutbox(Database()).last().Id;

  // An incoming message reaches the receiver, signed: the right secret passes the check,
  // a wrong one fails it.
  Deliver(*VPage, "bom dia");
  ASSERT_TRUE(WaitFor([&] { return !VReceiver.Received().isEmpty(); }, 30000)) << Log();
  const QJsonObject VFirst = VReceiver.Received()[0];
  EXPECT_TRUE(VFirst["valid"].toBool());
  EXPECT_TRUE(SignedWith(VFirst, TReceiver::kSecret));
  EXPECT_FALSE(SignedWith(VFirst, "wrong-secret-0123456789"));
  const QJsonObject VEvent = VReceiver.Events()[0];
  EXPECT_EQ(VEvent["type"], "message");
  EXPECT_EQ(VEvent["payload"]["chat"], kAna);
  EXPECT_EQ(VEvent["payload"]["body"], "bom dia");

  // The receiver down for 30 s while messages arrive: afterwards every one, in order, once.
  VReceiver.Stop();
  for (int i = 1; i <= 5; ++i) {
    Deliver(*VPage, QStringLiteral("fora %1").arg(i));
    WaitFor([] { return false; }, 1000);
  }
  WaitFor([] { return false; }, 25000);
  ASSERT_TRUE(VReceiver.Start(VReceiver.Port()));
  ASSERT_TRUE(WaitFor([&] { return VReceiver.Received().size() >= 6; }, 30000)) << Log();
  ExpectSignedInOrderOnce(VReceiver.Received());
  EXPECT_EQ(Bodies(VReceiver),
            (QStringList{"bom dia", "fora 1", "fora 2", "fora 3", "fora 4", "fora 5"}));

  // SIGKILL of the gateway while deliveries are under way (a slow receiver), then a new
  // gateway: every pending one arrives; a repeat only of what was under way at the kill.
  VReceiver.Stop();
  VReceiver.SetDelay(0.5);
  for (int i = 1; i <= 8; ++i) Deliver(*VPage, QStringLiteral("lento %1").arg(i));
  ASSERT_TRUE(WaitFor(
      [&] {
        int n = 0;
        for (const TOutboxRow& R : ReadOutbox(Database(), VFrom)) n += R.Type == "message";
        return n == 14;
      },
      30000));
  ASSERT_TRUE(VReceiver.Start(VReceiver.Port()));
  ASSERT_TRUE(WaitFor([&] { return VReceiver.Received().size() >= 8; }, 30000)) << Log();
  EXPECT_TRUE(SignalProcess(FGateway->Process(), SIGKILL)) << "the gateway had ended already";
  ASSERT_TRUE(FGateway->Process().waitForFinished(5000));
  const int VBefore = int(VReceiver.Received().size());
  ASSERT_TRUE(FGateway->Restart()) << Log();
  Http().SetPort(FGateway->Port());
  ASSERT_TRUE(WaitFor(
      [&] {
        const QStringList V = Bodies(VReceiver);
        return QSet<QString>(V.begin(), V.end()).size() == 14;
      },
      60000))
      << Log();
  WaitFor([] { return false; }, 2000);
  const QStringList VBodies = Bodies(VReceiver);
  QStringList VFirstTimes;
  for (int i = 0; i < VBodies.size(); ++i) {
    if (VFirstTimes.contains(VBodies[i])) {
      EXPECT_GE(i, VBefore) << "a repeat comes from the new gateway";
      EXPECT_GE(VFirstTimes.indexOf(VBodies[i]), VBefore - 2)
          << "only what was under way at the kill comes again";
      continue;
    }
    VFirstTimes << VBodies[i];
  }
  QStringList VWanted{"bom dia", "fora 1", "fora 2", "fora 3", "fora 4", "fora 5"};
  for (int i = 1; i <= 8; ++i) VWanted << QStringLiteral("lento %1").arg(i);
  EXPECT_EQ(VFirstTimes, VWanted);
  for (const QJsonObject& R : VReceiver.Received()) EXPECT_TRUE(R["valid"].toBool());

  // The WebSocket stream from an id: exactly the session's events after it, then live.
  ASSERT_EQ(WaitOnline({"ana"}).size(), 1) << Log();
  VPage = Page("ana");
  ASSERT_TRUE(VPage);
  QList<qint64> VExpected;
  for (const TOutboxRow& R : ReadOutbox(Database(), VFrom))
    if (R.Session == "ana") VExpected << R.Id;
  QProcess VNode;
  VNode.start("node",
              {"--experimental-websocket", NUNTIO_SOURCE_DIR "/tests/gateway/events-client.mjs",
               QStringLiteral("ws://127.0.0.1:%1/api/events?since=%2&session=ana")
                   .arg(FGateway->Port())
                   .arg(VFrom),
               QString::fromLatin1(kKey), "100000", "60000"});
  QList<QJsonObject> VGot;
  const auto Has = [&](const QString& PBody) {
    VGot += JsonLines(VNode.readAllStandardOutput());
    return std::any_of(VGot.begin(), VGot.end(), [&](const QJsonObject& E) {
      return E["type"] == "message" && E["payload"]["body"] == PBody;
    });
  };
  ASSERT_TRUE(WaitFor([&] { return Has("lento 8"); }, 20000));
  Deliver(*VPage, "ao vivo");
  ASSERT_TRUE(WaitFor([&] { return Has("ao vivo"); }, 30000)) << Log();
  VNode.kill();
  VNode.waitForFinished(5000);
  QList<qint64> VIds;
  for (const QJsonObject& E : VGot) VIds << E["id"].toInteger();
  ASSERT_GE(VIds.size(), VExpected.size());
  EXPECT_EQ(VIds.mid(0, VExpected.size()), VExpected) << "the replay";
  VExpected.clear();
  for (const TOutboxRow& R : ReadOutbox(Database(), VFrom))
    if (R.Session == "ana" && R.Id <= VIds.last()) VExpected << R.Id;
  EXPECT_EQ(VIds, VExpected) << "then live, no gap, nothing twice";
}

}  // namespace
