/*
 * Keeps a settings file as lines grouped into sections, so that a write changes the lines it must
 * and leaves comments, order and the bytes of other lines as they were. Each access goes through
 * Document(), which reloads the text when the file's stamp has changed, unless unsaved changes are
 * held. A write is applied to that text and then stored at once, or queued between BeginUpdate and
 * EndUpdate and stored by the outermost EndUpdate. All methods that touch the text or the error
 * string hold FLock. A file that cannot be loaded reads as empty and is not written.
 */
#include "base/IniFile.h"

#include "base/Diversos.h"

#include <QFile>
#include <QHash>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace {

// The form in which names are indexed and looked up; both sides must use it, or " Main" and "MAIN"
// would not meet.
QString Folded(const QString& PName) { return PName.trimmed().toCaseFolded(); }

bool IsComment(QStringView PTrimmed) {
  return PTrimmed.startsWith(QLatin1Char(';')) || PTrimmed.startsWith(QLatin1Char('#'));
}

// The section name when the line is a section header.
bool SectionName(const QString& PLine, QString& PName) {
  // Blanks around the header and text after the first ']' are ignored: " [ Main ] x" gives "Main".
  // Without a ']' the line is no header and stays in the current section.
  const QString LTrimmed = PLine.trimmed();
  if (!LTrimmed.startsWith(QLatin1Char('['))) return false;
  const qsizetype LClose = LTrimmed.indexOf(QLatin1Char(']'));
  if (LClose < 0) return false;
  PName = LTrimmed.mid(1, LClose - 1).trimmed();
  return true;
}

// Splits at the first '=', so "Path = a=b" gives "Path" and "a=b". Blank lines, comments, lines
// without '=' and lines with nothing before it are no keys. The outputs count only when it returns
// true.
bool KeyValue(const QString& PLine, QString& PKey, QString& PValue) {
  const QString LTrimmed = PLine.trimmed();
  if (LTrimmed.isEmpty() || IsComment(LTrimmed)) return false;
  const qsizetype LEq = PLine.indexOf(QLatin1Char('='));
  if (LEq < 0) return false;
  PKey = PLine.left(LEq).trimmed();
  PValue = PLine.mid(LEq + 1).trimmed();
  return !PKey.isEmpty();
}

}  // namespace

// What identifies the file's present content cheaply: a replace gives a new inode, an
// edit in place a new change time (fine-grained once it has been looked at).
struct TIniFile::TStamp {
  bool FExists = false;
  dev_t FDevice = 0;
  ino_t FInode = 0;
  off_t FSize = 0;
  timespec FModified{}, FChanged{};
  // Part of the comparison, so a file that stays missing keeps its loaded document, while a new
  // reason for failure causes a reload.
  int FErrno = 0;

  static TStamp Of(const QString& PFileName) {
    TStamp L;
    struct stat LStat {};
    if (::stat(QFile::encodeName(PFileName).constData(), &LStat) != 0) {
      L.FErrno = errno;
      return L;
    }
    L.FExists = true;
    L.FDevice = LStat.st_dev;
    L.FInode = LStat.st_ino;
    L.FSize = LStat.st_size;
    L.FModified = LStat.st_mtim;
    L.FChanged = LStat.st_ctim;
    return L;
  }
  bool operator==(const TStamp& P) const {
    return FExists == P.FExists && FDevice == P.FDevice && FInode == P.FInode && FSize == P.FSize &&
           FModified.tv_sec == P.FModified.tv_sec && FModified.tv_nsec == P.FModified.tv_nsec &&
           FChanged.tv_sec == P.FChanged.tv_sec && FChanged.tv_nsec == P.FChanged.tv_nsec &&
           FErrno == P.FErrno;
  }
};

// The file's text in memory. The lines with their breaks hold every byte after the byte order
// mark, so an unedited file serializes to what was read. FKeys and FNames hold positions, not
// pointers: whoever inserts or removes lines or sections must rebuild the index concerned.
struct TIniFile::TDocument {
  struct TLine {
    QString FText;
    QByteArray FRaw;    // the bytes as read, without the line break; unused when FEdited
    QByteArray FBreak;  // its line break as read; empty for a last line without one
    bool FEdited = false;
  };
  // The lines before the first header form a section without header (FHeader false).
  struct TSection {
    bool FHeader = false;
    QString FName;
    QList<TLine> FLines;              // the header line first, when there is one
    QHash<QString, qsizetype> FKeys;  // folded key -> its first line

