// tnuntio-gateway as a program, its sessions played by fakebot.py (protocol 1 without a
// browser): the key, names and limits; login, every command and the bot's error codes;
// supervision of bots that crash, hang, exit or log out; and a gateway restart that
// brings its sessions back. Every response received is held against the OpenAPI
// document by ajv.

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <algorithm>
#include <csignal>
#include <cerrno>
#include <iostream>

#include <fcntl.h>
#include <unistd.h>

#include "GatewayTestSupport.h"
#include "QRDecode.h"
#include "gateway/ApiKey.h"

namespace {

const QString kFakeBot = QStringLiteral(NUNTIO_SOURCE_DIR "/tests/gateway/fakebot.py");

QByteArray ReadFile(const QString& PPath) {
  QFile f(PPath);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QList<QJsonObject> JsonLines(const QString& PPath) {
  QList<QJsonObject> V;
  for (const QByteArray& L : ReadFile(PPath).split('\n'))
    if (!L.trimmed().isEmpty()) V << QJsonDocument::fromJson(L).object();
  return V;
}

bool Alive(qint64 PPid) { return PPid > 0 && ::kill(pid_t(PPid), 0) == 0; }

// The "session" events of PName: "state/reason/retryIn" each.
QStringList StateEvents(const QString& PDatabase, const QString& PName) {
  QStringList V;
  for (const TOutboxRow& R : ReadOutbox(PDatabase))
    if (R.Session == PName && R.Type == "session") {
      const QJsonObject O = R.Object();
      V << QStringLiteral("%1/%2/%3")
               .arg(O["state"].toString(), O["reason"].toString())
               .arg(O["retryIn"].toInt());
    }
  return V;
}

class GatewayFake : public TGatewayFixture {
 protected:
  void Start() {
    StartGateway(
        "Bot=" + kFakeBot.toUtf8() +
        "\nAnswerTimeout=3\nRequestTimeout=3\nMaxUploadMB=1\nMaxBodyKB=4\nProbeInterval=1\n"
        "ProbeTimeout=5\nStopTimeout=5\n[Session Bot]\nStartTimeout=10\n"
        "[Session Enderecos Web]\nWeb Client=http://127.0.0.1:9/index.html\n");
  }

};

TEST_F(GatewayFake, KeyNamesAndLimits) {
  Start();
  THttpClient VNoKey(FGateway->Port(), {}, FRecords);
  THttpClient VWrongKey(FGateway->Port(), kKey.left(kKey.size() - 1) + "X", FRecords);
  EXPECT_EQ(VNoKey.Get("/health").Json()["status"], "ok");
  for (THttpClient* C : {&VNoKey, &VWrongKey}) {
    for (const char* VPath :
         {"/api/sessions", "/metrics", "/openapi.json", "/api/sessions/x/chats"}) {
      const THttpResult R = C->Get(VPath);
      EXPECT_EQ(R.Status, 401) << VPath;
      EXPECT_EQ(R.Json()["code"], "unauthorized") << VPath;
    }
    EXPECT_EQ(C->Post("/api/sessions", {{"name", "x"}}).Status, 401);
    EXPECT_EQ(C->Delete("/api/sessions/x").Status, 401);
  }
  EXPECT_FALSE(FGateway->Log().contains(QString::fromLatin1(kKey))) << "the key is never logged";
  // The document the server answers is the one in docs/.
  EXPECT_EQ(Http().Get("/openapi.json").Body, ReadFile(NUNTIO_SOURCE_DIR "/docs/openapi.json"));

  // Session names: a-z, 0-9, '_' and '-', 1 to 32 of them; nothing else reaches a folder.
  for (const QJsonValue& VName :
       {QJsonValue("../x"), QJsonValue(".."), QJsonValue("A"), QJsonValue(""), QJsonValue("a b"),
        QJsonValue("a/b"), QJsonValue(QString(33, u'a')), QJsonValue(7), QJsonValue()}) {
    const THttpResult R = Http().Post("/api/sessions", {{"name", VName}});
    EXPECT_EQ(R.Status, 400) << QJsonDocument(QJsonObject{{"n", VName}}).toJson().toStdString();
    EXPECT_EQ(R.Json()["code"], "invalid_name");
  }
  EXPECT_EQ(Http().Get("/api/sessions/..%2F..%2Fetc").Status, 400);
  EXPECT_EQ(Http().Get("/api/sessions/nosuch").Json()["code"], "not_found");
  EXPECT_EQ(QDir(FGateway->Folder() + "/sessions")
                .entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
                .size(),
            0);
  EXPECT_EQ(Http().Send("POST", "/api/sessions", R"({"name":"a"})", "text/plain").Status, 415);
  EXPECT_EQ(Http().Send("POST", "/api/sessions", R"({"name":)", "application/json").Status, 400);
  EXPECT_EQ(Http().Post("/api/sessions", {{"name", "ok"}, {"start", "yes"}}).Status, 400);

  // Refused before the body is read: too large by its length or by its chunks, another
  // method, no route. Cut off: a client that never finishes its header or its body.
  const QByteArray VHead = "Host: 127.0.0.1\r\nX-Api-Key: " + kKey + "\r\n";
  struct TCase {
    const char* What;
    QByteArray Head, Body;
    const char* Status;  // empty: cut off without an answer
  };
  const TCase VCases[] = {
      {"json body over MaxBodyKB",
       "POST /api/sessions HTTP/1.1\r\n" + VHead +
           "Content-Type: application/json\r\nContent-Length: 5000\r\n\r\n",
       {},
       "HTTP/1.1 413"},
      {"upload over MaxUploadMB",
       "POST /api/sessions/a/messages/file?to=1&filename=f HTTP/1.1\r\n" + VHead +
           "Content-Length: 2000000\r\n\r\n",
       {},
       "HTTP/1.1 413"},
      {"chunked body over MaxBodyKB",
       "POST /api/sessions HTTP/1.1\r\n" + VHead +
           "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n",
       "1400\r\n" + QByteArray(0x1400, 'x') + "\r\n0\r\n\r\n", "HTTP/1.1 413"},
      {"unknown method", "PUT /api/sessions/a HTTP/1.1\r\n" + VHead + "\r\n", {}, "HTTP/1.1 405"},
      {"no route", "GET /api/nothing HTTP/1.1\r\n" + VHead + "\r\n", {}, "HTTP/1.1 404"},
      {"header over the limit",
       "GET /health HTTP/1.1\r\nHost: x\r\nX-Big: " + QByteArray(20000, 'a') + "\r\n\r\n",
       {},
       "HTTP/1.1 431"},
      {"body never finished",
       "POST /api/sessions HTTP/1.1\r\n" + VHead +
           "Content-Type: application/json\r\nContent-Length: 100\r\n\r\n",
       "{\"name\":", ""},
      {"header never finished", "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n", {}, ""},
  };
  for (const TCase& C : VCases) {
    const TRawResult R = RawRequest(FGateway->Port(), C.Head, C.Body, 10000);
    EXPECT_TRUE(R.Closed) << C.What;
    if (*C.Status) {
      EXPECT_TRUE(R.StatusLine.startsWith(C.Status))
          << C.What << ": " << R.StatusLine.toStdString();
    } else {
      EXPECT_TRUE(R.StatusLine.isEmpty()) << C.What << ": " << R.StatusLine.toStdString();
      // RequestTimeout is 3 s.
      EXPECT_GE(R.ElapsedMs, 2500) << C.What;
      EXPECT_LT(R.ElapsedMs, 8000) << C.What;
    }
  }
  EXPECT_EQ(Http().Get("/health").Status, 200) << "the gateway still serves";

  // A slow client is cut off even when a bot starts while its connection is open: bots
  // inherit none of the gateway's sockets, so none keeps the connection alive.
  QTcpSocket VSlow;
  VSlow.connectToHost(QStringLiteral("127.0.0.1"), FGateway->Port());
  ASSERT_TRUE(VSlow.waitForConnected(5000));
  VSlow.write("POST /api/sessions HTTP/1.1\r\n" + VHead +
              "Content-Type: application/json\r\nContent-Length: 100\r\n\r\n{");
  VSlow.waitForBytesWritten(2000);
  ASSERT_EQ(Http().Post("/api/sessions", {{"name", "late"}}).Status, 201);
  EXPECT_TRUE(WaitFor([&] { return VSlow.state() == QAbstractSocket::UnconnectedState; }, 10000))
      << "still open";
}

TEST_F(GatewayFake, LoginCommandsAndErrors) {
  Start();
  const THttpResult VCreated =
      Http().Post("/api/sessions", {{"name", "alpha"}, {"autoReply", true}});
  ASSERT_EQ(VCreated.Status, 201) << VCreated.Body.toStdString();
  EXPECT_EQ(VCreated.Header("Location"), "/api/sessions/alpha");
  EXPECT_EQ(Http().Post("/api/sessions", {{"name", "alpha"}}).Json()["code"], "exists");

  // Before the scan: the login code as text and as a picture of that text.
  ASSERT_FALSE(WaitStatus("alpha", "qr").isEmpty()) << Log();
  const QJsonObject VQr = Http().Get("/api/sessions/alpha/qr").Json();
  ASSERT_TRUE(VQr["code"].toString().startsWith("fake-login-"))
      << QJsonDocument(VQr).toJson().toStdString();
  const THttpResult VPng = Http().Get("/api/sessions/alpha/qr.png");
  EXPECT_EQ(VPng.ContentType, "image/png");
  QImage VImage = QImage::fromData(VPng.Body, "PNG").convertToFormat(QImage::Format_Grayscale8);
  EXPECT_EQ(DecodeLuminance(VImage.constBits(), VImage.width(), VImage.height(),
                            int(VImage.bytesPerLine()))
                .Bytes,
            VQr["code"].toString().toStdString());
  // The session's settings come from the gateway's configuration and the session's row.
  const QByteArray VIni = ReadFile(Folder("alpha") + "/ConfTNuntio.ini");
  EXPECT_TRUE(VIni.contains("Web Client=http://127.0.0.1:9/index.html")) << VIni.toStdString();
  EXPECT_TRUE(VIni.contains("AutoReply=1")) << VIni.toStdString();
  EXPECT_TRUE(VIni.contains("SendFolder=" + Folder("alpha").toUtf8() + "/send"))
      << VIni.toStdString();
  EXPECT_EQ(QFileInfo(Folder("alpha")).permissions() & 0x0077, 0)
      << "the data folder is its owner's only";

  // A bot that holds a command (no session yet) gives 504 after AnswerTimeout, not a hung request.
  const THttpResult VEarly =
      Http().Post("/api/sessions/alpha/messages/text", {{"to", "11987654321"}, {"text", "cedo"}});
  EXPECT_EQ(VEarly.Status, 504);
  EXPECT_EQ(VEarly.Json()["code"], "timeout");

  Control("alpha", "scan");
  const QJsonObject VOnline = WaitSession("alpha", [](const QJsonObject& O) {
    return O["status"] == "online" && O["number"].isString();
  });
  ASSERT_FALSE(VOnline.isEmpty()) << Log();
  EXPECT_EQ(VOnline["number"], "5511900000001") << "the number, not the bot's chat id";
  EXPECT_TRUE(Alive(VOnline["pid"].toInteger()));
  EXPECT_GT(VOnline["memoryBytes"].toInteger(), 0);
  EXPECT_EQ(Http().Get("/api/sessions/alpha/qr").Json()["code"], "no_qr");
  // The bot holds none of the gateway's sockets: a connection the gateway closes is closed.
  for (const QFileInfo& F : QDir(QStringLiteral("/proc/%1/fd").arg(VOnline["pid"].toInteger()))
                                .entryInfoList(QDir::System))
    EXPECT_FALSE(F.symLinkTarget().contains("socket:")) << F.fileName().toStdString();

  // Commands reach the bot with their text intact, and its answers come back.
  const QString VText = QStringLiteral("Olá \"mundo\" \\ '); alert(1); // ✓ ção\nlinha 2");
  const THttpResult VSent =
      Http().Post("/api/sessions/alpha/messages/text", {{"to", "11987654321"}, {"text", VText}});
  EXPECT_EQ(VSent.Status, 200) << VSent.Body.toStdString();
  QJsonObject VCommand;
  for (const QJsonObject& C : JsonLines(Folder("alpha") + "/commands.jsonl"))
    if (C["cmd"] == "send" && C["text"] == VText) VCommand = C;
  EXPECT_EQ(VCommand["to"], "11987654321");
  EXPECT_TRUE(VCommand["id"].isDouble());

  struct TCase {
    const char* Path;
    QJsonObject Body;
    int Status;
    const char* Code;  // of an error
  };
  const TCase VCases[] = {
      {"/messages/text", {{"to", "abc"}, {"text", "x"}}, 400, "invalid_number"},
      {"/messages/text", {{"to", "11987654321"}}, 400, "invalid_argument"},
      {"/messages/location",
       {{"to", "11987654321"}, {"lat", -23.5}, {"lng", -46.6}, {"name", "Sé"}},
       200,
       ""},
      {"/messages/location",
       {{"to", "11987654321"}, {"lat", "x"}, {"lng", 1}},
       400,
       "invalid_argument"},
      {"/messages/location",
       {{"to", "11987654321"}, {"lat", 1}, {"lng", 1}, {"text", " "}},
       400,
       "invalid_argument"},
      {"/read", {{"chat", "5511987654321@c.us"}}, 200, ""},
      {"/read", {}, 400, "invalid_argument"},
  };
  for (const TCase& C : VCases) {
    const THttpResult R = Http().Post(QStringLiteral("/api/sessions/alpha") + C.Path, C.Body);
    EXPECT_EQ(R.Status, C.Status) << C.Path << R.Body.toStdString();
    if (*C.Code) EXPECT_EQ(R.Json()["code"], C.Code) << C.Path;
  }
  // A place name alone goes to the bot as it came (the bot makes it the description).
  QJsonObject VLocation;
  for (const QJsonObject& C : JsonLines(Folder("alpha") + "/commands.jsonl"))
    if (C["cmd"] == "send_location" && C["lat"] == -23.5) VLocation = C;
  EXPECT_EQ(VLocation["name"], QStringLiteral("Sé"));
  EXPECT_FALSE(VLocation.contains("text"));
  EXPECT_EQ(Http().Get("/api/sessions/alpha/chats").Json()["chats"].toArray()[0].toObject()["name"],
            "Ana");
  EXPECT_EQ(Http()
                .Get("/api/sessions/alpha/contacts")
                .Json()["contacts"]
                .toArray()[0]
                .toObject()["pushname"],
            "Ana");

  // An upload reaches the bot byte for byte under its name, and is gone once sent.
  QByteArray VFile("\x89PNG\r\n\x1a\n\x00\x00 binary \xff\xfe", 20);
  VFile += QByteArray(300000, 'z');
  const QString VUpload =
      QStringLiteral("/api/sessions/alpha/messages/file?to=11987654321&filename=%1&caption=%2")
          .arg(QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("relatório final.png"))),
               QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("a legenda ç"))));
  EXPECT_EQ(Http().Send("POST", VUpload, VFile, "application/octet-stream").Status, 200);
  const QList<QJsonObject> VFiles = JsonLines(Folder("alpha") + "/files.jsonl");
  ASSERT_EQ(VFiles.size(), 1);
  EXPECT_EQ(VFiles[0]["name"], QStringLiteral("relatório final.png"));
  EXPECT_EQ(VFiles[0]["text"], QStringLiteral("a legenda ç"));
  EXPECT_EQ(VFiles[0]["bytes"].toString().toLatin1(), VFile);
  EXPECT_TRUE(QDir(Folder("alpha") + "/send").isEmpty());
  for (const char* VBad :
       {"?to=1&filename=..%2Fevil", "?to=1&filename=a%2Fb", "?to=1&filename=..", "?filename=f"}) {
    const THttpResult R =
        Http().Send("POST", QStringLiteral("/api/sessions/alpha/messages/file") + VBad, "x",
                    "application/octet-stream");
    EXPECT_EQ(R.Status, 400) << VBad;
  }
  EXPECT_TRUE(QDir(Folder("alpha") + "/send").isEmpty());

  // Metrics in the text format: sessions by status, memory, requests by route.
  const THttpResult VMetrics = Http().Get("/metrics");
  EXPECT_TRUE(VMetrics.ContentType.startsWith("text/plain; version=0.0.4"));
  const QString VText2 = QString::fromUtf8(VMetrics.Body);
  EXPECT_TRUE(VText2.contains("tnuntio_gateway_sessions{status=\"online\"} 1\n"))
      << VText2.toStdString();
  EXPECT_TRUE(VText2.contains(
      QRegularExpression("tnuntio_gateway_session_memory_bytes\\{session=\"alpha\"\\} [1-9]")));
  EXPECT_TRUE(VText2.contains(
      "tnuntio_gateway_http_requests_total{route=\"/api/sessions/{name}/messages/text\","
      "method=\"POST\",status=\"504\"} 1\n"));
  static const QRegularExpression kSample(
      R"(^[a-zA-Z_:][a-zA-Z0-9_:]*(\{[a-zA-Z_][a-zA-Z0-9_]*="(\\.|[^"\\])*"(,[a-zA-Z_][a-zA-Z0-9_]*="(\\.|[^"\\])*")*\})? -?[0-9.e+]+$)");
  for (const QString& L : VText2.split('\n', Qt::SkipEmptyParts))
    EXPECT_TRUE(L.startsWith("# HELP ") || L.startsWith("# TYPE ") || kSample.match(L).hasMatch())
        << L.toStdString();

  // The outbox holds every line the bot wrote, in order, each parsed once and kept as written.
  const QList<TOutboxRow> VRows = ReadOutbox(Database());
  QStringList VTypes;
  for (int i = 0; i < VRows.size(); ++i) {
    if (i) EXPECT_GT(VRows[i].Id, VRows[i - 1].Id);
    if (VRows[i].Session == "alpha") VTypes << VRows[i].Type;
  }
  EXPECT_TRUE(VTypes.join(',').startsWith("session,hello,status,qr,"))
      << VTypes.join(',').toStdString();
  // The gateway's own commands (its liveness checks, a second apart, and its question for
  // the number) are no events: every answer in the outbox is one to a client's command.
  QSet<qint64> VOwn;
  for (const QJsonObject& C : JsonLines(Folder("alpha") + "/commands.jsonl"))
    if (C["cmd"] == "status") VOwn << C["id"].toInteger();
  EXPECT_GE(VOwn.size(), 3);
  int VAnswers = 0;
  for (const TOutboxRow& R : VRows)
    if (R.Type == "answer") {
      ++VAnswers;
      EXPECT_FALSE(VOwn.contains(R.Object()["id"].toInteger())) << R.Payload.toStdString();
    }
  EXPECT_GE(VAnswers, 8) << "the clients' commands are answered as events";
  EXPECT_TRUE(VRows[1].Payload.startsWith("{\"type\":\"hello\",\"protocol\":1"))
      << VRows[1].Payload.toStdString();

  // Logout: the bot exits 3 and the session stays down until started again.
  EXPECT_EQ(Http().Post("/api/sessions/alpha/logout").Status, 200);
  const QJsonObject VOut = WaitStatus("alpha", "logged_out");
  ASSERT_FALSE(VOut.isEmpty()) << Log();
  EXPECT_TRUE(VOut["pid"].isNull());
  WaitFor([] { return false; }, 2500);
  EXPECT_EQ(Http().Get("/api/sessions/alpha").Json()["status"], "logged_out");
  EXPECT_EQ(Http()
                .Post("/api/sessions/alpha/messages/text", {{"to", "11987654321"}, {"text", "x"}})
                .Json()["code"],
            "not_running");
  // The [Session …] sections are read again at every start of a session.
  {
    QByteArray VConfig = ReadFile(FGateway->ConfigFile());
    VConfig.replace("Web Client=http://127.0.0.1:9/index.html",
                    "Web Client=http://127.0.0.1:9/changed.html");
    QFile VFile(FGateway->ConfigFile());
    ASSERT_TRUE(VFile.open(QIODevice::WriteOnly));
    VFile.write(VConfig);
  }
  EXPECT_EQ(Http().Post("/api/sessions/alpha/start").Status, 200);
  EXPECT_FALSE(WaitStatus("alpha", "qr").isEmpty()) << "a new start needs a new scan";
  EXPECT_TRUE(ReadFile(Folder("alpha") + "/ConfTNuntio.ini")
                  .contains("Web Client=http://127.0.0.1:9/changed.html"))
      << ReadFile(Folder("alpha") + "/ConfTNuntio.ini").toStdString();

  // Delete: the bot stops and its folder goes.
  EXPECT_EQ(Http().Delete("/api/sessions/alpha").Status, 204);
  EXPECT_FALSE(QFileInfo::exists(Folder("alpha")));
  EXPECT_EQ(Http().Get("/api/sessions/alpha").Status, 404);
  EXPECT_EQ(Http().Get("/api/sessions").Json()["sessions"].toArray().size(), 0);
}

