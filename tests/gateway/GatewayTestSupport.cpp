#include "GatewayTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <iostream>

#include <sqlite3.h>

#include "gateway/ApiKey.h"

// PDone is tested before the clock, so it runs at least once even with a timeout of 0. Between
// tests a nested event loop runs for PStepMs; a plain sleep would keep QProcess and socket events
// from being delivered, and conditions that depend on them would not change. Time spent inside
// PDone counts towards the timeout.
bool WaitFor(const std::function<bool()>& PDone, int PTimeoutMs, int PStepMs) {
  QElapsedTimer VTimer;
  VTimer.start();
  for (;;) {
    if (PDone()) return true;
    if (VTimer.elapsed() > PTimeoutMs) return false;
    QEventLoop VLoop;
    QTimer::singleShot(PStepMs, &VLoop, &QEventLoop::quit);
    VLoop.exec();
  }
}

TGatewayProcess::TGatewayProcess(QString PFolder) : FFolder(std::move(PFolder)) {
  QDir().mkpath(FFolder);
}

TGatewayProcess::~TGatewayProcess() {
  if (FProcess.state() != QProcess::NotRunning) {
    FProcess.kill();
    FProcess.waitForFinished(5000);
  }
}

bool TGatewayProcess::Start(const QByteArray& PConfig, const QStringList& PExtraEnvironment,
                            int PTimeoutMs) {
  QFile VFile(ConfigFile());
  if (!VFile.open(QIODevice::WriteOnly)) return false;
  VFile.write(PConfig);
  VFile.close();
  // Kept in the object so that a later Restart runs with the same extra variables and the config
  // file just written.
  FEnvironment = PExtraEnvironment;
  return Restart(PTimeoutMs);
}

bool TGatewayProcess::Restart(int PTimeoutMs) {
  TestCoreApp();
  FPort = 0;
  // The port is read from this run's log alone.
  Log();
  FLog.clear();
  QProcessEnvironment VEnv = QProcessEnvironment::systemEnvironment();
  VEnv.insert("QT_QPA_PLATFORM", "offscreen");
  VEnv.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
  VEnv.insert("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox");
  for (const QString& V : FEnvironment) VEnv.insert(V.section('=', 0, 0), V.section('=', 1));
  FProcess.setProcessEnvironment(VEnv);
  FProcess.setWorkingDirectory(FFolder);
  const QString VGateway = QStringLiteral(NUNTIO_BINARY_DIR "/bin/tnuntio-gateway");
  if (FLauncher.isEmpty())
    FProcess.start(VGateway, {"--config", ConfigFile()});
  else
    FProcess.start(FLauncher[0], FLauncher.mid(1) + QStringList{VGateway, "--config", ConfigFile()});
  if (!FProcess.waitForStarted(10000)) return false;
  static const QRegularExpression kListening(QStringLiteral("listening on http://[^ ]*:(\\d+)/"));
  return WaitFor(
             [&] {
               const QRegularExpressionMatch M = kListening.match(Log());
               if (M.hasMatch()) FPort = quint16(M.captured(1).toUInt());
               return FPort != 0 || FProcess.state() == QProcess::NotRunning;
             },
             PTimeoutMs) &&
         FPort != 0;
}

QStringList TGatewayProcess::SmallDiskLauncher(const QString& PSize) const {
  // unshare execs the shell, which execs the gateway: one process id throughout.
  const QStringList VLauncher{
      QStringLiteral("unshare"), QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"),
      QStringLiteral("d=$0 s=$1; shift; c=$(cat \"$3\") && mount -t tmpfs -o size=\"$s\" tmpfs "
                     "\"$d\" && printf '%s\\n' \"$c\" >\"$3\" && exec \"$@\""),
      FFolder, PSize};
  QProcess VProbe;
  VProbe.start(QStringLiteral("unshare"),
               {QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"),
                QStringLiteral("mount -t tmpfs -o size=1m tmpfs \"$0\""), FFolder});
  if (!VProbe.waitForFinished(10000) || VProbe.exitCode() != 0) return {};
  return VLauncher;
}

