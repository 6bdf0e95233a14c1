// The gateway's units in process: the outbox and its lock, the API key, the
// configuration's refusals, the route table against the OpenAPI document, uploads that
// never leave their folder, and the login code picture read back by an independent
// decoder.

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "QRDecode.h"
#include "gateway/ApiKey.h"
#include "gateway/GatewayConfig.h"
#include "gateway/LoginCode.h"
#include "gateway/Routes.h"
#include "gateway/Store.h"
#include "gateway/Uploads.h"

namespace {

TEventDraft Draft(const QString& PSession, const QString& PType, const QJsonObject& PObject) {
  return {PSession, PType, QJsonDocument(PObject).toJson(QJsonDocument::Compact), PObject};
}

QByteArray ReadFile(const QString& PPath) {
  QFile f(PPath);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(GatewayStore, OutboxIdsIncreaseAcrossSessionsAndReopenings) {
  QTemporaryDir VDir;
  const QString VFile = VDir.filePath("gateway.db");
  QList<qint64> VIds;
  {
    TGatewayStore VStore;
    QString VError;
    ASSERT_TRUE(VStore.Open(VFile, VError)) << VError.toStdString();
    // The lock file keeps a second gateway off the same database.
    TGatewayStore VSecond;
    EXPECT_FALSE(VSecond.Open(VFile, VError));
    EXPECT_TRUE(VError.contains("in use")) << VError.toStdString();

    const auto VFirst =
        VStore.Append({Draft("a", "hello", {{"pid", 1}}), Draft("b", "status", {{"status", "x"}})});
    ASSERT_TRUE(VFirst);
    const auto VNext =
        VStore.Append({Draft("a", "answer", {{"id", 7}, {"text", QStringLiteral("olá \"ç\"")}})});
    ASSERT_TRUE(VNext);
    for (const auto& E : *VFirst + *VNext) VIds << E.Id;
    EXPECT_TRUE(std::is_sorted(VIds.begin(), VIds.end()) && VIds.front() < VIds.back());
    EXPECT_TRUE((*VNext)[0].Time.endsWith('Z'));

    const QList<TOutboxEvent> VOfA = VStore.EventsAfter(0, "a", 100);
    ASSERT_EQ(VOfA.size(), 2);
    EXPECT_EQ(VOfA[1].Object["text"].toString(), QStringLiteral("olá \"ç\""));
    EXPECT_EQ(VStore.EventsAfter(VIds[0], {}, 100).size(), 2);
    EXPECT_EQ(VStore.LastEvent("b", "status")->Id, VIds[1]);
  }
  // Reopened, with the newest row gone: the next id is still above every one handed out.
  {
    QString VError;
    TGatewayStore VStore;
    ASSERT_TRUE(VStore.Open(VFile, VError)) << VError.toStdString();
    EXPECT_EQ(VStore.EventsAfter(0, {}, 100).size(), 3);
  }
  sqlite3* VDb = nullptr;
  ASSERT_EQ(sqlite3_open(VFile.toLocal8Bit().constData(), &VDb), SQLITE_OK);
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
  EXPECT_GT((*VLater)[0].Id, VIds.back());
}

TEST(GatewayStore, SessionsKeepWhatIsWanted) {
  QTemporaryDir VDir;
  TGatewayStore VStore;
  QString VError;
  ASSERT_TRUE(VStore.Open(VDir.filePath("gateway.db"), VError));
  EXPECT_TRUE(VStore.AddSession({"a", true, TWanted::Run, "t"}));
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

TEST(GatewayApiKey, HashAndConstantTimeMatch) {
  const QByteArray VKey = ApiKey::NewKey();
  ASSERT_EQ(VKey.size(), 43);
  EXPECT_NE(ApiKey::NewKey(), VKey);
  const auto VHash = ApiKey::ParseHashText(ApiKey::HashText(VKey));
  ASSERT_TRUE(VHash);
  EXPECT_TRUE(ApiKey::Matches(VKey, *VHash));
  for (const QByteArray& VWrong : {QByteArray(), VKey.left(42), VKey + "x", VKey.toUpper(),
                                   QByteArray(VKey).replace(0, 1, "~")})
    EXPECT_FALSE(ApiKey::Matches(VWrong, *VHash)) << VWrong.toStdString();
  // The SHA-256 of "abc", a published check value.
  EXPECT_EQ(ApiKey::HashText("abc"),
            "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  for (const char* VBad :
       {"", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", "sha256:ba7816",
        "sha256:zz7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
        "md5:900150983cd24fb0d6963f7d28e17f72"})
    EXPECT_FALSE(ApiKey::ParseHashText(VBad)) << VBad;
}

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
  };
  for (const TCase& C : VCases) {
    QTemporaryDir VDir;
    QFile VFile(VDir.filePath("gw.ini"));
    ASSERT_TRUE(VFile.open(QIODevice::WriteOnly));
    VFile.write(QByteArray(C.Lines).replace("HASH", VHash.toLatin1()));
    VFile.close();
    QString VError;
    const auto VConfig = TGatewayConfig::Read(VFile.fileName(), "/opt/gw/", VError);
    EXPECT_EQ(bool(VConfig), C.Ok) << C.Lines << VError.toStdString();
    if (!C.Ok) EXPECT_TRUE(VError.contains(C.ErrorPart)) << C.Lines << VError.toStdString();
  }
}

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
  ASSERT_EQ(V->SessionSettings.size(), 2);
  EXPECT_EQ(V->SessionSettings[0].Section, "Enderecos Web");
  EXPECT_EQ(V->SessionSettings[0].Key, "Web Client");
  EXPECT_EQ(V->SessionSettings[0].Value, "http://127.0.0.1:1/index.html?autoScan=1");
}

