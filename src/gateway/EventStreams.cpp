/*
 * Feeds committed outbox events to WebSocket clients, first from the store and then live. Open
 * checks the query, registers a client that is not yet live and starts its replay. Replay sends
 * one page per turn of the event loop until a short page makes the client live; from then on
 * Committed feeds it. Both advance the client's Last as they send, which is what joins the two
 * phases.
 */
#include "gateway/EventStreams.h"

#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include "gateway/RequestInput.h"

namespace {

constexpr int kPage = 256;
// How often a replay that waits for its client to drain looks again.
constexpr int kDrainPollMs = 20;
constexpr int kSweepMs = 5000;

}  // namespace

TEventStreams::TEventStreams(TGatewayStore& PStore, QObject* PParent)
    : QObject(PParent), FStore(PStore) {
  auto* VSweep = new QTimer(this);
  connect(VSweep, &QTimer::timeout, this, &TEventStreams::Sweep);
  VSweep->start(kSweepMs);
}

void TEventStreams::Open(const THttpRequest& PRequest, std::shared_ptr<TEventSink> PSink) {
  QString VError;
  const auto VSince = RequestInput::QueryValue(PRequest.Target, "since", VError);
  const QString VSession =
      RequestInput::QueryValue(PRequest.Target, "session", VError).value_or(QString());
  static const QRegularExpression kName(QStringLiteral("\\A[a-z0-9_-]{1,32}\\z"));
  // Without "since" the client starts at the newest id, so its first page is normally empty and it
  // goes live at once.
  const auto VFrom = VSince ? RequestInput::WholeNumber(*VSince, 0, 999999999999999999)
                            : std::optional<qint64>(FStore.LastId());
  if (!VError.isEmpty() || !VFrom)
    return PSink->Refuse(
        ErrorResponse(400, QStringLiteral("invalid_argument"),
                      QStringLiteral("\"since\" must be a whole number of 0 or more")));
  // An empty "session=" is refused too: an empty Session would select every session.
  if (RequestInput::HasQueryItem(PRequest.Target, "session") && !kName.match(VSession).hasMatch())
    return PSink->Refuse(ErrorResponse(
        400, QStringLiteral("invalid_name"),
        QStringLiteral("a session name is 1 to 32 characters of a-z, 0-9, '_' and '-'")));
  PSink->Accept();
  auto VClient = std::make_shared<TClient>(TClient{std::move(PSink), VSession, *VFrom, false});
  FClients.push_back(VClient);
  Replay(VClient);
}

void TEventStreams::Replay(const std::shared_ptr<TClient>& PClient) {
  if (PClient->Sink->Closed()) return;
  // Replay pauses at half the limit at which Committed closes a client (4 of 8 MiB), so a long
  // catch-up slows down instead of ending the connection.
  if (PClient->Sink->Queued() > kMaxQueuedBytes / 2) {
    QTimer::singleShot(kDrainPollMs, this, [this, PClient] { Replay(PClient); });
    return;
  }
  const QList<TOutboxEvent> VPage = FStore.EventsAfter(PClient->Last, PClient->Session, kPage);
  for (const TOutboxEvent& E : VPage) {
    PClient->Sink->Send(EventEnvelope(E));
    PClient->Last = E.Id;
  }
  // A short page is the end of the outbox: nothing can be committed between this read
  // and the switch, so the next live event is the next one after Last.
  if (VPage.size() < kPage)
    PClient->Live = true;
  else
    QTimer::singleShot(0, this, [this, PClient] { Replay(PClient); });
}

void TEventStreams::Committed(const TOutboxEvent& PEvent) {
  QByteArray VEnvelope;
  for (const auto& C : FClients) {
    // A client still replaying is skipped because its next page reads this event from the store.
    if (!C->Live || PEvent.Id <= C->Last) continue;
    if (!C->Session.isEmpty() && C->Session != PEvent.Session) continue;
    if (C->Sink->Closed()) continue;
    if (C->Sink->Queued() > kMaxQueuedBytes) {
      C->Sink->Close(QStringLiteral("too far behind: reconnect with since=%1").arg(C->Last));
      C->Live = false;
      continue;
    }
    // Built for the first client that takes the event, then reused for the others.
    if (VEnvelope.isEmpty()) VEnvelope = EventEnvelope(PEvent);
    C->Sink->Send(VEnvelope);
    C->Last = PEvent.Id;
  }
}

// Closed clients leave the list here, so one may still count in Count() for up to kSweepMs.
void TEventStreams::Sweep() {
  FClients.remove_if([](const auto& C) { return C->Sink->Closed(); });
}