int TGatewayProcess::Stop(int PTimeoutMs) {
  if (FProcess.state() == QProcess::NotRunning) return FProcess.exitCode();
  SignalProcess(FProcess, SIGTERM);
  if (!WaitFor([&] { return FProcess.state() == QProcess::NotRunning; }, PTimeoutMs)) return -1;
  Log();
  return FProcess.exitStatus() == QProcess::NormalExit ? FProcess.exitCode() : -1;
}

QString TGatewayProcess::Log() {
  // Reading takes the bytes out of QProcess, so they are gathered in FLog and decoded as a whole
  // on each call. A UTF-8 character split between two reads thus comes out intact.
  if (FProcess.isOpen()) FLog += FProcess.readAllStandardError();
  return QString::fromUtf8(FLog);
}

// A body that is not JSON, or whose top level is an array, gives an empty object.
QJsonObject THttpResult::Json() const { return QJsonDocument::fromJson(Body).object(); }

QByteArray THttpResult::Header(const QByteArray& PName) const {
  for (const auto& [K, V] : Headers)
    if (K.compare(PName, Qt::CaseInsensitive) == 0) return V;
  return {};
}

THttpClient::THttpClient(quint16 PPort, QByteArray PKey, QString PRecords)
    : FPort(PPort), FKey(std::move(PKey)), FRecords(std::move(PRecords)) {}

THttpResult THttpClient::Get(const QString& PPath) { return Send("GET", PPath, {}, {}); }
THttpResult THttpClient::Delete(const QString& PPath) { return Send("DELETE", PPath, {}, {}); }
THttpResult THttpClient::Post(const QString& PPath, const QJsonObject& PBody) {
  return Send("POST", PPath, QJsonDocument(PBody).toJson(QJsonDocument::Compact),
              "application/json");
}

THttpResult THttpClient::Send(const QByteArray& PMethod, const QString& PPath,
                              const QByteArray& PBody, const QByteArray& PContentType,
                              int PTimeoutMs,
                              const QList<std::pair<QByteArray, QByteArray>>& PHeaders) {
  TestCoreApp();
  static QNetworkAccessManager* VManager = new QNetworkAccessManager;
  QNetworkRequest VRequest(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(FPort).arg(PPath)));
  if (!FKey.isEmpty()) VRequest.setRawHeader("X-Api-Key", FKey);
  if (!PContentType.isEmpty()) VRequest.setHeader(QNetworkRequest::ContentTypeHeader, PContentType);
  for (const auto& [VName, VValue] : PHeaders) VRequest.setRawHeader(VName, VValue);
  VRequest.setTransferTimeout(PTimeoutMs);
  QNetworkReply* VReply = nullptr;
  // A kept-alive connection the server closes for idleness just as a request leaves on it
  // fails that request without an answer; a GET is sent again once.
  for (int VTry = 0; VTry < 2; ++VTry) {
    if (VReply) VReply->deleteLater();
    VReply = VManager->sendCustomRequest(VRequest, PMethod, PBody);
    QEventLoop VLoop;
    QObject::connect(VReply, &QNetworkReply::finished, &VLoop, &QEventLoop::quit);
    if (!VReply->isFinished()) VLoop.exec();
    if (PMethod != "GET" || VReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
      break;
  }
  THttpResult V;
  V.Status = VReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  V.ContentType = VReply->rawHeader("Content-Type");
  V.Body = VReply->readAll();
  for (const auto& H : VReply->rawHeaderPairs()) V.Headers << std::pair{H.first, H.second};
  if (VReply->error() != QNetworkReply::NoError && V.Status == 0) V.Error = VReply->errorString();
  VReply->deleteLater();
  if (V.Status != 0 && !FRecords.isEmpty()) {
    QFile VFile(FRecords);
    if (VFile.open(QIODevice::Append)) {
      const bool VText = !V.ContentType.startsWith("image/");
      QJsonObject VRecord{{"method", QString::fromLatin1(PMethod)},
                          {"target", PPath},
                          {"status", V.Status},
                          {"contentType", QString::fromLatin1(V.ContentType)},
                          {"body", VText ? QString::fromUtf8(V.Body) : QString()}};
      // A JSON request goes with its answer: the document's request schema must take
      // what the gateway takes, and refuse what it refuses.
      if (PContentType == "application/json") VRecord.insert("request", QString::fromUtf8(PBody));
      VFile.write(QJsonDocument(VRecord).toJson(QJsonDocument::Compact) + '\n');
    }
  }
  return V;
}

