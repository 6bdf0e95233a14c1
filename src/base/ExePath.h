#pragma once

// Where the program lives and where it may put scratch files. Every path the
// provisioning code derives (settings file, page script, log and profile folders)
// starts here, so tests redirect the whole program into a temporary folder.

#include <QString>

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

  // Redirects ExeFileName (and with it ExeFolder) and, when not empty, TempFolder.
  // The executable file itself need not exist. Not thread-safe: set before use.
  static void SetOverride(const QString& PExeFileName, const QString& PTempFolder = QString());
  // Back to the real executable and temporary folder.
  static void Reset();
};

// Appends '/' when the text does not end with one (an empty text stays empty).
QString IncludeTrailingPathDelimiter(const QString& PPath);
// The text up to and including its last '/', or empty when it has none.
QString ExtractFilePath(const QString& PPath);
