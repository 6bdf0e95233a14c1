#pragma once

// The gateway's one connection to the NATS servers (the C client), and its JetStream
// context. The client connects and reconnects on threads of its own, for ever; the
// gateway serves its sessions meanwhile. Callable from any thread, except where said.

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

#include <nats/nats.h>

#include "gateway/ClusterConfig.h"

class TClusterLink final : public QObject {
  Q_OBJECT

 public:
  explicit TClusterLink(const TClusterConfig& PConfig, QObject* PParent = nullptr);
  ~TClusterLink() override;

  // Starts connecting (main thread). False, with PError, when the options are refused
  // (a CA or seed file that cannot be read); a server that cannot be reached is not an
  // error: the client keeps trying.
  bool Open(QString& PError);
  bool Connected() const;
  natsConnection* Connection() const { return FConnection; }
  jsCtx* JetStream() const { return FJetStream; }
  const TClusterConfig& Config() const { return FConfig; }

  // The client's text for PStatus, with its last error's detail where there is one.
  static QString ErrorText(natsStatus PStatus);

 signals:
  // On the main thread, as the connection is made, lost and made again.
  void ConnectedChanged(bool PConnected);

 private:
  struct TCallbacks;
  void Notify();

  const TClusterConfig& FConfig;
  natsConnection* FConnection = nullptr;
  jsCtx* FJetStream = nullptr;
  TCallbacks* FCallbacks = nullptr;  // outlives this object: the client may still call it
  std::atomic<bool> FLastReported{false};
};
