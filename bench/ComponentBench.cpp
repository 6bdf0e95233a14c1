// Component throughput against the simulated web client in a real Chromium:
//  - SendFile of a 50 MiB file: time from the call until the page holds the whole
//    payload, and the host process's peak memory growth; baseline: the same payload
//    handed to the page directly as one script.
//  - 200 Send calls in a burst with AutoDelay 1000: time until all reached the page;
//    baseline: the AutoDelay itself.
// Run with --benchmark_repetitions=N and read the median aggregates.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>

#include <benchmark/benchmark.h>

#include "base/DialogService.h"
#include "base/Diversos.h"
#include "base/ExePath.h"
#include "component/Nuntio.h"
#include "console/Console.h"
#include "model/Classes.h"
#include "provisioning/ConfigCEF.h"
#include "settings/Config.h"
#include "BrowserTest.h"
#include "SimServer.h"

namespace {

constexpr qint64 kFileSize = 50LL * 1024 * 1024;
constexpr int kBurst = 200;
constexpr int kBurstDelayMs = 1000;

TNuntio* gNuntio = nullptr;
QString gFile;

// Waits in a running event loop, as a program's main thread does. QTest::qWaitFor and
// SleepNoFreeze service the queue only about every 10 ms, and the browser's own tasks
// run on the main thread's queue: waiting in them throttles every command to one
// per round (200 commands then take 2 s whatever their sender does).
bool WaitFor(const std::function<bool()>& PCondition, int PTimeoutMs) {
  if (PCondition()) return true;
  QElapsedTimer t;
  t.start();
  bool ok = false;
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (PCondition()) {
      ok = true;
      loop.quit();
    } else if (t.elapsed() > PTimeoutMs) {
      loop.quit();
    }
  });
  poll.start(1);
  loop.exec();
  return ok;
}

void Pause(int PMs) {
  QEventLoop loop;
  QTimer::singleShot(PMs, &loop, &QEventLoop::quit);
  loop.exec();
}

QVariant PageEval(const QString& PScript) {
  auto done = std::make_shared<std::pair<bool, QVariant>>(false, QVariant());
  FrmConsole->Page()->runJavaScript(PScript, [done](const QVariant& v) {
    done->second = v;
    done->first = true;
  });
  WaitFor([&] { return done->first; }, 60000);
  return done->second;
}

// Resident set size and its high-water mark, in bytes.
// Polls a page condition every 50 ms, so the polling itself hardly loads the page.
bool PollPage(const std::function<bool()>& PCondition, int PTimeoutMs) {
  QElapsedTimer t;
  t.start();
  while (!PCondition()) {
    if (t.elapsed() > PTimeoutMs) return false;
    Pause(50);
  }
  return true;
}

qint64 ProcStatus(const char* PKey) {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : f.readAll().split('\n')) {
    if (line.startsWith(PKey))
      return line.mid(qstrlen(PKey)).trimmed().split(' ').value(0).toLongLong() * 1024;
  }
  return 0;
}

void ResetPeak() {
  QFile f(QStringLiteral("/proc/self/clear_refs"));
  if (f.open(QIODevice::WriteOnly)) f.write("5");
}

qint64 PagePayloadLength() {
  return PageEval(QStringLiteral("(function(){var c=__nuntioSim.callsOf('sendImage');return "
                                 "c.length?c[c.length-1][0].length:0;})()"))
      .toLongLong();
}

void BM_SendFile50MiB(benchmark::State& state) {
  const qint64 expected =
      QStringLiteral("data:application/bin;base64,").size() + (kFileSize + 2) / 3 * 4;
  for (auto _ : state) {
    PageEval(QStringLiteral("__nuntioSim.clearCalls()"));
    QCoreApplication::processEvents();
    const qint64 before = ProcStatus("VmRSS:");
    ResetPeak();
    QElapsedTimer t;
    t.start();
    gNuntio->SendFile(QStringLiteral("11987654321"), gFile, QStringLiteral("arquivo"));
    if (!PollPage([&] { return PagePayloadLength() == expected; }, 120000)) {
      state.SkipWithError("payload did not reach the page");
      return;
    }
    state.SetIterationTime(t.elapsed() / 1000.0);
    const qint64 growth = ProcStatus("VmHWM:") - before;
    state.counters["peak_growth_MiB"] = growth / 1048576.0;
    state.counters["peak_growth_x_file"] = static_cast<double>(growth) / kFileSize;
  }
}

