#include "model/JsonMapper.h"

#include <simdjson.h>

#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nuntio::json {

namespace ondemand = simdjson::ondemand;
using simdjson::error_code;

namespace {

constexpr std::size_t kPadding = simdjson::SIMDJSON_PADDING;
// The parser keeps its buffers for the next text (touching fresh buffers costs more
// than parsing a large answer), up to texts of this size; beyond it they are released
// after use so that one enormous answer does not pin its memory for the life of the
// process.
constexpr std::size_t kKeepParserCapacity = std::size_t(64) << 20;
constexpr std::size_t kMaxKeyLength = 128;

char LowerChar(char PChar) {
  return (PChar >= 'A' && PChar <= 'Z') ? char(PChar + ('a' - 'A')) : PChar;
}

std::uint32_t Fnv1a(const char* PText, std::size_t PLength) {
  std::uint32_t LHash = 2166136261u;
  for (std::size_t i = 0; i < PLength; ++i) LHash = (LHash ^ std::uint8_t(PText[i])) * 16777619u;
  return LHash;
}

int HexDigit(char PChar) {
  if (PChar >= '0' && PChar <= '9') return PChar - '0';
  if (PChar >= 'a' && PChar <= 'f') return PChar - 'a' + 10;
  if (PChar >= 'A' && PChar <= 'F') return PChar - 'A' + 10;
  return -1;
}

bool ReadHex4(const char* PText, const char* PEnd, std::uint32_t& PValue) {
  if (PEnd - PText < 4) return false;
  PValue = 0;
  for (int i = 0; i < 4; ++i) {
    const int LDigit = HexDigit(PText[i]);
    if (LDigit < 0) return false;
    PValue = (PValue << 4) | std::uint32_t(LDigit);
  }
  return true;
}

char* PutUtf8(char* POut, std::uint32_t PCode) {
  if (PCode < 0x80) {
    *POut++ = char(PCode);
  } else if (PCode < 0x800) {
    *POut++ = char(0xC0 | (PCode >> 6));
    *POut++ = char(0x80 | (PCode & 0x3F));
  } else if (PCode < 0x10000) {
    *POut++ = char(0xE0 | (PCode >> 12));
    *POut++ = char(0x80 | ((PCode >> 6) & 0x3F));
    *POut++ = char(0x80 | (PCode & 0x3F));
  } else {
    *POut++ = char(0xF0 | (PCode >> 18));
    *POut++ = char(0x80 | ((PCode >> 12) & 0x3F));
    *POut++ = char(0x80 | ((PCode >> 6) & 0x3F));
    *POut++ = char(0x80 | (PCode & 0x3F));
  }
  return POut;
}

// Decodes the escape at `PText` (its backslash) into `POut`. Returns the position
// after the escape, or nullptr for an invalid one. Unpaired surrogates become U+FFFD,
// as a text has no other way to hold them.
const char* DecodeEscape(const char* PText, const char* PEnd, char*& POut) {
  if (PEnd - PText < 2) return nullptr;
  switch (PText[1]) {
    case '"':
      *POut++ = '"';
      return PText + 2;
    case '\\':
      *POut++ = '\\';
      return PText + 2;
    case '/':
      *POut++ = '/';
      return PText + 2;
    case 'b':
      *POut++ = '\b';
      return PText + 2;
    case 'f':
      *POut++ = '\f';
      return PText + 2;
    case 'n':
      *POut++ = '\n';
      return PText + 2;
    case 'r':
      *POut++ = '\r';
      return PText + 2;
    case 't':
      *POut++ = '\t';
      return PText + 2;
    case 'u':
      break;
    default:
      return nullptr;
  }
  std::uint32_t LUnit = 0;
  if (!ReadHex4(PText + 2, PEnd, LUnit)) return nullptr;
  PText += 6;
  if (LUnit >= 0xD800 && LUnit <= 0xDBFF) {
    std::uint32_t LLow = 0;
    if (PEnd - PText >= 6 && PText[0] == '\\' && PText[1] == 'u' &&
        ReadHex4(PText + 2, PEnd, LLow) && LLow >= 0xDC00 && LLow <= 0xDFFF) {
      PText += 6;
      LUnit = 0x10000 + ((LUnit - 0xD800) << 10) + (LLow - 0xDC00);
    } else {
      LUnit = 0xFFFD;
    }
  } else if (LUnit >= 0xDC00 && LUnit <= 0xDFFF) {
    LUnit = 0xFFFD;
  }
  POut = PutUtf8(POut, LUnit);
  return PText;
}

// Decodes the body of a JSON string (between its quotes) into `POut`, which must hold
// at least PLength + 16 bytes (the decoded text is never longer than the body).
// Returns the end of the decoded text, or nullptr for an invalid escape.
char* UnescapeTo(const char* PText, std::size_t PLength, char* POut) {
  const char* LEnd = PText + PLength;
  while (PText < LEnd) {
#if defined(__SSE2__)
    // Texts carried inside a string escape every quote: runs between escapes are
    // short, so look 16 bytes ahead at a time rather than calling memchr per run.
    const __m128i LSlash = _mm_set1_epi8('\\');
    while (LEnd - PText >= 16) {
      const __m128i LBlock = _mm_loadu_si128(reinterpret_cast<const __m128i*>(PText));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(POut), LBlock);
      const int LMask = _mm_movemask_epi8(_mm_cmpeq_epi8(LBlock, LSlash));
      if (LMask == 0) {
        PText += 16;
        POut += 16;
        continue;
      }
      const int LRun = __builtin_ctz(unsigned(LMask));
      PText += LRun;
      POut += LRun;
      break;
    }
#endif
    if (PText >= LEnd) break;
    if (*PText != '\\') {
      *POut++ = *PText++;
      continue;
    }
    PText = DecodeEscape(PText, LEnd, POut);
    if (PText == nullptr) return nullptr;
  }
  return POut;
}

