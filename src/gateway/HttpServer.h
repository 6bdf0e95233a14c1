#pragma once

// The gateway's HTTP/1.1 server: Boost.Beast on an I/O thread of its own. That thread
// reads each request (header first: the route, the API key and the size limit are
// settled before a byte of the body is taken), then hands it to a handler on the Qt
// main thread with a queued call; the handler's reply travels back to the I/O thread,
// which writes it.
//
// A crowd slows the server down but never shuts it: a connection has HeaderTimeout to
// send a complete request head (so idle and trickling sockets are cut within seconds)
// and RequestTimeout for the body and for taking its answer. At most MaxRequests
// requests are with the handler at once; up to MaxQueued more wait (each at most
// RequestTimeout) and any beyond get 503 with Retry-After. Connections are bounded in
// all (MaxConnections) and per client address (MaxClientConnections); a connection
// over either bound takes the place of the oldest one that has not sent a complete
// head, and is answered 503 only when every connection it would count against is busy.
// Every refusal carries the Error body, and a connection is closed after its last
// answer by a half-close and a bounded drain of what the client still sends, so the
// client reads the answer instead of a reset.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>

#include "gateway/Routes.h"

class TRequestMetrics;
class TTickets;

struct THttpRequest final {
  const TRoute* Route = nullptr;
  QByteArray Method;
  QByteArray Target;   // path and query, as sent
  QStringList Params;  // the route's "{x}" segments, percent-decoded (UTF-8)
  QByteArray ContentType;
  QByteArray Range;  // the Range header, when sent
  QByteArray Body;
};

struct THttpResponse final {
  int Status = 200;
  QByteArray ContentType = "application/json";
  QByteArray Body;
  QList<std::pair<QByteArray, QByteArray>> Headers;
};

// The JSON error body every failure carries: {"code": PCode, "error": PText}.
THttpResponse ErrorResponse(int PStatus, const QString& PCode, const QString& PText);

// Sends the answer to one request. Callable from any thread; calls after the first are
// ignored.
using THttpReply = std::function<void(THttpResponse)>;
using THttpHandler = std::function<void(THttpRequest, THttpReply)>;

// The server's end of a WebSocket whose upgrade request waits for the main thread's
// word. Every call is safe from any thread and returns at once; the I/O thread does the
// work. Messages sent before the handshake completes go out after it.
class TEventSink {
 public:
  virtual ~TEventSink() = default;
  // Completes the handshake.
  virtual void Accept() = 0;
  // Answers the upgrade request with PResponse instead, and closes.
  virtual void Refuse(THttpResponse PResponse) = 0;
  // Queues one text message.
  virtual void Send(QByteArray PText) = 0;
  // Closes with code 1013 (try again later) and PReason (at most 120 bytes).
  virtual void Close(const QString& PReason) = 0;
  // The connection is closed or closing: nothing more goes out.
  virtual bool Closed() const = 0;
  // Bytes queued and not yet written.
  virtual qint64 Queued() const = 0;
};
// Takes a WebSocket upgrade request (the route's key and origin checks passed) on the
// main thread; it must Accept or Refuse it.
using TStreamHandler = std::function<void(THttpRequest, std::shared_ptr<TEventSink>)>;

struct THttpOptions final {
  QHostAddress Address = QHostAddress(QHostAddress::LocalHost);
  quint16 Port = 0;
  QByteArray ApiKeyHash;  // empty: no key (loopback only; see Listen)
  qint64 MaxBodyBytes = 64 * 1024;
  qint64 MaxUploadBytes = 16 * 1024 * 1024;
  int RequestTimeoutMs = 30000;
  int HeaderTimeoutMs = 5000;
  int MaxConnections = 1024;
  int MaxClientConnections = 256;
  int MaxRequests = 64;
  int MaxQueued = 256;
  int RetryAfterSec = 1;  // what a 503 of the crowd asks the client to wait
  // Where the tickets a browser's WebSocket and pictures carry instead of the key are
  // taken (Tickets.h); null: none are.
  std::shared_ptr<TTickets> Tickets;
};

class THttpServer final {
 public:
  // PHandler runs on PContext's thread for each request that matched a route, carried
  // the key (unless the route is public) and kept within its size limit; everything
  // else is answered on the I/O thread. PContext must outlive the server (or Stop).
  THttpServer(THttpOptions POptions, QObject* PContext, THttpHandler PHandler,
              TRequestMetrics& PMetrics);
  ~THttpServer();
  THttpServer(const THttpServer&) = delete;
  THttpServer& operator=(const THttpServer&) = delete;

  // Where WebSocket upgrades of a route with TBodyKind::Stream go (before Listen). Such a
  // route answers any other request with 426.
  void SetStreamHandler(TStreamHandler PHandler);
  // Binds and starts the I/O thread. Requests from web pages (an Origin header) are
  // refused unless they come from the gateway's own page on its own address
  // (WebPage::OwnOrigin); without a key, so are requests naming a host other than a
  // loopback one, so another page in a local browser cannot drive the API. False and
  // PError when it cannot bind.
  bool Listen(QString& PError);
  // The port bound (the one chosen by the system when Port was 0).
  quint16 Port() const;
  // No new connections; requests under way are still answered.
  void StopAccepting();
  // Ends every connection and the I/O thread. Replies sent later go nowhere.
  void Stop();

 private:
  struct TImpl;
  std::unique_ptr<TImpl> F;
};