    // Starts after the header line, if there is one. The first of several equal keys wins: with
    // "Port=80" above "port=90", lookups find 80.
    void IndexKeys() {
      FKeys.clear();
      QString LKey, LValue;
      for (qsizetype I = FHeader ? 1 : 0; I < FLines.size(); ++I)
        if (KeyValue(FLines[I].FText, LKey, LValue)) {
          const QString LFolded = Folded(LKey);
          if (!FKeys.contains(LFolded)) FKeys.insert(LFolded, I);
        }
    }
  };

  // The file's state when this text was loaded or last stored; a different stamp means that
  // someone else wrote the file.
  TStamp FStamp;
  QList<TSection> FSections;
  QHash<QString, qsizetype> FNames;  // folded name -> first section of that name
  // The break given to new lines; lines already read keep their own.
  QByteArray FLineBreak = "\n";
  bool FBom = false;
  // Set by edits until Store succeeds; while it is set, the document is not reloaded by a read.
  bool FChanged = false;
  // Why the file cannot be used; it is then never written over, since the write would
  // hold only what this object added.
  QString FLoadError;

  void IndexNames() {
    FNames.clear();
    for (qsizetype I = 0; I < FSections.size(); ++I) {
      if (!FSections[I].FHeader) continue;
      const QString LFolded = Folded(FSections[I].FName);
      if (!FNames.contains(LFolded)) FNames.insert(LFolded, I);
    }
  }
  qsizetype HeaderCount() const {
    return std::count_if(FSections.cbegin(), FSections.cend(),
                         [](const TSection& P) { return P.FHeader; });
  }

  // Finds the first section of that name, or null. Lines before the first header are not in FNames
  // and so cannot be reached. The pointer holds only until sections are added or removed.
  TSection* Find(const QString& PSection) {
    const auto L = FNames.constFind(Folded(PSection));
    return L == FNames.cend() ? nullptr : &FSections[*L];
  }
  const TSection* Find(const QString& PSection) const {
    return const_cast<TDocument*>(this)->Find(PSection);
  }
  const TLine* FindKey(const QString& PSection, const QString& PIdent) const {
    const TSection* LSection = Find(PSection);
    if (!LSection) return nullptr;
    const auto L = LSection->FKeys.constFind(Folded(PIdent));
    return L == LSection->FKeys.cend() ? nullptr : &LSection->FLines[*L];
  }

  // Marked as edited because it has no raw bytes; Serialize then takes the text instead.
  TLine NewLine(const QString& PText) const { return {PText, {}, FLineBreak, true}; }

