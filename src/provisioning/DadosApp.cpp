/*
 * Walks the folder tree under the executable's folder from within the constructor, so the result
 * and the time taken are fixed once the object exists. Search calls itself for subfolders and asks
 * TimeUp before each entry; both share one clock, which must start before the walk.
 */
#include "provisioning/DadosApp.h"

#include "base/Diversos.h"
#include "base/ExePath.h"
#include "provisioning/ConfigCEF.h"

#include <QDir>
#include <QFileInfo>

TDadosApp::TDadosApp(QObject* AOwner, bool PDesigning, int PTimeLimitMs)
    : FDesigning(PDesigning), FTimeLimitMs(PTimeLimitMs) {
  Q_UNUSED(AOwner);
  FLocalProject = TExePath::ExeFolder();
  FStart.start();
  if (!FLocalProject.isEmpty()) Search(FLocalProject);
  FElapsedMs = FStart.elapsed();
}

bool TDadosApp::TimeUp() {
  const qint64 LElapsed = FStart.elapsed();
  if (LElapsed < FTimeLimitMs) return false;
  if (FDesigning && LElapsed < MsMaxWarnJSinDesigner)
    WarningDesenv(QLatin1String(nuntio::kPageScriptFileName) +
                  QStringLiteral(" -> Timeout do Search IDE atingido (") +
                  QString::number(FTimeLimitMs) + QStringLiteral(") / ") +
                  QString::number(LElapsed));
  return true;
}

bool TDadosApp::Search(const QString& PFolder) {
  const QFileInfoList LEntries = QDir(PFolder).entryInfoList(
      QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Unsorted);
  for (const QFileInfo& LEntry : LEntries) {
    if (TimeUp()) return false;
    if (LEntry.isDir()) {
      // A false from a subfolder can mean not found or out of time; the TimeUp call before the
      // next entry tells them apart and ends this level too.
      if (Search(LEntry.absoluteFilePath() + QLatin1Char('/'))) return true;
      continue;
    }
    if (LEntry.isFile() && LEntry.fileName().compare(QLatin1String(nuntio::kPageScriptFileName),
                                                     Qt::CaseInsensitive) == 0) {
      FLocalEXE = LEntry.absoluteFilePath();
      return true;
    }
  }
  return false;
}
