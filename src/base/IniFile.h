#pragma once

// The program's one settings-file class. Sections and keys are matched without
// regard to case, are written exactly as given (blanks and non-ASCII letters such
// as "Ultima interação" included) and every line the class does not own (comments,
// other sections, unknown keys, blank lines) survives a write unchanged.
//
// Every call reads the file afresh and every write reaches the disk before it
// returns, through an atomic replace, so several objects (or processes) may use
// the same file one key at a time and a crash never leaves half a file. The file
// is read as UTF-8 (Latin-1 when it is not valid UTF-8) and written as UTF-8
// without byte-order mark, keeping the line breaks it had (LF for a new file).

#include <QString>
#include <QStringList>

class TIniFile final {
 public:
  // The file need not exist; the first write creates it (its folder must exist).
  explicit TIniFile(const QString& PFileName);

  const QString& FileName() const { return FFileName; }
  // Text of the last failed write; empty after a successful one.
  const QString& ErrorString() const { return FErrorString; }

  // The value with blanks trimmed at both ends; `PDefault` when the key is absent.
  QString ReadString(const QString& PSection, const QString& PIdent, const QString& PDefault) const;
  // The value as a decimal integer; `PDefault` when absent or not an integer.
  int ReadInteger(const QString& PSection, const QString& PIdent, int PDefault) const;
  // An integer other than 0 is true, 0 is false, anything else gives `PDefault`.
  bool ReadBool(const QString& PSection, const QString& PIdent, bool PDefault) const;

  // Sets one key, creating the section and the file when needed. The file is not
  // touched when its text would not change, nor when it exists but cannot be read
  // (that write would drop every other setting): false and ErrorString then. False (and ErrorString) when the file
  // cannot be written, or when the section, key or value holds a line break, or the
  // key an '=', is empty or begins with ';', '#' or '[': such text would change the
  // file's structure.
  bool WriteString(const QString& PSection, const QString& PIdent, const QString& PValue);
  bool WriteInteger(const QString& PSection, const QString& PIdent, int PValue);
  // Written as "1" or "0".
  bool WriteBool(const QString& PSection, const QString& PIdent, bool PValue);

  bool SectionExists(const QString& PSection) const;
  bool ValueExists(const QString& PSection, const QString& PIdent) const;
  // Section names in file order (first spelling of each).
  QStringList ReadSections() const;
  // Key names of one section in file order; empty when the section is absent.
  QStringList ReadSection(const QString& PSection) const;
  // False only when the file cannot be written; a missing key or section is no error.
  bool DeleteKey(const QString& PSection, const QString& PIdent);
  bool EraseSection(const QString& PSection);

 private:
  struct TDocument;
  TDocument Load() const;
  bool Save(const TDocument& PDoc);

  QString FFileName;
  QString FErrorString;
};