// The same into a scratch string. False for an invalid escape.
bool Unescape(std::string_view PText, std::string& POut) {
  POut.resize(PText.size() + 16);
  char* LEnd = UnescapeTo(PText.data(), PText.size(), POut.data());
  if (LEnd == nullptr) return false;
  POut.resize(std::size_t(LEnd - POut.data()));
  return true;
}

// Short texts repeat a great deal in the page's answers (a chat's identifier appears
// in a dozen members of the chat and its messages, types and MIME types everywhere):
// a small cache of the texts seen last lets repeats share one QString, which saves
// both allocations and memory. Direct-mapped, so its size is fixed.
class TTextPool final {
 public:
  QString Text(const char* PData, std::size_t PLength) {
    if (PLength == 0) return QString();
    if (PLength > kMaxLength) return QString::fromUtf8(PData, qsizetype(PLength));
    if (FEntries.empty()) FEntries.resize(kSlots);
    const std::uint32_t LHash = Fnv1a(PData, PLength);
    TEntry& LEntry = FEntries[LHash & (kSlots - 1)];
    if (LEntry.FData != nullptr && LEntry.FHash == LHash && LEntry.FLength == PLength &&
        std::memcmp(LEntry.FData, PData, PLength) == 0)
      return LEntry.FText;
    LEntry = {PData, std::uint32_t(PLength), LHash, QString::fromUtf8(PData, qsizetype(PLength))};
    return LEntry.FText;
  }

 private:
  struct TEntry {
    const char* FData = nullptr;  // inside the text being mapped, alive for the run
    std::uint32_t FLength = 0;
    std::uint32_t FHash = 0;
    QString FText;
  };
  static constexpr std::size_t kMaxLength = 48;
  static constexpr std::size_t kSlots = 4096;
  std::vector<TEntry> FEntries;
};

// The state of one mapping run.
struct TContext final {
  bool FMapping = true;   // false after the first mapping error
  bool FInvalid = false;  // the text is not valid JSON
  QString FError;
  std::string FScratch;
  TTextPool FPool;

  bool Syntax() {
    FInvalid = true;
    return false;
  }
  void MappingError(const TClassInfo& PInfo, const TFieldInfo& PField, const char* PWhat) {
    if (!FMapping) return;
    FMapping = false;
    FError = QStringLiteral("Member \"%1\" of %2: %3")
                 .arg(QString::fromStdString(PField.FName), QString::fromLatin1(PInfo.FName),
                      QLatin1String(PWhat));
  }
};

