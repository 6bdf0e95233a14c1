// Encode with all eight masks evaluated, plus painting, against libqrencode
// encoding the same bytes (version chosen automatically, level L): in 8-bit mode, and
// in automatic segmentation ("Auto" inputs; libqrencode's own mode optimisation).
// After the run, the ratio of medians (ours / libqrencode) is printed per input.

#include "qrcode/MQrcode.h"

#include <benchmark/benchmark.h>
#include <qrencode.h>
#include <QGuiApplication>

#include <cstdio>
#include <map>
#include <random>
#include <string>

namespace {

// The closing truncate fixes the first part at 131 bytes whatever the literal's length, so the
// four-character tail makes the result exactly 135 bytes.
QByteArray Pix135() {
  QByteArray s =
      "00020126580014br.gov.bcb.pix0136123e4567-e12b-12d1-a456-4266554400005204000053039865802BR"
      "5913Fulano de Tal6008BRASILIA62070503***6304";
  while (s.size() < 131) s += 'X';
  s.truncate(131);
  return s + "1D3D";
}

// The fixed seed gives the same bytes on each run, so timings stay comparable. 2953 bytes is the
// most a version 40 symbol holds at level L in 8-bit mode.
QByteArray Bytes2953() {
  std::mt19937 rng(2953);
  QByteArray s(2953, '\0');
  for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

// UTF-8 prose with accents, dashes and figures, cut at a character boundary.
QByteArray Prose(int bytes) {
  // The literal is split before "a \xc3\xa0s" because a hex escape takes in every hex digit after
  // it: joined, \xa7 would swallow the "a".
  const QByteArray paragraph =
      "O caf\xc3\xa9 da manh\xc3\xa3 \xc3\xa9 servido \xc3\xa0s 7h \xe2\x80\x94 p\xc3\xa3o, "
      "frutas e suco. Pre\xc3\xa7o: 12,50 \xe2\x82\xac por pessoa. \xc3\x89mile chegou cedo; "
      "a reuni\xc3\xa3o come\xc3\xa7"
      "a \xc3\xa0s 9h30 na sala 204 e termina ao meio-dia. ";
  QByteArray s;
  while (s.size() < bytes) s += paragraph;
  // The cut may fall inside a character, so the loop below drops trailing lead and continuation
  // bytes. It drops a complete accented character too: a cut just after c3 a9 loses both bytes.
  // The text thus ends in ASCII and can be shorter than asked.
  s.truncate(bytes);
  while ((s.back() & 0xC0) == 0x80 || (s.back() & 0xC0) == 0xC0) s.chop(1);
  return s;
}

// The registrations below pass these values as bare numbers 0 to 3, so the order must not change.
enum : int { kPix, kBig, kPixAuto, kProseAuto };

// Each input is built on first use and then kept. The benchmarks call this before their timed
// loops, so building is not measured. kPix and kPixAuto share the same bytes and differ only in
// encoding mode.
const QByteArray& Input(int which) {
  static const QByteArray pix = Pix135();
  static const QByteArray big = Bytes2953();
  static const QByteArray prose = Prose(1200);
  return which == kBig ? big : which == kProseAuto ? prose : pix;
}

bool Automatic(int which) { return which == kPixAuto || which == kProseAuto; }

void TQRCodeEncodePaint(benchmark::State& state, int which, int pxmag) {
  const QByteArray& code = Input(which);
  TQRCode q;
  q.SetAutoVersion(true);
  q.SetPxmag(pxmag);
  q.SetEmode(Automatic(which) ? -1 : 2);
  q.SetEclevel(0);
  for (auto _ : state) {
    q.SetCode(code);
    benchmark::DoNotOptimize(q.Bitmap().constBits());
  }
  if (!q.SymbolDisped()) state.SkipWithError("symbol not painted");
  state.counters["version"] = q.Version();
}

// Times the encoder without painting. Text conversion and the version search happen once before
// the loop, so each iteration only encodes the symbol at a settled version.
void TQREncoderOnly(benchmark::State& state, int which) {
  const QByteArray& code = Input(which);
  TQREncoder e;
  e.FEmode = Automatic(which) ? -1 : 2;
  e.FEmodeR = e.FEmode;
  e.Code2Data(std::string_view(code.constData(), static_cast<std::size_t>(code.size())));
  // GetVersion gives the starting point; the loop below raises it until EncodeData returns 0 or
  // kMaxVersion is reached.
  e.FVersion = e.GetVersion();
  while (e.FVersion < qrcore::kMaxVersion && e.EncodeData(1, e.Data(), e.FLen) != 0) ++e.FVersion;
  for (auto _ : state) {
    if (e.EncodeSymbol(1, e.Data(), e.FLen) != 0) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(e.module(0, 0));
  }
  state.counters["version"] = e.FVersion;
}

void Libqrencode(benchmark::State& state, int which) {
  const QByteArray& code = Input(which);
  for (auto _ : state) {
    // Version 0 lets the library choose. The 8-bit call takes an explicit length, so zero bytes
    // among the random ones do not end the input; the string call stops at the first zero, which
    // suits the text inputs.
    QRcode* r = Automatic(which)
                    ? QRcode_encodeString(code.constData(), 0, QR_ECLEVEL_L, QR_MODE_8, 1)
                    : QRcode_encodeData(static_cast<int>(code.size()),
                                        reinterpret_cast<const unsigned char*>(code.constData()), 0,
                                        QR_ECLEVEL_L);
    if (!r) {
      state.SkipWithError("libqrencode failed");
      break;
    }
    benchmark::DoNotOptimize(r->data);
    state.counters["version"] = r->version;
    // Each iteration owns its result, so the timing includes allocation and release. The version
    // must be read before this.
    QRcode_free(r);
  }
}

// PrintRatios looks results up by names such as "Libqrencode/Pix135"; a renamed case silently
// loses its row. The first number selects the input, the second, where present, is the pixel
// magnification.
BENCHMARK_CAPTURE(Libqrencode, Pix135, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(TQRCodeEncodePaint, Pix135, 0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(TQRCodeEncodePaint, Pix135_Pxmag1, 0, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(TQREncoderOnly, Pix135, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Libqrencode, V40L2953, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(TQRCodeEncodePaint, V40L2953, 1, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(TQRCodeEncodePaint, V40L2953_Pxmag1, 1, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(TQREncoderOnly, V40L2953, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Libqrencode, Pix135Auto, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(TQRCodeEncodePaint, Pix135Auto, 2, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(TQREncoderOnly, Pix135Auto, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Libqrencode, Prose1200Auto, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(TQRCodeEncodePaint, Prose1200Auto, 3, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(TQREncoderOnly, Prose1200Auto, 3)->Unit(benchmark::kMicrosecond);

// Keeps the median (or, without repetitions, the single result) of every benchmark.
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& reports) override {
    for (const Run& r : reports) {
      if (r.error_occurred) continue;
      // The run name leaves out the aggregate suffix, so a median and its single runs share one
      // key.
      const std::string name = r.run_name.str();
      // Adjusted times are in the unit set at registration, microseconds here, as the printed
      // heading says.
      const std::pair<double, double> t{r.GetAdjustedRealTime(), r.GetAdjustedCPUTime()};
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        FMedian[name] = t;
      else if (r.run_type == Run::RT_Iteration)
        FSingle[name] = t;
    }
    ConsoleReporter::ReportRuns(reports);
  }
  void PrintRatios() const {
    // Prefers the median, then the single run; -1 marks a benchmark that was filtered out, failed
    // or never registered.
    auto time = [&](const std::string& n) {
      if (auto i = FMedian.find(n); i != FMedian.end()) return i->second;
      if (auto i = FSingle.find(n); i != FSingle.end()) return i->second;
      return std::pair<double, double>{-1.0, -1.0};
    };
    std::printf(
        "\nMedians (us, wall / CPU) and ratio against libqrencode in the same run (below 1.0 is "
        "faster):\n");
    for (const char* input : {"Pix135", "V40L2953", "Pix135Auto", "Prose1200Auto"}) {
      const auto base = time(std::string("Libqrencode/") + input);
      for (const std::string ours : {"TQRCodeEncodePaint/", "TQREncoderOnly/"}) {
        for (const std::string suffix : {"", "_Pxmag1"}) {
          const auto t = time(ours + input + suffix);
          // Skips combinations without a result, such as TQREncoderOnly with _Pxmag1. With 150 us
          // against 100 us the wall ratio prints as 1.500.
          if (base.first > 0 && t.first > 0)
            std::printf("  %-34s %9.1f / %9.1f   libqrencode %9.1f / %9.1f   ratio %.3f / %.3f\n",
                        (ours + input + suffix).c_str(), t.first, t.second, base.first, base.second,
                        t.first / base.first, t.second / base.second);
        }
      }
    }
  }

 private:
  std::map<std::string, std::pair<double, double>> FMedian, FSingle;  // wall, CPU
};

}  // namespace

int main(int argc, char** argv) {
  // Must precede the QGuiApplication, which picks its platform on construction; offscreen lets the
  // benchmark run without a display unless the environment names another.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
