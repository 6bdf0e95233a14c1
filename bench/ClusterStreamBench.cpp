// Events from a bot's line to the JetStream stream, through tnuntio-gateway with a
// [Cluster] section (the outbox, then the stream relay), against a bare C-client
// publisher of the same bodies (js_Publish with a message id, one after the other, as
// the relay publishes) to the same nats-server in the same run.
//  - Paced: kPaced messages kPacedGapMs apart; the latency of each from its line written
//    by the stand-in bot (or its publish started) to its arrival at a subscriber of the
//    stream's subjects in this process, p50 and p99; for the bare publisher also to its
//    acknowledgement.
//  - Burst: kBurst messages at once; events per second to the last arrival.
// Run with --benchmark_repetitions=N; the medians and the ratios are printed at the end.

#include <QCoreApplication>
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
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nats/nats.h>

namespace {

constexpr int kPaced = 200;
constexpr int kPacedGapMs = 5;
constexpr int kBurst = 1000;
constexpr int kWaitMs = 60000;

std::map<std::string, std::vector<double>> GSamples;

qint64 NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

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

double Percentile(std::vector<double> P, double PQ) {
  if (P.empty()) return 0;
  std::sort(P.begin(), P.end());
  return P[std::min(P.size() - 1, size_t(PQ * double(P.size())))];
}
double Median(std::vector<double> P) { return Percentile(std::move(P), 0.5); }

// "<i> <ns>" of a message's body in an envelope.
std::pair<int, qint64> Stamp(const QByteArray& PEnvelope) {
  const QJsonObject E = QJsonDocument::fromJson(PEnvelope).object();
  const QStringList V = E["payload"]["body"].toString().split(' ');
  return {V.value(0).toInt(), V.value(1).toLongLong()};
}

// What reaches the stream's subjects: each arrival's time and body.
struct TArrival {
  qint64 Ns;
  QByteArray Body;
};
std::mutex GMutex;
std::vector<TArrival> GArrivals;

void OnArrival(natsConnection*, natsSubscription*, natsMsg* PMsg, void*) {
  const qint64 VNow = NowNs();
  TArrival V{VNow, QByteArray(natsMsg_GetData(PMsg), natsMsg_GetDataLength(PMsg))};
  natsMsg_Destroy(PMsg);
  const std::lock_guard VLock(GMutex);
  GArrivals.push_back(std::move(V));
}
std::vector<TArrival> TakeArrivals() {
  const std::lock_guard VLock(GMutex);
  return std::exchange(GArrivals, {});
}
size_t ArrivalCount() {
  const std::lock_guard VLock(GMutex);
  return GArrivals.size();
}

quint16 FreePort() {
  QTcpServer V;
  V.listen(QHostAddress::LocalHost, 0);
  return V.serverPort();
}

QNetworkAccessManager* GNet = nullptr;
QByteArray Http(const QString& PUrl, const QByteArray& PBody, const QByteArray& PMethod) {
  QNetworkRequest R{QUrl(PUrl)};
  R.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
  QNetworkReply* V = GNet->sendCustomRequest(R, PMethod, PBody);
  WaitUntil([&] { return V->isFinished(); }, kWaitMs);
  const QByteArray VBody = V->readAll();
  V->deleteLater();
  return VBody;
}

// nats-server with JetStream, and a gateway of one logged-in stand-in session on it.
struct TSetup {
  QTemporaryDir Dir;
  QProcess Nats, Gateway;
  QByteArray Url;
  QString Base;
  natsConnection* Nc = nullptr;
  jsCtx* Js = nullptr;
  natsSubscription* Sub = nullptr;

