/*
 * Posts committed events to each session's webhook, one request at a time per session, and turns
 * the answer into a delivery, a retry or a final failure. Load, Committed and Changed fill or
 * reset a session's line; Next looks at its head and either starts the Wait timer or calls Send.
 * The reply comes back to Finished, which records the outcome and then calls Next or starts Wait.
 * Outcomes gather in FUnrecorded until Flush writes them to the store. Nothing here locks, so
 * calls, timers and replies must share the object's thread.
 */
#include "gateway/Webhooks.h"

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "gateway/Metrics.h"

namespace {

// Outcomes of successful tries are written in batches: losing one to a crash only
// means the receiver gets that event once more.
constexpr int kFlushDelayMs = 200;
constexpr int kFlushBatch = 500;
constexpr qsizetype kMaxUrl = 2048;
// Upper bounds of the latency histogram, in seconds.
constexpr double kLatencyBounds[] = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5,  1,    2.5,
                                     5,     10,   30,    60,   300, 900,  1800, 3600, 7200};

qint64 NowMs() { return QDateTime::currentMSecsSinceEpoch(); }

// What went wrong, without the URL (it may carry a token of the receiver's).
QString NetworkError(QNetworkReply::NetworkError PError, int PTimeoutMs) {
  switch (PError) {
    case QNetworkReply::ConnectionRefusedError:
      return QStringLiteral("connection refused");
    case QNetworkReply::RemoteHostClosedError:
      return QStringLiteral("the receiver closed the connection");
    case QNetworkReply::HostNotFoundError:
      return QStringLiteral("host not found");
    case QNetworkReply::TimeoutError:
    // The Bound timer ends a try with abort(), which arrives as this code. The other aborts
    // disconnect the reply first and so never get here. A limit of 10000 ms reads "no answer
    // within 10 s".
    case QNetworkReply::OperationCanceledError:
      return QStringLiteral("no answer within %1 s").arg(PTimeoutMs / 1000.0);
    case QNetworkReply::SslHandshakeFailedError:
      return QStringLiteral("TLS handshake failed");
    default:
      return QStringLiteral("network error %1").arg(int(PError));
  }
}

}  // namespace

