// The PIX builder: any code it produces must pass our own BR Code parse (id, two-digit
// length, value, nested templates 26 and 62), carry only printable ASCII, end in a
// CRC that checks, and carry the key in the form the directory keeps it.

#include "FuzzSupport.h"
#include "pix/PixBuilder.h"

#include <QLocale>
#include <QMap>
#include <QRegularExpression>

namespace {

// Parses id/length/value objects covering the whole text; false when they do not.
bool ParseObjects(const QString& PText, QMap<QString, QString>& PObjects, QStringList& POrder) {
  // LPos stands at the start of an object on every pass. For "000201" the id is "00", the length 2
  // and the value "01", and LPos moves to 6, the end.
  qsizetype LPos = 0;
  while (LPos < PText.size()) {
    if (PText.size() - LPos < 4) return false;
    const QString LId = PText.mid(LPos, 2);
    bool LOk = false;
    const int LLength = PText.mid(LPos + 2, 2).toInt(&LOk);
    if (!LOk || LId.size() != 2 || !LId[0].isDigit() || !LId[1].isDigit()) return false;
    // toInt alone would also take a sign, reading "+5" as 5, so both length characters must be
    // digits themselves.
    if (!PText[LPos + 2].isDigit() || !PText[LPos + 3].isDigit()) return false;
    // mid() quietly returns a shorter string when the text runs out, so a length beyond the end
    // has to be caught before the value is taken.
    if (PText.size() - LPos - 4 < LLength) return false;
    // A repeated id would overwrite the earlier value in the map, so it counts as a parse failure.
    if (PObjects.contains(LId)) return false;
    PObjects.insert(LId, PText.mid(LPos + 4, LLength));
    POrder << LId;
    LPos += 4 + LLength;
  }
  // Empty text also gets here, with no objects; callers that need an object must check for it
  // themselves.
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* PData, std::size_t PSize) {
  if (PSize < 1 || PSize > 2048) return 0;
  // The locales differ in their decimal and grouping signs, so the same amount text is tried under
  // different readings.
  static const QLocale kLocales[] = {QLocale::c(), QLocale(QLocale::Portuguese, QLocale::Brazil),
                                     QLocale(QLocale::English, QLocale::UnitedStates),
                                     QLocale(QLocale::German, QLocale::Germany)};
  const QLocale& LLocale = kLocales[PData[0] % 4];
  // Fields pads the list to six, so the indexing below holds for short input; further fields are
  // ignored.
  const QList<QByteArray> LFields = fuzz::Fields(PData + 1, PSize - 1, 6);
  QStringList LTexts;
  for (int i = 0; i < 6; ++i) LTexts << QString::fromUtf8(LFields[i]);
  const TPixPayloadResult LResult =
      BuildPixPayload(LTexts[0], LTexts[1], LTexts[2], LTexts[3], LTexts[4], LTexts[5], LLocale);
  if (!LResult.ok()) {
    fuzz::Check(LResult.FPayload.isEmpty() && PixCode(LResult).isEmpty(), "failure has no code");
    return 0;
  }
  const QString LCode = PixCode(LResult);
  for (const QChar c : LCode)
    fuzz::Check(c.unicode() >= 0x20 && c.unicode() < 0x7F, "printable ASCII only", LCode);

  QMap<QString, QString> LTop;
  QStringList LOrder;
  fuzz::Check(ParseObjects(LCode, LTop, LOrder), "code parses as objects", LCode);
  // The empty test must come before first(), which needs a non-empty list; it also covers last()
  // below, since a failed check aborts.
  fuzz::Check(!LOrder.isEmpty() && LOrder.first() == "00" && LTop["00"] == "01",
              "format indicator first", LCode);
  fuzz::Check(LOrder.last() == "63" && LTop["63"].size() == 4, "CRC object last", LCode);
  // The CRC covers all but its own four characters, so the "6304" header before them is included.
  fuzz::Check(PixCrcText(Crc16(LCode.chopped(4))) == LTop["63"], "CRC checks", LCode);
  // This runs before the templates are read, because operator[] on the map would insert an empty
  // value for a missing id.
  for (const char* LId : {"26", "52", "53", "58", "59", "60", "62"})
    fuzz::Check(LTop.contains(LId), "mandatory object present", QString::fromLatin1(LId) + " " + LCode);

  QMap<QString, QString> LAccount;
  QStringList LAccountOrder;
  fuzz::Check(ParseObjects(LTop["26"], LAccount, LAccountOrder), "account template parses", LCode);
  fuzz::Check(LAccount["00"] == QLatin1String(nuntio::kPixGui), "account GUI", LCode);
  fuzz::Check(!LAccount["01"].isEmpty(), "key present", LCode);
  const TPixKey LKey = PixKeyNormalized(LTexts[0]);
  fuzz::Check(LAccount["01"] == LKey.FKey, "key in the directory's form", LCode);
  // Normalizing a second time must change nothing, or a key read back from a code could turn into
  // another one.
  fuzz::Check(PixKeyNormalized(LKey.FKey).FKey == LKey.FKey, "that form is kept as it is", LCode);

  QMap<QString, QString> LExtra;
  QStringList LExtraOrder;
  fuzz::Check(ParseObjects(LTop["62"], LExtra, LExtraOrder) && LExtra.contains("05"),
              "additional data template parses", LCode);
  // The amount is optional. "10.50" passes, while "10,50" fails whatever the locale chosen.
  if (LTop.contains("54")) {
    static const QRegularExpression kAmount(QStringLiteral("^[0-9]{1,10}\\.[0-9]{2}$"));
    fuzz::Check(kAmount.match(LTop["54"]).hasMatch(), "amount is digits with two decimals",
                LTop["54"]);
  }
  return 0;
}
