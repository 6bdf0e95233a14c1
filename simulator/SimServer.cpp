/*
 * Serves files from one folder over a small HTTP/1.x server that runs in a thread of its own.
 * TSimServer starts and ends that thread, while the worker living in it owns the listening socket
 * and the connections. Received bytes gather in a buffer per connection, serve cuts complete
 * requests out of it, and finish writes each answer, at once or after a configured delay. Socket
 * work is handed over by blocking queued calls, so start and stop must not be called from the
 * server's own thread. The request log, the delays and the replacement bodies are shared between
 * threads under one mutex.
 */
#include "SimServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QHostAddress>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QSet>
#include <QThread>
#include <QTimer>

namespace {

// Checked twice in serve: while the blank line that ends the headers is still missing, and again
// once it has been found.
constexpr qsizetype kMaxHeaderBytes = 16 * 1024;
constexpr qsizetype kMaxRequestBody = 1024 * 1024;

// Only the last suffix counts, in lower case: "/A.JS" goes out as JavaScript, while "x.tar.gz" is
// looked up as "gz" and falls back to octet-stream.
QByteArray contentTypeFor(const QString& PPath) {
  static const QHash<QString, QByteArray> kTypes = {
      {QStringLiteral("html"), "text/html; charset=utf-8"},
      {QStringLiteral("htm"), "text/html; charset=utf-8"},
      {QStringLiteral("js"), "text/javascript; charset=utf-8"},
      {QStringLiteral("abr"), "text/javascript; charset=utf-8"},
      {QStringLiteral("css"), "text/css; charset=utf-8"},
      {QStringLiteral("json"), "application/json"},
      {QStringLiteral("txt"), "text/plain; charset=utf-8"},
      {QStringLiteral("svg"), "image/svg+xml"},
      {QStringLiteral("png"), "image/png"},
      {QStringLiteral("jpg"), "image/jpeg"},
      {QStringLiteral("jpeg"), "image/jpeg"},
      {QStringLiteral("gif"), "image/gif"},
      {QStringLiteral("webp"), "image/webp"},
      {QStringLiteral("ico"), "image/x-icon"},
      {QStringLiteral("ogg"), "audio/ogg"},
      {QStringLiteral("mp3"), "audio/mpeg"},
      {QStringLiteral("mp4"), "video/mp4"},
      {QStringLiteral("pdf"), "application/pdf"},
      {QStringLiteral("vcf"), "text/vcard"},
  };
  return kTypes.value(QFileInfo(PPath).suffix().toLower(), "application/octet-stream");
}

// The text is used twice by finish: in the status line and, for a status other than 200, as the
// body.
QByteArray reasonFor(int PStatus) {
  switch (PStatus) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Payload Too Large";
    case 431:
      return "Request Header Fields Too Large";
    default:
      return "Error";
  }
}

}  // namespace

namespace SimServerDetail {

// Owns the listening socket and its connections; every member runs in the server's thread
// except the request log, which the owner reads under the lock.
class TSimServerWorker final : public QObject {
 public:
  explicit TSimServerWorker(QString PRoot) : FRoot(std::move(PRoot)) {}

  // Must run in the worker's thread, so that the QTcpServer is created where its events are
  // handled. A failed attempt deletes the server object again, which keeps port() at 0.
  bool listen(quint16 PPort, QString* PError) {
    if (FServer && FServer->isListening()) return true;
    FServer = new QTcpServer(this);
    QObject::connect(FServer, &QTcpServer::newConnection, this, [this] { acceptPending(); });
    if (!FServer->listen(QHostAddress::LocalHost, PPort)) {
      *PError = FServer->errorString();
      delete FServer;
      FServer = nullptr;
      return false;
    }
    return true;
  }

  quint16 port() const { return FServer ? FServer->serverPort() : 0; }

  void shutdown() {
    if (FServer) {
      FServer->close();
      delete FServer;
      FServer = nullptr;
    }
    for (const QPointer<QTcpSocket>& s : std::as_const(FSockets)) {
      if (s) {
        s->abort();
        s->deleteLater();
      }
    }
    FSockets.clear();
  }

