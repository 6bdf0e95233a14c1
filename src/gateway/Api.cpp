#include "gateway/Api.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <optional>

#include "base/FileBeneath.h"
#include "gateway/LoginCode.h"
#include "gateway/Metrics.h"
#include "gateway/RequestInput.h"
#include "gateway/Store.h"
#include "gateway/Supervisor.h"
#include "gateway/Tickets.h"
#include "gateway/Uploads.h"
#include "gateway/Webhooks.h"
#include "gateway/WebPage.h"

namespace {

// Keys used both to read a bot's failed answer and to build the error object sent to the client,
// so the two sides share one spelling.
const QString kCode = QStringLiteral("code");
const QString kError = QStringLiteral("error");

// Every status a session may show, so /metrics lists each (with 0) from the start.
const char* const kStatuses[] = {"stopped",    "starting",   "qr",    "online",
                                 "restarting", "logged_out", "failed"};

// Leaves ContentType at the default of THttpResponse; answers that aren't JSON, or have no body,
// set or clear it themselves.
THttpResponse Json(int PStatus, const QJsonObject& PBody) {
  THttpResponse V;
  V.Status = PStatus;
  V.Body = QJsonDocument(PBody).toJson(QJsonDocument::Compact);
  return V;
}

THttpResponse Invalid(const QString& PText) {
  return ErrorResponse(400, QStringLiteral("invalid_argument"), PText);
}

THttpResponse NoSession(const QString& PName) {
  return ErrorResponse(404, QStringLiteral("not_found"),
                       QStringLiteral("no session named \"%1\"").arg(PName));
}

// The request's JSON object; empty (with the answer given) when it carries none.
std::optional<QJsonObject> JsonBody(const THttpRequest& PRequest, const THttpReply& PReply) {
  const QByteArray VType = PRequest.ContentType.split(';').value(0).trimmed().toLower();
  if (VType != "application/json") {
    PReply(ErrorResponse(415, QStringLiteral("unsupported_media_type"),
                         QStringLiteral("the body must be JSON (Content-Type: application/json)")));
    return std::nullopt;
  }
  QString VError;
  const std::optional<QJsonValue> VValue = RequestInput::ReadJson(PRequest.Body, VError);
  if (!VValue) {
    PReply(Invalid(QStringLiteral("the body must be one JSON object: ") + VError));
    return std::nullopt;
  }
  if (!VValue->isObject()) {
    PReply(Invalid(QStringLiteral("the body must be one JSON object")));
    return std::nullopt;
  }
  return VValue->toObject();
}

// Keeps a key in the answer with null as its value when there is nothing to show. PValue is
// computed before the call even if PHas is false, so the expression passed must be valid in both
// cases.
QJsonValue OrNull(bool PHas, const QJsonValue& PValue) {
  return PHas ? PValue : QJsonValue(QJsonValue::Null);
}

constexpr int kMinSecret = 16;
constexpr int kMaxSecret = 256;
constexpr int kMaxFilter = 32;
constexpr int kDefaultDeliveries = 100;
constexpr int kMaxDeliveries = 1000;
// The largest event id a client may name.
constexpr qint64 kMaxId = 999999999999999999;

// The order must match the values of TDeliveryState: DeliveryJson uses the state as an index into
// this list, and the "state" filter turns a position back into the enum. A new state needs its
// name at the same position, or the lookup reads the wrong entry or past the end.
const char* const kDeliveryStates[] = {"pending", "delivered", "failed", "cancelled"};

// Always UTC with milliseconds, so 0 becomes "1970-01-01T00:00:00.000Z".
QString IsoFromMs(qint64 PMs) {
  return QDateTime::fromMSecsSinceEpoch(PMs, Qt::UTC).toString(Qt::ISODateWithMs);
}

// What the API shows of a webhook: never its secret.
QJsonObject WebhookJson(const TWebhook& PHook) {
  return {{QStringLiteral("url"), PHook.Url},
          {QStringLiteral("events"), QJsonArray::fromStringList(PHook.Events)},
          {QStringLiteral("created"), PHook.Created},
          {QStringLiteral("updated"), PHook.Updated}};
}

// Unset values are shown as null and keep their keys. "nextAttempt" appears only for a pending
// delivery that was tried at least once: with Pending and 0 attempts it is null, with Pending and
// 2 attempts it is the time from NextMs.
QJsonObject DeliveryJson(const TDelivery& D) {
  QJsonObject V{{QStringLiteral("eventId"), D.EventId},
                {QStringLiteral("type"), D.Type},
                {QStringLiteral("time"), D.EventTime},
                {QStringLiteral("state"), QLatin1String(kDeliveryStates[int(D.State)])},
                {QStringLiteral("attempts"), D.Attempts},
                {QStringLiteral("lastStatus"), OrNull(D.LastStatus != 0, D.LastStatus)},
                {QStringLiteral("lastError"), OrNull(!D.LastError.isEmpty(), D.LastError)},
                {QStringLiteral("nextAttempt"),
                 OrNull(D.State == TDeliveryState::Pending && D.Attempts > 0, IsoFromMs(D.NextMs))},
                {QStringLiteral("done"), OrNull(!D.DoneTime.isEmpty(), D.DoneTime)}};
  return V;
}

// The media type of a received file, by the extension the bot gives it.
QByteArray MediaType(const QString& PName) {
  static const QHash<QString, QByteArray> kTypes{{QStringLiteral("jpg"), "image/jpeg"},
                                                 {QStringLiteral("mp4"), "video/mp4"},
                                                 {QStringLiteral("mp3"), "audio/mpeg"},
                                                 {QStringLiteral("pdf"), "application/pdf"}};
  return kTypes.value(PName.section(u'.', -1).toLower(), "application/octet-stream");
}

// Where a session's bot keeps what it received: its MediaFolder setting (one the gateway
// passes to every bot), beneath the session's folder unless absolute.
QString MediaFolderOf(const QList<TSessionSetting>& PSettings, const QString& PSessionFolder) {
  QString V = QStringLiteral("temp");
  for (const TSessionSetting& S : PSettings)
    if (S.Section == u"Bot" && S.Key == u"MediaFolder" && !S.Value.trimmed().isEmpty())
      V = S.Value.trimmed();
  return QDir::isAbsolutePath(V) ? V : QDir(PSessionFolder).filePath(V);
}

}  // namespace

