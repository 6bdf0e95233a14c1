#include "bot/BotProtocol.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <simdjson.h>

#include <locale.h>
#include <stdlib.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace {

// The JSON standard allows no byte below 0x20 inside a string, and outside strings
// only blanks, tabs and line breaks between tokens; the parser's own checks are not
// relied on for this.
bool HasForbiddenControl(QByteArrayView PLine) {
  bool VInString = false;
  for (qsizetype i = 0; i < PLine.size(); ++i) {
    const auto c = static_cast<unsigned char>(PLine[i]);
    if (VInString) {
      if (c < 0x20) return true;
      if (c == '\\')
        ++i;
      else if (c == '"')
        VInString = false;
    } else if (c == '"') {
      VInString = true;
    } else if (c < 0x20 && c != ' ' && c != '\t' && c != '\r' && c != '\n') {
      return true;
    }
  }
  return false;
}

std::string_view TrimmedJson(std::string_view P) {
  while (!P.empty() &&
         (P.back() == ' ' || P.back() == '\t' || P.back() == '\r' || P.back() == '\n'))
    P.remove_suffix(1);
  while (!P.empty() &&
         (P.front() == ' ' || P.front() == '\t' || P.front() == '\r' || P.front() == '\n'))
    P.remove_prefix(1);
  return P;
}

namespace ondemand = simdjson::ondemand;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether PText is a number as the JSON grammar writes it; its size is no concern of
// the grammar (1e999999 and 1e-400 are numbers).
bool IsJsonNumber(std::string_view PText) {
  size_t i = 0;
  const auto Digits = [&] {
    const size_t VFrom = i;
    while (i < PText.size() && IsDigit(PText[i])) ++i;
    return i > VFrom;
  };
  if (i < PText.size() && PText[i] == '-') ++i;
  if (i < PText.size() && PText[i] == '0')
    ++i;
  else if (i >= PText.size() || PText[i] == '0' || !Digits())
    return false;
  if (i < PText.size() && PText[i] == '.' && (++i, !Digits())) return false;
  if (i < PText.size() && (PText[i] == 'e' || PText[i] == 'E')) {
    ++i;
    if (i < PText.size() && (PText[i] == '+' || PText[i] == '-')) ++i;
    if (!Digits()) return false;
  }
  return i == PText.size();
}

// A number's value: an integer that fits 64 bits as it is, any other as the nearest
// double; beyond the doubles' range that is an infinity (or 0), which a field that needs
// a number in range refuses by its own check.
QJsonValue NumberValue(std::string_view PText) {
  const QByteArray VText(PText.data(), static_cast<qsizetype>(PText.size()));
  bool VInteger = false;
  const qint64 VWhole = VText.toLongLong(&VInteger);
  if (VInteger) return VWhole;
  // Read as the C library reads it without a locale: an infinity past the range, 0 below.
  static const locale_t kPlain = ::newlocale(LC_ALL_MASK, "C", locale_t{});
  return ::strtod_l(VText.constData(), nullptr, kPlain);
}

int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The inside of a JSON string (between its quotes, UTF-8 checked already) with its
// escapes read. Every \uXXXX is its UTF-16 unit, a lone surrogate too: the grammar allows
// it. False for an escape the grammar does not have.
bool DecodeString(std::string_view PInside, QString& POut) {
  POut.clear();
  size_t VRun = 0;  // start of the bytes not yet taken
  for (size_t i = 0; i < PInside.size(); ++i) {
    if (PInside[i] != '\\') continue;
    POut += QString::fromUtf8(PInside.data() + VRun, static_cast<qsizetype>(i - VRun));
    if (++i >= PInside.size()) return false;
    switch (PInside[i]) {
      case '"': POut += u'"'; break;
      case '\\': POut += u'\\'; break;
      case '/': POut += u'/'; break;
      case 'b': POut += u'\b'; break;
      case 'f': POut += u'\f'; break;
      case 'n': POut += u'\n'; break;
      case 'r': POut += u'\r'; break;
      case 't': POut += u'\t'; break;
      case 'u': {
        if (i + 4 >= PInside.size()) return false;
        char16_t VUnit = 0;
        for (int k = 1; k <= 4; ++k) {
          const int VHex = HexValue(PInside[i + k]);
          if (VHex < 0) return false;
          VUnit = static_cast<char16_t>(VUnit * 16 + VHex);
        }
        POut += QChar(VUnit);
        i += 4;
        break;
      }
      default:
        return false;
    }
    VRun = i + 1;
  }
  POut += QString::fromUtf8(PInside.data() + VRun, static_cast<qsizetype>(PInside.size() - VRun));
  return true;
}

// The inside of the string whose first byte PInside points at (right after its opening
// quote), in a text whose strings the parser has delimited already.
std::string_view StringInside(const char* PInside) {
  const char* p = PInside;
  while (*p != '"') p += *p == '\\' ? 2 : 1;
  return {PInside, static_cast<size_t>(p - PInside)};
}

