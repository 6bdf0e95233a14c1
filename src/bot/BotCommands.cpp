#include "bot/BotCommands.h"

#include <QRegularExpression>
#include <QUrl>

#include <cmath>

#include "bot/BotProtocol.h"

namespace BotCommands {

namespace Code = BotProtocol::Code;

namespace {

const QRegularExpression& ChatIdPattern() {
  static const QRegularExpression V(
      QStringLiteral(R"(^(\d{8,20}@c\.us|\d{8,20}(-\d{8,20})?@g\.us)$)"));
  return V;
}

const QRegularExpression& GroupIdPattern() {
  static const QRegularExpression V(QStringLiteral(R"(^\d{8,20}(-\d{8,20})?@g\.us$)"));
  return V;
}

// The code of an invite: what the page joins by.
const QRegularExpression& InviteCodePattern() {
  static const QRegularExpression V(QStringLiteral(R"(^[A-Za-z0-9_-]{6,64}$)"));
  return V;
}

QString Quoted(const char* PName) { return u'"' + QLatin1String(PName) + u'"'; }

std::optional<QJsonValue> Refuse(TRefusal& PRefusal, const char* PCode, const QString& PText) {
  PRefusal = {PCode, PText};
  return std::nullopt;
}

bool IsInviteLink(const QString& P) {
  if (InviteCodePattern().match(P).hasMatch()) return true;
  const QUrl VUrl(P, QUrl::StrictMode);
  if (!VUrl.isValid() || VUrl.scheme() != u"https" || VUrl.host().isEmpty() ||
      VUrl.hasQuery() || VUrl.hasFragment() || !VUrl.userInfo().isEmpty())
    return false;
  const QString VPath = VUrl.path();
  return VPath.startsWith(u'/') &&
         InviteCodePattern().match(VPath.mid(1)).hasMatch();
}

}  // namespace

bool IsChatId(const QString& P) { return ChatIdPattern().match(P).hasMatch(); }
bool IsGroupId(const QString& P) { return GroupIdPattern().match(P).hasMatch(); }

std::optional<QJsonValue> Check(const TArg& PArg, const QJsonValue& PValue,
                                const TChatIdOf& PChatIdOf, TRefusal& PRefusal) {
  const QString VName = Quoted(PArg.Name);
  const bool VAbsent = PValue.isUndefined() || PValue.isNull();
  if (VAbsent && !PArg.Required) {
    switch (PArg.Kind) {
      case TKind::OptionalText:
        return QJsonValue(QString());
      case TKind::NumberForm:
        return QJsonValue(QStringLiteral("status"));
      default:
        return QJsonValue();
    }
  }
  const QString VText = PValue.toString();
  switch (PArg.Kind) {
    case TKind::To:
    case TKind::Contact: {
      const QString VChat = PValue.isString() ? PChatIdOf(VText.trimmed()) : QString();
      if (PArg.Kind == TKind::Contact && !VChat.endsWith(QStringLiteral("@c.us")))
        return Refuse(PRefusal, Code::kInvalidNumber,
                      VName + QStringLiteral(" must be a contact (…@c.us) or a number of 10 to "
                                             "13 digits, not a group"));
      if (VChat.isEmpty())
        return Refuse(PRefusal, Code::kInvalidNumber,
                      VName + QStringLiteral(
                                  " must be a chat id (…@c.us, …@g.us) or a number of 10 to 13 "
                                  "digits"));
      return QJsonValue(VChat);
    }
    case TKind::Chat:
      if (!PValue.isString() || VText.trimmed().isEmpty())
        return Refuse(PRefusal, Code::kInvalidArgument, VName + QStringLiteral(" must be a non-blank string"));
      if (!IsChatId(VText))
        return Refuse(PRefusal, Code::kInvalidArgument,
                      VName + QStringLiteral(" must be a chat id (…@c.us, …@g.us)"));
      return PValue;
    case TKind::Group:
      if (!PValue.isString() || !IsGroupId(VText))
        return Refuse(PRefusal, Code::kInvalidArgument,
                      VName + QStringLiteral(" must be a group id (…@g.us)"));
      return PValue;
    case TKind::Text:
    case TKind::FileName:
      if (!PValue.isString() || VText.trimmed().isEmpty())
        return Refuse(PRefusal, Code::kInvalidArgument,
                      VName + QStringLiteral(" must be a non-blank string"));
      return PValue;
    case TKind::Line:
      if (!PValue.isString() || VText.trimmed().isEmpty() || VText.contains(u'\n') ||
          VText.contains(u'\r'))
        return Refuse(PRefusal, Code::kInvalidArgument,
                      VName + QStringLiteral(" must be a non-blank string of one line"));
      return PValue;
    case TKind::OptionalText:
      if (!PValue.isString())
        return Refuse(PRefusal, Code::kInvalidArgument, VName + QStringLiteral(" must be a string"));
      return PValue;
    case TKind::Latitude:
    case TKind::Longitude: {
      const double VLimit = PArg.Kind == TKind::Latitude ? 90 : 180;
      if (!PValue.isDouble() || !std::isfinite(PValue.toDouble()) ||
          std::abs(PValue.toDouble()) > VLimit)
        return Refuse(PRefusal, Code::kInvalidArgument,
                      VName + QStringLiteral(" must be a number from -%1 to %1").arg(VLimit));
      return PValue;
    }
    case TKind::Link: {
      const QUrl VUrl(VText, QUrl::StrictMode);
      if (!PValue.isString() || !VUrl.isValid() || VUrl.host().isEmpty() ||
          (VUrl.scheme() != u"http" && VUrl.scheme() != u"https") || VText.contains(u' '))
        return Refuse(PRefusal, Code::kInvalidArgument,
                      VName + QStringLiteral(" must be an http or https address"));
      return PValue;
    }
    case TKind::InviteLink:
      if (!PValue.isString() || !IsInviteLink(VText))
        return Refuse(PRefusal, Code::kInvalidArgument,
                      VName + QStringLiteral(" must be a group's invite link (https://…/CODE) or "
                                             "its code"));
      return PValue;
    case TKind::NumberForm:
      if (VText != u"status" && VText != u"exists")
        return Refuse(PRefusal, Code::kInvalidArgument,
                      VName + QStringLiteral(" must be \"status\" or \"exists\""));
      return PValue;
  }
  return Refuse(PRefusal, Code::kInternal, QStringLiteral("no checker for ") + VName);
}

}  // namespace BotCommands
