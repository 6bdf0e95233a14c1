// Events from a bot's line to a webhook receiver, through tnuntio-gateway (the durable
// outbox, the delivery line of the session, a signed POST), against two baselines that
// post the same bodies straight to the same receiver with the same HTTP client (Qt's),
// one request at a time as the gateway sends them:
//  - Relay: the same stand-in bot's lines, read by this process and posted as they come,
//    with nothing kept: what the gateway costs beyond relaying a line.
//  - Direct: bodies made and posted by this process, with no bot at all.
// The bot is the stand-in fakebot.py; the receiver runs on loopback in this process
// (Boost.Beast, one thread per connection) and notes when each body arrived.
//  - Burst: kBurst messages written at once; throughput from the first line written (or
//    the first post) to the last arrival.
//  - Paced: kPaced messages kPacedGapMs apart; latency of each from its line written (or
//    its post started) to its arrival, p50 and p99.
// Run with --benchmark_repetitions=N; the medians and the ratios are printed at the end.

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Every path ends at one receiver, whose threads stamp each body on arrival. The body itself
// carries the time its message was written, so a latency or a rate comes from subtracting the two.
// Direct, Relay and Gateway each send a batch and then drain the receiver's list, and Burst and
// Paced turn that list into samples in GSamples, which main reduces to medians. Client requests,
// process output and waits run on the main thread's event loop, and only the receiver's lists are
// shared between threads. GNet and GReceiver must be set before the gateway or the relay starts.
constexpr int kBurst = 1000;
constexpr int kPaced = 200;
constexpr int kPacedGapMs = 5;
constexpr int kWaitMs = 60000;

// Keyed by measure and path, as in "BurstRelay" or "P99Gateway". Burst entries are events per
// second, P50 and P99 entries are milliseconds, and each pass of a benchmark loop adds one value.
std::map<std::string, std::vector<double>> GSamples;

// Wall-clock nanoseconds since the epoch. Stamps on the relay and gateway paths come from the
// bot's process, so an arrival can be subtracted from them only if both sides count from the same
// origin.
qint64 NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Tests the condition, then runs the event loop for about 2 ms, and repeats. Process output and
// network replies are delivered in those slices. The time limit is checked only between tests, so
// a condition that makes a request itself can overrun it. The coarse step does not blur the
// results, because arrivals are stamped on the receiver's threads.
bool WaitUntil(const std::function<bool()>& PDone, int PTimeoutMs) {
  QElapsedTimer VTimer;
  VTimer.start();
  while (!PDone()) {
    if (VTimer.elapsed() > PTimeoutMs) return false;
    QEventLoop VLoop;
    QTimer::singleShot(2, &VLoop, &QEventLoop::quit);
    VLoop.exec();
  }
  return true;
}