namespace Webhook {

QByteArray Signature(const QByteArray& PSecret, const QByteArray& PTimestamp,
                     const QByteArray& PBody) {
  // The timestamp is signed along with the body, so a captured body cannot be passed off under a
  // newer time without the secret.
  const QByteArray VSigned = PTimestamp + '.' + PBody;
  unsigned char VMac[EVP_MAX_MD_SIZE];
  unsigned int VLength = 0;
  if (!HMAC(EVP_sha256(), PSecret.constData(), int(PSecret.size()),
            reinterpret_cast<const unsigned char*>(VSigned.constData()), size_t(VSigned.size()),
            VMac, &VLength))
    return {};
  return "sha256=" + QByteArray(reinterpret_cast<const char*>(VMac), int(VLength)).toHex();
}

qint64 RetryDelayMs(int PFailures, qint64 PBaseMs, qint64 PMaxMs, double PRandom) {
  // PFailures already counts the try that just failed, so the first failure doubles nothing. With
  // a base of 10000 and a maximum of 1800000, the 4th failure gives 80000 ms and the 9th, 2560000
  // before the cut, gives 1800000. The bound of 40 keeps the power of two finite for large counts.
  const int VDoublings = std::clamp(PFailures - 1, 0, 40);
  const double VFull = std::min(double(PBaseMs) * std::ldexp(1.0, VDoublings), double(PMaxMs));
  // The factor can only shorten the wait: 80000 ms becomes something from 40000 to 80000, so
  // PMaxMs still holds.
  return qint64(VFull * (0.5 + 0.5 * std::clamp(PRandom, 0.0, 1.0)));
}

bool Retryable(int PStatus) {
  // Status 0 and the 3xx answers fall under the first test and are tried again; a 404 ends the
  // delivery on its first try.
  return PStatus < 400 || PStatus >= 500 || PStatus == 408 || PStatus == 429;
}

std::optional<qint64> RetryAfterMs(const QByteArray& PValue, qint64 PNowMs) {
  const QByteArray V = PValue.trimmed();
  if (V.isEmpty()) return std::nullopt;
  if (std::all_of(V.begin(), V.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // Beyond a day it is taken as a day: the caller bounds it far lower anyway.
    constexpr qint64 kDaySec = 86400;
    // The length is checked first because a number too long for qint64 would convert to 0 and read
    // as no wait. "120" gives 120000 ms.
    return (V.size() > 6 ? kDaySec : std::min(V.toLongLong(), kDaySec)) * 1000;
  }
  // IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), the form senders must use.
  const QDateTime VAt =
      QLocale::c().toDateTime(QString::fromLatin1(V), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
  if (!VAt.isValid()) return std::nullopt;
  // The format matches 'GMT' as plain text only, so the parsed value counts as local time.
  // setTimeZone keeps the clock reading and declares it UTC; without it the wait would be off by
  // the machine's UTC offset.
  QDateTime VUtc = VAt;
  VUtc.setTimeZone(QTimeZone::utc());
  return std::max<qint64>(0, VUtc.toMSecsSinceEpoch() - PNowMs);
}

bool ValidUrl(const QString& PUrl, QString& PError) {
  // StrictMode makes QUrl reject a malformed URL where its default mode would try to repair it.
  // PError is written only on refusal.
  const QUrl VUrl(PUrl, QUrl::StrictMode);
  if (PUrl.size() > kMaxUrl || !VUrl.isValid() || VUrl.host().isEmpty() ||
      (VUrl.scheme() != QLatin1String("http") && VUrl.scheme() != QLatin1String("https"))) {
    PError =
        QStringLiteral("\"url\" must be an http or https URL with a host, at most %1 characters")
            .arg(kMaxUrl);
    return false;
  }
  return true;
}

}  // namespace Webhook

TWebhookSender::TWebhookSender(TGatewayStore& PStore, TWebhookOptions POptions, QObject* PParent)
    : QObject(PParent), FStore(PStore), FOptions(POptions) {
  FNet = new QNetworkAccessManager(this);
  // A proxy from the environment would see every event; receivers are reached directly.
  FNet->setProxy(QNetworkProxy::NoProxy);
  FFlushTimer = new QTimer(this);
  FFlushTimer->setSingleShot(true);
  connect(FFlushTimer, &QTimer::timeout, this, &TWebhookSender::Flush);
  // The extra bucket at the end takes latencies above the last bound.
  FLatencyBuckets.fill(0, qsizetype(std::size(kLatencyBounds)) + 1);
}

TWebhookSender::~TWebhookSender() {
  for (auto& [VSession, L] : FLines)
    if (L.Reply) {
      // abort() emits finished at once. Still connected, that would run Finished during
      // destruction, count a failed try and start a new wait.
      L.Reply->disconnect(this);
      L.Reply->abort();
    }
  // FStore is a reference, so the store has to outlive this object for this last write.
  Flush();
}

void TWebhookSender::Load() {
  // The webhooks must be in FHooks before Next runs, because Next empties the line of a session
  // that has none. Ids are queued in the order the store returns them, and that becomes the
  // sending order.
  for (const TWebhook& H : FStore.Webhooks()) FHooks.insert(H.Session, H);
  for (const auto& [VSession, VId] : FStore.PendingDeliveries()) Line(VSession).Ids.push_back(VId);
  for (const auto& [VSession, L] : FLines) Next(VSession);
}

TWebhookSender::TLine& TWebhookSender::Line(const QString& PSession) {
  auto It = FLines.find(PSession);
  if (It != FLines.end()) return It->second;
  TLine& L = FLines[PSession];
  L.Wait = new QTimer(this);
  L.Wait->setSingleShot(true);
  connect(L.Wait, &QTimer::timeout, this, [this, PSession] { Next(PSession); });
  // One timer per line, started again for each try: a timer made for every request
  // would outlive it and leave thousands for the event loop to look through.
  L.Bound = new QTimer(this);
  L.Bound->setSingleShot(true);
  // Holding L by reference works because no line is ever erased from FLines. The abort leads to
  // Finished, which treats it as a failed try without an answer.
  connect(L.Bound, &QTimer::timeout, this, [&L] {
    if (L.Reply) L.Reply->abort();
  });
  return L;
}

void TWebhookSender::Committed(const TOutboxEvent& PEvent) {
  if (!PEvent.Webhook) return;
  TLine& L = Line(PEvent.Session);
  L.Ids.push_back(PEvent.Id);
  // An event that goes out at once goes as committed: the store would give back the same.
  if (L.Ids.size() == 1 && !L.Reply && !L.Wait->isActive()) {
    // The line is idle and this is its only id, so Head can be filled without reading the store.
    // In any other case Head may belong to an earlier event and has to stay.
    L.Head = TDelivery{PEvent.Id, PEvent.Session, PEvent.Type, PEvent.Time,
                       TDeliveryState::Pending, 0, 0, PEvent.QueuedMs};
    L.HeadEvent = PEvent;
    L.HeadFresh = true;
  }
  Next(PEvent.Session);
}

void TWebhookSender::Changed(const QString& PSession) {
  // The webhook is read back from the store, so the store must be updated before this is called.
  if (const auto VHook = FStore.Webhook(PSession))
    FHooks.insert(PSession, *VHook);
  else
    FHooks.remove(PSession);
  auto It = FLines.find(PSession);
  if (It == FLines.end()) return;
  TLine& L = It->second;
  if (!FHooks.contains(PSession)) {
    // Its pending deliveries were cancelled with it.
    if (L.Reply) {
      // Disconnecting first keeps the abort from counting as a failed try. Since Finished will not
      // run for this reply, deleteLater has to be called here.
      L.Reply->disconnect(this);
      L.Reply->abort();
      L.Reply->deleteLater();
      L.Reply = nullptr;
    }
    L.Wait->stop();
    L.Bound->stop();
    L.Ids.clear();
    L.Head.reset();
    return;
  }
  // A new address is tried at once.
  if (!L.Reply && L.Wait->isActive()) {
    L.Wait->stop();
    // Without this, Next would find the old time still ahead and start the same wait again. The
    // count of attempts stays as it was. A try already under way finishes at the old address, and
    // the next one uses the new webhook.
    if (L.Head) L.Head->NextMs = 0;
    Next(PSession);
  }
}

void TWebhookSender::Next(const QString& PSession) {
  TLine& L = Line(PSession);
  // This keeps a session to one request or one wait at a time and so preserves its order. It also
  // lets callers invoke Next freely: a busy line ignores the call and goes on from Finished or the
  // timer.
  if (L.Reply || L.Wait->isActive()) return;
  const auto VHook = FHooks.constFind(PSession);
  if (VHook == FHooks.constEnd()) {
    L.Ids.clear();
    L.Head.reset();
    return;
  }
  while (!L.Ids.empty()) {
    // After a failed try Head still matches the front id and is used again, with its attempts and
    // next time; only a new front is read from the store.
    if (!L.Head || L.Head->EventId != L.Ids.front()) {
      const auto VPending = FStore.PendingDelivery(L.Ids.front());
      if (!VPending) {
        // Cancelled, or no longer in the store.
        L.Ids.pop_front();
        L.Head.reset();
        continue;
      }
      L.HeadEvent = std::move(VPending->first);
      L.Head = std::move(VPending->second);
      L.HeadFresh = true;
    }
    const qint64 VWait = L.Head->NextMs - NowMs();
    // The limit of a day keeps the value within an int. A longer wait is done in parts: the timer
    // calls Next, which works out what is left and waits again.
    if (VWait > 0) return L.Wait->start(int(std::min<qint64>(VWait, 24 * 3600 * 1000)));
    return Send(PSession, L, *VHook);
  }
  L.Head.reset();
}

void TWebhookSender::Send(const QString& PSession, TLine& PLine, const TWebhook& PHook) {
  if (!PLine.HeadFresh) {
    // Cancelled while it waited (its session deleted), or no longer in the store.
    if (!FStore.PendingDelivery(PLine.Head->EventId)) {
      PLine.Ids.pop_front();
      PLine.Head.reset();
      return Next(PSession);
    }
  }
  // From here on Head counts as old, so a retry of the same event first asks the store whether it
  // is still pending.
  PLine.HeadFresh = false;
  const TOutboxEvent& E = PLine.HeadEvent;
  const QByteArray VBody = EventEnvelope(E);
  // Time and signature are made anew for each try, while the event id stays the same across them.
  // The signature covers exactly the bytes posted below.
  const QByteArray VTimestamp = QByteArray::number(NowMs() / 1000);
  QNetworkRequest VRequest{QUrl(PHook.Url)};
  VRequest.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
  VRequest.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("tnuntio-gateway"));
  VRequest.setRawHeader("X-TNuntio-Event-Id", QByteArray::number(E.Id));
  VRequest.setRawHeader("X-TNuntio-Event-Type", E.Type.toUtf8());
  VRequest.setRawHeader("X-TNuntio-Timestamp", VTimestamp);
  VRequest.setRawHeader("X-TNuntio-Signature", Webhook::Signature(PHook.Secret, VTimestamp, VBody));
  // A redirect is an answer like any other that is not 2xx: the event is not sent on to
  // an address nobody configured.
  VRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                        QNetworkRequest::ManualRedirectPolicy);
  VRequest.setTransferTimeout(FOptions.TimeoutMs);
  QNetworkReply* VReply = FNet->post(VRequest, VBody);
  PLine.Reply = VReply;
  // The transfer timeout restarts with every byte; this bound does not.
  PLine.Bound->start(FOptions.TimeoutMs);
  // The reply's pointer travels with the signal so that Finished can tell whether it is still the
  // line's current one.
  connect(VReply, &QNetworkReply::finished, this,
          [this, PSession, VReply] { Finished(PSession, VReply); });
}