  int requestCount() const {
    QMutexLocker lock(&FLogLock);
    return FCount;
  }
  QStringList requestedPaths() const {
    QMutexLocker lock(&FLogLock);
    return FPaths;
  }
  void clearLog() {
    QMutexLocker lock(&FLogLock);
    FCount = 0;
    FPaths.clear();
  }

  void setDelay(const QString& PPath, int PMs) {
    QMutexLocker lock(&FLogLock);
    if (PMs > 0)
      FDelays.insert(PPath, PMs);
    else
      FDelays.remove(PPath);
  }

  void setBody(const QString& PPath, const QByteArray& PBody) {
    QMutexLocker lock(&FLogLock);
    // Tests for null, not for empty: an empty but non-null array stays a replacement and is
    // answered with status 200 and no content.
    if (PBody.isNull())
      FBodies.remove(PPath);
    else
      FBodies.insert(PPath, PBody);
  }

 private:
  void acceptPending() {
    while (QTcpSocket* s = FServer->nextPendingConnection()) {
      // A pending connection is born as a child of the QTcpServer; taking it over keeps it alive
      // when shutdown deletes the server first.
      s->setParent(this);
      FSockets.append(s);
      QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] { serve(s); });
      QObject::connect(s, &QTcpSocket::disconnected, this, [this, s] {
        // The socket's address is the key in these containers, so its entries must go before the
        // object does; a later socket could get the same address.
        FSockets.removeAll(s);
        FBuffers.remove(s);
        FHeld.remove(s);
        s->deleteLater();
      });
    }
  }

  // Answers every complete request in the socket's buffer; a partial one waits for more bytes.
  void serve(QTcpSocket* PSocket) {
    QByteArray& buf = FBuffers[PSocket];
    buf.append(PSocket->readAll());
    if (FHeld.contains(PSocket)) return;  // answered in order once the held answer is out
    // One read may bring several requests, or half of one, so the loop runs until the buffer holds
    // no complete request.
    for (;;) {
      const qsizetype end = buf.indexOf("\r\n\r\n");
      if (end < 0) {
        if (buf.size() > kMaxHeaderBytes) finish(PSocket, 431, {}, {}, false, true);
        return;
      }
      if (end > kMaxHeaderBytes) {
        finish(PSocket, 431, {}, {}, false, true);
        return;
      }
      // For "GET /a HTTP/1.1", CR LF, "Host: x" and the blank line, end is 24 and the request
      // takes 28 bytes. Splitting at LF leaves a CR on the lines, which trimmed() removes.
      const QList<QByteArray> lines = buf.left(end).split('\n');
      const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
      bool keepAlive = true;
      qsizetype bodyLength = 0;
      for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) continue;
        const QByteArray key = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed().toLower();
        if (key == "connection") keepAlive = value != "close";
        if (key == "content-length") {
          bool ok = false;
          bodyLength = value.toLongLong(&ok);
          if (!ok || bodyLength < 0) {
            finish(PSocket, 400, {}, {}, false, true);
            return;
          }
        }
      }
      // Comes before the wait for the body, so an oversized one is refused on its announced length
      // instead of being collected first.
      if (bodyLength > kMaxRequestBody) {
        finish(PSocket, 413, {}, {}, false, true);
        return;
      }
      if (buf.size() < end + 4 + bodyLength) return;  // the body is still on its way
      // Takes the request and its unused body out before answering, so the buffer starts at the
      // next request when serve resumes after a hold.
      buf.remove(0, end + 4 + bodyLength);

      if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.")) {
        finish(PSocket, 400, {}, {}, false, true);
        return;
      }
      if (requestLine[2] == "HTTP/1.0") keepAlive = false;
      const QByteArray method = requestLine[0];
      const QString path = decodedPath(requestLine[1]);
      // Requests refused above with 400, 413 or 431 never get here; those answered 404 or 405 are
      // logged.
      logRequest(path);
      int status = 405;
      QByteArray type, body;
      if (method == "GET" || method == "HEAD") {
        const QString file = resolve(path);
        QFile f(file);
        QMutexLocker lock(&FLogLock);
        // The key is the path as requested, before resolve turns "/" into index.html: a body set
        // for "/index.html" does not answer "/". A replacement needs no file on disk.
        if (FBodies.contains(path)) {
          status = 200;
          type = contentTypeFor(path);
          body = FBodies.value(path);
        } else if (file.isEmpty() || !f.open(QIODevice::ReadOnly)) {
          status = 404;
        } else {
          status = 200;
          type = contentTypeFor(file);
          body = f.readAll();
        }
      }
      const bool headOnly = method == "HEAD";
      // The lock taken for the body has ended with its block; the mutex is not recursive, so the
      // two scopes must not be nested.
      const int delay = [&] {
        QMutexLocker lock(&FLogLock);
        return FDelays.value(path, 0);
      }();
      if (delay > 0) {
        FHeld.insert(PSocket);
        // The socket is the timer's context, so the callback is dropped if the socket is destroyed
        // during the hold. The answer is captured by value because serve has returned by then.
        QTimer::singleShot(delay, PSocket, [=, this] {
          FHeld.remove(PSocket);
          finish(PSocket, status, type, body, headOnly, !keepAlive);
          // Handles requests that arrived during the hold. Without the check, serve would create a
          // new buffer entry for a connection that has already been dropped.
          if (keepAlive && FBuffers.contains(PSocket)) serve(PSocket);
        });
        return;
      }
      finish(PSocket, status, type, body, headOnly, !keepAlive);
      // After a closing answer finish has removed the buffer, so buf no longer refers to anything
      // and the loop must not go on.
      if (!keepAlive) return;
    }
  }

  static QString decodedPath(const QByteArray& PTarget) {
    QByteArray target = PTarget;
    if (target.startsWith("http://")) {  // absolute form: keep only the path
      const qsizetype slash = target.indexOf('/', 7);
      target = slash < 0 ? QByteArray("/") : target.mid(slash);
    }
    const qsizetype cut = target.indexOf('?') >= 0 ? target.indexOf('?') : target.indexOf('#');
    if (cut >= 0) target.truncate(cut);
    return QUrl::fromPercentEncoding(target);
  }

  // The file for a request path, or empty when it is not a regular file inside the root.
  QString resolve(const QString& PPath) const {
    if (!PPath.startsWith(QLatin1Char('/')) || PPath.contains(QChar(0))) return {};
    QString rel = PPath.mid(1);
    if (rel.isEmpty()) rel = QStringLiteral("index.html");
    // Canonical paths have links and ".." resolved and are empty for something that does not
    // exist, so the comparison below works on real locations.
    const QString root = QFileInfo(FRoot).canonicalFilePath();
    const QFileInfo info(QDir(root).filePath(rel));
    const QString canonical = info.canonicalFilePath();
    if (root.isEmpty() || canonical.isEmpty() || !info.isFile()) return {};
    // The added slash keeps a sibling out: with root "/srv/web", the file "/srv/web2/a" shares the
    // prefix but not "/srv/web/".
    if (!canonical.startsWith(root + QLatin1Char('/'))) return {};
    return canonical;
  }

  void finish(QTcpSocket* PSocket, int PStatus, const QByteArray& PType, const QByteArray& PBody,
              bool PHeadOnly, bool PClose) {
    const QByteArray body = PStatus == 200 ? PBody : reasonFor(PStatus) + '\n';
    QByteArray head = "HTTP/1.1 " + QByteArray::number(PStatus) + ' ' + reasonFor(PStatus) + "\r\n";
    head += "Content-Type: " + (PType.isEmpty() ? QByteArray("text/plain; charset=utf-8") : PType) +
            "\r\n";
    // Counts the full body for HEAD too, although only the headers are then written.
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    head += "Cache-Control: no-store\r\n";
    head += PClose ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
    PSocket->write(head);
    if (!PHeadOnly) PSocket->write(body);
    if (PClose) {
      // Invalidates the reference serve holds, so its callers return right after a closing answer.
      // disconnectFromHost still sends what was written before it closes.
      FBuffers.remove(PSocket);
      PSocket->disconnectFromHost();
    }
  }

  void logRequest(const QString& PPath) {
    QMutexLocker lock(&FLogLock);
    ++FCount;
    FPaths.append(PPath);
  }

  QString FRoot;
  QTcpServer* FServer = nullptr;
  QList<QPointer<QTcpSocket>> FSockets;
  QHash<QTcpSocket*, QByteArray> FBuffers;
  mutable QMutex FLogLock;
  int FCount = 0;
  QStringList FPaths;
  QHash<QString, int> FDelays;         // under FLogLock
  QHash<QString, QByteArray> FBodies;  // under FLogLock
  QSet<QTcpSocket*> FHeld;             // connections with an answer on hold
};

}  // namespace SimServerDetail

