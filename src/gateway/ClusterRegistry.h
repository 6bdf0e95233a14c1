#pragma once

// The session registry: the key-value bucket TNUNTIO_SESSIONS holds each session's owner
// (node) and what it last showed, and TNUNTIO_NODES a heartbeat key per node. A name is
// claimed with the bucket's create-if-absent, so it is unique across the cluster; the
// owner writes its entry with a compare-and-set on the key's revision, so an entry
// another node took is never written over (the key is the session's lease).
//
// Both buckets are watched; what the watchers say is kept here on the main thread. A
// node is alive while its heartbeats keep coming (NodeTimeout). Every call on the
// buckets runs on a thread of its own; results come back on the main thread.

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <functional>

class TClusterLink;
struct TClusterConfig;

struct TRegistryEntry final {
  QString Node;
  QJsonObject Session;  // what the owner's API last showed of it
  quint64 Revision = 0;
};

class TClusterRegistry final : public QObject {
  Q_OBJECT

 public:
  static constexpr char kSessionsBucket[] = "TNUNTIO_SESSIONS";
  static constexpr char kNodesBucket[] = "TNUNTIO_NODES";

  explicit TClusterRegistry(TClusterLink& PLink, QObject* PParent = nullptr);
  ~TClusterRegistry() override;

  void Start();

  // The entries and heartbeats watched so far (main thread).
  const QHash<QString, TRegistryEntry>& Sessions() const { return FSessions; }
  bool Alive(const QString& PNode) const;
  // Live nodes, this one included while it reaches NATS, by name.
  QStringList LiveNodes() const;
  // Whether the watchers have delivered the buckets' contents since the last connect.
  bool Ready() const { return FReady; }

  enum class TClaim { Claimed, Exists, Unavailable };
  // Claims PName for PNode with create-if-absent. PDone on the main thread.
  void Claim(const QString& PName, const QString& PNode, const QJsonObject& PSession,
             std::function<void(TClaim)> PDone);
  // Writes this node's entry of PName on the revision last seen. PDone(false) when the
  // key no longer is this node's (another node holds the lease) or NATS is away.
  void Update(const QString& PName, const QJsonObject& PSession, std::function<void(bool)> PDone);
  // Hands PName's entry from PFrom to PTo with a compare-and-set on the revision last
  // seen: PDone(false) when the key changed meanwhile or NATS is away.
  void SetOwner(const QString& PName, const QString& PFrom, const QString& PTo,
                std::function<void(bool)> PDone);
  // Reads PName's entry from the bucket itself (not the watcher) into the cache; PDone
  // on the main thread with whether it could be read.
  void Refresh(const QString& PName, std::function<void(bool)> PDone);
  // Removes PName's entry when it is this node's (or whoever's, with PAnyOwner).
  void Release(const QString& PName, bool PAnyOwner = false);
  // Puts this node's heartbeat.
  void Heartbeat(int PSessions);

 signals:
  // An entry changed or went (main thread).
  void Changed(const QString& PName);

 private:
  // Writes PValue as session PName's entry if the bucket still holds revision PLast (a
  // compare-and-set); PDone(true) once written and taken into the view.
  void Replace(const QString& PName, const QByteArray& PValue, quint64 PLast,
               std::function<void(bool)> PDone);
  struct TWorker;
  void Take(const QString& PBucket, const QString& PKey, const QByteArray& PValue,
            quint64 PRevision, bool PGone);
  void Reset();

  TClusterLink& FLink;
  const TClusterConfig& FConfig;
  QThread FThread;
  TWorker* FWorker = nullptr;
  QTimer FPoll;
  QHash<QString, TRegistryEntry> FSessions;
  QHash<QString, qint64> FSeenMs;  // node -> when its last heartbeat came (monotonic ms)
  bool FReady = false;
};
