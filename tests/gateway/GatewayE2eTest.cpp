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

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <algorithm>
#include <csignal>
#include <iostream>
#include <map>

#include "DevTools.h"
#include "GatewayTestSupport.h"
#include "SimServer.h"
#include "base/ProcessTree.h"
#include "gateway/ApiKey.h"

namespace {

const QByteArray kKey = "e2e-key-0123456789abcdefghijklmnopqrstuvw";
const QString kAna = QStringLiteral("5511987654321@c.us");

// Types of the outbox rows of PSession with an id above PAfter.
QStringList EventTypes(const QString& PDatabase, const QString& PSession, qint64 PAfter) {
  QStringList V;
  sqlite3* VDb = nullptr;
  if (sqlite3_open_v2(PDatabase.toLocal8Bit().constData(), &VDb, SQLITE_OPEN_READONLY, nullptr) ==
      SQLITE_OK) {
    sqlite3_stmt* S = nullptr;
    sqlite3_prepare_v2(
        VDb, "SELECT type, payload FROM outbox WHERE session = ?1 AND id > ?2 ORDER BY id", -1, &S,
        nullptr);
    const QByteArray VName = PSession.toUtf8();
    sqlite3_bind_text(S, 1, VName.constData(), int(VName.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(S, 2, PAfter);
    while (sqlite3_step(S) == SQLITE_ROW) {
      QString VType = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(S, 0)));
      if (VType == "session")
        VType +=
            ':' + QJsonDocument::fromJson(reinterpret_cast<const char*>(sqlite3_column_text(S, 1)))
                      .object()["state"]
                      .toString();
      V << VType;
    }
    sqlite3_finalize(S);
  }
  sqlite3_close(VDb);
  return V;
}

qint64 LastEventId(const QString& PDatabase) {
  sqlite3* VDb = nullptr;
  qint64 V = 0;
  if (sqlite3_open_v2(PDatabase.toLocal8Bit().constData(), &VDb, SQLITE_OPEN_READONLY, nullptr) ==
      SQLITE_OK) {
    sqlite3_stmt* S = nullptr;
    sqlite3_prepare_v2(VDb, "SELECT max(id) FROM outbox", -1, &S, nullptr);
    if (sqlite3_step(S) == SQLITE_ROW) V = sqlite3_column_int64(S, 0);
    sqlite3_finalize(S);
  }
  sqlite3_close(VDb);
  return V;
}

class GatewayE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    GatewayTestApp();
    ASSERT_TRUE(FDir.isValid());
    ASSERT_TRUE(FServer.start()) << FServer.errorString().toStdString();
    FGateway = std::make_unique<TGatewayProcess>(FDir.path() + "/gw");
    FRecords = FDir.path() + "/responses.jsonl";
  }
  void TearDown() override {
    if (FGateway->Process().state() != QProcess::NotRunning)
      EXPECT_EQ(FGateway->Stop(), 0) << Log();
    if (!QFileInfo::exists(FRecords)) return;
    QString VReport;
    EXPECT_TRUE(ResponsesMatchDocument(FRecords, VReport)) << VReport.toStdString();
    std::cout << VReport.toStdString();
  }

  void Start(const QByteArray& PExtra = {}) {
    const QByteArray VConfig =
        "[Gateway]\nPort=0\nApiKeyHash=" + ApiKey::HashText(kKey).toLatin1() +
        "\nBot=" NUNTIO_SOURCE_DIR
        "/tests/gateway/devtools-bot.py\nAnswerTimeout=60\nMaxUploadMB=1\n"
        "RequestTimeout=5\n" +
        PExtra + "[Session Enderecos Web]\nWeb Client=" +
        FServer.url(QStringLiteral("index.html?autoScan=1")).toString().toUtf8() + "\n";
    ASSERT_TRUE(FGateway->Start(VConfig, {"NUNTIO_TEST_BOT=" NUNTIO_BINARY_DIR "/bin/tnuntio-bot"}))
        << Log();
    FClient = std::make_unique<THttpClient>(FGateway->Port(), kKey, FRecords);
  }
  std::string Log() { return FGateway->Log().right(4000).toStdString(); }
  THttpClient& Http() { return *FClient; }
  QString Folder(const QString& PName) const { return FGateway->Folder() + "/sessions/" + PName; }
  QString Database() const { return FGateway->Folder() + "/gateway.db"; }

  // Waits until every one of PNames is online; their sessions, by name.
  QHash<QString, QJsonObject> WaitOnline(const QStringList& PNames, int PTimeoutMs = 150000) {
    QHash<QString, QJsonObject> V;
    WaitFor(
        [&] {
          for (const QString& N : PNames) {
            const QJsonObject O = Http().Get("/api/sessions/" + N).Json();
            if (O["status"] != "online" || !O["number"].isString()) return false;
            V[N] = O;
          }
          return true;
        },
        PTimeoutMs, 500);
    return V;
  }

  // The page of PName's bot.
  std::unique_ptr<TDevTools> Page(const QString& PName) {
    QFile VPort(Folder(PName) + "/devtools.port");
    if (!VPort.open(QIODevice::ReadOnly)) return nullptr;
    auto V = std::make_unique<TDevTools>(quint16(VPort.readAll().toUInt()));
    return V->Attach("index.html", 30000) ? std::move(V) : nullptr;
  }

  QTemporaryDir FDir;
  TSimServer FServer;
  std::unique_ptr<TGatewayProcess> FGateway;
  std::unique_ptr<THttpClient> FClient;
  QString FRecords;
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
  const QHash<qint64, qint64> VPss = ProcessTree::PssBytes(VRoots);
  const QHash<qint64, QList<qint64>> VTrees = ProcessTree::Trees(VRoots);
  QList<double> VMiB;
  for (const qint64 R : VRoots) VMiB << VPss.value(R) / 1048576.0;
  std::sort(VMiB.begin(), VMiB.end());
  double VSum = 0;
  for (const double M : VMiB) VSum += M;
  std::cout << "[ memory ] 10 idle sessions, PSS per process tree: median "
            << (VMiB[4] + VMiB[5]) / 2 << " MiB, min " << VMiB.first() << ", max " << VMiB.last()
            << ", total " << VSum
            << " MiB; processes in the first tree: " << VTrees.value(VRoots[0]).size() << "\n";
  for (const QString& N : VNames)
    std::cout << "[ memory ] " << N.toStdString() << ": "
              << Http().Get("/api/sessions/" + N).Json()["memoryBytes"].toInteger() / 1048576
              << " MiB (gateway's figure)\n";
}

}  // namespace