// The receiver: answers 204 to every POST and notes the arrival of each body.
class TReceiver final {
 public:
  struct TArrival {
    qint64 Ns;
    std::string Body;
  };
  // Port 0 lets the system pick a free port, and the acceptor already listens when the constructor
  // returns, so Port() can be used at once. The thread starts in the body because Accept uses
  // FStop and FMutex, which are declared after FThread and would not yet exist in the initializer
  // list.
  TReceiver() : FAcceptor(FIo, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)) {
    FThread = std::thread([this] { Accept(); });
  }
  // Blocking calls end by their sockets being shut down: a connection of our own wakes
  // the accept, and every connection's socket is shut down under its reader.
  ~TReceiver() {
    // Set before the waking connection is made, so that the accept it releases sees the flag and
    // returns.
    FStop = true;
    {
      net::io_context VIo;
      tcp::socket VWake(VIo);
      beast::error_code VIgnored;
      VWake.connect(FAcceptor.local_endpoint(), VIgnored);
      // Joined before the lists are walked: Accept is what adds to FSockets and FConnections, and
      // FConnections has no lock of its own.
      FThread.join();
    }
    {
      const std::lock_guard VLock(FMutex);
      for (const int VFd : FSockets) ::shutdown(VFd, SHUT_RDWR);
    }
    for (std::thread& T : FConnections) T.join();
  }
  unsigned short Port() const { return FAcceptor.local_endpoint().port(); }
  std::vector<TArrival> Take() {
    const std::lock_guard VLock(FMutex);
    // Hands over the list and leaves an empty one, so a later run does not see these arrivals
    // again.
    return std::exchange(FArrivals, {});
  }
  size_t Count() {
    const std::lock_guard VLock(FMutex);
    return FArrivals.size();
  }

 private:
  void Accept() {
    while (!FStop) {
      beast::error_code VError;
      tcp::socket VSocket(FIo);
      FAcceptor.accept(VSocket, VError);
      // The destructor's waking connection ends here and is not served.
      if (VError || FStop) return;
      {
        const std::lock_guard VLock(FMutex);
        // Noted while the socket is still here; moving it into the thread below keeps the same
        // descriptor.
        FSockets.push_back(VSocket.native_handle());
      }
      // One thread for each connection, kept until the destructor joins it.
      FConnections.emplace_back([this, S = std::move(VSocket)]() mutable { Serve(std::move(S)); });
    }
  }
  void Serve(tcp::socket PSocket) {
    // Outlives the single request, because a read may take in bytes of the next one on the same
    // connection.
    beast::flat_buffer VBuffer;
    for (;;) {
      http::request<http::string_body> VRequest;
      beast::error_code VError;
      http::read(PSocket, VBuffer, VRequest, VError);
      // A closed connection and the destructor's shutdown both come out here and end the thread.
      if (VError) return;
      {
        const std::lock_guard VLock(FMutex);
        // Stamped under the lock, so list order is also time order and the last entry is the
        // latest arrival. It is taken before the answer is written, so a latency does not include
        // the reply.
        FArrivals.push_back({NowNs(), std::move(VRequest.body())});
      }
      // 11 stands for HTTP/1.1.
      http::response<http::empty_body> VResponse(http::status::no_content, 11);
      // Follows the client's wish, so one connection can carry a whole run instead of a new one
      // being opened for each event.
      VResponse.keep_alive(VRequest.keep_alive());
      http::write(PSocket, VResponse, VError);
      if (VError || !VRequest.keep_alive()) return;
    }
  }
  net::io_context FIo;
  tcp::acceptor FAcceptor;
  std::thread FThread;
  std::vector<std::thread> FConnections;
  std::atomic_bool FStop{false};
  std::mutex FMutex;
  std::vector<TArrival> FArrivals;
  std::vector<int> FSockets;
};

TReceiver* GReceiver = nullptr;
QNetworkAccessManager* GNet = nullptr;

// Sends one request and runs the event loop until it is finished, which makes it synchronous for
// the caller while other events still run. A failed request is not reported: the caller gets
// whatever was read, possibly nothing.
QByteArray Post(const QString& PUrl, const QByteArray& PBody, const QByteArray& PMethod = "POST",
                const QByteArray& PKey = {}) {
  QNetworkRequest VRequest{QUrl(PUrl)};
  VRequest.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
  if (!PKey.isEmpty()) VRequest.setRawHeader("X-Api-Key", PKey);
  QNetworkReply* VReply = GNet->sendCustomRequest(VRequest, PMethod, PBody);
  QEventLoop VLoop;
  QObject::connect(VReply, &QNetworkReply::finished, &VLoop, &QEventLoop::quit);
  // A reply that is already finished will not signal again, and entering the loop then would hang.
  if (!VReply->isFinished()) VLoop.exec();
  const QByteArray V = VReply->readAll();
  VReply->deleteLater();
  return V;
}

// The sequence number and the time a body's message was written: "<i> <ns>".
std::pair<int, qint64> Stamp(const std::string& PBody) {
  const QJsonObject E = QJsonDocument::fromJson(QByteArray::fromStdString(PBody)).object();
  const QStringList V = E["payload"]["body"].toString().split(' ');
  // A body "7 1500" gives {7, 1500}. value() returns an empty string past the end of the list, so
  // missing parts become 0.
  return {V.value(0).toInt(), V.value(1).toLongLong()};
}

// Works on its own copy, since it sorts. The index is the fraction times the count, rounded down:
// of 200 values, p50 is index 100 and p99 index 198, the second largest. The min keeps a fraction
// of 1 inside the list.
double Percentile(std::vector<double> P, double PQ) {
  if (P.empty()) return 0;
  std::sort(P.begin(), P.end());
  return P[std::min(P.size() - 1, size_t(PQ * double(P.size())))];
}

// With an even count this is the upper of the two middle values: 1, 2, 3, 4 gives 3.
double Median(std::vector<double> P) { return Percentile(std::move(P), 0.5); }