TGatewayApi::TGatewayApi(const TGatewayConfig& PConfig, TSupervisor& PSupervisor,
                         TGatewayStore& PStore, TWebhookSender& PWebhooks,
                         TRequestMetrics& PMetrics, QObject* PParent)
    : QObject(PParent),
      FConfig(PConfig),
      FSupervisor(PSupervisor),
      FStore(PStore),
      FWebhooks(PWebhooks),
      FMetrics(PMetrics) {}

// Maps the error code in a bot's answer to an HTTP status. A code not listed gives 502, so a bot
// that reports a new code is still answered as a failure, never as a success.
int TGatewayApi::StatusForBotCode(const QString& PCode) {
  static const QHash<QString, int> kStatus{
      {QStringLiteral("invalid_argument"), 400},
      {QStringLiteral("invalid_number"), 400},
      {QStringLiteral("outside_send_folder"), 400},
      {QStringLiteral("not_found"), 404},
      {QStringLiteral("not_ready"), 409},
      {QStringLiteral("session_ended"), 409},
      {QStringLiteral("data_locked"), 409},
      {QStringLiteral("line_too_long"), 413},
      {QStringLiteral("unsupported"), 501},
      {QStringLiteral("unknown_command"), 501},
      {QStringLiteral("internal"), 500},
      {QStringLiteral("settings_unreadable"), 500},
      {QStringLiteral("page_error"), 502},
      {QStringLiteral("malformed"), 502},
      {QStringLiteral("start_failed"), 503},
      {QStringLiteral("timeout"), 504},
  };
  return kStatus.value(PCode, 502);
}

QJsonObject TGatewayApi::SessionJson(const TSession& PSession,
                                     const QHash<QString, qint64>& PMemory) const {
  const TSessionState& S = PSession.State();
  QJsonObject V{
      {QStringLiteral("name"), PSession.Name()},
      {QStringLiteral("status"), S.Status},
      {QStringLiteral("since"), OrNull(!S.Since.isEmpty(), S.Since)},
      {QStringLiteral("authenticated"), S.Authenticated},
      {QStringLiteral("number"), OrNull(!S.Number.isEmpty(), S.Number)},
      {QStringLiteral("pid"), OrNull(S.Pid > 0, S.Pid)},
      {QStringLiteral("memoryBytes"),
       OrNull(PMemory.contains(PSession.Name()), PMemory.value(PSession.Name()))},
      {QStringLiteral("autoReply"), PSession.Row().AutoReply},
      {QStringLiteral("restarts"), S.Restarts},
      {QStringLiteral("lastEventId"), S.LastEventId},
      {QStringLiteral("created"), PSession.Row().Created},
  };
  if (!S.Reason.isEmpty()) V.insert(QStringLiteral("reason"), S.Reason);
  if (S.Status == QLatin1String("restarting")) V.insert(QStringLiteral("retryIn"), S.RetryInSec);
  if (!S.BotStatus.isEmpty()) V.insert(QStringLiteral("botStatus"), S.BotStatus);
  if (!S.BotVersion.isEmpty()) V.insert(QStringLiteral("botVersion"), S.BotVersion);
  if (!S.LastError.isEmpty()) V.insert(QStringLiteral("lastError"), S.LastError);
  // Events of the session the outbox cannot take now, and why.
  if (const qint64 VHeld = FSupervisor.HeldEvents(PSession.Name()))
    V.insert(QStringLiteral("held"), QJsonObject{{QStringLiteral("events"), VHeld},
                                                 {QStringLiteral("outputRead"), !PSession.OutputHeld()},
                                                 {QStringLiteral("error"), FSupervisor.OutboxError()}});
  return V;
}