  static TDocument Load(const QString& PFileName, const TStamp& PStamp) {
    TDocument LDoc;
    LDoc.FStamp = PStamp;
    // A missing file is an empty document without error, so the first write creates it. Other
    // failures of stat, such as a denied folder, set FLoadError and block writing.
    if (!PStamp.FExists) {
      if (PStamp.FErrno != ENOENT)
        LDoc.FLoadError = QStringLiteral("%1 cannot be read: %2")
                              .arg(PFileName, QString::fromLocal8Bit(std::strerror(PStamp.FErrno)));
      return LDoc;
    }
    if (PStamp.FSize > kMaxFileBytes)
      return LDoc.Refuse(
          QStringLiteral("%1 is %2 bytes long, more than the %3 a settings file may hold")
              .arg(PFileName)
              .arg(PStamp.FSize)
              .arg(kMaxFileBytes));
    QFile LFile(PFileName);
    if (!LFile.open(QIODevice::ReadOnly))
      return LDoc.Refuse(
          QStringLiteral("%1 cannot be read: %2").arg(PFileName, LFile.errorString()));
    // One byte past the bound, so a file that grew since the stat is noticed.
    QByteArray LBytes = LFile.read(kMaxFileBytes + 1);
    if (LFile.error() != QFileDevice::NoError)
      return LDoc.Refuse(
          QStringLiteral("%1 cannot be read: %2").arg(PFileName, LFile.errorString()));
    if (LBytes.size() > kMaxFileBytes)
      return LDoc.Refuse(
          QStringLiteral("%1 is more than %2 bytes long, more than a settings file may hold")
              .arg(PFileName)
              .arg(kMaxFileBytes));
    // Taken off so that it does not hide a '[' at the start of the first line; FBom makes
    // Serialize put it back.
    if (LBytes.startsWith("\xEF\xBB\xBF")) {
      LDoc.FBom = true;
      LBytes.remove(0, 3);
    }
    // A single CR LF anywhere is enough to give new lines CR LF.
    if (LBytes.contains("\r\n")) LDoc.FLineBreak = "\r\n";

    TSection LCurrent;
    qsizetype LLineNo = 0, LHeaders = 0;
    QString LName;
    const char* LData = LBytes.constData();
    const qsizetype LSize = LBytes.size();
    for (qsizetype LAt = 0; LAt < LSize;) {
      ++LLineNo;
      qsizetype LEnd = LAt;
      while (LEnd < LSize && LData[LEnd] != '\n' && LData[LEnd] != '\r') ++LEnd;
      if (LEnd - LAt > kMaxLineBytes)
        return LDoc.Refuse(
            QStringLiteral(
                "%1: line %2 is %3 bytes long, more than the %4 a settings line may hold")
                .arg(PFileName)
                .arg(LLineNo)
                .arg(LEnd - LAt)
                .arg(kMaxLineBytes));
      TLine LLine;
      LLine.FRaw = LBytes.mid(LAt, LEnd - LAt);
      LLine.FText = TextOfLine(LLine.FRaw);
      qsizetype LNext = LEnd;
      // CR LF counts as one break of two bytes, a lone CR or LF as one of one byte. In "a\r\nb"
      // the first line ends at 1 and the next begins at 3.
      if (LNext < LSize)
        LNext += LData[LNext] == '\r' && LNext + 1 < LSize && LData[LNext + 1] == '\n' ? 2 : 1;
      LLine.FBreak = LBytes.mid(LEnd, LNext - LEnd);
      LAt = LNext;
      if (SectionName(LLine.FText, LName)) {
        // A new header closes the section before it. The headerless first section is kept only if
        // it has lines, so a file that begins with a header has none.
        if (LCurrent.FHeader || !LCurrent.FLines.isEmpty())
          LDoc.FSections.append(std::move(LCurrent));
        if (++LHeaders > kMaxSections)
          return LDoc.Refuse(
              QStringLiteral("%1 has more than %2 sections, more than a settings file may hold")
                  .arg(PFileName)
                  .arg(kMaxSections));
        LCurrent = TSection();
        LCurrent.FHeader = true;
        LCurrent.FName = LName;
      }
      // Also stores the header line itself, which is why the keys of a section with a header start
      // at index 1.
      LCurrent.FLines.append(std::move(LLine));
    }
    // No header follows the last section, so it is added here.
    if (LCurrent.FHeader || !LCurrent.FLines.isEmpty()) LDoc.FSections.append(std::move(LCurrent));
    for (TSection& LSection : LDoc.FSections) LSection.IndexKeys();
    LDoc.IndexNames();
    return LDoc;
  }

  // Drops the sections read so far, so reads return their defaults instead of half a file. FStamp
  // stays, so the refusal holds without another read until the file changes.
  TDocument& Refuse(const QString& PWhy) {
    FSections.clear();
    FNames.clear();
    FLoadError = PWhy;
    return *this;
  }

  QByteArray Serialize() const {
    QByteArray LBytes;
    if (FBom) LBytes += "\xEF\xBB\xBF";
    for (const TSection& LSection : FSections)
      for (const TLine& LLine : LSection.FLines) {
        // Edited lines become UTF-8 while untouched ones keep their bytes. The two may mix in one
        // file because TextOfLine decides the encoding line by line.
        LBytes += LLine.FEdited ? LLine.FText.toUtf8() : LLine.FRaw;
        LBytes += LLine.FBreak;
      }
    return LBytes;
  }

  // After a change the file ends in a line break. Only the last line can lack one.
  void MarkChanged() {
    FChanged = true;
    for (auto LSection = FSections.rbegin(); LSection != FSections.rend(); ++LSection) {
      if (LSection->FLines.isEmpty()) continue;
      if (LSection->FLines.last().FBreak.isEmpty()) LSection->FLines.last().FBreak = FLineBreak;
      break;
    }
  }