// The body of a string value (without quotes) from its raw token, which runs from
// the opening quote to the next token and may carry trailing blanks.
std::string_view StringBody(std::string_view PToken) {
  std::size_t LEnd = PToken.size();
  while (LEnd > 1 && PToken[LEnd - 1] != '"') --LEnd;
  if (LEnd < 2) return {};
  return PToken.substr(1, LEnd - 2);
}

std::string_view TrimToken(std::string_view PToken) {
  std::size_t LEnd = PToken.size();
  while (LEnd > 0 && (PToken[LEnd - 1] == ' ' || PToken[LEnd - 1] == '\t' ||
                      PToken[LEnd - 1] == '\n' || PToken[LEnd - 1] == '\r'))
    --LEnd;
  return PToken.substr(0, LEnd);
}

// Reads a string value into text; false when the string is not valid JSON.
bool ReadText(ondemand::value& PValue, TContext& PContext, QString& POut) {
  const std::string_view LBody = StringBody(PValue.raw_json_token());
  if (std::memchr(LBody.data(), '\\', LBody.size()) == nullptr) {
    POut = PContext.FPool.Text(LBody.data(), LBody.size());
    return true;
  }
  if (!Unescape(LBody, PContext.FScratch)) return false;
  POut = QString::fromUtf8(PContext.FScratch.data(), qsizetype(PContext.FScratch.size()));
  return true;
}

bool Skip(ondemand::value& PValue, TContext& PContext, int PDepth);

bool SkipObject(ondemand::object PObject, TContext& PContext, int PDepth) {
  for (auto LFieldResult : PObject) {
    ondemand::field LField;
    if (std::move(LFieldResult).get(LField) != simdjson::SUCCESS) return PContext.Syntax();
    if (!Skip(LField.value(), PContext, PDepth)) return false;
  }
  return true;
}

// Walks a value only to check that it is valid JSON.
bool Skip(ondemand::value& PValue, TContext& PContext, int PDepth) {
  if (PDepth > kMaxDepth) return PContext.Syntax();
  ondemand::json_type LType;
  if (PValue.type().get(LType) != simdjson::SUCCESS) return PContext.Syntax();
  switch (LType) {
    case ondemand::json_type::object: {
      ondemand::object LObject;
      if (PValue.get_object().get(LObject) != simdjson::SUCCESS) return PContext.Syntax();
      return SkipObject(LObject, PContext, PDepth + 1);
    }
    case ondemand::json_type::array: {
      ondemand::array LArray;
      if (PValue.get_array().get(LArray) != simdjson::SUCCESS) return PContext.Syntax();
      for (auto LElementResult : LArray) {
        ondemand::value LElement;
        if (std::move(LElementResult).get(LElement) != simdjson::SUCCESS) return PContext.Syntax();
        if (!Skip(LElement, PContext, PDepth + 1)) return false;
      }
      return true;
    }
    case ondemand::json_type::string: {
      const std::string_view LBody = StringBody(PValue.raw_json_token());
      if (std::memchr(LBody.data(), '\\', LBody.size()) == nullptr) return true;
      return Unescape(LBody, PContext.FScratch) || PContext.Syntax();
    }
    case ondemand::json_type::number: {
      ondemand::number LNumber;
      return PValue.get_number().get(LNumber) == simdjson::SUCCESS || PContext.Syntax();
    }
    case ondemand::json_type::boolean: {
      bool LBool = false;
      return PValue.get_bool().get(LBool) == simdjson::SUCCESS || PContext.Syntax();
    }
    case ondemand::json_type::null: {
      bool LNull = false;
      return (PValue.is_null().get(LNull) == simdjson::SUCCESS && LNull) || PContext.Syntax();
    }
  }
  return PContext.Syntax();
}

bool MapObject(void* PTarget, const TClassInfo& PInfo, ondemand::object PObject, TContext& PContext,
               int PDepth);

