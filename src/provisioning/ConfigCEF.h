#pragma once

// The process-wide browser-runtime object: it configures Qt WebEngine before the
// first page exists and keeps the program's own process-wide state: the settings
// file "ConfTNuntio.ini" in the data folder (TExePath::DataFolder, by default the
// executable's folder), the runtime's folders, the console log folder, where and how
// old the local page script is, and the sticky error flag.
//
// Browser-free on purpose: the runtime is configured through the Chromium switches
// Qt WebEngine reads at its start (QTWEBENGINE_CHROMIUM_FLAGS) and through the
// profile paths the console gives its persistent QWebEngineProfile.

#include "base/IniFile.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QMutex>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

// Minutes after which the local page script is stale.
inline constexpr int MinutosCOnsideradoObsoletooJS = 50;
// The oldest runtime version a page script may demand: "78.3.0".
inline constexpr int VersaoMinima_CF4_Major = 78;
inline constexpr int VersaoMinima_CF4_Minor = 3;
inline constexpr int VersaoMinima_CF4_Release = 0;

namespace nuntio {
inline constexpr char kConfigFileName[] = "ConfTNuntio.ini";
inline constexpr char kPageScriptFileName[] = "js.abr";
inline constexpr char kLogFolderName[] = "LogTnuntio/";
// Written to the settings file only.
inline constexpr char kRuntimeWrapperVersion[] = "78.3.9.0";
inline constexpr char kRuntimeEngineVersion[] = "78.0.3904.108";
inline constexpr char kRuntimeLibraries[] = "libcef.dll / chrome_elf.dll";
inline constexpr char kDisabledFeatures[] = "NetworkService,OutOfBlinkCors";
// "Ultima interação" when the file has none; anything unreadable means 1 January 1500.
inline constexpr char kNeverUpdated[] = "01/01/1500 05:00:00";
inline constexpr char kDefaultWebClientUrl[] = "https://web.whatsapp.com/";

// Sections and keys of the settings file.
inline constexpr char16_t kSecComp[] = u"Tnuntio Comp";
inline constexpr char16_t kSecPaths[] = u"Path Defines";
inline constexpr char16_t kSecInfo[] = u"Informacao";
inline constexpr char16_t kSecAddresses[] = u"Enderecos Web";
inline constexpr char16_t kKeyLastUpdate[] = u"Ultima interação";
}  // namespace nuntio

class TCEFConfig final {
 public:
  // The object as it is before StartMainProcess: runtime defaults, no settings file,
  // nothing written. Paths come from TExePath.
  TCEFConfig();
  ~TCEFConfig();
  TCEFConfig(const TCEFConfig&) = delete;
  TCEFConfig& operator=(const TCEFConfig&) = delete;

  // Opens and updates the settings file and configures the runtime: call it first in
  // main(), before the QApplication exists. True once the runtime is configured; a
  // second call returns true at once. Throws TNuntioException with Txt_Path_Invalid
  // (the folder in the text) when a stored runtime path names a missing folder, and
  // with TIniFile::LoadError (the file named) when the settings file exists but
  // cannot be read or is past the bounds of a settings file.
  bool StartMainProcess();
  // True after a successful StartMainProcess: runtime paths are fixed from then on.
  bool Initialized() const { return FInitialized; }

  // The settings file StartMainProcess opens: PFileName instead of "ConfTNuntio.ini" in
  // the data folder. Empty returns to that default. Ignored once started.
  void SetSettingsFileName(const QString& PFileName);
  QString SettingsFileName() const;

  // The settings file; nullptr before StartMainProcess. Other sections of the same
  // file ("Config NetWork") are read and written through it.
  TIniFile* IniFile() const { return FIniFile.get(); }
  // Writes `PValue` unless the key exists with a value equal to it without regard to
  // case; a write marks the settings as altered. Does nothing before StartMainProcess.
  void UpdateIniFile(const QString& PSection, const QString& PKey, const QString& PValue);

  // The page script's local copy: "js.abr" in the first folder of
  // TExePath::PageScriptFolders() that holds one (the data folder, beside the
  // executable, the installed shared data folder), else in the data folder.
  const QString& PathJs() const { return FPathJs; }
  // Time of the last accepted page script or settings change (local time).
  QDateTime PathJsUpdate() const;
  // True when more than 50 whole minutes lie between PathJsUpdate and now (either way).
  bool PathJsOverdue() const;
  // PathJsUpdate := now, and "Ultima interação" := now through UpdateIniFile.
  void UpdateDateIniFile();
  // The latest moment a page-script download may end, whatever its own time limit (a
  // program's start bound); forever (the default): only the download's own limit.
  QDeadlineTimer JsDownloadDeadline() const { return FJsDownloadDeadline; }
  void SetJsDownloadDeadline(QDeadlineTimer PDeadline) { FJsDownloadDeadline = PDeadline; }

  // Sticky: a page script demanded a version this program does not meet. Cleared only
  // by StartMainProcess. Safe from any thread.
  bool ErrorInt() const { return FErrorInt.load(); }
  void SetError() { FErrorInt.store(true); }

