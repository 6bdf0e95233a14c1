// The gateway's units in process: the outbox and its lock, the API key, the
// configuration's refusals, the route table against the OpenAPI document, uploads that
// never leave their folder, the login code picture read back by an independent
// decoder; webhook signing, back-off and order, and the outbox's retention.

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QThread>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "GatewayTestSupport.h"
#include "QRDecode.h"
#include "gateway/Api.h"
#include "gateway/ApiKey.h"
#include "gateway/GatewayConfig.h"
#include "gateway/HttpServer.h"
#include "gateway/LoginCode.h"
#include "gateway/RequestInput.h"
#include "gateway/Routes.h"
#include "gateway/Store.h"
#include "gateway/Uploads.h"
#include "gateway/Webhooks.h"

namespace {

// Serializes the object to compact JSON and hands over both forms, so the payload bytes and the
// object of a draft cannot disagree. The order of the braces is session, type, payload bytes,
// object.
TEventDraft Draft(const QString& PSession, const QString& PType, const QJsonObject& PObject) {
  return {PSession, PType, QJsonDocument(PObject).toJson(QJsonDocument::Compact), PObject};
}

// Gives an empty array both for an empty file and for one that cannot be opened. Callers that need
// the difference check the size or content of what they get.
QByteArray ReadFile(const QString& PPath) {
  QFile f(PPath);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Ids are gathered over two commits and two sessions, then the file is closed, reopened, edited
// from outside and opened once more. Each block ends the life of its store, which matters because
// an open store keeps another from opening the same file.
TEST(GatewayStore, OutboxIdsIncreaseAcrossSessionsAndReopenings) {
  QTemporaryDir VDir;
  const QString VFile = VDir.filePath("gateway.db");
  // Declared outside the blocks, since the ids of the first store are compared with the one handed
  // out by the last.
  QList<qint64> VIds;
  {
    TGatewayStore VStore;
    QString VError;
    ASSERT_TRUE(VStore.Open(VFile, VError)) << VError.toStdString();
    // The lock file keeps a second gateway off the same database.
    TGatewayStore VSecond;
    // VStore is still open here, so this refusal comes from the lock and not from the file, which
    // had just opened without trouble.
    EXPECT_FALSE(VSecond.Open(VFile, VError));
    EXPECT_TRUE(VError.contains("in use")) << VError.toStdString();

    // Two events of different sessions go in with one call and come back in the order of the
    // drafts: VIds[0] is the hello of a and VIds[1] the status of b. The answer appended next
    // becomes VIds[2].
    const auto VFirst =
        VStore.Append({Draft("a", "hello", {{"pid", 1}}), Draft("b", "status", {{"status", "x"}})});
    ASSERT_TRUE(VFirst);
    // Accents and quotes in the text show that JSON escaping and the encoding survive the way into
    // the database and back.
    const auto VNext =
        VStore.Append({Draft("a", "answer", {{"id", 7}, {"text", QStringLiteral("olá \"ç\"")}})});
    ASSERT_TRUE(VNext);
    for (const auto& E : *VFirst + *VNext) VIds << E.Id;
    EXPECT_TRUE(std::is_sorted(VIds.begin(), VIds.end()) && VIds.front() < VIds.back());
    EXPECT_TRUE((*VNext)[0].Time.endsWith('Z'));

    // The arguments are the id to start after, the session and the most rows to return. Session a
    // has two of the three events, and the one of b must not show.
    const QList<TOutboxEvent> VOfA = VStore.EventsAfter(0, "a", 100);
    ASSERT_EQ(VOfA.size(), 2);
    EXPECT_EQ(VOfA[1].Object["text"].toString(), QStringLiteral("olá \"ç\""));
    // An empty session name takes in all sessions: after the first of three ids, two rows are
    // left.
    EXPECT_EQ(VStore.EventsAfter(VIds[0], {}, 100).size(), 2);
    EXPECT_EQ(VStore.LastEvent("b", "status")->Id, VIds[1]);
  }
  // Reopened, with the newest row gone: the next id is still above every one handed out.
  {
    QString VError;
    TGatewayStore VStore;
    ASSERT_TRUE(VStore.Open(VFile, VError)) << VError.toStdString();
    // This store is opened only to count the rows. It closes at the end of the block, before the
    // row is deleted through a connection of the test's own.
    EXPECT_EQ(VStore.EventsAfter(0, {}, 100).size(), 3);
  }
  sqlite3* VDb = nullptr;
  ASSERT_EQ(sqlite3_open(VFile.toLocal8Bit().constData(), &VDb), SQLITE_OK);
  // With ids 1, 2 and 3 this removes 3, so the highest id left is 2. Numbering from the highest
  // row would hand out 3 again, and a reader that had already gone past 3 would miss the new
  // event.
  EXPECT_EQ(
      sqlite3_exec(VDb,
                   qPrintable(QStringLiteral("DELETE FROM outbox WHERE id = %1").arg(VIds.back())),
                   nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(VDb);
  TGatewayStore VStore;
  QString VError;
  ASSERT_TRUE(VStore.Open(VFile, VError));
  const auto VLater = VStore.Append({Draft("a", "status", {})});
  ASSERT_TRUE(VLater);
  // Compared with the deleted id, not with the highest one still in the table.
  EXPECT_GT((*VLater)[0].Id, VIds.back());
}

// Pages in the store's log, from the header of its index (read without taking part).
quint32 LogPages(const QString& PFile) {
  // SQLite keeps the index of the log in the -shm file, and its header holds the number of the
  // last valid frame in the four bytes from offset 16. Twenty bytes are therefore enough, and no
  // SQLite connection is opened that could affect the log being measured.
  const QByteArray VHeader = ReadFile(PFile + "-shm").left(20);
  quint32 V = 0;
  // The number is in the machine's own byte order, so a plain copy is right. A missing or shorter
  // file counts as 0 pages.
  if (VHeader.size() == 20) std::memcpy(&V, VHeader.constData() + 16, sizeof V);
  return V;
}

// The log is copied back by a thread of the store's own, not by the commits: it must
// still start over once commits pause, and stay bounded when they never do; and it
// outlives the store, so a reopened gateway writes over it in place instead of growing
// a new one.
TEST(GatewayStore, TheLogStartsOverStaysBoundedAndOutlivesTheStore) {
  QTemporaryDir VDir;
  const QString VFile = VDir.filePath("gateway.db");
  constexpr int kCommits = 1200;  // about 6,000 pages of log if nothing were copied back
  // One such payload fills most of a 4,096-byte page, so each commit adds several pages to the log
  // and few commits are needed to reach the thresholds.
  const QJsonObject VBig{{"text", QString(3500, u'x')}};
  qint64 VMaxLog = 0;
  // Counts each event of all three phases, one event per commit, to be compared with the rows
  // found after reopening.
  int VCommits = 0;
  {
    TGatewayStore VStore;
    QString VError;
    ASSERT_TRUE(VStore.Open(VFile, VError)) << VError.toStdString();
    // Past a checkpoint's threshold, then paced: the thread catches up and the next
    // commit starts the log over (the committing thread would only at twice as many).
    while (LogPages(VFile) < 1100) {
      ASSERT_TRUE(VStore.Append({Draft("a", "message", VBig)}));
      ++VCommits;
    }
    // At most 50 rounds of 100 ms, so about five seconds for the thread to catch up. The loop ends
    // at the first commit that finds the log started over.
    bool VStartedOver = false;
    for (int i = 0; i < 50 && !VStartedOver; ++i) {
      // The pause comes before the commit because copying the log back does not shorten it by
      // itself: it is the next write that begins again at the front.
      QThread::msleep(100);
      ASSERT_TRUE(VStore.Append({Draft("a", "status", {})}));
      ++VCommits;
      // The log held at least 1,100 pages before this phase and a small commit adds only a few, so
      // a count below 100 can only mean a fresh start.
      VStartedOver = LogPages(VFile) < 100;
    }
    EXPECT_TRUE(VStartedOver) << LogPages(VFile) << " pages";
    // Without a pause.
    for (int i = 0; i < kCommits; ++i, ++VCommits) {
      ASSERT_TRUE(VStore.Append({Draft("a", "message", VBig)}));
      // Measured after every commit, because the bound must hold throughout and not just at the
      // end.
      VMaxLog = std::max(VMaxLog, QFileInfo(VFile + "-wal").size());
    }
  }
  // 12 << 20 is 12,582,912 bytes. With 4,096 bytes of page and 24 of frame header that is about
  // 3,050 pages, half of what the commits would write if nothing were copied back.
  EXPECT_LT(VMaxLog, 12 << 20);
  // By default SQLite deletes the log when the last connection closes. Here it has to be present
  // after the store is gone.
  EXPECT_GT(QFileInfo(VFile + "-wal").size(), 0);
  TGatewayStore VStore;
  QString VError;
  ASSERT_TRUE(VStore.Open(VFile, VError)) << VError.toStdString();
  // The limit of 4,800 rows lies well above the commits made (a few hundred, at most 50, then
  // 1,200), so it cannot cut the list short. An equal count means that no commit was lost by
  // starting the log over or by reopening.
  EXPECT_EQ(VStore.EventsAfter(0, "a", 4 * kCommits).size(), VCommits);
}

// A row is a name, the automatic reply flag, what is wanted of the session and its creation time.
// The calls add, refuse, change and remove rows, and what is left at the end shows that each
// touched only its own row.
TEST(GatewayStore, SessionsKeepWhatIsWanted) {
  QTemporaryDir VDir;
  TGatewayStore VStore;
  QString VError;
  ASSERT_TRUE(VStore.Open(VDir.filePath("gateway.db"), VError));
  EXPECT_TRUE(VStore.AddSession({"a", true, TWanted::Run, "t"}));
  // The refused row differs from the first in its flag. The check of AutoReply below therefore
  // also shows that the refusal did not overwrite the row already there.
  EXPECT_FALSE(VStore.AddSession({"a", false, TWanted::Stop, "t"})) << "names are unique";
  EXPECT_TRUE(VStore.AddSession({"b", false, TWanted::Stop, "t"}));
  EXPECT_TRUE(VStore.SetWanted("a", TWanted::LoggedOut));
  EXPECT_TRUE(VStore.RemoveSession("b"));
  const QList<TSessionRow> VRows = VStore.Sessions();
  ASSERT_EQ(VRows.size(), 1);
  EXPECT_EQ(VRows[0].Name, "a");
  EXPECT_TRUE(VRows[0].AutoReply);
  EXPECT_EQ(VRows[0].Wanted, TWanted::LoggedOut);
}

// The key goes through its text form and back before it is matched, the same way a hash written in
// a configuration is used. Only the results are checked here; no time is measured.
TEST(GatewayApiKey, HashAndConstantTimeMatch) {
  const QByteArray VKey = ApiKey::NewKey();
  ASSERT_EQ(VKey.size(), 43);
  EXPECT_NE(ApiKey::NewKey(), VKey);
  const auto VHash = ApiKey::ParseHashText(ApiKey::HashText(VKey));
  ASSERT_TRUE(VHash);
  EXPECT_TRUE(ApiKey::Matches(VKey, *VHash));
  // Each wrong key is close to the right one in its own way: nothing at all, one character short,
  // one too many, another case, another first character. A comparison over the shorter length only
  // would let some of them through.
  for (const QByteArray& VWrong : {QByteArray(), VKey.left(42), VKey + "x", VKey.toUpper(),
                                   QByteArray(VKey).replace(0, 1, "~")})
    EXPECT_FALSE(ApiKey::Matches(VWrong, *VHash)) << VWrong.toStdString();
  // The SHA-256 of "abc", a published check value.
  EXPECT_EQ(ApiKey::HashText("abc"),
            "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Besides the empty text these are a hash without its prefix, one that is too short, one with
  // letters that are not hexadecimal, and a well-formed hash of another algorithm. The prefix is
  // part of the format and not optional.
  for (const char* VBad :
       {"", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", "sha256:ba7816",
        "sha256:zz7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
        "md5:900150983cd24fb0d6963f7d28e17f72"})
    EXPECT_FALSE(ApiKey::ParseHashText(VBad)) << VBad;
}

// Each case is a whole configuration file. Without a key only loopback addresses are accepted, and
// any value out of range or not wholly a number is refused instead of falling back to the default.
TEST(GatewayConfig, RefusesWhatWouldLeaveItOpenOrMisread) {
  const QString VHash = ApiKey::HashText("k");
  struct TCase {
    const char* Lines;
    bool Ok;
    const char* ErrorPart;
  };
  const TCase VCases[] = {
      {"", true, ""},
      {"[Gateway]\nAddress=0.0.0.0\n", false, "ApiKeyHash"},
      {"[Gateway]\nAddress=192.168.1.10\n", false, "ApiKeyHash"},
      {"[Gateway]\nAddress=::\n", false, "ApiKeyHash"},
      {"[Gateway]\nAddress=::1\n", true, ""},
      {"[Gateway]\nAddress=127.0.0.2\n", true, ""},
      {"[Gateway]\nAddress=localhost\n", false, "IP address"},
      {"[Gateway]\nAddress=0.0.0.0\nApiKeyHash=HASH\n", true, ""},
      {"[Gateway]\nApiKeyHash=sha256:1234\n", false, "ApiKeyHash"},
      {"[Gateway]\nApiKeyHash=secret\n", false, "ApiKeyHash"},
      {"[Gateway]\nPort=80a\n", false, "Port"},
      {"[Gateway]\nPort=70000\n", false, "Port"},
      {"[Gateway]\nMaxUploadMB=0\n", false, "MaxUploadMB"},
      {"[Gateway]\nMaxUploadMB=16\n", true, ""},
      {"[Gateway]\nMaxUploadMB=17\n", false, "MaxUploadMB"},  // more than a bot sends
      {"[Gateway]\nWebhookTries=0\n", false, "WebhookTries"},
      {"[Gateway]\nWebhookTimeout=1s\n", false, "WebhookTimeout"},
      {"[Gateway]\nRetentionRows=10\n", false, "RetentionRows"},
      {"[Gateway]\nHeaderTimeout=0\n", false, "HeaderTimeout"},
      {"[Gateway]\nMaxRequests=0\n", false, "MaxRequests"},
      {"[Gateway]\nMaxQueued=-1\n", false, "MaxQueued"},
      {"[Gateway]\nMaxClientConnections=x\n", false, "MaxClientConnections"},
  };
  for (const TCase& C : VCases) {
    // A new folder for each case, so no case can read the file of the one before.
    QTemporaryDir VDir;
    QFile VFile(VDir.filePath("gw.ini"));
    ASSERT_TRUE(VFile.open(QIODevice::WriteOnly));
    VFile.write(QByteArray(C.Lines).replace("HASH", VHash.toLatin1()));
    // Closed before it is read: until then the lines may still be in the buffer of QFile.
    VFile.close();
    QString VError;
    const auto VConfig = TGatewayConfig::Read(VFile.fileName(), "/opt/gw/", VError);
    EXPECT_EQ(bool(VConfig), C.Ok) << C.Lines << VError.toStdString();
    // The message must name the setting at fault, so a case refused for some other reason does not
    // pass unnoticed.
    if (!C.Ok) EXPECT_TRUE(VError.contains(C.ErrorPart)) << C.Lines << VError.toStdString();
  }
}

// The shipped configuration states the crowd's bounds the gateway applies without it.
TEST(GatewayConfig, ShippedFileStatesTheDefaultBounds) {
  QString VError;
  // The macro is a string literal, joined to the path by the compiler. The test reads the file in
  // the source tree, not an installed copy.
  const auto VShipped =
      TGatewayConfig::Read(NUNTIO_SOURCE_DIR "/docs/tnuntio-gateway.ini", "/opt/gw/", VError);
  ASSERT_TRUE(VShipped) << VError.toStdString();
  // Default-constructed, so it holds the values used when a file says nothing.
  const TGatewayConfig VDefault;
  EXPECT_EQ(VShipped->HeaderTimeoutMs, VDefault.HeaderTimeoutMs);
  EXPECT_EQ(VShipped->RequestTimeoutMs, VDefault.RequestTimeoutMs);
  EXPECT_EQ(VShipped->MaxConnections, VDefault.MaxConnections);
  EXPECT_EQ(VShipped->MaxClientConnections, VDefault.MaxClientConnections);
  EXPECT_EQ(VShipped->MaxRequests, VDefault.MaxRequests);
  EXPECT_EQ(VShipped->MaxQueued, VDefault.MaxQueued);
  // The HTTP server has defaults of its own. A bound is thus written in three places, the shipped
  // file, the configuration and the server options, and whoever changes one of them must change
  // all three for this test to pass.
  const THttpOptions VServer;
  EXPECT_EQ(VServer.HeaderTimeoutMs, VDefault.HeaderTimeoutMs);
  EXPECT_EQ(VServer.MaxConnections, VDefault.MaxConnections);
  EXPECT_EQ(VServer.MaxClientConnections, VDefault.MaxClientConnections);
  EXPECT_EQ(VServer.MaxRequests, VDefault.MaxRequests);
  EXPECT_EQ(VServer.MaxQueued, VDefault.MaxQueued);
}

// Relative paths are taken from the folder of the configuration file, while the bot program is
// looked for in the program folder given as the second argument. Units are converted on the way: 2
// MB becomes 2,097,152 bytes and 30 seconds become 30,000 ms.
TEST(GatewayConfig, PathsAndSessionSettings) {
  QTemporaryDir VDir;
  QFile VFile(VDir.filePath("gw.ini"));
  ASSERT_TRUE(VFile.open(QIODevice::WriteOnly));
  VFile.write(
      "[Gateway]\nSessionsFolder=data/s\nMaxUploadMB=2\n"
      "[Session Enderecos Web]\nWeb Client=http://127.0.0.1:1/index.html?autoScan=1\n"
      "[Session Bot]\nStartTimeout=30\n[Other]\nx=1\n");
  VFile.close();
  QString VError;
  const auto V = TGatewayConfig::Read(VFile.fileName(), "/opt/gw/", VError);
  ASSERT_TRUE(V) << VError.toStdString();
  EXPECT_EQ(V->Database, VDir.path() + "/gateway.db");
  EXPECT_EQ(V->SessionsFolder, VDir.path() + "/data/s");
  EXPECT_EQ(V->BotProgram, "/opt/gw/tnuntio-bot");
  EXPECT_EQ(V->MaxUploadBytes, 2 * 1024 * 1024);
  EXPECT_EQ(V->BotStartTimeoutMs, 30000);
  // The two are Web Client and StartTimeout. The section [Other] lacks the word Session in front
  // and is left out, and StartTimeout counts both as a session setting and as the gateway's own
  // wait for the bot.
  ASSERT_EQ(V->SessionSettings.size(), 2);
  // The word Session and the blank after it are removed; the rest of the heading, blanks included,
  // is the section.
  EXPECT_EQ(V->SessionSettings[0].Section, "Enderecos Web");
  EXPECT_EQ(V->SessionSettings[0].Key, "Web Client");
  // The value has a second equals sign, a question mark and colons of its own. Only the first
  // equals sign of a line divides key and value.
  EXPECT_EQ(V->SessionSettings[0].Value, "http://127.0.0.1:1/index.html?autoScan=1");
}

// A container is configured through a few variables: each wins over the file when it is
// set and not empty, and a bad value is refused naming the variable it came from.
TEST(GatewayConfig, StartKeysFromTheEnvironmentWinOverTheFile) {
  const QString VHash = ApiKey::HashText("k");
  // The key is written here in lower case on purpose: the variable has to replace this setting
  // whatever the case of its letters.
  const QByteArray VFileLines =
      "[Gateway]\nAddress=127.0.0.1\nPort=8088\n"
      "[Session Enderecos Web]\nweb client=https://file.invalid/\n[Session Bot]\nStartTimeout=30\n";
  struct TCase {
    QStringList Variables;
    const char* Address;  // nullptr: refused
    quint16 Port;
    bool Key;
    const char* WebClient;
    const char* PageScript;  // "": no such session setting
    const char* ErrorPart;
  };
  // The first case is the file alone, and the second must give the same result with variables that
  // are set but empty. The open address without a key hash is refused, just as it is when it comes
  // from the file. In the last case the names lack the prefix, so they change nothing.
  const TCase VCases[] = {
      {{}, "127.0.0.1", 8088, false, "https://file.invalid/", "", ""},
      {{"TNUNTIO_ADDRESS=", "TNUNTIO_PORT=", "TNUNTIO_WEB_CLIENT="},
       "127.0.0.1",
       8088,
       false,
       "https://file.invalid/",
       "",
       ""},
      {{"TNUNTIO_ADDRESS=0.0.0.0", "TNUNTIO_PORT=9000", "TNUNTIO_API_KEY_HASH=" + VHash,
        "TNUNTIO_WEB_CLIENT=http://127.0.0.1:1/index.html", "TNUNTIO_PAGE_SCRIPT=/data/js.abr"},
       "0.0.0.0",
       9000,
       true,
       "http://127.0.0.1:1/index.html",
       "/data/js.abr",
       ""},
      {{"TNUNTIO_ADDRESS=0.0.0.0"}, nullptr, 0, false, "", "", "TNUNTIO_ADDRESS=0.0.0.0"},
      {{"TNUNTIO_ADDRESS=here"}, nullptr, 0, false, "", "", "TNUNTIO_ADDRESS=here"},
      {{"TNUNTIO_PORT=80a"}, nullptr, 0, false, "", "", "TNUNTIO_PORT=80a"},
      {{"TNUNTIO_API_KEY_HASH=secret"}, nullptr, 0, false, "", "", "TNUNTIO_API_KEY_HASH"},
      {{"Address=0.0.0.0", "PORT=1"}, "127.0.0.1", 8088, false, "https://file.invalid/", "", ""},
  };
  // One file serves all the cases, so whatever differs between them comes from the variables.
  QTemporaryDir VDir;
  QFile VFile(VDir.filePath("gw.ini"));
  ASSERT_TRUE(VFile.open(QIODevice::WriteOnly));
  VFile.write(VFileLines);
  VFile.close();
  for (const TCase& C : VCases) {
    SCOPED_TRACE(C.Variables.join(' ').toStdString());
    QProcessEnvironment VEnvironment;
    // Split at the first equals sign only, so a value may have more of them: A=b=c gives the name
    // A and the value b=c. A line ending in the sign gives a variable that is set to an empty
    // text.
    for (const QString& VLine : C.Variables)
      VEnvironment.insert(VLine.section('=', 0, 0), VLine.section('=', 1));
    QString VError;
    const auto V = TGatewayConfig::Read(VFile.fileName(), "/opt/gw/", VError, VEnvironment);
    ASSERT_EQ(bool(V), C.Address != nullptr) << VError.toStdString();
    if (!V) {
      // For the address and the port the expected text holds the value too; for the key hash only
      // the name of the variable is looked for.
      EXPECT_TRUE(VError.contains(C.ErrorPart)) << VError.toStdString();
      continue;
    }
    EXPECT_EQ(V->Address.toString(), C.Address);
    EXPECT_EQ(V->Port, C.Port);
    EXPECT_EQ(V->HasKey(), C.Key);
    // No variable stands for this setting, so it must come from the file in each accepted case.
    EXPECT_EQ(V->BotStartTimeoutMs, 30000);
    // Section and key are joined in lower case, which lets the checks find a setting whichever
    // spelling was kept, that of the file or that of the variable.
    QHash<QString, QString> VSettings;
    for (const TSessionSetting& S : V->SessionSettings)
      VSettings.insert(S.Section.toLower() + '/' + S.Key.toLower(), S.Value);
    // The test is on the first character of the text: an empty one leaves two settings, the web
    // client and the start timeout, and any other adds the page script as the third.
    EXPECT_EQ(VSettings.size(), *C.PageScript ? 3 : 2);  // one setting for each key
    EXPECT_EQ(VSettings.value("enderecos web/web client"), C.WebClient);
    // A missing entry gives a null QString, which compares equal to the empty text, so this line
    // also checks that the setting is absent.
    EXPECT_EQ(VSettings.value("tnuntio comp/caminho js"), C.PageScript);
  }

  // A session's start reads the file again: the environment still wins over it.
  QProcessEnvironment VEnvironment;
  VEnvironment.insert("TNUNTIO_WEB_CLIENT", "http://127.0.0.1:2/");
  QString VError;
  const auto V = TGatewayConfig::Read(VFile.fileName(), "/opt/gw/", VError, VEnvironment);
  ASSERT_TRUE(V) << VError.toStdString();
  // Truncated and rewritten after Read has returned, so the values checked below cannot come from
  // the first reading.
  ASSERT_TRUE(VFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
  VFile.write("[Session Enderecos Web]\nWeb Client=https://changed.invalid/\n[Session Bot]\nx=1\n");
  VFile.close();
  // No environment is passed here: the configuration object has to remember the one given to Read.
  const QList<TSessionSetting> VNow = V->CurrentSessionSettings();
  ASSERT_EQ(VNow.size(), 2);
  EXPECT_EQ(VNow[0].Value, "http://127.0.0.1:2/");
  // The key x exists only in the rewritten file, which proves that the file was read again. The
  // start timeout of the old text must be gone, hence the two entries.
  EXPECT_EQ(VNow[1].Key, "x");
}

// Every route is in the document and every operation of the document is routed.
TEST(GatewayRoutes, TableAndOpenApiDocumentAgree) {
  const QJsonObject VDoc =
      QJsonDocument::fromJson(ReadFile(NUNTIO_SOURCE_DIR "/docs/openapi.json")).object();
  ASSERT_FALSE(VDoc.isEmpty());
  // Both sets hold texts such as "GET /health", so they can be compared and subtracted directly.
  QSet<QString> VDocumented, VRouted;
  const QJsonObject VPaths = VDoc["paths"].toObject();
  // The keys under a path are the methods in lower case, except for "parameters", which OpenAPI
  // allows beside them for what the operations share.
  for (auto It = VPaths.begin(); It != VPaths.end(); ++It)
    for (const QString& VMethod : It.value().toObject().keys())
      if (VMethod != "parameters") VDocumented << VMethod.toUpper() + ' ' + It.key();
  for (const TRoute& R : Routes()) {
    // Built from pointer and size, so the table's text needs no terminating zero.
    VRouted << QString::fromLatin1(R.Method.data(), R.Method.size()) + ' ' +
                   QString::fromLatin1(R.Path.data(), R.Path.size());
    // The public routes are exactly the ones the document exempts from the key.
    const QJsonObject VOperation =
        VPaths[QString::fromLatin1(R.Path.data(), R.Path.size())]
            .toObject()[QString::fromLatin1(R.Method.data(), R.Method.size()).toLower()]
            .toObject();
    // In OpenAPI an empty security list on an operation lifts the requirement set for the whole
    // document, while a missing one inherits it. Both read as an empty array, so the presence of
    // the key is tested too.
    EXPECT_EQ(R.Public,
              VOperation.contains("security") && VOperation["security"].toArray().isEmpty())
        << R.Path;
  }
  // On a failure the two differences tell which side lacks the operation.
  EXPECT_EQ(VRouted, VDocumented) << "only routed: "
                                  << (VRouted - VDocumented).values().join(", ").toStdString()
                                  << "; only documented: "
                                  << (VDocumented - VRouted).values().join(", ").toStdString();
}

// The path is split at its slashes before percent signs are decoded, so an encoded slash stays
// within one parameter: "..%2Fetc" reaches the handler as "../etc". Empty segments are not
// skipped, which is why a trailing or doubled slash finds no route.
TEST(GatewayRoutes, Matching) {
  struct TCase {
    const char* Method;
    const char* Path;
    TRouteId Id;
    bool Found;
    const char* Param;
  };
  // In the rows without a match the route id is a filler and is not compared.
  const TCase VCases[] = {
      {"GET", "/api/sessions", TRouteId::ListSessions, true, ""},
      {"POST", "/api/sessions", TRouteId::CreateSession, true, ""},
      {"GET", "/api/sessions/alpha", TRouteId::GetSession, true, "alpha"},
      {"GET", "/api/sessions/..%2Fetc", TRouteId::GetSession, true, "../etc"},
      {"GET", "/api/sessions/alpha/qr.png", TRouteId::QrPng, true, "alpha"},
      {"POST", "/api/sessions/alpha/messages/file", TRouteId::SendFile, true, "alpha"},
      {"GET", "/api/sessions/", TRouteId::Health, false, ""},
      {"GET", "/api/sessions/alpha/", TRouteId::Health, false, ""},
      {"GET", "/api/sessions/../etc/passwd", TRouteId::Health, false, ""},
      {"GET", "//health", TRouteId::Health, false, ""},
      {"GET", "health", TRouteId::Health, false, ""},
      {"PUT", "/api/sessions/alpha", TRouteId::Health, false, ""},
  };
  for (const TCase& C : VCases) {
    const TRouteMatch M = MatchRoute(C.Method, C.Path);
    // An assertion and not an expectation, since the lines below follow the route pointer.
    ASSERT_EQ(M.Route != nullptr, C.Found) << C.Method << ' ' << C.Path;
    if (!C.Found) continue;
    EXPECT_EQ(M.Route->Id, C.Id) << C.Path;
    EXPECT_EQ(M.Params.empty() ? std::string() : M.Params[0], C.Param) << C.Path;
  }
  // The path is known but not with this method. There is no route, yet the result says so and
  // lists the methods that would do, in the form of an Allow header.
  const TRouteMatch V = MatchRoute("PUT", "/api/sessions/alpha");
  EXPECT_TRUE(V.OtherMethod);
  EXPECT_EQ(V.Allow, "GET, DELETE");
}

// Goes through the life of an upload: stored in a folder of its own beneath send, removed, refused
// for a bad name or a linked folder, and swept away when it was left behind.
TEST(GatewayUploads, StoredBeneathTheSendFolderOnly) {
  QTemporaryDir VDir;
  const QString VSession = VDir.filePath("alpha");
  ASSERT_TRUE(QDir().mkpath(VSession));
  // The length is given because the data begins with a zero byte, at which a plain C string would
  // end.
  const QByteArray VData("\x00\x01binary\xff\n", 10);
  QString VError;
  const auto VUpload = Uploads::Store(VSession, QStringLiteral("relatório ç.pdf"), VData, VError);
  ASSERT_TRUE(VUpload) << VError.toStdString();
  // The random part is in the folder and the file keeps the name the client gave, so two uploads
  // of the same name do not meet.
  EXPECT_TRUE(VUpload->File.startsWith(VSession + "/send/upload-"));
  EXPECT_TRUE(VUpload->File.endsWith(QStringLiteral("/relatório ç.pdf")));
  EXPECT_EQ(ReadFile(VUpload->File), VData);
  struct stat VInfo {};
  ASSERT_EQ(::stat(VUpload->File.toLocal8Bit().constData(), &VInfo), 0);
  // Readable and writable by the owner alone, whatever else the file system would allow.
  EXPECT_EQ(VInfo.st_mode & 0777, 0600u);
  Uploads::Remove(*VUpload);
  // Remove takes the upload's folder along with the file, so no empty folders pile up.
  EXPECT_FALSE(QFileInfo::exists(VUpload->Folder));

  // Nothing, the two dot names, both kinds of slash, a line break, a zero character and a name one
  // character too long. The longest name allowed, 200, is checked after the loop.
  for (const QString& VBad :
       {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("../x"),
        QStringLiteral("a/b"), QStringLiteral("a\\b"), QStringLiteral("a\nb"),
        QString(QChar(0)) + "x", QString(201, u'a')}) {
    EXPECT_FALSE(Uploads::ValidFileName(VBad)) << VBad.toStdString();
    // Store has to refuse these names by itself and not rely on the caller having asked
    // ValidFileName first.
    EXPECT_FALSE(Uploads::Store(VSession, VBad, VData, VError)) << VBad.toStdString();
  }
  EXPECT_TRUE(Uploads::ValidFileName(QString(200, u'a')));

  // A send folder (or session folder) that is a link is not followed.
  const QString VOther = VDir.filePath("other");
  ASSERT_TRUE(QDir().mkpath(VOther));
  const QString VLinked = VDir.filePath("linked");
  ASSERT_TRUE(QDir().mkpath(VLinked));
  // Here only the send folder is a link. The next case links the session folder itself, one level
  // higher.
  ASSERT_EQ(
      ::symlink(VOther.toLocal8Bit().constData(), (VLinked + "/send").toLocal8Bit().constData()),
      0);
  EXPECT_FALSE(Uploads::Store(VLinked, "x.txt", VData, VError));
  ASSERT_EQ(::symlink(VOther.toLocal8Bit().constData(),
                      VDir.filePath("session-link").toLocal8Bit().constData()),
            0);
  EXPECT_FALSE(Uploads::Store(VDir.filePath("session-link"), "x.txt", VData, VError));
  // Both refusals must come before anything is created: the target of the links is still empty.
  EXPECT_TRUE(QDir(VOther).isEmpty());

  // The sweep takes leftover upload folders, nothing else, and never goes through a link.
  const auto VLeft = Uploads::Store(VSession, "left.txt", VData, VError);
  ASSERT_TRUE(VLeft);
  // Opening the file for writing creates it, and the temporary object closes it at once.
  ASSERT_TRUE(QFile(VOther + "/keep.txt").open(QIODevice::WriteOnly));
  // The name begins like that of an upload folder, so the sweep does look at it. Following the
  // link would delete keep.txt in the other folder. What becomes of the link itself is not
  // checked.
  ASSERT_EQ(::symlink(VOther.toLocal8Bit().constData(),
                      (VSession + "/send/upload-link").toLocal8Bit().constData()),
            0);
  ASSERT_TRUE(QFile(VSession + "/send/mine.txt").open(QIODevice::WriteOnly));
  Uploads::Sweep(VSession);
  EXPECT_FALSE(QFileInfo::exists(VLeft->Folder));
  EXPECT_TRUE(QFileInfo::exists(VSession + "/send/mine.txt"));
  EXPECT_TRUE(QFileInfo::exists(VOther + "/keep.txt"));
}

// The picture goes through PNG and back into pixels before it is decoded, so the check covers what
// a client receives. The two texts differ greatly in length and so lead to codes of different
// size.
TEST(GatewayLoginCode, PngReadsBackAsItsText) {
  for (const QByteArray& VText : {QByteArray("2@abc,def,ghi=="), QByteArray(900, 'x')}) {
    const auto VPng = LoginCode::Png(VText);
    ASSERT_TRUE(VPng);
    QImage VImage;
    ASSERT_TRUE(VImage.loadFromData(*VPng, "PNG"));
    // The decoder takes one byte of brightness per pixel. QImage pads each row to a multiple of
    // four bytes, so the length of a row is passed apart from the width: 33 pixels take 36 bytes.
    VImage = VImage.convertToFormat(QImage::Format_Grayscale8);
    const TDecoded VDecoded = DecodeLuminance(VImage.constBits(), VImage.width(), VImage.height(),
                                              int(VImage.bytesPerLine()));
    ASSERT_TRUE(VDecoded.Valid);
    EXPECT_EQ(VDecoded.Bytes, VText.toStdString());
    EXPECT_EQ(VDecoded.EcLevel, "M");
  }
  EXPECT_FALSE(LoginCode::Png({}));
  // The largest QR code holds 2,331 bytes at correction level M, so 3,000 cannot be encoded and
  // there must be no picture.
  EXPECT_FALSE(LoginCode::Png(QByteArray(3000, 'x')));
}

}  // namespace

namespace {

// An HTTP receiver on loopback that answers each POST with the next status of its script
// (200 once the script is used up), with PRetryAfter's Retry-After header on a 429 or 503
// when given, and keeps the event ids in the order they came and when each came.
class TScriptedReceiver final {
 public:
  // Listens as soon as it is made, on a port the system chooses. Its sockets work only while
  // events are serviced, which is what WaitFor does in the tests that use it.
  explicit TScriptedReceiver(QList<int> PScript, QByteArray PRetryAfter = {})
      : FScript(std::move(PScript)), FRetryAfter(std::move(PRetryAfter)) {
    FClock.start();
    QObject::connect(&FServer, &QTcpServer::newConnection, [this] {
      // One signal may stand for several waiting connections, so they are taken until none is
      // left. With the socket as the context object, the handler is disconnected when the socket
      // goes.
      while (QTcpSocket* S = FServer.nextPendingConnection())
        QObject::connect(S, &QTcpSocket::readyRead, S, [this, S] { Read(S); });
    });
    FServer.listen(QHostAddress::LocalHost);
  }
  QString Url() const {
    return QStringLiteral("http://127.0.0.1:%1/hook").arg(FServer.serverPort());
  }
  // Grows together with AtMs, one entry per request received, so the same index in both lists
  // means the same try.
  QList<qint64> Ids;
  QList<qint64> AtMs;  // since the receiver was made

 private:
  // Takes in whatever bytes have arrived and answers each request that is complete. A request may
  // come in several pieces, and several may come on one connection, so the rest stays in the
  // socket's buffer between calls.
  void Read(QTcpSocket* S) {
    QByteArray& VIn = FBuffers[S];
    VIn += S->readAll();
    for (;;) {
      const qsizetype VEnd = VIn.indexOf("\r\n\r\n");
      if (VEnd < 0) return;
      qint64 VLength = 0, VId = 0;
      // The request line goes through this loop too but matches neither name. Trimming also takes
      // off the carriage return that splitting at the line feed leaves behind.
      for (const QByteArray& L : VIn.left(VEnd).split('\n')) {
        const qsizetype VColon = L.indexOf(':');
        const QByteArray VName = L.left(VColon).trimmed().toLower();
        const QByteArray VValue = L.mid(VColon + 1).trimmed();
        if (VName == "content-length") VLength = VValue.toLongLong();
        if (VName == "x-tnuntio-event-id") VId = VValue.toLongLong();
      }
      // Four is the length of the blank line's bytes. If the header ends at 120 and the body has
      // 30 bytes, 154 must be there; until then nothing is removed and the header is read again on
      // the next call.
      if (VIn.size() < VEnd + 4 + VLength) return;
      VIn.remove(0, VEnd + 4 + VLength);
      // Noted before the answer is written. A test that sees the id here cannot yet assume that
      // the sender knows the outcome.
      Ids << VId;
      AtMs << FClock.elapsed();
      const int VStatus = FScript.isEmpty() ? 200 : FScript.takeFirst();
      const QByteArray VExtra = (VStatus == 429 || VStatus == 503) && !FRetryAfter.isEmpty()
                                    ? "Retry-After: " + FRetryAfter + "\r\n"
                                    : QByteArray();
      // The length of zero tells the client that the answer is complete, so it need not wait for
      // the connection to close.
      S->write("HTTP/1.1 " + QByteArray::number(VStatus) + " X\r\n" + VExtra +
               "Content-Length: 0\r\n\r\n");
    }
  }
  QTcpServer FServer;
  QList<int> FScript;
  QByteArray FRetryAfter;
  QElapsedTimer FClock;
  QHash<QTcpSocket*, QByteArray> FBuffers;
};

}  // namespace

// Covers the rules that need no network: the exact bytes of the envelope, its signature, the waits
// between tries, which statuses are worth another try and which URLs are accepted.
TEST(GatewayWebhook, SignatureEnvelopeAndRetryRules) {
  // The check value comes from Python's hmac module, not from this code.
  TOutboxEvent E;
  E.Id = 1;
  E.Session = "a";
  E.Type = "message";
  E.Time = "2025-12-16T00:00:00.000Z";
  E.Payload = QStringLiteral(R"({"body":"olá"})").toUtf8();
  const QByteArray VBody = EventEnvelope(E);
  // Compared byte for byte, order of the members included, because the signature covers these
  // bytes and a receiver computes it over what it gets.
  EXPECT_EQ(VBody, QStringLiteral(R"({"id":1,"session":"a","time":"2025-12-16T00:00:00.000Z",)"
                                  R"("type":"message","payload":{"body":"olá"}})")
                       .toUtf8());
  EXPECT_EQ(Webhook::Signature("whsec-0123456789abcdef", "1765843200", VBody),
            "sha256=c675b210a39dde90648beb945ef40e6247f13e59e019187ebc265ddf8a6df25e");
  // The secrets differ in the case of their last letter only.
  EXPECT_NE(Webhook::Signature("whsec-0123456789abcdeF", "1765843200", VBody),
            Webhook::Signature("whsec-0123456789abcdef", "1765843200", VBody));

  // Doubling from the base up to the cap, then jitter takes it down to half at most.
  struct TDelay {
    int Failures;
    double Random;
    qint64 Expected;
  };
  // The fourth failure gives 10 s doubled three times, 80 s. The ninth would give 2,560 s and is
  // held at 1,800. Sixty failures must end at the cap too and not overflow while doubling. Random
  // 0 halves the wait and 1 leaves it whole, so 0.5 on the third turns 40 s into 30.
  for (const TDelay& D : {TDelay{1, 1.0, 10000}, TDelay{2, 1.0, 20000}, TDelay{4, 1.0, 80000},
                          TDelay{9, 1.0, 1800000}, TDelay{60, 1.0, 1800000}, TDelay{1, 0.0, 5000},
                          TDelay{9, 0.0, 900000}, TDelay{3, 0.5, 30000}})
    EXPECT_EQ(Webhook::RetryDelayMs(D.Failures, 10000, 1800000, D.Random), D.Expected)
        << D.Failures << " " << D.Random;
  // Ten tries with the defaults spread over about an hour, jitter included.
  qint64 VLongest = 0, VShortest = 0;
  // Ten tries have nine waits between them. Without reduction they add up to 4,350 s, or 72.5
  // minutes, and with the largest to half of that, 36.25 minutes; the bounds below leave room on
  // both sides.
  for (int f = 1; f < 10; ++f) {
    VLongest += Webhook::RetryDelayMs(f, 10000, 1800000, 1.0);
    VShortest += Webhook::RetryDelayMs(f, 10000, 1800000, 0.0);
  }
  EXPECT_GT(VShortest, 30 * 60000);
  EXPECT_LT(VLongest, 90 * 60000);

  for (const int VStatus : {0, 301, 408, 429, 500, 502, 503})
    EXPECT_TRUE(Webhook::Retryable(VStatus)) << VStatus;
  // The request itself was refused, and the same bytes would be refused again.
  for (const int VStatus : {400, 401, 403, 404, 410, 413, 422})
    EXPECT_FALSE(Webhook::Retryable(VStatus)) << VStatus;

  QString VError;
  for (const char* VUrl : {"http://127.0.0.1:8080/hook", "https://example.test/h?x=1"})
    EXPECT_TRUE(Webhook::ValidUrl(VUrl, VError)) << VUrl;
  // Other schemes, a missing host, a bare word and a blank within the host name.
  for (const char* VUrl : {"ftp://example.test/", "file:///etc/passwd", "http://", "hook",
                           "javascript:alert(1)", "http://exa mple.test/"})
    EXPECT_FALSE(Webhook::ValidUrl(VUrl, VError)) << VUrl;
}

// In order per session: while an earlier event is refused for a while, the later one of
// its session waits, another session's is not held up; a refusal that is not worth
// repeating gives up at once and lets the next one through; the states are recorded.
TEST(GatewayWebhook, InOrderPerSessionWithRetries) {
  TestCoreApp();
  QTemporaryDir VDir;
  TGatewayStore VStore;
  QString VError;
  ASSERT_TRUE(VStore.Open(VDir.filePath("gateway.db"), VError));
  ASSERT_TRUE(VStore.AddSession({"a", false, TWanted::Run, "t"}));
  ASSERT_TRUE(VStore.AddSession({"b", false, TWanted::Run, "t"}));
  // The first event of a uses up 503, 429 and 200, the second gets 410 and the third 200: five
  // requests in all. The receiver of b has no script and answers 200 from the start.
  TScriptedReceiver VReceiverA({503, 429, 200, 410, 200});
  TScriptedReceiver VReceiverB({});
  // The third value lists the event types wanted. An empty list, as for b, takes them all.
  ASSERT_TRUE(VStore.SetWebhook({"a", VReceiverA.Url(), {"message"}, "secret-of-a-0123", {}, {}}));
  ASSERT_TRUE(VStore.SetWebhook({"b", VReceiverB.Url(), {}, "secret-of-b-0123", {}, {}}));
  TWebhookOptions VOptions;
  // Waits this short keep the retries well within the ten seconds allowed below.
  VOptions.RetryBaseMs = 50;
  VOptions.RetryMaxMs = 100;
  VOptions.TimeoutMs = 3000;
  TWebhookSender VSender(VStore, VOptions);
  VSender.Load();
  const auto VEvents =
      VStore.Append({Draft("a", "message", {{"n", 1}}), Draft("a", "status", {{"n", 0}}),
                     Draft("b", "message", {{"n", 1}}), Draft("a", "message", {{"n", 2}}),
                     Draft("a", "message", {{"n", 3}})});
  ASSERT_TRUE(VEvents);
  // Each event is handed over in the order of its id, the unwanted status included. The flag set
  // by Append tells whether a delivery belongs to it.
  for (const TOutboxEvent& E : *VEvents) VSender.Committed(E);
  EXPECT_FALSE((*VEvents)[1].Webhook) << "a's webhook takes messages only";
  const qint64 A1 = (*VEvents)[0].Id, B1 = (*VEvents)[2].Id, A2 = (*VEvents)[3].Id,
               A3 = (*VEvents)[4].Id;
  ASSERT_TRUE(
      WaitFor([&] { return VReceiverA.Ids.size() >= 5 && !VReceiverB.Ids.isEmpty(); }, 10000));
  // Three tries of the first event come before anything of the second, which shows that a waiting
  // retry holds back the later events of its session.
  EXPECT_EQ(VReceiverA.Ids, (QList<qint64>{A1, A1, A1, A2, A3}));
  EXPECT_EQ(VReceiverB.Ids, QList<qint64>{B1});
  // The receiver has read the last try; its answer reaches the sender a moment later.
  EXPECT_TRUE(WaitFor(
      [&] {
        // Flushed before each look, since an answer may have reached the sender since the last
        // one.
        VSender.Flush();
        return VStore.PendingDeliveries().isEmpty();
      },
      10000));
  const QList<TDelivery> VOfA = VStore.Deliveries("a", 0, 10);
  ASSERT_EQ(VOfA.size(), 3);
  EXPECT_EQ(VOfA[0].State, TDeliveryState::Delivered);
  EXPECT_EQ(VOfA[0].Attempts, 3);
  // A refusal with 410 ends after one attempt, and its status and text are kept for whoever asks
  // about the delivery later.
  EXPECT_EQ(VOfA[1].State, TDeliveryState::Failed);
  EXPECT_EQ(VOfA[1].Attempts, 1);
  EXPECT_EQ(VOfA[1].LastStatus, 410);
  EXPECT_EQ(VOfA[1].LastError, "HTTP 410");
  EXPECT_EQ(VOfA[2].State, TDeliveryState::Delivered);
}

// A receiver's Retry-After on 429 and 503 sets the next try's time, in seconds or as a
// date, bounded by the longest wait.
TEST(GatewayWebhook, RetryAfterIsHonouredWithinTheLongestWait) {
  // A fixed time, so the dates in the table have known distances: 03:04:35 is 30 seconds later and
  // gives 30,000, while 03:00:00 is already past and gives 0.
  const qint64 VNow = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), QTimeZone::utc()).toMSecsSinceEpoch();
  struct TParse {
    const char* Value;
    std::optional<qint64> Ms;
  };
  // The value is capped at 86,400,000 ms, one day. Signs, fractions, words and an empty text give
  // no value at all, which is different from 0: 0 means try at once.
  for (const TParse& P : {TParse{"2", 2000}, TParse{" 0 ", 0}, TParse{"99999999999", 86400000},
                          TParse{"Fri, 02 Jan 2026 03:04:35 GMT", 30000},
                          TParse{"Fri, 02 Jan 2026 03:00:00 GMT", 0}, TParse{"-1", std::nullopt},
                          TParse{"1.5", std::nullopt}, TParse{"soon", std::nullopt},
                          TParse{"", std::nullopt}})
    EXPECT_EQ(Webhook::RetryAfterMs(P.Value, VNow), P.Ms) << P.Value;

  TestCoreApp();
  struct TCase {
    int Status;
    const char* RetryAfter;
    qint64 RetryMaxMs;
    qint64 LowMs, HighMs;  // the second try's distance from the first
  };
  // The back-off alone would wait 20 to 40 s.
  const TCase VCases[] = {{503, "1", 40000, 900, 3000},
                          {429, "1", 40000, 900, 3000},
                          {503, "3600", 1500, 1000, 3500}};
  // The third case asks for an hour while the longest wait is 1.5 s, so the second try has to come
  // after about that time. The upper bounds leave some room for a slow machine.
  for (const TCase& C : VCases) {
    QTemporaryDir VDir;
    TGatewayStore VStore;
    QString VError;
    ASSERT_TRUE(VStore.Open(VDir.filePath("gateway.db"), VError));
    ASSERT_TRUE(VStore.AddSession({"a", false, TWanted::Run, "t"}));
    // The script has a single status, so the second try gets 200 and the exchange ends there.
    TScriptedReceiver VReceiver({C.Status}, C.RetryAfter);
    ASSERT_TRUE(VStore.SetWebhook({"a", VReceiver.Url(), {}, "secret-of-a-0123", {}, {}}));
    TWebhookOptions VOptions;
    VOptions.RetryBaseMs = 40000;
    VOptions.RetryMaxMs = C.RetryMaxMs;
    VOptions.TimeoutMs = 3000;
    TWebhookSender VSender(VStore, VOptions);
    VSender.Load();
    const auto VEvents = VStore.Append({Draft("a", "message", {})});
    ASSERT_TRUE(VEvents);
    VSender.Committed(VEvents->first());
    // Six seconds are less than the 20 that the back-off would wait at the least in the first two
    // cases, so a sender that ignored the header would fail here.
    EXPECT_TRUE(WaitFor([&] { return VReceiver.Ids.size() >= 2; }, 6000))
        << C.Status << " " << C.RetryAfter;
    // The expectation above does not end the test, so the times are read only when there are two
    // of them.
    if (VReceiver.AtMs.size() < 2) continue;
    const qint64 VGap = VReceiver.AtMs[1] - VReceiver.AtMs[0];
    EXPECT_GE(VGap, C.LowMs) << C.Status << " " << C.RetryAfter;
    EXPECT_LE(VGap, C.HighMs) << C.Status << " " << C.RetryAfter;
  }
}

// Append decides for each event, by the webhook its session has at that moment, whether a delivery
// is queued. Removing a webhook or its session later must leave none of those deliveries pending.
TEST(GatewayStore, DeliveriesAreQueuedWithTheirEventAndCancelledWithTheirWebhook) {
  QTemporaryDir VDir;
  TGatewayStore VStore;
  QString VError;
  ASSERT_TRUE(VStore.Open(VDir.filePath("gateway.db"), VError));
  struct stat VInfo {};
  ASSERT_EQ(::stat(qPrintable(VDir.filePath("gateway.db")), &VInfo), 0);
  EXPECT_EQ(VInfo.st_mode & 0777, 0600u) << "it holds the webhooks' secrets";
  // A webhook belongs to a session that exists; for an unknown name nothing is stored.
  EXPECT_FALSE(VStore.SetWebhook({"nosuch", "http://127.0.0.1/", {}, "0123456789abcdef", {}, {}}));
  ASSERT_TRUE(VStore.AddSession({"a", false, TWanted::Run, "t"}));
  ASSERT_TRUE(VStore.AddSession({"b", false, TWanted::Run, "t"}));
  ASSERT_TRUE(
      VStore.SetWebhook({"a", "http://127.0.0.1/", {"message", "qr"}, "0123456789abcdef", {}, {}}));
  ASSERT_TRUE(VStore.SetWebhook({"b", "http://127.0.0.1/", {}, "0123456789abcdef", {}, {}}));
  const auto VEvents =
      VStore.Append({Draft("a", "message", {}), Draft("a", "status", {}), Draft("a", "qr", {}),
                     Draft("b", "status", {}), Draft("c", "message", {})});
  ASSERT_TRUE(VEvents);
  QList<bool> VQueued;
  for (const TOutboxEvent& E : *VEvents) VQueued << E.Webhook;
  // For a the message and the qr are on its list and the status is not. The empty list of b takes
  // its status. c has no webhook, yet its event is stored all the same.
  EXPECT_EQ(VQueued, (QList<bool>{true, false, true, true, false}));
  EXPECT_EQ(VStore.PendingDeliveries().size(), 3);
  EXPECT_EQ(VStore.Webhook("a")->Secret, "0123456789abcdef");

  EXPECT_TRUE(VStore.RemoveWebhook("a"));
  // The second removal finds nothing and says so.
  EXPECT_FALSE(VStore.RemoveWebhook("a"));
  // The message and the qr of a. They stay on record as cancelled instead of disappearing.
  EXPECT_EQ(VStore.Deliveries("a", 0, 10, TDeliveryState::Cancelled).size(), 2);
  EXPECT_TRUE(VStore.RemoveSession("b"));
  // Removing the session takes its webhook along, and with it the one delivery still pending, the
  // status of b.
  EXPECT_FALSE(VStore.Webhook("b"));
  EXPECT_TRUE(VStore.PendingDeliveries().isEmpty());
}

// Retention: beyond the row limit (or the age limit) the oldest events go in batches,
// but never one whose delivery is still pending; ids keep growing afterwards.
TEST(GatewayStore, RetentionKeepsPendingDeliveries) {
  QTemporaryDir VDir;
  const QString VFile = VDir.filePath("gateway.db");
  TGatewayStore VStore;
  QString VError;
  ASSERT_TRUE(VStore.Open(VFile, VError));
  ASSERT_TRUE(VStore.AddSession({"a", false, TWanted::Run, "t"}));
  ASSERT_TRUE(
      VStore.SetWebhook({"a", "http://127.0.0.1/", {"message"}, "0123456789abcdef", {}, {}}));
  QList<TEventDraft> VDrafts;
  // Only the event at index 3 is a message, the type the webhook takes, so it is the only one with
  // a pending delivery.
  for (int i = 0; i < 30; ++i) VDrafts << Draft("a", i == 3 ? "message" : "status", {{"i", i}});
  const auto VEvents = VStore.Append(VDrafts);
  ASSERT_TRUE(VEvents);
  const qint64 VPending = (*VEvents)[3].Id;

  // The arguments are the age limit in days, the number of rows to keep and the most to delete in
  // one call.
  EXPECT_EQ(VStore.Prune(7, 1000, 100).Events, 0) << "nothing is old or beyond the limit yet";
  // Of 30 rows, 20 are beyond the limit of 10, but one of them is pending, so 19 may go: 8, 8 and
  // then 3. More tells the caller that another batch is due.
  TPruned V = VStore.Prune(7, 10, 8);
  EXPECT_EQ(V.Events, 8);
  EXPECT_TRUE(V.More);
  while (V.More) V = VStore.Prune(7, 10, 8);
  QList<qint64> VLeft;
  for (const TOutboxEvent& E : VStore.EventsAfter(0, {}, 100)) VLeft << E.Id;
  // The ten newest rows and the pending one.
  ASSERT_EQ(VLeft.size(), 11);
  EXPECT_EQ(VLeft.front(), VPending);
  // Index 20 is the first of the ten newest, so the rows between it and the pending one are gone.
  EXPECT_EQ(VLeft[1], (*VEvents)[20].Id);
  EXPECT_TRUE(VStore.PendingDelivery(VPending));

  // Rows older than the age limit go, whatever the row limit.
  sqlite3* VDb = nullptr;
  ASSERT_EQ(sqlite3_open(VFile.toLocal8Bit().constData(), &VDb), SQLITE_OK);
  // Ages the pending event and those with ids 21 to 26 through a second connection, while the
  // store stays open.
  ASSERT_EQ(sqlite3_exec(VDb, "UPDATE outbox SET time = '2020-01-01T00:00:00.000Z' WHERE id < 27",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(VDb);
  // The pruning happens in the condition, so the body is empty. With room for 1,000 rows only the
  // age can remove anything here.
  while (VStore.Prune(7, 1000, 100).More) {
  }
  VLeft.clear();
  for (const TOutboxEvent& E : VStore.EventsAfter(0, {}, 100)) VLeft << E.Id;
  // The pending event is as old as those removed and stays for its delivery alone.
  EXPECT_EQ(VLeft, (QList<qint64>{VPending, 27, 28, 29, 30}));
  EXPECT_EQ(VStore.LastId(), 30);
  const auto VNext = VStore.Append({Draft("a", "status", {})});
  ASSERT_TRUE(VNext);
  // Neither pruning nor the gaps it leaves may affect the numbering.
  EXPECT_EQ((*VNext)[0].Id, 31);
}

// A database of the first schema (sessions and outbox only) is upgraded in place.
TEST(GatewayStore, UpgradesTheFirstSchemaInPlace) {
  QTemporaryDir VDir;
  const QString VFile = VDir.filePath("gateway.db");
  sqlite3* VDb = nullptr;
  ASSERT_EQ(sqlite3_open(VFile.toLocal8Bit().constData(), &VDb), SQLITE_OK);
  // Writes the old tables by hand with one session, one event and the version number 1, by which
  // the store can tell the schema it finds.
  ASSERT_EQ(
      sqlite3_exec(VDb,
                   "CREATE TABLE sessions(name TEXT PRIMARY KEY, auto_reply INTEGER NOT NULL,"
                   " wanted TEXT NOT NULL, created TEXT NOT NULL);"
                   "CREATE TABLE outbox(id INTEGER PRIMARY KEY AUTOINCREMENT, session TEXT"
                   " NOT NULL, type TEXT NOT NULL, time TEXT NOT NULL, payload TEXT NOT NULL);"
                   "INSERT INTO sessions VALUES('a', 0, 'run', 't');"
                   "INSERT INTO outbox(session, type, time, payload)"
                   " VALUES('a', 'status', 't', '{}');"
                   "PRAGMA user_version=1;",
                   nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(VDb);
  TGatewayStore VStore;
  QString VError;
  ASSERT_TRUE(VStore.Open(VFile, VError)) << VError.toStdString();
  // The old event must survive the upgrade.
  EXPECT_EQ(VStore.EventsAfter(0, {}, 10).size(), 1);
  // The first schema has no table for webhooks, so this works only once the upgrade has added it.
  ASSERT_TRUE(VStore.SetWebhook({"a", "http://127.0.0.1/", {}, "0123456789abcdef", {}, {}}));
  const auto VEvents = VStore.Append({Draft("a", "message", {})});
  ASSERT_TRUE(VEvents);
  EXPECT_TRUE((*VEvents)[0].Webhook);
  // Numbering goes on from the old row instead of starting over.
  EXPECT_EQ((*VEvents)[0].Id, 2);
}

// Request bodies are strict RFC 8259 JSON; what is refused names its place.
TEST(GatewayRequestInput, StrictJson) {
  struct TCase {
    const char* Text;
    bool Ok;
    const char* Names;  // in the error
  };
  // Byte positions count from 0: in {"a":.5} the point is byte 5. The raw bytes near the end are a
  // surrogate written as UTF-8, an overlong slash and a byte UTF-8 never uses. 1e999 is well
  // formed but too large for a double, so the error names the member instead of a place in the
  // syntax.
  const TCase VCases[] = {
      {R"({"a":[1,-0.5,1e3,2E-2,true,false,null,"x\"\\\/\b\f\n\r\t\u00e7\ud83d\ude00"]})", true, ""},
      {" {} ", true, ""},
      {"\"\xc3\xa7\xf0\x9f\x98\x80\"", true, ""},
      {"{\"a\":.5}", false, "byte 5"},
      {"{\"a\":1.}", false, "byte 7"},
      {"{\"a\":01}", false, "leading zero"},
      {"{\"a\":+1}", false, "byte 5"},
      {"{\"a\":1e}", false, "exponent"},
      {"{\"a\":1e999}", false, "\"a\""},
      {"{\"a\":\"x\ny\"}", false, "control character"},
      {"{\"a\":\"x\ty\"}", false, "control character"},
      {R"({"a":"\x41"})", false, "unknown escape \\x"},
      {R"({"a":"\u12"})", false, "four hexadecimal"},
      {R"({"text":"\ud800"})", false, "\"text\" holds a lone surrogate escape (\\ud800)"},
      {R"({"text":"\udc00x"})", false, "\"text\""},
      {R"({"a":"\ud800\u0041"})", false, "lone surrogate"},
      {R"({"events":["a","\ud800"]})", false, "\"events\"[1]"},
      {R"({"a":{"b":"\udfff"}})", false, "\"a\".b"},
      {"{\"a\":\"\xed\xa0\x80\"}", false, "not UTF-8"},
      {"{\"a\":\"\xc0\xaf\"}", false, "not UTF-8"},
      {"{\"a\":\"\xff\"}", false, "not UTF-8"},
      {"\xef\xbb\xbf{}", false, "byte 0"},
      {"{\"a\":1,}", false, "member name"},
      {"[1,]", false, ""},
      {"{} {}", false, "bytes follow"},
      {"{'a':1}", false, ""},
      {"", false, "ends"},
      {"NaN", false, ""},
  };
  for (const TCase& C : VCases) {
    QString VError;
    // The text is taken up to its first zero byte, so none of the cases can contain one.
    const auto V = RequestInput::ReadJson(QByteArray(C.Text), VError);
    EXPECT_EQ(V.has_value(), C.Ok) << C.Text << " " << VError.toStdString();
    EXPECT_TRUE(VError.contains(QString::fromUtf8(C.Names))) << C.Text << " " << VError.toStdString();
  }
  QString VError;
  const auto V = RequestInput::ReadJson(R"({"t":"\u00e7\ud83d\ude00","t":"last","n":-12.5e1})", VError);
  ASSERT_TRUE(V);
  // When a name comes twice the last value wins.
  EXPECT_EQ(V->toObject()["t"], "last");
  EXPECT_EQ(V->toObject()["n"].toDouble(), -125);
  // A whole number within 64 bits stays exact.
  EXPECT_EQ(RequestInput::ReadJson("[9007199254740993]", VError)->toArray()[0].toInteger(),
            9007199254740993LL);
  // The two escapes of a surrogate pair become one character, and a plain string is accepted as a
  // whole document.
  EXPECT_EQ(RequestInput::ReadJson(R"("\u00e7\ud83d\ude00")", VError)->toString(),
            QString::fromUtf8("\xc3\xa7\xf0\x9f\x98\x80"));
  // Nesting is bounded: 100 levels are refused and 60 are read, so the limit lies somewhere
  // between.
  EXPECT_FALSE(RequestInput::ReadJson(QByteArray(100, '[') + QByteArray(100, ']'), VError));
  EXPECT_TRUE(RequestInput::ReadJson(QByteArray(60, '[') + QByteArray(60, ']'), VError));
}

// One reader for every whole number of a query, and query values kept as sent.
TEST(GatewayRequestInput, QueryValuesAndWholeNumbers) {
  // Only the digits 0 to 9 count: no sign, no blank at either end, no other notation and no digit
  // of another script, such as the Arabic one. The last text is larger than 64 signed bits can
  // hold and must be refused, not wrapped round.
  for (const char* VBad : {"", "+1", "-1", " 1", "1 ", "1\t", "1\n", "0x2", "1e3", "١", "1.0",
                           "9999999999999999999"})
    EXPECT_FALSE(RequestInput::WholeNumber(QString::fromUtf8(VBad), 0, 999999999999999999))
        << VBad;
  // The length is given so that the zero character is part of the text; without it this would be a
  // plain "1".
  EXPECT_FALSE(RequestInput::WholeNumber(QString::fromUtf8("1\0", 2), 0, 100));
  // Both ends of the range are allowed, and leading zeros do no harm.
  EXPECT_EQ(RequestInput::WholeNumber("0", 0, 10), 0);
  EXPECT_EQ(RequestInput::WholeNumber("007", 0, 10), 7);
  EXPECT_FALSE(RequestInput::WholeNumber("11", 0, 10));
  EXPECT_FALSE(RequestInput::WholeNumber("0", 1, 10));

  QString VError;
  // One target holds all the cases: an encoded plus beside a raw one, a name given twice, a name
  // without a value, and bytes that are not UTF-8.
  const QByteArray VTarget = "/x?a=1%2B2+3&b=%C3%A7&a=second&c&d=%ED%A0%80";
  // The encoded plus is decoded and the raw one stays a plus instead of turning into a blank. The
  // first of the two values is the one returned.
  EXPECT_EQ(RequestInput::QueryValue(VTarget, "a", VError), "1+2+3");
  EXPECT_EQ(RequestInput::QueryValue(VTarget, "b", VError), QString::fromUtf8("ç"));
  // A name without an equals sign is present with an empty value, unlike the missing name below.
  EXPECT_EQ(RequestInput::QueryValue(VTarget, "c", VError), "");
  EXPECT_FALSE(RequestInput::QueryValue(VTarget, "e", VError));
  // No value and no error means that the name is absent. No value with an error, as for d below,
  // means that it is there but cannot be read, so callers have to look at both.
  EXPECT_TRUE(VError.isEmpty());
  EXPECT_TRUE(RequestInput::HasQueryItem(VTarget, "c"));
  EXPECT_FALSE(RequestInput::QueryValue(VTarget, "d", VError));
  EXPECT_TRUE(VError.contains("\"d\"")) << VError.toStdString();
}

// A database with a damaged page, or one of another program, is refused before anything
// is written to it: the refusal names the file and what is wrong, and its bytes stay as
// they were.
TEST(GatewayStore, RefusesADamagedOrForeignDatabaseAndLeavesItAlone) {
  QTemporaryDir VDir;
  const QString VGood = VDir.filePath("good.db");
  {
    TGatewayStore VStore;
    QString VError;
    ASSERT_TRUE(VStore.Open(VGood, VError)) << VError.toStdString();
    // Enough sessions and events that the tables and indexes have real content. Session s1 has a
    // webhook, and 50 of the 2,000 events are its own, so the table of deliveries is filled too.
    for (int i = 0; i < 40; ++i)
      ASSERT_TRUE(VStore.AddSession({QStringLiteral("s%1").arg(i), false, TWanted::Run, "t"}));
    ASSERT_TRUE(VStore.SetWebhook({"s1", "http://127.0.0.1/", {}, "0123456789abcdef", {}, {}}));
    QList<TEventDraft> VDrafts;
    for (int i = 0; i < 2000; ++i) VDrafts << Draft(QStringLiteral("s%1").arg(i % 40), "message", {{"i", i}});
    ASSERT_TRUE(VStore.Append(VDrafts));
  }
  // Closed: everything is in the database file itself.
  QFile::remove(VGood + "-wal");
  QFile::remove(VGood + "-shm");
  // The root page of each table and index, as SQLite's own schema says.
  QHash<QString, int> VRoots;
  {
    sqlite3* VDb = nullptr;
    // Opened for reading only, as the bytes taken below serve as the sound original of the damaged
    // copies.
    ASSERT_EQ(sqlite3_open_v2(VGood.toLocal8Bit().constData(), &VDb, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* S = nullptr;
    // Page 1 is the root of the schema table itself and has a case of its own further down.
    sqlite3_prepare_v2(VDb, "SELECT name, rootpage FROM sqlite_schema WHERE rootpage > 1", -1, &S,
                       nullptr);
    while (sqlite3_step(S) == SQLITE_ROW)
      VRoots.insert(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(S, 0))),
                    sqlite3_column_int(S, 1));
    sqlite3_finalize(S);
    sqlite3_close(VDb);
  }
  const QByteArray VBytes = ReadFile(VGood);
  constexpr int kPage = 4096;
  // The offsets below count in pages of 4,096 bytes, so the file has to be a whole number of them.
  ASSERT_EQ(VBytes.size() % kPage, 0);

  struct TCase {
    QString What;
    QByteArray Bytes;
    const char* Says;
  };
  QList<TCase> VCases;
  // Each round damages the root page of a single table or index, so damage anywhere among them has
  // to be noticed, also in an index that opening would not otherwise read.
  for (const char* VName : {"sessions", "outbox", "webhooks", "deliveries", "outbox_session",
                            "deliveries_pending", "sqlite_autoindex_sessions_1"}) {
    ASSERT_TRUE(VRoots.contains(VName)) << VName;
    QByteArray V = VBytes;
    // SQLite numbers pages from 1: page 5 begins at 4 times 4,096, byte 16,384.
    const qsizetype VAt = qsizetype(VRoots.value(VName) - 1) * kPage;
    // A fixed pattern, the same on each run. The first byte becomes 0xA5, which is none of the
    // page types SQLite knows (2, 5, 10 and 13).
    for (int i = 0; i < kPage; ++i) V[VAt + i] = char(0xA5 ^ (i * 7));
    VCases << TCase{VName, V, "is damaged"};
  }
  {
    QByteArray V = VBytes;
    // The first 100 bytes, the header of the file, stay whole. The file still looks like a SQLite
    // database and only reading its schema fails.
    V.replace(100, 200, QByteArray(200, '\xff'));  // page 1: the schema itself
    VCases << TCase{"the schema page", V, "is damaged"};
  }
  VCases << TCase{"no SQLite file", QByteArray(8192, 'z'), "is damaged or no SQLite database"};
  {
    // Another program's database: its own tables, or its own application id.
    const QString VOther = VDir.filePath("other.db");
    sqlite3* VDb = nullptr;
    ASSERT_EQ(sqlite3_open(VOther.toLocal8Bit().constData(), &VDb), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(VDb, "CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT);"
                                "INSERT INTO notes(body) VALUES('keep me')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(VDb);
    VCases << TCase{"another program's tables", ReadFile(VOther), "not a database of this gateway"};
    ASSERT_EQ(sqlite3_open(VOther.toLocal8Bit().constData(), &VDb), SQLITE_OK);
    // The foreign table is dropped first, so that only the application id is left to tell this
    // file apart.
    ASSERT_EQ(sqlite3_exec(VDb, "DROP TABLE notes; PRAGMA application_id=1234; VACUUM", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(VDb);
    VCases << TCase{"another program's id", ReadFile(VOther), "application id is 1234"};
  }
  for (const TCase& C : VCases) {
    const QString VFile = VDir.filePath("gateway.db");
    // A log left by the case before would belong to other bytes, and SQLite might apply it to the
    // new file.
    for (const char* VEnd : {"", "-wal", "-shm"}) QFile::remove(VFile + VEnd);
    {
      // The block ends the life of the file object, which writes out its buffer before the store
      // opens the file.
      QFile f(VFile);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(C.Bytes);
    }
    TGatewayStore VStore;
    QString VError;
    EXPECT_FALSE(VStore.Open(VFile, VError)) << C.What.toStdString();
    // The message begins with the path of the file, so an operator sees at once which one was
    // refused.
    EXPECT_TRUE(VError.startsWith(VFile + ' ')) << C.What.toStdString() << ": " << VError.toStdString();
    EXPECT_TRUE(VError.contains(C.Says)) << C.What.toStdString() << ": " << VError.toStdString();
    // After a failed opening the store can still be called: it lists nothing and takes no events.
    EXPECT_TRUE(VStore.Sessions().isEmpty());
    EXPECT_FALSE(VStore.Append({Draft("s1", "message", {})}));
    // Compared inside EXPECT_TRUE so that a difference does not print the whole database.
    EXPECT_TRUE(ReadFile(VFile) == C.Bytes) << C.What.toStdString() << ": written to";
  }
  // The whole one opens, and gets the gateway's application id.
  TGatewayStore VStore;
  QString VError;
  ASSERT_TRUE(VStore.Open(VGood, VError)) << VError.toStdString();
  EXPECT_EQ(VStore.Sessions().size(), 40);
}

// The one byte range of a Range header within a file of 100 bytes (or none).
TEST(GatewayMedia, ByteRanges) {
  struct TCase {
    const char* Header;
    qint64 Size;
    bool Satisfiable;
    bool Whole;
    qint64 First, Last;
  };
  // Both ends count, so 0-9 is ten bytes. An end past the file is cut to its last byte, and a lone
  // number after the dash counts from the end: the last 10 of 100 are 90 to 99, and the last 500
  // are the whole length. A start at or past the end, a reversed range and the last 0 bytes cannot
  // be satisfied.
  const TCase VCases[] = {
      {"", 100, true, true, 0, 99},
      {"bytes=0-9", 100, true, false, 0, 9},
      {"bytes=90-", 100, true, false, 90, 99},
      {"bytes=95-200", 100, true, false, 95, 99},
      {"bytes=-10", 100, true, false, 90, 99},
      {"bytes=-500", 100, true, false, 0, 99},
      {"bytes=100-", 100, false, false, 0, 0},
      {"bytes=9-3", 100, false, false, 0, 0},
      {"bytes=-0", 100, false, false, 0, 0},
      {"bytes=0-", 0, false, false, 0, 0},
      // Not one byte range: the whole file.
      {"bytes=0-1,5-6", 100, true, true, 0, 99},
      {"items=0-1", 100, true, true, 0, 99},
      {"bytes=-", 100, true, true, 0, 99},
      {"bytes= 1-2", 100, true, true, 0, 99},
  };
  for (const TCase& C : VCases) {
    // No value means a range that cannot be satisfied. A header that is no single byte range does
    // give a value, with Whole set, and is treated as if it had not been sent.
    const auto V = TGatewayApi::ParseRange(C.Header, C.Size);
    ASSERT_EQ(V.has_value(), C.Satisfiable) << C.Header;
    if (!V) continue;
    EXPECT_EQ(V->Whole, C.Whole) << C.Header;
    EXPECT_EQ(V->First, C.First) << C.Header;
    EXPECT_EQ(V->Last, C.Last) << C.Header;
  }
}
