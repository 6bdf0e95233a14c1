#pragma once

// Section [Cluster] of the gateway's configuration: the NATS servers that join gateways
// on several machines into one service. Without the section the gateway is alone.
//
//   [Cluster]
//   Servers=nats://10.0.0.1:4222,nats://10.0.0.2:4222   ; required
//   Node=gw-1            ; this gateway's name in the cluster (default: the host name,
//                        ; each character outside A-Z, a-z, 0-9, '_' and '-' made '-')
//   User= / Password=    ; credentials, or Token=, or NKey= with NKeySeedFile=
//   CAFile=              ; TLS to the servers, trusting this CA file
//   Replicas=1           ; of the stream and buckets the gateway creates when missing
//   DuplicateWindow=120  ; seconds the stream drops a repeated publish of an event
//   HeartbeatInterval=2  ; seconds between this node's heartbeats
//   NodeTimeout=8        ; a node silent that long is not alive
//   ForwardTimeout=0     ; seconds a forwarded request waits (0: AnswerTimeout + 10)
//   Advertise=           ; the address other gateways reach this one's HTTP at
//
// Credentials are never logged nor answered.

#include <QString>
#include <QStringList>

#include <optional>

struct TClusterConfig final {
  QStringList Servers;
  QString Node;
  QString User, Password, Token, NKey, NKeySeedFile;
  QString CAFile;
  int Replicas = 1;
  int DuplicateWindowS = 120;
  int HeartbeatMs = 2000;
  int NodeTimeoutMs = 8000;
  int ForwardTimeoutMs = 0;
  QString Advertise;

  // Reads [Cluster] of PFile; relative paths are taken from PFolder. POut stays empty
  // when the section is absent. False, with PError, when a value is malformed.
  static bool Read(const QString& PFile, const QString& PFolder,
                   std::optional<TClusterConfig>& POut, QString& PError);
  // A node name: 1 to 64 characters of A-Z, a-z, 0-9, '_' and '-' (it is a subject token
  // and a key).
  static bool ValidNode(const QString& PName);
};