QByteArray TRawResult::Header(const QByteArray& PName) const {
  for (const auto& [K, V] : Headers)
    if (K == PName.toLower()) return V;
  return {};
}

QJsonObject TRawResult::Json() const { return QJsonDocument::fromJson(Body).object(); }

void ParseAnswer(const QByteArray& PBytes, TRawResult& PResult) {
  PResult.StatusLine = PBytes.left(PBytes.indexOf("\r\n"));
  PResult.Status = PResult.StatusLine.startsWith("HTTP/1.")
                       ? PResult.StatusLine.mid(9, 3).toInt()
                       : 0;
  const qsizetype VEnd = PBytes.indexOf("\r\n\r\n");
  if (VEnd < 0) return;
  for (const QByteArray& L : PBytes.left(VEnd).split('\n').mid(1)) {
    const qsizetype VColon = L.indexOf(':');
    if (VColon > 0)
      PResult.Headers << std::pair{L.left(VColon).trimmed().toLower(), L.mid(VColon + 1).trimmed()};
  }
  PResult.ContentType = PResult.Header("content-type");
  PResult.Body = PBytes.mid(VEnd + 4, PResult.Header("content-length").toLongLong());
}

TRawResult RawRequest(quint16 PPort, const QByteArray& PHead, const QByteArray& PBody,
                      int PTimeoutMs, const QString& PFrom) {
  TestCoreApp();
  TRawResult V;
  QTcpSocket VSocket;
  if (!PFrom.isEmpty()) VSocket.bind(QHostAddress(PFrom), 0);
  VSocket.connectToHost(QStringLiteral("127.0.0.1"), PPort);
  if (!VSocket.waitForConnected(5000)) return V;
  QElapsedTimer VTimer;
  VTimer.start();
  VSocket.write(PHead);
  VSocket.write(PBody);
  VSocket.waitForBytesWritten(5000);
  QByteArray VIn;
  while (VTimer.elapsed() < PTimeoutMs) {
    if (VSocket.waitForReadyRead(100)) VIn += VSocket.readAll();
    if (VSocket.state() != QAbstractSocket::ConnectedState) {
      VIn += VSocket.readAll();
      V.Closed = true;
      break;
    }
    // A whole answer that keeps the connection open ends the wait; one that closes it
    // is followed to the close.
    TRawResult VSoFar;
    ParseAnswer(VIn, VSoFar);
    const qsizetype VHead = VIn.indexOf("\r\n\r\n");
    if (VSoFar.Status && VHead >= 0 &&
        VIn.size() - VHead - 4 >= VSoFar.Header("content-length").toLongLong() &&
        VSoFar.Header("connection").toLower() != "close")
      break;
  }
  V.ElapsedMs = VTimer.elapsed();
  ParseAnswer(VIn, V);
  return V;
}

void RecordRaw(const QString& PRecords, const QByteArray& PMethod, const QByteArray& PTarget,
               const TRawResult& PResult) {
  if (!PResult.Status) return;
  QJsonObject VHeaders;
  for (const auto& [K, V] : PResult.Headers) VHeaders.insert(QString::fromLatin1(K), QString::fromLatin1(V));
  QFile VFile(PRecords);
  if (!VFile.open(QIODevice::Append)) return;
  VFile.write(QJsonDocument(QJsonObject{{"method", QString::fromLatin1(PMethod)},
                                        {"target", QString::fromLatin1(PTarget)},
                                        {"status", PResult.Status},
                                        {"contentType", QString::fromLatin1(PResult.ContentType)},
                                        {"body", QString::fromUtf8(PResult.Body)},
                                        {"headers", VHeaders}})
                  .toJson(QJsonDocument::Compact) +
              '\n');
}

