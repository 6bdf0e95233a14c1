#include "base/IniFile.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

#include <algorithm>

struct TIniFile::TDocument {
  QStringList FLines;
  QString FLineBreak = QStringLiteral("\n");
  bool FBom = false;
  bool FTrailingBreak = true;
  QByteArray FOriginal;
  // The file exists but could not be read: it must never be written over, since the
  // write would hold only what this call added.
  bool FUnreadable = false;
  QString FReadError;

  struct TKeyLine {
    qsizetype FIndex = -1;
    QString FValue;
  };

  static bool IsComment(QStringView PTrimmed) {
    return PTrimmed.startsWith(QLatin1Char(';')) || PTrimmed.startsWith(QLatin1Char('#'));
  }

  // The section name when the line is a section header.
  static bool SectionName(const QString& PLine, QString& PName) {
    const QString LTrimmed = PLine.trimmed();
    if (!LTrimmed.startsWith(QLatin1Char('['))) return false;
    const qsizetype LClose = LTrimmed.indexOf(QLatin1Char(']'));
    if (LClose < 0) return false;
    PName = LTrimmed.mid(1, LClose - 1).trimmed();
    return true;
  }

  static bool KeyValue(const QString& PLine, QString& PKey, QString& PValue) {
    const QString LTrimmed = PLine.trimmed();
    if (LTrimmed.isEmpty() || IsComment(LTrimmed)) return false;
    const qsizetype LEq = PLine.indexOf(QLatin1Char('='));
    if (LEq < 0) return false;
    PKey = PLine.left(LEq).trimmed();
    PValue = PLine.mid(LEq + 1).trimmed();
    return !PKey.isEmpty();
  }

  // [begin, end) of the lines after the first header of the section, or -1.
  // Names are looked up as the file reads them: trimmed, so a name written with blanks
  // at its ends is found again (and rewritten, not added once more).
  bool FindSection(const QString& PSection, qsizetype& PBegin, qsizetype& PEnd) const {
    PBegin = -1;
    const QString LWanted = PSection.trimmed();
    QString LName;
    for (qsizetype I = 0; I < FLines.size(); ++I) {
      if (!SectionName(FLines[I], LName)) continue;
      if (PBegin >= 0) {
        PEnd = I;
        return true;
      }
      if (LName.compare(LWanted, Qt::CaseInsensitive) == 0) PBegin = I + 1;
    }
    PEnd = FLines.size();
    return PBegin >= 0;
  }

  TKeyLine FindKey(const QString& PSection, const QString& PIdent) const {
    qsizetype LBegin = 0, LEnd = 0;
    if (!FindSection(PSection, LBegin, LEnd)) return {};
    QString LKey, LValue;
    const QString LWanted = PIdent.trimmed();
    for (qsizetype I = LBegin; I < LEnd; ++I) {
      if (KeyValue(FLines[I], LKey, LValue) && LKey.compare(LWanted, Qt::CaseInsensitive) == 0)
        return {I, LValue};
    }
    return {};
  }

  QByteArray Serialize() const {
    QString LText = FLines.join(FLineBreak);
    if (FTrailingBreak && !FLines.isEmpty()) LText += FLineBreak;
    QByteArray LBytes = LText.toUtf8();
    if (FBom) LBytes.prepend("\xEF\xBB\xBF");
    return LBytes;
  }
};

TIniFile::TIniFile(const QString& PFileName) : FFileName(PFileName) {}

TIniFile::TDocument TIniFile::Load() const {
  TDocument LDoc;
  QFile LFile(FFileName);
  if (!LFile.open(QIODevice::ReadOnly)) {
    if (QFile::exists(FFileName)) {
      LDoc.FUnreadable = true;
      LDoc.FReadError = LFile.errorString();
    }
    return LDoc;
  }
  QByteArray LBytes = LFile.readAll();
  if (LFile.error() != QFileDevice::NoError) {
    LDoc.FUnreadable = true;
    LDoc.FReadError = LFile.errorString();
    return LDoc;
  }
  LDoc.FOriginal = LBytes;
  if (LBytes.startsWith("\xEF\xBB\xBF")) {
    LDoc.FBom = true;
    LBytes.remove(0, 3);
  }
  QStringDecoder LUtf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString LText = LUtf8.decode(LBytes);
  // A file edited by hand in a legacy code page is still read, letter for letter.
  if (LUtf8.hasError()) LText = QString::fromLatin1(LBytes);
  if (LText.contains(QLatin1String("\r\n"))) LDoc.FLineBreak = QStringLiteral("\r\n");
  LDoc.FTrailingBreak = LText.isEmpty() || LText.endsWith(QLatin1Char('\n'));
  LText.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  LText.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  if (LText.endsWith(QLatin1Char('\n'))) LText.chop(1);
  if (!LText.isEmpty() || LDoc.FOriginal.size() > (LDoc.FBom ? 3 : 0))
    LDoc.FLines = LText.split(QLatin1Char('\n'));
  return LDoc;
}

bool TIniFile::Save(const TDocument& PDoc) {
  if (PDoc.FUnreadable) {
    FErrorString = QStringLiteral("%1 could not be read (%2); it was not written")
                       .arg(FFileName, PDoc.FReadError);
    return false;
  }
  const QByteArray LBytes = PDoc.Serialize();
  if (LBytes == PDoc.FOriginal && QFile::exists(FFileName)) {
    FErrorString.clear();
    return true;
  }
  QSaveFile LFile(FFileName);
  if (!LFile.open(QIODevice::WriteOnly) || LFile.write(LBytes) != LBytes.size() ||
      !LFile.commit()) {
    FErrorString = LFile.errorString();
    return false;
  }
  FErrorString.clear();
  return true;
}

