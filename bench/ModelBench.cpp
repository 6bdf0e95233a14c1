// A getAllChats console line of about 20 MB (5,000 chats, each with its contact,
// presence, last key and messages carrying sender, chat and media data), from the
// text to the delivered TChatList, against simdjson parsing the same envelope and then
// its inner result text into DOMs. Logging is off and the per-object wait is 0. The line
// is handed over as the console hands it: a buffer of its own (the browser's text
// converted to UTF-8), which the intake may free once it has read it.
//
// Run with --benchmark_repetitions=N and read the median aggregates: x_simdjson is the
// ratio of wall times, x_simdjson_cpu that of the thread's CPU times (steadier on a busy
// machine), both measured in turns within each iteration. BM_PeakMemory runs the intake
// once in a child process and reports its peak resident memory above the resident size
// just before the line was handed in (the line itself excluded) and the whole process's
// peak, both against the line's size.

#include "model/ConsoleIntake.h"
#include "model/JsonMapper.h"

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <QByteArray>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int kChats = 5000;
constexpr int kMessagesPerChat = 2;

void AppendContact(QByteArray& POut, const QByteArray& PId, int PIndex) {
  const QByteArray LIndex = QByteArray::number(PIndex);
  POut +=
      R"({"id":")" + PId + R"(","name":"Contato )" + LIndex + R"(","pushname":"Pessoa )" + LIndex +
      R"(","type":"in","verifiedName":"","isMe":false,"isMyContact":true,"isPSA":false,"isUser":true,)"
      R"("isWAContact":true,"formattedName":"+55 11 9)" +
      LIndex +
      R"(","statusMute":false,"labels":[],)"
      R"("profilePicThumbObj":{"eurl":"https://pps.example/v/t61/)" +
      LIndex + R"(.jpg","id":")" + PId + R"(","img":"https://pps.example/v/t61/)" + LIndex +
      R"(_s.jpg","imgFull":"https://pps.example/v/t61/)" + LIndex + R"(_f.jpg","tag":"16000)" +
      LIndex + R"("}})";
}

void AppendMessage(QByteArray& POut, const QByteArray& PChat, int PChatIndex, int PIndex) {
  const QByteArray LIndex = QByteArray::number(PIndex);
  const QByteArray LId = "false_" + PChat + "_3EB0" + QByteArray::number(PChatIndex) + "A" + LIndex;
  const bool LMedia = (PChatIndex + PIndex) % 2 == 0;
  POut +=
      R"({"id":")" + LId + R"(","body":"Olá, tudo bem? Mensagem número )" + LIndex +
      R"( do chat )" + QByteArray::number(PChatIndex) +
      R"( com algum texto a mais para ficar realista.","type":")" + (LMedia ? "image" : "chat") +
      R"(","t":170000)" + LIndex + R"(,"notifyName":"Pessoa )" + QByteArray::number(PChatIndex) +
      R"(","from":")" + PChat +
      R"(","to":"5511900000001@c.us","self":"in","ack":1,"invis":false,)"
      R"("isNewMsg":true,"star":false,"recvFresh":true,"broadcast":false,"isForwarded":false,"labels":[],)"
      R"("mentionedJidList":[],"timestamp":170000)" +
      LIndex + R"(,"isGroupMsg":false,"isMMS":)" + (LMedia ? "true" : "false") + R"(,"isMedia":)" +
      (LMedia ? "true" : "false") + R"(,"isNotification":false,"isPSA":false,"chatId":")" + PChat +
      R"(","sender":)";
  AppendContact(POut, PChat, PChatIndex);
  POut += R"(,"chat":{"id":")" + PChat + R"(","kind":"chat","unreadCount":2,"isGroup":false})";
  if (LMedia) {
    POut +=
        R"(,"mimetype":"image/jpeg","filehash":"k3Zq9sKcV2tXw8e1r0yB4uHnLmPqRsTuVwXyZaBcDeF=",)"
        R"("mediaKey":"Q2xhdmVTZWNyZXRhRGVNaWRpYU5hb0xvZ2FyMTIzNDU=","mediaKeyTimestamp":1700000000,)"
        R"("size":123456,"deprecatedMms3Url":"https://mmg.example/d/f/)" +
        LId + R"(.enc","directPath":"/v/t62.7118-24/)" + LId +
        R"(.enc","mediaData":{"type":"image",)"
        R"("mediaStage":"RESOLVED","size":123456,"filehash":"abc","mimetype":"image/jpeg","fullHeight":1280,)"
        R"("fullWidth":720,"aspectRatio":0.5625,"animationDuration":0,"animatedAsNewMsg":false,)"
        R"("_swStreamingSupported":false,"_listeningToSwSupport":false,"preview":{"_retainCount":1,)"
        R"("_inAutoreleasePool":false,"released":false,"body":"","_b64":""}})";
  }
  POut += '}';
}

