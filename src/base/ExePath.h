#pragma once

// Where the program lives, where a session keeps its files and where it may put
// scratch files. Every path the provisioning code derives (settings file, page script,
// log and profile folders) starts here, so tests redirect the whole program into a
// temporary folder.
//
// Two kinds of files: the program's own (the page script, the auto-reply picture),
// read-only, beside the executable or in the installed program's shared data folder;
// and a session's (settings, browser profile and cache, logs, media), in the data
// folder, which is the executable's folder unless the program chose another.

#include <QString>
#include <QStringList>

class TExePath final {
 public:
  // Full path of the running executable (or of the override). Works before a
  // QCoreApplication exists, which StartMainProcess relies on.
  static QString ExeFileName();
  // Folder of ExeFileName(), always ending with '/'.
  static QString ExeFolder();
  // Scratch folder, always ending with '/': the override, else the environment
  // variable "Temp" (also "TEMP", "TMPDIR"), else the system's temporary folder.
  static QString TempFolder();

  // The session's folder, always ending with '/': the one set by SetDataFolder, else
  // ExeFolder().
  static QString DataFolder();
  // PFolder must be absolute; empty returns to ExeFolder(). Not thread-safe: set before use.
  static void SetDataFolder(const QString& PFolder);

  // The folders that may hold the program's own files, in the order they are looked
  // in, each ending with '/': ExeFolder(), then "../share/tnuntio/" from it (the
  // installed program's shared data folder).
  static QStringList ProgramFolders();
  // The first of ProgramFolders() holding PName (a relative path such as "js.abr" or
  // "Img/menu.png"); empty when none does.
  static QString FindProgramFile(const QString& PName);
  // The folders the page script is looked for in, in order, each ending with '/' and
  // listed once: DataFolder() (a session's own copy, and where a refreshed copy is
  // stored), then ProgramFolders().
  static QStringList PageScriptFolders();

  // Redirects ExeFileName (and with it ExeFolder) and, when not empty, TempFolder.
  // The executable file itself need not exist. Not thread-safe: set before use.
  static void SetOverride(const QString& PExeFileName, const QString& PTempFolder = QString());
  // Back to the real executable, temporary and data folder.
  static void Reset();
};

// Appends '/' when the text does not end with one (an empty text stays empty).
QString IncludeTrailingPathDelimiter(const QString& PPath);
// The text up to and including its last '/', or empty when it has none.
QString ExtractFilePath(const QString& PPath);