// The gateway with one logged-in fakebot session whose webhook is the receiver.
class TGateway final {
 public:
  // Each step needs the one before it: the port comes from the log, the session from the port, the
  // login from the session. The first step that fails or times out ends it with false.
  bool Start() {
    if (!FDir.isValid()) return false;
    QFile VConfig(FDir.filePath("gateway.ini"));
    if (!VConfig.open(QIODevice::WriteOnly)) return false;
    // With Port=0 the port is known only once the gateway has announced it, so it is read from the
    // log below.
    VConfig.write("[Gateway]\nPort=0\nBot=" NUNTIO_SOURCE_DIR
                  "/tests/gateway/fakebot.py\nProbeInterval=3600\n");
    VConfig.close();
    FProcess.start(QStringLiteral(NUNTIO_BINARY_DIR "/bin/tnuntio-gateway"),
                   {"--config", FDir.filePath("gateway.ini")});
    static const QRegularExpression kListening(QStringLiteral("listening on http://[^ ]*:(\\d+)/"));
    if (!WaitUntil(
            [&] {
              // Output is collected across rounds because a chunk can end in the middle of the
              // line being looked for.
              FLog += FProcess.readAllStandardError();
              const auto M = kListening.match(QString::fromUtf8(FLog));
              if (M.hasMatch()) FBase = QStringLiteral("http://127.0.0.1:%1").arg(M.captured(1));
              return !FBase.isEmpty();
            },
            kWaitMs))
      return false;
    Post(FBase + "/api/sessions", R"({"name":"bench"})");
    // Either sign is enough. Once the login file exists, the status request is skipped.
    if (!WaitUntil([&] { return QFile::exists(Folder() + "/login") || Status() == "qr"; }, kWaitMs))
      return false;
    Control("scan");
    if (!WaitUntil([&] { return Status() == "online"; }, kWaitMs)) return false;
    // Only message events are subscribed to. The runs wait for a number of arrivals, so an event
    // of another type would be counted as a message.
    Post(FBase + "/api/sessions/bench/webhook",
         QStringLiteral(R"({"url":"http://127.0.0.1:%1/hook","secret":"bench-secret-0123456789",)"
                        R"("events":["message"]})")
             .arg(GReceiver->Port())
             .toUtf8(),
         "PUT");
    return true;
  }
  ~TGateway() {
    FProcess.terminate();
    if (!FProcess.waitForFinished(20000)) FProcess.kill();
  }
  // Written under another name and then renamed, so the bot cannot read half a command.
  // QFile::rename does not replace an existing file, so a command takes effect only when the
  // previous control file is gone.
  void Control(const QByteArray& PLine) {
    QFile f(Folder() + "/control.tmp");
    if (!f.open(QIODevice::WriteOnly)) return;
    f.write(PLine + '\n');
    f.close();
    QFile::rename(f.fileName(), Folder() + "/control");
  }

 private:
  QString Folder() const { return FDir.filePath("sessions/bench"); }
  // Empty when the answer is not JSON or has no status, which the waits treat as not there yet.
  QString Status() {
    return QJsonDocument::fromJson(Post(FBase + "/api/sessions/bench", {}, "GET"))
        .object()["status"]
        .toString();
  }
  // Declared before the process and so destroyed after it: the folder is removed once the gateway
  // has ended.
  QTemporaryDir FDir;
  QProcess FProcess;
  QByteArray FLog;
  QString FBase;
};

TGateway* GGateway = nullptr;

// The stand-in bot run by this process, whose message lines are posted straight to the
// receiver in the envelope the gateway gives them, one request in flight, in order.
class TRelay final : public QObject {
 public:
  bool Start() {
    if (!FDir.isValid()) return false;
    // Connected before the start, so the first lines are not missed.
    connect(&FProcess, &QProcess::readyReadStandardOutput, this, &TRelay::Read);
    FProcess.start(QStringLiteral("python3"),
                   {QStringLiteral(NUNTIO_SOURCE_DIR "/tests/gateway/fakebot.py"),
                    QStringLiteral("--data"), FDir.path()});
    // The scan is sent only after the bot's hello line.
    if (!WaitUntil([&] { return FHello; }, kWaitMs)) return false;
    Control("scan");
    return WaitUntil([&] { return FLogged; }, kWaitMs);
  }
  ~TRelay() override {
    // Output still arriving during the wait below must not start new posts from an object being
    // destroyed.
    FProcess.disconnect(this);
    FProcess.terminate();
    if (!FProcess.waitForFinished(20000)) FProcess.kill();
  }
  void Control(const QByteArray& PLine) {
    QFile f(FDir.filePath("control.tmp"));
    if (!f.open(QIODevice::WriteOnly)) return;
    f.write(PLine + '\n');
    f.close();
    QFile::rename(f.fileName(), FDir.filePath("control"));
  }

