#include "gateway/RequestInput.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

// Recursive descent over the bytes; every failure sets FError and unwinds.
class TStrictReader final {
 public:
  explicit TStrictReader(const QByteArray& PText)
      : FAt(PText.constData()), FBegin(PText.constData()), FEnd(PText.constData() + PText.size()) {}

  std::optional<QJsonValue> Read(QString& PError) {
    SkipSpace();
    QJsonValue V;
    if (!Value(V, 0)) {
      PError = FError;
      return std::nullopt;
    }
    SkipSpace();
    if (FAt != FEnd) {
      Fail(QStringLiteral("bytes follow the JSON value"));
      PError = FError;
      return std::nullopt;
    }
    return V;
  }

 private:
  bool Fail(const QString& PWhat) {
    if (FError.isEmpty())
      FError = QStringLiteral("not JSON at byte %1: %2").arg(FAt - FBegin).arg(PWhat);
    return false;
  }
  // A string's content refused: named by where it stands in the body.
  bool FailText(const QString& PWhat) {
    if (FError.isEmpty()) FError = QStringLiteral("%1 %2").arg(Place(), PWhat);
    return false;
  }
  QString Place() const {
    if (FPath.empty()) return QStringLiteral("the body");
    QString V;
    for (const QString& P : FPath) V += P;
    return V;
  }

  void SkipSpace() {
    while (FAt != FEnd && (*FAt == ' ' || *FAt == '\t' || *FAt == '\n' || *FAt == '\r')) ++FAt;
  }

  bool Literal(const char* PWord) {
    const qsizetype VSize = qsizetype(std::strlen(PWord));
    if (FEnd - FAt < VSize || std::memcmp(FAt, PWord, size_t(VSize)) != 0)
      return Fail(QStringLiteral("unexpected character"));
    FAt += VSize;
    return true;
  }

  bool Value(QJsonValue& PValue, int PDepth) {
    if (FAt == FEnd) return Fail(QStringLiteral("the text ends where a value should be"));
    switch (*FAt) {
      case '{':
        return Object(PValue, PDepth + 1);
      case '[':
        return Array(PValue, PDepth + 1);
      case '"': {
        QString V;
        if (!String(V)) return false;
        PValue = V;
        return true;
      }
      case 't':
        PValue = true;
        return Literal("true");
      case 'f':
        PValue = false;
        return Literal("false");
      case 'n':
        PValue = QJsonValue(QJsonValue::Null);
        return Literal("null");
      default:
        return Number(PValue);
    }
  }

  bool Object(QJsonValue& PValue, int PDepth) {
    if (PDepth > RequestInput::kMaxDepth) return Fail(QStringLiteral("nested too deeply"));
    ++FAt;
    QJsonObject V;
    SkipSpace();
    if (FAt != FEnd && *FAt == '}') {
      ++FAt;
      PValue = V;
      return true;
    }
    for (;;) {
      SkipSpace();
      if (FAt == FEnd || *FAt != '"') return Fail(QStringLiteral("a member name is expected"));
      QString VName;
      FPath.push_back(QStringLiteral("a member name"));
      const bool VNameOk = String(VName);
      FPath.pop_back();
      if (!VNameOk) return false;
      SkipSpace();
      if (FAt == FEnd || *FAt != ':') return Fail(QStringLiteral("':' is expected"));
      ++FAt;
      SkipSpace();
      FPath.push_back(FPath.empty() ? u'"' + VName + u'"' : u'.' + VName);
      QJsonValue VMember;
      const bool VOk = Value(VMember, PDepth);
      FPath.pop_back();
      if (!VOk) return false;
      V.insert(VName, VMember);
      SkipSpace();
      if (FAt == FEnd) return Fail(QStringLiteral("the object is not closed"));
      if (*FAt == '}') {
        ++FAt;
        PValue = V;
        return true;
      }
      if (*FAt != ',') return Fail(QStringLiteral("',' or '}' is expected"));
      ++FAt;
    }
  }

  bool Array(QJsonValue& PValue, int PDepth) {
    if (PDepth > RequestInput::kMaxDepth) return Fail(QStringLiteral("nested too deeply"));
    ++FAt;
    QJsonArray V;
    SkipSpace();
    if (FAt != FEnd && *FAt == ']') {
      ++FAt;
      PValue = V;
      return true;
    }
    for (;;) {
      SkipSpace();
      FPath.push_back(QStringLiteral("[%1]").arg(V.size()));
      QJsonValue VItem;
      const bool VOk = Value(VItem, PDepth);
      FPath.pop_back();
      if (!VOk) return false;
      V.append(VItem);
      SkipSpace();
      if (FAt == FEnd) return Fail(QStringLiteral("the array is not closed"));
      if (*FAt == ']') {
        ++FAt;
        PValue = V;
        return true;
      }
      if (*FAt != ',') return Fail(QStringLiteral("',' or ']' is expected"));
      ++FAt;
    }
  }