// Every route is in the document and every operation of the document is routed.
TEST(GatewayRoutes, TableAndOpenApiDocumentAgree) {
  const QJsonObject VDoc =
      QJsonDocument::fromJson(ReadFile(NUNTIO_SOURCE_DIR "/docs/openapi.json")).object();
  ASSERT_FALSE(VDoc.isEmpty());
  QSet<QString> VDocumented, VRouted;
  const QJsonObject VPaths = VDoc["paths"].toObject();
  for (auto It = VPaths.begin(); It != VPaths.end(); ++It)
    for (const QString& VMethod : It.value().toObject().keys())
      if (VMethod != "parameters") VDocumented << VMethod.toUpper() + ' ' + It.key();
  for (const TRoute& R : Routes()) {
    VRouted << QString::fromLatin1(R.Method.data(), R.Method.size()) + ' ' +
                   QString::fromLatin1(R.Path.data(), R.Path.size());
    // The public routes are exactly the ones the document exempts from the key.
    const QJsonObject VOperation =
        VPaths[QString::fromLatin1(R.Path.data(), R.Path.size())]
            .toObject()[QString::fromLatin1(R.Method.data(), R.Method.size()).toLower()]
            .toObject();
    EXPECT_EQ(R.Public,
              VOperation.contains("security") && VOperation["security"].toArray().isEmpty())
        << R.Path;
  }
  EXPECT_EQ(VRouted, VDocumented) << "only routed: "
                                  << (VRouted - VDocumented).values().join(", ").toStdString()
                                  << "; only documented: "
                                  << (VDocumented - VRouted).values().join(", ").toStdString();
}

TEST(GatewayRoutes, Matching) {
  struct TCase {
    const char* Method;
    const char* Path;
    TRouteId Id;
    bool Found;
    const char* Param;
  };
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
    ASSERT_EQ(M.Route != nullptr, C.Found) << C.Method << ' ' << C.Path;
    if (!C.Found) continue;
    EXPECT_EQ(M.Route->Id, C.Id) << C.Path;
    EXPECT_EQ(M.Params.empty() ? std::string() : M.Params[0], C.Param) << C.Path;
  }
  const TRouteMatch V = MatchRoute("PUT", "/api/sessions/alpha");
  EXPECT_TRUE(V.OtherMethod);
  EXPECT_EQ(V.Allow, "GET, DELETE");
}