// Sends one command to the bot and replies from the callback. PAfter, if given, runs for every
// kind of result, before the reply.
void TGatewayApi::Command(TSession& PSession, const QJsonObject& PCommand, const THttpReply& PReply,
                          const std::function<void(const TCommandResult&)>& PAfter) {
  // Name and status are copied now because the callback runs with neither the session nor this
  // object captured. The status in a "not_running" answer is therefore the one seen when the
  // command was issued.
  const QString VName = PSession.Name();
  const QString VStatus = PSession.State().Status;
  // Whole seconds for the error text only; 2500 ms reads as 2 s while the wait itself still uses
  // the full value.
  const int VTimeoutSec = FConfig.AnswerTimeoutMs / 1000;
  PSession.Command(
      PCommand, FConfig.AnswerTimeoutMs,
      [PReply, PAfter, VName, VStatus, VTimeoutSec](const TCommandResult& R) {
        if (PAfter) PAfter(R);
        switch (R.Kind) {
          case TCommandResult::TKind::Answer: {
            QJsonObject VAnswer = R.Answer;
            // "type" and "id" belong to the exchange with the bot. Everything else in a successful
            // answer, "ok" included, passes to the client unchanged.
            VAnswer.remove(QStringLiteral("type"));
            VAnswer.remove(QStringLiteral("id"));
            if (VAnswer.value(QStringLiteral("ok")).toBool()) return PReply(Json(200, VAnswer));
            QString VCode = VAnswer.value(kCode).toString();
            // A failure without a code still needs one for the client; "internal" also selects
            // status 500 instead of the 502 for unknown codes.
            if (VCode.isEmpty()) VCode = QStringLiteral("internal");
            QJsonObject VError{{kCode, VCode}, {kError, VAnswer.value(kError).toString()}};
            // Of the bot's other fields only "text" survives in an error, and only if the bot sent
            // it.
            if (VAnswer.contains(QStringLiteral("text")))
              VError.insert(QStringLiteral("text"), VAnswer.value(QStringLiteral("text")));
            return PReply(Json(StatusForBotCode(VCode), VError));
          }
          case TCommandResult::TKind::Timeout:
            return PReply(
                ErrorResponse(504, QStringLiteral("timeout"),
                              QStringLiteral("the bot of session \"%1\" did not answer within %2 s")
                                  .arg(VName)
                                  .arg(VTimeoutSec)));
          case TCommandResult::TKind::NotRunning:
            return PReply(
                ErrorResponse(409, QStringLiteral("not_running"),
                              QStringLiteral("session \"%1\" has no bot running (status %2)")
                                  .arg(VName, VStatus)));
          // The command was accepted but the bot ended first, so unlike "not_running" the client
          // can't tell from this answer whether the command took effect.
          case TCommandResult::TKind::Ended:
            return PReply(ErrorResponse(
                503, QStringLiteral("session_ended"),
                QStringLiteral("the bot of session \"%1\" ended before it answered").arg(VName)));
          case TCommandResult::TKind::Overloaded:
            return PReply(ErrorResponse(
                503, QStringLiteral("busy"),
                QStringLiteral("the bot of session \"%1\" is not reading its commands")
                    .arg(VName)));
        }
      });
}

