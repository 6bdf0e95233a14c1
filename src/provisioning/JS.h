#pragma once

// The page script holder: obtains the script (local copy next to the executable,
// or the download address), checks that it is a usable script of a compatible
// version, keeps it as lines, refreshes the local copy and tells its owner.

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// Lines a page script has at least.
inline constexpr int TNuntioJS_JSLinhasMInimas = 1400;
// Name of the downloaded copy in the temporary folder.
inline constexpr char TNuntioJS_TempFileName[] = "GetTNuntio.tmp";

// Source of one provisioning attempt.
enum TFormaUpdate : std::uint8_t { Tup_Local, Tup_Web };

// Versions read from the header of the last script that went through the check
// (also of one that was then refused).
class TNuntioJSDefine final {
 public:
  const QString& Version_JS() const { return FVersion_JS; }
  const QString& Version_TNuntioMin() const { return FVersion_TNuntioMin; }
  const QString& Version_CEF4Min() const { return FVersion_CEF4Min; }

 private:
  friend class TNuntioJS;
  QString FVersion_JS, FVersion_TNuntioMin, FVersion_CEF4Min;
};

class TNuntioJS final : public QObject {
  Q_OBJECT
 public:
  using TNotifyEvent = std::function<void(QObject* Sender)>;
  using TOnErroInternal =
      std::function<void(QObject* Sender, const QString& PError, const QString& PInfoAdc)>;

  // Provisions at once (UpdateNow). Events attached after construction are not raised
  // by this first run. `PDesigning`: the owner is hosted by a form designer, so the
  // download is replaced by a search under the executable's folder (TDadosApp) and
  // JSScript is read-only. Rethrows a read error of the script file after the attempt.
  explicit TNuntioJS(QObject* AOwner = nullptr, bool PDesigning = false);
  // Deletes the temporary download file.
  ~TNuntioJS() override;

  // Download when the local copy is missing or stale (default true).
  bool AutoUpdate() const { return FAutoUpdate; }
  void SetAutoUpdate(bool PValue) { FAutoUpdate = PValue; }
  // Time limit of the download in seconds (default 10; 0 or less: none).
  int AutoUpdateTimeOut() const { return FAutoUpdateTimeOut; }
  void SetAutoUpdateTimeOut(int PValue) { FAutoUpdateTimeOut = PValue; }

  // The accepted script (at least 1400 lines), or empty.
  const QStringList& JSScript() const { return FJSScript; }
  // Copies the lines. While designing, a different text throws TNuntioException with
  // Txt_Script_DesignerReadOnly.
  void SetJSScript(const QStringList& PValue);
  // "Version_JS" of the accepted script, empty when none.
  const QString& JSVersion() const { return FJSVersion; }
  // The script address (setting "Caminho JS"): an https address (http for loopback
  // hosts), or a file on this machine given by absolute path or file: URL, read once
  // without following a link (FileBeneath.h); empty: none configured.
  QString JSURL() const;
  // JSScript holds at least 1400 lines; recomputed by UpdateNow.
  bool Ready() const { return FReady; }
  TNuntioJSDefine* NuntioJSDefine() const { return FNuntioJSDefine.get(); }

  // Provisions the script: the local copy when AutoUpdate is off or the copy exists
  // and is not older than 50 minutes; otherwise the download, then the local copy
  // when the download fails. True when a script is held afterwards. Rethrows a read
  // error of the script file after the attempt's closing step.
  bool UpdateNow();

  // Checks a script (see the class comment of the unit). Refuses at once while
  // GlobalCEFApp->ErrorInt(); a version this program does not meet sets that flag and,
  // when OnErrorInternal is set, shows an error box. Accepted scripts write their
  // versions to the console log.
  bool ValidaJs(const QStringList& PValue);

  // Raised after every successful provisioning.
  TNotifyEvent OnUpdateJS;
  // The owner's error hook; only whether it is set matters here.
  TOnErroInternal OnErrorInternal;

  // The temporary download file: "GetTNuntio.tmp" in TExePath::TempFolder().
  static QString TempFileName();

 private:
  bool AtualizarInternamente(TFormaUpdate PTipo);
  QString PegarLocalJS_Web();
  bool ReadCSV(const QString& PLine1, const QString& PLine2);

  bool FDesigning;
  bool FAutoUpdate = true;
  int FAutoUpdateTimeOut = 10;
  bool FReady = false;
  QStringList FJSScript;
  QString FJSVersion;
  std::unique_ptr<TNuntioJSDefine> FNuntioJSDefine;
};

// Reads a script file as lines: a byte-order mark selects the encoding, otherwise
// UTF-8. False (with `PError`) when the file cannot be read.
bool LoadScriptLines(const QString& PFileName, QStringList& PLines, QString& PError);
// Writes lines as UTF-8 with a byte-order mark, replacing the file atomically.
// `PExclusive`: fail when the file already exists (never follows a planted link).
bool SaveScriptLines(const QString& PFileName, const QStringList& PLines, bool PExclusive);
