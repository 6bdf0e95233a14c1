#pragma once

// The stream relay: every event committed to the outbox is also published to the
// JetStream stream TNUNTIO_EVENTS (made when missing), on the subject
// "tnuntio.events.<session>.<type>", as its envelope plus "node", with the message id
// "<node>:<event id>" so the stream drops a publish repeated within its duplicate
// window. The outbox stays the first home: the last id the stream acknowledged is kept
// in cluster.db beside the gateway's database, and publishing goes on from it, one
// event after the other in id order (so in order per session), after a restart or an
// outage. Retention keeps every event above that cursor (KeepAbove).
//
// Publishing runs on a thread of its own; the store is read on the main thread.

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>

#include <array>
#include <atomic>

#include "gateway/Store.h"

class TClusterLink;
struct sqlite3;

class TStreamRelay final : public QObject {
  Q_OBJECT

 public:
  static constexpr char kStream[] = "TNUNTIO_EVENTS";

  TStreamRelay(TClusterLink& PLink, TGatewayStore& PStore, QString PCursorFile,
               QObject* PParent = nullptr);
  ~TStreamRelay() override;

  // Opens the cursor's database (mode 0600). False with PError when it cannot.
  bool Open(QString& PError);
  // Starts publishing what waits.
  void Start();
  // A committed event: published once those before it are.
  void Committed(const TOutboxEvent& PEvent);
  // The id of the last event the stream acknowledged.
  qint64 Cursor() const { return FCursor; }
  // Events committed and not yet in the stream.
  qint64 Waiting() const;
  // Retention may remove events up to this id, none above.
  qint64 KeepAbove() const { return FCursor; }
  // The stream's subject of an event: characters a subject token cannot hold become '_'.
  static QByteArray Subject(const QString& PSession, const QString& PType);
  // The body published: the envelope with "node" first.
  static QByteArray Body(const TOutboxEvent& PEvent, const QString& PNode);
  // Appends the relay's metric families.
  void WriteMetrics(QByteArray& PText) const;
  // The last publish error, empty while publishing succeeds.
  QString LastError() const { return FLastError; }

 signals:
  // The cursor moved (main thread).
  void Advanced(qint64 PCursor);

 private:
  struct TBatchResult;
  void Kick();
  void Done(qint64 PAcked, const QString& PError, const QList<qint64>& PLatencyUs);
  bool SaveCursor(qint64 PId);

  TClusterLink& FLink;
  TGatewayStore& FStore;
  QString FCursorFile;
  sqlite3* FDb = nullptr;
  qint64 FCursor = 0;
  bool FBusy = false;
  bool FStreamReady = false;  // the worker's: the stream was found or made
  QString FLastError;
  QThread FThread;
  QObject* FWorker = nullptr;
  QTimer FRetry;
  // Publish latency, from the call to the acknowledgement: a histogram in these bounds.
  static constexpr std::array<double, 10> kBuckets{0.0005, 0.001, 0.0025, 0.005, 0.01,
                                                   0.025,  0.05,  0.1,    0.25,  1.0};
  std::array<quint64, kBuckets.size() + 1> FLatency{};
  double FLatencySum = 0;
  quint64 FPublished = 0;
  quint64 FFailures = 0;
};
