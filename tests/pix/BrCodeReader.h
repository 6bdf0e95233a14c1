#pragma once

// Reads a BR Code back the way a payer's app does, written apart from the builder: the
// top-level id/length/value objects must cover the whole text, the merchant account
// (26) and additional data (62) templates are read as nested objects, and the text
// must end in "6304" and a CRC-16/CCITT-FALSE of everything before it. For the tests
// only.

#include <QMap>
#include <QString>

struct TBrCode final {
  bool FValid = false;
  QString FError;
  QMap<QString, QString> FTop;       // id -> value
  QMap<QString, QString> FAccount;   // inside "26"
  QMap<QString, QString> FAdditional;  // inside "62"
};

namespace brcode_reader {

inline bool ReadObjects(const QString& PText, QMap<QString, QString>& POut, QString& PError) {
  int LPos = 0;
  while (LPos < PText.size()) {
    if (PText.size() - LPos < 4) {
      PError = QStringLiteral("truncated object at %1").arg(LPos);
      return false;
    }
    const QString LId = PText.mid(LPos, 2);
    bool LOk = false;
    const int LLength = PText.mid(LPos + 2, 2).toInt(&LOk);
    if (!LOk || !PText[LPos + 2].isDigit() || !PText[LPos + 3].isDigit() ||
        LPos + 4 + LLength > PText.size() || POut.contains(LId)) {
      PError = QStringLiteral("bad object %1 at %2").arg(LId).arg(LPos);
      return false;
    }
    POut.insert(LId, PText.mid(LPos + 4, LLength));
    LPos += 4 + LLength;
  }
  return true;
}

inline QString Crc(const QByteArray& PBytes) {
  unsigned LCrc = 0xFFFF;
  for (const char LByte : PBytes) {
    LCrc ^= static_cast<unsigned char>(LByte) << 8;
    for (int LBit = 0; LBit < 8; ++LBit) LCrc = (LCrc & 0x8000) ? ((LCrc << 1) ^ 0x1021) & 0xFFFF : (LCrc << 1) & 0xFFFF;
  }
  return QStringLiteral("%1").arg(LCrc, 4, 16, QLatin1Char('0')).toUpper();
}

}  // namespace brcode_reader

inline TBrCode ReadBrCode(const QString& PCode) {
  TBrCode LCode;
  for (const QChar LChar : PCode)
    if (LChar.unicode() < 0x20 || LChar.unicode() > 0x7E) {
      LCode.FError = QStringLiteral("not printable ASCII");
      return LCode;
    }
  if (PCode.size() < 8 || PCode.mid(PCode.size() - 8, 4) != QStringLiteral("6304")) {
    LCode.FError = QStringLiteral("no CRC object at the end");
    return LCode;
  }
  if (brcode_reader::Crc(PCode.left(PCode.size() - 4).toLatin1()) != PCode.right(4)) {
    LCode.FError = QStringLiteral("CRC does not check");
    return LCode;
  }
  if (!brcode_reader::ReadObjects(PCode, LCode.FTop, LCode.FError) ||
      !brcode_reader::ReadObjects(LCode.FTop.value(QStringLiteral("26")), LCode.FAccount, LCode.FError) ||
      !brcode_reader::ReadObjects(LCode.FTop.value(QStringLiteral("62")), LCode.FAdditional, LCode.FError))
    return LCode;
  if (LCode.FTop.value(QStringLiteral("00")) != QStringLiteral("01") ||
      LCode.FAccount.value(QStringLiteral("00")).compare(QStringLiteral("br.gov.bcb.pix"), Qt::CaseInsensitive) != 0) {
    LCode.FError = QStringLiteral("not a PIX code");
    return LCode;
  }
  LCode.FValid = true;
  return LCode;
}
