#include "gateway/HttpServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QUrlQuery>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "gateway/ApiKey.h"
#include "gateway/Metrics.h"
#include "gateway/RequestInput.h"
#include "gateway/Tickets.h"
#include "gateway/WebPage.h"

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

constexpr std::uint32_t kHeaderLimit = 16 * 1024;
constexpr char kKeyHeader[] = "X-Api-Key";
// How long a stopping server lets its I/O thread finish what the closed sockets left.
constexpr int kStopBoundMs = 2000;
// After its last answer a connection is half-closed and what the client still sends is
// read and dropped, so the unread bytes do not make the kernel reset the connection
// before the client has read the answer: for at most this long and this much.
constexpr int kDrainMs = 2000;
constexpr std::size_t kDrainBytes = 8 * 1024 * 1024;
// How long the acceptor rests when the process is out of descriptors.
constexpr int kAcceptPauseMs = 50;

using TClock = std::chrono::steady_clock;

struct TServerState;
class TConnection;

// What the server ends when it stops or when a newcomer needs its place: an HTTP
// connection or a WebSocket.
class TLiveConnection {
 public:
  virtual ~TLiveConnection() = default;
  virtual void Close() = 0;
  // Waiting for a request head (none sent, or one unfinished), since PSince; I/O thread.
  virtual bool Idle(TClock::time_point& PSince) const {
    (void)PSince;
    return false;
  }
  virtual const std::string& Address() const = 0;
};

// One connection's share of the bounds, held from its accepting to its closing (the
// HTTP connection hands it on to its WebSocket).
class TClientTicket final {
 public:
  TClientTicket(std::shared_ptr<TServerState> PState, std::string PAddress);
  ~TClientTicket();
  TClientTicket(const TClientTicket&) = delete;
  TClientTicket& operator=(const TClientTicket&) = delete;

 private:
  std::shared_ptr<TServerState> FState;
  std::string FAddress;
};

struct TServerState {
  THttpOptions Options;
  QObject* Context = nullptr;
  THttpHandler Handler;
  TStreamHandler StreamHandler;
  TRequestMetrics* Metrics = nullptr;
  // Every socket's executor lives here; a connection keeps it alive, since a reply may
  // still be on its way from the main thread when the server stops.
  std::shared_ptr<net::io_context> Io = std::make_shared<net::io_context>(1);
  std::atomic<int> Connections{0};
  std::atomic_bool Stopped{false};
  std::list<std::weak_ptr<TLiveConnection>> Live;  // I/O thread only
  // Open connections per client address; a ticket may end on any thread.
  std::mutex AddressLock;
  std::map<std::string, int> PerAddress;
  // Requests with the handler, and those waiting for one of its places (I/O thread only).
  int Active = 0;
  std::deque<std::shared_ptr<TConnection>> Waiting;
  // Uploads being read or handled: each may hold MaxUploadBytes, so no more of them than
  // requests are handled at once (I/O thread only).
  int Uploads = 0;

  // What the metrics show of the requests. I/O thread.
  void Publish() const { Metrics->Requests(Active, int(Waiting.size())); }

  int ConnectionsOf(const std::string& PAddress) {
    const std::lock_guard VLock(AddressLock);
    const auto It = PerAddress.find(PAddress);
    return It == PerAddress.end() ? 0 : It->second;
  }
  QList<QHostAddress> LocalAddresses;  // the machine's own, read as the server starts
};

TClientTicket::TClientTicket(std::shared_ptr<TServerState> PState, std::string PAddress)
    : FState(std::move(PState)), FAddress(std::move(PAddress)) {
  ++FState->Connections;
  FState->Metrics->Connections(1);
  const std::lock_guard VLock(FState->AddressLock);
  ++FState->PerAddress[FAddress];
}

TClientTicket::~TClientTicket() {
  --FState->Connections;
  FState->Metrics->Connections(-1);
  const std::lock_guard VLock(FState->AddressLock);
  if (const auto It = FState->PerAddress.find(FAddress);
      It != FState->PerAddress.end() && --It->second <= 0)
    FState->PerAddress.erase(It);
}

// A request place given back (its answer is on its way); the next waiting request
// takes it. I/O thread.
void PlaceFreed(TServerState& PState);

// Frees its place once, when the answer is sent or, failing that, when the last copy
// of the reply is gone.
class TPlace final {
 public:
  explicit TPlace(std::shared_ptr<TServerState> PState) : FState(std::move(PState)) {}
  ~TPlace() { Free(); }
  TPlace(const TPlace&) = delete;
  TPlace& operator=(const TPlace&) = delete;
  void Free() {
    // A stopped server frees nothing: its I/O thread may never run the handler, which
    // would then hold the state it belongs to.
    if (FFreed.exchange(true) || FState->Stopped) return;
    net::post(*FState->Io, [VState = FState] { PlaceFreed(*VState); });
  }