QString NpmTools() {
  const QString VFolder = QStringLiteral(NUNTIO_BINARY_DIR "/npm-tools");
  if (!QFileInfo::exists(VFolder + "/node_modules/ajv/package.json") ||
      !QFileInfo::exists(VFolder + "/node_modules/@redocly/cli/package.json") ||
      !QFileInfo::exists(VFolder + "/node_modules/puppeteer-core/package.json") ||
      !QFileInfo::exists(VFolder + "/node_modules/nats/package.json")) {
    QProcess VInstall;
    VInstall.setProcessChannelMode(QProcess::ForwardedChannels);
    VInstall.start(QStringLiteral(NUNTIO_SOURCE_DIR "/scripts/npm-tools"),
                   {QStringLiteral(NUNTIO_BINARY_DIR)});
    VInstall.waitForFinished(600000);
  }
  return VFolder;
}

// True only if the script ends normally with code 0. PReport receives its stdout and stderr
// merged, or a fixed text when node fails to start or exceeds 60 seconds. A first-time install
// happens while the arguments are built, outside that limit.
bool ResponsesMatchDocument(const QString& PRecords, QString& PReport) {
  QProcess VNode;
  VNode.setProcessChannelMode(QProcess::MergedChannels);
  VNode.start(QStringLiteral("node"),
              {QStringLiteral(NUNTIO_SOURCE_DIR "/tests/gateway/check-responses.mjs"), NpmTools(),
               QStringLiteral(NUNTIO_SOURCE_DIR "/docs/openapi.json"), PRecords});
  if (!VNode.waitForFinished(60000)) {
    PReport = QStringLiteral("node did not finish");
    return false;
  }
  PReport = QString::fromUtf8(VNode.readAll());
  return VNode.exitStatus() == QProcess::NormalExit && VNode.exitCode() == 0;
}

bool LinesMatchProtocol(const QString& PLines, const QString& PSchemaId, QString& PReport) {
  QProcess VNode;
  VNode.setProcessChannelMode(QProcess::MergedChannels);
  VNode.start(QStringLiteral("node"),
              {QStringLiteral(NUNTIO_SOURCE_DIR "/tests/tools/validate-lines.cjs"), NpmTools(),
               QStringLiteral(NUNTIO_SOURCE_DIR "/docs/protocol"), PSchemaId, PLines});
  if (!VNode.waitForFinished(60000)) {
    PReport = QStringLiteral("node did not finish");
    return false;
  }
  PReport = QString::fromUtf8(VNode.readAll());
  return VNode.exitStatus() == QProcess::NormalExit && VNode.exitCode() == 0;
}

QJsonObject TOutboxRow::Object() const { return QJsonDocument::fromJson(Payload).object(); }

// Returns rows with an id strictly above PAfterId, in ascending order: 5 starts at the next id
// after 5. The list is empty when the database can't be opened or the query can't be prepared, for
// instance before the table exists.
QList<TOutboxRow> ReadOutbox(const QString& PDatabase, qint64 PAfterId) {
  QList<TOutboxRow> V;
  sqlite3* VDb = nullptr;
  if (sqlite3_open_v2(PDatabase.toLocal8Bit().constData(), &VDb, SQLITE_OPEN_READONLY, nullptr) ==
      SQLITE_OK) {
    sqlite3_stmt* S = nullptr;
    sqlite3_prepare_v2(VDb,
                       "SELECT id, session, type, payload FROM outbox WHERE id > ?1 ORDER BY id",
                       -1, &S, nullptr);
    sqlite3_bind_int64(S, 1, PAfterId);
    const auto Text = [&](int PColumn) {
      return QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(S, PColumn)),
                        sqlite3_column_bytes(S, PColumn));
    };
    while (S && sqlite3_step(S) == SQLITE_ROW)
      V << TOutboxRow{sqlite3_column_int64(S, 0), QString::fromUtf8(Text(1)),
                      QString::fromUtf8(Text(2)), Text(3)};
    sqlite3_finalize(S);
  }
  // SQLite usually hands out a handle even when opening fails, so it is closed on both paths;
  // closing null does nothing.
  sqlite3_close(VDb);
  return V;
}

