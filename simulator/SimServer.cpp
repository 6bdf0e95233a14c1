#include "SimServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QDateTime>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QUrlQuery>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QSet>
#include <QThread>
#include <QTimer>

namespace {

constexpr qsizetype kMaxHeaderBytes = 16 * 1024;
constexpr qsizetype kMaxRequestBody = 1024 * 1024;
// A page's request for the next control is held this long before it is answered "none".
constexpr int kPollHoldMs = 5000;
// A page that asked within this time (or holds a request, or runs a control) is listening.
constexpr int kPageFreshMs = 3000;
// How long a control waits for the page's result.
constexpr int kControlWaitMs = 10000;
const QString kControlPrefix = QStringLiteral("/sim/");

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

QByteArray reasonFor(int PStatus) {
  switch (PStatus) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 409:
      return "Conflict";
    case 422:
      return "Unprocessable Entity";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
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
      s->setParent(this);
      FSockets.append(s);
      QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] { serve(s); });
      QObject::connect(s, &QTcpSocket::disconnected, this, [this, s] {
        FSockets.removeAll(s);
        FBuffers.remove(s);
        FHeld.remove(s);
        dropPagesOf(s);
        s->deleteLater();
      });
    }
  }

  // Answers every complete request in the socket's buffer; a partial one waits for more bytes.
  void serve(QTcpSocket* PSocket) {
    QByteArray& buf = FBuffers[PSocket];
    buf.append(PSocket->readAll());
    if (FHeld.contains(PSocket)) return;  // answered in order once the held answer is out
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
      if (bodyLength > kMaxRequestBody) {
        finish(PSocket, 413, {}, {}, false, true);
        return;
      }
      if (buf.size() < end + 4 + bodyLength) return;  // the body is still on its way
      const QByteArray requestBody = buf.mid(end + 4, bodyLength);
      buf.remove(0, end + 4 + bodyLength);

      if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.")) {
        finish(PSocket, 400, {}, {}, false, true);
        return;
      }
      if (requestLine[2] == "HTTP/1.0") keepAlive = false;
      const QByteArray method = requestLine[0];
      const QString path = decodedPath(requestLine[1]);
      logRequest(path);
      if (path.startsWith(kControlPrefix)) {
        if (control(PSocket, method, path.mid(kControlPrefix.size()), queryOf(requestLine[1]),
                    requestBody, keepAlive))
          return;  // held: answered later, the requests behind it then
        if (!keepAlive) return;
        continue;
      }
      int status = 405;
      QByteArray type, body;
      if (method == "GET" || method == "HEAD") {
        const QString file = resolve(path);
        QFile f(file);
        QMutexLocker lock(&FLogLock);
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
      const int delay = [&] {
        QMutexLocker lock(&FLogLock);
        return FDelays.value(path, 0);
      }();
      if (delay > 0) {
        FHeld.insert(PSocket);
        QTimer::singleShot(delay, PSocket, [=, this] {
          FHeld.remove(PSocket);
          finish(PSocket, status, type, body, headOnly, !keepAlive);
          if (keepAlive && FBuffers.contains(PSocket)) serve(PSocket);
        });
        return;
      }
      finish(PSocket, status, type, body, headOnly, !keepAlive);
      if (!keepAlive) return;
    }
  }

  // ---------------------------------------------------------------- controls

  // A control on its way to a page: the caller's connection waits for the result.
  struct TControl {
    int Id = 0;
    QString Name;
    QJsonObject Args;
    QPointer<QTcpSocket> Client;
    bool KeepAlive = true;
  };
  struct TPage {
    QPointer<QTcpSocket> Poll;   // the held request for the next control, if any
    bool PollKeepAlive = true;   // whether its connection stays open after the answer
    qint64 SeenMs = 0;
    QList<TControl> Queue;       // not yet handed to the page
    QHash<int, TControl> Running;
  };

  static qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

  bool listening(const TPage& PPage) const {
    return PPage.Poll || !PPage.Running.isEmpty() || nowMs() - PPage.SeenMs < kPageFreshMs;
  }

  static QByteArray json(const QJsonObject& PObject) {
    return QJsonDocument(PObject).toJson(QJsonDocument::Compact);
  }

  // Answers a held request and goes on with the requests behind it on its connection.
  void release(QTcpSocket* PSocket, int PStatus, const QByteArray& PBody, bool PKeepAlive) {
    if (!PSocket || !FSockets.contains(PSocket)) return;
    FHeld.remove(PSocket);
    answerJson(PSocket, PStatus, PBody, PKeepAlive);
    if (PKeepAlive && FBuffers.contains(PSocket)) serve(PSocket);
  }

  void answerJson(QTcpSocket* PSocket, int PStatus, const QByteArray& PBody, bool PKeepAlive) {
    finishRaw(PSocket, PStatus, "application/json", PBody, !PKeepAlive);
  }

  // Hands the page its next control, if it waits for one and one is queued.
  void dispatch(const QString& PName) {
    auto page = FPages.find(PName);
    if (page == FPages.end() || !page->Poll || page->Queue.isEmpty()) return;
    TControl next = page->Queue.takeFirst();
    QTcpSocket* poll = page->Poll;
    const bool keepAlive = page->PollKeepAlive;
    page->Poll = nullptr;
    const QByteArray body =
        json({{QStringLiteral("id"), next.Id}, {QStringLiteral("control"), next.Name},
              {QStringLiteral("args"), next.Args}});
    page->Running.insert(next.Id, next);
    const int id = next.Id;
    QTimer::singleShot(kControlWaitMs, this, [this, PName, id] {
      auto p = FPages.find(PName);
      if (p == FPages.end() || !p->Running.contains(id)) return;
      const TControl c = p->Running.take(id);
      release(c.Client, 504,
              json({{QStringLiteral("error"), QStringLiteral("the page did not answer in time")}}),
              c.KeepAlive);
    });
    release(poll, 200, body, keepAlive);
  }

  // The connection of a page's held request closed (its process ended, or the page
  // left): the page is gone and its controls fail.
  void dropPagesOf(QTcpSocket* PSocket) {
    for (auto page = FPages.begin(); page != FPages.end();) {
      if (page->Poll != PSocket) {
        ++page;
        continue;
      }
      const QByteArray gone = json({{QStringLiteral("error"), QStringLiteral("the page went away")}});
      for (const TControl& c : std::as_const(page->Queue)) release(c.Client, 503, gone, c.KeepAlive);
      for (const TControl& c : std::as_const(page->Running)) release(c.Client, 503, gone, c.KeepAlive);
      page = FPages.erase(page);
    }
  }

  // A request under /sim/: true when it is held (answered later).
  bool control(QTcpSocket* PSocket, const QByteArray& PMethod, const QString& PWhat,
               const QUrlQuery& PQuery, const QByteArray& PBody, bool PKeepAlive) {
    const QString name = PQuery.queryItemValue(QStringLiteral("page"), QUrl::FullyDecoded);
    const auto refuse = [&](int PStatus, const QString& PText, QJsonObject PMore = {}) {
      PMore.insert(QStringLiteral("error"), PText);
      answerJson(PSocket, PStatus, json(PMore), PKeepAlive);
      return false;
    };
    if (PWhat == u"next" || PWhat == u"done") {
      if (name.isEmpty()) return refuse(400, QStringLiteral("no page name"));
      TPage& page = FPages[name];
      page.SeenMs = nowMs();
      if (PWhat == u"done") {
        if (PMethod != "POST") return refuse(405, QStringLiteral("POST the result"));
        const QJsonObject reply = QJsonDocument::fromJson(PBody).object();
        const int id = reply.value(QStringLiteral("id")).toInt();
        if (page.Running.contains(id)) {
          const TControl c = page.Running.take(id);
          if (reply.contains(QStringLiteral("error")))
            release(c.Client, 422, json({{QStringLiteral("error"), reply.value(QStringLiteral("error"))}}),
                    c.KeepAlive);
          else
            release(c.Client, 200, json({{QStringLiteral("result"), reply.value(QStringLiteral("result"))}}),
                    c.KeepAlive);
        }
        answerJson(PSocket, 204, {}, PKeepAlive);
        return false;
      }
      if (page.Poll && page.Poll != PSocket) release(page.Poll, 204, {}, page.PollKeepAlive);
      page.Poll = PSocket;
      page.PollKeepAlive = PKeepAlive;
      FHeld.insert(PSocket);
      QPointer<QTcpSocket> held(PSocket);
      QTimer::singleShot(kPollHoldMs, this, [this, name, held, PKeepAlive] {
        auto p = FPages.find(name);
        if (p == FPages.end() || !held || p->Poll != held) return;
        p->Poll = nullptr;
        p->SeenMs = nowMs();
        release(held, 204, {}, PKeepAlive);
      });
      dispatch(name);
      return true;
    }
    if (PWhat == u"pages") {
      QJsonArray pages;
      for (auto page = FPages.cbegin(); page != FPages.cend(); ++page)
        if (listening(*page)) pages.append(page.key());
      answerJson(PSocket, 200, json({{QStringLiteral("pages"), pages}}), PKeepAlive);
      return false;
    }
    if (PMethod != "POST") return refuse(405, QStringLiteral("POST a control"));
    QJsonObject args;
    if (!PBody.trimmed().isEmpty()) {
      QJsonParseError error;
      const QJsonDocument doc = QJsonDocument::fromJson(PBody, &error);
      if (error.error != QJsonParseError::NoError || !doc.isObject())
        return refuse(400, QStringLiteral("the body is no JSON object"));
      args = doc.object();
    }
    QString target = name;
    if (target.isEmpty()) {
      QJsonArray pages;
      for (auto page = FPages.cbegin(); page != FPages.cend(); ++page)
        if (listening(*page)) pages.append(page.key());
      if (pages.isEmpty()) return refuse(503, QStringLiteral("no page is listening"));
      if (pages.size() > 1)
        return refuse(409, QStringLiteral("several pages listen: name one with ?page="),
                      {{QStringLiteral("pages"), pages}});
      target = pages.first().toString();
    } else if (!FPages.contains(target) || !listening(FPages[target])) {
      return refuse(503, QStringLiteral("page \"%1\" is not listening").arg(target));
    }
    TControl c;
    c.Id = ++FControlCount;
    c.Name = PWhat;
    c.Args = args;
    c.Client = PSocket;
    c.KeepAlive = PKeepAlive;
    FPages[target].Queue.append(c);
    FHeld.insert(PSocket);
    dispatch(target);
    return true;
  }

  static QUrlQuery queryOf(const QByteArray& PTarget) {
    const qsizetype q = PTarget.indexOf('?');
    if (q < 0) return {};
    QByteArray query = PTarget.mid(q + 1);
    const qsizetype hash = query.indexOf('#');
    if (hash >= 0) query.truncate(hash);
    return QUrlQuery(QString::fromUtf8(query));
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

  void finishRaw(QTcpSocket* PSocket, int PStatus, const QByteArray& PType, const QByteArray& PBody,
                 bool PClose) {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(PStatus) + ' ' + reasonFor(PStatus) + "\r\n";
    head += "Content-Type: " + PType + "\r\n";
    head += "Content-Length: " + QByteArray::number(PStatus == 204 ? 0 : PBody.size()) + "\r\n";
    head += "Cache-Control: no-store\r\n";
    head += PClose ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
    PSocket->write(head);
    if (PStatus != 204) PSocket->write(PBody);
    if (PClose) {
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
  QHash<QString, TPage> FPages;        // pages taking controls, by name
  int FControlCount = 0;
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