 private:
  std::shared_ptr<TServerState> FState;
  std::atomic_bool FFreed{false};
};

THttpResponse Crowded(const TServerState& PState, const QString& PText) {
  THttpResponse V = ErrorResponse(503, QStringLiteral("overloaded"), PText);
  V.Headers << std::pair{QByteArray("Retry-After"),
                         QByteArray::number(PState.Options.RetryAfterSec)};
  return V;
}

THttpResponse BadRequest(const QString& PText) {
  return ErrorResponse(400, QStringLiteral("bad_request"), PText);
}

// Framing a server in front could read otherwise than this one (a body length given
// twice over, by Content-Length and Transfer-Encoding, or a Transfer-Encoding that does
// not end in chunked): no answer at all, so no answer can be taken for another
// request's. PFields are those read before the error, if any.
template <class TFields>
bool Smuggling(beast::error_code PError, const TFields& PFields) {
  if (PError == http::error::bad_transfer_encoding) return true;
  return PError == http::error::bad_content_length &&
         PFields.find(http::field::transfer_encoding) != PFields.end();
}

// View borrows the memory of the parsed header, while Bytes copies it; what goes to the main
// thread has to be a copy.
std::string_view View(beast::string_view P) { return {P.data(), P.size()}; }
QByteArray Bytes(beast::string_view P) { return QByteArray(P.data(), qsizetype(P.size())); }

// Methods other than these are counted under one label, so a client cannot grow the
// metrics without bound.
std::string_view MethodLabel(std::string_view P) {
  for (const std::string_view V : {"GET", "POST", "DELETE", "PUT", "PATCH", "HEAD", "OPTIONS"})
    if (P == V) return V;
  return "other";
}

// "127.0.0.1:8088", "localhost", "[::1]:8088" and the like.
bool LoopbackHost(std::string_view PHost) {
  std::string VHost(PHost);
  if (!VHost.empty() && VHost.front() == '[') {
    const size_t VEnd = VHost.find(']');
    if (VEnd == std::string::npos) return false;
    VHost = VHost.substr(1, VEnd - 1);
  } else if (const size_t VColon = VHost.rfind(':'); VColon != std::string::npos) {
    VHost.resize(VColon);
  }
  if (VHost == "localhost") return true;
  const QHostAddress VAddress(QString::fromStdString(VHost));
  // An absent Host header arrives as an empty string, parses to a null address and is refused.
  return !VAddress.isNull() && VAddress.isLoopback();
}