using SimServerDetail::TSimServerWorker;

TSimServer::TSimServer(QString PRootDir, QObject* parent)
    : QObject(parent), FRootDir(std::move(PRootDir)) {
#ifdef NUNTIO_SIMULATOR_DIR
  if (FRootDir.isEmpty()) FRootDir = QStringLiteral(NUNTIO_SIMULATOR_DIR);
#endif
}

TSimServer::~TSimServer() { stop(); }

bool TSimServer::start(quint16 PPort) {
  // FWorker is set only after a successful listen, so it doubles as the running flag.
  if (FWorker) return true;
  FError.clear();
  if (FRootDir.isEmpty() || !QFileInfo(FRootDir).isDir()) {
    FError = QStringLiteral("root folder not found: ") + FRootDir;
    return false;
  }
  FThread = std::make_unique<QThread>();
  FThread->setObjectName(QStringLiteral("TSimServer"));
  auto* worker = new TSimServerWorker(FRootDir);
  worker->moveToThread(FThread.get());
  // The worker has no parent, as moveToThread requires; this connection is what frees it, in its
  // own thread, once the event loop ends.
  connect(FThread.get(), &QThread::finished, worker, &QObject::deleteLater);
  FThread->start();

  bool ok = false;
  QString error;
  // Blocking until the call has run is what allows the lambda to write to local variables by
  // reference.
  QMetaObject::invokeMethod(
      worker, [&] { ok = worker->listen(PPort, &error); }, Qt::BlockingQueuedConnection);
  if (!ok) {
    FError = error;
    FThread->quit();
    // A QThread must have finished before it is destroyed, hence quit, wait, reset in this order.
    FThread->wait();
    FThread.reset();
    return false;
  }
  FWorker = worker;
  QMetaObject::invokeMethod(
      worker, [&] { FPort = worker->port(); }, Qt::BlockingQueuedConnection);
  return true;
}

