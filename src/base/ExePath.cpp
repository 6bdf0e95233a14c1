#include "base/ExePath.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {
QString GExeFileOverride;
QString GTempOverride;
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
  if (QCoreApplication::instance() != nullptr) return QCoreApplication::applicationFilePath();
  // The runtime is configured before the application object exists.
  return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

QString TExePath::ExeFolder() { return ExtractFilePath(ExeFileName()); }

QString TExePath::TempFolder() {
  if (!GTempOverride.isEmpty()) return IncludeTrailingPathDelimiter(GTempOverride);
  for (const char* LName : {"Temp", "TEMP", "TMPDIR"}) {
    const QString LValue = qEnvironmentVariable(LName);
    if (!LValue.isEmpty()) return IncludeTrailingPathDelimiter(QDir::cleanPath(LValue));
  }
  return IncludeTrailingPathDelimiter(QDir::tempPath());
}

void TExePath::SetOverride(const QString& PExeFileName, const QString& PTempFolder) {
  GExeFileOverride = PExeFileName;
  GTempOverride = PTempFolder;
}

void TExePath::Reset() {
  GExeFileOverride.clear();
  GTempOverride.clear();
}