// A value that does not fit its field: checked for validity, then reported.
bool Mismatch(ondemand::value& PValue, TContext& PContext, const TClassInfo& PInfo,
              const TFieldInfo& PField, const char* PWhat, int PDepth) {
  if (!Skip(PValue, PContext, PDepth)) return false;
  PContext.MappingError(PInfo, PField, PWhat);
  return true;
}

bool MapTextList(QStringList& POut, ondemand::value& PValue, TContext& PContext,
                 const TClassInfo& PInfo, const TFieldInfo& PField, int PDepth) {
  ondemand::array LArray;
  if (PValue.get_array().get(LArray) != simdjson::SUCCESS) return PContext.Syntax();
  POut.clear();
  for (auto LElementResult : LArray) {
    ondemand::value LElement;
    ondemand::json_type LType;
    if (std::move(LElementResult).get(LElement) != simdjson::SUCCESS ||
        LElement.type().get(LType) != simdjson::SUCCESS)
      return PContext.Syntax();
    if (!PContext.FMapping) {
      if (!Skip(LElement, PContext, PDepth + 1)) return false;
      continue;
    }
    if (LType == ondemand::json_type::string) {
      QString LText;
      if (!ReadText(LElement, PContext, LText)) return PContext.Syntax();
      POut.append(LText);
    } else if (LType == ondemand::json_type::number) {
      const std::string_view LToken = TrimToken(LElement.raw_json_token());
      if (!Skip(LElement, PContext, PDepth + 1)) return false;
      POut.append(QString::fromUtf8(LToken.data(), qsizetype(LToken.size())));
    } else if (LType == ondemand::json_type::null) {
      if (!Skip(LElement, PContext, PDepth + 1)) return false;
      POut.append(QString());
    } else if (!Mismatch(LElement, PContext, PInfo, PField, "an element is not a string",
                         PDepth + 1)) {
      return false;
    }
  }
  return true;
}