  // The changes; each tells whether the text changed.
  static bool Write(TDocument& PDoc, const QString& PSection, const QString& PIdent,
                    const QString& PValue) {
    const QString LText = PIdent + QLatin1Char('=') + PValue;
    TSection* LSection = PDoc.Find(PSection);
    if (LSection) {
      const auto LKey = LSection->FKeys.constFind(Folded(PIdent));
      if (LKey != LSection->FKeys.cend()) {
        TLine& LLine = LSection->FLines[*LKey];
        // Compares the whole line, not only the value: writing 80 over "Port = 80" is a change and
        // gives "Port=80".
        if (LLine.FText == LText) return false;
        LLine.FText = LText;
        LLine.FEdited = true;
        PDoc.MarkChanged();
        return true;
      }
      // After the section's last non-blank line, so the blank line before the next
      // section stays where it was.
      qsizetype LAt = LSection->FLines.size();
      while (LAt > 1 && LSection->FLines[LAt - 1].FText.trimmed().isEmpty()) --LAt;
      // Must come before the insert: a last line without a break gets one here, or the new line
      // would be joined to it in the file.
      PDoc.MarkChanged();
      LSection->FLines.insert(LAt, PDoc.NewLine(LText));
      LSection->IndexKeys();
      return true;
    }
    PDoc.MarkChanged();
    // Puts one blank line between the existing text and the new section, unless the text already
    // ends in a blank line or is empty.
    if (!PDoc.FSections.isEmpty()) {
      const TSection& LLast = PDoc.FSections.last();
      if (!LLast.FLines.isEmpty() && !LLast.FLines.last().FText.trimmed().isEmpty())
        PDoc.FSections.last().FLines.append(PDoc.NewLine(QString()));
    }
    TSection LNew;
    LNew.FHeader = true;
    LNew.FName = PSection.trimmed();
    LNew.FLines = {PDoc.NewLine(QLatin1Char('[') + PSection + QLatin1Char(']')),
                   PDoc.NewLine(LText)};
    LNew.IndexKeys();
    PDoc.FSections.append(std::move(LNew));
    PDoc.IndexNames();
    return true;
  }

  static bool Delete(TDocument& PDoc, const QString& PSection, const QString& PIdent,
                     const QString&) {
    TSection* LSection = PDoc.Find(PSection);
    if (!LSection) return false;
    const auto LKey = LSection->FKeys.constFind(Folded(PIdent));
    if (LKey == LSection->FKeys.cend()) return false;
    LSection->FLines.removeAt(*LKey);
    // Removing a line moves the ones after it up, so the positions in FKeys are stale until they
    // are rebuilt.
    LSection->IndexKeys();
    PDoc.MarkChanged();
    return true;
  }

  // Takes the section's comments and blank lines along with its keys. The unused parameters give
  // it the same signature as Write and Delete, so Change and the queue can hold any of the three.
  static bool Erase(TDocument& PDoc, const QString& PSection, const QString&, const QString&) {
    const QString LWanted = Folded(PSection);
    // A hand-edited file may repeat a header; all of its parts go.
    const qsizetype LRemoved = PDoc.FSections.removeIf(
        [&](const TSection& P) { return P.FHeader && Folded(P.FName) == LWanted; });
    if (LRemoved == 0) return false;
    PDoc.IndexNames();
    PDoc.MarkChanged();
    return true;
  }
};

TIniFile::TIniFile(const QString& PFileName) : FFileName(PFileName) {}
TIniFile::~TIniFile() = default;

// Needs FLock held by the caller. The reference is good only until the next reload or failed store
// replaces the document.
TIniFile::TDocument& TIniFile::Document() const {
  // Changes not yet stored are kept whatever happens on disk; EndUpdate reconciles.
  if (FDocument && FDocument->FChanged) return *FDocument;
  // Taken before the file is read: if it changes during the read, the next stamp differs and the
  // text is loaded again.
  const TStamp LStamp = TStamp::Of(FFileName);
  if (!FDocument || !(FDocument->FStamp == LStamp))
    FDocument = std::make_unique<TDocument>(TDocument::Load(FFileName, LStamp));
  return *FDocument;
}

QString TIniFile::ErrorString() const {
  QMutexLocker LLock(&FLock);
  return FErrorString;
}

QString TIniFile::LoadError() const {
  QMutexLocker LLock(&FLock);
  return Document().FLoadError;
}

bool TIniFile::Change(TChange PChange, const QString& PSection, const QString& PIdent,
                      const QString& PValue) {
  QMutexLocker LLock(&FLock);
  TDocument& LDoc = Document();
  if (!LDoc.FLoadError.isEmpty()) {
    FErrorString = LDoc.FLoadError + QStringLiteral("; it was not written");
    return false;
  }
  // The result is not needed, since Store goes by FChanged and succeeds without writing when the
  // text is the same.
  PChange(LDoc, PSection, PIdent, PValue);
  if (FUpdateDepth > 0) {
    // Queued even when the text did not change, because on another writer's text the same call may
    // change something.
    FPending.append({PChange, PSection, PIdent, PValue});
    FErrorString.clear();
    return true;
  }
  return Store();
}

