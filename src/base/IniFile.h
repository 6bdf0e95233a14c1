#pragma once

// The program's one settings-file class. Sections and keys are matched without
// regard to case, are written exactly as given (blanks and non-ASCII letters such
// as "Ultima interação" included) and every line the class does not own (comments,
// other sections, unknown keys, blank lines) survives a write byte for byte.
//
// The file is read once and kept, with an index of its sections and keys, until it
// changes on disk (another object or process replaced or edited it): every call
// checks that with one stat and reads the file afresh only then. Every write reaches
// the disk before it returns, through an atomic replace, so a crash never leaves
// half a file; the writes made between BeginUpdate and EndUpdate reach it together,
// in one replace.
//
// Each line is read as UTF-8 when it is valid UTF-8 and as Latin-1 otherwise, so one
// line in a legacy code page does not change how the others read. A line the program
// does not change is written back with its own bytes and line break; a line it
// writes is UTF-8 (new lines take the file's line break: CR LF when the file has
// one, else LF). A byte-order mark stays.
//
// A file past one of the bounds below is not used: it reads as empty, every write
// is refused, and LoadError() says which bound it passed, naming the file.

#include <QMutex>
#include <QString>
#include <QStringList>

#include <memory>

class TIniFile final {
 public:
  // Bounds of a settings file this class works on, far above what the program's
  // settings need: the whole file, one line (its line break not counted) and the
  // number of section headers.
  static constexpr qint64 kMaxFileBytes = 8 * 1024 * 1024;
  static constexpr qsizetype kMaxLineBytes = 64 * 1024;
  static constexpr qsizetype kMaxSections = 10000;

  // The file need not exist; the first write creates it (its folder must exist).
  explicit TIniFile(const QString& PFileName);
  ~TIniFile();
  TIniFile(const TIniFile&) = delete;
  TIniFile& operator=(const TIniFile&) = delete;

  const QString& FileName() const { return FFileName; }
  // Text of the last failed write; empty after a successful one.
  QString ErrorString() const;
  // Why the file as it is now cannot be used: it exists but cannot be read, or it is
  // past a bound. Empty when it can (a missing file can).
  QString LoadError() const;

  // The value with blanks trimmed at both ends; `PDefault` when the key is absent.
  QString ReadString(const QString& PSection, const QString& PIdent, const QString& PDefault) const;
  // The value as a decimal integer; `PDefault` when absent or not an integer.
  int ReadInteger(const QString& PSection, const QString& PIdent, int PDefault) const;
  // An integer other than 0 is true, 0 is false, anything else gives `PDefault`.
  bool ReadBool(const QString& PSection, const QString& PIdent, bool PDefault) const;

  // Sets one key, creating the section and the file when needed. The file is not
  // touched when its text would not change, nor when it exists but cannot be used
  // (that write would drop every other setting): false and ErrorString then. False
  // (and ErrorString) when the file cannot be written, or when the section, key or
  // value holds a line break, or the key an '=', is empty or begins with ';', '#' or
  // '[': such text would change the file's structure. A write that would take the
  // file past a bound is refused too.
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

  // Between these two, writes change the kept text only (reads see them) and the
  // file is replaced once, by the outermost EndUpdate. Should the file have changed
  // on disk meanwhile, the writes are made again on its new text, so nothing another
  // writer stored is lost. EndUpdate returns false (ErrorString) when that replace
  // failed; the calls may nest.
  void BeginUpdate();
  bool EndUpdate();

 private:
  struct TDocument;
  struct TStamp;
  using TChange = bool (*)(TDocument&, const QString&, const QString&, const QString&);

  // The kept text, read again when the file changed on disk. Called with FLock held.
  TDocument& Document() const;
  bool Change(TChange PChange, const QString& PSection, const QString& PIdent,
              const QString& PValue);
  bool Store();

  QString FFileName;
  mutable QMutex FLock;
  mutable std::unique_ptr<TDocument> FDocument;
  QString FErrorString;
  int FUpdateDepth = 0;
  // The writes of the open update, to be made again should the file change meanwhile.
  struct TPending {
    TChange FChange;
    QString FSection, FIdent, FValue;
  };
  QList<TPending> FPending;
};

// Scoped BeginUpdate / EndUpdate; Commit() ends the update early and gives its result.
class TIniFileUpdate final {
 public:
  explicit TIniFileUpdate(TIniFile& PIni) : FIni(&PIni) { FIni->BeginUpdate(); }
  ~TIniFileUpdate() { Commit(); }
  TIniFileUpdate(const TIniFileUpdate&) = delete;
  TIniFileUpdate& operator=(const TIniFileUpdate&) = delete;
  bool Commit() {
    if (!FIni) return FResult;
    FResult = FIni->EndUpdate();
    FIni = nullptr;
    return FResult;
  }

 private:
  TIniFile* FIni;
  bool FResult = true;
};
