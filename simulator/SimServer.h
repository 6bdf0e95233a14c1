#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

class QThread;

namespace SimServerDetail {
class TSimServerWorker;
}

// A static file server for the offline web client: it serves one folder (the simulator's page,
// its page script and the media of incoming messages) on 127.0.0.1 only, so tests, benchmarks
// and the demo run without the real service.
//
// The server answers in a thread of its own: a caller that blocks its thread (a synchronous
// download, a nested wait) is still served. Files: GET and HEAD only, HTTP/1.1 with
// keep-alive, every answer carries Content-Length and "Cache-Control: no-store". A path that
// leaves the root folder, names a folder or does not exist is answered 404; another method is
// answered 405. Under /sim/ it carries the page's controls: POST /sim/<control> with a JSON
// object is handed to the page and answered with its result (simulator/README.md, "Playing
// the phone over loopback").
class TSimServer final : public QObject {
  Q_OBJECT

 public:
  // PRootDir: the folder to serve; NUNTIO_SIMULATOR_DIR when empty and the macro is defined.
  explicit TSimServer(QString PRootDir = {}, QObject* parent = nullptr);
  ~TSimServer() override;

  // Listens on 127.0.0.1 at PPort (0: a free port chosen by the system). Returns false and
  // sets errorString() when the root folder is missing or the port cannot be bound. Calling
  // it while running returns true and keeps the current port.
  bool start(quint16 PPort = 0);
  // Closes the listening socket and every open connection; harmless when not running.
  void stop();

  bool isRunning() const;
  quint16 port() const;  // 0 while not running
  QString rootDir() const;
  QString errorString() const;

  // "http://127.0.0.1:<port>/" + PPath; PPath defaults to the page ("index.html").
  QUrl url(const QString& PPath = QStringLiteral("index.html")) const;
  QUrl baseUrl() const;

  // Requests answered since start (any status), and their decoded paths in order ("/index.html").
  int requestCount() const;
  QStringList requestedPaths() const;
  void clearRequestLog();

  // Test hooks, settable from any thread while running. PPath is a decoded request path ("/media/ptt.enc").
  // Holds every answer to PPath for PMs before sending it (0 ends the hold); later requests on
  // the same connection wait behind it, other connections are served meanwhile.
  void setPathDelay(const QString& PPath, int PMs);
  // Answers PPath with PBody (status 200) in place of the file; a null PBody ends it.
  void setPathBody(const QString& PPath, const QByteArray& PBody);

 private:
  QString FRootDir;
  QString FError;
  quint16 FPort = 0;
  std::unique_ptr<QThread> FThread;
  SimServerDetail::TSimServerWorker* FWorker = nullptr;  // lives in FThread, deleted there
};
