/*
 * Builds the client's options from the configuration, connects, and turns the client's callbacks
 * into one Qt signal. The callbacks arrive on the client's threads and reach the object through
 * TCallbacks, whose mutex guards the pointer back to it. Notify then queues the real work to the
 * object's own thread, where the state is read afresh and reported only if it changed. Open has to
 * succeed before Connection and JetStream are of use.
 */
#include "gateway/ClusterLink.h"

#include <QByteArray>
#include <QList>

#include <cstdio>
#include <mutex>
#include <vector>

namespace {
constexpr int kConnectTimeoutMs = 2000;
constexpr int kReconnectWaitMs = 500;
constexpr int kPingIntervalMs = 2000;
constexpr int kMaxPingsOut = 2;
constexpr int kJetStreamWaitMs = 5000;
}  // namespace

// The closure handed to the client in place of the link itself. A callback that comes after the
// link is gone finds Link null and does nothing, which is why this is not deleted with the link.
struct TClusterLink::TCallbacks final {
  std::mutex Mutex;
  TClusterLink* Link = nullptr;
  static void Changed(natsConnection*, void* PClosure) {
    auto* V = static_cast<TCallbacks*>(PClosure);
    const std::lock_guard VLock(V->Mutex);
    if (V->Link) V->Link->Notify();
  }
};

TClusterLink::TClusterLink(const TClusterConfig& PConfig, QObject* PParent)
    : QObject(PParent), FConfig(PConfig), FCallbacks(new TCallbacks) {
  FCallbacks->Link = this;
}

TClusterLink::~TClusterLink() {
  {
    // Taking the mutex waits for a callback that is inside Notify. It is released before the
    // connection is closed, because closing can itself set off callbacks that need it.
    const std::lock_guard VLock(FCallbacks->Mutex);
    FCallbacks->Link = nullptr;
  }
  if (FJetStream) jsCtx_Destroy(FJetStream);
  if (FConnection) {
    natsConnection_Close(FConnection);
    natsConnection_Destroy(FConnection);
  }
}

QString TClusterLink::ErrorText(natsStatus PStatus) {
  QString V = QString::fromUtf8(natsStatus_GetText(PStatus));
  natsStatus VLast = NATS_OK;
  // The last error may stem from an earlier call, so its detail is added only when its status is
  // the one being described.
  if (const char* VDetail = nats_GetLastError(&VLast); VDetail && *VDetail && VLast == PStatus)
    V += QStringLiteral(" (%1)").arg(QString::fromUtf8(VDetail));
  return V;
}

void TClusterLink::Notify() {
  // Queued, so the state is read when the event loop gets to it. A loss and a reconnect that both
  // happen before then read true twice and emit nothing.
  QMetaObject::invokeMethod(
      this,
      [this] {
        const bool V = Connected();
        if (FLastReported.exchange(V) != V) emit ConnectedChanged(V);
      },
      Qt::QueuedConnection);
}

bool TClusterLink::Connected() const {
  return FConnection && natsConnection_Status(FConnection) == NATS_CONN_STATUS_CONNECTED;
}

bool TClusterLink::Open(QString& PError) {
  // The static makes this run once per process; a later Open sees the same result.
  static const natsStatus kLibrary = nats_Open(-1);
  if (kLibrary != NATS_OK) {
    PError = QStringLiteral("the NATS client cannot start: %1").arg(ErrorText(kLibrary));
    return false;
  }
  natsOptions* VOptions = nullptr;
  if (natsOptions_Create(&VOptions) != NATS_OK) {
    PError = QStringLiteral("the NATS client cannot start");
    return false;
  }
  std::unique_ptr<natsOptions, decltype(&natsOptions_Destroy)> VHold(VOptions,
                                                                     natsOptions_Destroy);
  QList<QByteArray> VServers;
  // These point into the byte arrays of VServers, which must stay alive until the servers have
  // been set.
  std::vector<const char*> VPointers;
  for (const QString& S : FConfig.Servers) VServers << S.toUtf8();
  for (const QByteArray& S : VServers) VPointers.push_back(S.constData());
  const QByteArray VName = ("tnuntio-gateway " + FConfig.Node).toUtf8();
  natsStatus S = natsOptions_SetServers(VOptions, VPointers.data(), int(VPointers.size()));
  // Keeps the first failure. The setters after it still run, as their calls are arguments, but
  // change neither S nor PError.
  const auto Step = [&](natsStatus PNext, const char* PWhat) {
    if (S == NATS_OK && PNext != NATS_OK) {
      // The text never holds a credential: only what was refused.
      PError = QStringLiteral("[Cluster] %1: %2").arg(QLatin1String(PWhat), ErrorText(PNext));
    }
    if (S == NATS_OK) S = PNext;
  };
  if (S != NATS_OK) PError = QStringLiteral("[Cluster] Servers: %1").arg(ErrorText(S));
  Step(natsOptions_SetName(VOptions, VName.constData()), "Node");
  Step(natsOptions_SetTimeout(VOptions, kConnectTimeoutMs), "timeout");
  Step(natsOptions_SetMaxReconnect(VOptions, -1), "reconnect");
  Step(natsOptions_SetReconnectWait(VOptions, kReconnectWaitMs), "reconnect");
  Step(natsOptions_SetPingInterval(VOptions, kPingIntervalMs), "ping");
  Step(natsOptions_SetMaxPingsOut(VOptions, kMaxPingsOut), "ping");
  Step(natsOptions_SetRetryOnFailedConnect(VOptions, true, &TCallbacks::Changed, FCallbacks),
       "connect");
  Step(natsOptions_SetDisconnectedCB(VOptions, &TCallbacks::Changed, FCallbacks), "connect");
  Step(natsOptions_SetReconnectedCB(VOptions, &TCallbacks::Changed, FCallbacks), "connect");
  if (!FConfig.User.isEmpty())
    Step(natsOptions_SetUserInfo(VOptions, FConfig.User.toUtf8().constData(),
                                 FConfig.Password.toUtf8().constData()),
         "User");
  if (!FConfig.Token.isEmpty())
    Step(natsOptions_SetToken(VOptions, FConfig.Token.toUtf8().constData()), "Token");
  if (!FConfig.NKey.isEmpty())
    Step(natsOptions_SetNKeyFromSeed(VOptions, FConfig.NKey.toUtf8().constData(),
                                     FConfig.NKeySeedFile.toLocal8Bit().constData()),
         "NKeySeedFile");
  if (!FConfig.CAFile.isEmpty()) {
    Step(natsOptions_SetSecure(VOptions, true), "CAFile");
    Step(natsOptions_LoadCATrustedCertificates(VOptions, FConfig.CAFile.toLocal8Bit().constData()),
         "CAFile");
  }
  if (S != NATS_OK) return false;
  S = natsConnection_Connect(&FConnection, VOptions);
  // With retry on, NATS_NOT_YET_CONNECTED means the client goes on trying in the background, so it
  // counts as success.
  if (S != NATS_OK && S != NATS_NOT_YET_CONNECTED) {
    PError = QStringLiteral("NATS: %1").arg(ErrorText(S));
    return false;
  }
  jsOptions VJs;
  jsOptions_Init(&VJs);
  VJs.Wait = kJetStreamWaitMs;
  if (natsConnection_JetStream(&FJetStream, FConnection, &VJs) != NATS_OK) {
    PError = QStringLiteral("NATS: no JetStream context");
    return false;
  }
  // A connection made at once is reported here; a later one comes through the callback.
  if (S == NATS_OK) Notify();
  return true;
}