void TWebhookSender::Finished(const QString& PSession, QNetworkReply* PReply) {
  // The reply is emitting the signal that led here, so it cannot be deleted on the spot. Deletion
  // waits for the event loop, and the status, error and headers stay readable below.
  PReply->deleteLater();
  TLine& L = Line(PSession);
  if (L.Reply != PReply || !L.Head) return;
  // This has to be cleared before Next is called, since Next returns at once while a reply is set.
  L.Reply = nullptr;
  L.Bound->stop();
  TDelivery& D = *L.Head;
  // Without an HTTP answer the attribute is empty and the status becomes 0. The status alone
  // decides about success; the reply's error only serves for the message.
  const int VStatus = PReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const qint64 VNow = NowMs();
  ++D.Attempts;
  if (VStatus >= 200 && VStatus < 300) {
    ++FDelivered;
    // Both times come from the wall clock, which may be set back in between; the difference is
    // then taken as 0.
    const double VSeconds = std::max<qint64>(0, VNow - D.QueuedMs) / 1000.0;
    FLatencySum += VSeconds;
    // lower_bound finds the first bound not below the value, which fits the inclusive "le" label:
    // 0.25 s goes to index 5, 0.3 s to index 6 (0.5), and anything over 7200 s to the extra last
    // bucket.
    const auto VBucket =
        std::lower_bound(std::begin(kLatencyBounds), std::end(kLatencyBounds), VSeconds) -
        std::begin(kLatencyBounds);
    ++FLatencyBuckets[VBucket];
    // D refers into L.Head, so the outcome must be recorded before Head is reset.
    Record({D.EventId, TDeliveryState::Delivered, D.Attempts, 0, VStatus, {}}, false);
    L.Ids.pop_front();
    L.Head.reset();
    return Next(PSession);
  }
  ++FFailedTries;
  const QString VError = VStatus ? QStringLiteral("HTTP %1").arg(VStatus)
                                 : NetworkError(PReply->error(), FOptions.TimeoutMs);
  // Attempts already includes this try, so MaxAttempts of 10 means ten requests in all, not ten
  // repeats.
  const bool VGiveUp = !Webhook::Retryable(VStatus) || D.Attempts >= FOptions.MaxAttempts;
  if (VGiveUp) {
    ++FGivenUp;
    std::fprintf(
        stderr, "tnuntio-gateway: session %s: webhook gave up on event %lld after %d tries: %s\n",
        qPrintable(PSession), static_cast<long long>(D.EventId), D.Attempts, qPrintable(VError));
    Record({D.EventId, TDeliveryState::Failed, D.Attempts, 0, VStatus, VError}, true);
    L.Ids.pop_front();
    L.Head.reset();
    return Next(PSession);
  }
  qint64 VDelay = Webhook::RetryDelayMs(D.Attempts, FOptions.RetryBaseMs, FOptions.RetryMaxMs,
                                        QRandomGenerator::global()->generateDouble());
  // A receiver that is overloaded or down for a while says when to come back.
  if (VStatus == 429 || VStatus == 503)
    if (const auto VAsked = Webhook::RetryAfterMs(PReply->rawHeader("Retry-After"), VNow))
      VDelay = std::min(*VAsked, FOptions.RetryMaxMs);
  // A usable Retry-After has replaced the back-off by now, even if it is shorter. With the default
  // RetryMaxMs of 1800000, a receiver asking for 7200 s is tried again after 30 minutes. The time
  // is absolute, so it still means the same after a restart.
  D.NextMs = VNow + VDelay;
  D.LastStatus = VStatus;
  D.LastError = VError;
  std::fprintf(stderr,
               "tnuntio-gateway: session %s: webhook try %d of %d for event %lld failed: %s; "
               "again in %.1f s\n",
               qPrintable(PSession), D.Attempts, FOptions.MaxAttempts,
               static_cast<long long>(D.EventId), qPrintable(VError), VDelay / 1000.0);
  // Written at once, so a restart keeps the count of attempts and the wait.
  Record({D.EventId, TDeliveryState::Pending, D.Attempts, D.NextMs, VStatus, VError}, true);
  // Neither way of setting VDelay exceeds RetryMaxMs, so the cast holds as long as that option
  // fits an int.
  L.Wait->start(int(VDelay));
}