// Reads the whole value into POut, so that every part of it is checked against the
// grammar (escapes, literals, numbers of any size); the on-demand parser checks only
// what is read.
simdjson::error_code ReadValue(ondemand::value PValue, QJsonValue& POut) {
  ondemand::json_type VType;
  if (auto VError = PValue.type().get(VType)) return VError;
  switch (VType) {
    case ondemand::json_type::object: {
      ondemand::object VObject;
      if (auto VError = PValue.get_object().get(VObject)) return VError;
      QJsonObject VMembers;
      for (auto VFieldResult : VObject) {
        ondemand::field VField;
        if (auto VError = std::move(VFieldResult).get(VField)) return VError;
        QString VKey;
        if (!DecodeString(StringInside(VField.key().raw()), VKey)) return simdjson::STRING_ERROR;
        QJsonValue VMember;
        if (auto VError = ReadValue(VField.value(), VMember)) return VError;
        VMembers.insert(VKey, VMember);
      }
      POut = VMembers;
      return simdjson::SUCCESS;
    }
    case ondemand::json_type::array: {
      ondemand::array VArray;
      if (auto VError = PValue.get_array().get(VArray)) return VError;
      QJsonArray VElements;
      for (auto VElement : VArray) {
        ondemand::value VInner;
        if (auto VError = std::move(VElement).get(VInner)) return VError;
        QJsonValue VValue;
        if (auto VError = ReadValue(VInner, VValue)) return VError;
        VElements.append(VValue);
      }
      POut = VElements;
      return simdjson::SUCCESS;
    }
    case ondemand::json_type::string: {
      const std::string_view VRaw = TrimmedJson(PValue.raw_json_token());
      QString VText;
      if (VRaw.size() < 2 || VRaw.back() != '"' ||
          !DecodeString(VRaw.substr(1, VRaw.size() - 2), VText))
        return simdjson::STRING_ERROR;
      POut = VText;
      return simdjson::SUCCESS;
    }
    case ondemand::json_type::number: {
      const std::string_view VRaw = TrimmedJson(PValue.raw_json_token());
      if (!IsJsonNumber(VRaw)) return simdjson::NUMBER_ERROR;
      POut = NumberValue(VRaw);
      return simdjson::SUCCESS;
    }
    case ondemand::json_type::boolean: {
      bool VBool;
      if (auto VError = PValue.get_bool().get(VBool)) return VError;
      POut = VBool;
      return simdjson::SUCCESS;
    }
    case ondemand::json_type::null: {
      bool VNull = false;
      if (auto VError = PValue.is_null().get(VNull)) return VError;
      POut = QJsonValue::Null;
      return VNull ? simdjson::SUCCESS : simdjson::INCORRECT_TYPE;
    }
  }
  return simdjson::TAPE_ERROR;
}

// The JSON text of PValue as it stands in the line.
simdjson::error_code RawText(ondemand::value PValue, std::string_view& PRaw) {
  ondemand::json_type VType;
  if (auto VError = PValue.type().get(VType)) return VError;
  if (VType == ondemand::json_type::object) {
    ondemand::object VInner;
    if (auto VError = PValue.get_object().get(VInner)) return VError;
    return VInner.raw_json().get(PRaw);
  }
  if (VType == ondemand::json_type::array) {
    ondemand::array VInner;
    if (auto VError = PValue.get_array().get(VInner)) return VError;
    return VInner.raw_json().get(PRaw);
  }
  PRaw = PValue.raw_json_token();
  return simdjson::SUCCESS;
}

// Nothing follows the value read: the document's position lies past its last token.
bool AtEnd(ondemand::document& PDoc) {
  return PDoc.current_location().error() == simdjson::OUT_OF_BOUNDS;
}

// Whether PRaw (the text of one value, as RawText gave it) is valid JSON throughout; its
// value into POut.
bool ValidValueText(std::string_view PRaw, QJsonValue& POut) {
  const simdjson::padded_string VText("[" + std::string(PRaw) + "]");
  ondemand::parser VParser;
  ondemand::document VDoc;
  ondemand::array VArray;
  if (VParser.iterate(VText).get(VDoc) || VDoc.get_array().get(VArray)) return false;
  int VCount = 0;
  for (auto VElement : VArray) {
    ondemand::value VValue;
    if (std::move(VElement).get(VValue) || ReadValue(VValue, POut)) return false;
    ++VCount;
  }
  return VCount == 1 && AtEnd(VDoc);
}

