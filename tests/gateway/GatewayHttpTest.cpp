// tnuntio-gateway's HTTP server from outside, with a stand-in bot: every request a
// well-behaved client never sends gets an answer the OpenAPI document gives (or, for
// framing that could be read two ways, none), held against the document by ajv; a crowd
// of idle sockets and of concurrent requests slows the gateway down without shutting a
// legitimate client out; and an over-limit body's answer reaches Node's fetch.

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "GatewayTestSupport.h"

namespace {

const QString kFakeBot = QStringLiteral(NUNTIO_SOURCE_DIR "/tests/gateway/fakebot.py");

// The soft descriptor limit raised to the hard one (the gateway inherits it); false when
// PNeeded descriptors are out of reach.
bool RaiseFileLimit(rlim_t PNeeded) {
  rlimit V{};
  if (::getrlimit(RLIMIT_NOFILE, &V) != 0) return false;
  if (V.rlim_cur < V.rlim_max) {
    V.rlim_cur = V.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &V);
    ::getrlimit(RLIMIT_NOFILE, &V);
  }
  return V.rlim_cur == RLIM_INFINITY || V.rlim_cur >= PNeeded;
}

qint64 Median(std::vector<qint64> P) {
  if (P.empty()) return -1;
  std::sort(P.begin(), P.end());
  return P[P.size() / 2];
}

class GatewayHttp : public TGatewayFixture {
 protected:
  void Start(const QByteArray& PExtra = {}, int PAnswerTimeout = 3) {
    StartGateway("Bot=" + kFakeBot.toUtf8() + "\nAnswerTimeout=" +
                 QByteArray::number(PAnswerTimeout) +
                 "\nRequestTimeout=3\nMaxBodyKB=4\nMaxUploadMB=1\n"
                 "ProbeInterval=5\nStopTimeout=5\n" +
                 PExtra + "[Session Bot]\nStartTimeout=10\n");
  }
  QByteArray Head() const { return "Host: 127.0.0.1\r\nX-Api-Key: " + kKey + "\r\n"; }

  // PCount sockets from PFrom that connect and send nothing.
  std::vector<std::unique_ptr<QTcpSocket>> Idle(int PCount, const QString& PFrom) {
    std::vector<std::unique_ptr<QTcpSocket>> V;
    for (int i = 0; i < PCount; ++i) {
      auto S = std::make_unique<QTcpSocket>();
      S->bind(QHostAddress(PFrom), 0);
      S->connectToHost(QStringLiteral("127.0.0.1"), FGateway->Port());
      V.push_back(std::move(S));
    }
    return V;
  }
  static int Connected(const std::vector<std::unique_ptr<QTcpSocket>>& P) {
    return int(std::count_if(P.begin(), P.end(), [](const auto& S) {
      return S->state() == QAbstractSocket::ConnectedState;
    }));
  }

  // A request of the legitimate client; its time goes to FLatencies (microseconds).
  bool Legitimate() {
    QElapsedTimer VTimer;
    VTimer.start();
    const THttpResult R = Http().Get("/api/sessions");
    FLatencies.push_back(VTimer.nsecsElapsed() / 1000);
    return R.Status == 200;
  }
  std::vector<qint64> FLatencies;
};

