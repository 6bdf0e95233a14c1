#include "ClusterTestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpServer>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <vector>

#include <nats/nats.h>
#include <sys/prctl.h>

#include "ProcessTest.h"

namespace {
const QString kProxy = QStringLiteral(NUNTIO_SOURCE_DIR "/tests/gateway/tcpproxy.py");

// One connection with its JetStream context, released on scope exit. A failure leaves the pointers
// null instead of throwing, and Js is set only when Nc is, so callers need to test Js alone.
struct TConnection final {
  natsConnection* Nc = nullptr;
  jsCtx* Js = nullptr;
  explicit TConnection(const QByteArray& PUrls) {
    nats_Open(-1);
    natsOptions* VOptions = nullptr;
    natsOptions_Create(&VOptions);
    // The client takes a list of servers as an array (a comma-separated URL fails).
    const QByteArrayList VUrls = PUrls.split(',');
    // These pointers borrow the bytes held by VUrls, which must stay alive and unmodified until
    // the options have taken the servers.
    std::vector<const char*> VServers;
    for (const QByteArray& U : VUrls) VServers.push_back(U.constData());
    natsOptions_SetServers(VOptions, VServers.data(), int(VServers.size()));
    natsOptions_SetTimeout(VOptions, 2000);
    natsOptions_SetMaxReconnect(VOptions, 20);
    natsOptions_SetReconnectWait(VOptions, 250);
    if (natsConnection_Connect(&Nc, VOptions) != NATS_OK) Nc = nullptr;
    natsOptions_Destroy(VOptions);
    jsOptions VJs;
    jsOptions_Init(&VJs);
    VJs.Wait = 3000;
    if (Nc && natsConnection_JetStream(&Js, Nc, &VJs) != NATS_OK) Js = nullptr;
  }
  ~TConnection() {
    if (Js) jsCtx_Destroy(Js);
    if (Nc) natsConnection_Destroy(Nc);
  }
};
}  // namespace

