#pragma once

/// \file
/// The browser runtime of a program that hosts TNuntio.

#include "../Export.h"

#include <QString>

/// Owns the process-wide browser runtime for the life of main(). The browser starts its
/// subprocesses with the program's own executable, so the first thing main() does is
/// this:
///
///     int main(int argc, char* argv[]) {
///       TNuntioRuntime VRuntime;
///       if (!VRuntime.StartMainProcess()) return VRuntime.Error().isEmpty() ? 0 : 1;
///       QApplication VApp(argc, argv);
///       VRuntime.ApplyNetworkSettings();
///       ... create a TNuntio and run the event loop ...
///     }
///
/// One object per process; it must outlive every TNuntio. The runtime keeps its files
/// beside the executable: the settings file ConfTNuntio.ini (section `[Enderecos Web]`,
/// key `Web Client`: the web client page's address), the page script js.abr, and the
/// browser's profile (which keeps the login), cache and log folders.
class NUNTIO_EXPORT TNuntioRuntime final {
 public:
  /// Prepares the runtime; starts nothing.
  TNuntioRuntime();
  /// Frees the runtime and closes its settings file.
  ~TNuntioRuntime();
  TNuntioRuntime(const TNuntioRuntime&) = delete;
  TNuntioRuntime& operator=(const TNuntioRuntime&) = delete;

  /// Opens (creating when missing) and updates the runtime settings file ConfTNuntio.ini
  /// beside the executable, fixes the browser's profile, cache and log folders and
  /// starts the browser runtime. Call before the QApplication exists. True in the
  /// program's own process, which goes on; false in a browser subprocess, whose work is
  /// then done (Error() empty), and when the start failed (Error() says why, e.g.\ a
  /// settings file that cannot be written): either way main() returns at once.
  bool StartMainProcess();
  /// Why the last StartMainProcess failed; empty when it did not.
  QString Error() const { return FError; }
  /// Puts the proxy stored in the settings file in force for the browser. Call after
  /// the QApplication exists and before the first session starts. False when the stored
  /// values cannot be applied (the browser then connects directly).
  bool ApplyNetworkSettings();

 private:
  QString FError;
};