// A WebSocket of a stream route: the upgrade request goes to the main thread, which
// accepts or refuses it, then sends messages; the client's own messages are read (for
// the control frames) and dropped. Bounded by Beast's server timeouts: 30 s for the
// handshake, and a client that answers no ping for 5 minutes is closed.
class TEventSocket final : public TEventSink,
                           public TLiveConnection,
                           public std::enable_shared_from_this<TEventSocket> {
 public:
  TEventSocket(beast::tcp_stream&& PStream, http::request<http::empty_body> PRequest,
               std::shared_ptr<TServerState> PState, std::shared_ptr<TClientTicket> PTicket,
               std::string PAddress)
      : FIo(PState->Io),
        FSocket(std::move(PStream)),
        FRequest(std::move(PRequest)),
        FState(std::move(PState)),
        FTicket(std::move(PTicket)),
        FAddress(std::move(PAddress)) {}

  const std::string& Address() const override { return FAddress; }

  // The queued call holds a reference to this socket, which keeps it alive until the stream
  // handler has run on the context's thread. From then on it lives through whoever keeps the sink
  // and through its own pending operations.
  void Start(THttpRequest PRequest) {
    QMetaObject::invokeMethod(
        FState->Context,
        [Handler = FState->StreamHandler, V = std::move(PRequest),
         self = shared_from_this()]() mutable { Handler(std::move(V), self); },
        Qt::QueuedConnection);
  }

  void Accept() override {
    net::post(FSocket.get_executor(), [self = shared_from_this()] {
      // The server may have stopped, or the sink been closed, between the main thread's call and
      // this step.
      if (self->FClosed) return;
      // The stream still carries the deadline TConnection set for reading the request. The
      // WebSocket layer's timeouts take over from here, and Beast wants the stream's own timer off
      // when they are used.
      beast::get_lowest_layer(self->FSocket).expires_never();
      self->FSocket.set_option(
          websocket::stream_base::timeout::suggested(beast::role_type::server));
      // A longer message from the client fails the read, and Read then closes the socket.
      self->FSocket.read_message_max(4096);
      self->FSocket.async_accept(self->FRequest, [self](beast::error_code PError) {
        if (PError) return self->Close();
        // Messages sent before the handshake finished have been waiting in FQueue; WriteNext
        // starts on them now.
        self->FAccepted = true;
        self->Read();
        self->WriteNext();
      });
    });
  }

  void Refuse(THttpResponse PResponse) override {
    net::post(FSocket.get_executor(), [self = shared_from_this(),
                                       PResponse = std::move(PResponse)]() mutable {
      self->FClosed = true;
      auto VResponse = std::make_shared<http::response<http::string_body>>(
          http::status(unsigned(PResponse.Status)), 11);
      VResponse->set(http::field::content_type, PResponse.ContentType.toStdString());
      VResponse->body() = PResponse.Body.toStdString();
      VResponse->keep_alive(false);
      VResponse->prepare_payload();
      auto& VStream = beast::get_lowest_layer(self->FSocket);
      VStream.expires_after(std::chrono::milliseconds(self->FState->Options.RequestTimeoutMs));
      http::async_write(VStream, *VResponse,
                        [self, VResponse](beast::error_code, std::size_t) { self->Close(); });
    });
  }

  void Send(QByteArray PText) override {
    if (FClosed || FState->Stopped) return;
    // Counted on the caller's side at once, so Queued() includes messages still on their way to
    // the I/O thread. TEventStreams relies on this to pace its replay within one turn of the main
    // thread.
    FQueued += PText.size();
    net::post(FSocket.get_executor(),
              [self = shared_from_this(), PText = PText.toStdString()]() mutable {
                self->FQueue.push_back(std::move(PText));
                // Beast allows one pending write per stream. While one runs, its completion picks
                // up the new message, and before the handshake the accept handler does.
                if (self->FAccepted && !self->FWriting) self->WriteNext();
              });
  }

  void Close(const QString& PReason) override {
    // Set before the post, so the caller sees Closed() as true at once and later Sends are
    // dropped.
    FClosed = true;
    net::post(FSocket.get_executor(),
              [self = shared_from_this(), VReason = PReason.left(120).toStdString()] {
                // Without a finished handshake there is no WebSocket to send a close frame on, and
                // a second call while one is under way cuts the socket at once.
                if (!self->FAccepted || self->FClosing) return self->Close();
                self->FClosing = true;
                self->FQueue.clear();
                self->FSocket.async_close(
                    websocket::close_reason(websocket::close_code::try_again_later, VReason),
                    [self](beast::error_code) { self->Close(); });
              });
  }

  bool Closed() const override { return FClosed; }
  qint64 Queued() const override { return FQueued; }

  // I/O thread.
  void Close() override {
    FClosed = true;
    beast::error_code VIgnored;
    beast::get_lowest_layer(FSocket).socket().shutdown(tcp::socket::shutdown_both, VIgnored);
    beast::get_lowest_layer(FSocket).close();
    FTicket.reset();
  }

 private:
  // A read is kept pending for as long as the socket is open: Beast handles pings, pongs and the
  // client's close frame only while reading, and the handler's reference keeps this object alive
  // between messages.
  void Read() {
    FSocket.async_read(FIn, [self = shared_from_this()](beast::error_code PError, std::size_t) {
      if (PError) return self->Close();
      self->FIn.clear();
      self->Read();
    });
  }

  void WriteNext() {
    if (FQueue.empty() || FClosing || FClosed) {
      FWriting = false;
      return;
    }
    FWriting = true;
    FSocket.text(true);
    FSocket.async_write(net::buffer(FQueue.front()),
                        [self = shared_from_this()](beast::error_code PError, std::size_t) {
                          self->FQueued -= qint64(self->FQueue.front().size());
                          self->FQueue.pop_front();
                          if (PError) return self->Close();
                          self->WriteNext();
                        });
  }

  std::shared_ptr<net::io_context> FIo;  // destroyed last
  websocket::stream<beast::tcp_stream> FSocket;
  http::request<http::empty_body> FRequest;
  std::shared_ptr<TServerState> FState;
  std::shared_ptr<TClientTicket> FTicket;  // I/O thread only
  std::string FAddress;
  beast::flat_buffer FIn;
  std::deque<std::string> FQueue;  // I/O thread only
  std::atomic<qint64> FQueued{0};
  std::atomic_bool FClosed{false};
  bool FAccepted = false, FWriting = false, FClosing = false;  // I/O thread only
};

class TConnection final : public TLiveConnection, public std::enable_shared_from_this<TConnection> {
 public:
  // PTicket null: a connection refused at once, which counts against no bound.
  TConnection(tcp::socket&& PSocket, std::shared_ptr<TServerState> PState,
              std::shared_ptr<TClientTicket> PTicket, std::string PAddress)
      : FIo(PState->Io),
        FStream(std::move(PSocket)),
        FState(std::move(PState)),
        FTicket(std::move(PTicket)),
        FAddress(std::move(PAddress)),
        FWait(FStream.get_executor()) {}

  const std::string& Address() const override { return FAddress; }