// Call this before start(): the modifier runs in the child between fork and exec, and the setting
// survives the exec. Linux sends the signal when the thread that started the child ends, so start
// servers from a thread that lasts as long as they are needed.
void DieWithTest(QProcess& P) {
  // A server must not outlive a test that was killed.
  P.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

quint16 FreePort() {
  TestCoreApp();
  QTcpServer V;
  // Port 0 lets the system choose. The listener closes on return, which leaves the number for the
  // server to bind.
  V.listen(QHostAddress::LocalHost, 0);
  return V.serverPort();
}

// All ports are chosen before any server starts, because each configuration names the route ports
// of the others. They stay the same across restarts.
TNatsCluster::TNatsCluster(QString PFolder, int PCount) : FFolder(std::move(PFolder)) {
  for (int i = 0; i < PCount; ++i) {
    FServers.push_back(std::make_unique<QProcess>());
    FClientPorts.push_back(FreePort());
    FRoutePorts.push_back(FreePort());
  }
}

TNatsCluster::~TNatsCluster() {
  for (auto& S : FServers)
    if (S->state() != QProcess::NotRunning) {
      S->kill();
      S->waitForFinished(5000);
    }
}

QByteArray TNatsCluster::Urls() const {
  QByteArrayList V;
  for (const quint16 P : FClientPorts) V << "nats://127.0.0.1:" + QByteArray::number(P);
  return V.join(',');
}

std::string TNatsCluster::Log(int i) const {
  QFile V(FFolder + QStringLiteral("/n%1/server.log").arg(i));
  if (!V.open(QIODevice::ReadOnly)) return {};
  return V.readAll().right(3000).toStdString();
}

// Also restarts a server after Kill(i): the same ports and store directory are used again, so it
// comes back with its data. In a cluster of three, server 1 gets routes to servers 0 and 2, never
// to itself.
bool TNatsCluster::StartOne(int i) {
  const QString VDir = FFolder + QStringLiteral("/n%1").arg(i);
  QDir().mkpath(VDir);
  QByteArray VRoutes;
  for (int j = 0; j < Count(); ++j)
    if (j != i) VRoutes += "nats-route://127.0.0.1:" + QByteArray::number(FRoutePorts[j]) + ",";
  // no_advertise: a client knows only the addresses it was given, so a proxy in front
  // of the servers is the only way to them.
  QByteArray VConfig = "server_name: n" + QByteArray::number(i) +
                       "\nlisten: 127.0.0.1:" + QByteArray::number(FClientPorts[i]) +
                       "\njetstream { store_dir: \"" + VDir.toUtf8() +
                       "/js\", max_memory_store: 64MB, max_file_store: 1GB }\n";
  // One server alone runs JetStream without a cluster (a cluster of one has no routes).
  if (Count() > 1)
    VConfig += "cluster { name: tnuntio, listen: 127.0.0.1:" + QByteArray::number(FRoutePorts[i]) +
               ", no_advertise: true, routes: [" + VRoutes + "] }\n";
  QFile VFile(VDir + QStringLiteral("/server.conf"));
  if (!VFile.open(QIODevice::WriteOnly)) return false;
  VFile.write(VConfig);
  // Closing flushes the buffered text, so the server finds the whole configuration when it starts.
  VFile.close();
  QProcess& P = *FServers[i];
  DieWithTest(P);
  P.setProcessChannelMode(QProcess::MergedChannels);
  // Appending keeps the output from before a restart in the same log.
  P.setStandardOutputFile(VDir + QStringLiteral("/server.log"), QIODevice::Append);
  P.start(QStringLiteral("nats-server"), {"-c", VFile.fileName()});
  return P.waitForStarted(10000);
}

bool TNatsCluster::Start(int PTimeoutMs) {
  for (int i = 0; i < Count(); ++i)
    if (!StartOne(i)) return false;
  return JetStreamReady(Urls(), PTimeoutMs);
}

void TNatsCluster::Kill(int i) {
  FServers[i]->kill();
  FServers[i]->waitForFinished(5000);
}

void TNatsCluster::StopAll() {
  // Every server gets the signal before the first wait, so they shut down side by side and not one
  // after another.
  for (auto& S : FServers)
    SignalProcess(*S, SIGTERM);
  for (auto& S : FServers)
    if (!S->waitForFinished(10000)) S->kill();
}

// A started process may not serve JetStream yet, so this asks for account information until a
// request succeeds. Every attempt connects afresh, and the deadline is checked only between
// attempts, so a slow one can run past it.
bool TNatsCluster::JetStreamReady(const QByteArray& PUrls, int PTimeoutMs) {
  QElapsedTimer VTimer;
  VTimer.start();
  while (VTimer.elapsed() < PTimeoutMs) {
    TConnection C(PUrls);
    jsAccountInfo* VInfo = nullptr;
    if (C.Js && js_GetAccountInfo(&VInfo, C.Js, nullptr, nullptr) == NATS_OK) {
      jsAccountInfo_Destroy(VInfo);
      return true;
    }
    QThread::msleep(250);
  }
  return false;
}

TTcpProxy::TTcpProxy(const QList<quint16>& PTargets) {
  TestCoreApp();
  QStringList VArgs;
  for (const quint16 P : PTargets) VArgs << QString::number(P);
  DieWithTest(FProcess);
  FProcess.start(kProxy, VArgs);
  if (!FProcess.waitForStarted(10000)) return;
  // The output may arrive in pieces, so it is collected until a newline comes or the process ends.
  QByteArray VLine;
  WaitFor(
      [&] {
        VLine += FProcess.readAllStandardOutput();
        return VLine.contains('\n') || FProcess.state() == QProcess::NotRunning;
      },
      10000);
  if (!VLine.startsWith("ports ")) return;
  // Skips the six characters of "ports ": "ports 4001 4002" gives 4001 and 4002. On the earlier
  // returns FPorts stays empty, and so does Urls().
  for (const QByteArray& P : VLine.trimmed().mid(6).split(' ')) FPorts << quint16(P.toUInt());
}

TTcpProxy::~TTcpProxy() {
  if (FProcess.state() != QProcess::NotRunning) {
    FProcess.terminate();
    if (!FProcess.waitForFinished(5000)) FProcess.kill();
  }
}

QByteArray TTcpProxy::Urls() const {
  QByteArrayList V;
  for (const quint16 P : FPorts) V << "nats://127.0.0.1:" + QByteArray::number(P);
  return V.join(',');
}

void TTcpProxy::Cut() { SignalProcess(FProcess, SIGUSR1); }
void TTcpProxy::Heal() { SignalProcess(FProcess, SIGUSR2); }

// Reads through a durable pull consumer. A new durable name starts at the oldest stored message; a
// name used before continues after what it acknowledged. The time limit covers both finding the
// consumer and fetching: if the first takes 4 s of 10 s, 6 s remain. On timeout the result holds
// what was read so far.
QList<TStreamMessage> ReadStream(const QByteArray& PUrls, const QByteArray& PDurable, int PCount,
                                 int PTimeoutMs) {
  QList<TStreamMessage> V;
  TConnection C(PUrls);
  if (!C.Js) return V;
  jsSubOptions VOptions;
  jsSubOptions_Init(&VOptions);
  VOptions.Stream = "TNUNTIO_EVENTS";
  VOptions.Config.AckPolicy = js_AckExplicit;
  VOptions.Config.DeliverPolicy = js_DeliverAll;
  natsSubscription* VSub = nullptr;
  jsErrCode VCode = jsErrCode(0);
  // A consumer is made by the stream's leader, which may be being chosen again.
  QElapsedTimer VTimer;
  VTimer.start();
  natsStatus S = NATS_ERR;
  while (VTimer.elapsed() < PTimeoutMs &&
         (S = js_PullSubscribe(&VSub, C.Js, "tnuntio.events.>", PDurable.constData(), nullptr,
                               &VOptions, &VCode)) != NATS_OK)
    QThread::msleep(250);
  if (S != NATS_OK) {
    std::fprintf(stderr, "ReadStream: no consumer: %s (%d)\n", natsStatus_GetText(S), int(VCode));
    return V;
  }
  while (V.size() < PCount && VTimer.elapsed() < PTimeoutMs) {
    natsMsgList VList{};
    // A fetch takes up to 256 messages whatever PCount is, and the whole batch is kept, so the
    // result can be longer than asked for: with PCount 10 and 40 messages waiting, it may hold 40.
    if (natsSubscription_Fetch(&VList, VSub, 256, 1000, &VCode) == NATS_OK) {
      for (int i = 0; i < VList.Count; ++i) {
        natsMsg* M = VList.Msgs[i];
        TStreamMessage R;
        jsMsgMetaData* VMeta = nullptr;
        if (natsMsg_GetMetaData(&VMeta, M) == NATS_OK) {
          R.Sequence = VMeta->Sequence.Stream;
          jsMsgMetaData_Destroy(VMeta);
        }
        R.Subject = natsMsg_GetSubject(M);
        const char* VId = nullptr;
        if (natsMsgHeader_Get(M, "Nats-Msg-Id", &VId) == NATS_OK) R.MsgId = VId;
        R.Body = QJsonDocument::fromJson(
                     QByteArray(natsMsg_GetData(M), natsMsg_GetDataLength(M)))
                     .object();
        // Waits for the server to confirm the acknowledgement, so a later read with the same
        // durable name does not race with it.
        natsMsg_AckSync(M, nullptr, nullptr);
        V << R;
      }
      natsMsgList_Destroy(&VList);
    }
  }
  natsSubscription_Unsubscribe(VSub);
  natsSubscription_Destroy(VSub);
  return V;
}

// Returns -1 when there is no connection or no stream, which keeps that apart from an existing but
// empty stream, 0.
qint64 StreamCount(const QByteArray& PUrls) {
  TConnection C(PUrls);
  jsStreamInfo* VInfo = nullptr;
  if (!C.Js || js_GetStreamInfo(&VInfo, C.Js, "TNUNTIO_EVENTS", nullptr, nullptr) != NATS_OK)
    return -1;
  const qint64 V = qint64(VInfo->State.Msgs);
  jsStreamInfo_Destroy(VInfo);
  return V;
}

bool PublishToStream(const QByteArray& PUrls, const QList<QPair<QByteArray, QByteArray>>& PMessages) {
  TConnection C(PUrls);
  if (!C.Js) return false;
  jsStreamInfo* VInfo = nullptr;
  // An existing stream is used with the configuration it has; only a missing one is created here.
  // Either way VInfo is filled and released once below.
  if (js_GetStreamInfo(&VInfo, C.Js, "TNUNTIO_EVENTS", nullptr, nullptr) != NATS_OK) {
    jsStreamConfig VConfig;
    jsStreamConfig_Init(&VConfig);
    const char* VSubjects[] = {"tnuntio.events.>"};
    VConfig.Name = "TNUNTIO_EVENTS";
    VConfig.Subjects = VSubjects;
    VConfig.SubjectsLen = 1;
    VConfig.Storage = js_FileStorage;
    if (js_AddStream(&VInfo, C.Js, &VConfig, nullptr, nullptr) != NATS_OK) return false;
  }
  jsStreamInfo_Destroy(VInfo);
  for (const auto& [VSubject, VBody] : PMessages) {
    jsPubAck* VAck = nullptr;
    // Each publish waits for the stream's acknowledgement, so messages are stored in list order.
    // The first failure ends the call, and those already published stay in the stream.
    if (js_Publish(&VAck, C.Js, VSubject.constData(), VBody.constData(), int(VBody.size()), nullptr,
                   nullptr) != NATS_OK)
      return false;
    jsPubAck_Destroy(VAck);
  }
  return true;
}
