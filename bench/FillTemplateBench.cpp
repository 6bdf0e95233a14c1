// Filling the picture-sending command with a 64 MiB Base64 payload and a 1 MiB caption,
// against one memcpy of the filled command's bytes in the same run. The "x_memcpy"
// counter is the ratio (fill time / memcpy time); use the median aggregate.

#include "base/Constant.h"
#include "base/Diversos.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

constexpr qsizetype kPayloadChars = 64 * 1024 * 1024;
constexpr qsizetype kCaptionChars = 1024 * 1024;

QString MakePayload() {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  QString payload = QStringLiteral("data:image/png;base64,");
  const qsizetype prefix = payload.size();
  payload.resize(kPayloadChars);
  for (qsizetype i = prefix; i < kPayloadChars; ++i)
    payload[i] = QLatin1Char(kAlphabet[(i * 7) % 64]);
  return payload;
}

// A realistic caption: words, punctuation, an occasional quote and line break.
QString MakeCaption() {
  const QString line =
      QStringLiteral("Olá, segue o \"comprovante\" do pedido nº 123 – obrigado!\r\n");
  QString caption;
  caption.reserve(kCaptionChars + line.size());
  while (caption.size() < kCaptionChars) caption += line;
  caption.truncate(kCaptionChars);
  return caption;
}

void BM_FillSendBase64(benchmark::State& state) {
  const QString payload = MakePayload();
  const QString caption = MakeCaption();
  const QString phone = QStringLiteral("5511987654321@c.us");
  const QString fileName = QStringLiteral("picture.png");

  double fillSeconds = 0;
  double copySeconds = 0;
  std::vector<char> copySource;
  std::vector<char> copyTarget;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    QString command = FillTemplate(FrmConsole_JS_VAR_SendBase64,
                                   {TTemplateValue::Plain("MSG_PHONE", phone),
                                    TTemplateValue::Plain("MSG_NOMEARQUIVO", fileName),
                                    TTemplateValue::MessageText("MSG_CORPO", caption),
                                    TTemplateValue::Plain("MSG_BASE64", payload)});
    benchmark::DoNotOptimize(command.data());
    const auto filled = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(filled - start).count();
    state.SetIterationTime(seconds);
    fillSeconds += seconds;

    // The baseline: one memcpy of as many bytes as the filled command holds, between
    // buffers that are already allocated and touched.
    const std::size_t bytes = std::size_t(command.size()) * sizeof(QChar);
    if (copySource.size() != bytes) {
      copySource.assign(bytes, 'a');
      copyTarget.assign(bytes, 'b');
    }
    const auto copyStart = std::chrono::steady_clock::now();
    std::memcpy(copyTarget.data(), copySource.data(), bytes);
    benchmark::ClobberMemory();
    copySeconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - copyStart).count();
    state.SetBytesProcessed(state.bytes_processed() + std::int64_t(bytes));
  }
  state.counters["x_memcpy"] = fillSeconds / copySeconds;
}
BENCHMARK(BM_FillSendBase64)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
