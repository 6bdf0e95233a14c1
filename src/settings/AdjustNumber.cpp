#include "settings/AdjustNumber.h"

#include "base/Diversos.h"
#include "base/Languages.h"
#include "base/NuntioException.h"

namespace {
const QString kContactSuffix = QStringLiteral("@c.us");
const QString kGroupSuffix = QStringLiteral("@g.us");

// True when PNum holds nothing but digits and the marks people type between them.
bool OnlyDigitsAndSeparators(const QString& PNum) {
  for (QChar c : PNum) {
    if (c >= u'0' && c <= u'9') continue;
    if (c == u' ' || c == u'(' || c == u')' || c == u'-' || c == u'+' || c == u'.') continue;
    return false;
  }
  return true;
}
}  // namespace

TNuntioAdjusteNumber::TNuntioAdjusteNumber(QObject* AOwner) : FOwner(AOwner) {}

QString TNuntioAdjusteNumber::FormatIn(const QString& PNum) {
  QString result = PNum;
  if (FAutoAdjust) {
    const int L = FLengthDDD + FLengthPhone;
    const int X = FAllowOneDigit ? 1 : 0;
    QString digits = TrazApenasNumeros(PNum);
    const int n = digits.size();
    if (n < L) {
      result.clear();
    } else if (n <= L + X) {
      const QString ddi = QString::number(FDDIDefault);
      if (digits.left(FLengthDDI) != ddi) digits.prepend(ddi);
      result = digits + kContactSuffix;
    } else if (const QString ddi = QString::number(FDDIDefault);
               (n == FLengthDDI + L || n == FLengthDDI + L + 1) && digits.startsWith(ddi) &&
               OnlyDigitsAndSeparators(PNum)) {
      // A full number as the hint shows it ("+55 (11) 98765-4321", "5511987654321"):
      // the default country code, area code and subscriber number, typed without
      // the suffix. Anything else this long passes through unchanged.
      result = digits + kContactSuffix;
    }
  }
  if (result.isEmpty()) throw TNuntioException(Txt_Number_Invalid());
  SetPhone(result);
  return result;
}

QString TNuntioAdjusteNumber::FormatOut(const QString& PNum) const {
  const QString ddi = PNum.left(FLengthDDI);
  const QString ddd = PNum.mid(FLengthDDI, FLengthDDD);
  const QString rest = PNum.mid(FLengthDDI + FLengthDDD);

  // The two masks of the readable form: '0' takes the next character of the
  // rest, anything else is a literal. The input carries no literals.
  const QString mask =
      rest.size() > 8 ? QStringLiteral("0.0000-0000") : QStringLiteral("0000-0000");
  QString formatted;
  formatted.reserve(mask.size() + rest.size());
  qsizetype next = 0;
  for (QChar m : mask) {
    if (m == u'0')
      formatted += next < rest.size() ? rest.at(next++) : QChar(u' ');
    else
      formatted += m;
  }
  // Never drop digits of an unusually long number: keep what the mask could not place.
  if (next < rest.size()) formatted += rest.mid(next);

  return QStringLiteral("+") + ddi + QStringLiteral(" (") + ddd + QStringLiteral(") ") + formatted;
}

void TNuntioAdjusteNumber::SetPhone(const QString& Pnumero) {
  FLastType = TTypeNumber::TypUndefined;
  FLastDDI.clear();
  FLastDDD.clear();
  FLastNumber.clear();
  FLastNumberFormat.clear();

  FLastAdjustDt = QDateTime::currentDateTime();
  FLastAdjuste = Pnumero;
  FLastNumberFormat = Pnumero;

  if (Pnumero.contains(kGroupSuffix))
    FLastType = TTypeNumber::TypGroup;
  else if (Pnumero.size() == FLengthDDI + FLengthDDD + FLengthPhone + kContactSuffix.size())
    FLastType = TTypeNumber::TypContact;

  if (FLastType != TTypeNumber::TypContact) return;
  FLastDDI = Pnumero.left(FLengthDDI);
  FLastDDD = Pnumero.mid(FLengthDDI, FLengthDDD);
  FLastNumber = Pnumero.mid(FLengthDDI + FLengthDDD, FLengthPhone);
  FLastNumberFormat = FormatOut(FLastDDI + FLastDDD + FLastNumber);
}