  bool Idle(TClock::time_point& PSince) const override {
    if (!FReadingHeader) return false;
    PSince = FIdleSince;
    return true;
  }

  void Close() override {
    if (FHandedOver) return;
    UploadDone();
    FReadingHeader = false;
    beast::error_code VIgnored;
    FWait.cancel();
    FStream.socket().shutdown(tcp::socket::shutdown_send, VIgnored);
    FStream.close();
    FTicket.reset();
  }

  void Run() {
    // Not part of the constructor, because shared_from_this needs a shared_ptr that already owns
    // the object.
    net::dispatch(FStream.get_executor(), [self = shared_from_this()] { self->ReadHeader(); });
  }

  // Answers 503 before reading anything: every connection this one would count against
  // is busy.
  void RefuseAtOnce() {
    net::dispatch(FStream.get_executor(), [self = shared_from_this()] {
      self->Respond(Crowded(*self->FState,
                            QStringLiteral("too many connections: try again shortly")),
                    true);
    });
  }

  // The request waiting for a place gets one. I/O thread.
  void Admitted() {
    FWait.cancel();
    Hand();
  }

 private:
  std::chrono::milliseconds Timeout() const {
    return std::chrono::milliseconds(FState->Options.RequestTimeoutMs);
  }

  void ReadHeader() {
    FRoute = nullptr;
    FMethod.clear();
    FHeader.emplace();
    FHeader->header_limit(kHeaderLimit);
    // The size limit depends on the route; it is checked once the header is in.
    FHeader->body_limit(boost::none);
    // A connection that sends no complete head soon is cut: idle and trickling sockets
    // must not hold places for long.
    FStream.expires_after(std::chrono::milliseconds(
        std::min(FState->Options.HeaderTimeoutMs, FState->Options.RequestTimeoutMs)));
    FReadingHeader = true;
    FIdleSince = TClock::now();
    http::async_read_header(FStream, FBuffer, *FHeader,
                            [self = shared_from_this()](beast::error_code PError, std::size_t) {
                              self->FReadingHeader = false;
                              self->OnHeader(PError);
                            });
  }

  // The parser refuses any version but 1.0 and 1.1 as it refuses a malformed one: a
  // request line that ends in a well-formed "HTTP/<digit>.<digit>" names a version this
  // server does not serve.
  bool UnsupportedVersion() const {
    const auto VData = FBuffer.cdata();
    const std::string_view VText(static_cast<const char*>(VData.data()), VData.size());
    const size_t VEnd = VText.find("\r\n");
    if (VEnd == std::string_view::npos || VEnd < 9) return false;
    const std::string_view VVersion = VText.substr(VEnd - 8, 8);
    const auto Digit = [](char P) { return P >= '0' && P <= '9'; };
    return VText[VEnd - 9] == ' ' && VVersion.substr(0, 5) == "HTTP/" && Digit(VVersion[5]) &&
           VVersion[6] == '.' && Digit(VVersion[7]);
  }

  // The parse error's answer, or none (the client left, was too slow, or sent framing
  // that must stay unanswered).
  void Malformed(beast::error_code PError, bool PSmuggling) {
    if (PSmuggling || PError.category() != http::make_error_code(http::error::bad_method).category())
      return Close();
    if (PError == http::error::end_of_stream || PError == http::error::partial_message)
      return Close();
    Respond(BadRequest(QStringLiteral("malformed request: %1")
                           .arg(QString::fromStdString(PError.message()))),
            true);
  }

