#pragma once

// Reads a text of separator-delimited lines into a small in-memory table: the first
// line names the columns, every further line is one row. The page script's version
// header goes through it.

#include <QList>
#include <QString>
#include <QStringList>

// A table of text columns, each holding at most TamPdr characters.
class TCSVTable final {
 public:
  static constexpr int TamPdr = 100;

  const QStringList& FieldNames() const { return FFieldNames; }
  qsizetype RecordCount() const { return FRows.size(); }
  // Column of a field name, compared without regard to case; -1 when absent.
  qsizetype FieldIndex(const QString& PName) const;
  // The value of a field in a row; throws TNuntioException when the field or the
  // row does not exist.
  QString FieldByName(qsizetype PRow, const QString& PName) const;
  const QList<QStringList>& Rows() const { return FRows; }

 private:
  friend class TCSVImport;
  QStringList FFieldNames;
  QList<QStringList> FRows;
};

class TCSVImport final {
 public:
  TCSVImport() = default;

  QChar Separador() const { return FSeparador; }
  void SetSeparador(QChar PValue) { FSeparador = PValue; }
  const TCSVTable& Registros() const { return FRegistros; }

  // Imports `PText`: line 1 gives the columns (blanks before a name skipped, quoted
  // text may hold the separator and keeps its quotes, empty names dropped); each
  // further line gives one row, values trimmed, in column order, surplus values
  // ignored. Two separators in a row keep an empty value between them; an empty value
  // at the start or end of a line is dropped. False, with an empty table, when the
  // text has no lines or no column names, or when a value is longer than TamPdr.
  bool ImportarCSV_viaTexto(const QString& PText);
  // The same for a file's contents (UTF-8, or as its byte-order mark says); false
  // when the file does not exist or cannot be read.
  bool ImportarCSV_viaArquivo(const QString& PFileName);

 private:
  void ZerarTudo();
  QStringList Dividir(const QString& PLine, bool PSkipLeadingBlanks) const;
  bool CriarCampos(const QString& PLine);
  bool CriarValor(QString PLine);

  QChar FSeparador = QLatin1Char(';');
  QStringList FLinhas;
  TCSVTable FRegistros;
};

// Splits a text into lines at CR LF, LF or CR; a final line break adds no line.
QStringList SplitTextLines(const QString& PText);
// Decodes file bytes: a byte-order mark selects UTF-8 or UTF-16, otherwise UTF-8.
QString DecodeTextBytes(const QByteArray& PBytes);