 private:
  void Read() {
    FOut += FProcess.readAllStandardOutput();
    // Takes complete lines only and leaves an unfinished tail for the next call. The removal sits
    // in the loop's step, so the continue below also drops its line.
    for (qsizetype VEnd; (VEnd = FOut.indexOf('\n')) >= 0; FOut.remove(0, VEnd + 1)) {
      const QByteArray VLine = FOut.left(VEnd);
      if (VLine.contains(R"("type":"hello")")) FHello = true;
      if (VLine.contains(R"("Nuntio_Initialized")")) FLogged = true;
      if (!VLine.startsWith(R"({"type":"message")")) continue;
      // The bot's line goes in unparsed as the payload, so its stamp is found at the same place as
      // in a body from the gateway.
      FQueue.push_back(QByteArray(R"({"id":)") + QByteArray::number(++FId) +
                       R"(,"session":"bench","time":")" +
                       QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toUtf8() +
                       R"(","type":"message","payload":)" + VLine + '}');
    }
    Next();
  }
  // Called when lines come in and when a request ends. FBusy keeps it to one request at a time,
  // and whichever call finds the line free sends the oldest body.
  void Next() {
    if (FBusy || FQueue.empty()) return;
    FBusy = true;
    QNetworkRequest VRequest{QUrl(QStringLiteral("http://127.0.0.1:%1/hook").arg(GReceiver->Port()))};
    VRequest.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply* VReply = GNet->post(VRequest, FQueue.front());
    FQueue.pop_front();
    // Runs on failure as well, so a failed post is dropped and the queue moves on; the run then
    // comes up short and is reported by its caller.
    connect(VReply, &QNetworkReply::finished, this, [this, VReply] {
      VReply->deleteLater();
      FBusy = false;
      Next();
    });
  }

  QTemporaryDir FDir;
  QProcess FProcess;
  QByteArray FOut;
  std::deque<QByteArray> FQueue;
  qint64 FId = 0;
  bool FBusy = false, FHello = false, FLogged = false;
};

TRelay* GRelay = nullptr;

// The same bodies the gateway posts, straight to the receiver with the same client.
QByteArray Body(int PSeq, qint64 PNs) {
  // Both %1 marks take the sequence number: 3 and 900 give id 3 and the body text "3 900", the
  // form Stamp reads.
  return QStringLiteral(
             R"({"id":%1,"session":"bench","time":"2026-12-15T00:00:00.000Z","type":"message",)"
             R"("payload":{"type":"message","chat":"5511987654321@c.us","group":false,)"
             R"("from":"5511987654321@c.us","name":"Ana","kind":"chat","body":"%1 %2",)"
             R"("timestamp":"2026-12-15T00:00:00Z","messageId":"false_5511987654321@c.us_0A1B2C3D"}})")
      .arg(PSeq)
      .arg(PNs)
      .toUtf8();
}

// Needs no wait at the end: each Post returns after the receiver's answer, and the receiver notes
// a body before answering it.
void Direct(int PCount, int PGapMs, std::vector<TReceiver::TArrival>& PArrivals) {
  const QString VUrl = QStringLiteral("http://127.0.0.1:%1/hook").arg(GReceiver->Port());
  for (int i = 1; i <= PCount; ++i) {
    const qint64 VStart = NowNs();
    Post(VUrl, Body(i, VStart));
    // The pause follows the answer, so posts start one gap plus one round trip apart. Blocking the
    // thread is harmless here, as no request is in flight.
    if (PGapMs) std::this_thread::sleep_for(std::chrono::milliseconds(PGapMs));
  }
  PArrivals = GReceiver->Take();
}

QByteArray MessagesCommand(int PCount, int PGapMs) {
  // Gives "messages 200 5" with a gap and "messages 1000" without one.
  return PGapMs ? QByteArray("messages ") + QByteArray::number(PCount) + ' ' +
                      QByteArray::number(PGapMs)
                : QByteArray("messages ") + QByteArray::number(PCount);
}

void Relay(int PCount, int PGapMs, std::vector<TReceiver::TArrival>& PArrivals) {
  GRelay->Control(MessagesCommand(PCount, PGapMs));
  // The relay reads and posts on this thread, so it advances only while this wait runs the event
  // loop. On a timeout the list is simply shorter, which the caller checks.
  WaitUntil([&] { return GReceiver->Count() >= size_t(PCount); }, kWaitMs);
  PArrivals = GReceiver->Take();
}