  void OnHeader(beast::error_code PError) {
    if (PError == http::error::header_limit)
      return Respond(ErrorResponse(431, QStringLiteral("header_too_large"),
                                   QStringLiteral("the request's header is too large")),
                     true);
    if (PError == http::error::bad_version && UnsupportedVersion())
      return Respond(ErrorResponse(505, QStringLiteral("version_not_supported"),
                                   QStringLiteral("only HTTP/1.1 and HTTP/1.0 are served")),
                     true);
    if (PError) return Malformed(PError, Smuggling(PError, FHeader->get()));
    const auto& VRequest = FHeader->get();
    FMethod = std::string(View(VRequest.method_string()));
    if (VRequest.version() != 10 && VRequest.version() != 11)
      return Respond(ErrorResponse(505, QStringLiteral("version_not_supported"),
                                   QStringLiteral("only HTTP/1.1 and HTTP/1.0 are served")),
                     true);
    if (VRequest.find(http::field::transfer_encoding) != VRequest.end() && !FHeader->chunked())
      return Close();
    const auto VHosts = VRequest.count(http::field::host);
    if (VHosts > 1 || (VHosts == 0 && VRequest.version() == 11))
      return Respond(BadRequest(QStringLiteral("a request names its host in one Host header")),
                     true);
    const std::string_view VTarget = View(VRequest.target());
    const TRouteMatch VMatch = MatchRoute(FMethod, VTarget.substr(0, VTarget.find('?')));
    FRoute = VMatch.Route;
    FParams = VMatch.Params;
    // A request refused before its body is read ends its connection: the body is unread.
    if (!FRoute && VMatch.OtherMethod) {
      THttpResponse V = ErrorResponse(
          405, QStringLiteral("method_not_allowed"),
          QStringLiteral("this path takes %1").arg(QString::fromStdString(VMatch.Allow)));
      V.Headers << std::pair{QByteArray("Allow"), QByteArray::fromStdString(VMatch.Allow)};
      return Respond(std::move(V), true);
    }
    if (!FRoute)
      return Respond(
          ErrorResponse(404, QStringLiteral("not_found"), QStringLiteral("no such route")), true);
    // A path's text reaches handlers and bots as it was sent, or not at all.
    for (const std::string& P : FParams)
      if (!RequestInput::IsUtf8(QByteArray(P.data(), qsizetype(P.size()))))
        return Respond(ErrorResponse(400, QStringLiteral("invalid_argument"),
                                     QStringLiteral("a segment of the path is not UTF-8")),
                       true);
    const THttpOptions& O = FState->Options;
    if (VRequest.find(http::field::origin) != VRequest.end() &&
        !WebPage::OwnOrigin(View(VRequest[http::field::origin]), View(VRequest[http::field::host]),
                            O.Address, O.Port, FState->LocalAddresses))
      return Respond(ErrorResponse(403, QStringLiteral("forbidden"),
                                   QStringLiteral("requests from other web pages are refused")),
                     true);
    if (O.ApiKeyHash.isEmpty()) {
      if (!LoopbackHost(View(VRequest[http::field::host])))
        return Respond(
            ErrorResponse(
                403, QStringLiteral("forbidden"),
                QStringLiteral("only loopback host names are served while no API key is set")),
            true);
    } else if (!FRoute->Public && !ApiKey::Matches(Bytes(VRequest[kKeyHeader]), O.ApiKeyHash) &&
               !TakeTicket(VTarget)) {
      return Respond(
          ErrorResponse(401, QStringLiteral("unauthorized"),
                        QStringLiteral("a valid API key is required in the X-Api-Key header")),
          true);
    }
    if (FRoute->Body == TBodyKind::Stream) return Upgrade();
    // The body has RequestTimeout from here.
    FStream.expires_after(Timeout());
    FLimit = FRoute->Body == TBodyKind::Upload ? O.MaxUploadBytes : O.MaxBodyBytes;
    if (const auto VLength = FHeader->content_length(); VLength && *VLength > std::uint64_t(FLimit))
      return TooLarge();
    if (FRoute->Body == TBodyKind::Upload) {
      if (FState->Uploads >= O.MaxRequests)
        return Respond(Crowded(*FState, QStringLiteral("too many uploads at once: try again shortly")),
                       true);
      ++FState->Uploads;
      FUpload = true;
    }
    const bool VContinue = beast::iequals(VRequest[http::field::expect], "100-continue");
    FParser.emplace(std::move(*FHeader));
    FHeader.reset();
    FParser->body_limit(std::uint64_t(FLimit));
    if (!VContinue) return ReadBody();
    auto VContinueResponse =
        std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
    http::async_write(
        FStream, *VContinueResponse,
        [self = shared_from_this(), VContinueResponse](beast::error_code PError, std::size_t) {
          if (PError) return self->Close();
          self->ReadBody();
        });
  }

  // A ticket in the query, for a route that takes one in place of the key.
  bool TakeTicket(std::string_view PTarget) const {
    if (!FState->Options.Tickets || !TakesTicket(FRoute->Id)) return false;
    const size_t VQuestion = PTarget.find('?');
    if (VQuestion == std::string_view::npos) return false;
    const QUrlQuery VQuery(QString::fromUtf8(PTarget.data() + VQuestion + 1,
                                             qsizetype(PTarget.size() - VQuestion - 1)));
    return FState->Options.Tickets->Take(
        VQuery.queryItemValue(QStringLiteral("ticket"), QUrl::FullyDecoded).toUtf8());
  }

