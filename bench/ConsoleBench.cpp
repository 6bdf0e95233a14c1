// Console host timings against the offline web client in a real Chromium:
//  - FirstQr: from Connect to the first drawn login QR code delivered to the owner
//    (window-less mode); baseline: a bare QWebEnginePage on the same profile loading the
//    same page and reading its canvas once, when the page's title says it shows the code.
//  - DeferredCommand: from a deferred ExecuteJS to the page running the command;
//    baseline: runJavaScript on the page directly.
//  - ConsoleLine: from the page writing a protocol line (an own-number answer) to the
//    console's notification; the intake's two mandated 10 ms waits (envelope and
//    answer object) are subtracted and reported; baseline: a bare page's console handler,
//    measured in turns with it.
// Run with --benchmark_repetitions=N; the medians and their ratios are printed at the end.

#include "console/Console.h"

#include "base/DialogService.h"
#include "base/ExePath.h"
#include "base/IniFile.h"
#include "base/Languages.h"
#include "model/Classes.h"
#include "provisioning/ConfigCEF.h"
#include "BrowserTest.h"
#include "SimServer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kWaitMs = 20000;
constexpr double kMandatedIntakeWaitMs = 20.0;
// A data URI of the drawn login code is longer than this; the blank canvas's is shorter.
constexpr int kDrawnCodeMinLength = 3000;

TSimServer* GServer = nullptr;
std::map<std::string, std::vector<double>> GSamples;  // ms, per benchmark

class TBenchOwner final : public TConsoleOwner {
 public:
  TStatusType FStatus = Server_Disconnected;
  int FQrCodes = 0;
  QElapsedTimer* FClock = nullptr;  // stopped by the first drawn code
  double FFirstQrMs = -1;
  TStatusType Status() const override { return FStatus; }
  bool Authenticated() const override { return false; }
  QString NuntioJSScript() const override { return QString(); }
  bool NuntioJSReady() const override { return true; }
  int ConfigSecondsMonitor() const override { return 3; }
  int ConfigZoom() const override { return 0; }
  void RaiseAfterNuntioJS() override {}
  bool OnGetQrCodeAssigned() const override { return true; }
  // Only a drawn code counts: the page's canvas exists blank before the code is drawn.
  void RaiseGetQrCode(QObject*, TResultQRCodeClass* PQrCode) override {
    if (PQrCode->AQrCode.size() <= kDrawnCodeMinLength) return;
    if (++FQrCodes == 1 && FClock) FFirstQrMs = FClock->nsecsElapsed() / 1e6;
  }
  void RaiseGetAllContactList(TRetornoAllContacts*) override {}
  void RaiseGetInviteGroup(const QString&) override {}
};

double NowEpochMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Runs the event loop until `PDone` holds, checking every millisecond. QTest::qWaitFor
// sleeps 10 ms between its rounds, which would hide the latencies measured here.
bool WaitUntil(const std::function<bool()>& PDone, int PTimeoutMs = kWaitMs) {
  if (PDone()) return true;
  QEventLoop Loop;
  QTimer Check;
  Check.setInterval(1);
  QObject::connect(&Check, &QTimer::timeout, &Loop, [&] {
    if (PDone()) Loop.quit();
  });
  QTimer::singleShot(PTimeoutMs, &Loop, &QEventLoop::quit);
  Check.start();
  Loop.exec();
  return PDone();
}

QVariant Js(QWebEnginePage* PPage, const QString& PCode) {
  QVariant Value;
  bool Done = false;
  PPage->runJavaScript(PCode, [&](const QVariant& PResult) {
    Value = PResult;
    Done = true;
  });
  WaitUntil([&] { return Done; }, kWaitMs);
  return Value;
}

void Record(benchmark::State& PState, const char* PName, double PMs) {
  PState.SetIterationTime(PMs / 1000.0);
  GSamples[PName].push_back(PMs);
}

void CloseConsole() {
  if (!FrmConsole) return;
  QCoreApplication::postEvent(FrmConsole, new QEvent(QEvent::Type(FrmConsole_Browser_Direto)));
  WaitUntil([] { return FrmConsole.isNull(); }, kWaitMs);
}

// A connected console on the login page, for the latency measures.
struct TConnected {
  TBenchOwner FOwner;
  double FNotifiedAt = 0;
  TFrmConsole* FConsole = nullptr;

  TConnected() {
    FConsole = new TFrmConsole();
    FrmConsole = FConsole;
    FConsole->setOwnerForm(&FOwner);
    FConsole->OnNotificationCenter = [this](TTypeHeader PHeader, const QString&, TClassBase*) {
      if (PHeader == Th_GetMyNumber) FNotifiedAt = NowEpochMs();
    };
    FConsole->Connect();
    WaitUntil(
        [this] {
          return Js(FConsole->Page(), QStringLiteral("typeof __nuntioSim")).toString() == u"object";
        },
        kWaitMs);
  }
  ~TConnected() { CloseConsole(); }
};

