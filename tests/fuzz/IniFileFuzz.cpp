// The INI reader and writer: any file is read without harm, and a key written into it
// reads back as written while every other key keeps its value.

#include "FuzzSupport.h"
#include "base/IniFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

namespace {

QString FilePath() {
  static QTemporaryDir* LDir = new QTemporaryDir();
  return LDir->filePath(QStringLiteral("fuzz.ini"));
}

void WriteBytes(const QByteArray& PBytes) {
  QFile LFile(FilePath());
  if (!LFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) fuzz::Fail("cannot write the file");
  LFile.write(PBytes);
}

using TSnapshot = QList<std::pair<QString, QList<std::pair<QString, QString>>>>;

TSnapshot Snapshot(const TIniFile& PIni) {
  TSnapshot LResult;
  for (const QString& LSection : PIni.ReadSections()) {
    QList<std::pair<QString, QString>> LKeys;
    for (const QString& LKey : PIni.ReadSection(LSection))
      LKeys.append({LKey, PIni.ReadString(LSection, LKey, QStringLiteral("\x01absent"))});
    LResult.append({LSection, LKeys});
  }
  return LResult;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* PData, std::size_t PSize) {
  if (PSize > 8192) return 0;
  // The file, then the section, key and value to write.
  const QList<QByteArray> LFields = fuzz::Fields(PData, PSize, 4);
  WriteBytes(LFields[0]);
  TIniFile LIni(FilePath());
  const TSnapshot LBefore = Snapshot(LIni);
  const QString LSection = QString::fromUtf8(LFields[1]);
  const QString LKey = QString::fromUtf8(LFields[2]);
  const QString LValue = QString::fromUtf8(LFields[3]);
  if (!LIni.WriteString(LSection, LKey, LValue)) return 0;

  fuzz::Check(LIni.SectionExists(LSection) && LIni.ValueExists(LSection, LKey), "written key exists",
              LSection + " / " + LKey);
  fuzz::Check(LIni.ReadString(LSection, LKey, QStringLiteral("\x01absent")) == LValue.trimmed(),
              "written value reads back", LSection + " / " + LKey + " = " + LValue);
  // Every other key reads as before. Names are matched as the file reads them, trimmed
  // and without regard to case, so " Key " written to " Section " rewrites Section/Key.
  const QString LSectionName = LSection.trimmed();
  const QString LKeyName = LKey.trimmed();
  for (const auto& [LName, LKeys] : LBefore) {
    for (const auto& [LOldKey, LOldValue] : LKeys) {
      if (LName.compare(LSectionName, Qt::CaseInsensitive) == 0 &&
          LOldKey.compare(LKeyName, Qt::CaseInsensitive) == 0)
        continue;
      fuzz::Check(LIni.ReadString(LName, LOldKey, QStringLiteral("\x01absent")) == LOldValue,
                  "other key unchanged", LName + " / " + LOldKey);
    }
  }
  return 0;
}