bool MapField(void* PTarget, const TClassInfo& PInfo, const TFieldInfo& PField,
              ondemand::value& PValue, TContext& PContext, int PDepth) {
  ondemand::json_type LType;
  if (PValue.type().get(LType) != simdjson::SUCCESS) return PContext.Syntax();
  void* LMember = PField.FAddress(PTarget);
  if (LType == ondemand::json_type::null) {
    if (!Skip(PValue, PContext, PDepth)) return false;
    PField.FClear(LMember);
    return true;
  }
  switch (PField.FKind) {
    case TFieldKind::Text:
    case TFieldKind::Utf8Text:
      if (LType == ondemand::json_type::string) {
        if (PField.FKind == TFieldKind::Text) {
          return ReadText(PValue, PContext, *static_cast<QString*>(LMember)) || PContext.Syntax();
        }
        // A JSON text carried in a string (the envelope's result, up to tens of MB):
        // decoded straight into a buffer with room for the parser's padding, so that
        // it can be parsed in turn without another copy.
        const std::string_view LBody = StringBody(PValue.raw_json_token());
        QByteArray LBytes(qsizetype(LBody.size() + kPadding), Qt::Uninitialized);
        char* LEnd = UnescapeTo(LBody.data(), LBody.size(), LBytes.data());
        if (LEnd == nullptr) return PContext.Syntax();
        LBytes.truncate(qsizetype(LEnd - LBytes.data()));
        *static_cast<QByteArray*>(LMember) = std::move(LBytes);
        return true;
      }
      if (LType == ondemand::json_type::number) {
        const std::string_view LToken = TrimToken(PValue.raw_json_token());
        if (!Skip(PValue, PContext, PDepth)) return false;
        if (PField.FKind == TFieldKind::Text)
          *static_cast<QString*>(LMember) =
              QString::fromUtf8(LToken.data(), qsizetype(LToken.size()));
        else
          *static_cast<QByteArray*>(LMember) = QByteArray(LToken.data(), qsizetype(LToken.size()));
        return true;
      }
      if (LType == ondemand::json_type::object || LType == ondemand::json_type::array)
        return Skip(PValue, PContext, PDepth);
      return Mismatch(PValue, PContext, PInfo, PField, "a Boolean given to a text", PDepth);
    case TFieldKind::Boolean:
      if (LType == ondemand::json_type::boolean) {
        return PValue.get_bool().get(*static_cast<bool*>(LMember)) == simdjson::SUCCESS ||
               PContext.Syntax();
      }
      return Mismatch(PValue, PContext, PInfo, PField, "not a Boolean", PDepth);
    case TFieldKind::Real:
      if (LType == ondemand::json_type::number) {
        return PValue.get_double().get(*static_cast<double*>(LMember)) == simdjson::SUCCESS ||
               PContext.Syntax();
      }
      return Mismatch(PValue, PContext, PInfo, PField, "not a number", PDepth);
    case TFieldKind::Integer:
      if (LType == ondemand::json_type::number) {
        ondemand::number LNumber;
        if (PValue.get_number().get(LNumber) != simdjson::SUCCESS) return PContext.Syntax();
        if (LNumber.is_int64() && LNumber.get_int64() >= INT32_MIN &&
            LNumber.get_int64() <= INT32_MAX) {
          *static_cast<int*>(LMember) = int(LNumber.get_int64());
          return true;
        }
        PContext.MappingError(PInfo, PField, "not a 32-bit integer");
        return true;
      }
      return Mismatch(PValue, PContext, PInfo, PField, "not a number", PDepth);
    case TFieldKind::TextList:
      if (LType == ondemand::json_type::array)
        return MapTextList(*static_cast<QStringList*>(LMember), PValue, PContext, PInfo, PField,
                           PDepth);
      return Mismatch(PValue, PContext, PInfo, PField, "not an array", PDepth);
    case TFieldKind::Object:
      if (LType == ondemand::json_type::object) {
        if (PDepth + 1 > kMaxDepth) return PContext.Syntax();
        ondemand::object LObject;
        if (PValue.get_object().get(LObject) != simdjson::SUCCESS) return PContext.Syntax();
        void* LSub = PField.FNewObject(LMember);
        return MapObject(LSub, PField.FElementInfo(), LObject, PContext, PDepth + 1);
      }
      return Mismatch(PValue, PContext, PInfo, PField, "not an object", PDepth);
    case TFieldKind::ObjectArray: {
      if (LType != ondemand::json_type::array)
        return Mismatch(PValue, PContext, PInfo, PField, "not an array", PDepth);
      if (PDepth + 2 > kMaxDepth) return PContext.Syntax();
      ondemand::array LArray;
      if (PValue.get_array().get(LArray) != simdjson::SUCCESS) return PContext.Syntax();
      PField.FClear(LMember);
      const TClassInfo& LElementInfo = PField.FElementInfo();
      for (auto LElementResult : LArray) {
        ondemand::value LElement;
        ondemand::json_type LElementType;
        if (std::move(LElementResult).get(LElement) != simdjson::SUCCESS ||
            LElement.type().get(LElementType) != simdjson::SUCCESS)
          return PContext.Syntax();
        if (PContext.FMapping && LElementType == ondemand::json_type::object) {
          ondemand::object LObject;
          if (LElement.get_object().get(LObject) != simdjson::SUCCESS) return PContext.Syntax();
          if (!MapObject(PField.FAppendObject(LMember), LElementInfo, LObject, PContext,
                         PDepth + 2))
            return false;
        } else if (!PContext.FMapping || LElementType == ondemand::json_type::null) {
          if (!Skip(LElement, PContext, PDepth + 1)) return false;
        } else if (!Mismatch(LElement, PContext, PInfo, PField, "an element is not an object",
                             PDepth + 1)) {
          return false;
        }
      }
      return true;
    }
  }
  return PContext.Syntax();
}

