// The gateway's events as a program, sessions played by fakebot.py: webhooks posted to a
// receiver on loopback (receiver.py, which checks each signature with Python's own
// HMAC) through an outage, refusals and a SIGKILL of the gateway; the WebSocket stream
// read by Node's own WebSocket client (events-client.mjs), replayed from an id, then
// live. Every HTTP response received is held against the OpenAPI document by ajv.

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

#include "GatewayTestSupport.h"

namespace {

// Drives the gateway program with fakebot sessions and compares independent records of the same
// events: what the receiver wrote down, what the deliveries and metrics routes report, and the
// rows of the outbox. Control makes a fakebot emit numbered messages, which become outbox rows and
// leave as webhook posts or WebSocket events. Start comes first, then CreateOnline, and a webhook
// must be set before the messages it is to carry. The receiver's record grows across its own stops
// and starts, so arrival counts are cumulative within a test. After a gateway restart the HTTP
// client needs the new port.
const QString kFakeBot = QStringLiteral(NUNTIO_SOURCE_DIR "/tests/gateway/fakebot.py");
const QString kClient = QStringLiteral(NUNTIO_SOURCE_DIR "/tests/gateway/events-client.mjs");

// fakebot's message bodies' sequence numbers ("<i> <ns>") in the order they came.
QList<int> Sequence(const TReceiver& PReceiver) {
  QList<int> V;
  // A body such as "7 123" gives 7; one that does not begin with a number gives 0.
  for (const QJsonObject& E : PReceiver.Events())
    V << E["payload"]["body"].toString().section(' ', 0, 0).toInt();
  return V;
}

class GatewayEvents : public TGatewayFixture {
 protected:
  void Start() {
    // Order matters in this text: keys after the [Session Bot] header belong to that section, so
    // another gateway key has to go before it.
    StartGateway("Bot=" + kFakeBot.toUtf8() +
                 "\nAnswerTimeout=3\nProbeInterval=1\nProbeTimeout=5\nStopTimeout=5\n"
                 "WebhookRetryBase=1\nWebhookRetryMax=10\nWebhookTimeout=3\n"
                 "[Session Bot]\nStartTimeout=10\n");
  }
  // Returns the raw result instead of checking it, because the tests use it for refusals (400,
  // 404) as well as for success.
  THttpResult PutWebhook(const QString& PName, const QJsonObject& PBody) {
    return Http().Send("PUT", "/api/sessions/" + PName + "/webhook",
                       QJsonDocument(PBody).toJson(QJsonDocument::Compact), "application/json");
  }
  // PQuery is appended as it stands, so it brings its own "?". An answer without a "deliveries"
  // array gives an empty list.
  QList<QJsonObject> Deliveries(const QString& PName, const QString& PQuery = {}) {
    QList<QJsonObject> V;
    for (const QJsonValue& D : Http()
                                   .Get("/api/sessions/" + PName + "/deliveries" + PQuery)
                                   .Json()["deliveries"]
                                   .toArray())
      V << D.toObject();
    return V;
  }
  QString Path(const QString& PName) const { return FDir.filePath(PName); }
};

TEST_F(GatewayEvents, WebhookSignedInOrderThroughAnOutageAndRefusals) {
  Start();
  TReceiver VReceiver(Path("received.jsonl"), Path("answer"));
  ASSERT_TRUE(VReceiver.Start());
  CreateOnline("alpha");

  // What a webhook may be; the secret is never answered nor logged.
  struct TBad {
    const char* What;
    QJsonObject Body;
  };
  const QString VUrl = VReceiver.Url();
  // Each row breaks one rule and keeps the rest valid, so a 400 can only come from the rule its
  // name tells.
  const TBad VBad[] = {
      {"ftp", {{"url", "ftp://127.0.0.1/x"}, {"secret", QString::fromLatin1(TReceiver::kSecret)}}},
      {"no host", {{"url", "http:///x"}, {"secret", QString::fromLatin1(TReceiver::kSecret)}}},
      {"short secret", {{"url", VUrl}, {"secret", "short"}}},
      {"no secret", {{"url", VUrl}}},
      {"bad filter",
       {{"url", VUrl}, {"secret", QString::fromLatin1(TReceiver::kSecret)}, {"events", "message"}}},
      {"bad type",
       {{"url", VUrl},
        {"secret", QString::fromLatin1(TReceiver::kSecret)},
        {"events", QJsonArray{"a b"}}}},
  };
  for (const TBad& B : VBad) EXPECT_EQ(PutWebhook("alpha", B.Body).Status, 400) << B.What;
  // Still 404 after the six refusals: none of them left a webhook behind.
  EXPECT_EQ(Http().Get("/api/sessions/alpha/webhook").Status, 404);
  EXPECT_EQ(
      PutWebhook("nosuch", {{"url", VUrl}, {"secret", QString::fromLatin1(TReceiver::kSecret)}})
          .Status,
      404);
  // The "message" filter keeps hello, status and answer events away from the receiver, so every
  // count below is a count of messages.
  const THttpResult VSet = PutWebhook("alpha", {{"url", VUrl},
                                                {"secret", QString::fromLatin1(TReceiver::kSecret)},
                                                {"events", QJsonArray{"message"}}});
  ASSERT_EQ(VSet.Status, 200) << VSet.Body.toStdString();
  EXPECT_FALSE(VSet.Body.contains(TReceiver::kSecret));
  EXPECT_FALSE(Http().Get("/api/sessions/alpha/webhook").Body.contains(TReceiver::kSecret));
  EXPECT_EQ(Http().Get("/api/sessions/alpha/webhook").Json()["events"].toArray(),
            QJsonArray{"message"});

  // Delivered, signed: the receiver's check passes, one with another secret fails.
  Control("alpha", "messages 3");
  ASSERT_TRUE(WaitFor([&] { return VReceiver.Received().size() >= 3; }, 15000)) << Log();
  {
    const QList<QJsonObject> VGot = VReceiver.Received();
    ExpectSignedInOrderOnce(VGot);
    EXPECT_EQ(Sequence(VReceiver), (QList<int>{1, 2, 3}));
    const QJsonObject VFirst = VGot[0];
    EXPECT_EQ(VFirst["type"], "message");
    // The receiver records the posted body as text, so it is parsed a second time here. The
    // record's own id is a string and the event's a number, hence the two conversions.
    const QJsonObject VEvent = QJsonDocument::fromJson(VFirst["body"].toString().toUtf8()).object();
    EXPECT_EQ(VEvent["id"].toInteger(), VFirst["id"].toString().toLongLong());
    EXPECT_EQ(VEvent["session"], "alpha");
    EXPECT_EQ(VEvent["payload"]["from"], "5511987654321@c.us");
    EXPECT_TRUE(SignedWith(VFirst, TReceiver::kSecret));
    EXPECT_FALSE(SignedWith(VFirst, "another-secret-0123456789"));
  }

  // The receiver down for 30 s while messages arrive: tried again and again, then every
  // event arrives, in order, once.
  VReceiver.Stop();
  Control("alpha", "messages 10 200");
  // Two conditions: all ten events are queued, and the first has been tried more than once. The
  // size is tested first, so V[0] is not read from an empty list.
  ASSERT_TRUE(WaitFor(
      [&] {
        const QList<QJsonObject> V = Deliveries("alpha", "?state=pending");
        return V.size() == 10 && V[0]["attempts"].toInt() >= 2;
      },
      15000))
      << Log();
  // This is a new request, so value(0) is used: an empty list gives an empty object and failed
  // expectations instead of an invalid access.
  const QJsonObject VWaiting = Deliveries("alpha", "?state=pending").value(0);
  EXPECT_EQ(VWaiting["lastError"], "connection refused");
  EXPECT_TRUE(VWaiting["nextAttempt"].isString());
  EXPECT_TRUE(Http()
                  .Get("/metrics")
                  .Body.contains("tnuntio_gateway_webhook_pending{session=\"alpha\"} 10"));
  // A condition that never holds turns WaitFor into a plain pause of the whole time.
  WaitFor([] { return false; }, 30000);
  // The same port again, because the webhook's stored URL contains it; on another port the pending
  // events would never arrive.
  ASSERT_TRUE(VReceiver.Start(VReceiver.Port()));
  // 3 from before the outage plus 10 sent during it. The next try comes on the gateway's own
  // schedule, so this wait has to outlast one retry gap.
  ASSERT_TRUE(WaitFor([&] { return VReceiver.Received().size() >= 13; }, 20000)) << Log();
  // Gives a late duplicate time to show up before the check that each event came once.
  WaitFor([] { return false; }, 1000);
  ExpectSignedInOrderOnce(VReceiver.Received());
  // fakebot numbers from 1 again with each "messages" command, hence 1 to 3 followed by 1 to 10.
  EXPECT_EQ(Sequence(VReceiver), (QList<int>{1, 2, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_TRUE(Deliveries("alpha", "?state=pending").isEmpty());

  // A refusal is not repeated and does not hold up the next event; 429 is repeated.
  {
    // The inner scope closes the file, which flushes it, before the next message is asked for;
    // left open, the status could still be in the buffer when the receiver answers.
    QFile f(Path("answer"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("410");
  }
  Control("alpha", "messages 1");
  ASSERT_TRUE(WaitFor([&] { return Deliveries("alpha", "?state=failed").size() == 1; }, 10000));
  const QJsonObject VFailed = Deliveries("alpha", "?state=failed")[0];
  EXPECT_EQ(VFailed["attempts"], 1);
  EXPECT_EQ(VFailed["lastStatus"], 410);
  EXPECT_TRUE(VFailed["done"].isString());
  {
    QFile f(Path("answer"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("429");
  }
  Control("alpha", "messages 1");
  // 13 so far, 1 refused with 410, then the first post of the new event is the 15th and its repeat
  // the 16th. Only then is the answer file removed, so the repeat is proven before the receiver
  // accepts again.
  ASSERT_TRUE(WaitFor([&] { return VReceiver.Received().size() >= 16; }, 10000));
  QFile::remove(Path("answer"));
  ASSERT_TRUE(WaitFor([&] { return Deliveries("alpha", "?state=pending").isEmpty(); }, 10000));
  const QList<QJsonObject> VAll = Deliveries("alpha");
  // One row for each event, not for each attempt: 3 + 10 + 1 + 1 = 15. The list runs oldest first,
  // so the last row is the one answered 429.
  ASSERT_EQ(VAll.size(), 15);
  EXPECT_EQ(VAll.last()["state"], "delivered");
  EXPECT_GE(VAll.last()["attempts"].toInt(), 2);

  const QByteArray VMetrics = Http().Get("/metrics").Body;
  // 15 events less the one refused with 410 leaves 14 delivered. The latency histogram has the
  // same 14, so the refused event is not measured, and its +Inf bucket equals its count.
  for (const char* VLine : {"tnuntio_gateway_webhook_failed{session=\"alpha\"} 1",
                            "tnuntio_gateway_webhook_delivered_total 14",
                            "tnuntio_gateway_webhook_latency_seconds_count 14",
                            "tnuntio_gateway_webhook_latency_seconds_bucket{le=\"+Inf\"} 14"})
    EXPECT_TRUE(VMetrics.contains(VLine)) << VLine << "\n" << VMetrics.toStdString();

  EXPECT_EQ(Http().Delete("/api/sessions/alpha/webhook").Status, 204);
  EXPECT_EQ(Http().Get("/api/sessions/alpha/webhook").Status, 404);
  EXPECT_EQ(Http().Delete("/api/sessions/alpha/webhook").Status, 404);
  // Read at the end, so the log covers the refused settings, the outage and the failed deliveries
  // too.
  EXPECT_FALSE(FGateway->Log().contains(QString::fromLatin1(TReceiver::kSecret)));
}

// SIGKILL while deliveries are under way: the next gateway delivers every pending one;
// only an event whose delivery was under way (or just done) at the kill may come twice.
TEST_F(GatewayEvents, PendingDeliveriesSurviveASigkill) {
  Start();
  TReceiver VReceiver(Path("received.jsonl"), Path("answer"), 0.25);
  ASSERT_TRUE(VReceiver.Start());
  CreateOnline("alpha");
  ASSERT_EQ(PutWebhook("alpha", {{"url", VReceiver.Url()},
                                 {"secret", QString::fromLatin1(TReceiver::kSecret)},
                                 {"events", QJsonArray{"message"}}})
                .Status,
            200);
  Control("alpha", "messages 20");
  ASSERT_TRUE(WaitFor([&] { return VReceiver.Received().size() >= 4; }, 15000)) << Log();
  EXPECT_TRUE(SignalProcess(FGateway->Process(), SIGKILL)) << "the gateway had ended already";
  ASSERT_TRUE(FGateway->Process().waitForFinished(5000));
  const int VBefore = int(VReceiver.Received().size());
  EXPECT_LT(VBefore, 20);
  ASSERT_TRUE(FGateway->Restart()) << Log();
  Http().SetPort(FGateway->Port());
  ASSERT_TRUE(WaitFor(
      [&] {
        const QList<int> S = Sequence(VReceiver);
        return QSet<int>(S.begin(), S.end()).size() == 20;
      },
      30000))
      << Log();
  const QList<QJsonObject> VGot = VReceiver.Received();
  const QList<int> VSequence = Sequence(VReceiver);
  QSet<int> VSeen;
  int VHighest = 0;
  for (int i = 0; i < VSequence.size(); ++i) {
    EXPECT_TRUE(VGot[i]["valid"].toBool());
    if (VSeen.contains(VSequence[i])) {
      EXPECT_GE(i, VBefore) << "a repeat comes from the next gateway";
      EXPECT_GE(VSequence[i], VBefore - 2) << "only the last ones before the kill come again";
    } else {
      EXPECT_GT(VSequence[i], VHighest) << "new ones in order";
      VHighest = VSequence[i];
    }
    VSeen << VSequence[i];
  }
  EXPECT_LE(VSequence.size(), 22);
  ASSERT_TRUE(WaitFor([&] { return Deliveries("alpha", "?state=pending").isEmpty(); }, 5000));
  EXPECT_EQ(Deliveries("alpha", "?state=delivered").size(), 20);
}

// The WebSocket stream: from an id, exactly the session's events after it from the
// outbox, then the live ones, with no gap and nothing twice at the switch.
TEST_F(GatewayEvents, WebSocketReplaysFromAnIdThenStreamsLive) {
  Start();
  CreateOnline("alpha");
  CreateOnline("beta");
  // Taken once both sessions are online, so their login events lie before the starting point.
  const qint64 VFrom = ReadOutbox(Database()).last().Id;
  Control("alpha", "messages 5");
  Control("beta", "messages 2");
  ASSERT_TRUE(WaitFor(
      [&] {
        int n = 0;
        for (const TOutboxRow& R : ReadOutbox(Database(), VFrom)) n += R.Type == "message";
        // 5 from alpha and 2 from beta. Only messages are counted, as liveness answers add rows at
        // their own pace. Waiting here puts alpha's five in the outbox before the client connects,
        // so they must come by replay.
        return n == 7;
      },
      10000));

  // PCount is the number of events after which the client ends by itself; PQuery includes its "?".
  const auto Client = [&](QProcess& P, const QString& PQuery, int PCount, const QByteArray& PKey) {
    P.start("node",
            {"--experimental-websocket", kClient,
             QStringLiteral("ws://127.0.0.1:%1/api/events%2").arg(FGateway->Port()).arg(PQuery),
             QString::fromLatin1(PKey), QString::number(PCount), "8000"});
  };
  const auto Lines = [](QProcess& P) { return JsonLines(P.readAllStandardOutput()); };

  // The replay of alpha's events after VFrom, then five more while it listens. (Its
  // events include the answers to the liveness checks.)
  QProcess VNode;
  QList<QJsonObject> VGot;
  // Reading takes the output out of the process, so each call appends the new lines to VGot and
  // counts over the whole list. Events of other types are kept for the id comparison.
  const auto Messages = [&] {
    VGot += Lines(VNode);
    return std::count_if(VGot.begin(), VGot.end(),
                         [](const QJsonObject& E) { return E["type"] == "message"; });
  };
  Client(VNode, QStringLiteral("?since=%1&session=alpha").arg(VFrom), 100000, kKey);
  // Beta's two messages also lie after VFrom, so only the session filter keeps this count at
  // exactly 5.
  ASSERT_TRUE(WaitFor([&] { return Messages() == 5; }, 10000))
      << VNode.readAllStandardError().toStdString();
  Control("alpha", "messages 5 50");
  Control("beta", "messages 2");
  ASSERT_TRUE(WaitFor([&] { return Messages() == 10; }, 10000));
  WaitFor([] { return false; }, 500);
  // Called for its side effect alone: it collects what arrived during the pause, including a
  // possible duplicate, before the client is killed.
  Messages();
  VNode.kill();
  VNode.waitForFinished(5000);
  QList<qint64> VExpected, VIds;
  for (const QJsonObject& E : VGot) {
    VIds << E["id"].toInteger();
    EXPECT_EQ(E["session"], "alpha");
    EXPECT_TRUE(E["time"].toString().endsWith('Z'));
    EXPECT_TRUE(E["payload"].isObject());
  }
  ASSERT_FALSE(VIds.isEmpty());
  // Cut at the last id the client saw, because the outbox keeps growing with liveness answers.
  // Equal lists then rule out a gap, a repeat and a wrong order at once.
  for (const TOutboxRow& R : ReadOutbox(Database(), VFrom))
    if (R.Session == "alpha" && R.Id <= VIds.last()) VExpected << R.Id;
  EXPECT_EQ(VIds, VExpected);

  // A client that comes back with the last id it saw gets exactly what followed.
  QList<qint64> VRestExpected;
  // No session filter here or in the query, so beta's rows count too. The outbox is read first and
  // its size becomes the client's count, so rows added later do not disturb the comparison.
  for (const TOutboxRow& R : ReadOutbox(Database(), VIds[4])) VRestExpected << R.Id;
  QProcess VAgain;
  Client(VAgain, QStringLiteral("?since=%1").arg(VIds[4]), int(VRestExpected.size()), kKey);
  ASSERT_TRUE(VAgain.waitForFinished(20000));
  QList<qint64> VRest;
  for (const QJsonObject& E : Lines(VAgain)) VRest << E["id"].toInteger();
  EXPECT_EQ(VRest, VRestExpected);

  // No key, a wrong query, no upgrade.
  QProcess VNoKey;
  Client(VNoKey, "?since=0", 1, "wrong-key");
  ASSERT_TRUE(VNoKey.waitForFinished(20000));
  EXPECT_EQ(VNoKey.readAllStandardOutput().trimmed(), "error");
  // A complete handshake, so the 400s below come from the query alone; the same headers with a
  // valid query get 101.
  const QByteArray VUpgrade =
      "Host: 127.0.0.1\r\nX-Api-Key: " + kKey +
      "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
  EXPECT_EQ(
      RawRequest(FGateway->Port(), "GET /api/events?since=-1 HTTP/1.1\r\n" + VUpgrade, {}, 5000)
          .StatusLine,
      "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(
      RawRequest(FGateway->Port(), "GET /api/events?session=../x HTTP/1.1\r\n" + VUpgrade, {}, 5000)
          .StatusLine,
      "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(
      RawRequest(FGateway->Port(), "GET /api/events?since=0 HTTP/1.1\r\n" + VUpgrade, {}, 2000)
          .StatusLine,
      "HTTP/1.1 101 Switching Protocols");
  // An ordinary GET with the right key but no upgrade headers: 426 is HTTP's "Upgrade Required".
  EXPECT_EQ(Http().Get("/api/events").Status, 426);
}

}  // namespace