// Baseline: the payload text built by hand and handed to the page as one script.
void BM_SendFile50MiB_Baseline_DirectScript(benchmark::State& state) {
  for (auto _ : state) {
    PageEval(QStringLiteral("window.__benchPayload = null"));
    QElapsedTimer t;
    t.start();
    QFile f(gFile);
    f.open(QIODevice::ReadOnly);
    QString script = QStringLiteral("window.__benchPayload=\"data:application/bin;base64,") +
                     QString::fromLatin1(f.readAll().toBase64()) + QStringLiteral("\";");
    FrmConsole->Page()->runJavaScript(script);
    script.clear();
    if (!PollPage(
            [&] {
              return PageEval(QStringLiteral("window.__benchPayload ? __benchPayload.length : 0"))
                         .toLongLong() > 0;
            },
            120000)) {
      state.SkipWithError("payload did not reach the page");
      return;
    }
    state.SetIterationTime(t.elapsed() / 1000.0);
  }
  PageEval(QStringLiteral("window.__benchPayload = null"));
}

void BM_SendBurst200(benchmark::State& state) {
  gNuntio->Config()->SetAutoDelay(kBurstDelayMs);
  for (auto _ : state) {
    PageEval(QStringLiteral("__nuntioSim.clearCalls()"));
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < kBurst; ++i)
      gNuntio->Send(QStringLiteral("11987654321"), QStringLiteral("rajada %1").arg(i));
    // Host side: every worker has slept and handed its step to the browser.
    WaitFor([&] { return gNuntio->PendingWorkers() == 0; }, 30000);
    const double handedOver = t.elapsed() / 1000.0;
    if (!PollPage(
            [&] {
              return PageEval(QStringLiteral("__nuntioSim.callsOf('sendMessageToID').length"))
                         .toInt() == kBurst;
            },
            30000)) {
      state.SkipWithError("burst did not reach the page");
      return;
    }
    const double seconds = t.elapsed() / 1000.0;
    state.SetIterationTime(seconds);
    state.counters["ratio_to_AutoDelay"] = seconds * 1000.0 / kBurstDelayMs;
    state.counters["handed_over_s"] = handedOver;
    state.counters["handed_over_ratio_to_AutoDelay"] = handedOver * 1000.0 / kBurstDelayMs;
  }
}

// Baseline of the burst: the AutoDelay wait itself, with the event loop running.
void BM_SendBurst200_Baseline_AutoDelay(benchmark::State& state) {
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    SleepNoFreeze(kBurstDelayMs);
    state.SetIterationTime(t.elapsed() / 1000.0);
  }
}

// Reference for the page side of the burst: the same 200 messages handed to the
// console directly on the main thread, without workers or delay.
void BM_SendBurst200_Reference_DirectConsole(benchmark::State& state) {
  for (auto _ : state) {
    PageEval(QStringLiteral("__nuntioSim.clearCalls()"));
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < kBurst; ++i) {
      FrmConsole->ReadMessages(QStringLiteral("5511987654321@c.us"));
      FrmConsole->Send(QStringLiteral("5511987654321@c.us"), QStringLiteral("direto %1").arg(i));
    }
    if (!PollPage(
            [&] {
              return PageEval(QStringLiteral("__nuntioSim.callsOf('sendMessageToID').length"))
                         .toInt() == kBurst;
            },
            30000)) {
      state.SkipWithError("burst did not reach the page");
      return;
    }
    state.SetIterationTime(t.elapsed() / 1000.0);
  }
}

BENCHMARK(BM_SendFile50MiB_Baseline_DirectScript)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SendFile50MiB)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SendBurst200_Baseline_AutoDelay)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SendBurst200_Reference_DirectConsole)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SendBurst200)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  TBrowserTestSetup setup;
  setup.SimulatorPage = QStringLiteral("index.html?login=0");
  TBrowserTestEnvironment environment(argc, argv, setup);
  if (!environment.Ok()) return 1;

  gFile = TestRoot() + QStringLiteral("/payload.bin");
  {
    QFile f(gFile);
    if (!f.open(QIODevice::WriteOnly)) return 3;
    QByteArray block(1024 * 1024, '\0');
    for (qint64 i = 0; i < kFileSize / block.size(); ++i) {
      for (int j = 0; j < block.size(); ++j) block[j] = static_cast<char>((i * 131 + j * 7) & 0xff);
      f.write(block);
    }
  }

  auto nuntio = std::make_unique<TNuntio>();
  gNuntio = nuntio.get();
  bool qr = false;
  nuntio->OnGetQrCode = [&](QObject*, const TResultQRCodeClass& code) {
    qr = qr || !code.AQrCode.isEmpty();
  };
  nuntio->SetFormQrCodeType(Ft_None);
  nuntio->FormQrCodeStart(false);
  if (!WaitFor([&] { return qr; }, 60000)) return 4;
  WaitFor([] { return PageEval(QStringLiteral("__nuntioSim.scan()")).toBool(); }, 15000);
  if (!WaitFor([&] { return nuntio->Authenticated(); }, 60000)) return 5;

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  nuntio->Disconnect();
  WaitFor([] { return FrmConsole.isNull(); }, 5000);
  nuntio.reset();
  return 0;
}