// One load of the page that reads its canvas once, as its title says it shows the code.
// Returns the time taken, or a negative value when the read came before the drawing.
double BarePageFirstQr() {
  QElapsedTimer Timer;
  Timer.start();
  auto* Page = new QWebEnginePage(ConsoleProfile());
  int Titles = 0;
  int Read = 0;  // 1: the drawn code, -1: a blank canvas
  double Elapsed = -1;
  QObject::connect(Page, &QWebEnginePage::titleChanged, Page, [&] {
    if (++Titles != 3) return;
    Page->runJavaScript(
        QStringLiteral(R"(document.getElementsByTagName("canvas")[0].toDataURL("image/png"))"),
        [&](const QVariant& PUri) {
          Read = PUri.toString().size() > kDrawnCodeMinLength ? 1 : -1;
          Elapsed = Timer.nsecsElapsed() / 1e6;
        });
  });
  Page->setUrl(QUrl(GlobalCEFApp->WebClientUrl()));
  WaitUntil([&] { return Read != 0; }, kWaitMs);
  delete Page;
  QTest::qWait(500);
  return Read > 0 ? Elapsed : -1;
}

// One console from Connect to the first drawn code its owner receives; negative when
// none arrived.
double ConsoleFirstQr() {
  TBenchOwner Owner;
  ClearLastQrcodeCtr();
  auto* Console = new TFrmConsole();
  FrmConsole = Console;
  Console->setOwnerForm(&Owner);
  QElapsedTimer Timer;
  Owner.FClock = &Timer;
  Timer.start();
  Console->Connect();
  Console->StartQrCode(Ft_None, false);
  const bool Delivered = WaitUntil([&] { return Owner.FQrCodes > 0; }, kWaitMs);
  // Taken as the owner hears of it, as the bare page's time is taken in its callback.
  const double Ms = Owner.FFirstQrMs;
  CloseConsole();
  // Let the closed page's helper process go before the next start.
  QTest::qWait(500);
  return Delivered ? Ms : -1;
}

// Console and bare page in turns, so both see the same machine load. The bare page draws
// its code one task after its third title, so its single read can come too early; such
// a load is repeated and not counted.
void BM_FirstQr(benchmark::State& PState) {
  for (auto _ : PState) {
    double Bare = -1;
    for (int Attempt = 0; Attempt < 5 && Bare < 0; ++Attempt) Bare = BarePageFirstQr();
    const double Ours = ConsoleFirstQr();
    if (Bare < 0 || Ours < 0) {
      PState.SkipWithError(Bare < 0 ? "no bare-page read found the drawn code"
                                    : "no QR code delivered");
      break;
    }
    PState.SetIterationTime(Ours / 1000.0);
    PState.counters["bare_page_ms"] = Bare;
    PState.counters["console_ms"] = Ours;
    PState.counters["ratio"] = Ours / Bare;
    GSamples["FirstQr_Baseline"].push_back(Bare);
    GSamples["FirstQr_Console"].push_back(Ours);
  }
}

// Created by the first latency benchmark, after the QR benchmarks have closed theirs:
// deferred commands run in FrmConsole's page.
std::unique_ptr<TConnected> GConnected;

TConnected& Connected() {
  if (!GConnected) GConnected = std::make_unique<TConnected>();
  return *GConnected;
}

void BM_DeferredCommand_Baseline_RunJavaScript(benchmark::State& PState) {
  QWebEnginePage* Page = Connected().FConsole->Page();
  for (auto _ : PState) {
    Js(Page, QStringLiteral("window.__t = 0"));
    const double Start = NowEpochMs();
    Page->runJavaScript(QStringLiteral("window.__t = performance.timeOrigin + performance.now();"));
    WaitUntil([&] { return Js(Page, QStringLiteral("window.__t")).toDouble() > 0; }, kWaitMs);
    Record(PState, "DeferredCommand_Baseline",
           Js(Page, QStringLiteral("window.__t")).toDouble() - Start);
  }
}

void BM_DeferredCommand(benchmark::State& PState) {
  TFrmConsole* Console = Connected().FConsole;
  QWebEnginePage* Page = Console->Page();
  for (auto _ : PState) {
    Js(Page, QStringLiteral("window.__t = 0"));
    const double Start = NowEpochMs();
    Console->ExecuteJS(QStringLiteral("window.__t = performance.timeOrigin + performance.now();"),
                       false);
    WaitUntil([&] { return Js(Page, QStringLiteral("window.__t")).toDouble() > 0; }, kWaitMs);
    Record(PState, "DeferredCommand", Js(Page, QStringLiteral("window.__t")).toDouble() - Start);
  }
}

