#include "provisioning/ConfigCEF.h"

#include "base/ConsoleLog.h"
#include "base/Constant.h"
#include "base/Diversos.h"
#include "base/ExePath.h"
#include "base/Languages.h"
#include "base/NuntioException.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QMutexLocker>
#include <QRegularExpression>

TCEFConfig* GlobalCEFApp = nullptr;

// Later calls return the same object, which lives until FreeGlobalCEFApp deletes it.
TCEFConfig* CreateGlobalCEFApp() {
  if (GlobalCEFApp == nullptr) GlobalCEFApp = new TCEFConfig();
  return GlobalCEFApp;
}

void FreeGlobalCEFApp() {
  TCEFConfig* LApp = GlobalCEFApp;
  // The pointer is cleared before the delete, so code that runs during destruction no longer finds
  // the object. PublishLogFolder acts only for the global object, so the log folder has to be
  // withdrawn directly here.
  GlobalCEFApp = nullptr;
  SetConsoleLogFolder(QString());
  delete LApp;
}

using namespace nuntio;

namespace {

QString Key(const char16_t* PText) { return QString::fromUtf16(PText); }

// Stands in for a missing or unreadable update date. It lies so far back that PathJsOverdue
// reports true for any limit shorter than centuries.
const QDateTime& NeverUpdated() {
  static const QDateTime LValue(QDate(1500, 1, 1), QTime(0, 0));
  return LValue;
}

// Creates the folder (and its parents) when missing; a folder made here is for its
// owner only, since it holds logs of private conversations.
void CreateOwnerFolder(const QString& PFolder) {
  // A folder that already exists keeps the permissions it has.
  if (PFolder.isEmpty() || QDir(PFolder).exists()) return;
  if (QDir().mkpath(PFolder))
    QFile::setPermissions(PFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The length test keeps the root "/" from being cut down to an empty path.
QString WithoutTrailingSlash(QString PPath) {
  while (PPath.size() > 1 && PPath.endsWith(QLatin1Char('/'))) PPath.chop(1);
  return PPath;
}

}  // namespace

TCEFConfig::TCEFConfig() = default;
TCEFConfig::~TCEFConfig() = default;

QString TCEFConfig::DateTimeToText(const QDateTime& PValue) { return LocaleDateTimeText(PValue); }

// Reads day, month and year in that order, then an optional time; any single character that is
// neither a digit nor a blank may separate the numbers. Text of another shape gives PDefault.
QDateTime TCEFConfig::TextToDateTime(const QString& PText, const QDateTime& PDefault) {
  static const QRegularExpression LPattern(QStringLiteral(
      R"(^\s*(\d{1,2})[^\d\s](\d{1,2})[^\d\s](\d{4}|\d{2})(?:\s+(\d{1,2})[^\d\s](\d{1,2})(?:[^\d\s](\d{1,2}))?)?\s*$)"));
  const QRegularExpressionMatch LMatch = LPattern.match(PText);
  if (!LMatch.hasMatch()) return PDefault;
  int LYear = LMatch.captured(3).toInt();
  if (LMatch.capturedLength(3) == 2) {
    // Two-digit years fall into the hundred years that begin 50 years ago. In 2025 LFirst is 1975
    // and its century 1900: "80" becomes 1980 and stays, while "24" becomes 1924, lies before 1975
    // and moves to 2024.
    const int LFirst = QDate::currentDate().year() - 50;
    LYear += LFirst - LFirst % 100;
    if (LYear < LFirst) LYear += 100;
  }
  const QDate LDate(LYear, LMatch.captured(2).toInt(), LMatch.captured(1).toInt());
  // Parts of the time that are absent are captured as empty text, which toInt turns into 0, so a
  // date alone means midnight.
  const QTime LTime(LMatch.captured(4).toInt(), LMatch.captured(5).toInt(),
                    LMatch.captured(6).toInt());
  // The pattern checks only the number of digits. "31/02/2024" matches it and is turned down here.
  if (!LDate.isValid() || !LTime.isValid()) return PDefault;
  return QDateTime(LDate, LTime);
}

bool TCEFConfig::StartMainProcess() {
  if (FInitialized) return true;

  FInDesigner = false;
  FIniFile = std::make_unique<TIniFile>(SettingsFileName());
  // A file that cannot be read, or one past the bounds of a settings file, would start
  // the program on defaults it can never store (or keep it busy for hours): the start
  // is refused, naming the file and the reason.
  if (const QString LError = FIniFile->LoadError(); !LError.isEmpty())
    throw TNuntioException(LError);
  // Everything this start writes reaches the file in one replace.
  TIniFileUpdate LUpdate(*FIniFile);
  const QString LLastUpdate =
      FIniFile->ReadString(Key(kSecComp), Key(kKeyLastUpdate), QLatin1String(kNeverUpdated));
  FPathJs.clear();
  for (const QString& LFolder : TExePath::PageScriptFolders())
    if (QFileInfo::exists(LFolder + QLatin1String(kPageScriptFileName))) {
      FPathJs = LFolder + QLatin1String(kPageScriptFileName);
      break;
    }
  // None yet: a fetched script is kept in the data folder, which the program may write.
  if (FPathJs.isEmpty()) FPathJs = TExePath::DataFolder() + QLatin1String(kPageScriptFileName);
  FErrorInt.store(false);
  FPathJsUpdate = TextToDateTime(LLastUpdate, NeverUpdated());

  SetDefault();
  ApplyToRuntime();

  // What the runtime ended up with, so the next start reads the same.
  UpdateIniFile(Key(kSecPaths), QStringLiteral("FrameWork"), FRtFrameworkDirPath);
  UpdateIniFile(Key(kSecPaths), QStringLiteral("Binary"), FRtResourcesDirPath);
  UpdateIniFile(Key(kSecPaths), QStringLiteral("Locales"), FRtLocalesDirPath);
  UpdateIniFile(Key(kSecPaths), QStringLiteral("Cache"), FRtCache);
  UpdateIniFile(Key(kSecPaths), QStringLiteral("Data User"), FRtUserDataPath);
  UpdateIniFile(Key(kSecPaths), QStringLiteral("Log File"), FRtLogFile);
  UpdateIniFile(Key(kSecPaths), QStringLiteral("Log Console"), LogConsole());
  FIniFile->WriteBool(Key(kSecPaths), QStringLiteral("GPU"), SetEnableGPU);
  FIniFile->WriteBool(Key(kSecPaths), QStringLiteral("Log Severity"), SetLogSeverity);
  FIniFile->WriteBool(Key(kSecPaths), QStringLiteral("Log Console Active"), LogConsoleActive());
  UpdateIniFile(Key(kSecComp), QStringLiteral("TNuntio Versão"), QLatin1String(TNuntioVersion));
  UpdateIniFile(Key(kSecComp), QStringLiteral("Caminho JS"), FJsDownloadUrl);
  UpdateIniFile(Key(kSecComp), QStringLiteral("CEF4 Versão"),
                QLatin1String(kRuntimeWrapperVersion));
  UpdateIniFile(Key(kSecComp), QStringLiteral("CHROME Versão"),
                QLatin1String(kRuntimeEngineVersion));
  UpdateIniFile(Key(kSecComp), QStringLiteral("Dlls"), QLatin1String(kRuntimeLibraries));
  UpdateIniFile(Key(kSecAddresses), QStringLiteral("Web Client"), WebClientUrl());
  UpdateIniFile(Key(kSecAddresses), QStringLiteral("Site TNuntio"), SiteUrl());
  UpdateIniFile(Key(kSecAddresses), QStringLiteral("Cursos"), CoursesUrl());
  UpdateIniFile(Key(kSecAddresses), QStringLiteral("Canal Videos"), ChannelUrl());
  UpdateIniFile(Key(kSecAddresses), QStringLiteral("Validador PIX"), PixValidatorUrl());
  UpdateIniFile(Key(kSecAddresses), QStringLiteral("Repositorio Runtime"), RuntimeReleasesUrl());

  if (Falterdo) UpdateDateIniFile();
  LUpdate.Commit();

  SetCatalogueAddresses(RuntimeReleasesUrl(), SiteUrl());

  // Qt WebEngine reads its switches when it starts, at the first profile or page.
  QByteArray LFlags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").trimmed();
  for (const QString& LSwitch : FChromiumSwitches) {
    if (!LFlags.isEmpty()) LFlags += ' ';
    LFlags += LSwitch.toLocal8Bit();
  }
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", LFlags);
  if (QCoreApplication::instance() == nullptr)
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  FInitialized = true;
  return true;
}

// Stored paths go through the same setters a program uses and meet the same checks. An entry whose
// folder does not exist makes the setter throw, and the start fails with it.
void TCEFConfig::SetDefault() {
  FIniFile->WriteString(Key(kSecInfo), QStringLiteral("Aplicativo vinculado"),
                        TExePath::ExeFileName());
  FIniFile->WriteBool(Key(kSecInfo), QStringLiteral("Valor True"), true);
  FIniFile->WriteBool(Key(kSecInfo), QStringLiteral("Valor False"), false);

  SetDisableFeatures = QLatin1String(kDisabledFeatures);

  const QString LPaths = Key(kSecPaths);
  SetEnableGPU = FIniFile->ReadBool(LPaths, QStringLiteral("GPU"), true);
  SetLogSeverity = FIniFile->ReadBool(LPaths, QStringLiteral("Log Severity"), false);
  SetLogConsoleActive(FIniFile->ReadBool(LPaths, QStringLiteral("Log Console Active"), false));
  const auto LPath = [&](const char* PKey, void (TCEFConfig::*PSetter)(const QString&)) {
    const QString LValue = FIniFile->ReadString(LPaths, QLatin1String(PKey), QString());
    // An empty entry is skipped, so a path the program set before the start stays in force; an
    // entry with text replaces it.
    if (!LValue.isEmpty()) (this->*PSetter)(LValue);
  };
  LPath("FrameWork", &TCEFConfig::SetPathFrameworkDirPath);
  LPath("Binary", &TCEFConfig::SetPathResourcesDirPath);
  LPath("Locales", &TCEFConfig::SetPathLocalesDirPath);
  LPath("Cache", &TCEFConfig::SetPathCache);
  LPath("Data User", &TCEFConfig::SetPathUserDataPath);
  LPath("Log File", &TCEFConfig::SetPathLogFile);
  SetLogConsole(FIniFile->ReadString(LPaths, QStringLiteral("Log Console"), QString()));
  if (LogConsole().isEmpty()) SetLogConsole(TExePath::DataFolder() + QLatin1String(kLogFolderName));

  FJsDownloadUrl = FIniFile->ReadString(Key(kSecComp), QStringLiteral("Caminho JS"), QString());

  // An empty value resolves to an empty path, and ApplyToRuntime sets no environment variable for
  // an empty path. The engine then keeps its own choice unless a path is configured.
  FRtFrameworkDirPath = RuntimePath(QString(), true);
  FRtResourcesDirPath = RuntimePath(QString(), true);
  FRtLocalesDirPath = RuntimePath(QStringLiteral("locales"), true);
  FRtCache = RuntimePath(QStringLiteral("cache"), false, true);
  FRtUserDataPath = RuntimePath(QStringLiteral("User Data"), false, true);
}

// The platform's rule: relative paths live under the executable's folder (a session's
// own files under the data folder), and the runtime's own file folders are dropped when
// they do not exist.
QString TCEFConfig::RuntimePath(const QString& PValue, bool PMustExist, bool PSessionFile) const {
  if (PValue.isEmpty()) return QString();
  const QString LBase = PSessionFile ? TExePath::DataFolder() : TExePath::ExeFolder();
  // The base is joined as it stands and so has to end in a slash. For a session file, "cache"
  // becomes the data folder followed by "cache"; an absolute path ignores the base.
  QString LPath = QDir::isAbsolutePath(PValue) ? PValue : LBase + PValue;
  LPath = WithoutTrailingSlash(QDir::cleanPath(LPath));
  if (PMustExist && !QFileInfo(LPath).isDir()) return QString();
  return LPath;
}

// Relies on SetDefault having run: a path that is not configured keeps the default set there. The
// rest turns the resulting values into Chromium switches and the environment variables of Qt
// WebEngine.
void TCEFConfig::ApplyToRuntime() {
  if (!FPathFrameworkDirPath.isEmpty())
    FRtFrameworkDirPath = RuntimePath(FPathFrameworkDirPath, true);
  if (!FPathResourcesDirPath.isEmpty())
    FRtResourcesDirPath = RuntimePath(FPathResourcesDirPath, true);
  if (!FPathLocalesDirPath.isEmpty()) FRtLocalesDirPath = RuntimePath(FPathLocalesDirPath, true);
  if (!FPathCache.isEmpty()) FRtCache = RuntimePath(FPathCache, false, true);
  if (!FPathUserDataPath.isEmpty()) FRtUserDataPath = RuntimePath(FPathUserDataPath, false, true);
  if (!FPathLogFile.isEmpty()) FRtLogFile = RuntimePath(FPathLogFile, false, true);
  if (SetLogSeverity) FRtLogSeverity = 2;

  // The list is rebuilt from empty, so a start repeated after a failure does not collect the same
  // switches twice.
  FChromiumSwitches.clear();
  if (!SetEnableGPU) FChromiumSwitches << QStringLiteral("--disable-gpu");
  if (!SetDisableFeatures.isEmpty())
    FChromiumSwitches << QStringLiteral("--disable-features=") + SetDisableFeatures;
  // Either setting turns logging on. A log file alone adds this switch and the file name but
  // leaves the log level to Chromium.
  if (FRtLogSeverity == 2 || !FRtLogFile.isEmpty())
    FChromiumSwitches << QStringLiteral("--enable-logging");
  // Chromium counts INFO as 0 where the wrapper's scale counts it as 2.
  if (FRtLogSeverity == 2) FChromiumSwitches << QStringLiteral("--log-level=0");
  if (!FRtLogFile.isEmpty()) FChromiumSwitches << QStringLiteral("--log-file=") + FRtLogFile;
  // The runtime's own locales and resources, when the settings point elsewhere.
  if (!FRtLocalesDirPath.isEmpty())
    qputenv("QTWEBENGINE_LOCALES_PATH", QFile::encodeName(FRtLocalesDirPath));
  if (!FRtResourcesDirPath.isEmpty())
    qputenv("QTWEBENGINE_RESOURCES_PATH", QFile::encodeName(FRtResourcesDirPath));
  if (!FRtFrameworkDirPath.isEmpty()) {
    const QString LProcess = FRtFrameworkDirPath + QStringLiteral("/QtWebEngineProcess");
    // The variable is set only for a helper program that can be run; otherwise Qt looks for its
    // own.
    if (QFileInfo(LProcess).isExecutable())
      qputenv("QTWEBENGINEPROCESS_PATH", QFile::encodeName(LProcess));
  }
}

// After the start the call has no effect, because the settings file is already open. The path
// setters throw in the same situation.
void TCEFConfig::SetSettingsFileName(const QString& PFileName) {
  if (!FInitialized) FSettingsFileName = PFileName;
}

QString TCEFConfig::SettingsFileName() const {
  if (!FSettingsFileName.isEmpty()) return FSettingsFileName;
  return TExePath::DataFolder() + QLatin1String(kConfigFileName);
}

// Writes only a value that is new or differs from the stored one, so a start that changes nothing
// leaves Falterdo as it was.
void TCEFConfig::UpdateIniFile(const QString& PSection, const QString& PKey,
                               const QString& PValue) {
  if (FInDesigner || !FIniFile) return;
  // The existence check is needed because a missing key reads as empty text. Without it an empty
  // value would look already stored, and its key would never appear in the file.
  if (FIniFile->ValueExists(PSection, PKey) &&
      FIniFile->ReadString(PSection, PKey, QString()).compare(PValue, Qt::CaseInsensitive) == 0)
    return;
  FIniFile->WriteString(PSection, PKey, PValue);
  Falterdo = true;
}

QDateTime TCEFConfig::PathJsUpdate() const { return FPathJsUpdate; }

bool TCEFConfig::PathJsOverdue() const {
  if (!FPathJsUpdate.isValid()) return true;
  // A date in the future counts by its distance from now, so a clock that once ran far ahead does
  // not keep the script fresh until that date. Seconds are cut off: 119 seconds count as 1 minute.
  const qint64 LMinutes = qAbs(FPathJsUpdate.secsTo(QDateTime::currentDateTime())) / 60;
  return LMinutes > MinutosCOnsideradoObsoletooJS;
}

// Before the settings file is open, UpdateIniFile returns at once and only the field changes.
void TCEFConfig::UpdateDateIniFile() {
  FPathJsUpdate = QDateTime::currentDateTime();
  UpdateIniFile(Key(kSecComp), Key(kKeyLastUpdate), DateTimeToText(FPathJsUpdate));
}

QString TCEFConfig::LogConsole() const {
  // The lock covers the copying of the string, so a reader on another thread cannot meet a
  // half-finished assignment.
  QMutexLocker LLock(&FLogLock);
  return FLogConsole;
}

// Stores only the folder part of the value. The folder is created before the lock is taken, so
// readers do not wait for the disk. Publishing under the lock keeps the published folder in step
// with the two fields.
void TCEFConfig::SetLogConsole(const QString& PValue) {
  const QString LFolder = ExtractFilePath(PValue);
  CreateOwnerFolder(LFolder);
  QMutexLocker LLock(&FLogLock);
  FLogConsole = LFolder;
  PublishLogFolder();
}

bool TCEFConfig::LogConsoleActive() const {
  QMutexLocker LLock(&FLogLock);
  return FLogConsoleActive;
}

void TCEFConfig::SetLogConsoleActive(bool PValue) {
  // LogConsole takes FLogLock itself, so it is called before the lock below; with a non-recursive
  // mutex the reverse order would block forever.
  if (PValue) CreateOwnerFolder(LogConsole());
  QMutexLocker LLock(&FLogLock);
  FLogConsoleActive = PValue;
  PublishLogFolder();
}

// The caller must hold FLogLock, since both fields are read here. An empty folder stands for a
// console log that is switched off.
void TCEFConfig::PublishLogFolder() const {
  // Only the process's runtime object decides where the console log goes.
  if (this == GlobalCEFApp) SetConsoleLogFolder(FLogConsoleActive ? FLogConsole : QString());
}

// Shared by the path setters. An unchanged value returns before the check on FInitialized, so
// setting the same path again after the start is allowed. The field is assigned last and keeps its
// old value when a check throws.
void TCEFConfig::SetPathProperty(QString& PField, const QString& PValue, bool PCreateFolder) {
  // Paths are compared as the file system does: with regard to case.
  if (PValue == PField) return;
  if (FInitialized) throw TNuntioException(Txt_CEF_AfterInitForbidden());
  const QString LFolder = ExtractFilePath(PValue);
  if (PCreateFolder && !LFolder.isEmpty()) QDir().mkpath(LFolder);
  // The check covers the folder part, not the last name in the path, so a log file need not exist
  // yet.
  if (LFolder.isEmpty() || !QFileInfo(LFolder).isDir())
    throw TNuntioException(FormatCatalogueText(Txt_Path_Invalid(), {LFolder}));
  PField = PValue;
}

void TCEFConfig::SetPathFrameworkDirPath(const QString& PValue) {
  SetPathProperty(FPathFrameworkDirPath, PValue, false);
}
void TCEFConfig::SetPathResourcesDirPath(const QString& PValue) {
  SetPathProperty(FPathResourcesDirPath, PValue, false);
}
void TCEFConfig::SetPathLocalesDirPath(const QString& PValue) {
  SetPathProperty(FPathLocalesDirPath, PValue, false);
}
// The cache is the one path whose missing folder is created; for the others the folder must
// already exist.
void TCEFConfig::SetPathCache(const QString& PValue) { SetPathProperty(FPathCache, PValue, true); }
void TCEFConfig::SetPathUserDataPath(const QString& PValue) {
  SetPathProperty(FPathUserDataPath, PValue, false);
}
void TCEFConfig::SetPathLogFile(const QString& PValue) {
  SetPathProperty(FPathLogFile, PValue, false);
}

QString TCEFConfig::ProfileStoragePath() const { return FRtUserDataPath; }
QString TCEFConfig::ProfileCachePath() const { return FRtCache; }

// Before the start there is no settings file and the default is returned. Afterwards the entry is
// read anew on each call, and StartMainProcess stores the address it got, which makes the entry
// visible in the file for editing.
QString TCEFConfig::Address(const char16_t* PKey, const QString& PDefault) const {
  if (!FIniFile) return PDefault;
  return FIniFile->ReadString(Key(kSecAddresses), Key(PKey), PDefault);
}

QString TCEFConfig::WebClientUrl() const {
  return Address(u"Web Client", QLatin1String(kDefaultWebClientUrl));
}
QString TCEFConfig::JsDownloadUrl() const {
  if (!FIniFile) return FJsDownloadUrl;
  return FIniFile->ReadString(Key(kSecComp), QStringLiteral("Caminho JS"), QString());
}
QString TCEFConfig::SiteUrl() const {
  return Address(u"Site TNuntio", QLatin1String(kDefaultComponentSiteUrl));
}
QString TCEFConfig::CoursesUrl() const { return Address(u"Cursos", QString()); }
QString TCEFConfig::ChannelUrl() const { return Address(u"Canal Videos", QString()); }
QString TCEFConfig::PixValidatorUrl() const { return Address(u"Validador PIX", QString()); }
QString TCEFConfig::RuntimeReleasesUrl() const {
  return Address(u"Repositorio Runtime", QLatin1String(kDefaultRuntimeReleasesUrl));
}

void TCEFConfig::SetChromium(QObject* PBrowser) {
  if (PBrowser == FChromium) return;
  // Both references are cleared before the search, so a browser without a window above it does not
  // keep those of the previous browser.
  FChromium = PBrowser;
  FChromiumForm = nullptr;
  FOwnerComponent = nullptr;
  if (PBrowser == nullptr) return;
  // A widget without a widget parent is a window; Qt Widgets is not linked here.
  for (QObject* LOwner = PBrowser->parent(); LOwner != nullptr; LOwner = LOwner->parent()) {
    // The second condition lets the search pass through nested widgets up to the one whose parent
    // is absent or not a widget.
    const bool LIsWindow = LOwner->isWidgetType() &&
                           (LOwner->parent() == nullptr || !LOwner->parent()->isWidgetType());
    if (!LIsWindow) continue;
    FChromiumForm = LOwner;
    // The class is tested by name through Qt's meta-object, which needs no declaration of it here.
    // FOwnerComponent stays null unless the window's direct parent is such an object.
    if (LOwner->parent() != nullptr && LOwner->parent()->inherits("TNuntio"))
      FOwnerComponent = LOwner->parent();
    break;
  }
}
