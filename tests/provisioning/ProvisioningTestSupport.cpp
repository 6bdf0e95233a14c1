/*
 * Gives each provisioning test its own folders, a fresh runtime object and recorded dialogs, and
 * supplies generated scripts and a small HTTP or HTTPS server on the loopback address. SetUp
 * redirects the program's paths before it creates the runtime object, and TearDown undoes this in
 * reverse. The server runs on the test's own event loop, so it answers only while the code under
 * test is waiting in one.
 */
#include "ProvisioningTestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpSocket>

void TProvisioningTest::SetUp() {
  ASSERT_TRUE(FDir.isValid());
  ASSERT_TRUE(QDir().mkpath(AppFolder()));
  ASSERT_TRUE(QDir().mkpath(TempFolder()));
  // Has to precede the creation of the runtime object, which would otherwise see the real program
  // folder.
  TExePath::SetOverride(AppFolder() + QStringLiteral("tnuntio"), TempFolder());
  FDialogScope = std::make_unique<TScopedDialogService>(FDialogs);
  // The variable belongs to the whole process, so its value is kept here and put back in TearDown,
  // where one test's flags cannot reach the next.
  FSavedFlags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  FreeGlobalCEFApp();
  CreateGlobalCEFApp();
}

void TProvisioningTest::TearDown() {
  FreeGlobalCEFApp();
  FDialogScope.reset();
  TExePath::Reset();
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", FSavedFlags);
}

void TProvisioningTest::Restart() {
  FreeGlobalCEFApp();
  CreateGlobalCEFApp();
}

// Restart alone leaves the object not started; this goes one step further, as a real program start
// does.
void TProvisioningTest::Start() {
  Restart();
  ASSERT_TRUE(GlobalCEFApp->StartMainProcess());
}

// A file that cannot be opened gives the same empty text as an empty file. Line breaks are not
// translated, so tests can tell CR LF from LF.
QString TProvisioningTest::ReadFile(const QString& PFileName) {
  QFile LFile(PFileName);
  if (!LFile.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(LFile.readAll());
}

void TProvisioningTest::WriteFile(const QString& PFileName, const QByteArray& PBytes) {
  QFile LFile(PFileName);
  ASSERT_TRUE(LFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
  LFile.write(PBytes);
}

QStringList MakeScript(const TScriptSpec& PSpec) {
  QStringList LLines{PSpec.FHeader, PSpec.FValues};
  LLines += PSpec.FMarkers;
  while (LLines.size() < PSpec.FLines)
    LLines.append(QStringLiteral("  var line%1 = %1; // página").arg(LLines.size() + 1));
  while (LLines.size() > PSpec.FLines) LLines.removeLast();
  return LLines;
}

QByteArray ScriptBytes(const QStringList& PLines) {
  return (PLines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8();
}

TLoopbackServer::TLoopbackServer(bool PTls) : FTls(PTls) {}

bool TLoopbackServer::Start() {
  if (FTls) {
    const QString LKey = FCertDir.filePath(QStringLiteral("key.pem"));
    const QString LCert = FCertDir.filePath(QStringLiteral("cert.pem"));
    QProcess LOpenssl;
    LOpenssl.start(
        QStringLiteral("openssl"),
        {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
         QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
         QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
         QStringLiteral("-keyout"), LKey, QStringLiteral("-out"), LCert, QStringLiteral("-days"),
         QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
         QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
    if (!LOpenssl.waitForFinished(30000) || LOpenssl.exitCode() != 0) {
      Error = QStringLiteral("openssl failed: ") +
              QString::fromLocal8Bit(LOpenssl.readAllStandardError());
      return false;
    }
    QFile LKeyFile(LKey), LCertFile(LCert);
    if (!LKeyFile.open(QIODevice::ReadOnly) || !LCertFile.open(QIODevice::ReadOnly)) return false;
    QSslConfiguration LConfig = QSslConfiguration::defaultConfiguration();
    LConfig.setLocalCertificate(QSslCertificate(LCertFile.readAll()));
    LConfig.setPrivateKey(QSslKey(LKeyFile.readAll(), QSsl::Ec));
    // This concerns certificates of clients, which the server does not ask for; the client's check
    // of the server is not affected.
    LConfig.setPeerVerifyMode(QSslSocket::VerifyNone);
    auto LServer = std::make_unique<QSslServer>();
    LServer->setSslConfiguration(LConfig);
    FServer = std::move(LServer);
  } else {
    FServer = std::make_unique<QTcpServer>();
  }
  // The signal may stand for several waiting connections, so the loop takes them until none is
  // left. With TLS a connection arrives here only after its handshake.
  connect(FServer.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
    while (QTcpSocket* LSocket = FServer->nextPendingConnection()) Serve(LSocket);
  });
  // No port is given, so the system picks a free one and parallel runs do not collide. Url needs
  // it, and so works only after Start.
  if (!FServer->listen(QHostAddress::LocalHost)) {
    Error = FServer->errorString();
    return false;
  }
  return true;
}

QUrl TLoopbackServer::Url(const QString& PPath) const {
  return QUrl(QStringLiteral("%1://127.0.0.1:%2/%3")
                  .arg(FTls ? QStringLiteral("https") : QStringLiteral("http"))
                  .arg(FServer->serverPort())
                  .arg(PPath));
}

void TLoopbackServer::Serve(QTcpSocket* PSocket) {
  connect(PSocket, &QTcpSocket::disconnected, PSocket, &QObject::deleteLater);
  // Headers can arrive in several pieces, so the bytes are gathered across signals. The lambda
  // holds the buffer, which is freed with the socket's connection.
  auto LBuffer = std::make_shared<QByteArray>();
  connect(PSocket, &QTcpSocket::readyRead, this, [this, PSocket, LBuffer] {
    *LBuffer += PSocket->readAll();
    const qsizetype LEnd = LBuffer->indexOf("\r\n\r\n");
    if (LEnd < 0) return;
    FLastRequest = LBuffer->left(LEnd);
    LBuffer->clear();
    ++FRequests;
    // The request is already counted, and the socket stays open, so the client sees silence and
    // not a closed connection.
    if (Silent) return;
    PSocket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                   QByteArray::number(Body.size()) + "\r\nConnection: close\r\n\r\n" + Body);
    // Bytes still waiting are sent before the socket closes, so the body is not cut short.
    PSocket->disconnectFromHost();
  });
}

// Mode 0600 passes and 0640 does not. A missing file has no permissions at all and fails on the
// owner's read bit.
bool OwnerOnly(const QString& PPath) {
  const QFile::Permissions LOthers = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                     QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
  const QFile::Permissions LPermissions = QFile::permissions(PPath);
  return (LPermissions & QFile::ReadOwner) && !(LPermissions & LOthers);
}