void TGatewayApi::RouteCommand(TSession& PSession, const THttpRequest& PRequest,
                               const THttpReply& PReply) {
  const TRoute& VRoute = *PRequest.Route;
  std::optional<QJsonObject> VBody;
  if (VRoute.Body == TBodyKind::Json) {
    VBody = JsonBody(PRequest, PReply);
    if (!VBody) return;
  }
  QJsonObject VCommand{{QStringLiteral("cmd"), QString::fromLatin1(VRoute.Command)}};
  for (const TRouteArg& A : VRoute.Args) {
    const QString VKey = QString::fromLatin1(A.Key);
    QJsonValue V;
    QString VWhere;
    switch (A.From) {
      case TArgFrom::Path:
        V = PRequest.Params.value(PathParamIndex(VRoute, A.Key));
        VWhere = QStringLiteral("the path's {%1}").arg(VKey);
        break;
      case TArgFrom::Query:
        if (RequestInput::HasQueryItem(PRequest.Target, A.Key)) {
          QString VQueryError;
          const QString VText =
              RequestInput::QueryValue(PRequest.Target, A.Key, VQueryError).value_or(QString());
          if (!VQueryError.isEmpty()) return PReply(Invalid(VQueryError));
          // A number is written as JSON writes one (no spaces, no "inf"); anything else
          // stays text, which the type check below refuses.
          QString VIgnored;
          const bool VNumberChars = std::all_of(VText.begin(), VText.end(), [](QChar C) {
            return C.isDigit() && C.unicode() < 0x80 ? true : QStringLiteral("-+.eE").contains(C);
          });
          const auto VNumber = A.Type == TArgType::Number && VNumberChars
                                   ? RequestInput::ReadJson(VText.toUtf8(), VIgnored)
                                   : std::nullopt;
          if (VNumber && VNumber->isDouble())
            V = *VNumber;
          else if (A.Type == TArgType::Bool && (VText == u"true" || VText == u"false"))
            V = VText == u"true";
          else
            V = VText;
        }
        VWhere = QStringLiteral("the query parameter \"%1\"").arg(VKey);
        break;
      case TArgFrom::Body:
        V = VBody ? VBody->value(VKey) : QJsonValue();
        VWhere = u'"' + VKey + u'"';
        break;
    }
    if (V.isUndefined() || V.isNull()) {
      if (A.Required) return PReply(Invalid(VWhere + QStringLiteral(" is required")));
      continue;
    }
    const bool VFits = A.Type == TArgType::Text     ? V.isString()
                       : A.Type == TArgType::Id     ? V.isString() && !V.toString().isEmpty()
                       : A.Type == TArgType::Number ? V.isDouble()
                                                    : V.isBool();
    if (!VFits)
      return PReply(Invalid(VWhere + (A.Type == TArgType::Text     ? QStringLiteral(" must be a string")
                                      : A.Type == TArgType::Id     ? QStringLiteral(" must be a non-empty string")
                                      : A.Type == TArgType::Number ? QStringLiteral(" must be a number")
                                                                   : QStringLiteral(" must be true or false"))));
    VCommand.insert(QString::fromLatin1(A.Arg), V);
  }
  if (VRoute.Body != TBodyKind::Upload) return Command(PSession, VCommand, PReply);

  // An upload: the file is stored in the session's send folder for the bot to read.
  QString VQueryError;
  const QString VName =
      RequestInput::QueryValue(PRequest.Target, "filename", VQueryError).value_or(QString());
  if (!VQueryError.isEmpty()) return PReply(Invalid(VQueryError));
  if (!Uploads::ValidFileName(VName))
    return PReply(
        Invalid(QStringLiteral(
                    "the query parameter \"filename\" must be a plain file name of 1 to %1 bytes")
                    .arg(Uploads::kMaxNameBytes)));
  if (PRequest.Body.isEmpty())
    return PReply(Invalid(QStringLiteral("the body (the file) is empty")));
  if (!PSession.ProcessId())
    return PReply(ErrorResponse(409, QStringLiteral("not_running"),
                                QStringLiteral("session \"%1\" has no bot running (status %2)")
                                    .arg(PSession.Name(), PSession.State().Status)));
  QString VError;
  const auto VUpload = Uploads::Store(PSession.Folder(), VName, PRequest.Body, VError);
  if (!VUpload)
    return PReply(ErrorResponse(500, QStringLiteral("internal"),
                                QStringLiteral("cannot store the upload: ") + VError));
  VCommand.insert(QStringLiteral("file"), VUpload->File);
  const TUpload VKept = *VUpload;
  Command(PSession, VCommand, PReply, [VKept](const TCommandResult& R) {
    // The bot has read the file once it answered. Without an answer it may still read
    // it later; the next start of the session sweeps it away.
    if (R.Kind != TCommandResult::TKind::Timeout) Uploads::Remove(VKept);
  });
}

