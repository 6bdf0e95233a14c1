// The gateway with real bots (Chromium) against the simulated web client: two sessions
// created over HTTP log in by the simulator's automatic scan, a text sent through each
// reaches its own page intact, chats and contacts come back; one bot killed comes back
// without a scan while the other never notices; a restarted gateway brings both back
// without a scan. Each bot's page is read through the browser's debugging interface
// (devtools-bot.py starts the bot with it on a port of its own). Every response received
// is held against the OpenAPI document by ajv.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <map>

#include "GatewayBrowserFixture.h"
#include "OperationCases.h"
#include "ProcessTest.h"
#include "base/ProcessTree.h"

namespace {

const QString kAna = QStringLiteral("5511987654321@c.us");

// Types of the outbox rows of PSession with an id above PAfter ("session:<state>" for
// the supervisor's).
QStringList EventTypes(const QString& PDatabase, const QString& PSession, qint64 PAfter) {
  QStringList V;
  for (const TOutboxRow& R : ReadOutbox(PDatabase, PAfter))
    if (R.Session == PSession)
      V << (R.Type == "session" ? "session:" + R.Object()["state"].toString() : R.Type);
  return V;
}

qint64 LastEventId(const QString& PDatabase) {
  const QList<TOutboxRow> V = ReadOutbox(PDatabase);
  return V.isEmpty() ? 0 : V.last().Id;
}

class GatewayE2e : public TBrowserGatewayFixture {
 protected:
  void Start() { StartWithRealBots("MaxUploadMB=1\nRequestTimeout=5\n"); }
};

TEST_F(GatewayE2e, TwoSessionsLogInSendAndSurviveAKilledBotAndARestart) {
  Start();
  const QStringList VNames{"ana", "bia"};
  for (const QString& N : VNames)
    ASSERT_EQ(Http().Post("/api/sessions", {{"name", N}}).Status, 201);
  auto VOnline = WaitOnline(VNames);
  ASSERT_EQ(VOnline.size(), 2) << Log();
  EXPECT_TRUE(VOnline["ana"]["number"].toString().startsWith("5511900000001"))
      << VOnline["ana"]["number"].toString().toStdString();

  // A text through each session reaches that session's page, and only that one, intact.
  std::map<QString, std::unique_ptr<TDevTools>> VPages;
  for (const QString& N : VNames) {
    VPages[N] = Page(N);
    ASSERT_TRUE(VPages[N]) << "no page for " << N.toStdString();
    VPages[N]->Eval("__nuntioSim.clearCalls()");
  }
  for (const QString& N : VNames) {
    const QString VText =
        QStringLiteral("Olá %1: \"aspas\" \\ '); alert(1); // ✓ ção\nlinha 2").arg(N);
    const THttpResult R = Http().Post("/api/sessions/" + N + "/messages/text",
                                      {{"to", "11987654321"}, {"text", VText}});
    EXPECT_EQ(R.Status, 200) << R.Body.toStdString();
    QJsonArray VCalls;
    WaitFor([&] { return !(VCalls = VPages[N]->CallsOf("sendMessageToID")).isEmpty(); }, 30000,
            300);
    ASSERT_EQ(VCalls.size(), 1) << N.toStdString() << Log();
    EXPECT_EQ(VCalls[0].toArray()[0].toString(), kAna);
    EXPECT_EQ(VCalls[0].toArray()[1].toString().toStdString(), VText.toStdString());
  }
  for (const QString& N : VNames) {
    const QJsonArray VChats = Http().Get("/api/sessions/" + N + "/chats").Json()["chats"].toArray();
    EXPECT_FALSE(VChats.isEmpty()) << N.toStdString();
    const QJsonArray VContacts =
        Http().Get("/api/sessions/" + N + "/contacts").Json()["contacts"].toArray();
    EXPECT_TRUE(std::any_of(VContacts.begin(), VContacts.end(), [](const QJsonValue& C) {
      return C.toObject()["id"] == kAna;
    })) << QJsonDocument(VContacts).toJson().toStdString();
  }

  // The acceptance's refusals, against the real thing.
  THttpClient VNoKey(FGateway->Port(), {}, FRecords);
  EXPECT_EQ(VNoKey.Get("/api/sessions").Status, 401);
  THttpClient VWrongKey(FGateway->Port(), "wrong", FRecords);
  EXPECT_EQ(VWrongKey.Get("/api/sessions/ana").Status, 401);
  EXPECT_EQ(Http().Post("/api/sessions", {{"name", "../ana"}}).Status, 400);
  const QByteArray VHead = "Host: 127.0.0.1\r\nX-Api-Key: " + kKey + "\r\n";
  EXPECT_TRUE(
      RawRequest(FGateway->Port(),
                 "POST /api/sessions/ana/messages/file?to=11987654321&filename=a.bin HTTP/1.1\r\n" +
                     VHead + "Content-Length: 1048577\r\n\r\n",
                 {}, 10000)
          .StatusLine.startsWith("HTTP/1.1 413"));
  const TRawResult VCut =
      RawRequest(FGateway->Port(),
                 "POST /api/sessions/ana/messages/text HTTP/1.1\r\n" + VHead +
                     "Content-Type: application/json\r\nContent-Length: 200\r\n\r\n",
                 "{\"to\":", 20000);
  EXPECT_TRUE(VCut.Closed && VCut.StatusLine.isEmpty()) << VCut.StatusLine.toStdString();
  EXPECT_LT(VCut.ElapsedMs, 12000);

  // One bot killed: it comes back without a scan; the other never notices.
  const qint64 VMark = LastEventId(Database());
  const qint64 VAnaPid = VOnline["ana"]["pid"].toInteger();
  const qint64 VBiaPid = VOnline["bia"]["pid"].toInteger();
  ASSERT_GT(VAnaPid, 0);
  ASSERT_EQ(::kill(pid_t(VAnaPid), SIGKILL), 0);
  ASSERT_TRUE(WaitFor([&] { return Http().Get("/api/sessions/ana").Json()["status"] != "online"; },
                      10000, 100));
  EXPECT_EQ(
      Http()
          .Post("/api/sessions/bia/messages/text", {{"to", "11987654321"}, {"text", "durante"}})
          .Status,
      200);
  VOnline = WaitOnline(VNames);
  ASSERT_EQ(VOnline.size(), 2) << Log();
  EXPECT_NE(VOnline["ana"]["pid"].toInteger(), VAnaPid);
  EXPECT_EQ(VOnline["ana"]["restarts"], 1);
  EXPECT_EQ(VOnline["bia"]["pid"].toInteger(), VBiaPid);
  EXPECT_EQ(VOnline["bia"]["restarts"], 0);
  const QStringList VAnaAfter = EventTypes(Database(), "ana", VMark);
  EXPECT_TRUE(VAnaAfter.join(',').startsWith("session:restarting,session:starting,hello"))
      << VAnaAfter.join(',').toStdString();
  EXPECT_FALSE(VAnaAfter.contains("qr")) << "no scan after the kill";
  EXPECT_FALSE(EventTypes(Database(), "bia", VMark).join(',').contains("session:"))
      << "bia noticed";

  // The gateway stopped and started: both come back without a scan.
  EXPECT_EQ(FGateway->Stop(), 0) << Log();
  for (const qint64 VPid : {VOnline["ana"]["pid"].toInteger(), VBiaPid})
    EXPECT_NE(::kill(pid_t(VPid), 0), 0);
  const qint64 VBeforeRestart = LastEventId(Database());
  ASSERT_TRUE(FGateway->Restart()) << Log();
  Http().SetPort(FGateway->Port());
  ASSERT_EQ(WaitOnline(VNames).size(), 2) << Log();
  for (const QString& N : VNames)
    EXPECT_FALSE(EventTypes(Database(), N, VBeforeRestart).contains("qr")) << N.toStdString();
}

// Memory of ten idle logged-in sessions, PSS over each bot's whole process tree. Long and
// heavy, so run by hand: gateway_e2e_tests --gtest_also_run_disabled_tests
// --gtest_filter='*TenIdle*'.
TEST_F(GatewayE2e, DISABLED_TenIdleSessionsMemory) {
  Start();
  QStringList VNames;
  for (int i = 0; i < 10; ++i) VNames << QStringLiteral("s%1").arg(i);
  for (const QString& N : VNames)
    ASSERT_EQ(Http().Post("/api/sessions", {{"name", N}}).Status, 201);
  auto VOnline = WaitOnline(VNames, 600000);
  ASSERT_EQ(VOnline.size(), 10) << Log();
  WaitFor([] { return false; }, 30000);  // idle
  QList<qint64> VRoots;
  for (const QString& N : VNames)
    VRoots << Http().Get("/api/sessions/" + N).Json()["pid"].toInteger();
  const qint64 VGatewayPid = FGateway->Process().processId();
  QHash<qint64, qint64> VPss = ProcessTree::PssBytes(VRoots + QList<qint64>{VGatewayPid});
  const QHash<qint64, QList<qint64>> VTrees = ProcessTree::Trees(VRoots);
  QList<double> VMiB;
  for (const qint64 R : VRoots) VMiB << VPss.value(R) / 1048576.0;
  std::sort(VMiB.begin(), VMiB.end());
  double VSum = 0;
  for (const double M : VMiB) VSum += M;
  // The bots are the gateway's children: its own share is its tree's less theirs.
  const double VGatewayMiB = VPss.value(VGatewayPid) / 1048576.0 - VSum;
  std::cout << "[ memory ] 10 idle sessions, PSS per process tree: median "
            << (VMiB[4] + VMiB[5]) / 2 << " MiB, min " << VMiB.first() << ", max " << VMiB.last()
            << ", total " << VSum
            << " MiB; processes in the first tree: " << VTrees.value(VRoots[0]).size()
            << "; the gateway itself " << VGatewayMiB << " MiB\n";
  for (const QString& N : VNames)
    std::cout << "[ memory ] " << N.toStdString() << ": "
              << Http().Get("/api/sessions/" + N).Json()["memoryBytes"].toInteger() / 1048576
              << " MiB (gateway's figure)\n";
}

}  // namespace