  static bool Digit(char P) { return P >= '0' && P <= '9'; }

  bool Number(QJsonValue& PValue) {
    const char* VStart = FAt;
    if (FAt != FEnd && *FAt == '-') ++FAt;
    if (FAt == FEnd || !Digit(*FAt)) return Fail(QStringLiteral("unexpected character"));
    if (*FAt == '0') {
      ++FAt;
      if (FAt != FEnd && Digit(*FAt)) return Fail(QStringLiteral("a number has no leading zero"));
    } else {
      while (FAt != FEnd && Digit(*FAt)) ++FAt;
    }
    if (FAt != FEnd && *FAt == '.') {
      ++FAt;
      if (FAt == FEnd || !Digit(*FAt))
        return Fail(QStringLiteral("a fraction needs a digit after '.'"));
      while (FAt != FEnd && Digit(*FAt)) ++FAt;
    }
    if (FAt != FEnd && (*FAt == 'e' || *FAt == 'E')) {
      ++FAt;
      if (FAt != FEnd && (*FAt == '+' || *FAt == '-')) ++FAt;
      if (FAt == FEnd || !Digit(*FAt)) return Fail(QStringLiteral("an exponent needs a digit"));
      while (FAt != FEnd && Digit(*FAt)) ++FAt;
    }
    // A whole number within 64 bits is kept exact, as Qt keeps it.
    if (std::none_of(VStart, FAt, [](char C) { return C == '.' || C == 'e' || C == 'E'; })) {
      qint64 VWhole = 0;
      const auto [VEnd, VWholeError] = std::from_chars(VStart, FAt, VWhole);
      if (VEnd == FAt && VWholeError == std::errc()) {
        PValue = VWhole;
        return true;
      }
    }
    double V = 0;
    const auto [VPtr, VError] = std::from_chars(VStart, FAt, V);
    if (VPtr != FAt || VError != std::errc() || !std::isfinite(V)) {
      // Too small for a double is zero still (a negative exponent, or no whole part);
      // too large is no number the gateway can hold.
      const std::string_view VText(VStart, size_t(FAt - VStart));
      const bool VTiny = VText.find("e-") != std::string_view::npos ||
                         VText.find("E-") != std::string_view::npos ||
                         VText.starts_with("0.") || VText.starts_with("-0.");
      if (VError == std::errc::result_out_of_range && VTiny) {
        PValue = 0.0;
        return true;
      }
      return FailText(QStringLiteral("holds a number out of range"));
    }
    PValue = V;
    return true;
  }

  static int Hex(char P) {
    if (P >= '0' && P <= '9') return P - '0';
    if (P >= 'a' && P <= 'f') return P - 'a' + 10;
    if (P >= 'A' && P <= 'F') return P - 'A' + 10;
    return -1;
  }

  bool Unit(char16_t& PUnit) {
    if (FEnd - FAt < 4) return Fail(QStringLiteral("\\u needs four hexadecimal digits"));
    int V = 0;
    for (int i = 0; i < 4; ++i) {
      const int D = Hex(FAt[i]);
      if (D < 0) return Fail(QStringLiteral("\\u needs four hexadecimal digits"));
      V = V * 16 + D;
    }
    FAt += 4;
    PUnit = char16_t(V);
    return true;
  }

  // The length of the UTF-8 sequence at FAt (shortest form, no surrogate, at most
  // U+10FFFF), or 0.
  int Utf8Length() const {
    const auto B = [&](qsizetype i) { return static_cast<unsigned char>(FAt[i]); };
    const qsizetype VLeft = FEnd - FAt;
    const unsigned char C = B(0);
    const auto Cont = [&](qsizetype i) { return i < VLeft && (B(i) & 0xC0) == 0x80; };
    if (C >= 0xC2 && C <= 0xDF) return Cont(1) ? 2 : 0;
    if (C >= 0xE0 && C <= 0xEF) {
      if (!Cont(1) || !Cont(2)) return 0;
      if (C == 0xE0 && B(1) < 0xA0) return 0;   // overlong
      if (C == 0xED && B(1) >= 0xA0) return 0;  // a surrogate
      return 3;
    }
    if (C >= 0xF0 && C <= 0xF4) {
      if (!Cont(1) || !Cont(2) || !Cont(3)) return 0;
      if (C == 0xF0 && B(1) < 0x90) return 0;   // overlong
      if (C == 0xF4 && B(1) >= 0x90) return 0;  // beyond U+10FFFF
      return 4;
    }
    return 0;
  }