  // The checks of the WebSocket handshake made here, so that a refusal carries the
  // Error body like every other answer.
  void Upgrade() {
    const auto& VRequest = FHeader->get();
    if (!websocket::is_upgrade(VRequest) || !FState->StreamHandler) {
      THttpResponse V = ErrorResponse(426, QStringLiteral("upgrade_required"),
                                      QStringLiteral("this route speaks WebSocket only"));
      V.Headers << std::pair{QByteArray("Upgrade"), QByteArray("websocket")};
      return Respond(std::move(V), true);
    }
    if (VRequest[http::field::sec_websocket_version] != "13") {
      THttpResponse V = ErrorResponse(426, QStringLiteral("upgrade_required"),
                                      QStringLiteral("this route speaks WebSocket version 13"));
      V.Headers << std::pair{QByteArray("Sec-WebSocket-Version"), QByteArray("13")};
      return Respond(std::move(V), true);
    }
    const QByteArray VKey = Bytes(VRequest[http::field::sec_websocket_key]);
    if (VRequest.count(http::field::sec_websocket_key) != 1 ||
        QByteArray::fromBase64Encoding(VKey, QByteArray::AbortOnBase64DecodingErrors)
                .decoded.size() != 16)
      return Respond(BadRequest(QStringLiteral(
                         "Sec-WebSocket-Key must be the base64 form of 16 bytes")),
                     true);
    FState->Metrics->Count(FRoute->Path, MethodLabel(FMethod), 101);
    THttpRequest V;
    V.Route = FRoute;
    V.Method = Bytes(VRequest.method_string());
    V.Target = Bytes(VRequest.target());
    FHandedOver = true;
    FStream.expires_never();
    auto VSocket = std::make_shared<TEventSocket>(std::move(FStream), FHeader->release(), FState,
                                                  std::move(FTicket), FAddress);
    FHeader.reset();
    FState->Live.push_back(VSocket);
    VSocket->Start(std::move(V));
  }

  void TooLarge() {
    Respond(ErrorResponse(413, QStringLiteral("payload_too_large"),
                          QStringLiteral("the body may hold at most %1 bytes here").arg(FLimit)),
            true);
  }

  void ReadBody() {
    http::async_read(FStream, FBuffer, *FParser,
                     [self = shared_from_this()](beast::error_code PError, std::size_t) {
                       self->OnBody(PError);
                     });
  }

  void OnBody(beast::error_code PError) {
    if (PError == http::error::body_limit) return TooLarge();
    if (PError) return Malformed(PError, false);
    // The handler bounds its own work; the connection waits for it.
    FStream.expires_never();
    auto& VRequest = FParser->get();
    FRequest = THttpRequest();
    FRequest.Route = FRoute;
    FRequest.Method = Bytes(VRequest.method_string());
    FRequest.Target = Bytes(VRequest.target());
    for (const std::string& P : FParams)
      FRequest.Params << QString::fromUtf8(P.data(), qsizetype(P.size()));
    FRequest.ContentType = Bytes(VRequest[http::field::content_type]);
    FRequest.Range = Bytes(VRequest[http::field::range]);
    FRequest.Body = QByteArray::fromStdString(VRequest.body());
    FKeepAlive = VRequest.keep_alive();
    FParser.reset();

    TServerState& S = *FState;
    if (S.Active < S.Options.MaxRequests) {
      ++S.Active;
      S.Publish();
      return Hand();
    }
    if (int(S.Waiting.size()) >= S.Options.MaxQueued)
      return Respond(Crowded(S, QStringLiteral("too many requests at once: try again shortly")),
                     true);
    S.Waiting.push_back(shared_from_this());
    S.Publish();
    // A request waits for a place at most RequestTimeout.
    FWait.expires_after(Timeout());
    FWait.async_wait([self = shared_from_this()](beast::error_code PError) {
      if (PError) return;
      auto& VWaiting = self->FState->Waiting;
      const auto It = std::find(VWaiting.begin(), VWaiting.end(), self);
      if (It == VWaiting.end()) return;
      VWaiting.erase(It);
      self->FState->Publish();
      self->Respond(Crowded(*self->FState,
                            QStringLiteral("the request waited too long for its turn")),
                    true);
    });
  }

  // The request goes to the handler, holding one of its places.
  void Hand() {
    auto VPlace = std::make_shared<TPlace>(FState);
    auto VReplied = std::make_shared<std::atomic_bool>(false);
    THttpReply VReply = [self = shared_from_this(), VReplied, VPlace](THttpResponse PResponse) {
      if (VReplied->exchange(true)) return;
      VPlace->Free();
      if (self->FState->Stopped) return;
      net::post(self->FStream.get_executor(), [self, PResponse = std::move(PResponse)]() mutable {
        self->Respond(std::move(PResponse), !self->FKeepAlive);
      });
    };
    QMetaObject::invokeMethod(
        FState->Context,
        [Handler = FState->Handler, V = std::move(FRequest), VReply = std::move(VReply)]() mutable {
          Handler(std::move(V), std::move(VReply));
        },
        Qt::QueuedConnection);
    FRequest = THttpRequest();
  }

  // The upload this connection read is answered or abandoned.
  void UploadDone() {
    if (!std::exchange(FUpload, false)) return;
    --FState->Uploads;
  }

