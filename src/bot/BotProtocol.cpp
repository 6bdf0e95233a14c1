#include "bot/BotProtocol.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <simdjson.h>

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

// Reads the whole value, so that every part of it is checked (escapes, numbers of any
// size, literals); the on-demand parser checks only what is read.
simdjson::error_code ReadValue(ondemand::value PValue) {
  ondemand::json_type VType;
  if (auto VError = PValue.type().get(VType)) return VError;
  switch (VType) {
    case ondemand::json_type::object: {
      ondemand::object VObject;
      if (auto VError = PValue.get_object().get(VObject)) return VError;
      for (auto VFieldResult : VObject) {
        ondemand::field VField;
        std::string_view VKey;
        if (auto VError = std::move(VFieldResult).get(VField)) return VError;
        if (auto VError = VField.unescaped_key().get(VKey)) return VError;
        if (auto VError = ReadValue(VField.value())) return VError;
      }
      return simdjson::SUCCESS;
    }
    case ondemand::json_type::array: {
      ondemand::array VArray;
      if (auto VError = PValue.get_array().get(VArray)) return VError;
      for (auto VElement : VArray) {
        ondemand::value VInner;
        if (auto VError = std::move(VElement).get(VInner)) return VError;
        if (auto VError = ReadValue(VInner)) return VError;
      }
      return simdjson::SUCCESS;
    }
    case ondemand::json_type::string: {
      std::string_view VText;
      return PValue.get_string().get(VText);
    }
    case ondemand::json_type::number: {
      double VNumber;  // any size: a number beyond 64 bits is still a JSON number
      return PValue.get_double().get(VNumber);
    }
    case ondemand::json_type::boolean: {
      bool VBool;
      return PValue.get_bool().get(VBool);
    }
    case ondemand::json_type::null: {
      bool VNull = false;
      if (auto VError = PValue.is_null().get(VNull)) return VError;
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

// Whether PRaw (the text of one value, as RawText gave it) is valid JSON throughout.
bool ValidValueText(std::string_view PRaw) {
  const simdjson::padded_string VText("[" + std::string(PRaw) + "]");
  ondemand::parser VParser;
  ondemand::document VDoc;
  ondemand::array VArray;
  if (VParser.iterate(VText).get(VDoc) || VDoc.get_array().get(VArray)) return false;
  for (auto VElement : VArray) {
    ondemand::value VValue;
    if (std::move(VElement).get(VValue) || ReadValue(VValue)) return false;
  }
  return AtEnd(VDoc);
}

// Checks that PText is one JSON object and nothing else; PId receives the JSON text of
// its first member "id" (empty when it has none).
bool ReadObject(const simdjson::padded_string& PText, QByteArray& PId) {
  ondemand::parser VParser;
  ondemand::document VDoc;
  ondemand::object VObject;
  if (VParser.iterate(PText).get(VDoc) || VDoc.get_object().get(VObject)) return false;
  for (auto VFieldResult : VObject) {
    ondemand::field VField;
    std::string_view VKey;
    if (std::move(VFieldResult).get(VField) || VField.unescaped_key().get(VKey)) return false;
    if (VKey == "id" && PId.isEmpty()) {
      // Its text as it stands, checked on its own: taking the text skips the value.
      std::string_view VRaw;
      ondemand::value VValue = VField.value();
      if (RawText(VValue, VRaw)) return false;
      VRaw = TrimmedJson(VRaw);
      if (!ValidValueText(VRaw)) return false;
      PId = QByteArray(VRaw.data(), static_cast<qsizetype>(VRaw.size()));
      continue;
    }
    if (ReadValue(VField.value())) return false;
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
  if (HasForbiddenControl(PLine)) return std::nullopt;
  const simdjson::padded_string VText(PLine.data(), static_cast<size_t>(PLine.size()));
  TBotCommand VCommand;
  if (!ReadObject(VText, VCommand.Id)) return std::nullopt;
  VCommand.Args = QJsonDocument::fromJson(PLine.toByteArray()).object();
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