  QString Folder() const { return Dir.filePath("gw/sessions/bench"); }
  void Control(const QByteArray& PLine) {
    QFile f(Folder() + "/control.tmp");
    if (!f.open(QIODevice::WriteOnly)) return;
    f.write(PLine + '\n');
    f.close();
    QFile::rename(f.fileName(), Folder() + "/control");
  }
  QString Status() {
    return QJsonDocument::fromJson(Http(Base + "/api/sessions/bench", {}, "GET"))
        .object()["status"]
        .toString();
  }
  bool Start() {
    const quint16 VPort = FreePort();
    Url = "nats://127.0.0.1:" + QByteArray::number(VPort);
    Nats.start("nats-server", {"-js", "-a", "127.0.0.1", "-p", QString::number(VPort), "-sd",
                               Dir.filePath("nats")});
    if (!Nats.waitForStarted(10000)) return false;
    nats_Open(-1);
    if (!WaitUntil([&] { return natsConnection_ConnectTo(&Nc, Url.constData()) == NATS_OK; },
                   kWaitMs))
      return false;
    natsConnection_JetStream(&Js, Nc, nullptr);
    natsConnection_Subscribe(&Sub, Nc, "tnuntio.events.*.message", OnArrival, nullptr);
    natsConnection_Flush(Nc);
    QDir().mkpath(Dir.filePath("gw"));
    QFile VConfig(Dir.filePath("gw/gateway.ini"));
    if (!VConfig.open(QIODevice::WriteOnly)) return false;
    VConfig.write("[Gateway]\nPort=0\nBot=" NUNTIO_SOURCE_DIR
                  "/tests/gateway/fakebot.py\nProbeInterval=3600\n[Cluster]\nServers=" +
                  Url + "\nNode=bench\n");
    VConfig.close();
    Gateway.start(QStringLiteral(NUNTIO_BINARY_DIR "/bin/tnuntio-gateway"),
                  {"--config", VConfig.fileName()});
    QByteArray VLog;
    static const QRegularExpression kListening(QStringLiteral("listening on http://[^ ]*:(\\d+)/"));
    if (!WaitUntil(
            [&] {
              VLog += Gateway.readAllStandardError();
              const auto M = kListening.match(QString::fromUtf8(VLog));
              if (M.hasMatch()) Base = QStringLiteral("http://127.0.0.1:%1").arg(M.captured(1));
              return !Base.isEmpty() && VLog.contains("reaches the NATS servers");
            },
            kWaitMs))
      return false;
    // The registry is read before a name can be claimed.
    if (!WaitUntil([&] { return Http(Base + "/api/sessions", R"({"name":"bench"})", "POST")
                                    .contains("\"bench\""); },
                   kWaitMs))
      return false;
    if (!WaitUntil([&] { return Status() == "qr"; }, kWaitMs)) return false;
    Control("scan");
    return WaitUntil([&] { return Status() == "online"; }, kWaitMs);
  }
  ~TSetup() {
    Gateway.terminate();
    if (!Gateway.waitForFinished(20000)) Gateway.kill();
    if (Sub) natsSubscription_Destroy(Sub);
    if (Js) jsCtx_Destroy(Js);
    if (Nc) natsConnection_Destroy(Nc);
    Nats.terminate();
    if (!Nats.waitForFinished(10000)) Nats.kill();
  }
};
TSetup* GSetup = nullptr;
// The gateway's bodies of the last paced run, published again by the bare publisher.
std::vector<QByteArray> GBodies;

// PCount messages of the stand-in bot, PGapMs apart, until all have arrived.
std::vector<TArrival> Gateway(int PCount, int PGapMs) {
  TakeArrivals();
  GSetup->Control("messages " + QByteArray::number(PCount) + ' ' + QByteArray::number(PGapMs));
  WaitUntil([&] { return ArrivalCount() >= size_t(PCount); }, kWaitMs);
  return TakeArrivals();
}

// The same bodies, each stamped anew as its publish starts; the acknowledgements' times.
std::vector<TArrival> Bare(int PCount, int PGapMs, std::vector<double>& PAckMs) {
  TakeArrivals();
  jsPubOptions VOptions;
  jsPubOptions_Init(&VOptions);
  static int VRun = 0;
  ++VRun;
  for (int i = 0; i < PCount; ++i) {
    QByteArray VBody = GBodies[size_t(i) % GBodies.size()];
    const auto [VSeq, VOld] = Stamp(VBody);
    const qint64 VStart = NowNs();
    VBody.replace(QByteArray::number(VSeq) + ' ' + QByteArray::number(VOld),
                  QByteArray::number(VSeq) + ' ' + QByteArray::number(VStart));
    const QByteArray VId = "bare:" + QByteArray::number(VRun) + ':' + QByteArray::number(i);
    VOptions.MsgId = VId.constData();
    jsPubAck* VAck = nullptr;
    if (js_Publish(&VAck, GSetup->Js, "tnuntio.events.bare.message", VBody.constData(),
                   int(VBody.size()), &VOptions, nullptr) == NATS_OK) {
      PAckMs.push_back(double(NowNs() - VStart) / 1e6);
      jsPubAck_Destroy(VAck);
    }
    if (PGapMs) std::this_thread::sleep_for(std::chrono::milliseconds(PGapMs));
  }
  WaitUntil([&] { return ArrivalCount() >= size_t(PCount); }, kWaitMs);
  return TakeArrivals();
}

std::vector<double> Latencies(const std::vector<TArrival>& PArrivals) {
  std::vector<double> V;
  for (const TArrival& A : PArrivals) V.push_back(double(A.Ns - Stamp(A.Body).second) / 1e6);
  return V;
}

void Record(benchmark::State& PState, const std::string& PPath, const std::vector<double>& PMs) {
  GSamples["P50" + PPath].push_back(Percentile(PMs, 0.5));
  GSamples["P99" + PPath].push_back(Percentile(PMs, 0.99));
  PState.counters["p50_ms"] = Percentile(PMs, 0.5);
  PState.counters["p99_ms"] = Percentile(PMs, 0.99);
}

void BM_PacedGateway(benchmark::State& S) {
  for (auto _ : S) {
    const auto V = Gateway(kPaced, kPacedGapMs);
    GBodies.clear();
    for (const TArrival& A : V) GBodies.push_back(A.Body);
    const auto VMs = Latencies(V);
    S.SetIterationTime(1e-3 * Median(VMs));
    Record(S, "Gateway", VMs);
  }
}
void BM_PacedBare(benchmark::State& S) {
  for (auto _ : S) {
    std::vector<double> VAck;
    const auto VMs = Latencies(Bare(kPaced, kPacedGapMs, VAck));
    S.SetIterationTime(1e-3 * Median(VMs));
    Record(S, "Bare", VMs);
    GSamples["P50BareAck"].push_back(Percentile(VAck, 0.5));
    GSamples["P99BareAck"].push_back(Percentile(VAck, 0.99));
  }
}
void Burst(benchmark::State& S, bool PGateway) {
  for (auto _ : S) {
    const qint64 VStart = NowNs();
    std::vector<double> VAck;
    const auto V = PGateway ? Gateway(kBurst, 0) : Bare(kBurst, 0, VAck);
    qint64 VLast = VStart;
    for (const TArrival& A : V) VLast = std::max(VLast, A.Ns);
    const double VSeconds = double(VLast - VStart) / 1e9;
    S.SetIterationTime(VSeconds);
    GSamples[PGateway ? "BurstGateway" : "BurstBare"].push_back(double(V.size()) / VSeconds);
    S.counters["events_per_s"] = double(V.size()) / VSeconds;
  }
}
void BM_BurstGateway(benchmark::State& S) { Burst(S, true); }
void BM_BurstBare(benchmark::State& S) { Burst(S, false); }
BENCHMARK(BM_PacedGateway)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PacedBare)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BurstGateway)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BurstBare)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication VApp(argc, argv);
  GNet = new QNetworkAccessManager;
  GNet->setProxy(QNetworkProxy::NoProxy);
  {
    TSetup VSetup;
    GSetup = &VSetup;
    if (!VSetup.Start()) {
      std::fputs("cluster_stream_bench: nats-server, the gateway or its session did not come up\n",
                 stderr);
      return 1;
    }
    // Warmed: the stream made, connections and the database's pages in memory.
    for (const TArrival& A : Gateway(50, 0)) GBodies.push_back(A.Body);
    std::vector<double> VIgnored;
    Bare(50, 0, VIgnored);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  }
  delete GNet;
  const auto M = [](const std::string& P) { return Median(GSamples[P]); };
  const auto Ratio = [](double PA, double PB) { return PB > 0 ? PA / PB : 0.0; };
  std::printf("\nMedians over all repetitions of this run:\n");
  for (const char* P : {"P50", "P99"})
    std::printf("  paced (%d ms apart), %s ms to the stream: gateway %.2f, bare publisher %.2f "
                "(its ack %.2f); ratio gateway/bare %.2f\n",
                kPacedGapMs, P, M(std::string(P) + "Gateway"), M(std::string(P) + "Bare"),
                M(std::string(P) + "BareAck"),
                Ratio(M(std::string(P) + "Gateway"), M(std::string(P) + "Bare")));
  std::printf("  burst of %d, events/s: gateway %.0f, bare publisher %.0f; time ratio %.2f\n",
              kBurst, M("BurstGateway"), M("BurstBare"),
              Ratio(M("BurstBare"), M("BurstGateway")));
  return 0;
}
