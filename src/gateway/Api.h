#pragma once

// The API's handlers, on the Qt main thread: each route of the table (Routes.h) turned
// into supervisor calls and bot commands, and their outcomes into JSON answers. A
// command's answer is awaited at most AnswerTimeout (then 504); a bot's refusal carries
// its stable code ({"code": …, "error": …, "text": …}) with a fitting status.

#include <QHash>
#include <QJsonObject>
#include <QObject>

#include <functional>
#include <optional>
#include <memory>

#include "gateway/GatewayConfig.h"
#include "gateway/HttpServer.h"

class TGatewayStore;
class TSupervisor;
class TSession;
class TWebhookSender;
class TRequestMetrics;
class TTickets;
struct TCommandResult;

class TGatewayApi final : public QObject {
  Q_OBJECT

 public:
  TGatewayApi(const TGatewayConfig& PConfig, TSupervisor& PSupervisor, TGatewayStore& PStore,
              TWebhookSender& PWebhooks, TRequestMetrics& PMetrics, QObject* PParent = nullptr);

  // Where POST /api/tickets issues its tickets (the HTTP server takes them); without
  // it that route answers 501.
  void SetTickets(std::shared_ptr<TTickets> P) { FTickets = std::move(P); }

  // Answers one request (through PReply, now or later).
  void Handle(const THttpRequest& PRequest, const THttpReply& PReply);

  // The HTTP status for a bot's error code (protocol 1's stable codes); 502 for one it
  // does not know.
  static int StatusForBotCode(const QString& PCode);

  // Largest received file answered (a range of a larger one is answered).
  static constexpr qint64 kMaxMediaBody = 100 * 1024 * 1024;
  // The byte range of a Range header ("bytes=a-b", "bytes=a-", "bytes=-n") within a file
  // of PSize bytes: first and last byte. Empty for a header that asks for none of it
  // (416), or one that is not a single byte range (then the whole file is answered).
  struct TByteRange {
    qint64 First = 0, Last = -1;
    bool Whole = true;
  };
  static std::optional<TByteRange> ParseRange(const QByteArray& PHeader, qint64 PSize);

 private:
  void Command(TSession& PSession, const QJsonObject& PCommand, const THttpReply& PReply,
               const std::function<void(const TCommandResult&)>& PAfter = {});
  // A route of the table that carries a bot command: its arguments taken from where the
  // route says, their kinds checked, the command sent (an upload stored first).
  void RouteCommand(TSession& PSession, const THttpRequest& PRequest, const THttpReply& PReply);
  THttpResponse Metrics();
  // A received file of PSession's media folder, whole or the one range asked for.
  THttpResponse Media(const TSession& PSession, const THttpRequest& PRequest) const;
  void Webhook(TRouteId PId, const QString& PName, const THttpRequest& PRequest,
               const THttpReply& PReply);
  QJsonObject SessionJson(const TSession& PSession, const QHash<QString, qint64>& PMemory) const;

  const TGatewayConfig& FConfig;
  TSupervisor& FSupervisor;
  TGatewayStore& FStore;
  TWebhookSender& FWebhooks;
  TRequestMetrics& FMetrics;
  std::shared_ptr<TTickets> FTickets;
};