// The inner result text: {"result":[chat,…]}, compact as JSON.stringify writes it.
QByteArray ChatsResult() {
  QByteArray LOut;
  LOut.reserve(20 << 20);
  LOut += R"({"result":[)";
  for (int i = 0; i < kChats; ++i) {
    if (i > 0) LOut += ',';
    const QByteArray LChat = "55119" + QByteArray::number(10000000 + i) + "@c.us";
    LOut +=
        R"({"id":")" + LChat + R"(","pendingMsgs":false,"lastReceivedKey":{"_serialized":"false_)" +
        LChat + R"(_3EB0","fromMe":false,"id":"3EB0","remote":")" + LChat + R"("},"t":)" +
        QByteArray::number(1700000000 + i) +
        R"(,"unreadCount":2,"archive":false,"isReadOnly":false,"modifyTag":123,"muteExpiration":0,)"
        R"("notSpam":true,"pin":0,"msgs":null,"kind":"chat","isGroup":false,"contact":)";
    AppendContact(LOut, LChat, i);
    LOut += R"(,"presence":{"id":")" + LChat +
            R"(","chatstates":[]},"isAnnounceGrpRestrict":false,"messages":[)";
    for (int j = 0; j < kMessagesPerChat; ++j) {
      if (j > 0) LOut += ',';
      AppendMessage(LOut, LChat, i, j);
    }
    LOut += "]}";
  }
  LOut += "]}";
  return LOut;
}

// The console line carrying the result as a JSON string, with room for the parser
// behind it as the browser's UTF-8 conversion leaves.
QByteArray ChatsLine() {
  const QByteArray LInner = ChatsResult();
  QByteArray LLine;
  LLine.reserve(LInner.size() + LInner.size() / 8 + 128);
  LLine += R"({"name":"getAllChats","result":")";
  for (const char LChar : LInner) {
    if (LChar == '"' || LChar == '\\') LLine += '\\';
    LLine += LChar;
  }
  LLine += R"("})";
  return LLine;
}

long MinorFaults() {
  rusage LUsage{};
  getrusage(RUSAGE_THREAD, &LUsage);
  return LUsage.ru_minflt;
}

double ThreadCpuSeconds() {
  timespec LTime{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &LTime);
  return double(LTime.tv_sec) + double(LTime.tv_nsec) / 1e9;
}

double Median(std::vector<double> PValues) {
  if (PValues.empty()) return 0;
  std::sort(PValues.begin(), PValues.end());
  return PValues[PValues.size() / 2];
}

using TClock = std::chrono::steady_clock;

const QByteArray& Line() {
  static const QByteArray LLine = ChatsLine();
  return LLine;
}

class TNoHost final : public TConsoleDispatchHost {
 public:
  QObject* ConsoleSender() override { return nullptr; }
  void HideQrCodeForm() override {}
  void StopConsoleTimers() override {}
  void ResetEvents() override {}
  void ProcessQrCode(TQrCodeClass&) override {}
  void RaiseGetAllContactList(TRetornoAllContacts&) override {}
  void RaiseGetInviteGroup(const QString&) override {}
};

std::size_t DeliverOnce(QByteArray PLine, std::unique_ptr<TConsoleIntake>& PIntake,
                        TNoHost& PHost) {
  std::size_t LChats = 0;
  PIntake = std::make_unique<TConsoleIntake>(&PHost);
  PIntake->OnNotificationCenter = [&](TTypeHeader, const QString&, TClassBase* PObject) {
    LChats = static_cast<TChatList*>(PObject)->Result.size();
  };
  PIntake->ConsoleMessage(std::move(PLine));
  return LChats;
}

// Each iteration parses the line with simdjson's DOM (parsers and padded text kept
// across iterations, as the intake keeps its state: both run warm) and then delivers a
// copy of it through the intake, so that both meet the same load of a shared machine.
// The counters are medians over the iterations: the two times and their ratio, of wall
// time (x_simdjson) and of the thread's CPU time (x_simdjson_cpu).
void BM_ChatsLine(benchmark::State& PState) {
  TClassPadrao::SetConstructionWait(0);
  const QByteArray& LLine = Line();
  static const simdjson::padded_string LPadded(LLine.constData(), std::size_t(LLine.size()));
  static simdjson::dom::parser LEnvelopeParser;
  static simdjson::dom::parser LResultParser;
  TNoHost LHost;
  std::unique_ptr<TConsoleIntake> LIntake;
  std::vector<double> LDomMs, LOursMs, LRatios, LCpuRatios, LFaults;
  for (auto _ : PState) {
    PState.PauseTiming();
    QByteArray LOwnLine(LLine.constData(), LLine.size());
    PState.ResumeTiming();

    auto LStart = TClock::now();
    double LCpuStart = ThreadCpuSeconds();
    simdjson::dom::element LEnvelope;
    std::string_view LResult;
    simdjson::dom::element LChats;
    if (LEnvelopeParser.parse(LPadded).get(LEnvelope) ||
        LEnvelope["result"].get_string().get(LResult) ||
        LResultParser.parse(LResult.data(), LResult.size(), true).get(LChats)) {
      PState.SkipWithError("simdjson failed");
      break;
    }
    benchmark::DoNotOptimize(LChats);
    const double LDom = std::chrono::duration<double>(TClock::now() - LStart).count();
    const double LDomCpu = ThreadCpuSeconds() - LCpuStart;

    LStart = TClock::now();
    LCpuStart = ThreadCpuSeconds();
    const long LFaultsBefore = MinorFaults();
    const std::size_t LDelivered = DeliverOnce(std::move(LOwnLine), LIntake, LHost);
    LFaults.push_back(double(MinorFaults() - LFaultsBefore));
    const double LOursCpu = ThreadCpuSeconds() - LCpuStart;
    const double LOurs = std::chrono::duration<double>(TClock::now() - LStart).count();
    if (LDelivered != kChats) PState.SkipWithError("the chat list was not delivered whole");

    LDomMs.push_back(LDom * 1e3);
    LOursMs.push_back(LOurs * 1e3);
    LRatios.push_back(LOurs / LDom);
    LCpuRatios.push_back(LOursCpu / LDomCpu);
    PState.PauseTiming();
    LIntake.reset();  // freeing the list is not part of delivering it
    PState.ResumeTiming();
  }
  PState.SetBytesProcessed(int64_t(PState.iterations()) * LLine.size());
  PState.counters["simdjson_ms"] = Median(LDomMs);
  PState.counters["nuntio_ms"] = Median(LOursMs);
  PState.counters["x_simdjson"] = Median(LRatios);
  PState.counters["x_simdjson_cpu"] = Median(LCpuRatios);
  // Fresh memory the intake touched: page faults cost much on some virtual machines.
  PState.counters["nuntio_page_faults"] = Median(LFaults);
}