// A page that notes when a console line reaches the browser side.
class TProbePage final : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;
  double FArrivedAt = 0;

 protected:
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int,
                                const QString&) override {
    FArrivedAt = NowEpochMs();
  }
};

const QString kOwnNumberLine = QStringLiteral(
    R"(var t = performance.timeOrigin + performance.now();)"
    R"(console.log(JSON.stringify({name: "getMyNumber", result: JSON.stringify({result: "5511900000001@c.us"})})); t)");

// The bare page and the console in turns within each iteration, so both meet the same
// load of a shared machine.
void BM_ConsoleLine(benchmark::State& PState) {
  TConnected& Session = Connected();
  QWebEnginePage* Page = Session.FConsole->Page();
  TProbePage Bare(ConsoleProfile());
  bool Loaded = false;
  QObject::connect(&Bare, &QWebEnginePage::loadFinished, [&](bool) { Loaded = true; });
  Bare.setUrl(QUrl(GlobalCEFApp->WebClientUrl()));
  WaitUntil([&] { return Loaded; }, kWaitMs);
  for (auto _ : PState) {
    Bare.FArrivedAt = 0;
    const double BareWritten = Js(&Bare, kOwnNumberLine).toDouble();
    WaitUntil([&] { return Bare.FArrivedAt > 0; }, kWaitMs);
    GSamples["ConsoleLine_Baseline"].push_back(Bare.FArrivedAt - BareWritten);

    Session.FNotifiedAt = 0;
    const double Written = Js(Page, kOwnNumberLine).toDouble();
    WaitUntil([&] { return Session.FNotifiedAt > 0; }, kWaitMs);
    Record(PState, "ConsoleLine", Session.FNotifiedAt - Written - kMandatedIntakeWaitMs);
  }
}

BENCHMARK(BM_FirstQr)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeferredCommand_Baseline_RunJavaScript)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeferredCommand)->UseManualTime()->Iterations(20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConsoleLine)->UseManualTime()->Iterations(30)->Unit(benchmark::kMicrosecond);

double Median(std::vector<double> PValues) {
  if (PValues.empty()) return 0;
  std::sort(PValues.begin(), PValues.end());
  const size_t Mid = PValues.size() / 2;
  return PValues.size() % 2 ? PValues[Mid] : (PValues[Mid - 1] + PValues[Mid]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  TBrowserTestSetup Setup;
  Setup.CopyPageScript = false;
  Setup.SimulatorPage = QStringLiteral("index.html?login=0");
  TBrowserTestEnvironment Environment(argc, argv, Setup);
  if (!Environment.Ok()) return 1;
  TTranslatorNuntio().SetTranslator(TL_Portugues_BR);
  GServer = TestSimServer();

  // Warm the profile and the helper processes so the first measured load is not the
  // runtime's start.
  {
    QWebEnginePage Warm(ConsoleProfile());
    bool Loaded = false;
    QObject::connect(&Warm, &QWebEnginePage::loadFinished, [&](bool) { Loaded = true; });
    Warm.setUrl(QUrl(GlobalCEFApp->WebClientUrl()));
    WaitUntil([&] { return Loaded; }, kWaitMs);
  }

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  GConnected.reset();
  benchmark::Shutdown();

  const double QrBase = Median(GSamples["FirstQr_Baseline"]);
  const double QrOurs = Median(GSamples["FirstQr_Console"]);
  const double CmdBase = Median(GSamples["DeferredCommand_Baseline"]);
  const double CmdOurs = Median(GSamples["DeferredCommand"]);
  std::printf("\nMedians over all iterations of this run (ms):\n");
  std::printf(
      "  Connect to first QR code: console %.1f, bare page %.1f, ratio %.2f (goal <= 1.1)\n",
      QrOurs, QrBase, QrBase > 0 ? QrOurs / QrBase : 0.0);
  std::printf("  deferred ExecuteJS to page: %.3f, direct runJavaScript %.3f, ratio %.2f\n",
              CmdOurs, CmdBase, CmdBase > 0 ? CmdOurs / CmdBase : 0.0);
  const double LineBase = Median(GSamples["ConsoleLine_Baseline"]);
  const double LineOurs = Median(GSamples["ConsoleLine"]);
  std::printf(
      "  console line to notification, without the %.0f ms mandated waits: %.3f; to a bare page's "
      "console handler %.3f, ratio %.2f\n",
      kMandatedIntakeWaitMs, LineOurs, LineBase, LineBase > 0 ? LineOurs / LineBase : 0.0);
  delete ConsoleProfile();
  return 0;
}
