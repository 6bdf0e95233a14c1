/*
 * Turns separator-delimited text into a table of strings. Bytes are decoded, the text is cut into
 * lines, the first line becomes the column names and each later line a row. An import first clears
 * the previous result and clears again when a line is refused, so the table ends up either
 * complete or empty. Column names must be set before rows are added, because their count fixes the
 * width of a row.
 */
#include "provisioning/CSVImport.h"

#include "base/NuntioException.h"

#include <QFile>
#include <QStringDecoder>

QStringList SplitTextLines(const QString& PText) {
  QStringList LLines;
  qsizetype LStart = 0;
  const qsizetype LSize = PText.size();
  for (qsizetype I = 0; I < LSize; ++I) {
    const QChar LChar = PText.at(I);
    if (LChar != QLatin1Char('\r') && LChar != QLatin1Char('\n')) continue;
    // A blank line inside the text is kept as an empty string: "a\n\nb" gives "a", "" and "b".
    LLines.append(PText.mid(LStart, I - LStart));
    if (LChar == QLatin1Char('\r') && I + 1 < LSize && PText.at(I + 1) == QLatin1Char('\n')) ++I;
    LStart = I + 1;
  }
  if (LStart < LSize) LLines.append(PText.mid(LStart));
  return LLines;
}

QString DecodeTextBytes(const QByteArray& PBytes) {
  const std::optional<QStringConverter::Encoding> LEncoding =
      QStringConverter::encodingForData(PBytes);
  QStringDecoder LDecoder(LEncoding.value_or(QStringConverter::Utf8));
  QString LText = LDecoder.decode(PBytes);
  if (LText.startsWith(QChar(0xFEFF))) LText.remove(0, 1);
  return LText;
}

qsizetype TCSVTable::FieldIndex(const QString& PName) const {
  for (qsizetype I = 0; I < FFieldNames.size(); ++I) {
    if (FFieldNames[I].compare(PName, Qt::CaseInsensitive) == 0) return I;
  }
  return -1;
}

QString TCSVTable::FieldByName(qsizetype PRow, const QString& PName) const {
  const qsizetype LIndex = FieldIndex(PName);
  if (LIndex < 0) throw TNuntioException(QStringLiteral("Field '%1' not found").arg(PName));
  if (PRow < 0 || PRow >= FRows.size())
    throw TNuntioException(QStringLiteral("Record %1 not found").arg(PRow));
  // CriarValor gives each row one value per column, so an index found among the names also fits
  // the row.
  return FRows[PRow].value(LIndex);
}

void TCSVImport::ZerarTudo() {
  FLinhas.clear();
  FRegistros = TCSVTable();
}

// Either quote character opens a stretch in which the separator is plain text, until the same
// character comes again. An unclosed quote runs to the end of the line.
QStringList TCSVImport::Dividir(const QString& PLine, bool PSkipLeadingBlanks) const {
  QStringList LItems;
  QString LItem;
  QChar LQuote;
  bool LAtStart = true;
  const auto LFlush = [&] {
    // Empty items are dropped here, which is why CriarValor widens adjacent separators before it
    // calls this method.
    if (!LItem.isEmpty()) LItems.append(LItem);
    LItem.clear();
    LAtStart = true;
  };
  for (const QChar LChar : PLine) {
    if (!LQuote.isNull()) {
      LItem += LChar;
      if (LChar == LQuote) LQuote = QChar();
      continue;
    }
    if (LChar == FSeparador) {
      LFlush();
      continue;
    }
    if (LAtStart && PSkipLeadingBlanks && LChar == QLatin1Char(' ')) continue;
    LAtStart = false;
    if (LChar == QLatin1Char('"') || LChar == QLatin1Char('\'')) LQuote = LChar;
    LItem += LChar;
  }
  LFlush();
  return LItems;
}

bool TCSVImport::CriarCampos(const QString& PLine) {
  const QStringList LNames = Dividir(PLine, true);
  if (LNames.isEmpty()) return false;
  FRegistros.FFieldNames = LNames;
  return true;
}

bool TCSVImport::CriarValor(QString PLine) {
  // A blank between every two separators in a row keeps the empty value between them.
  // One pass: repeating a replace until none is left never ends when the separator is
  // itself a blank.
  QString LWidened;
  LWidened.reserve(PLine.size() * 2);
  for (qsizetype I = 0; I < PLine.size(); ++I) {
    LWidened.append(PLine[I]);
    if (PLine[I] == FSeparador && I + 1 < PLine.size() && PLine[I + 1] == FSeparador)
      LWidened.append(QLatin1Char(' '));
  }
  PLine = LWidened;
  // With ";" as separator, "a;;b" has become "a; ;b" and splits into "a", " " and "b"; trimming
  // then makes the middle value empty.
  const QStringList LValues = Dividir(PLine, false);
  QStringList LRow;
  const qsizetype LColumns = FRegistros.FFieldNames.size();
  LRow.reserve(LColumns);
  for (qsizetype I = 0; I < LColumns; ++I) {
    // A short line is padded: with three columns, "x;y" gives "x", "y" and "". An empty line
    // therefore still adds a row.
    const QString LValue = I < LValues.size() ? LValues[I].trimmed() : QString();
    // The length is checked after trimming, so blanks around a value do not count; 100 characters
    // pass and 101 refuse the whole import.
    if (LValue.size() > TCSVTable::TamPdr) return false;
    LRow.append(LValue);
  }
  FRegistros.FRows.append(LRow);
  return true;
}

bool TCSVImport::ImportarCSV_viaTexto(const QString& PText) {
  ZerarTudo();
  FLinhas = SplitTextLines(PText);
  if (FLinhas.isEmpty() || !CriarCampos(FLinhas.first())) {
    ZerarTudo();
    return false;
  }
  for (qsizetype I = 1; I < FLinhas.size(); ++I) {
    if (!CriarValor(FLinhas[I])) {
      ZerarTudo();
      return false;
    }
  }
  return true;
}

bool TCSVImport::ImportarCSV_viaArquivo(const QString& PFileName) {
  QFile LFile(PFileName);
  if (!LFile.exists() || !LFile.open(QIODevice::ReadOnly)) {
    ZerarTudo();
    return false;
  }
  return ImportarCSV_viaTexto(DecodeTextBytes(LFile.readAll()));
}