void Gateway(int PCount, int PGapMs, std::vector<TReceiver::TArrival>& PArrivals) {
  GGateway->Control(MessagesCommand(PCount, PGapMs));
  // The gateway posts from its own process; this thread only watches the count.
  WaitUntil([&] { return GReceiver->Count() >= size_t(PCount); }, kWaitMs);
  PArrivals = GReceiver->Take();
}

enum class TPath { Direct, Relay, Gateway };
// Indexed by the value of TPath, so the two orders must stay the same.
const char* const kPathNames[] = {"Direct", "Relay", "Gateway"};

void Run(TPath PPath, int PCount, int PGapMs, std::vector<TReceiver::TArrival>& PArrivals) {
  switch (PPath) {
    case TPath::Direct:
      return Direct(PCount, PGapMs, PArrivals);
    case TPath::Relay:
      return Relay(PCount, PGapMs, PArrivals);
    case TPath::Gateway:
      return Gateway(PCount, PGapMs, PArrivals);
  }
}

std::string Key(const char* PWhat, TPath PPath) { return PWhat + std::string(kPathNames[int(PPath)]); }

void Burst(benchmark::State& PState, TPath PPath) {
  for (auto _ : PState) {
    // Discards anything left from an earlier run, which would otherwise count towards this one.
    GReceiver->Take();
    std::vector<TReceiver::TArrival> VArrivals;
    Run(PPath, kBurst, 0, VArrivals);
    if (VArrivals.size() < size_t(kBurst)) {
      PState.SkipWithError("not every event arrived");
      return;
    }
    qint64 VFirst = INT64_MAX;
    // The earliest stamp is searched for, so the start does not depend on the order in which
    // bodies arrived.
    for (const auto& A : VArrivals) VFirst = std::min(VFirst, Stamp(A.Body).second);
    const double VSeconds = double(VArrivals.back().Ns - VFirst) / 1e9;
    PState.SetIterationTime(VSeconds);
    // If the last arrival is 0.5 s after the first stamp, 1000 events make 2000 per second.
    const double VRate = kBurst / VSeconds;
    GSamples[Key("Burst", PPath)].push_back(VRate);
    PState.counters["events_per_s"] = VRate;
  }
}

void Paced(benchmark::State& PState, TPath PPath) {
  for (auto _ : PState) {
    GReceiver->Take();
    std::vector<TReceiver::TArrival> VArrivals;
    Run(PPath, kPaced, kPacedGapMs, VArrivals);
    if (VArrivals.size() < size_t(kPaced)) {
      PState.SkipWithError("not every event arrived");
      return;
    }
    std::vector<double> VLatencies;
    for (const auto& A : VArrivals) VLatencies.push_back(double(A.Ns - Stamp(A.Body).second) / 1e6);
    // The reported time is the span from first to last arrival, mostly the pacing itself; the
    // result is in the percentiles.
    PState.SetIterationTime(double(VArrivals.back().Ns - VArrivals.front().Ns) / 1e9);
    const double VP50 = Percentile(VLatencies, 0.5), VP99 = Percentile(VLatencies, 0.99);
    GSamples[Key("P50", PPath)].push_back(VP50);
    GSamples[Key("P99", PPath)].push_back(VP99);
    PState.counters["p50_ms"] = VP50;
    PState.counters["p99_ms"] = VP99;
  }
}

// The floor under any durable commit: a 4 KiB write and its flush to this disk, at the
// paced runs' rate, in the folder the database lives in.
void BM_Flush(benchmark::State& PState) {
  for (auto _ : PState) {
    QTemporaryDir VDir;
    const int VFd = ::open(QFile::encodeName(VDir.filePath("flush")).constData(),
                           O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (VFd < 0) {
      PState.SkipWithError("cannot make a file to flush");
      return;
    }
    const std::string VPage(4096, 'x');
    std::vector<double> VTimes;
    for (int i = 0; i < kPaced; ++i) {
      const auto VStart = std::chrono::steady_clock::now();
      // Offset 0 each time, so after the first write the same page is rewritten and the file does
      // not grow. A short write counts as a failure and skips the flush.
      const bool VOk = ::pwrite(VFd, VPage.data(), VPage.size(), 0) == ssize_t(VPage.size()) &&
                       ::fdatasync(VFd) == 0;
      VTimes.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - VStart)
              .count());
      if (!VOk) PState.SkipWithError("write or flush failed");
      std::this_thread::sleep_for(std::chrono::milliseconds(kPacedGapMs));
    }
    ::close(VFd);
    GSamples["P50Flush"].push_back(Percentile(VTimes, 0.5));
    GSamples["P99Flush"].push_back(Percentile(VTimes, 0.99));
    // The sum of the writes and flushes alone, turned from milliseconds into seconds; the pauses
    // are left out.
    PState.SetIterationTime(1e-3 * std::accumulate(VTimes.begin(), VTimes.end(), 0.0));
    PState.counters["p50_ms"] = Percentile(VTimes, 0.5);
    PState.counters["p99_ms"] = Percentile(VTimes, 0.99);
  }
}