// Nothing is seen before the outbox holds it: while another process keeps the database
// from being written, the bot's answer is not delivered (504), the session's state does
// not move and /health says why; once the database is free, every held event is kept in
// the order it came, and the bot's exit meanwhile is seen and acted on.
TEST_F(GatewayFake, AnEventTheOutboxCannotKeepIsHeldUntilItCan) {
  Start();
  CreateOnline("alpha");
  const qint64 VPid = Http().Get("/api/sessions/alpha").Json()["pid"].toInteger();
  const qint64 VLastId = ReadOutbox(Database()).last().Id;
  sqlite3* VDb = nullptr;
  ASSERT_EQ(sqlite3_open(Database().toLocal8Bit().constData(), &VDb), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(VDb, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  const THttpResult VSent =
      Http().Post("/api/sessions/alpha/messages/text", {{"to", "11987654321"}, {"text", "x"}});
  EXPECT_EQ(VSent.Status, 504) << VSent.Body.toStdString();
  Control("alpha", "exit 4");
  WaitFor([] { return false; }, 2000);
  // Tries of the locked database wait briefly: the API stays quick meanwhile.
  QElapsedTimer VAnswer;
  VAnswer.start();
  const THttpResult VHealth = Http().Get("/health");
  EXPECT_LT(VAnswer.elapsed(), 1000);
  EXPECT_EQ(VHealth.Status, 503);
  EXPECT_EQ(VHealth.Json()["status"], "degraded");
  EXPECT_EQ(VHealth.Json()["outbox"].toObject()["writable"], false);
  EXPECT_GT(VHealth.Json()["outbox"].toObject()["heldEvents"].toInteger(), 0);
  const QJsonObject VWhile = Http().Get("/api/sessions/alpha").Json();
  EXPECT_EQ(VWhile["status"], "online") << "the exit was not kept yet, so not seen";
  EXPECT_TRUE(VWhile["held"].toObject()["error"].toString().contains("locked"))
      << QJsonDocument(VWhile).toJson().toStdString();
  ASSERT_EQ(sqlite3_exec(VDb, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(VDb);
  // The restarted bot's events are kept and seen again.
  ASSERT_FALSE(WaitSession("alpha",
                           [VPid](const QJsonObject& O) {
                             return O["status"] == "online" && O["pid"].toInteger() != VPid &&
                                    Alive(O["pid"].toInteger());
                           })
                   .isEmpty())
      << Log();
  EXPECT_EQ(Http().Get("/health").Json()["status"], "ok");
  // Held in order: the answer, the old bot's last line and its end, then the new bot.
  QStringList VAfter;
  for (const TOutboxRow& R : ReadOutbox(Database(), VLastId))
    if (R.Session == "alpha")
      VAfter << (R.Type == "session" ? "session:" + R.Object()["state"].toString() : R.Type);
  EXPECT_TRUE(VAfter.join(',').startsWith(
      "answer,status,session:restarting,session:starting,hello"))
      << VAfter.join(',').toStdString();
  EXPECT_TRUE(FGateway->Log().contains("holding them until it can")) << Log();
}

// A full disk (a small tmpfs filled up) loses nothing and kills nothing: the events the
// outbox cannot take are held, the bot's output is left unread once the session's bound
// is held (its lines wait in the pipe and in the bot), liveness checks judge nothing
// meanwhile, /health and the session say why, and once space is back every event is
// kept, in order, once.
TEST_F(GatewayFake, AFullDiskHoldsEventsAndKillsNoBot) {
  const QStringList VLauncher = FGateway->SmallDiskLauncher(QStringLiteral("16m"));
  if (VLauncher.isEmpty()) GTEST_SKIP() << "this system lets no test mount a tmpfs of its own";
  FGateway->SetLauncher(VLauncher);
  FSessions = FDir.path() + "/sessions";
  StartGateway("Bot=" + kFakeBot.toUtf8() + "\nSessionsFolder=" + FSessions.toUtf8() +
               "\nAnswerTimeout=3\nProbeInterval=1\nProbeTimeout=3\nStopTimeout=5\n"
               "[Session Bot]\nStartTimeout=10\n");
  CreateOnline("disk");
  const qint64 VPid = Http().Get("/api/sessions/disk").Json()["pid"].toInteger();
  const QString VDisk =
      QStringLiteral("/proc/%1/root%2").arg(FGateway->Process().processId()).arg(FGateway->Folder());
  // SQLite resolves /proc/<pid>/root to the test's own root: the outbox is read from a
  // copy of the database and its log (taken between commits once the gateway is idle).
  const auto Outbox = [&](qint64 PAfter) {
    const QString VCopy = FDir.path() + "/copy.db";
    for (const char* VEnd : {"", "-wal", "-shm"}) QFile::remove(VCopy + VEnd);
    QFile::copy(VDisk + "/gateway.db", VCopy);
    QFile::copy(VDisk + "/gateway.db-wal", VCopy + "-wal");
    return ReadOutbox(VCopy, PAfter);
  };
  const QList<TOutboxRow> VStart = Outbox(0);
  ASSERT_FALSE(VStart.isEmpty());
  const qint64 VFirst = VStart.last().Id;

  const QByteArray VFill = (VDisk + "/fill").toLocal8Bit();
  const int VFd = ::open(VFill.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(VFd, 0);
  const QByteArray VChunk(64 * 1024, 'x');
  while (::write(VFd, VChunk.constData(), size_t(VChunk.size())) > 0) {
  }
  EXPECT_EQ(errno, ENOSPC);
  ::close(VFd);

  constexpr int kMessages = 4000;
  Control("disk", "messages " + QByteArray::number(kMessages));
  ASSERT_TRUE(WaitFor([&] { return Http().Get("/health").Status == 503; }, 20000)) << Log();
  EXPECT_FALSE(WaitSession("disk", [](const QJsonObject& O) {
                 return O["held"].toObject()["outputRead"] == false;
               }).isEmpty())
      << "the bound is reached: the bot's output is no longer read";
  const THttpResult VHealth = Http().Get("/health");
  const QJsonObject VOutbox = VHealth.Json()["outbox"].toObject();
  EXPECT_EQ(VOutbox["writable"], false);
  EXPECT_TRUE(VOutbox["error"].toString().contains("full")) << VHealth.Body.toStdString();
  // Several liveness checks' time passes (1 s apart, 3 s to answer).
  WaitFor([] { return false; }, 6000);
  const QJsonObject VWhile = Http().Get("/api/sessions/disk").Json();
  EXPECT_EQ(VWhile["pid"].toInteger(), VPid) << Log();
  EXPECT_EQ(VWhile["restarts"], 0);
  EXPECT_EQ(VWhile["status"], "online");
  const qint64 VHeldEvents = VWhile["held"].toObject()["events"].toInteger();
  std::cout << "[ full disk ] " << VHeldEvents << " events held, the rest of " << kMessages
            << " wait in the bot\n";
  EXPECT_GE(VHeldEvents, 1000);
  EXPECT_LT(VHeldEvents, 1500) << "bounded: the bot's output is no longer read";
  EXPECT_TRUE(Alive(VPid));

  ASSERT_EQ(::unlink(VFill.constData()), 0);
  const auto Messages = [&] {
    QList<int> V;
    for (const TOutboxRow& R : Outbox(VFirst))
      if (R.Session == "disk" && R.Type == "message")
        V << R.Object()["body"].toString().section(' ', 0, 0).toInt();
    return V;
  };
  ASSERT_TRUE(WaitFor([&] { return Messages().size() >= kMessages; }, 30000))
      << Messages().size() << Log();
  QList<int> VExpected;
  for (int i = 1; i <= kMessages; ++i) VExpected << i;
  EXPECT_EQ(Messages(), VExpected) << "every event once, in order";
  EXPECT_TRUE(WaitFor([&] { return Http().Get("/health").Status == 200; }, 10000));
  const QJsonObject VAfter = Http().Get("/api/sessions/disk").Json();
  EXPECT_EQ(VAfter["pid"].toInteger(), VPid);
  EXPECT_FALSE(VAfter.contains("held"));
  EXPECT_FALSE(FGateway->Log().contains("killing its bot")) << Log();
}

TEST_F(GatewayFake, CrashesHangsAndExitsAreSupervised) {
  Start();
  CreateOnline("calm");
  CreateOnline("wild");
  const qint64 VCalm = Http().Get("/api/sessions/calm").Json()["pid"].toInteger();
  const qint64 VChild = ReadFile(Folder("wild") + "/child.pid").toLongLong();
  ASSERT_TRUE(Alive(VChild));

  // Crashes in a row: restarted after 1, 2 and 4 s, each change an event; the browser's
  // stand-in dies with its bot; the login is kept, so no scan.
  for (int i = 0; i < 3; ++i) {
    const qint64 VPid = Http().Get("/api/sessions/wild").Json()["pid"].toInteger();
    Control("wild", "crash");
    ASSERT_FALSE(WaitSession("wild",
                             [&](const QJsonObject& O) {
                               return O["status"] == "online" && O["pid"].toInteger() != VPid &&
                                      !O["pid"].isNull();
                             })
                     .isEmpty())
        << Log();
  }
  EXPECT_FALSE(Alive(VChild)) << "the crashed bot's process group is killed";
  QStringList VEvents = StateEvents(Database(), "wild");
  EXPECT_EQ(VEvents.filter("restarting/").join(' ').toStdString(),
            "restarting/crashed/1 restarting/crashed/2 restarting/crashed/4");
  EXPECT_EQ(Http().Get("/api/sessions/wild").Json()["restarts"], 3);
  // A start by request begins the back-off again.
  EXPECT_EQ(Http().Post("/api/sessions/wild/stop").Json()["status"], "stopped");
  EXPECT_EQ(Http().Post("/api/sessions/wild/start").Status, 200);
  ASSERT_FALSE(WaitStatus("wild", "online").isEmpty()) << Log();

  // A bot that stops answering is found by its liveness check (1 s apart, 5 s to answer).
  Control("wild", "hang");
  ASSERT_FALSE(
      WaitSession("wild", [](const QJsonObject& O) { return O["reason"] == "hung"; }).isEmpty())
      << Log();
  ASSERT_FALSE(WaitStatus("wild", "online", 20000).isEmpty()) << Log();

  // A bot that waits for its dropped connection keeps running and says why it is not online.
  Control("wild", "drop");
  ASSERT_FALSE(WaitSession("wild", [](const QJsonObject& O) {
                 return O["status"] != "online" && O["reason"] == "connection_lost";
               }).isEmpty())
      << Log();
  Control("wild", "scan");
  const QJsonObject VBack = WaitStatus("wild", "online");
  EXPECT_FALSE(VBack.contains("reason")) << Log();

  // Exit codes: 4 (connection lost) restarts, 2 (bad arguments) and 3 (logged out) stay down.
  Control("wild", "lose");
  ASSERT_FALSE(WaitSession("wild", [](const QJsonObject& O) {
                 return O["reason"] == "connection_lost";
               }).isEmpty());
  ASSERT_FALSE(WaitStatus("wild", "online", 20000).isEmpty()) << Log();
  Control("wild", "exit 2");
  ASSERT_FALSE(WaitStatus("wild", "failed").isEmpty()) << Log();
  EXPECT_EQ(Http().Get("/api/sessions/wild").Json()["reason"], "bad_arguments");
  EXPECT_EQ(Http().Post("/api/sessions/wild/start").Status, 200);
  ASSERT_FALSE(WaitStatus("wild", "online").isEmpty()) << Log();
  Control("wild", "logout_phone");
  ASSERT_FALSE(WaitStatus("wild", "logged_out").isEmpty()) << Log();

  // A bot of another protocol is not driven: it is stopped and stays down.
  {
    QFile VFile(Folder("wild") + "/fakebot.json");
    ASSERT_TRUE(VFile.open(QIODevice::WriteOnly));
    VFile.write("{\"protocol\":2}");
    VFile.close();
    EXPECT_EQ(Http().Post("/api/sessions/wild/start").Status, 200);
    const QJsonObject VFailed = WaitStatus("wild", "failed");
    ASSERT_FALSE(VFailed.isEmpty()) << Log();
    EXPECT_EQ(VFailed["reason"], "unsupported_protocol");
    EXPECT_TRUE(VFailed["pid"].isNull());
  }

  // A bot that never says hello, or fails its start.
  for (const auto& [VBehaviour, VReason] :
       {std::pair{"{\"noHello\":true}", "hung"}, {"{\"exitAtStart\":1}", "start_failed"}}) {
    QFile VFile(Folder("wild") + "/fakebot.json");
    ASSERT_TRUE(VFile.open(QIODevice::WriteOnly));
    VFile.write(VBehaviour);
    VFile.close();
    EXPECT_EQ(Http().Post("/api/sessions/wild/start").Status, 200);
    ASSERT_FALSE(WaitSession("wild",
                             [&](const QJsonObject& O) {
                               return O["status"] == "restarting" && O["reason"] == VReason;
                             })
                     .isEmpty())
        << VBehaviour << Log();
    EXPECT_EQ(Http().Post("/api/sessions/wild/stop").Json()["status"], "stopped");
  }
  QFile::remove(Folder("wild") + "/fakebot.json");

  // A hung bot that ignores SIGTERM is killed after StopTimeout (5 s); the request waits for it.
  EXPECT_EQ(Http().Post("/api/sessions/wild/start").Status, 200);
  ASSERT_FALSE(WaitStatus("wild", "qr").isEmpty());
  Control("wild", "hang");
  WaitFor([] { return false; }, 300);
  QElapsedTimer VTimer;
  VTimer.start();
  EXPECT_EQ(Http().Post("/api/sessions/wild/stop").Json()["status"], "stopped");
  EXPECT_GE(VTimer.elapsed(), 4000);

  // The other session never noticed.
  const QJsonObject VCalmNow = Http().Get("/api/sessions/calm").Json();
  EXPECT_EQ(VCalmNow["pid"].toInteger(), VCalm);
  EXPECT_EQ(VCalmNow["restarts"], 0);
  EXPECT_EQ(VCalmNow["status"], "online");
}

TEST_F(GatewayFake, RestartOfTheGatewayBringsSessionsBack) {
  Start();
  CreateOnline("kept");
  ASSERT_EQ(Http().Post("/api/sessions", {{"name", "idle"}, {"start", false}}).Status, 201);
  CreateOnline("gone");
  EXPECT_EQ(Http().Post("/api/sessions/gone/logout").Status, 200);
  ASSERT_FALSE(WaitStatus("gone", "logged_out").isEmpty());
  const qint64 VPid = Http().Get("/api/sessions/kept").Json()["pid"].toInteger();

  // A second gateway on the same database refuses to start.
  TGatewayProcess VSecond(FGateway->Folder());
  VSecond.Process().start(QStringLiteral(NUNTIO_BINARY_DIR "/bin/tnuntio-gateway"),
                          {"--config", FGateway->ConfigFile()});
  ASSERT_TRUE(VSecond.Process().waitForFinished(10000));
  EXPECT_EQ(VSecond.Process().exitCode(), 1);
  EXPECT_TRUE(VSecond.Log().contains("in use")) << VSecond.Log().toStdString();

  // SIGTERM: every bot stopped in order, exit 0.
  EXPECT_EQ(FGateway->Stop(), 0) << Log();
  EXPECT_FALSE(Alive(VPid));
  const qint64 VLastId = ReadOutbox(Database()).last().Id;
  ASSERT_TRUE(FGateway->Restart()) << Log();
  Http().SetPort(FGateway->Port());
  ASSERT_FALSE(WaitStatus("kept", "online").isEmpty()) << Log();
  EXPECT_EQ(Http().Get("/api/sessions/idle").Json()["status"], "stopped");
  EXPECT_EQ(Http().Get("/api/sessions/gone").Json()["status"], "logged_out");
  for (const TOutboxRow& R : ReadOutbox(Database()))
    if (R.Id > VLastId) EXPECT_NE(R.Type, "qr") << "no scan after the restart";
}

// A restarted gateway with many sessions answers at once: its sessions come up one by
// one behind the API, each shown as starting until its bot is there. The bots are a
// shell's hello and a sleep, so the test measures the gateway, not the stand-in.
TEST_F(GatewayFake, ManySessionsComeUpBehindAnApiThatAnswersAtOnce) {
  constexpr int kSessions = 200;
  // The bound on the first answer after a start (the process's own start, the database's
  // check, the listening socket): about 55 ms here. Starting every session first took
  // 700 ms with these bots (3.5 ms each), about 28 ms each with real ones.
  constexpr qint64 kHealthBoundMs = 1500;
  const QString VBot = FDir.path() + "/hello-bot.sh";
  {
    QFile VFile(VBot);
    ASSERT_TRUE(VFile.open(QIODevice::WriteOnly));
    VFile.write("#!/bin/sh\nprintf '{\"type\":\"hello\",\"protocol\":1,\"version\":\"1.0.0\","
                "\"pid\":%d,\"data\":\"%s\"}\\n' $$ \"$2\"\nexec sleep 600\n");
    VFile.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  StartGateway("Bot=" + VBot.toUtf8() + "\nProbeInterval=600\n");
  ASSERT_EQ(FGateway->Stop(), 0);
  {
    sqlite3* VDb = nullptr;
    ASSERT_EQ(sqlite3_open(Database().toLocal8Bit().constData(), &VDb), SQLITE_OK);
    QByteArray VSql = "BEGIN;";
    for (int i = 0; i < kSessions; ++i)
      VSql += "INSERT INTO sessions VALUES('s" + QByteArray::number(i) + "', 0, 'run', '2026-01-01T00:00:00.000Z');";
    ASSERT_EQ(sqlite3_exec(VDb, VSql + "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(VDb);
  }
  QElapsedTimer VClock;
  VClock.start();
  ASSERT_TRUE(FGateway->Restart()) << Log();
  Http().SetPort(FGateway->Port());
  EXPECT_EQ(Http().Get("/health").Status, 200);
  const qint64 VHealthMs = VClock.elapsed();
  const QJsonArray VFirst = Http().Get("/api/sessions").Json()["sessions"].toArray();
  ASSERT_EQ(VFirst.size(), kSessions);
  int VWaiting = 0;
  for (const QJsonValue& V : VFirst) {
    EXPECT_EQ(V["status"], "starting") << V["name"].toString().toStdString();
    VWaiting += V["pid"].isNull();
  }
  const auto AllUp = [&] {
    const QJsonArray VList = Http().Get("/api/sessions").Json()["sessions"].toArray();
    return std::all_of(VList.begin(), VList.end(),
                       [](const QJsonValue& V) { return !V["pid"].isNull(); });
  };
  EXPECT_TRUE(WaitFor(AllUp, 60000)) << Log();
  std::cout << "[ start ] /health answered " << VHealthMs << " ms after the start, "
            << VWaiting << " of " << kSessions << " sessions still to come up; all up after "
            << VClock.elapsed() << " ms\n";
  EXPECT_LT(VHealthMs, kHealthBoundMs);
  EXPECT_GT(VWaiting, kSessions / 2) << "the API answered only once the sessions had started";
}

// The outbox's row bound is per session: more sessions keep more rows, so the replay
// horizon does not shrink as they are added; /metrics says how far back it reaches.
TEST_F(GatewayFake, RetentionRowsArePerSessionAndMetricsShowTheHorizon) {
  StartGateway("Bot=" + kFakeBot.toUtf8() + "\nRetentionRows=1000\n");
  ASSERT_EQ(FGateway->Stop(), 0);
  constexpr int kEvents = 2500;  // above one session's bound, below three's
  {
    sqlite3* VDb = nullptr;
    ASSERT_EQ(sqlite3_open(Database().toLocal8Bit().constData(), &VDb), SQLITE_OK);
    const QByteArray VOld =
        QDateTime::currentDateTimeUtc().addSecs(-3600).toString(Qt::ISODateWithMs).toLatin1();
    QByteArray VSql = "BEGIN;";
    for (const char* VName : {"a", "b", "c"})
      VSql += QByteArray("INSERT INTO sessions VALUES('") + VName + "', 0, 'stop', '" + VOld + "');";
    for (int i = 0; i < kEvents; ++i)
      VSql += "INSERT INTO outbox(session, type, time, payload) VALUES('a', 'status', '" + VOld +
              "', '{\"type\":\"status\",\"status\":\"x\",\"i\":" + QByteArray::number(i) +
              "}');";
    ASSERT_EQ(sqlite3_exec(VDb, VSql + "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(VDb);
  }
  const qint64 VFirst = ReadOutbox(Database()).first().Id;
  ASSERT_TRUE(FGateway->Restart()) << Log();
  Http().SetPort(FGateway->Port());
  // The first pass runs at the start; the metrics are read after it.
  const QString VMetrics = QString::fromUtf8(Http().Get("/metrics").Body);
  EXPECT_EQ(ReadOutbox(Database()).first().Id, VFirst) << "nothing beyond 3 × 1000 rows";
  EXPECT_TRUE(VMetrics.contains("tnuntio_gateway_outbox_row_limit 3000\n")) << VMetrics.toStdString();
  EXPECT_TRUE(VMetrics.contains("tnuntio_gateway_outbox_oldest_event_id " +
                                QString::number(VFirst) + "\n"))
      << VMetrics.toStdString();
  const QRegularExpressionMatch VHorizon =
      QRegularExpression("tnuntio_gateway_outbox_replay_horizon_seconds ([0-9.e+]+)\n")
          .match(VMetrics);
  ASSERT_TRUE(VHorizon.hasMatch()) << VMetrics.toStdString();
  EXPECT_NEAR(VHorizon.captured(1).toDouble(), 3600, 60);
}

TEST(GatewayProgram, RefusesAnOpenAddressAndHashesKeys) {
  TestCoreApp();
  QTemporaryDir VDir;
  TGatewayProcess VGateway(VDir.path());
  EXPECT_FALSE(VGateway.Start("[Gateway]\nAddress=0.0.0.0\nPort=0\n"));
  EXPECT_EQ(VGateway.Process().state(), QProcess::NotRunning);
  EXPECT_EQ(VGateway.Process().exitCode(), 2);
  EXPECT_TRUE(VGateway.Log().contains("ApiKeyHash")) << VGateway.Log().toStdString();
  EXPECT_FALSE(QFileInfo::exists(VDir.filePath("gateway.db"))) << "refused before anything is made";

  // --new-key prints a key and the line that admits it; --hash-key gives the same line.
  QProcess VNew;
  VNew.start(QStringLiteral(NUNTIO_BINARY_DIR "/bin/tnuntio-gateway"), {"--new-key"});
  ASSERT_TRUE(VNew.waitForFinished(10000));
  const QStringList VLines =
      QString::fromUtf8(VNew.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  ASSERT_GE(VLines.size(), 3);
  const QString VKey = VLines[1];
  const QString VLine = VLines.last();
  EXPECT_EQ(VLine, "ApiKeyHash=" + ApiKey::HashText(VKey.toLatin1()));
  QProcess VHash;
  VHash.start(QStringLiteral(NUNTIO_BINARY_DIR "/bin/tnuntio-gateway"), {"--hash-key"});
  VHash.write(VKey.toLatin1() + "\n");
  VHash.closeWriteChannel();
  ASSERT_TRUE(VHash.waitForFinished(10000));
  EXPECT_EQ(QString::fromUtf8(VHash.readAllStandardOutput()).trimmed(), VLine);
}

}  // namespace