  // Console log folder, ending with '/', or empty. A non-empty value is cut to its
  // folder part (up to its last '/'), which is created owner-only when missing.
  QString LogConsole() const;
  void SetLogConsole(const QString& PValue);
  // Whether LogAdd writes; switching it on creates the LogConsole folder. Both are
  // safe to read from any thread.
  bool LogConsoleActive() const;
  void SetLogConsoleActive(bool PValue);

  // Runtime folder and file overrides. A value equal to the current one is ignored;
  // otherwise throws TNuntioException with Txt_CEF_AfterInitForbidden once the runtime
  // is configured, and with Txt_Path_Invalid (the folder part in the text) when the
  // folder part of the value does not exist. PathCache creates that folder first.
  const QString& PathFrameworkDirPath() const { return FPathFrameworkDirPath; }
  void SetPathFrameworkDirPath(const QString& PValue);
  const QString& PathResourcesDirPath() const { return FPathResourcesDirPath; }
  void SetPathResourcesDirPath(const QString& PValue);
  const QString& PathLocalesDirPath() const { return FPathLocalesDirPath; }
  void SetPathLocalesDirPath(const QString& PValue);
  const QString& PathCache() const { return FPathCache; }
  void SetPathCache(const QString& PValue);
  const QString& PathUserDataPath() const { return FPathUserDataPath; }
  void SetPathUserDataPath(const QString& PValue);
  const QString& PathLogFile() const { return FPathLogFile; }
  void SetPathLogFile(const QString& PValue);

  // Handed to the runtime by StartMainProcess.
  bool SetEnableGPU = true;
  QString SetDisableFeatures;
  bool SetLogSeverity = false;  // true: the runtime logs from its "info" level on

  // What the runtime got, absolute, without trailing '/'. The console builds its
  // persistent QWebEngineProfile from the first two, so a login survives a restart.
  QString ProfileStoragePath() const;  // "Data User": persistent storage
  QString ProfileCachePath() const;    // "Cache": HTTP cache
  // The Chromium switches StartMainProcess appended to QTWEBENGINE_CHROMIUM_FLAGS.
  const QStringList& ChromiumSwitches() const { return FChromiumSwitches; }

  // Addresses kept in the settings file (defaults written on the first start).
  QString WebClientUrl() const;        // the web client page the console loads
  QString JsDownloadUrl() const;       // the page script download; empty: none configured
  QString SiteUrl() const;             // the product's site
  QString CoursesUrl() const;          // video lessons (help)
  QString ChannelUrl() const;          // video channel (help)
  QString PixValidatorUrl() const;     // public page that decodes PIX codes
  QString RuntimeReleasesUrl() const;  // where a newer runtime is found

  // The console's browser. Registering it finds the window that hosts it (its first
  // ancestor that is a top-level widget) and that window's owning component (its
  // parent when it inherits TNuntio). nullptr clears both.
  void SetChromium(QObject* PBrowser);
  QObject* Chromium() const { return FChromium; }
  QObject* ChromiumForm() const { return FChromiumForm; }
  QObject* OwnerComponent() const { return FOwnerComponent; }

  // The "dd/mm/yy hh:nn:ss" text of the settings file and the console log, with the
  // system locale's date and time separators.
  static QString DateTimeToText(const QDateTime& PValue);
  // Reads such a text back (day before month; two-digit years within 50 years of
  // now; four-digit years as written); `PDefault` when it cannot be read.
  static QDateTime TextToDateTime(const QString& PText, const QDateTime& PDefault);

 private:
  void SetDefault();
  void SetPathProperty(QString& PField, const QString& PValue, bool PCreateFolder);
  QString Address(const char16_t* PKey, const QString& PDefault) const;
  QString RuntimePath(const QString& PValue, bool PMustExist, bool PSessionFile = false) const;
  void ApplyToRuntime();

  QPointer<QObject> FChromium;
  QPointer<QObject> FChromiumForm;
  QPointer<QObject> FOwnerComponent;
  std::unique_ptr<TIniFile> FIniFile;
  bool Falterdo = false;
  bool FInDesigner = true;
  bool FInitialized = false;
  std::atomic<bool> FErrorInt{false};
  QString FPathFrameworkDirPath, FPathResourcesDirPath, FPathLocalesDirPath;
  QString FPathCache, FPathUserDataPath, FPathLogFile;
  QString FPathJs;
  QString FSettingsFileName;
  QDateTime FPathJsUpdate;
  QString FJsDownloadUrl;
  QDeadlineTimer FJsDownloadDeadline{QDeadlineTimer::Forever};

  // Hands the log folder to LogAdd (empty while logging is off); FLogLock held.
  void PublishLogFolder() const;
  mutable QMutex FLogLock;
  QString FLogConsole;
  bool FLogConsoleActive = false;

  // The runtime's own settings, as the platform holds them.
  QString FRtFrameworkDirPath, FRtResourcesDirPath, FRtLocalesDirPath;
  QString FRtCache, FRtUserDataPath, FRtLogFile;
  int FRtLogSeverity = 0;
  QStringList FChromiumSwitches;
};

// The one runtime object of the process, or nullptr.
extern TCEFConfig* GlobalCEFApp;
// Creates GlobalCEFApp unless it exists; returns it.
TCEFConfig* CreateGlobalCEFApp();
// Frees GlobalCEFApp (and its settings file) and sets it to nullptr.
void FreeGlobalCEFApp();