// Called with FLock held.
bool TIniFile::Store() {
  TDocument& LDoc = *FDocument;
  // Nothing to save, so the file is not touched and keeps its stamp.
  if (!LDoc.FChanged) {
    FErrorString.clear();
    return true;
  }
  const QByteArray LBytes = LDoc.Serialize();
  QString LError;
  // The same bounds as in Load; a file stored beyond them would be refused at the next load.
  if (LBytes.size() > kMaxFileBytes) {
    LError = QStringLiteral("%1 would grow past the %2 bytes a settings file may hold")
                 .arg(FFileName)
                 .arg(kMaxFileBytes);
  } else if (LDoc.HeaderCount() > kMaxSections) {
    LError = QStringLiteral("%1 would hold more than %2 sections").arg(FFileName).arg(kMaxSections);
  } else {
    // QSaveFile writes to a temporary file and replaces the target only in commit, so a failed
    // write leaves the old content in place.
    QSaveFile LFile(FFileName);
    if (!LFile.open(QIODevice::WriteOnly) || LFile.write(LBytes) != LBytes.size() ||
        !LFile.commit())
      LError = LFile.errorString();
  }
  if (!LError.isEmpty()) {
    // What the file holds wins again.
    FDocument.reset();
    FErrorString = LError;
    return false;
  }
  // The kept text is now the file's: its lines are the bytes just written.
  for (TDocument::TSection& LSection : LDoc.FSections)
    for (TDocument::TLine& LLine : LSection.FLines)
      if (LLine.FEdited) {
        LLine.FRaw = LLine.FText.toUtf8();
        LLine.FEdited = false;
      }
  LDoc.FChanged = false;
  // Taken anew after the replace; with the old stamp the next access would take our own write for
  // a foreign one and reload.
  LDoc.FStamp = TStamp::Of(FFileName);
  FErrorString.clear();
  return true;
}

void TIniFile::BeginUpdate() {
  QMutexLocker LLock(&FLock);
  // Calls may nest; only the EndUpdate that brings the depth back to 0 stores.
  ++FUpdateDepth;
}

bool TIniFile::EndUpdate() {
  QMutexLocker LLock(&FLock);
  if (FUpdateDepth == 0 || --FUpdateDepth > 0) return true;
  // Emptied before any return below, so the writes of a failed update are not replayed in a later
  // one.
  const QList<TPending> LPending = std::exchange(FPending, {});
  // Covers an update without effective writes: there is nothing to store, even if the file has
  // changed.
  if (!FDocument || !FDocument->FChanged) return true;
  const TStamp LNow = TStamp::Of(FFileName);
  if (!(LNow == FDocument->FStamp)) {
    // Another writer replaced the file meanwhile: its text, with these writes on it.
    FDocument = std::make_unique<TDocument>(TDocument::Load(FFileName, LNow));
    if (!FDocument->FLoadError.isEmpty()) {
      FErrorString = FDocument->FLoadError + QStringLiteral("; it was not written");
      return false;
    }
    // Replayed in their original order, so the last write to a key wins. If the other writer added
    // "A=1" and this update set "B=2", both end up in the file; for the same key this update's
    // value stays.
    for (const TPending& L : LPending) L.FChange(*FDocument, L.FSection, L.FIdent, L.FValue);
  }
  return Store();
}

QString TIniFile::ReadString(const QString& PSection, const QString& PIdent,
                             const QString& PDefault) const {
  QMutexLocker LLock(&FLock);
  QString LKey, LValue;
  const TDocument::TLine* LLine = Document().FindKey(PSection, PIdent);
  // Lines keep only their text, so the value is parsed out of it again here. A key with nothing
  // after '=' gives an empty text, not PDefault.
  if (!LLine || !KeyValue(LLine->FText, LKey, LValue)) return PDefault;
  return LValue;
}

int TIniFile::ReadInteger(const QString& PSection, const QString& PIdent, int PDefault) const {
  bool LOk = false;
  // A missing key, an empty value, a number outside the range of int and text such as "12px" all
  // fail the conversion and give PDefault.
  const int LValue = ReadString(PSection, PIdent, QString()).toInt(&LOk);
  return LOk ? LValue : PDefault;
}