// The key of a field, in lower case, into `PBuffer`; false when it is too long to
// name any field (it is then only checked).
bool LowerKey(ondemand::field& PField, TContext& PContext, char* PBuffer, std::size_t& PLength,
              std::uint32_t& PHash, bool& PValid) {
  PValid = true;
  const char* LRaw = PField.key().raw();
  std::size_t LLength = 0;
  bool LEscaped = false;
  while (LRaw[LLength] != '"') {
    if (LRaw[LLength] == '\\') {
      LEscaped = true;
      ++LLength;
    }
    ++LLength;
  }
  std::string_view LKey(LRaw, LLength);
  if (LEscaped) {
    if (!Unescape(LKey, PContext.FScratch)) {
      PValid = false;
      return false;
    }
    LKey = PContext.FScratch;
  }
  if (LKey.size() > kMaxKeyLength) return false;
  std::uint32_t LHash = 2166136261u;
  for (std::size_t i = 0; i < LKey.size(); ++i) {
    PBuffer[i] = LowerChar(LKey[i]);
    LHash = (LHash ^ std::uint8_t(PBuffer[i])) * 16777619u;
  }
  PLength = LKey.size();
  PHash = LHash;
  return true;
}

bool MapObject(void* PTarget, const TClassInfo& PInfo, ondemand::object PObject, TContext& PContext,
               int PDepth) {
  char LKey[kMaxKeyLength];
  for (auto LFieldResult : PObject) {
    ondemand::field LField;
    if (std::move(LFieldResult).get(LField) != simdjson::SUCCESS) return PContext.Syntax();
    std::size_t LLength = 0;
    std::uint32_t LHash = 0;
    bool LValid = true;
    const bool LUsable = LowerKey(LField, PContext, LKey, LLength, LHash, LValid);
    if (!LValid) return PContext.Syntax();
    const int LIndex = (LUsable && PContext.FMapping) ? PInfo.Find(LKey, LLength, LHash) : -1;
    if (LIndex < 0) {
      if (!Skip(LField.value(), PContext, PDepth)) return false;
      continue;
    }
    if (!MapField(PTarget, PInfo, PInfo.FFields[std::size_t(LIndex)], LField.value(), PContext,
                  PDepth))
      return false;
  }
  return true;
}

ondemand::parser& ThreadParser() {
  thread_local ondemand::parser LParser;
  return LParser;
}

void ReleaseLargeParser(ondemand::parser& PParser) {
  if (PParser.capacity() > kKeepParserCapacity) PParser = ondemand::parser();
}

TMapOutcome Run(void* PTarget, const TClassInfo& PInfo, const char* PData, std::size_t PLength,
                std::size_t PAllocated) {
  TMapOutcome LOutcome;
  TContext LContext;
  ondemand::parser& LParser = ThreadParser();
  ondemand::document LDocument;
  if (LParser.iterate(PData, PLength, PAllocated).get(LDocument) != simdjson::SUCCESS)
    return LOutcome;
  ondemand::json_type LType;
  if (LDocument.type().get(LType) != simdjson::SUCCESS) return LOutcome;
  bool LIsObject = false;
  if (LType == ondemand::json_type::object) {
    ondemand::object LObject;
    if (LDocument.get_object().get(LObject) != simdjson::SUCCESS) return LOutcome;
    LIsObject = true;
    MapObject(PTarget, PInfo, LObject, LContext, 1);
  } else if (LType == ondemand::json_type::array) {
    ondemand::array LArray;
    if (LDocument.get_array().get(LArray) != simdjson::SUCCESS) return LOutcome;
    for (auto LElementResult : LArray) {
      ondemand::value LElement;
      if (std::move(LElementResult).get(LElement) != simdjson::SUCCESS) {
        LContext.Syntax();
        break;
      }
      if (!Skip(LElement, LContext, 2)) break;
    }
  } else {
    // A scalar text: only its validity matters.
    bool LValid = false;
    switch (LType) {
      case ondemand::json_type::string: {
        std::string_view LText;
        LValid = LDocument.get_string().get(LText) == simdjson::SUCCESS;
        break;
      }
      case ondemand::json_type::number: {
        ondemand::number LNumber;
        LValid = LDocument.get_number().get(LNumber) == simdjson::SUCCESS;
        break;
      }
      case ondemand::json_type::boolean: {
        bool LBool = false;
        LValid = LDocument.get_bool().get(LBool) == simdjson::SUCCESS;
        break;
      }
      default: {
        bool LNull = false;
        LValid = LDocument.is_null().get(LNull) == simdjson::SUCCESS && LNull;
        break;
      }
    }
    if (!LValid) LContext.Syntax();
  }
  // Anything after the value makes the text invalid; the iterator reports the end
  // of the text as "out of bounds".
  if (!LContext.FInvalid && LDocument.current_location().error() != simdjson::OUT_OF_BOUNDS)
    LContext.Syntax();
  if (LContext.FInvalid) {
    ClearFields(PTarget, PInfo);
    return LOutcome;
  }
  if (!LIsObject) {
    LOutcome.FStatus = TMapStatus::MappingError;
    LOutcome.FError =
        QStringLiteral("%1: the JSON value is not an object").arg(QString::fromLatin1(PInfo.FName));
  } else if (!LContext.FMapping) {
    LOutcome.FStatus = TMapStatus::MappingError;
    LOutcome.FError = LContext.FError;
  } else {
    LOutcome.FStatus = TMapStatus::Mapped;
  }
  return LOutcome;
}