// Outcomes that need not be written now share one timer. Later ones do not restart it, so a steady
// flow cannot push the write back.
void TWebhookSender::Record(const TAttempt& PAttempt, bool PNow) {
  FUnrecorded << PAttempt;
  if (PNow || FUnrecorded.size() >= kFlushBatch)
    Flush();
  else if (!FFlushTimer->isActive())
    FFlushTimer->start(kFlushDelayMs);
}

void TWebhookSender::Flush() {
  // Flush is also called directly, and a timer left running would only fire for nothing.
  FFlushTimer->stop();
  if (FUnrecorded.isEmpty()) return;
  if (!FStore.RecordAttempts(FUnrecorded)) {
    // Kept for the next flush; until then a restart repeats those tries.
    std::fprintf(stderr, "tnuntio-gateway: cannot record webhook deliveries: %s\n",
                 qPrintable(FStore.ErrorString()));
    // The list stays whole and in order, and the next attempt comes after 1000 ms, or sooner if an
    // outcome is recorded that must be written now.
    FFlushTimer->start(kFlushDelayMs * 5);
    return;
  }
  FUnrecorded.clear();
}

void TWebhookSender::WriteMetrics(QByteArray& PText) {
  // The gauges are counted in the store, so outcomes still in memory have to go there first;
  // otherwise events already delivered would show as pending.
  Flush();
  const auto Gauge = [&](const char* PName, const char* PHelp, TDeliveryState PState) {
    Prometheus::Family(PText, PName, "gauge", PHelp);
    const QHash<QString, qint64> VCounts = FStore.CountDeliveries(PState);
    for (auto It = VCounts.begin(); It != VCounts.end(); ++It)
      Prometheus::Sample(PText, PName, {{"session", It.key().toStdString()}}, double(It.value()));
  };
  Gauge("tnuntio_gateway_webhook_pending", "Events waiting for delivery to a webhook, by session.",
        TDeliveryState::Pending);
  Gauge("tnuntio_gateway_webhook_failed",
        "Deliveries given up (refused or out of tries) still in the outbox, by session.",
        TDeliveryState::Failed);
  Prometheus::Family(PText, "tnuntio_gateway_webhook_delivered_total", "counter",
                     "Events delivered to webhooks since the gateway started.");
  Prometheus::Sample(PText, "tnuntio_gateway_webhook_delivered_total", {}, double(FDelivered));
  Prometheus::Family(PText, "tnuntio_gateway_webhook_tries_failed_total", "counter",
                     "Webhook tries that failed (and were repeated or given up) since the "
                     "gateway started.");
  Prometheus::Sample(PText, "tnuntio_gateway_webhook_tries_failed_total", {}, double(FFailedTries));
  Prometheus::Family(PText, "tnuntio_gateway_webhook_given_up_total", "counter",
                     "Deliveries given up since the gateway started.");
  Prometheus::Sample(PText, "tnuntio_gateway_webhook_given_up_total", {}, double(FGivenUp));
  constexpr char kLatency[] = "tnuntio_gateway_webhook_latency_seconds";
  Prometheus::Family(PText, kLatency, "histogram",
                     "From an event's commit to the receiver's 2xx answer.");
  quint64 VCumulative = 0;
  // The loop runs one past the bounds to reach the extra bucket, which is labelled "+Inf".
  for (size_t i = 0; i <= std::size(kLatencyBounds); ++i) {
    // Buckets hold separate counts, but Prometheus expects running totals: counts of 2, 3 and 1
    // are written as 2, 5 and 6.
    VCumulative += FLatencyBuckets[qsizetype(i)];
    const std::string VBound = i < std::size(kLatencyBounds)
                                   ? QByteArray::number(kLatencyBounds[i], 'g', 6).toStdString()
                                   : std::string("+Inf");
    Prometheus::Sample(PText, std::string(kLatency) + "_bucket", {{"le", VBound}},
                       double(VCumulative));
  }
  Prometheus::Sample(PText, std::string(kLatency) + "_sum", {}, FLatencySum);
  // Finished raises FDelivered and one bucket together, so this count equals the "+Inf" total, as
  // a histogram requires.
  Prometheus::Sample(PText, std::string(kLatency) + "_count", {}, double(FDelivered));
}