const QByteArray TGatewayFixture::kKey = "test-key-0123456789abcdefghijklmnopqrstuv";

void TGatewayFixture::SetUp() {
  TestCoreApp();
  ASSERT_TRUE(FDir.isValid());
  FGateway = std::make_unique<TGatewayProcess>(FDir.path() + "/gw");
  FRecords = FDir.path() + "/responses.jsonl";
}

void TGatewayFixture::TearDown() {
  // The gateway is stopped before its database and records are read, and a clean shutdown with
  // code 0 is itself part of what is tested.
  if (FGateway->Process().state() != QProcess::NotRunning) EXPECT_EQ(FGateway->Stop(), 0) << Log();
  QString VReport;
  // Every line a bot of protocol 1 wrote (the outbox keeps them as written; "session"
  // and "invalid" are the gateway's own) is one that protocol allows.
  QFile VLines(FDir.path() + "/bot-lines.jsonl");
  if (QFileInfo::exists(Database()) && VLines.open(QIODevice::WriteOnly)) {
    QHash<QString, bool> VProtocol1;  // by session, from its bot's last hello
    for (const TOutboxRow& R : ReadOutbox(Database())) {
      EXPECT_NE(R.Type, "invalid") << R.Payload.toStdString();
      // Rows come in id order and the map is updated first, so a hello is judged by the protocol
      // it announces. After a hello with protocol 2, a session's later lines are skipped, as are
      // lines before its first hello.
      if (R.Type == "hello") VProtocol1[R.Session] = R.Object()["protocol"] == 1;
      if (R.Type != "session" && R.Type != "invalid" && VProtocol1.value(R.Session))
        VLines.write(R.Payload + '\n');
    }
    VLines.close();
    if (VLines.size() > 0) {
      EXPECT_TRUE(LinesMatchProtocol(VLines.fileName(), "urn:tnuntio:bot:1:event", VReport))
          << VReport.toStdString();
      std::cout << "[ protocol ] " << VReport.trimmed().split('\n').last().toStdString() << "\n";
    }
  }
  if (!QFileInfo::exists(FRecords)) return;
  EXPECT_TRUE(ResponsesMatchDocument(FRecords, VReport)) << VReport.toStdString();
  std::cout << VReport.toStdString();
}

void TGatewayFixture::StartGateway(const QByteArray& PConfig, const QStringList& PEnvironment) {
  // PConfig follows directly, so it may begin with more [Gateway] keys before opening sections of
  // its own. Port 0 lets the system pick a free port, which Start reads from the log. The config
  // holds only the hash of the key, while the client sends the key itself.
  const QByteArray VConfig =
      "[Gateway]\nPort=0\nApiKeyHash=" + ApiKey::HashText(kKey).toLatin1() + "\n" + PConfig;
  ASSERT_TRUE(FGateway->Start(VConfig, PEnvironment)) << Log();
  FClient = std::make_unique<THttpClient>(FGateway->Port(), kKey, FRecords);
}

void TGatewayFixture::Control(const QString& PName, const QByteArray& PLine) {
  QFile f(Folder(PName) + "/control.tmp");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(PLine + '\n');
  f.close();
  // Renaming a finished file keeps a reader from seeing half a line. QFile::rename does not
  // overwrite, so the previous control file must be gone before the next call, or the assertion
  // fails.
  ASSERT_TRUE(QFile::rename(f.fileName(), Folder(PName) + "/control"));
}