void AppendJsonString(QByteArray& POut, const QString& PText) {
  POut += '"';
  const QByteArray LUtf8 = PText.toUtf8();
  for (const char LChar : LUtf8) {
    switch (LChar) {
      case '"':
        POut += "\\\"";
        break;
      case '\\':
        POut += "\\\\";
        break;
      case '\n':
        POut += "\\n";
        break;
      case '\r':
        POut += "\\r";
        break;
      case '\t':
        POut += "\\t";
        break;
      case '\b':
        POut += "\\b";
        break;
      case '\f':
        POut += "\\f";
        break;
      default:
        if (std::uint8_t(LChar) < 0x20)
          POut += QByteArray("\\u00") +
                  QByteArray::number(std::uint8_t(LChar), 16).rightJustified(2, '0');
        else
          POut += LChar;
    }
  }
  POut += '"';
}

void WriteObject(QByteArray& POut, const void* PSource, const TClassInfo& PInfo,
                 bool PIgnoreEmpty) {
  POut += '{';
  bool LFirst = true;
  auto LMember = [&](const TFieldInfo& PField) {
    if (!LFirst) POut += ',';
    LFirst = false;
    POut += '"';
    POut += PField.FName.c_str();
    POut += "\":";
  };
  for (const TFieldInfo& LField : PInfo.FFields) {
    const void* LValue = LField.FAddress(const_cast<void*>(PSource));
    switch (LField.FKind) {
      case TFieldKind::Text: {
        const auto& LText = *static_cast<const QString*>(LValue);
        if (PIgnoreEmpty && LText.isEmpty()) break;
        LMember(LField);
        AppendJsonString(POut, LText);
        break;
      }
      case TFieldKind::Utf8Text: {
        const auto& LText = *static_cast<const QByteArray*>(LValue);
        if (PIgnoreEmpty && LText.isEmpty()) break;
        LMember(LField);
        AppendJsonString(POut, QString::fromUtf8(LText));
        break;
      }
      case TFieldKind::Boolean:
        LMember(LField);
        POut += *static_cast<const bool*>(LValue) ? "true" : "false";
        break;
      case TFieldKind::Real:
        LMember(LField);
        POut += QByteArray::number(*static_cast<const double*>(LValue), 'g', 17);
        break;
      case TFieldKind::Integer:
        LMember(LField);
        POut += QByteArray::number(*static_cast<const int*>(LValue));
        break;
      case TFieldKind::TextList: {
        const auto& LList = *static_cast<const QStringList*>(LValue);
        if (PIgnoreEmpty && LList.isEmpty()) break;
        LMember(LField);
        POut += '[';
        for (qsizetype i = 0; i < LList.size(); ++i) {
          if (i > 0) POut += ',';
          AppendJsonString(POut, LList[i]);
        }
        POut += ']';
        break;
      }
      case TFieldKind::Object: {
        const void* LObject = LField.FObject(LValue);
        if (LObject == nullptr) {
          if (PIgnoreEmpty) break;
          LMember(LField);
          POut += "null";
          break;
        }
        LMember(LField);
        WriteObject(POut, LObject, LField.FElementInfo(), PIgnoreEmpty);
        break;
      }
      case TFieldKind::ObjectArray: {
        const std::size_t LCount = LField.FCount(LValue);
        if (PIgnoreEmpty && LCount == 0) break;
        LMember(LField);
        POut += '[';
        for (std::size_t i = 0; i < LCount; ++i) {
          if (i > 0) POut += ',';
          WriteObject(POut, LField.FElement(LValue, i), LField.FElementInfo(), PIgnoreEmpty);
        }
        POut += ']';
        break;
      }
    }
  }
  POut += '}';
}

}  // namespace