// The shared table of operations through the routes: each reaches the session's page as
// the call its command template makes, each answer is held against the OpenAPI document
// (with every response of these tests), and each refused input is a 4xx with its code
// and no call.
TEST_F(GatewayE2e, EveryOperationRoutedToThePage) {
  using namespace OperationCases;
  Start();
  ASSERT_EQ(Http().Post("/api/sessions", {{"name", "ops"}}).Status, 201);
  ASSERT_EQ(WaitOnline({"ops"}).size(), 1) << Log();
  const auto VPage = Page("ops");
  ASSERT_TRUE(VPage) << "no debuggable page";
  const auto Request = [&](const char* PMethod, const char* PPath, const char* PBody) {
    return Http().Send(PMethod, "/api/sessions/ops" + QString::fromUtf8(PPath),
                       PBody ? QByteArray(PBody) : QByteArray(),
                       PBody ? QByteArray("application/json") : QByteArray());
  };
  for (const TCase& C : kCases) {
    VPage->Eval("__nuntioSim.clearCalls()");
    const THttpResult R = Request(C.Method, C.Path, C.Body);
    ASSERT_EQ(R.Status, 200) << C.Method << ' ' << C.Path << ' ' << R.Body.toStdString();
    for (const QString& VField : QString::fromLatin1(C.Fields).split(' ', Qt::SkipEmptyParts))
      EXPECT_TRUE(R.Json().contains(VField)) << C.Path << ": no " << VField.toStdString();
    QJsonArray VCalls;
    EXPECT_TRUE(PollFor([&] { return !(VCalls = VPage->CallsOf(C.Function)).isEmpty(); }, 20000))
        << C.Path << ": " << C.Function << " was not called";
    if (!VCalls.isEmpty())
      EXPECT_EQ(VCalls[0].toArray(), QJsonDocument::fromJson(C.Args).array())
          << C.Path << ": " << QJsonDocument(VCalls[0].toArray()).toJson().toStdString();
  }
  VPage->Eval("__nuntioSim.clearCalls()");
  for (const TRefused& C : kRefused) {
    const THttpResult R = Request(C.Method, C.Path, C.Body);
    EXPECT_EQ(R.Status, 400) << C.Method << ' ' << C.Path << ' ' << R.Body.toStdString();
    EXPECT_EQ(R.Json()["code"].toString().toStdString(), C.Code) << C.Path;
  }
  // A body member of the wrong kind is the gateway's own refusal, naming it.
  const THttpResult VWrongKind = Request("POST", "/groups", R"({"name":"G","participant":5})");
  EXPECT_EQ(VWrongKind.Status, 400);
  EXPECT_TRUE(VWrongKind.Json()["error"].toString().contains("\"participant\""));
  QThread::msleep(1500);
  for (const char* VFunction : kRefusedFunctions)
    EXPECT_TRUE(VPage->CallsOf(VFunction).isEmpty()) << VFunction << " was called";

  // A received picture: its event names the file by an id of the session, which the
  // gateway serves with the very bytes the decryptor wrote, whole or a range of them.
  const qint64 VBefore = ReadOutbox(Database()).isEmpty() ? 0 : ReadOutbox(Database()).last().Id;
  VPage->Eval(QStringLiteral("__nuntioSim.deliver('image', '%1', 'a foto')").arg(kAna));
  QString VMediaId;
  ASSERT_TRUE(PollFor(
      [&] {
        for (const TOutboxRow& R : ReadOutbox(Database(), VBefore))
          if (R.Type == "message" && R.Object()["body"] == "a foto")
            VMediaId = R.Object()["mediaId"].toString();
        return !VMediaId.isEmpty();
      },
      30000))
      << Log();
  EXPECT_TRUE(VMediaId.endsWith(".jpg")) << VMediaId.toStdString();
  QFile VSample(QStringLiteral(NUNTIO_SOURCE_DIR "/simulator/media/samples/image.jpg"));
  ASSERT_TRUE(VSample.open(QIODevice::ReadOnly));
  const QByteArray VPlain = VSample.readAll();
  const QString VMedia = "/api/sessions/ops/media/" + VMediaId;
  THttpResult VWhole;
  // The decryptor writes the file after the event: it is 404 until it is whole.
  EXPECT_TRUE(PollFor([&] { return (VWhole = Http().Get(VMedia)).Body == VPlain; }, 20000))
      << VWhole.Status << ' ' << VWhole.Body.size() << " bytes of " << VPlain.size();
  EXPECT_EQ(VWhole.Status, 200);
  EXPECT_EQ(VWhole.ContentType, "image/jpeg");
  EXPECT_EQ(VWhole.Header("Content-Length"), QByteArray::number(VPlain.size()));
  const auto Ranged = [&](const QByteArray& PRange) {
    return Http().Send("GET", VMedia, {}, {}, 10000, {{"Range", PRange}});
  };
  const THttpResult VHead = Ranged("bytes=0-9");
  EXPECT_EQ(VHead.Status, 206);
  EXPECT_EQ(VHead.Body, VPlain.left(10));
  EXPECT_EQ(VHead.Header("Content-Range"), "bytes 0-9/" + QByteArray::number(VPlain.size()));
  const THttpResult VTail = Ranged("bytes=-100");
  EXPECT_EQ(VTail.Status, 206);
  EXPECT_EQ(VTail.Body, VPlain.right(100));
  EXPECT_EQ(Ranged("bytes=" + QByteArray::number(VPlain.size()) + "-").Status, 416);

  // Nothing outside the session's media folder: a way out by "..", a link in the folder
  // (to the very file served above), another session's file, the encrypted download.
  const QString VOwnFolder = Folder("ops") + "/temp";
  ASSERT_TRUE(QFile::link(VOwnFolder + "/" + VMediaId, VOwnFolder + "/link.jpg"));
  ASSERT_EQ(Http().Post("/api/sessions", {{"name", "other"}, {"start", false}}).Status, 201);
  ASSERT_TRUE(QDir().mkpath(Folder("other") + "/temp"));
  {
    QFile VOther(Folder("other") + "/temp/theirs.jpg");
    ASSERT_TRUE(VOther.open(QIODevice::WriteOnly));
    VOther.write("their picture");
  }
  EXPECT_EQ(Http().Get("/api/sessions/other/media/theirs.jpg").Body, "their picture");
  for (const QString& VId :
       {QStringLiteral("..%2F..%2Fgateway.db"), QStringLiteral("link.jpg"),
        QStringLiteral("theirs.jpg"), QStringLiteral("..%2Fother%2Ftemp%2Ftheirs.jpg"),
        QString(VMediaId).replace(".jpg", ".enc")}) {
    const THttpResult R = Http().Get("/api/sessions/ops/media/" + VId);
    EXPECT_EQ(R.Status, 404) << VId.toStdString() << ' ' << R.Body.left(200).toStdString();
  }
  // Gone once removed (as MediaKeepDays removes old files).
  ASSERT_TRUE(QFile::remove(VOwnFolder + "/" + VMediaId));
  EXPECT_EQ(Http().Get(VMedia).Status, 404);
}