// The order matters: "scan" is sent only once the session shows "qr". A failed ASSERT leaves just
// this helper, so the calling test continues unless it checks for the failure.
void TGatewayFixture::CreateOnline(const QString& PName) {
  ASSERT_EQ(Http().Post("/api/sessions", {{"name", PName}}).Status, 201);
  ASSERT_FALSE(WaitStatus(PName, "qr").isEmpty()) << Log();
  Control(PName, "scan");
  ASSERT_FALSE(WaitStatus(PName, "online").isEmpty()) << Log();
}

QJsonObject TGatewayFixture::WaitSession(const QString& PName,
                                         const std::function<bool(const QJsonObject&)>& PWhich,
                                         int PTimeoutMs) {
  QJsonObject V;
  // V keeps the latest answer, which is tested once more after the wait; PWhich must therefore
  // tolerate repeated calls. Answered polls land in the records file like other requests.
  WaitFor([&] { return PWhich(V = Http().Get("/api/sessions/" + PName).Json()); }, PTimeoutMs, 200);
  return PWhich(V) ? V : QJsonObject();
}

// Blank lines, such as the one after a final newline, are skipped. A line that does not parse
// still counts, as an empty object.
QList<QJsonObject> JsonLines(const QByteArray& PText) {
  QList<QJsonObject> V;
  for (const QByteArray& L : PText.split('\n'))
    if (!L.trimmed().isEmpty()) V << QJsonDocument::fromJson(L).object();
  return V;
}

const QByteArray TReceiver::kSecret = "receiver-secret-0123456789";

bool TReceiver::Start(quint16 PPort) {
  TestCoreApp();
  FProcess.start("python3",
                 {QStringLiteral(NUNTIO_SOURCE_DIR "/tests/gateway/receiver.py"), "--port",
                  QString::number(PPort), "--secret", QString::fromLatin1(kSecret), "--out", FOut,
                  "--answer", FAnswer, "--delay", QString::number(FDelay)});
  if (!FProcess.waitForStarted(5000)) return false;
  WaitFor([&] { return FProcess.canReadLine() || FProcess.state() == QProcess::NotRunning; },
          10000);
  // The receiver's first output line is taken as its port. No line, or one that is not a number,
  // gives 0 and makes Start fail.
  FPort = quint16(FProcess.readLine().trimmed().toUInt());
  return FPort != 0;
}

void TReceiver::Stop() {
  if (FProcess.state() == QProcess::NotRunning) return;
  FProcess.kill();
  FProcess.waitForFinished(5000);
}

QList<QJsonObject> TReceiver::Received() const {
  QFile f(FOut);
  return f.open(QIODevice::ReadOnly) ? JsonLines(f.readAll()) : QList<QJsonObject>();
}

// The body is stored as a string inside the request record, so it needs a second parse.
QList<QJsonObject> TReceiver::Events() const {
  QList<QJsonObject> V;
  for (const QJsonObject& R : Received())
    V << QJsonDocument::fromJson(R["body"].toString().toUtf8()).object();
  return V;
}

// The HMAC covers timestamp, dot and body: "1700000000" with body "{}" signs "1700000000.{}". The
// body must stay the exact text received, as re-serialised JSON could differ in bytes and fail.
bool SignedWith(const QJsonObject& PRequest, const QByteArray& PSecret) {
  const QByteArray VSigned =
      PRequest["timestamp"].toString().toLatin1() + '.' + PRequest["body"].toString().toUtf8();
  return PRequest["signature"].toString().toLatin1() ==
         "sha256=" +
             QMessageAuthenticationCode::hash(VSigned, PSecret, QCryptographicHash::Sha256).toHex();
}

void ExpectSignedInOrderOnce(const QList<QJsonObject>& PReceived) {
  qint64 VLast = 0;
  for (const QJsonObject& R : PReceived) {
    EXPECT_TRUE(R["valid"].toBool()) << QJsonDocument(R).toJson().toStdString();
    const qint64 VId = R["id"].toString().toLongLong();
    // Strictly greater catches repeats and reordering but allows gaps: 5, 9 passes, while 5, 5 and
    // 9, 5 fail. A missing or non-numeric id becomes 0 and fails too.
    EXPECT_GT(VId, VLast) << "in order and once each";
    VLast = VId;
  }
}
