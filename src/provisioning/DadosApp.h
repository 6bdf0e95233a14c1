#pragma once

// Finds the page script under the executable's folder. Used instead of the download
// while the owner is being designed (hosted by a form designer, not running).

#include <QElapsedTimer>
#include <QObject>
#include <QString>

// Time limit of the search, in milliseconds.
inline constexpr int MsMaxFindJSinDesigner = 15000;
// Past this many milliseconds a stopped search no longer warns.
inline constexpr int MsMaxWarnJSinDesigner = 150000;

class TDadosApp final {
 public:
  // Searches depth first, in the order the file system lists entries, for the first
  // regular file named "js.abr" (any case) under LocalProject. Symbolic links and
  // hidden entries are not followed. The search stops after `PTimeLimitMs`; while
  // `PDesigning`, a stop shows a developer warning (WarningDesenv) for every folder
  // level it unwinds, as long as less than MsMaxWarnJSinDesigner has passed.
  explicit TDadosApp(QObject* AOwner = nullptr, bool PDesigning = false,
                     int PTimeLimitMs = MsMaxFindJSinDesigner);

  // Full path of the file found, or empty.
  const QString& LocalEXE() const { return FLocalEXE; }
  // The executable's folder, ending with '/'.
  const QString& LocalProject() const { return FLocalProject; }
  // Milliseconds the search took.
  qint64 Elapsed() const { return FElapsedMs; }

 private:
  bool Search(const QString& PFolder);
  bool TimeUp();

  bool FDesigning;
  int FTimeLimitMs;
  QElapsedTimer FStart;
  QString FLocalEXE;
  QString FLocalProject;
  qint64 FElapsedMs = 0;
};
