#pragma once

// Delivery of committed events to each session's webhook: one POST per event, signed,
// in the order of the outbox per session (a later event waits while an earlier one of
// the same session is retried), tried again with exponential back-off and jitter until
// it succeeds, the receiver refuses it (4xx but 408 and 429) or the tries run out; a
// 429 or 503 with Retry-After waits what the receiver asked (at most RetryMaxMs). A
// delivery's state lives in the store, so pending ones continue after a restart; the
// receiver may get an event twice (a crash between its answer and the record of it)
// and de-duplicates by the event's id.
//
// The request: the event's envelope (EventEnvelope) as the body, and the headers
//   X-TNuntio-Event-Id: <id>          X-TNuntio-Event-Type: <type>
//   X-TNuntio-Timestamp: <unix seconds of this try>
//   X-TNuntio-Signature: sha256=<hex HMAC-SHA256 of "<timestamp>.<body>" with the secret>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <deque>
#include <map>
#include <optional>

#include "gateway/Store.h"

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace Webhook {
// "sha256=" and the lower-case hex HMAC-SHA256 of PTimestamp + "." + PBody under PSecret.
QByteArray Signature(const QByteArray& PSecret, const QByteArray& PTimestamp,
                     const QByteArray& PBody);
// The wait after the PFailures-th failed try (1 and up): PBaseMs doubled each time, at
// most PMaxMs, then scaled by a factor from 0.5 to 1 taken from PRandom (0 to 1), so
// receivers that failed together are not all tried again at once.
qint64 RetryDelayMs(int PFailures, qint64 PBaseMs, qint64 PMaxMs, double PRandom);
// Whether a try that got HTTP status PStatus (0: no answer) is worth repeating: all
// but the 4xx refusals other than 408 (timeout) and 429 (too many requests).
bool Retryable(int PStatus);
// The wait a receiver asks for in a Retry-After header (delta seconds or an HTTP date,
// RFC 9110 10.2.3) as seen at PNowMs; none when PValue is neither. A date in the past
// asks for no wait.
std::optional<qint64> RetryAfterMs(const QByteArray& PValue, qint64 PNowMs);
// An http or https URL with a host, at most 2048 characters; PError says what is wrong.
bool ValidUrl(const QString& PUrl, QString& PError);
}  // namespace Webhook

struct TWebhookOptions final {
  int MaxAttempts = 10;
  qint64 RetryBaseMs = 10000;
  qint64 RetryMaxMs = 1800000;
  int TimeoutMs = 10000;  // one try: connect, send and the whole answer
};

class TWebhookSender final : public QObject {
  Q_OBJECT

 public:
  TWebhookSender(TGatewayStore& PStore, TWebhookOptions POptions, QObject* PParent = nullptr);
  // Outcomes not yet recorded are recorded; tries under way are dropped (and repeated by
  // the next gateway).
  ~TWebhookSender() override;

  // Takes the webhooks and pending deliveries from the store and starts on them.
  void Load();
  // A committed event; one with a queued delivery joins its session's line.
  void Committed(const TOutboxEvent& PEvent);
  // PSession's webhook was set, replaced or removed in the store.
  void Changed(const QString& PSession);
  // Records every outcome still held in memory.
  void Flush();

  // The families of /metrics about deliveries.
  void WriteMetrics(QByteArray& PText);

 private:
  struct TLine {
    std::deque<qint64> Ids;         // pending event ids, oldest first
    std::optional<TDelivery> Head;  // the first one's delivery, once read
    TOutboxEvent HeadEvent;         // and its event
    // Head was read from the store or committed just now, so nothing can have
    // cancelled it since; a try after a wait reads the store again first.
    bool HeadFresh = false;
    QNetworkReply* Reply = nullptr;
    QTimer* Wait = nullptr;   // until the next try
    QTimer* Bound = nullptr;  // the whole of the try under way
  };

  TLine& Line(const QString& PSession);
  void Next(const QString& PSession);
  void Send(const QString& PSession, TLine& PLine, const TWebhook& PHook);
  void Finished(const QString& PSession, QNetworkReply* PReply);
  void Record(const TAttempt& PAttempt, bool PNow);

  TGatewayStore& FStore;
  TWebhookOptions FOptions;
  QNetworkAccessManager* FNet = nullptr;
  QHash<QString, TWebhook> FHooks;
  std::map<QString, TLine> FLines;  // node-based: a line stays where it is
  QList<TAttempt> FUnrecorded;
  QTimer* FFlushTimer = nullptr;
  // Since the gateway started.
  quint64 FDelivered = 0;
  quint64 FFailedTries = 0;
  quint64 FGivenUp = 0;
  QList<quint64> FLatencyBuckets;  // counts per bound of kLatencyBounds, then +Inf
  double FLatencySum = 0;
};