TEST(GatewayUploads, StoredBeneathTheSendFolderOnly) {
  QTemporaryDir VDir;
  const QString VSession = VDir.filePath("alpha");
  ASSERT_TRUE(QDir().mkpath(VSession));
  const QByteArray VData("\x00\x01binary\xff\n", 10);
  QString VError;
  const auto VUpload = Uploads::Store(VSession, QStringLiteral("relatório ç.pdf"), VData, VError);
  ASSERT_TRUE(VUpload) << VError.toStdString();
  EXPECT_TRUE(VUpload->File.startsWith(VSession + "/send/upload-"));
  EXPECT_TRUE(VUpload->File.endsWith(QStringLiteral("/relatório ç.pdf")));
  EXPECT_EQ(ReadFile(VUpload->File), VData);
  struct stat VInfo {};
  ASSERT_EQ(::stat(VUpload->File.toLocal8Bit().constData(), &VInfo), 0);
  EXPECT_EQ(VInfo.st_mode & 0777, 0600u);
  Uploads::Remove(*VUpload);
  EXPECT_FALSE(QFileInfo::exists(VUpload->Folder));

  for (const QString& VBad :
       {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("../x"),
        QStringLiteral("a/b"), QStringLiteral("a\\b"), QStringLiteral("a\nb"),
        QString(QChar(0)) + "x", QString(201, u'a')}) {
    EXPECT_FALSE(Uploads::ValidFileName(VBad)) << VBad.toStdString();
    EXPECT_FALSE(Uploads::Store(VSession, VBad, VData, VError)) << VBad.toStdString();
  }
  EXPECT_TRUE(Uploads::ValidFileName(QString(200, u'a')));

  // A send folder (or session folder) that is a link is not followed.
  const QString VOther = VDir.filePath("other");
  ASSERT_TRUE(QDir().mkpath(VOther));
  const QString VLinked = VDir.filePath("linked");
  ASSERT_TRUE(QDir().mkpath(VLinked));
  ASSERT_EQ(
      ::symlink(VOther.toLocal8Bit().constData(), (VLinked + "/send").toLocal8Bit().constData()),
      0);
  EXPECT_FALSE(Uploads::Store(VLinked, "x.txt", VData, VError));
  ASSERT_EQ(::symlink(VOther.toLocal8Bit().constData(),
                      VDir.filePath("session-link").toLocal8Bit().constData()),
            0);
  EXPECT_FALSE(Uploads::Store(VDir.filePath("session-link"), "x.txt", VData, VError));
  EXPECT_TRUE(QDir(VOther).isEmpty());

  // The sweep takes leftover upload folders, nothing else, and never goes through a link.
  const auto VLeft = Uploads::Store(VSession, "left.txt", VData, VError);
  ASSERT_TRUE(VLeft);
  ASSERT_TRUE(QFile(VOther + "/keep.txt").open(QIODevice::WriteOnly));
  ASSERT_EQ(::symlink(VOther.toLocal8Bit().constData(),
                      (VSession + "/send/upload-link").toLocal8Bit().constData()),
            0);
  ASSERT_TRUE(QFile(VSession + "/send/mine.txt").open(QIODevice::WriteOnly));
  Uploads::Sweep(VSession);
  EXPECT_FALSE(QFileInfo::exists(VLeft->Folder));
  EXPECT_TRUE(QFileInfo::exists(VSession + "/send/mine.txt"));
  EXPECT_TRUE(QFileInfo::exists(VOther + "/keep.txt"));
}

TEST(GatewayLoginCode, PngReadsBackAsItsText) {
  for (const QByteArray& VText : {QByteArray("2@abc,def,ghi=="), QByteArray(900, 'x')}) {
    const auto VPng = LoginCode::Png(VText);
    ASSERT_TRUE(VPng);
    QImage VImage;
    ASSERT_TRUE(VImage.loadFromData(*VPng, "PNG"));
    VImage = VImage.convertToFormat(QImage::Format_Grayscale8);
    const TDecoded VDecoded = DecodeLuminance(VImage.constBits(), VImage.width(), VImage.height(),
                                              int(VImage.bytesPerLine()));
    ASSERT_TRUE(VDecoded.Valid);
    EXPECT_EQ(VDecoded.Bytes, VText.toStdString());
    EXPECT_EQ(VDecoded.EcLevel, "M");
  }
  EXPECT_FALSE(LoginCode::Png({}));
  EXPECT_FALSE(LoginCode::Png(QByteArray(3000, 'x')));
}

}  // namespace