  bool String(QString& PText) {
    ++FAt;
    QString V;
    const char* VRun = FAt;  // plain bytes not yet copied
    const auto Flush = [&] {
      V += QString::fromUtf8(VRun, qsizetype(FAt - VRun));
    };
    for (;;) {
      if (FAt == FEnd) return Fail(QStringLiteral("the string is not closed"));
      const unsigned char C = static_cast<unsigned char>(*FAt);
      if (C == '"') {
        Flush();
        ++FAt;
        PText = V;
        return true;
      }
      if (C < 0x20)
        return Fail(QStringLiteral("a control character must be escaped inside a string"));
      if (C >= 0x80) {
        const int VLength = Utf8Length();
        if (!VLength) return FailText(QStringLiteral("holds bytes that are not UTF-8"));
        FAt += VLength;
        continue;
      }
      if (C != '\\') {
        ++FAt;
        continue;
      }
      Flush();
      ++FAt;
      if (FAt == FEnd) return Fail(QStringLiteral("the string is not closed"));
      const char E = *FAt++;
      switch (E) {
        case '"': V += u'"'; break;
        case '\\': V += u'\\'; break;
        case '/': V += u'/'; break;
        case 'b': V += u'\b'; break;
        case 'f': V += u'\f'; break;
        case 'n': V += u'\n'; break;
        case 'r': V += u'\r'; break;
        case 't': V += u'\t'; break;
        case 'u': {
          char16_t VHigh = 0;
          if (!Unit(VHigh)) return false;
          if (QChar::isLowSurrogate(VHigh))
            return FailText(QStringLiteral("holds a lone surrogate escape (\\u%1)")
                                .arg(int(VHigh), 4, 16, QLatin1Char('0')));
          if (QChar::isHighSurrogate(VHigh)) {
            char16_t VLow = 0;
            if (FEnd - FAt < 2 || FAt[0] != '\\' || FAt[1] != 'u')
              return FailText(QStringLiteral("holds a lone surrogate escape (\\u%1)")
                                  .arg(int(VHigh), 4, 16, QLatin1Char('0')));
            FAt += 2;
            if (!Unit(VLow)) return false;
            if (!QChar::isLowSurrogate(VLow))
              return FailText(QStringLiteral("holds a lone surrogate escape (\\u%1)")
                                  .arg(int(VHigh), 4, 16, QLatin1Char('0')));
            V += QChar(VHigh);
            V += QChar(VLow);
          } else {
            V += QChar(VHigh);
          }
          break;
        }
        default:
          --FAt;
          return Fail(QStringLiteral("unknown escape \\%1").arg(QLatin1Char(E)));
      }
      VRun = FAt;
    }
  }

  const char* FAt;
  const char* FBegin;
  const char* FEnd;
  QString FError;
  std::vector<QString> FPath;
};

bool ValidUtf8(const QByteArray& P) {
  // A round trip keeps exactly the text that is UTF-8 (Qt turns anything else into
  // U+FFFD, which a real U+FFFD survives, so the bytes are compared).
  return QString::fromUtf8(P).toUtf8() == P;
}

}  // namespace

namespace RequestInput {

std::optional<QJsonValue> ReadJson(const QByteArray& PText, QString& PError) {
  return TStrictReader(PText).Read(PError);
}

bool IsUtf8(const QByteArray& PBytes) { return ValidUtf8(PBytes); }

namespace {
// Each raw "name=value" of PTarget's query whose name is PName, in order.
QByteArray RawQueryValue(const QByteArray& PTarget, std::string_view PName, bool& PFound) {
  PFound = false;
  const qsizetype VMark = PTarget.indexOf('?');
  if (VMark < 0) return {};
  const QByteArray VName(PName.data(), qsizetype(PName.size()));
  for (const QByteArray& VItem : PTarget.mid(VMark + 1).split('&')) {
    const qsizetype VEqual = VItem.indexOf('=');
    const QByteArray VKey = QByteArray::fromPercentEncoding(VEqual < 0 ? VItem : VItem.left(VEqual));
    if (VKey != VName) continue;
    PFound = true;
    return VEqual < 0 ? QByteArray() : QByteArray::fromPercentEncoding(VItem.mid(VEqual + 1));
  }
  return {};
}
}  // namespace

std::optional<QString> QueryValue(const QByteArray& PTarget, std::string_view PName, QString& PError) {
  bool VFound = false;
  const QByteArray V = RawQueryValue(PTarget, PName, VFound);
  if (!VFound) return std::nullopt;
  if (!ValidUtf8(V)) {
    PError = QStringLiteral("the query parameter \"%1\" holds bytes that are not UTF-8")
                 .arg(QLatin1String(PName.data(), qsizetype(PName.size())));
    return std::nullopt;
  }
  return QString::fromUtf8(V);
}

bool HasQueryItem(const QByteArray& PTarget, std::string_view PName) {
  bool VFound = false;
  RawQueryValue(PTarget, PName, VFound);
  return VFound;
}

std::optional<qint64> WholeNumber(const QString& PText, qint64 PLow, qint64 PHigh) {
  if (PText.isEmpty() || PText.size() > 18) return std::nullopt;
  qint64 V = 0;
  for (const QChar C : PText) {
    if (C < u'0' || C > u'9') return std::nullopt;
    V = V * 10 + (C.unicode() - u'0');
  }
  if (V < PLow || V > PHigh) return std::nullopt;
  return V;
}

}  // namespace RequestInput
