#include "gateway/HttpServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QUrlQuery>

#include <atomic>
#include <deque>
#include <list>
#include <optional>
#include <thread>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "gateway/ApiKey.h"
#include "gateway/Metrics.h"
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

// What the server ends when it stops: an HTTP connection or a WebSocket.
class TLiveConnection {
 public:
  virtual ~TLiveConnection() = default;
  virtual void Close() = 0;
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
  QList<QHostAddress> LocalAddresses;  // the machine's own, read as the server starts
};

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
               std::shared_ptr<TServerState> PState)
      : FIo(PState->Io),
        FSocket(std::move(PStream)),
        FRequest(std::move(PRequest)),
        FState(std::move(PState)) {
    ++FState->Connections;
  }
  ~TEventSocket() override { --FState->Connections; }

  void Start(THttpRequest PRequest) {
    QMetaObject::invokeMethod(
        FState->Context,
        [Handler = FState->StreamHandler, V = std::move(PRequest),
         self = shared_from_this()]() mutable { Handler(std::move(V), self); },
        Qt::QueuedConnection);
  }

  void Accept() override {
    net::post(FSocket.get_executor(), [self = shared_from_this()] {
      if (self->FClosed) return;
      beast::get_lowest_layer(self->FSocket).expires_never();
      self->FSocket.set_option(
          websocket::stream_base::timeout::suggested(beast::role_type::server));
      self->FSocket.read_message_max(4096);
      self->FSocket.async_accept(self->FRequest, [self](beast::error_code PError) {
        if (PError) return self->Close();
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
      http::async_write(VStream, *VResponse, [self, VResponse](beast::error_code, std::size_t) {
        beast::error_code VIgnored;
        beast::get_lowest_layer(self->FSocket)
            .socket()
            .shutdown(tcp::socket::shutdown_both, VIgnored);
        beast::get_lowest_layer(self->FSocket).close();
      });
    });
  }

  void Send(QByteArray PText) override {
    if (FClosed || FState->Stopped) return;
    FQueued += PText.size();
    net::post(FSocket.get_executor(),
              [self = shared_from_this(), PText = PText.toStdString()]() mutable {
                self->FQueue.push_back(std::move(PText));
                if (self->FAccepted && !self->FWriting) self->WriteNext();
              });
  }

  void Close(const QString& PReason) override {
    FClosed = true;
    net::post(FSocket.get_executor(),
              [self = shared_from_this(), VReason = PReason.left(120).toStdString()] {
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
  }

 private:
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
  beast::flat_buffer FIn;
  std::deque<std::string> FQueue;  // I/O thread only
  std::atomic<qint64> FQueued{0};
  std::atomic_bool FClosed{false};
  bool FAccepted = false, FWriting = false, FClosing = false;  // I/O thread only
};

class TConnection final : public TLiveConnection, public std::enable_shared_from_this<TConnection> {
 public:
  TConnection(tcp::socket&& PSocket, std::shared_ptr<TServerState> PState)
      : FIo(PState->Io), FStream(std::move(PSocket)), FState(std::move(PState)) {
    ++FState->Connections;
  }
  ~TConnection() override { --FState->Connections; }

  void Close() override {
    if (FHandedOver) return;
    beast::error_code VIgnored;
    FStream.socket().shutdown(tcp::socket::shutdown_send, VIgnored);
    FStream.close();
  }

  void Run() {
    net::dispatch(FStream.get_executor(), [self = shared_from_this()] { self->ReadHeader(); });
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
    // One bound for the whole request, header and body: a slow sender is cut off.
    FStream.expires_after(Timeout());
    http::async_read_header(FStream, FBuffer, *FHeader,
                            [self = shared_from_this()](beast::error_code PError, std::size_t) {
                              self->OnHeader(PError);
                            });
  }

  void OnHeader(beast::error_code PError) {
    if (PError == http::error::header_limit)
      return Respond(ErrorResponse(431, QStringLiteral("header_too_large"),
                                   QStringLiteral("the request's header is too large")),
                     true);
    if (PError) return Close();  // the client left, was too slow, or sent no HTTP
    const auto& VRequest = FHeader->get();
    FMethod = std::string(View(VRequest.method_string()));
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
    FLimit = FRoute->Body == TBodyKind::Upload ? O.MaxUploadBytes : O.MaxBodyBytes;
    if (const auto VLength = FHeader->content_length(); VLength && *VLength > std::uint64_t(FLimit))
      return TooLarge();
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

  void Upgrade() {
    const auto& VRequest = FHeader->get();
    if (!websocket::is_upgrade(VRequest) || !FState->StreamHandler) {
      THttpResponse V = ErrorResponse(426, QStringLiteral("upgrade_required"),
                                      QStringLiteral("this route speaks WebSocket only"));
      V.Headers << std::pair{QByteArray("Upgrade"), QByteArray("websocket")};
      return Respond(std::move(V), true);
    }
    FState->Metrics->Count(FRoute->Path, MethodLabel(FMethod), 101);
    THttpRequest V;
    V.Route = FRoute;
    V.Method = Bytes(VRequest.method_string());
    V.Target = Bytes(VRequest.target());
    FHandedOver = true;
    auto VSocket = std::make_shared<TEventSocket>(std::move(FStream), FHeader->release(), FState);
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
    if (PError) return Close();
    // The handler bounds its own work; the connection waits for it.
    FStream.expires_never();
    auto& VRequest = FParser->get();
    THttpRequest V;
    V.Route = FRoute;
    V.Method = Bytes(VRequest.method_string());
    V.Target = Bytes(VRequest.target());
    for (const std::string& P : FParams)
      V.Params << QString::fromUtf8(P.data(), qsizetype(P.size()));
    V.ContentType = Bytes(VRequest[http::field::content_type]);
    V.Body = QByteArray::fromStdString(VRequest.body());
    FKeepAlive = VRequest.keep_alive();
    FParser.reset();

    auto VReplied = std::make_shared<std::atomic_bool>(false);
    THttpReply VReply = [self = shared_from_this(), VReplied](THttpResponse PResponse) {
      if (VReplied->exchange(true) || self->FState->Stopped) return;
      net::post(self->FStream.get_executor(), [self, PResponse = std::move(PResponse)]() mutable {
        self->Respond(std::move(PResponse), !self->FKeepAlive);
      });
    };
    QMetaObject::invokeMethod(
        FState->Context,
        [Handler = FState->Handler, V = std::move(V), VReply = std::move(VReply)]() mutable {
          Handler(std::move(V), std::move(VReply));
        },
        Qt::QueuedConnection);
  }

  void Respond(THttpResponse PResponse, bool PClose) {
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
          if (PError || PClose) return self->Close();
          self->ReadHeader();
        });
  }

  std::shared_ptr<net::io_context> FIo;  // destroyed last
  beast::tcp_stream FStream;
  beast::flat_buffer FBuffer;
  std::shared_ptr<TServerState> FState;
  std::optional<http::request_parser<http::empty_body>> FHeader;
  std::optional<http::request_parser<http::string_body>> FParser;
  const TRoute* FRoute = nullptr;
  std::vector<std::string> FParams;
  std::string FMethod;
  qint64 FLimit = 0;
  bool FKeepAlive = true;
  bool FHandedOver = false;  // FStream went to a WebSocket
};

}  // namespace

THttpResponse ErrorResponse(int PStatus, const QString& PCode, const QString& PText) {
  THttpResponse V;
  V.Status = PStatus;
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

  void Accept() {
    Acceptor.async_accept([this](beast::error_code PError, tcp::socket PSocket) {
      if (PError == net::error::operation_aborted || !Acceptor.is_open()) return;
      State->Live.remove_if([](const std::weak_ptr<TLiveConnection>& W) { return W.expired(); });
      if (!PError) {
        if (State->Connections.load() >= State->Options.MaxConnections) {
          beast::error_code VIgnored;
          PSocket.close(VIgnored);
        } else {
          auto VConnection = std::make_shared<TConnection>(std::move(PSocket), State);
          State->Live.push_back(VConnection);
          VConnection->Run();
        }
      }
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
