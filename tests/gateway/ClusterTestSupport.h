#pragma once

// What the cluster's tests share: nats-server processes from Debian clustered with
// JetStream on loopback ports, a TCP proxy the test holds (tcpproxy.py) to cut a gateway
// off from them, a reader of the event stream written with the C client, and gateways
// of the cluster with their stand-in bots.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

#include "GatewayTestSupport.h"

// PProcess is killed when the test process ends, however it ends.
void DieWithTest(QProcess& PProcess);
// A free loopback TCP port (bound once and let go).
quint16 FreePort();

class TNatsCluster final {
 public:
  // PCount servers in PFolder, each with its store there (one alone is no cluster).
  TNatsCluster(QString PFolder, int PCount = 3);
  ~TNatsCluster();
  // Starts every server; true once JetStream answers (its meta leader is chosen).
  bool Start(int PTimeoutMs = 30000);
  bool StartOne(int PIndex);
  void Kill(int PIndex);  // SIGKILL
  void StopAll();         // SIGTERM, then the wait
  int Count() const { return int(FServers.size()); }
  quint16 ClientPort(int PIndex) const { return FClientPorts[PIndex]; }
  // The tail of server PIndex's log.
  std::string Log(int PIndex) const;
  // "nats://127.0.0.1:P,…" of every server.
  QByteArray Urls() const;
  // JetStream answers an account request through PUrls within PTimeoutMs.
  static bool JetStreamReady(const QByteArray& PUrls, int PTimeoutMs);

 private:
  QString FFolder;
  std::vector<std::unique_ptr<QProcess>> FServers;
  std::vector<quint16> FClientPorts, FRoutePorts;
};

// tcpproxy.py in front of PTargets: Port(i) reaches PTargets[i] until Cut, again after Heal.
class TTcpProxy final {
 public:
  explicit TTcpProxy(const QList<quint16>& PTargets);
  ~TTcpProxy();
  bool Started() const { return !FPorts.isEmpty(); }
  quint16 Port(int PIndex) const { return FPorts.value(PIndex); }
  QByteArray Urls() const;
  void Cut();
  void Heal();

 private:
  QProcess FProcess;
  QList<quint16> FPorts;
};

// One message of the stream: its sequence and its body, parsed.
struct TStreamMessage final {
  quint64 Sequence = 0;
  QByteArray Subject, MsgId;
  QJsonObject Body;
};
// Every message of TNUNTIO_EVENTS, read by a durable pull consumer of its own name
// PDurable, acknowledged one by one, until PCount have come or PTimeoutMs passed.
QList<TStreamMessage> ReadStream(const QByteArray& PUrls, const QByteArray& PDurable, int PCount,
                                 int PTimeoutMs);
// The number of messages TNUNTIO_EVENTS holds; -1 when it cannot be asked.
qint64 StreamCount(const QByteArray& PUrls);
// Publishes each (subject, body) of PMessages to TNUNTIO_EVENTS, in order, making the
// stream as a gateway makes it when it is missing; true once the stream took them all.
bool PublishToStream(const QByteArray& PUrls, const QList<QPair<QByteArray, QByteArray>>& PMessages);