std::optional<TGatewayApi::TByteRange> TGatewayApi::ParseRange(const QByteArray& PHeader,
                                                               qint64 PSize) {
  TByteRange V;
  V.Last = PSize - 1;
  static const QRegularExpression kRange(QStringLiteral(R"(\Abytes=(\d{0,18})-(\d{0,18})\z)"));
  const QRegularExpressionMatch M = kRange.match(QString::fromLatin1(PHeader.trimmed()));
  if (PHeader.isEmpty() || !M.hasMatch() || (M.captured(1).isEmpty() && M.captured(2).isEmpty()))
    return V;  // none, several ranges or another unit: the whole file
  V.Whole = false;
  if (M.captured(1).isEmpty()) {  // the last n bytes
    const qint64 VCount = M.captured(2).toLongLong();
    if (VCount == 0 || PSize == 0) return std::nullopt;
    V.First = std::max<qint64>(0, PSize - VCount);
    return V;
  }
  V.First = M.captured(1).toLongLong();
  if (!M.captured(2).isEmpty()) V.Last = std::min(V.Last, M.captured(2).toLongLong());
  if (V.First >= PSize || V.Last < V.First) return std::nullopt;
  return V;
}

THttpResponse TGatewayApi::Media(const TSession& PSession, const THttpRequest& PRequest) const {
  // The id a message event gave: a file name of the session's media folder, never a path,
  // never the encrypted download beside it. Anything else is simply not there.
  const QString VId = PRequest.Params.value(1);
  static const QRegularExpression kId(QStringLiteral(R"(\A[A-Za-z0-9_-][A-Za-z0-9._-]{0,127}\z)"));
  const auto NotThere = [&] {
    return ErrorResponse(404, QStringLiteral("not_found"),
                         QStringLiteral("session \"%1\" has no received file \"%2\"")
                             .arg(PSession.Name(), VId));
  };
  if (!kId.match(VId).hasMatch() || VId.endsWith(QStringLiteral(".enc"))) return NotThere();
  const QString VFolder = MediaFolderOf(FConfig.SessionSettings, PSession.Folder());
  // Its size first (the same checks: opened once beneath the folder, no link followed),
  // then the bytes asked for.
  QByteArray VBytes;
  qint64 VSize = 0;
  QString VWhy;
  if (!nuntio::ReadFileRangeBeneath(VFolder, VId, 0, 0, VBytes, VSize, VWhy)) return NotThere();
  const std::optional<TByteRange> VRange = ParseRange(PRequest.Range, VSize);
  if (!VRange) {
    THttpResponse V = ErrorResponse(416, QStringLiteral("range_not_satisfiable"),
                                    QStringLiteral("the file has %1 bytes").arg(VSize));
    V.Headers << std::pair{QByteArray("Content-Range"), "bytes */" + QByteArray::number(VSize)};
    return V;
  }
  const qint64 VLength = VRange->Last - VRange->First + 1;
  if (VRange->Whole && VLength > kMaxMediaBody)
    return ErrorResponse(413, QStringLiteral("too_large"),
                         QStringLiteral("the file has %1 bytes: ask for ranges of at most %2")
                             .arg(VSize)
                             .arg(kMaxMediaBody));
  if (!nuntio::ReadFileRangeBeneath(VFolder, VId, VRange->First, std::min(VLength, kMaxMediaBody),
                                    VBytes, VSize, VWhy))
    return NotThere();
  THttpResponse V;
  V.ContentType = MediaType(VId);
  V.Body = VBytes;
  V.Headers << std::pair{QByteArray("Accept-Ranges"), QByteArray("bytes")};
  if (!VRange->Whole) {
    V.Status = 206;
    V.Headers << std::pair{QByteArray("Content-Range"),
                           "bytes " + QByteArray::number(VRange->First) + '-' +
                               QByteArray::number(VRange->First + VBytes.size() - 1) + '/' +
                               QByteArray::number(VSize)};
  }
  return V;
}

THttpResponse TGatewayApi::Metrics() {
  QByteArray V;
  const QList<TSession*> VSessions = FSupervisor.Sessions();
  Prometheus::Family(V, "tnuntio_gateway_sessions", "gauge", "Sessions by status.");
  for (const char* VStatus : kStatuses)
    Prometheus::Sample(
        V, "tnuntio_gateway_sessions", {{"status", VStatus}},
        double(std::count_if(VSessions.begin(), VSessions.end(), [&](const TSession* S) {
          return S->State().Status == QLatin1String(VStatus);
        })));
  Prometheus::Family(
      V, "tnuntio_gateway_session_restarts_total", "counter",
      "Restarts of a session's bot after it crashed, hung or exited, since the gateway started.");
  for (const TSession* S : VSessions)
    Prometheus::Sample(V, "tnuntio_gateway_session_restarts_total",
                       {{"session", S->Name().toStdString()}}, S->State().Restarts);
  Prometheus::Family(
      V, "tnuntio_gateway_session_memory_bytes", "gauge",
      "Proportional set size (PSS) of a running session's bot with all its processes.");
  const QHash<QString, qint64> VMemory = FSupervisor.Memory();
  for (auto It = VMemory.begin(); It != VMemory.end(); ++It)
    Prometheus::Sample(V, "tnuntio_gateway_session_memory_bytes",
                       {{"session", It.key().toStdString()}}, double(It.value()));
  qint64 VLastId = 0;
  for (const TSession* S : VSessions) VLastId = std::max(VLastId, S->State().LastEventId);
  FSupervisor.WriteMetrics(V);
  FWebhooks.WriteMetrics(V);
  FMetrics.Write(V);
  THttpResponse R;
  R.ContentType = "text/plain; version=0.0.4; charset=utf-8";
  R.Body = V;
  return R;
}