long StatusKb(const char* PKey) {
  FILE* LFile = std::fopen("/proc/self/status", "r");
  if (LFile == nullptr) return -1;
  char LText[256];
  long LValue = -1;
  const std::size_t LKeyLength = std::strlen(PKey);
  while (std::fgets(LText, sizeof LText, LFile) != nullptr) {
    if (std::strncmp(LText, PKey, LKeyLength) == 0) {
      LValue = std::strtol(LText + LKeyLength, nullptr, 10);
      break;
    }
  }
  std::fclose(LFile);
  return LValue;
}

void ResetPeak() {
  if (FILE* LFile = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", LFile);
    std::fclose(LFile);
  }
}

// In a fresh process (so that no memory of this one is reused): build the line, then
// deliver it once and write "line bytes, RSS before KB, peak KB, chats" to stdout.
int PeakChild() {
  TClassPadrao::SetConstructionWait(0);
  QByteArray LLine = ChatsLine();
  const long LLineSize = long(LLine.size());
  TNoHost LHost;
  std::unique_ptr<TConsoleIntake> LIntake;
  ResetPeak();
  const long LBefore = StatusKb("VmRSS:");
  const std::size_t LChats = DeliverOnce(std::move(LLine), LIntake, LHost);
  std::printf("%ld %ld %ld %zu\n", LLineSize, LBefore, StatusKb("VmHWM:"), LChats);
  return 0;
}

constexpr char kPeakChildArgument[] = "--model-peak-child";

void BM_PeakMemory(benchmark::State& PState) {
  for (auto _ : PState) {
    int LPipe[2];
    if (pipe(LPipe) != 0) {
      PState.SkipWithError("pipe");
      return;
    }
    const pid_t LChild = fork();
    if (LChild == 0) {
      dup2(LPipe[1], STDOUT_FILENO);
      close(LPipe[0]);
      close(LPipe[1]);
      char LArgument[sizeof kPeakChildArgument];
      std::memcpy(LArgument, kPeakChildArgument, sizeof kPeakChildArgument);
      char* const LArgv[] = {LArgument, nullptr};
      execv("/proc/self/exe", LArgv);
      _exit(127);
    }
    close(LPipe[1]);
    char LText[256] = {};
    const ssize_t LRead = read(LPipe[0], LText, sizeof LText - 1);
    close(LPipe[0]);
    waitpid(LChild, nullptr, 0);
    long LValues[4] = {0, 0, 0, 0};
    if (LRead <= 0 ||
        std::sscanf(LText, "%ld %ld %ld %ld", &LValues[0], &LValues[1], &LValues[2], &LValues[3]) !=
            4 ||
        LValues[3] != kChats) {
      PState.SkipWithError("the child did not deliver the chat list");
      return;
    }
    const double LLineMb = double(LValues[0]) / (1 << 20);
    const double LPeakMb = double(LValues[2]) / 1024;
    const double LAboveMb = double(LValues[2] - LValues[1]) / 1024;
    PState.counters["line_MB"] = LLineMb;
    PState.counters["peak_MB"] = LPeakMb;
    PState.counters["peak_above_line_MB"] = LAboveMb;
    PState.counters["peak_above_line_x"] = LAboveMb / LLineMb;
    PState.counters["peak_whole_x"] = LPeakMb / LLineMb;
  }
}

}  // namespace

BENCHMARK(BM_PeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatsLine)->Iterations(9)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (argc >= 1 && std::strcmp(argv[0], kPeakChildArgument) == 0) return PeakChild();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