bool TIniFile::ReadBool(const QString& PSection, const QString& PIdent, bool PDefault) const {
  bool LOk = false;
  const int LValue = ReadString(PSection, PIdent, QString()).toInt(&LOk);
  // Any number but 0 is true, so "2" is true; words such as "true" are not numbers and give
  // PDefault.
  return LOk ? LValue != 0 : PDefault;
}

bool TIniFile::WriteString(const QString& PSection, const QString& PIdent, const QString& PValue) {
  const auto LHasBreak = [](const QString& PText) {
    return PText.contains(QLatin1Char('\n')) || PText.contains(QLatin1Char('\r'));
  };
  // Refuses what would read back differently. The key "a=b" with value "c" would return as key "a"
  // with value "b=c", a ']' would cut the section name short, and a line break would start a new
  // line.
  if (LHasBreak(PSection) || PSection.contains(QLatin1Char(']')) || LHasBreak(PIdent) ||
      PIdent.trimmed().isEmpty() || PIdent.contains(QLatin1Char('=')) || LHasBreak(PValue) ||
      // A key line read back as a comment or a section header.
      PIdent.trimmed().startsWith(QLatin1Char(';')) ||
      PIdent.trimmed().startsWith(QLatin1Char('#')) ||
      PIdent.trimmed().startsWith(QLatin1Char('['))) {
    // Locked only on the paths that refuse, to set the error; otherwise Change takes the lock
    // itself.
    QMutexLocker LLock(&FLock);
    FErrorString = QStringLiteral("Invalid section, key or value for %1").arg(FFileName);
    return false;
  }
  // Counted in UTF-8 bytes, as the line is stored, with 1 for the '=' and 2 for the brackets. Load
  // refuses a whole file for one longer line.
  if ((PIdent + PValue).toUtf8().size() + 1 > kMaxLineBytes ||
      PSection.toUtf8().size() + 2 > kMaxLineBytes) {
    QMutexLocker LLock(&FLock);
    FErrorString = QStringLiteral("A line longer than %1 bytes is not written to %2")
                       .arg(kMaxLineBytes)
                       .arg(FFileName);
    return false;
  }
  return Change(&TDocument::Write, PSection, PIdent, PValue);
}

bool TIniFile::WriteInteger(const QString& PSection, const QString& PIdent, int PValue) {
  return WriteString(PSection, PIdent, QString::number(PValue));
}

bool TIniFile::WriteBool(const QString& PSection, const QString& PIdent, bool PValue) {
  return WriteString(PSection, PIdent, PValue ? QStringLiteral("1") : QStringLiteral("0"));
}

bool TIniFile::SectionExists(const QString& PSection) const {
  QMutexLocker LLock(&FLock);
  return Document().Find(PSection) != nullptr;
}

bool TIniFile::ValueExists(const QString& PSection, const QString& PIdent) const {
  QMutexLocker LLock(&FLock);
  return Document().FindKey(PSection, PIdent) != nullptr;
}

QStringList TIniFile::ReadSections() const {
  QMutexLocker LLock(&FLock);
  const TDocument& LDoc = Document();
  QStringList LResult;
  for (qsizetype I = 0; I < LDoc.FSections.size(); ++I) {
    const TDocument::TSection& LSection = LDoc.FSections[I];
    // FNames points to the first section of a name, so a repeated header is listed once, in the
    // spelling of its first occurrence.
    if (LSection.FHeader && LDoc.FNames.value(Folded(LSection.FName)) == I)
      LResult.append(LSection.FName);
  }
  return LResult;
}

QStringList TIniFile::ReadSection(const QString& PSection) const {
  QMutexLocker LLock(&FLock);
  QStringList LResult;
  const TDocument::TSection* LSection = Document().Find(PSection);
  if (!LSection) return LResult;
  QString LKey, LValue;
  // Starts after the header line. The keys come in file order and in their own spelling, a
  // repeated key as often as it occurs; a later section of the same name is not included.
  for (qsizetype I = 1; I < LSection->FLines.size(); ++I)
    if (KeyValue(LSection->FLines[I].FText, LKey, LValue)) LResult.append(LKey);
  return LResult;
}

bool TIniFile::DeleteKey(const QString& PSection, const QString& PIdent) {
  // Deleting a missing key, or erasing a missing section, leaves the text unchanged and still
  // counts as success if the file could be loaded and no earlier changes fail to store.
  return Change(&TDocument::Delete, PSection, PIdent, QString());
}

bool TIniFile::EraseSection(const QString& PSection) {
  return Change(&TDocument::Erase, PSection, QString(), QString());
}