void TGatewayApi::Handle(const THttpRequest& PRequest, const THttpReply& PReply) {
  const TRouteId VId = PRequest.Route->Id;
  switch (VId) {
    case TRouteId::Health: {
      const bool VOk = FSupervisor.OutboxHealthy() && !FSupervisor.ShuttingDown();
      QJsonObject VOutbox{{QStringLiteral("writable"), FSupervisor.OutboxHealthy()},
                          {QStringLiteral("heldEvents"), FSupervisor.HeldEvents()}};
      if (!FSupervisor.OutboxHealthy())
        VOutbox.insert(QStringLiteral("error"), FSupervisor.OutboxError());
      return PReply(
          Json(VOk ? 200 : 503,
               {{QStringLiteral("status"), VOk ? QStringLiteral("ok") : QStringLiteral("degraded")},
                {QStringLiteral("sessions"), int(FSupervisor.Sessions().size())},
                {QStringLiteral("outbox"), VOutbox}}));
    }
    case TRouteId::Metrics:
      return PReply(Metrics());
    case TRouteId::OpenApi: {
      QFile VFile(QStringLiteral(":/gateway/openapi.json"));
      THttpResponse V;
      if (VFile.open(QIODevice::ReadOnly)) V.Body = VFile.readAll();
      return PReply(V);
    }
    case TRouteId::Page:
    case TRouteId::PageFile:
      return PReply(WebPage::File(PRequest.Params.value(0)));
    case TRouteId::CreateTicket: {
      const QByteArray VTicket = FTickets ? FTickets->Issue() : QByteArray();
      if (VTicket.isEmpty())
        return PReply(ErrorResponse(FTickets ? 500 : 501, QStringLiteral("internal"),
                                    QStringLiteral("no ticket can be issued")));
      return PReply(Json(200, {{QStringLiteral("ticket"), QString::fromLatin1(VTicket)},
                               {QStringLiteral("expiresIn"), FTickets->LifetimeMs() / 1000}}));
    }
    // Only a gateway of a cluster moves sessions; its cluster answers these first.
    case TRouteId::MoveSession:
    case TRouteId::DrainNode:
      return PReply(ErrorResponse(409, QStringLiteral("not_clustered"),
                                  QStringLiteral("this gateway has no [Cluster]: there is no "
                                                 "other node")));
    default:
      break;
  }
  if (FSupervisor.ShuttingDown())
    return PReply(ErrorResponse(503, QStringLiteral("shutting_down"),
                                QStringLiteral("the gateway is shutting down")));

  if (VId == TRouteId::ListSessions) {
    const QHash<QString, qint64> VMemory = FSupervisor.Memory();
    QJsonArray VList;
    for (const TSession* S : FSupervisor.Sessions()) VList << SessionJson(*S, VMemory);
    return PReply(Json(200, {{QStringLiteral("sessions"), VList}}));
  }
  if (VId == TRouteId::CreateSession) {
    const auto VBody = JsonBody(PRequest, PReply);
    if (!VBody) return;
    const QJsonValue VName = VBody->value(QStringLiteral("name"));
    if (!VName.isString() || !TSupervisor::ValidName(VName.toString()))
      return PReply(ErrorResponse(
          400, QStringLiteral("invalid_name"),
          QStringLiteral("\"name\" must be 1 to 32 characters of a-z, 0-9, '_' and '-'")));
    const QJsonValue VAuto = VBody->value(QStringLiteral("autoReply"));
    const QJsonValue VStart = VBody->value(QStringLiteral("start"));
    if ((!VAuto.isUndefined() && !VAuto.isBool()) || (!VStart.isUndefined() && !VStart.isBool()))
      return PReply(Invalid(QStringLiteral("\"autoReply\" and \"start\" must be true or false")));
    QString VError;
    switch (
        FSupervisor.Create(VName.toString(), VAuto.toBool(false), VStart.toBool(true), VError)) {
      case TSupervisor::TCreate::Exists:
        return PReply(ErrorResponse(409, QStringLiteral("exists"), VError));
      case TSupervisor::TCreate::Failed:
        return PReply(ErrorResponse(500, QStringLiteral("internal"), VError));
      case TSupervisor::TCreate::Created: {
        THttpResponse V = Json(201, SessionJson(*FSupervisor.Find(VName.toString()), {}));
        V.Headers << std::pair{QByteArray("Location"),
                               ("/api/sessions/" + VName.toString()).toUtf8()};
        return PReply(V);
      }
    }
    return;
  }

  // Every other route names a session.
  const QString VName = PRequest.Params.value(0);
  if (!TSupervisor::ValidName(VName))
    return PReply(ErrorResponse(
        400, QStringLiteral("invalid_name"),
        QStringLiteral("a session name is 1 to 32 characters of a-z, 0-9, '_' and '-'")));
  TSession* S = FSupervisor.Find(VName);
  if (!S) return PReply(NoSession(VName));

  switch (VId) {
    case TRouteId::GetSession:
      return PReply(Json(200, SessionJson(*S, FSupervisor.Memory())));
    case TRouteId::DeleteSession:
      return FSupervisor.Delete(VName, [PReply](const QString& PError) {
        if (!PError.isEmpty())
          return PReply(ErrorResponse(500, QStringLiteral("internal"), PError));
        THttpResponse V;
        V.Status = 204;
        V.ContentType.clear();
        PReply(V);
      });
    case TRouteId::StartSession:
      FSupervisor.Start(*S);
      return PReply(Json(200, SessionJson(*S, {})));
    case TRouteId::StopSession: {
      QPointer<TSession> VSession(S);
      return FSupervisor.Stop(*S, [this, VSession, PReply, VName] {
        if (!VSession) return PReply(NoSession(VName));
        PReply(Json(200, SessionJson(*VSession, {})));
      });
    }
    case TRouteId::Media:
      return PReply(Media(*S, PRequest));
    case TRouteId::QrText:
    case TRouteId::QrPng: {
      const QJsonObject& VQr = S->State().Qr;
      const QString VCode = VQr.value(QStringLiteral("code")).toString();
      if (VQr.isEmpty() || (VId == TRouteId::QrPng && VCode.isEmpty()))
        return PReply(ErrorResponse(404, QStringLiteral("no_qr"),
                                    QStringLiteral("session \"%1\" shows no login code (status %2)")
                                        .arg(VName, S->State().Status)));
      if (VId == TRouteId::QrText) return PReply(Json(200, VQr));
      const auto VPng = LoginCode::Png(VCode.toUtf8());
      if (!VPng)
        return PReply(ErrorResponse(500, QStringLiteral("internal"),
                                    QStringLiteral("the login code cannot be drawn")));
      THttpResponse V;
      V.ContentType = "image/png";
      V.Body = *VPng;
      return PReply(V);
    }
    case TRouteId::GetWebhook:
    case TRouteId::SetWebhook:
    case TRouteId::DeleteWebhook:
    case TRouteId::Deliveries:
      return Webhook(VId, VName, PRequest, PReply);
    default:
      break;
  }

  // Every route that carries a bot command.
  if (!PRequest.Route->Command.empty()) return RouteCommand(*S, PRequest, PReply);
  PReply(ErrorResponse(500, QStringLiteral("internal"), QStringLiteral("route without a handler")));
}