  void Respond(THttpResponse PResponse, bool PClose) {
    UploadDone();
    FState->Metrics->Count(FRoute ? FRoute->Path : std::string_view("unmatched"),
                           MethodLabel(FMethod), PResponse.Status);
    auto VResponse = std::make_shared<http::response<http::string_body>>();
    VResponse->version(11);
    VResponse->result(unsigned(PResponse.Status));
    if (!PResponse.ContentType.isEmpty())
      VResponse->set(http::field::content_type, PResponse.ContentType.toStdString());
    VResponse->set(http::field::cache_control, "no-store");
    VResponse->set("X-Content-Type-Options", "nosniff");
    for (const auto& [VName, VValue] : PResponse.Headers)
      VResponse->set(VName.toStdString(), VValue.toStdString());
    VResponse->body() = PResponse.Body.toStdString();
    VResponse->keep_alive(!PClose);
    VResponse->prepare_payload();
    FStream.expires_after(Timeout());
    http::async_write(
        FStream, *VResponse,
        [self = shared_from_this(), VResponse, PClose](beast::error_code PError, std::size_t) {
          if (PError) return self->Close();
          if (PClose) return self->Linger();
          self->ReadHeader();
        });
  }

  // The last answer is out: no more to send, and what the client still sends is read
  // and dropped until it closes, within kDrainMs and kDrainBytes.
  void Linger() {
    beast::error_code VIgnored;
    FStream.socket().shutdown(tcp::socket::shutdown_send, VIgnored);
    FStream.expires_after(std::chrono::milliseconds(kDrainMs));
    FBuffer.clear();
    Drain();
  }

  void Drain() {
    FStream.async_read_some(
        FBuffer.prepare(64 * 1024),
        [self = shared_from_this()](beast::error_code PError, std::size_t PBytes) {
          self->FDrained += PBytes;
          if (PError || self->FDrained > kDrainBytes) return self->Close();
          self->FBuffer.clear();
          self->Drain();
        });
  }

  std::shared_ptr<net::io_context> FIo;  // destroyed last
  beast::tcp_stream FStream;
  beast::flat_buffer FBuffer;
  std::shared_ptr<TServerState> FState;
  std::shared_ptr<TClientTicket> FTicket;  // I/O thread only
  std::string FAddress;
  net::steady_timer FWait;  // a request's wait for a place
  std::optional<http::request_parser<http::empty_body>> FHeader;
  std::optional<http::request_parser<http::string_body>> FParser;
  THttpRequest FRequest;  // read, not yet handed over
  const TRoute* FRoute = nullptr;
  std::vector<std::string> FParams;
  std::string FMethod;
  qint64 FLimit = 0;
  std::size_t FDrained = 0;
  bool FKeepAlive = true;
  bool FHandedOver = false;  // FStream went to a WebSocket
  bool FReadingHeader = false;
  bool FUpload = false;  // counted in TServerState::Uploads
  TClock::time_point FIdleSince;
};

void PlaceFreed(TServerState& PState) {
  --PState.Active;
  while (PState.Active < PState.Options.MaxRequests && !PState.Waiting.empty()) {
    const std::shared_ptr<TConnection> VNext = std::move(PState.Waiting.front());
    PState.Waiting.pop_front();
    ++PState.Active;
    VNext->Admitted();
  }
  PState.Publish();
}

}  // namespace

THttpResponse ErrorResponse(int PStatus, const QString& PCode, const QString& PText) {
  THttpResponse V;
  V.Status = PStatus;
  // The 404 above becomes {"code":"not_found","error":"no such route"}.
  V.Body =
      QJsonDocument(QJsonObject{{QStringLiteral("code"), PCode}, {QStringLiteral("error"), PText}})
          .toJson(QJsonDocument::Compact);
  return V;
}

struct THttpServer::TImpl {
  std::shared_ptr<TServerState> State = std::make_shared<TServerState>();
  std::optional<net::executor_work_guard<net::io_context::executor_type>> Work;
  tcp::acceptor Acceptor{*State->Io};
  std::thread Thread;
  std::shared_ptr<std::atomic_bool> Ran = std::make_shared<std::atomic_bool>(false);
  quint16 Port = 0;

  net::steady_timer Pause{*State->Io};

  // Closes the connection that has waited longest for a request head, among those of
  // PAddress (all when empty); false when there is none.
  bool EvictIdle(const std::string* PAddress) {
    std::shared_ptr<TLiveConnection> VOldest;
    TClock::time_point VOldestSince = TClock::time_point::max();
    for (const auto& W : State->Live) {
      const auto V = W.lock();
      TClock::time_point VSince;
      if (!V || (PAddress && V->Address() != *PAddress) || !V->Idle(VSince)) continue;
      if (VSince < VOldestSince) {
        VOldestSince = VSince;
        VOldest = V;
      }
    }
    if (!VOldest) return false;
    VOldest->Close();
    State->Metrics->Evicted();
    return true;
  }