void BM_BurstDirect(benchmark::State& S) { Burst(S, TPath::Direct); }
void BM_BurstRelay(benchmark::State& S) { Burst(S, TPath::Relay); }
void BM_BurstGateway(benchmark::State& S) { Burst(S, TPath::Gateway); }
void BM_PacedDirect(benchmark::State& S) { Paced(S, TPath::Direct); }
void BM_PacedRelay(benchmark::State& S) { Paced(S, TPath::Relay); }
void BM_PacedGateway(benchmark::State& S) { Paced(S, TPath::Gateway); }
// Manual time, because the duration comes from stamps and not from the loop's own clock. One
// iteration is already a whole batch, and repetitions supply the values for the medians.
BENCHMARK(BM_BurstDirect)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BurstRelay)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BurstGateway)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PacedDirect)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PacedRelay)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PacedGateway)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Flush)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication VApp(argc, argv);
  GNet = new QNetworkAccessManager;
  // Requests to loopback must go straight to the receiver and the gateway, whatever proxy the
  // system has set.
  GNet->setProxy(QNetworkProxy::NoProxy);
  // Comes before the gateway, whose webhook needs its port, and outlives the block below, so both
  // senders are gone before it shuts down.
  TReceiver VReceiver;
  GReceiver = &VReceiver;
  {
    TGateway VGateway;
    GGateway = &VGateway;
    TRelay VRelay;
    GRelay = &VRelay;
    if (!VGateway.Start() || !VRelay.Start()) {
      std::fputs("gateway_events_bench: the gateway, its session or the relay's bot did not come up\n",
                 stderr);
      return 1;
    }
    // Every path warmed: connections made; the database's pages in memory and its log
    // grown to the size it keeps (a new database grows it once, and keeps it).
    std::vector<TReceiver::TArrival> VWarm;
    Direct(20, 0, VWarm);
    Relay(20, 0, VWarm);
    // A full burst, as large as the measured one, so that the log has its growth behind it.
    Gateway(kBurst, 0, VWarm);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  }
  // After the block, because the relay may still have a request in flight until it is destroyed,
  // and before the application object goes.
  delete GNet;

  // A benchmark left out by a filter has no samples; its median is then 0 and Ratio gives 0
  // instead of dividing by it.
  const auto M = [](const char* PWhat, TPath PPath) { return Median(GSamples[Key(PWhat, PPath)]); };
  const auto Ratio = [](double PA, double PB) { return PB > 0 ? PA / PB : 0.0; };
  std::printf("\nMedians over all repetitions of this run (goal: gateway <= 1.5x the relay):\n");
  std::printf("  burst of %d, events/s: gateway %.0f, relay %.0f, direct %.0f; time ratio gateway/relay "
              "%.2f, gateway/direct %.2f\n",
              kBurst, M("Burst", TPath::Gateway), M("Burst", TPath::Relay), M("Burst", TPath::Direct),
              Ratio(M("Burst", TPath::Relay), M("Burst", TPath::Gateway)),
              Ratio(M("Burst", TPath::Direct), M("Burst", TPath::Gateway)));
  // These are latencies already, so the gateway's value is divided by the other one directly.
  for (const char* P : {"P50", "P99"})
    std::printf("  paced (%d ms apart), %s ms: gateway %.2f, relay %.2f, direct %.2f; ratio "
                "gateway/relay %.2f, gateway/direct %.2f\n",
                kPacedGapMs, P, M(P, TPath::Gateway), M(P, TPath::Relay), M(P, TPath::Direct),
                Ratio(M(P, TPath::Gateway), M(P, TPath::Relay)),
                Ratio(M(P, TPath::Gateway), M(P, TPath::Direct)));
  std::printf("  a 4 KiB write and its flush (the floor of a durable commit), ms: p50 %.2f, p99 %.2f\n",
              Median(GSamples["P50Flush"]), Median(GSamples["P99Flush"]));
  return 0;
}