QString TIniFile::ReadString(const QString& PSection, const QString& PIdent,
                             const QString& PDefault) const {
  const TDocument::TKeyLine LKey = Load().FindKey(PSection, PIdent);
  return LKey.FIndex < 0 ? PDefault : LKey.FValue;
}

int TIniFile::ReadInteger(const QString& PSection, const QString& PIdent, int PDefault) const {
  bool LOk = false;
  const int LValue = ReadString(PSection, PIdent, QString()).toInt(&LOk);
  return LOk ? LValue : PDefault;
}

bool TIniFile::ReadBool(const QString& PSection, const QString& PIdent, bool PDefault) const {
  bool LOk = false;
  const int LValue = ReadString(PSection, PIdent, QString()).toInt(&LOk);
  return LOk ? LValue != 0 : PDefault;
}

bool TIniFile::WriteString(const QString& PSection, const QString& PIdent, const QString& PValue) {
  const auto LHasBreak = [](const QString& PText) {
    return PText.contains(QLatin1Char('\n')) || PText.contains(QLatin1Char('\r'));
  };
  if (LHasBreak(PSection) || PSection.contains(QLatin1Char(']')) || LHasBreak(PIdent) ||
      PIdent.trimmed().isEmpty() || PIdent.contains(QLatin1Char('=')) || LHasBreak(PValue) ||
      // A key line read back as a comment or a section header.
      PIdent.trimmed().startsWith(QLatin1Char(';')) || PIdent.trimmed().startsWith(QLatin1Char('#')) ||
      PIdent.trimmed().startsWith(QLatin1Char('['))) {
    FErrorString = QStringLiteral("Invalid section, key or value for %1").arg(FFileName);
    return false;
  }
  TDocument LDoc = Load();
  const QString LLine = PIdent + QLatin1Char('=') + PValue;
  const TDocument::TKeyLine LKey = LDoc.FindKey(PSection, PIdent);
  if (LKey.FIndex >= 0) {
    LDoc.FLines[LKey.FIndex] = LLine;
  } else {
    qsizetype LBegin = 0, LEnd = 0;
    if (LDoc.FindSection(PSection, LBegin, LEnd)) {
      // After the section's last non-blank line, so the blank line before the next
      // section stays where it was.
      qsizetype LAt = LEnd;
      while (LAt > LBegin && LDoc.FLines[LAt - 1].trimmed().isEmpty()) --LAt;
      LDoc.FLines.insert(LAt, LLine);
    } else {
      if (!LDoc.FLines.isEmpty() && !LDoc.FLines.last().trimmed().isEmpty())
        LDoc.FLines.append(QString());
      LDoc.FLines.append(QLatin1Char('[') + PSection + QLatin1Char(']'));
      LDoc.FLines.append(LLine);
    }
  }
  LDoc.FTrailingBreak = true;
  return Save(LDoc);
}

bool TIniFile::WriteInteger(const QString& PSection, const QString& PIdent, int PValue) {
  return WriteString(PSection, PIdent, QString::number(PValue));
}

bool TIniFile::WriteBool(const QString& PSection, const QString& PIdent, bool PValue) {
  return WriteString(PSection, PIdent, PValue ? QStringLiteral("1") : QStringLiteral("0"));
}

bool TIniFile::SectionExists(const QString& PSection) const {
  qsizetype LBegin = 0, LEnd = 0;
  return Load().FindSection(PSection, LBegin, LEnd);
}

bool TIniFile::ValueExists(const QString& PSection, const QString& PIdent) const {
  return Load().FindKey(PSection, PIdent).FIndex >= 0;
}

QStringList TIniFile::ReadSections() const {
  QStringList LResult;
  QString LName;
  for (const QString& LLine : Load().FLines) {
    if (!TDocument::SectionName(LLine, LName)) continue;
    const bool LKnown = std::any_of(LResult.cbegin(), LResult.cend(), [&](const QString& P) {
      return P.compare(LName, Qt::CaseInsensitive) == 0;
    });
    if (!LKnown) LResult.append(LName);
  }
  return LResult;
}

QStringList TIniFile::ReadSection(const QString& PSection) const {
  const TDocument LDoc = Load();
  QStringList LResult;
  qsizetype LBegin = 0, LEnd = 0;
  if (!LDoc.FindSection(PSection, LBegin, LEnd)) return LResult;
  QString LKey, LValue;
  for (qsizetype I = LBegin; I < LEnd; ++I) {
    if (TDocument::KeyValue(LDoc.FLines[I], LKey, LValue)) LResult.append(LKey);
  }
  return LResult;
}

bool TIniFile::DeleteKey(const QString& PSection, const QString& PIdent) {
  TDocument LDoc = Load();
  const TDocument::TKeyLine LKey = LDoc.FindKey(PSection, PIdent);
  if (LKey.FIndex < 0) return true;
  LDoc.FLines.removeAt(LKey.FIndex);
  return Save(LDoc);
}

bool TIniFile::EraseSection(const QString& PSection) {
  TDocument LDoc = Load();
  qsizetype LBegin = 0, LEnd = 0;
  bool LFound = false;
  // A hand-edited file may repeat a header; all of its parts go.
  while (LDoc.FindSection(PSection, LBegin, LEnd)) {
    LDoc.FLines.remove(LBegin - 1, LEnd - LBegin + 1);
    LFound = true;
  }
  return !LFound || Save(LDoc);
}