  void Admit(tcp::socket PSocket) {
    beast::error_code VError;
    const auto VRemote = PSocket.remote_endpoint(VError);
    if (VError) return;
    std::string VAddress = VRemote.address().to_string();
    const THttpOptions& O = State->Options;
    const bool VFits =
        (State->ConnectionsOf(VAddress) < O.MaxClientConnections || EvictIdle(&VAddress)) &&
        (State->Connections.load() < O.MaxConnections || EvictIdle(nullptr));
    if (!VFits) {
      // Listed as well, so a stop ends its answer's drain too.
      auto VRefused =
          std::make_shared<TConnection>(std::move(PSocket), State, nullptr, std::move(VAddress));
      State->Live.push_back(VRefused);
      VRefused->RefuseAtOnce();
      return;
    }
    auto VTicket = std::make_shared<TClientTicket>(State, VAddress);
    auto VConnection = std::make_shared<TConnection>(std::move(PSocket), State,
                                                     std::move(VTicket), std::move(VAddress));
    State->Live.push_back(VConnection);
    VConnection->Run();
  }

  void Accept() {
    Acceptor.async_accept([this](beast::error_code PError, tcp::socket PSocket) {
      if (PError == net::error::operation_aborted || !Acceptor.is_open()) return;
      State->Live.remove_if([](const std::weak_ptr<TLiveConnection>& W) { return W.expired(); });
      if (PError) {
        // Out of descriptors, most likely: an idle connection gives its own back, and the
        // acceptor rests a moment rather than spin.
        EvictIdle(nullptr);
        Pause.expires_after(std::chrono::milliseconds(kAcceptPauseMs));
        Pause.async_wait([this](beast::error_code P) {
          if (!P && Acceptor.is_open()) Accept();
        });
        return;
      }
      Admit(std::move(PSocket));
      Accept();
    });
  }
};

THttpServer::THttpServer(THttpOptions POptions, QObject* PContext, THttpHandler PHandler,
                         TRequestMetrics& PMetrics)
    : F(std::make_unique<TImpl>()) {
  F->State->Options = std::move(POptions);
  F->State->Context = PContext;
  F->State->Handler = std::move(PHandler);
  F->State->Metrics = &PMetrics;
}

THttpServer::~THttpServer() { Stop(); }

// Has to be called before Listen. Without a stream handler, Upgrade answers stream routes with
// 426.
void THttpServer::SetStreamHandler(TStreamHandler PHandler) {
  F->State->StreamHandler = std::move(PHandler);
}

bool THttpServer::Listen(QString& PError) {
  beast::error_code VError;
  const auto VAddress =
      net::ip::make_address(F->State->Options.Address.toString().toStdString(), VError);
  const tcp::endpoint VEndpoint(VAddress, F->State->Options.Port);
  if (!VError) F->Acceptor.open(VEndpoint.protocol(), VError);
  if (!VError) F->Acceptor.set_option(net::socket_base::reuse_address(true), VError);
  if (!VError) F->Acceptor.bind(VEndpoint, VError);
  if (!VError) F->Acceptor.listen(net::socket_base::max_listen_connections, VError);
  if (VError) {
    PError = QStringLiteral("cannot listen on %1 port %2: %3")
                 .arg(F->State->Options.Address.toString())
                 .arg(F->State->Options.Port)
                 .arg(QString::fromStdString(VError.message()));
    return false;
  }
  F->Port = F->Acceptor.local_endpoint().port();
  // The I/O thread reads both from here on; neither changes.
  F->State->Options.Port = F->Port;
  F->State->LocalAddresses = QNetworkInterface::allAddresses();
  F->Work.emplace(F->State->Io->get_executor());
  F->Accept();
  F->Thread = std::thread([Io = F->State->Io, Ran = F->Ran] {
    Io->run();
    *Ran = true;
  });
  return true;
}

quint16 THttpServer::Port() const { return F->Port; }

void THttpServer::StopAccepting() {
  net::post(*F->State->Io, [this] {
    beast::error_code VIgnored;
    F->Acceptor.close(VIgnored);
    F->Pause.cancel();
  });
}

void THttpServer::Stop() {
  if (!F->Thread.joinable()) return;
  // Every socket closed, so each pending operation ends and the I/O thread runs out of
  // work; a connection still waiting for its reply is dropped with it.
  F->State->Stopped = true;
  net::post(*F->State->Io, [this] {
    beast::error_code VIgnored;
    F->Acceptor.close(VIgnored);
    F->Pause.cancel();
    F->State->Waiting.clear();
    for (const auto& W : F->State->Live)
      if (const auto VConnection = W.lock()) VConnection->Close();
  });
  F->Work.reset();
  // A WebSocket keeps a ping timer of its own running for a while after its socket is
  // closed; the thread is not waited for beyond kStopBoundMs.
  for (int i = 0; i < kStopBoundMs / 10 && !*F->Ran; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  F->State->Io->stop();
  F->Thread.join();
}