void TSimServer::stop() {
  if (!FWorker) return;
  TSimServerWorker* worker = FWorker;
  // Sockets may only be closed in the thread they live in, and its event loop must still be
  // running for that; quit therefore comes after.
  QMetaObject::invokeMethod(
      worker, [worker] { worker->shutdown(); }, Qt::BlockingQueuedConnection);
  FThread->quit();
  FThread->wait();
  FThread.reset();
  // The worker was deleted as the thread finished. Its log, delays and replacement bodies went
  // with it, so the next start begins with none.
  FWorker = nullptr;
  FPort = 0;
}

bool TSimServer::isRunning() const { return FWorker != nullptr; }

quint16 TSimServer::port() const { return FPort; }

QString TSimServer::rootDir() const { return FRootDir; }

QString TSimServer::errorString() const { return FError; }

QUrl TSimServer::baseUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(FPort)); }

QUrl TSimServer::url(const QString& PPath) const {
  QString path = PPath;
  while (path.startsWith(QLatin1Char('/'))) path.remove(0, 1);
  return QUrl(baseUrl().toString() + path);
}

// Reads the worker directly under its lock instead of queuing a call, so it does not wait for the
// server's event loop.
int TSimServer::requestCount() const { return FWorker ? FWorker->requestCount() : 0; }

QStringList TSimServer::requestedPaths() const {
  return FWorker ? FWorker->requestedPaths() : QStringList();
}

void TSimServer::clearRequestLog() {
  if (FWorker) FWorker->clearLog();
}

void TSimServer::setPathDelay(const QString& PPath, int PMs) {
  // Ignored while the server is stopped, so delays have to be set after start.
  if (FWorker) FWorker->setDelay(PPath, PMs);
}

void TSimServer::setPathBody(const QString& PPath, const QByteArray& PBody) {
  if (FWorker) FWorker->setBody(PPath, PBody);
}