TEST_F(GatewayHttp, EveryRequestGetsADocumentedAnswer) {
  Start();
  ASSERT_EQ(Http().Post("/api/sessions", {{"name", "alpha"}}).Status, 201);
  ASSERT_FALSE(WaitStatus("alpha", "qr").isEmpty()) << Log();
  const QByteArray H = Head();
  const QByteArray VJson = "Content-Type: application/json\r\n";
  const QByteArray VWs =
      "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  const auto Post = [&](const QByteArray& PTarget, const QByteArray& PBody,
                        const QByteArray& PMethod = "POST") {
    return PMethod + ' ' + PTarget + " HTTP/1.1\r\n" + H + VJson +
           "Content-Length: " + QByteArray::number(PBody.size()) + "\r\n\r\n" + PBody;
  };
  const QByteArray VText = "/api/sessions/alpha/messages/text";
  const QByteArray VHook = "/api/sessions/alpha/webhook";
  const QByteArray VSecret = "0123456789abcdef";
  struct TCase {
    const char* What;
    QByteArray Request;
    int Status;        // 0: closed without an answer
    const char* Code;  // the Error body's code
    const char* Names = "";  // what the error text must name
  };
  const TCase VCases[] = {
      // The framing of a request.
      {"chunk size not hexadecimal",
       "POST /api/sessions HTTP/1.1\r\n" + H + VJson + "Transfer-Encoding: chunked\r\n\r\nzz\r\n",
       400, "bad_request"},
      {"chunk size overflowing",
       "POST /api/sessions HTTP/1.1\r\n" + H + VJson +
           "Transfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFF1\r\n",
       400, "bad_request"},
      {"two Content-Lengths",
       "POST /api/sessions HTTP/1.1\r\n" + H + VJson + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}",
       400, "bad_request"},
      {"Content-Length +2", "POST /api/sessions HTTP/1.1\r\n" + H + VJson + "Content-Length: +2\r\n\r\n{}",
       400, "bad_request"},
      {"Content-Length -1", "POST /api/sessions HTTP/1.1\r\n" + H + VJson + "Content-Length: -1\r\n\r\n",
       400, "bad_request"},
      {"Content-Length 0x2", "POST /api/sessions HTTP/1.1\r\n" + H + VJson + "Content-Length: 0x2\r\n\r\n{}",
       400, "bad_request"},
      {"HTTP/0.9", "GET /health\r\n\r\n", 400, "bad_request"},
      {"HTTP/1.2", "GET /health HTTP/1.2\r\n" + H + "\r\n", 505, "version_not_supported"},
      {"HTTP/2.0", "GET /health HTTP/2.0\r\n" + H + "\r\n", 505, "version_not_supported"},
      {"control byte in the target", "GET /hea\x01lth HTTP/1.1\r\n" + H + "\r\n", 400, "bad_request"},
      {"bare LF", "GET /health HTTP/1.1\nHost: 127.0.0.1\n\n", 400, "bad_request"},
      {"bare CR", "GET /health HTTP/1.1\r\nHost: 127.0.0.1\rX: y\r\n\r\n", 400, "bad_request"},
      {"header line without a colon", "GET /health HTTP/1.1\r\n" + H + "NoColon\r\n\r\n", 400,
       "bad_request"},
      {"NUL in a value", QByteArray("GET /health HTTP/1.1\r\nX: a\0b\r\n", 29) + H + "\r\n", 400,
       "bad_request"},
      {"no Host", "GET /health HTTP/1.1\r\n\r\n", 400, "bad_request"},
      {"two Hosts", "GET /api/sessions HTTP/1.1\r\n" + H + "Host: evil.example\r\n\r\n", 400,
       "bad_request"},
      {"header over 16 KiB", "GET /health HTTP/1.1\r\n" + H + "X-Big: " + QByteArray(20000, 'a') + "\r\n\r\n",
       431, "header_too_large"},
      {"another method", "PUT /api/sessions/alpha HTTP/1.1\r\n" + H + "\r\n", 405, "method_not_allowed"},
      {"no route", "GET /api/nothing HTTP/1.1\r\n" + H + "\r\n", 404, "not_found"},
      {"body over MaxBodyKB", "POST /api/sessions HTTP/1.1\r\n" + H + VJson + "Content-Length: 5000\r\n\r\n",
       413, "payload_too_large"},
      // Framing a server in front could read otherwise: no answer at all.
      {"Content-Length and chunked",
       "POST /api/sessions HTTP/1.1\r\n" + H + VJson +
           "Content-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       0, ""},
      {"chunked and Content-Length",
       "POST /api/sessions HTTP/1.1\r\n" + H + VJson +
           "Transfer-Encoding: chunked\r\nContent-Length: 4\r\n\r\n0\r\n\r\n",
       0, ""},
      {"a coding after chunked",
       "GET /health HTTP/1.1\r\n" + H + "Transfer-Encoding: chunked, gzip\r\n\r\n", 0, ""},
      {"chunked twice",
       "POST /api/sessions HTTP/1.1\r\n" + H + VJson +
           "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       0, ""},
      // The WebSocket handshake.
      {"upgrade without a key",
       "GET /api/events HTTP/1.1\r\n" + H +
           "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n\r\n",
       400, "bad_request"},
      {"upgrade of version 8",
       "GET /api/events HTTP/1.1\r\n" + H +
           "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 8\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
       426, "upgrade_required"},
      {"no upgrade", "GET /api/events HTTP/1.1\r\n" + H + "\r\n", 426, "upgrade_required"},
      // One integer reader for every query parameter.
      {"since with a NUL", "GET /api/events?since=1%00 HTTP/1.1\r\n" + H + VWs + "\r\n", 400,
       "invalid_argument"},
      {"since with a line feed", "GET /api/events?since=1%0A HTTP/1.1\r\n" + H + VWs + "\r\n", 400,
       "invalid_argument"},
      {"since with a tab", "GET /api/events?since=1%09 HTTP/1.1\r\n" + H + VWs + "\r\n", 400,
       "invalid_argument"},
      {"after with a line feed",
       "GET /api/sessions/alpha/deliveries?after=1%0A HTTP/1.1\r\n" + H + "\r\n", 400,
       "invalid_argument"},
      {"limit with a sign", "GET /api/sessions/alpha/deliveries?limit=+5 HTTP/1.1\r\n" + H + "\r\n",
       400, "invalid_argument"},
      // Bodies read as strict JSON; text that cannot reach the bot unchanged is refused
      // at once, naming its field.
      {"unknown escape", Post("/api/sessions", R"({"name":"x\x4110"})"), 400, "invalid_argument"},
      {"raw line feed in a string", Post("/api/sessions", "{\"name\":\"a\nb\"}"), 400,
       "invalid_argument"},
      {"fraction without a leading digit",
       Post(VText, R"({"to":"11987654321","text":"x","n":.5})"), 400, "invalid_argument"},
      {"lone surrogate in the text", Post(VText, R"({"to":"11987654321","text":"a\ud800"})"),
       400, "invalid_argument", "\"text\""},
      {"lone surrogate in to", Post(VText, R"({"to":"11987654321\udc00","text":"a"})"), 400,
       "invalid_argument", "\"to\""},
      {"lone surrogate in a location's name",
       Post("/api/sessions/alpha/messages/location",
            R"({"to":"11987654321","lat":1,"lng":2,"name":"\udbff"})"),
       400, "invalid_argument", "\"name\""},
      {"lone surrogate in the chat to mark read", Post("/api/sessions/alpha/read", R"({"chat":"\ud800@c.us"})"),
       400, "invalid_argument", "\"chat\""},
      {"lone surrogate in a webhook's url",
       Post(VHook, R"({"url":"http://127.0.0.1:9/\ud800","secret":")" + VSecret + "\"}", "PUT"), 400,
       "invalid_argument", "\"url\""},
      {"lone surrogate in a webhook's secret",
       Post(VHook, R"({"url":"http://127.0.0.1:9/h","secret":"\ud800)" + VSecret + "\"}", "PUT"), 400,
       "invalid_argument", "\"secret\""},
      {"webhook secret beyond ASCII",
       Post(VHook, "{\"url\":\"http://127.0.0.1:9/h\",\"secret\":\"" + QByteArray(10, 'x') +
                       QByteArray("\xc3\xa7").repeated(4) + "\"}", "PUT"),
       400, "invalid_argument", "\"secret\""},
      {"webhook url that is no URI",
       Post(VHook, "{\"url\":\"http://127.0.0.1:9/ca\xc3\xa7\",\"secret\":\"" + VSecret + "\"}", "PUT"),
       400, "invalid_argument", "\"url\""},
      {"path segment that is not UTF-8", "GET /api/sessions/a%FF HTTP/1.1\r\n" + H + "\r\n", 400,
       "invalid_argument", "UTF-8"},
      {"file caption that is not UTF-8",
       "POST /api/sessions/alpha/messages/file?to=11987654321&filename=f&caption=%ED%A0%80 HTTP/1.1\r\n" + H +
           "Content-Length: 1\r\n\r\nx",
       400, "invalid_argument", "\"caption\""},
  };
  for (const TCase& C : VCases) {
    const TRawResult R = RawRequest(FGateway->Port(), C.Request, {}, 10000);
    const QList<QByteArray> VLine = C.Request.left(C.Request.indexOf('\n')).split(' ');
    RecordRaw(FRecords, VLine.value(0), VLine.value(1).trimmed(), R);
    EXPECT_EQ(R.Status, C.Status) << C.What << ": " << R.StatusLine.toStdString();
    EXPECT_LT(R.ElapsedMs, 2000) << C.What << ": answered or closed at once, never a wait";
    if (!C.Status) {
      EXPECT_TRUE(R.Closed) << C.What;
      continue;
    }
    EXPECT_EQ(R.Json()["code"], C.Code) << C.What << ": " << R.Body.toStdString();
    EXPECT_TRUE(R.Json()["error"].toString().contains(QLatin1String(C.Names)))
        << C.What << ": " << R.Body.toStdString();
    if (C.Status == 405) EXPECT_EQ(R.Header("allow"), "GET, DELETE");
    if (C.Status == 426 && QByteArray(C.What).contains("version"))
      EXPECT_EQ(R.Header("sec-websocket-version"), "13");
    // The server's own refusals end the connection, after the answer.
    if (QByteArray(C.Code) != "invalid_argument") EXPECT_TRUE(R.Closed) << C.What;
  }
  EXPECT_EQ(Http().Get("/health").Status, 200) << "the gateway still serves";
}

// An over-limit body's 413 reaches Node's fetch, which sends the whole body first.
TEST_F(GatewayHttp, OverLimitBodyIsAnsweredBeforeTheConnectionCloses) {
  Start();
  QProcess VNode;
  VNode.setProcessChannelMode(QProcess::MergedChannels);
  VNode.start("node", {QStringLiteral(NUNTIO_SOURCE_DIR "/tests/gateway/oversize-client.mjs"),
                       QStringLiteral("http://127.0.0.1:%1").arg(FGateway->Port()),
                       QString::fromLatin1(kKey), "10"});
  ASSERT_TRUE(VNode.waitForFinished(60000));
  const QList<QJsonObject> VAnswers = JsonLines(VNode.readAll());
  ASSERT_EQ(VAnswers.size(), 20) << Log();
  for (const QJsonObject& A : VAnswers) {
    EXPECT_EQ(A["status"], 413) << QJsonDocument(A).toJson().toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(A["body"].toString().toUtf8())["code"], "payload_too_large");
  }
  EXPECT_EQ(Http().Get("/health").Status, 200);
}

// A crowd slows the gateway down, never shuts it: 1,000 sockets that send nothing, then
// one address opening more than its share, then 200 requests at once; a legitimate
// client is answered throughout.
TEST_F(GatewayHttp, ACrowdNeverShutsALegitimateClientOut) {
  if (!RaiseFileLimit(4096)) GTEST_SKIP() << "fewer than 4096 descriptors may be open";
  Start("HeaderTimeout=4\nMaxClientConnections=200\n");
  // The legitimate client's time without a crowd, the baseline of the figures below.
  for (int i = 0; i < 200; ++i) Legitimate();
  const qint64 VBaseline = Median(FLatencies);
  FLatencies.clear();

  // 1,000 idle sockets from five addresses, 200 each: all held (within every bound) until
  // HeaderTimeout, while the legitimate client is served.
  std::vector<std::unique_ptr<QTcpSocket>> VIdle;
  for (int i = 0; i < 5; ++i)
    for (auto& S : Idle(200, QStringLiteral("127.0.0.%1").arg(10 + i))) VIdle.push_back(std::move(S));
  ASSERT_TRUE(WaitFor([&] { return Connected(VIdle) == 1000; }, 10000)) << Connected(VIdle);
  QElapsedTimer VTimer;
  VTimer.start();
  int VHeld = 1000, VServed = 0, VTries = 0;
  while (VTimer.elapsed() < 1000 || VTries < 10) {
    ++VTries;
    VServed += Legitimate();
    VHeld = std::min(VHeld, Connected(VIdle));
  }
  EXPECT_EQ(VServed, VTries);
  EXPECT_EQ(VHeld, 1000) << "cut before HeaderTimeout";
  std::cout << "[ crowd    ] 1000 idle sockets held, " << VServed << "/" << VTries
            << " requests served meanwhile, median " << Median(FLatencies) << " us, max "
            << *std::max_element(FLatencies.begin(), FLatencies.end()) << " us (without a crowd: "
            << VBaseline << " us)\n";
  EXPECT_TRUE(WaitFor([&] { return Connected(VIdle) == 0; }, 6000))
      << Connected(VIdle) << " idle sockets outlived HeaderTimeout";

  // One address opening 500: it holds at most its 200, each newcomer taking the place of
  // its oldest idle socket; a request from that same address is still served.
  FLatencies.clear();
  std::vector<std::unique_ptr<QTcpSocket>> VGreedy = Idle(500, QStringLiteral("127.0.0.20"));
  WaitFor([&] { return false; }, 500);
  VServed = Legitimate();
  const TRawResult VSame = RawRequest(FGateway->Port(), "GET /health HTTP/1.1\r\n" + Head() + "\r\n",
                                      {}, 5000, QStringLiteral("127.0.0.20"));
  RecordRaw(FRecords, "GET", "/health", VSame);
  EXPECT_EQ(VSame.Status, 200) << VSame.StatusLine.toStdString();
  EXPECT_TRUE(WaitFor([&] { return Connected(VGreedy) <= 200; }, 3000)) << Connected(VGreedy);
  std::cout << "[ crowd    ] one address opening 500: " << Connected(VGreedy) << " held\n";
  EXPECT_EQ(VServed, 1);
  const QString VMetrics = QString::fromUtf8(Http().Get("/metrics").Body);
  const QRegularExpressionMatch VEvicted =
      QRegularExpression("\ntnuntio_gateway_http_evicted_total (\\d+)\n").match(VMetrics);
  EXPECT_GE(VEvicted.captured(1).toInt(), 300) << VMetrics.toStdString();
  VGreedy.clear();

  // 200 requests at once, each on a connection of its own: every one answered.
  std::vector<std::unique_ptr<QTcpSocket>> VMany = Idle(200, QStringLiteral("127.0.0.30"));
  ASSERT_TRUE(WaitFor([&] { return Connected(VMany) == 200; }, 5000));
  QElapsedTimer VWave;
  VWave.start();
  std::vector<QByteArray> VIn(VMany.size());
  for (auto& S : VMany) S->write("GET /api/sessions HTTP/1.1\r\n" + Head() + "\r\n");
  const auto Answered = [&] {
    int V = 0;
    for (size_t i = 0; i < VMany.size(); ++i) {
      VIn[i] += VMany[i]->readAll();
      V += VIn[i].contains("\r\n\r\n");
    }
    return V;
  };
  int VLegit = 0;
  for (int i = 0; i < 5; ++i) VLegit += Legitimate();
  EXPECT_TRUE(WaitFor([&] { return Answered() == 200; }, 10000, 10)) << Answered();
  const qint64 VWaveMs = VWave.elapsed();
  int VOk = 0;
  for (const QByteArray& B : VIn) {
    TRawResult R;
    ParseAnswer(B, R);
    VOk += R.Status == 200;
  }
  EXPECT_EQ(VOk, 200);
  EXPECT_EQ(VLegit, 5);
  std::cout << "[ crowd    ] 200 concurrent requests: " << VOk << " answered 200 in " << VWaveMs
            << " ms; legitimate client median " << Median(FLatencies) << " us\n";
}

// Requests beyond the handler's places wait in a bounded queue; past it they get 503
// with Retry-After at once, and the queued ones are served in turn. A connection over
// its address's bound, when none of that address's connections is idle, gets the same.
TEST_F(GatewayHttp, RequestsPastTheQueueGet503WithRetryAfter) {
  Start("MaxRequests=2\nMaxQueued=3\nMaxClientConnections=5\n", 1);
  ASSERT_EQ(Http().Post("/api/sessions", {{"name", "slow"}}).Status, 201);
  ASSERT_FALSE(WaitStatus("slow", "qr").isEmpty()) << Log();
  // Before its scan the stand-in bot holds commands: each request takes AnswerTimeout.
  const QByteArray VBody = R"({"to":"11987654321","text":"x"})";
  const QByteArray VRequest = "POST /api/sessions/slow/messages/text HTTP/1.1\r\n" + Head() +
                              "Content-Type: application/json\r\nContent-Length: " +
                              QByteArray::number(VBody.size()) + "\r\n\r\n" + VBody;
  // Five from one address fill the two places and the queue of three; a sixth from there
  // finds no idle connection to replace; three from another find the queue full.
  std::vector<std::unique_ptr<QTcpSocket>> VSockets = Idle(5, QStringLiteral("127.0.0.41"));
  ASSERT_TRUE(WaitFor([&] { return Connected(VSockets) == 5; }, 5000));
  QElapsedTimer VTimer;
  VTimer.start();
  for (auto& S : VSockets) S->write(VRequest);
  WaitFor([] { return false; }, 300);
  for (auto& S : Idle(1, QStringLiteral("127.0.0.41"))) VSockets.push_back(std::move(S));
  for (auto& S : Idle(3, QStringLiteral("127.0.0.42"))) VSockets.push_back(std::move(S));
  ASSERT_TRUE(WaitFor([&] { return Connected(VSockets) >= 8; }, 5000));
  for (size_t i = 6; i < VSockets.size(); ++i) VSockets[i]->write(VRequest);
  std::vector<QByteArray> VIn(VSockets.size());
  std::vector<qint64> VAt(VSockets.size(), -1);
  const auto Answered = [&] {
    int V = 0;
    for (size_t i = 0; i < VSockets.size(); ++i) {
      VIn[i] += VSockets[i]->readAll();
      if (VIn[i].contains("\r\n\r\n") && VAt[i] < 0) VAt[i] = VTimer.elapsed();
      V += VAt[i] >= 0;
    }
    return V;
  };
  ASSERT_TRUE(WaitFor([&] { return Answered() == 9; }, 15000, 10)) << Answered();
  std::vector<int> VStatus;
  for (size_t i = 0; i < VIn.size(); ++i) {
    TRawResult R;
    ParseAnswer(VIn[i], R);
    RecordRaw(FRecords, "POST", "/api/sessions/slow/messages/text", R);
    VStatus.push_back(R.Status);
    if (R.Status != 503) continue;
    EXPECT_EQ(R.Json()["code"], "overloaded");
    EXPECT_EQ(R.Header("retry-after"), "1");
    EXPECT_LT(VAt[i], 1500) << "refused at once";
  }
  EXPECT_EQ(VStatus, (std::vector<int>{504, 504, 504, 504, 504, 503, 503, 503, 503}))
      << "2 handled and 3 waiting; the rest refused";
  // 1 s each, two at a time: the last waited for two turns.
  EXPECT_GE(*std::max_element(VAt.begin(), VAt.end()), 2500) << "the queue took its turns";

  // Each upload may hold MaxUploadMB: no more are read at once than requests handled.
  const QByteArray VUpload = "POST /api/sessions/slow/messages/file?to=11987654321&filename=f HTTP/1.1\r\n" +
                             Head() + "Content-Length: 1000\r\n\r\nxx";
  std::vector<std::unique_ptr<QTcpSocket>> VUploads = Idle(2, QStringLiteral("127.0.0.43"));
  ASSERT_TRUE(WaitFor([&] { return Connected(VUploads) == 2; }, 5000));
  for (auto& S : VUploads) S->write(VUpload);
  WaitFor([] { return false; }, 300);
  const TRawResult VThird = RawRequest(FGateway->Port(), VUpload, {}, 5000, QStringLiteral("127.0.0.44"));
  RecordRaw(FRecords, "POST", "/api/sessions/slow/messages/file", VThird);
  EXPECT_EQ(VThird.Status, 503) << VThird.StatusLine.toStdString();
  EXPECT_EQ(VThird.Header("retry-after"), "1");
  VUploads.clear();
  // Their places are given back with their connections.
  EXPECT_TRUE(WaitFor(
      [&] {
        return RawRequest(FGateway->Port(), VUpload, {}, 1000, QStringLiteral("127.0.0.44")).Status !=
               503;
      },
      5000));
}

}  // namespace
