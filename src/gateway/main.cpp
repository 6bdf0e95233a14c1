// tnuntio-gateway: many sessions over HTTP, each a tnuntio-bot process of its own.
// Logs go to stderr; stdout carries only what --new-key and --hash-key print.

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "base/ExePath.h"
#include "gateway/Api.h"
#include "gateway/ApiKey.h"
#include "gateway/Cluster.h"
#include "gateway/EventStreams.h"
#include "gateway/GatewayConfig.h"
#include "gateway/HttpServer.h"
#include "gateway/Tickets.h"
#include "gateway/Metrics.h"
#include "gateway/Sandbox.h"
#include "gateway/Store.h"
#include "gateway/Supervisor.h"
#include "gateway/Webhooks.h"

namespace {

// Goes to stdout for --help, but to stderr after an unknown argument.
constexpr char kUsage[] =
    "Usage: tnuntio-gateway [--config FILE] [--new-key] [--hash-key] [--help] [--version]\n"
    "\n"
    "Serves many messaging sessions over HTTP; each session is a tnuntio-bot process\n"
    "with a data folder of its own. The database gateway.db lies beside the config file.\n"
    "\n"
    "  --config FILE  the configuration (default: tnuntio-gateway.ini beside the program)\n"
    "  --new-key      print a fresh API key and the ApiKeyHash line that admits it\n"
    "  --hash-key     read a key from stdin and print its ApiKeyHash line\n"
    "  --help         this text\n"
    "  --version      the program's version\n"
    "\n"
    "SIGINT or SIGTERM stops every bot in order and exits 0.\n"
    "Exit codes: 0 orderly end, 1 cannot start, 2 bad arguments or configuration.\n";

// How often old events leave the outbox, and how many go in one transaction (so the
// events that keep coming never wait long for the database).
constexpr int kRetentionEveryMs = 60000;
constexpr int kRetentionBatch = 5000;
// Descriptors kept beside the connections: the database, logs, the bots' pipes.
constexpr rlim_t kSpareFiles = 512;

// Read end, then write end. Global because a signal handler is given nothing but the signal
// number.
int GSignalPipe[2] = {-1, -1};

// Only wakes the event loop through the pipe: write() may be called in a signal handler, while Qt
// calls and stdio may not.
void OnSignal(int PSignal) {
  // write() may change errno, which the interrupted code could be about to read.
  const int VSaved = errno;
  const char VByte = static_cast<char>(PSignal);
  // The result can be ignored: if the pipe is full, unread bytes are already there to wake the
  // loop.
  [[maybe_unused]] const ssize_t n = ::write(GSignalPipe[1], &VByte, 1);
  errno = VSaved;
}

bool InstallSignalHandlers() {
  // The pipe must exist before the handlers that write to it. O_CLOEXEC keeps it out of programs
  // the gateway executes; O_NONBLOCK keeps the handler from blocking and lets the loop that
  // empties the pipe end.
  if (::pipe2(GSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction VAction {};
  VAction.sa_handler = OnSignal;
  sigemptyset(&VAction.sa_mask);
  VAction.sa_flags = SA_RESTART;
  // A bot that dies while the gateway writes to it must not take the gateway along.
  std::signal(SIGPIPE, SIG_IGN);
  return ::sigaction(SIGINT, &VAction, nullptr) == 0 &&
         ::sigaction(SIGTERM, &VAction, nullptr) == 0;
}

void PrintHashLine(const QByteArray& PKey) {
  std::printf("ApiKeyHash=%s\n", qPrintable(ApiKey::HashText(PKey)));
}

}  // namespace

int main(int argc, char* argv[]) {
  QString VConfigFile;
  for (int i = 1; i < argc; ++i) {
    const char* VArg = argv[i];
    if (std::strcmp(VArg, "--help") == 0 || std::strcmp(VArg, "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(VArg, "--version") == 0) {
      std::printf("tnuntio-gateway %s\n", NUNTIO_GATEWAY_VERSION);
      return 0;
    }
    if (std::strcmp(VArg, "--new-key") == 0) {
      const QByteArray VKey = ApiKey::NewKey();
      if (VKey.isEmpty()) return 1;
      std::printf(
          "API key (give it to the clients; the gateway keeps only its hash):\n%s\n\n"
          "Line for section [Gateway] of the configuration:\n",
          VKey.constData());
      PrintHashLine(VKey);
      return 0;
    }
    if (std::strcmp(VArg, "--hash-key") == 0) {
      std::string VLine;
      std::getline(std::cin, VLine);
      const QByteArray VKey = QByteArray::fromStdString(VLine).trimmed();
      if (VKey.isEmpty()) {
        std::fputs("tnuntio-gateway: no key on stdin\n", stderr);
        return 2;
      }
      PrintHashLine(VKey);
      return 0;
    }
    if (std::strcmp(VArg, "--config") == 0 && i + 1 < argc) {
      VConfigFile = QString::fromLocal8Bit(argv[++i]);
      continue;
    }
    std::fprintf(stderr, "tnuntio-gateway: unknown argument \"%s\"\n\n%s", VArg, kUsage);
    return 2;
  }

  // Before any thread exists: the check forks.
  if (qEnvironmentVariableIntValue("QTWEBENGINE_DISABLE_SANDBOX") != 0) {
    std::fputs("tnuntio-gateway: Chromium's sandbox is off (QTWEBENGINE_DISABLE_SANDBOX)\n",
               stderr);
  } else if (const QString VRefusal = SandboxNamespaceRefusal(); !VRefusal.isEmpty()) {
    std::fprintf(stderr,
                 "tnuntio-gateway: user namespaces are refused here (%s): Chromium's sandbox "
                 "needs them, so no bot can start its browser. In a container, give it what "
                 "the sandbox needs (README, \"Run it in a container\")\n",
                 qPrintable(VRefusal));
  }
  QCoreApplication VApp(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("tnuntio-gateway"));
  if (VConfigFile.isEmpty())
    VConfigFile = TExePath::ExeFolder() + QStringLiteral("tnuntio-gateway.ini");

  QString VError;
  const auto VConfig = TGatewayConfig::Read(VConfigFile, TExePath::ExeFolder(), VError,
                                            QProcessEnvironment::systemEnvironment());
  if (!VConfig) {
    std::fprintf(stderr, "tnuntio-gateway: %s: %s\n", qPrintable(VConfigFile), qPrintable(VError));
    return 2;
  }
  std::optional<TClusterConfig> VClusterConfig;
  if (!TClusterConfig::Read(VConfig->ConfigFile, VConfig->Folder, VClusterConfig, VError)) {
    std::fprintf(stderr, "tnuntio-gateway: %s: %s\n", qPrintable(VConfigFile), qPrintable(VError));
    return 2;
  }
  if (!InstallSignalHandlers()) {
    std::fputs("tnuntio-gateway: cannot install the signal handlers\n", stderr);
    return 1;
  }
  TGatewayStore VStore;
  if (!VStore.Open(VConfig->Database, VError)) {
    std::fprintf(stderr, "tnuntio-gateway: %s\n", qPrintable(VError));
    return 1;
  }

  TRequestMetrics VMetrics;
  TSupervisor VSupervisor(*VConfig, VStore);
  TWebhookOptions VHookOptions;
  VHookOptions.MaxAttempts = VConfig->WebhookTries;
  VHookOptions.RetryBaseMs = VConfig->WebhookRetryBaseMs;
  VHookOptions.RetryMaxMs = VConfig->WebhookRetryMaxMs;
  VHookOptions.TimeoutMs = VConfig->WebhookTimeoutMs;
  TWebhookSender VWebhooks(VStore, VHookOptions);
  TEventStreams VStreams(VStore);
  // Committed events reach webhooks and WebSocket clients only through here.
  QObject::connect(&VSupervisor, &TSupervisor::EventCommitted, &VWebhooks,
                   &TWebhookSender::Committed);
  QObject::connect(&VSupervisor, &TSupervisor::EventCommitted, &VStreams,
                   &TEventStreams::Committed);
  // With a [Cluster] section the gateway is one node of several; without, alone.
  std::unique_ptr<TCluster> VCluster;
  if (VClusterConfig) {
    VCluster = std::make_unique<TCluster>(*VConfig, *VClusterConfig, VStore, VSupervisor);
    if (!VCluster->Open(VError)) {
      std::fprintf(stderr, "tnuntio-gateway: %s\n", qPrintable(VError));
      return 1;
    }
    QObject::connect(&VSupervisor, &TSupervisor::EventCommitted, VCluster.get(),
                     &TCluster::Committed);
  }
  TGatewayApi VApi(*VConfig, VSupervisor, VStore, VWebhooks, VMetrics);
  const THttpHandler VApiHandler = [&VApi](const THttpRequest& PRequest,
                                           const THttpReply& PReply) {
    VApi.Handle(PRequest, PReply);
  };
  THttpOptions VOptions;
  VOptions.Address = VConfig->Address;
  VOptions.Port = VConfig->Port;
  VOptions.ApiKeyHash = VConfig->ApiKeyHash;
  VOptions.MaxBodyBytes = VConfig->MaxBodyBytes;
  VOptions.MaxUploadBytes = VConfig->MaxUploadBytes;
  VOptions.RequestTimeoutMs = VConfig->RequestTimeoutMs;
  VOptions.HeaderTimeoutMs = VConfig->HeaderTimeoutMs;
  VOptions.MaxConnections = VConfig->MaxConnections;
  VOptions.MaxClientConnections = VConfig->MaxClientConnections;
  VOptions.MaxRequests = VConfig->MaxRequests;
  VOptions.MaxQueued = VConfig->MaxQueued;
  // Each connection is a descriptor: the soft limit goes up to the hard one, and the
  // connections are held to what is left beside the database, the bots' pipes and logs.
  if (rlimit VFiles{}; ::getrlimit(RLIMIT_NOFILE, &VFiles) == 0) {
    if (VFiles.rlim_cur < VFiles.rlim_max) {
      VFiles.rlim_cur = VFiles.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &VFiles);
      ::getrlimit(RLIMIT_NOFILE, &VFiles);
    }
    const rlim_t VSpare = kSpareFiles;
    if (VFiles.rlim_cur != RLIM_INFINITY &&
        rlim_t(VOptions.MaxConnections) + VSpare > VFiles.rlim_cur) {
      VOptions.MaxConnections =
          int(std::max<rlim_t>(16, VFiles.rlim_cur > VSpare ? VFiles.rlim_cur - VSpare : 0));
      std::fprintf(stderr,
                   "tnuntio-gateway: MaxConnections=%d lowered to %d: the process may open %llu "
                   "files\n",
                   VConfig->MaxConnections, VOptions.MaxConnections,
                   static_cast<unsigned long long>(VFiles.rlim_cur));
    }
  }
  VOptions.Tickets = std::make_shared<TTickets>();
  VApi.SetTickets(VOptions.Tickets);
  THttpServer VServer(
      VOptions, &VApi,
      [&VCluster, &VApiHandler](const THttpRequest& PRequest, const THttpReply& PReply) {
        if (VCluster) return VCluster->Handle(PRequest, PReply);
        VApiHandler(PRequest, PReply);
      },
      VMetrics);
  VServer.SetStreamHandler(
      [&VStreams](const THttpRequest& PRequest, std::shared_ptr<TEventSink> PSink) {
        VStreams.Open(PRequest, std::move(PSink));
      });
  if (!VServer.Listen(VError)) {
    std::fprintf(stderr, "tnuntio-gateway: %s\n", qPrintable(VError));
    return 1;
  }

  QSocketNotifier VSignals(GSignalPipe[0], QSocketNotifier::Read);
  QObject::connect(&VSignals, &QSocketNotifier::activated, &VApp, [&] {
    char VBytes[16];
    while (::read(GSignalPipe[0], VBytes, sizeof VBytes) > 0) {
    }
    if (VSupervisor.ShuttingDown()) return;
    std::fputs("tnuntio-gateway: stopping every session\n", stderr);
    VServer.StopAccepting();
    VSupervisor.Shutdown([&] {
      VServer.Stop();
      QCoreApplication::quit();
    });
  });

  VWebhooks.Load();
  VSupervisor.Load();
  if (VCluster) VCluster->Start(VApiHandler);
  QTimer VRetention;
  const auto Prune = [&] {
    // An event the stream has not taken yet stays.
    const qint64 VKeepAbove =
        VCluster ? VCluster->KeepAbove() : std::numeric_limits<qint64>::max();
    const TPruned V = VStore.Prune(VConfig->RetentionDays, VSupervisor.RetentionRowLimit(),
                                   kRetentionBatch, VKeepAbove);
    VRetention.start(V.More ? 0 : kRetentionEveryMs);
  };
  VRetention.setSingleShot(true);
  QObject::connect(&VRetention, &QTimer::timeout, &VApp, Prune);
  Prune();
  const QString VHost = VConfig->Address.protocol() == QAbstractSocket::IPv6Protocol
                            ? u'[' + VConfig->Address.toString() + u']'
                            : VConfig->Address.toString();
  std::fprintf(stderr, "tnuntio-gateway: listening on http://%s:%u/ (%lld sessions, database %s)\n",
               qPrintable(VHost), unsigned(VServer.Port()),
               static_cast<long long>(VSupervisor.Sessions().size()),
               qPrintable(VConfig->Database));
  if (!VConfig->HasKey())
    std::fputs("tnuntio-gateway: no API key is set: every local program may use the API\n", stderr);
  if (VCluster)
    std::fprintf(stderr, "tnuntio-gateway: node %s of a cluster (stream %s)\n",
                 qPrintable(VClusterConfig->Node), "TNUNTIO_EVENTS");
  const int VCode = QCoreApplication::exec();
  VServer.Stop();
  VCluster.reset();
  return VCode;
}