namespace detail {

std::string LowerAscii(const char* PName) {
  std::string LResult(PName);
  for (char& LChar : LResult) LChar = LowerChar(LChar);
  return LResult;
}

}  // namespace detail

std::uint32_t TClassInfo::Hash(const char* PText, std::size_t PLength) {
  return Fnv1a(PText, PLength);
}

int TClassInfo::Find(const char* PLowerName, std::size_t PLength, std::uint32_t PHash) const {
  if (FSlots.empty()) return -1;
  const std::size_t LMask = FSlots.size() - 1;
  for (std::size_t LSlot = PHash & LMask;; LSlot = (LSlot + 1) & LMask) {
    const int LIndex = FSlots[LSlot];
    if (LIndex < 0) return -1;
    const std::string& LName = FFields[std::size_t(LIndex)].FLowerName;
    if (LName.size() == PLength && std::memcmp(LName.data(), PLowerName, PLength) == 0)
      return LIndex;
  }
}

void TClassInfo::Add(TFieldInfo PField) {
  for (TFieldInfo& LField : FFields) {
    if (LField.FLowerName == PField.FLowerName) {
      LField = std::move(PField);
      return;
    }
  }
  FFields.push_back(std::move(PField));
}

void TClassInfo::BuildIndex() {
  std::size_t LSize = 8;
  while (LSize < FFields.size() * 4) LSize *= 2;
  FSlots.assign(LSize, -1);
  for (std::size_t i = 0; i < FFields.size(); ++i) {
    const std::string& LName = FFields[i].FLowerName;
    std::size_t LSlot = Fnv1a(LName.data(), LName.size()) & (LSize - 1);
    while (FSlots[LSlot] >= 0) LSlot = (LSlot + 1) & (LSize - 1);
    FSlots[LSlot] = std::int16_t(i);
  }
}

bool HasParserPadding(const QByteArray& PText) {
  // Raw data (fromRawData) has no allocation and so no room at all. Qt 6.4 offers
  // the data pointer to non-const objects only; reading it neither detaches nor writes.
  return const_cast<QByteArray&>(PText).data_ptr().freeSpaceAtEnd() >= qsizetype(kPadding);
}

void ReserveParserPadding(QByteArray& PText) {
  if (HasParserPadding(PText)) return;
  QByteArray LCopy;
  LCopy.reserve(PText.size() + qsizetype(kPadding));
  LCopy.append(PText);
  PText = std::move(LCopy);
}

TMapOutcome MapJsonErased(void* PTarget, const TClassInfo& PInfo, const QByteArray& PText) {
  TMapOutcome LOutcome;
  // The parser reads a little past the text; most texts already have that room
  // (they were built with it), the others are copied once.
  if (!PText.isEmpty() && HasParserPadding(PText)) {
    LOutcome = Run(PTarget, PInfo, PText.constData(), std::size_t(PText.size()),
                   std::size_t(PText.size()) + kPadding);
  } else {
    const simdjson::padded_string LPadded(PText.constData(), std::size_t(PText.size()));
    LOutcome = Run(PTarget, PInfo, LPadded.data(), LPadded.size(), LPadded.size() + kPadding);
  }
  ReleaseLargeParser(ThreadParser());
  return LOutcome;
}

void ClearFields(void* PTarget, const TClassInfo& PInfo) {
  for (const TFieldInfo& LField : PInfo.FFields) LField.FClear(LField.FAddress(PTarget));
}

QByteArray ToJsonErased(const void* PSource, const TClassInfo& PInfo, bool PIgnoreEmpty) {
  QByteArray LOut;
  WriteObject(LOut, PSource, PInfo, PIgnoreEmpty);
  return LOut;
}

}  // namespace nuntio::json
