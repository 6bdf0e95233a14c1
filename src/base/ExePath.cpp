#include "base/ExePath.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {
QString GExeFileOverride;
QString GTempOverride;
QString GDataFolder;
// From the executable's folder to the installed program's shared data folder
// (bin/ and share/ side by side under one prefix).
constexpr char kSharedDataFromExe[] = "../share/tnuntio/";
}  // namespace

QString IncludeTrailingPathDelimiter(const QString& PPath) {
  if (PPath.isEmpty() || PPath.endsWith(QLatin1Char('/'))) return PPath;
  return PPath + QLatin1Char('/');
}

QString ExtractFilePath(const QString& PPath) {
  const qsizetype LPos = PPath.lastIndexOf(QLatin1Char('/'));
  return LPos < 0 ? QString() : PPath.left(LPos + 1);
}

QString TExePath::ExeFileName() {
  if (!GExeFileOverride.isEmpty()) return GExeFileOverride;
  // Qt can tell the path only once the application object exists, hence the check.
  if (QCoreApplication::instance() != nullptr) return QCoreApplication::applicationFilePath();
  // The runtime is configured before the application object exists.
  return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

QString TExePath::ExeFolder() { return ExtractFilePath(ExeFileName()); }

QString TExePath::TempFolder() {
  if (!GTempOverride.isEmpty()) return IncludeTrailingPathDelimiter(GTempOverride);
  for (const char* LName : {"Temp", "TEMP", "TMPDIR"}) {
    const QString LValue = qEnvironmentVariable(LName);
    // cleanPath drops a trailing or doubled '/', so "/tmp//x/" and "/tmp/x" both give "/tmp/x/".
    if (!LValue.isEmpty()) return IncludeTrailingPathDelimiter(QDir::cleanPath(LValue));
  }
  return IncludeTrailingPathDelimiter(QDir::tempPath());
}

QString TExePath::DataFolder() { return GDataFolder.isEmpty() ? ExeFolder() : GDataFolder; }

void TExePath::SetDataFolder(const QString& PFolder) {
  GDataFolder =
      IncludeTrailingPathDelimiter(PFolder.isEmpty() ? QString() : QDir::cleanPath(PFolder));
}

QStringList TExePath::ProgramFolders() {
  const QString LExe = ExeFolder();
  // With the executable in "/opt/app/bin/", the second entry is cleaned from
  // "/opt/app/bin/../share/tnuntio/" to "/opt/app/share/tnuntio/".
  return {LExe,
          IncludeTrailingPathDelimiter(QDir::cleanPath(LExe + QLatin1String(kSharedDataFromExe)))};
}

QString TExePath::FindProgramFile(const QString& PName) {
  for (const QString& LFolder : ProgramFolders())
    if (QFileInfo::exists(LFolder + PName)) return LFolder + PName;
  return QString();
}

QStringList TExePath::PageScriptFolders() {
  QStringList LFolders{DataFolder()};
  for (const QString& LFolder : ProgramFolders())
    if (!LFolders.contains(LFolder)) LFolders << LFolder;
  return LFolders;
}

void TExePath::SetOverride(const QString& PExeFileName, const QString& PTempFolder) {
  GExeFileOverride = PExeFileName;
  GTempOverride = PTempFolder;
}

void TExePath::Reset() {
  GExeFileOverride.clear();
  GTempOverride.clear();
  GDataFolder.clear();
}