// Checks that PText is one JSON object and nothing else, read into PMembers; PId
// receives the JSON text of its first member "id" (empty when it has none).
bool ReadObject(const simdjson::padded_string& PText, QByteArray& PId, QJsonObject& PMembers) {
  ondemand::parser VParser;
  ondemand::document VDoc;
  ondemand::object VObject;
  if (VParser.iterate(PText).get(VDoc) || VDoc.get_object().get(VObject)) return false;
  for (auto VFieldResult : VObject) {
    ondemand::field VField;
    QString VKey;
    if (std::move(VFieldResult).get(VField) ||
        !DecodeString(StringInside(VField.key().raw()), VKey))
      return false;
    QJsonValue VValue;
    if (VKey == u"id" && PId.isEmpty()) {
      // Its text as it stands, checked on its own: taking the text skips the value.
      std::string_view VRaw;
      if (RawText(VField.value(), VRaw)) return false;
      VRaw = TrimmedJson(VRaw);
      if (!ValidValueText(VRaw, VValue)) return false;
      PId = QByteArray(VRaw.data(), static_cast<qsizetype>(VRaw.size()));
    } else if (ReadValue(VField.value(), VValue)) {
      return false;
    }
    PMembers.insert(VKey, VValue);
  }
  return AtEnd(VDoc);
}

std::mutex GOutputLock;
bool GOutputClosed = false;

void WriteAll(const QByteArray& PLine) {
  const char* p = PLine.constData();
  size_t VLeft = static_cast<size_t>(PLine.size());
  while (VLeft > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, p, VLeft);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a reader that went away: the events have nowhere to go
    }
    p += n;
    VLeft -= static_cast<size_t>(n);
  }
}

}  // namespace

std::optional<TBotCommand> ParseCommandLine(QByteArrayView PLine, QByteArray* PRefusedId) {
  if (PRefusedId) PRefusedId->clear();
  // A byte order mark some editors put first is no part of the line's JSON text.
  if (PLine.startsWith("\xEF\xBB\xBF")) PLine = PLine.sliced(3);
  if (HasForbiddenControl(PLine)) return std::nullopt;
  const simdjson::padded_string VText(PLine.data(), static_cast<size_t>(PLine.size()));
  TBotCommand VCommand;
  if (!ReadObject(VText, VCommand.Id, VCommand.Args)) return std::nullopt;
  const QJsonValue VCmd = VCommand.Args.value(QStringLiteral("cmd"));
  VCommand.Cmd = VCmd.toString();
  if (VCommand.Id.isEmpty() || !VCmd.isString() || VCommand.Cmd.isEmpty()) {
    if (PRefusedId) *PRefusedId = VCommand.Id;
    return std::nullopt;
  }
  return VCommand;
}

QByteArray EventLine(const QJsonObject& PEvent, const QByteArray& PRawId) {
  QJsonObject VRest = PEvent;
  const QJsonValue VType = VRest.take(QStringLiteral("type"));
  VRest.remove(QStringLiteral("id"));
  // A value's own JSON text: the one element of a compact array.
  QByteArray VLine =
      "{\"type\":" +
      QJsonDocument(QJsonArray{VType}).toJson(QJsonDocument::Compact).chopped(1).mid(1);
  if (!PRawId.isEmpty()) VLine += ",\"id\":" + PRawId;
  const QByteArray VMembers = QJsonDocument(VRest).toJson(QJsonDocument::Compact);
  if (VMembers.size() > 2) VLine += ',' + VMembers.mid(1, VMembers.size() - 2);
  VLine += "}\n";
  return VLine;
}

QByteArray StoppedLine(int PExitCode) {
  return EventLine({{QStringLiteral("type"), QStringLiteral("status")},
                    {QStringLiteral("status"), QStringLiteral("stopped")},
                    {QStringLiteral("exitCode"), PExitCode}});
}

QByteArray ErrorLine(const char* PCode, const QString& PError, const QByteArray& PRawId) {
  return EventLine({{QStringLiteral("type"), QStringLiteral("error")},
                    {QStringLiteral("code"), QString::fromLatin1(PCode)},
                    {QStringLiteral("error"), PError}},
                   PRawId);
}

namespace BotOutput {

bool Write(const QByteArray& PLine) {
  std::lock_guard VLock(GOutputLock);
  if (GOutputClosed) return false;
  WriteAll(PLine);
  return true;
}

void WriteLast(const QByteArray& PLine) {
  std::lock_guard VLock(GOutputLock);
  if (GOutputClosed) return;
  WriteAll(PLine);
  GOutputClosed = true;
}

void WriteLastAndExit(const QByteArray& PLine, int PExitCode) {
  GOutputLock.lock();  // held until the end: no other thread writes after this line
  if (!GOutputClosed) WriteAll(PLine);
  GOutputClosed = true;
  std::fflush(stderr);
  ::_exit(PExitCode);
}

bool Closed() {
  std::lock_guard VLock(GOutputLock);
  return GOutputClosed;
}

}  // namespace BotOutput
