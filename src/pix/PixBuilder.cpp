#include "pix/PixBuilder.h"

#include <QList>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

#include <cmath>
#include <optional>

namespace {

const QString kErrorPrefix = QStringLiteral("ocorreu um erro: ");

// The base letter of a character whose canonical decomposition is an ASCII character
// followed by combining marks only ("ç" -> "c", "Ã" -> "A"); 0 when there is none.
char16_t AsciiBase(char32_t PCode) {
  const QString decomposed = QString::fromUcs4(&PCode, 1).normalized(QString::NormalizationForm_D);
  if (decomposed.isEmpty() || decomposed.size() == 1) return 0;
  const char16_t base = decomposed[0].unicode();
  if (base >= 0x80 || !QChar::isLetter(base)) return 0;
  for (qsizetype i = 1; i < decomposed.size(); ++i) {
    if (decomposed[i].category() != QChar::Mark_NonSpacing) return 0;
  }
  return base;
}

// `PWritten`, when given, is the value as the code would carry it, when that differs
// from what was typed (the amount).
QString TooLong(const QString& PField, qsizetype PLength, int PMaximum,
                const QString& PWritten = QString()) {
  const QString field = u'"' + PField + u'"' +
                        (PWritten.isEmpty() ? QString() : QStringLiteral(" (") + PWritten + u')');
  return kErrorPrefix +
         QStringLiteral("o campo %1 tem %2 caracteres; o código PIX admite no máximo %3")
             .arg(field)
             .arg(PLength)
             .arg(PMaximum);
}

// C0 controls, DEL and C1 controls.
bool IsControl(char32_t PCode) { return PCode < 0x20 || (PCode >= 0x7F && PCode <= 0x9F); }

// The first character of `PText` the code must not carry, if any: control characters
// (C0, DEL, C1) anywhere, and with `PAsciiOnly` anything outside ASCII.
std::optional<char32_t> RefusedCharacter(const QString& PText, bool PAsciiOnly) {
  for (const char32_t code : PText.toUcs4()) {
    if (IsControl(code) || (PAsciiOnly && code >= 0x80)) return code;
  }
  return std::nullopt;
}

QString Refused(const QString& PField, char32_t PCode) {
  // A control character is shown by its number, since it cannot be seen.
  const QString shown =
      IsControl(PCode)
          ? QStringLiteral("U+") +
                QStringLiteral("%1").arg(uint(PCode), 4, 16, QLatin1Char('0')).toUpper()
          : u'"' + QString::fromUcs4(&PCode, 1) + u'"';
  return kErrorPrefix +
         QStringLiteral("o campo \"%1\" contém o caractere %2, que o código PIX não admite")
             .arg(PField, shown);
}

// The amount in hundredths, parsed as the amount field formats it. Returns false for
// anything else; the caller reports the text.
bool ParseAmount(const QString& PText, const QLocale& PLocale, qint64& PCents) {
  const QString text = PText.trimmed();
  const QString localeSeparator = PLocale.decimalPoint();
  qsizetype separatorAt = -1;
  qsizetype separatorLength = 0;
  for (qsizetype i = 0; i < text.size();) {
    const QChar c = text[i];
    if (c >= u'0' && c <= u'9') {
      ++i;
      continue;
    }
    qsizetype length = 0;
    if (c == u',')
      length = 1;
    else if (!localeSeparator.isEmpty() && QStringView(text).sliced(i).startsWith(localeSeparator))
      length = localeSeparator.size();
    if (length == 0 || separatorAt >= 0) return false;
    separatorAt = i;
    separatorLength = length;
    i += length;
  }
  const QString integer = separatorAt < 0 ? text : text.left(separatorAt);
  const QString fraction = separatorAt < 0 ? QString() : text.mid(separatorAt + separatorLength);
  if (integer.isEmpty() && fraction.isEmpty()) return false;
  // Where "," is not the decimal separator it may group thousands: "1,234" is ambiguous.
  if (separatorAt >= 0 && text[separatorAt] == u',' && localeSeparator != QStringLiteral(",") &&
      fraction.size() == 3)
    return false;
  // Fourteen integer digits keep the value and its four decimals well inside 64 bits.
  if (integer.size() > 14) return false;

  // Four decimals first (the currency's precision, ties to even), then two for the
  // code (ties away from zero), as the amount field's formatting does.
  const QString four = (fraction + QStringLiteral("0000")).left(4);
  qint64 tenThousandths = integer.toLongLong() * 10000 + four.toLongLong();
  if (fraction.size() > 4) {
    const QStringView rest = QStringView(fraction).sliced(4);
    const int first = rest[0].unicode() - u'0';
    bool beyond = false;
    for (qsizetype i = 1; i < rest.size(); ++i) beyond = beyond || rest[i] != u'0';
    if (first > 5 || (first == 5 && (beyond || (tenThousandths % 2) == 1))) ++tenThousandths;
  }
  PCents = tenThousandths / 100 + ((tenThousandths % 100) >= 50 ? 1 : 0);
  return true;
}

// Check digits of the CPF and CNPJ: each is 11 minus the weighted sum of the digits
// before it modulo 11, 0 when that is 10 or more.
bool CheckDigitsValid(const QString& PDigits, const QList<QList<int>>& PWeights) {
  for (const QList<int>& weights : PWeights) {
    int sum = 0;
    for (qsizetype i = 0; i < weights.size(); ++i) sum += (PDigits[i].unicode() - u'0') * weights[i];
    const int rest = sum % 11;
    const int digit = rest < 2 ? 0 : 11 - rest;
    if (PDigits[weights.size()].unicode() - u'0' != digit) return false;
  }
  // A row of one repeated digit passes the arithmetic but names nobody.
  return PDigits.count(PDigits[0]) != PDigits.size();
}

bool CpfValid(const QString& PDigits) {
  return CheckDigitsValid(PDigits, {{10, 9, 8, 7, 6, 5, 4, 3, 2}, {11, 10, 9, 8, 7, 6, 5, 4, 3, 2}});
}

bool CnpjValid(const QString& PDigits) {
  return CheckDigitsValid(PDigits, {{5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2},
                                    {6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2}});
}

bool AllDigits(const QString& PText) {
  return !PText.isEmpty() &&
         std::all_of(PText.begin(), PText.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// The directory's forms of an e-mail and a random key.
const QRegularExpression& EmailPattern() {
  static const QRegularExpression pattern(QStringLiteral(
      R"(^[a-z0-9.!#$&'*+/=?^_`{|}~-]+@[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?(?:\.[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?)+$)"));
  return pattern;
}

const QRegularExpression& UuidPattern() {
  static const QRegularExpression pattern(
      QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
  return pattern;
}

// Blanks only: a key is typed, pasted or loaded with them around it.
QString WithoutOuterBlanks(const QString& PText) {
  qsizetype first = 0;
  qsizetype last = PText.size();
  while (first < last && PText[first] == u' ') ++first;
  while (last > first && PText[last - 1] == u' ') --last;
  return PText.mid(first, last - first);
}

}  // namespace

QString PixAscii(const QString& strData) {
  QString result;
  result.reserve(strData.size());
  for (qsizetype i = 0; i < strData.size(); ++i) {
    char32_t code = strData[i].unicode();
    if (QChar::isHighSurrogate(code) && i + 1 < strData.size() &&
        QChar::isLowSurrogate(strData[i + 1].unicode())) {
      code = QChar::surrogateToUcs4(strData[i].unicode(), strData[i + 1].unicode());
      ++i;
    }
    if (code < 0x80) {
      result += QChar(char16_t(code));
    } else if (const char16_t base = AsciiBase(code)) {
      result += QChar(base);
    } else {
      result += u'?';
    }
  }
  return result;
}

QString ReturnLengthAndString(const QString& strData) {
  const QString ascii = PixAscii(strData);
  return StrZero(2, double(ascii.size())) + ascii;
}

QString StrZero(int Tam, double Num) {
  QString number = QString::number(Num, 'f', 0);
  if (number.size() < Tam) number.prepend(QString(Tam - number.size(), u'0'));
  return number;
}

quint16 Crc16(const QString& texto, quint16 Polynom, quint16 Seed) {
  quint16 crc = Seed;
  for (const QChar c : texto) {
    crc ^= quint16((c.unicode() & 0xFF) << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x8000) ? quint16((crc << 1) ^ Polynom) : quint16(crc << 1);
  }
  return crc;
}

QString PixCrcText(quint16 PCrc) {
  return QStringLiteral("%1").arg(PCrc, 4, 16, QLatin1Char('0')).toUpper();
}

TPixKey PixKeyNormalized(const QString& PKey) {
  TPixKey key;
  const QString text = WithoutOuterBlanks(PKey);
  const auto accept = [&key](TPixKeyKind PKind, const QString& PForm) {
    key.FKind = PKind;
    key.FKey = PForm;
    return key;
  };
  const auto refuse = [&key, &text](const char* PWhat) {
    key.FReason = QStringLiteral("a Chave Pix \"%1\" %2").arg(text, QString::fromUtf8(PWhat));
    return key;
  };

  if (text.contains(u'@')) {
    const QString email = text.toLower();
    if (email.size() <= 77 && EmailPattern().match(email).hasMatch())
      return accept(TPixKeyKind::Email, email);
    return refuse("não é um e-mail válido");
  }
  if (UuidPattern().match(text.toLower()).hasMatch())
    return accept(TPixKeyKind::Random, text.toLower());

  // Punctuation people write numbers with; anything else is not a number key.
  QString digits;
  bool phonePunctuation = false;
  bool plus = false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c >= u'0' && c <= u'9')
      digits += c;
    else if (c == u'+' && i == 0)
      plus = true;
    else if (c == u'(' || c == u')')
      phonePunctuation = true;
    else if (c != u' ' && c != u'.' && c != u'-' && c != u'/')
      return refuse("não é CPF, CNPJ, telefone, e-mail nem chave aleatória");
  }
  if (!AllDigits(digits)) return refuse("não é CPF, CNPJ, telefone, e-mail nem chave aleatória");

  // A phone: "+55", or parentheses around the area code, or the country code written
  // in front of a national number without its "+".
  const bool national = digits.size() == 10 || digits.size() == 11;
  const bool withCountry = (digits.size() == 12 || digits.size() == 13) && digits.startsWith(QStringLiteral("55"));
  if (plus || phonePunctuation || withCountry) {
    QString number = digits;
    if (plus || withCountry) {
      if (!number.startsWith(QStringLiteral("55")))
        return refuse("não é um telefone do Brasil (+55)");
      number = number.mid(2);
    } else if (!national) {
      return refuse("não é um telefone válido (DDD e número, 10 ou 11 dígitos)");
    }
    if ((number.size() != 10 && number.size() != 11) || number[0] == u'0' || number[1] == u'0')
      return refuse("não é um telefone válido (DDD e número, 10 ou 11 dígitos)");
    return accept(TPixKeyKind::Phone, QStringLiteral("+55") + number);
  }
  // Check digits that do not hold make the key doubtful, not unusable: the code is built
  // with the digits as given (as the payment norm's own examples are) and the host warns.
  const auto doubtful = [&key, &text](const char* PWhat) {
    key.FWarning = QStringLiteral("a Chave Pix \"%1\" %2").arg(text, QString::fromUtf8(PWhat));
  };
  if (digits.size() == 11) {
    if (!CpfValid(digits)) doubtful("não é um CPF válido (dígitos verificadores)");
    return accept(TPixKeyKind::CPF, digits);
  }
  if (digits.size() == 14) {
    if (!CnpjValid(digits)) doubtful("não é um CNPJ válido (dígitos verificadores)");
    return accept(TPixKeyKind::CNPJ, digits);
  }
  return refuse("não é CPF, CNPJ, telefone, e-mail nem chave aleatória");
}

TPixPayloadResult BuildPixPayload(const QString& pmChave, const QString& pmDescritivo,
                                  const QString& pmValorPix, const QString& pmTXID,
                                  const QString& pmMerchant, const QString& pmCidade,
                                  const QLocale& PLocale) {
  TPixPayloadResult result;
  if (WithoutOuterBlanks(pmChave).isEmpty()) {
    result.FError = QStringLiteral("Chave Pix não pode ser em branco");
    result.FKeyMissing = true;
    return result;
  }

  // The key reaches the code as typed: transliterating it would name another receiver.
  // No text may carry a control character (the norm's character set is printable ASCII).
  const struct {
    const char* FField;
    const QString& FText;
    bool FAsciiOnly;
  } texts[] = {
      {"Chave Pix", pmChave, true},     {"Descritivo", pmDescritivo, false},
      {"Identificador", pmTXID, false}, {"Nome do recebedor", pmMerchant, false},
      {"Cidade", pmCidade, false},
  };
  for (const auto& text : texts) {
    if (const auto code = RefusedCharacter(text.FText, text.FAsciiOnly)) {
      result.FError = Refused(QString::fromUtf8(text.FField), *code);
      return result;
    }
  }

  // A payer's bank finds the receiver only by a key in the directory's own form.
  const TPixKey key = PixKeyNormalized(pmChave);
  if (key.FKey.isEmpty()) {
    result.FError = kErrorPrefix + key.FReason;
    return result;
  }

  // Every length must fit two digits: a three-digit length would shift every object
  // after it and the code would no longer be readable.
  constexpr int kMax = nuntio::kPixMaxValueLength;
  const QString gui = QString::fromLatin1(nuntio::kPixGui);
  const qsizetype keyLength = key.FKey.size();
  const qsizetype descriptionLength = PixAscii(pmDescritivo).size();
  QString account =
      QStringLiteral("0014") + gui + QStringLiteral("01") + ReturnLengthAndString(key.FKey);
  if (!pmDescritivo.isEmpty())
    account += QStringLiteral("02") + ReturnLengthAndString(pmDescritivo);
  if (account.size() > kMax) {
    // "0014", the identifier, "01" and two length digits; "02" and two more with a description.
    const int fixed = 22 + (pmDescritivo.isEmpty() ? 0 : 4);
    result.FError = pmDescritivo.isEmpty()
                        ? TooLong(QStringLiteral("Chave Pix"), keyLength, kMax - fixed)
                        : TooLong(QStringLiteral("Chave Pix + Descritivo"),
                                  keyLength + descriptionLength, kMax - fixed);
    return result;
  }

  const QString identifier = pmTXID.isEmpty() ? QStringLiteral("***") : pmTXID;

  qint64 cents = 0;
  if (!ParseAmount(pmValorPix, PLocale, cents)) {
    result.FError = kErrorPrefix + QStringLiteral("'%1' não é um valor válido").arg(pmValorPix);
    return result;
  }
  const QString amount = QString::number(cents / 100) + u'.' +
                         QStringLiteral("%1").arg(cents % 100, 2, 10, QLatin1Char('0'));
  if (amount.size() > nuntio::kPixMaxAmountLength) {
    result.FError =
        TooLong(QStringLiteral("Valor"), amount.size(), nuntio::kPixMaxAmountLength, amount);
    return result;
  }

  const QString merchant = pmMerchant.isEmpty() ? QStringLiteral("ANONIMO") : pmMerchant;
  const QString city = pmCidade.isEmpty() ? QStringLiteral("CIDADE") : pmCidade;
  const struct {
    const char* FField;
    qsizetype FLength;
    int FMax;
  } limits[] = {
      {"Nome do recebedor", PixAscii(merchant).size(), kMax},
      {"Cidade", PixAscii(city).size(), kMax},
      {"Identificador", PixAscii(identifier).size(), kMax - 4},  // inside object "62"
  };
  for (const auto& limit : limits) {
    if (limit.FLength > limit.FMax) {
      result.FError = TooLong(QString::fromUtf8(limit.FField), limit.FLength, limit.FMax);
      return result;
    }
  }

  result.FKey = key.FKey;
  result.FAmount = amount;
  result.FWarning = key.FWarning;
  const QString reference = QStringLiteral("05") + ReturnLengthAndString(identifier);
  result.FPayload = QStringLiteral("000201") + QStringLiteral("26") +
                    StrZero(2, double(account.size())) + account + QStringLiteral("52040000") +
                    QStringLiteral("5303986") + QStringLiteral("54") +
                    ReturnLengthAndString(amount) + QStringLiteral("5802BR") +
                    QStringLiteral("59") + ReturnLengthAndString(merchant) + QStringLiteral("60") +
                    ReturnLengthAndString(city) + QStringLiteral("62") +
                    StrZero(2, double(reference.size())) + reference + QStringLiteral("6304");
  return result;
}

QString PixCode(const TPixPayloadResult& PPayload) {
  if (!PPayload.ok() || PPayload.FPayload.isEmpty()) return QString();
  return PPayload.FPayload + PixCrcText(Crc16(PPayload.FPayload));
}