void TGatewayApi::Webhook(TRouteId PId, const QString& PName, const THttpRequest& PRequest,
                          const THttpReply& PReply) {
  const auto NoWebhook = [&] {
    PReply(ErrorResponse(404, QStringLiteral("no_webhook"),
                         QStringLiteral("session \"%1\" has no webhook").arg(PName)));
  };
  if (PId == TRouteId::GetWebhook) {
    const auto VHook = FStore.Webhook(PName);
    return VHook ? PReply(Json(200, WebhookJson(*VHook))) : NoWebhook();
  }
  if (PId == TRouteId::DeleteWebhook) {
    if (!FStore.RemoveWebhook(PName)) {
      if (!FStore.ErrorString().isEmpty())
        return PReply(ErrorResponse(500, QStringLiteral("internal"), FStore.ErrorString()));
      return NoWebhook();
    }
    FWebhooks.Changed(PName);
    THttpResponse V;
    V.Status = 204;
    V.ContentType.clear();
    return PReply(V);
  }
  if (PId == TRouteId::Deliveries) {
    QString VQueryError;
    const auto VAfterText = RequestInput::QueryValue(PRequest.Target, "after", VQueryError);
    const auto VLimitText = RequestInput::QueryValue(PRequest.Target, "limit", VQueryError);
    const QString VStateText =
        RequestInput::QueryValue(PRequest.Target, "state", VQueryError).value_or(QString());
    const auto VAfter =
        VAfterText ? RequestInput::WholeNumber(*VAfterText, 0, kMaxId) : std::optional<qint64>(0);
    const auto VLimit = VLimitText ? RequestInput::WholeNumber(*VLimitText, 1, kMaxDeliveries)
                                   : std::optional<qint64>(kDefaultDeliveries);
    if (!VQueryError.isEmpty() || !VAfter || !VLimit)
      return PReply(Invalid(
          QStringLiteral(
              "\"after\" must be a whole number of 0 or more and \"limit\" one from 1 to %1")
              .arg(kMaxDeliveries)));
    std::optional<TDeliveryState> VState;
    if (!VStateText.isEmpty()) {
      const auto It = std::find_if(std::begin(kDeliveryStates), std::end(kDeliveryStates),
                                   [&](const char* P) { return VStateText == QLatin1String(P); });
      if (It == std::end(kDeliveryStates))
        return PReply(Invalid(
            QStringLiteral("\"state\" must be one of pending, delivered, failed and cancelled")));
      VState = TDeliveryState(It - std::begin(kDeliveryStates));
    }
    // Outcomes still in memory first, so what is read is what happened.
    FWebhooks.Flush();
    QJsonArray VList;
    for (const TDelivery& D : FStore.Deliveries(PName, *VAfter, int(*VLimit), VState))
      VList << DeliveryJson(D);
    return PReply(Json(200, {{QStringLiteral("deliveries"), VList}}));
  }

  // SetWebhook.
  const auto VBody = JsonBody(PRequest, PReply);
  if (!VBody) return;
  const QJsonValue VUrl = VBody->value(QStringLiteral("url"));
  const QJsonValue VSecret = VBody->value(QStringLiteral("secret"));
  const QJsonValue VEvents = VBody->value(QStringLiteral("events"));
  QString VError;
  // A URI is ASCII: an address with other characters (an IRI) would be stored and
  // shown otherwise than the receiver is reached.
  const QString VUrlText = VUrl.toString();
  if (std::any_of(VUrlText.begin(), VUrlText.end(),
                  [](QChar C) { return C.unicode() <= 0x20 || C.unicode() >= 0x7f; }))
    return PReply(Invalid(QStringLiteral(
        "\"url\" must be a URI: ASCII without spaces (percent-encode the path and query, "
        "give an international host name in its xn-- form)")));
  if (!VUrl.isString() || !Webhook::ValidUrl(VUrl.toString(), VError))
    return PReply(Invalid(VError.isEmpty() ? QStringLiteral("\"url\" must be a string") : VError));
  // Printable ASCII: the key's bytes are then the same on every side (a text with
  // accents may reach a receiver's code in another normal form), and its length in bytes
  // is its length in characters, as the document can state it.
  const QByteArray VSecretBytes = VSecret.toString().toUtf8();
  if (!VSecret.isString() || VSecretBytes.size() < kMinSecret || VSecretBytes.size() > kMaxSecret ||
      std::any_of(VSecretBytes.begin(), VSecretBytes.end(), [](char C) { return C < 0x20 || C > 0x7e; }))
    return PReply(Invalid(QStringLiteral("\"secret\" must be %1 to %2 characters of printable ASCII")
                              .arg(kMinSecret)
                              .arg(kMaxSecret)));
  QStringList VTypes;
  static const QRegularExpression kType(QStringLiteral("\\A[a-z_]{1,32}\\z"));
  const QJsonArray VEventList = VEvents.toArray();
  const bool VEventsOk =
      VEvents.isUndefined() ||
      (VEvents.isArray() && VEventList.size() <= kMaxFilter &&
       std::all_of(VEventList.begin(), VEventList.end(), [&](const QJsonValue& T) {
         if (!T.isString() || !kType.match(T.toString()).hasMatch()) return false;
         if (!VTypes.contains(T.toString())) VTypes << T.toString();
         return true;
       }));
  if (!VEventsOk)
    return PReply(Invalid(QStringLiteral("\"events\" must be a list of at most %1 event types (a-z "
                                         "and '_'); leave it out for all")
                              .arg(kMaxFilter)));
  if (!FStore.SetWebhook({PName, VUrl.toString(), VTypes, VSecretBytes, {}, {}}))
    return PReply(ErrorResponse(500, QStringLiteral("internal"), FStore.ErrorString()));
  FWebhooks.Changed(PName);
  const auto VHook = FStore.Webhook(PName);
  if (!VHook) return NoWebhook();
  PReply(Json(200, WebhookJson(*VHook)));
}
