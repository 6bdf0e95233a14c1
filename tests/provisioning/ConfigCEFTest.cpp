#include "provisioning/ConfigCEF.h"

#include "base/IniFile.h"
#include "base/Languages.h"
#include "base/NuntioException.h"

#include "ProvisioningTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

using namespace nuntio;

// The helpers open the file anew through TIniFile on each call and bypass GlobalCEFApp, so a check
// sees what was really stored and an edit stays unknown to the application until its next start.
class ConfigCEFTest : public TProvisioningTest {
 protected:
  // The fallback text tells a missing key from a key stored with an empty value. An expected
  // QString() therefore also proves that the key was written.
  QString Value(const QString& PSection, const QString& PKey) {
    return TIniFile(IniPath()).ReadString(PSection, PKey, QStringLiteral("<absent>"));
  }
  // A failed ASSERT in a helper leaves the helper but not the calling test, which runs on with the
  // failure recorded.
  void SetValue(const QString& PSection, const QString& PKey, const QString& PValue) {
    ASSERT_TRUE(TIniFile(IniPath()).WriteString(PSection, PKey, PValue));
  }
  // Writes the stamp with the application's own formatter, so the next start can read it. For 49
  // minutes the offset is -2940 seconds.
  void SetLastUpdateMinutesAgo(int PMinutes) {
    SetValue(QStringLiteral("Tnuntio Comp"), QStringLiteral("Ultima interação"),
             TCEFConfig::DateTimeToText(QDateTime::currentDateTime().addSecs(-60 * PMinutes)));
  }
};

TEST_F(ConfigCEFTest, FirstStartWritesTheWholeFileAndCountsAsAFreshUpdate) {
  // The test means nothing if a file is already there, since the keys below must come from this
  // start.
  ASSERT_FALSE(QFile::exists(IniPath()));
  ASSERT_TRUE(GlobalCEFApp->StartMainProcess());

  const QString LPaths = QStringLiteral("Path Defines");
  // These four keys have no default path, yet they are written with empty values instead of being
  // left out.
  for (const char* LKey : {"FrameWork", "Binary", "Locales", "Log File"})
    EXPECT_EQ(Value(LPaths, QLatin1String(LKey)), QString()) << LKey;
  EXPECT_EQ(Value(LPaths, QStringLiteral("Cache")), AppFolder() + QStringLiteral("cache"));
  EXPECT_EQ(Value(LPaths, QStringLiteral("Data User")), AppFolder() + QStringLiteral("User Data"));
  EXPECT_EQ(Value(LPaths, QStringLiteral("Log Console")),
            AppFolder() + QStringLiteral("LogTnuntio/"));
  EXPECT_EQ(Value(LPaths, QStringLiteral("GPU")), QStringLiteral("1"));
  EXPECT_EQ(Value(LPaths, QStringLiteral("Log Severity")), QStringLiteral("0"));
  EXPECT_EQ(Value(LPaths, QStringLiteral("Log Console Active")), QStringLiteral("0"));

  const QString LComp = QStringLiteral("Tnuntio Comp");
  EXPECT_EQ(Value(LComp, QStringLiteral("TNuntio Versão")), QStringLiteral("3.3.0.0"));
  EXPECT_EQ(Value(LComp, QStringLiteral("CEF4 Versão")), QStringLiteral("78.3.9.0"));
  EXPECT_EQ(Value(LComp, QStringLiteral("CHROME Versão")), QStringLiteral("78.0.3904.108"));
  EXPECT_EQ(Value(LComp, QStringLiteral("Dlls")), QStringLiteral("libcef.dll / chrome_elf.dll"));
  EXPECT_EQ(Value(LComp, QStringLiteral("Caminho JS")), QString());
  EXPECT_EQ(Value(QStringLiteral("Informacao"), QStringLiteral("Aplicativo vinculado")),
            AppFolder() + QStringLiteral("tnuntio"));
  EXPECT_EQ(Value(QStringLiteral("Informacao"), QStringLiteral("Valor True")), QStringLiteral("1"));
  EXPECT_EQ(Value(QStringLiteral("Informacao"), QStringLiteral("Valor False")),
            QStringLiteral("0"));
  EXPECT_EQ(Value(QStringLiteral("Enderecos Web"), QStringLiteral("Web Client")),
            QStringLiteral("https://web.whatsapp.com/"));

  // Values were written, so the start counts as an update: not stale for 50 minutes.
  const QDateTime LStamp =
      TCEFConfig::TextToDateTime(Value(LComp, QStringLiteral("Ultima interação")), QDateTime());
  // An invalid QDateTime was passed as the fallback, so unreadable text is caught here and not as
  // a strange time difference below.
  ASSERT_TRUE(LStamp.isValid());
  // The stored text holds whole seconds and the start takes some time, hence a tolerance of five
  // seconds in place of equality.
  EXPECT_LE(qAbs(LStamp.secsTo(QDateTime::currentDateTime())), 5);
  EXPECT_FALSE(GlobalCEFApp->PathJsOverdue());
  EXPECT_TRUE(QFileInfo(AppFolder() + QStringLiteral("LogTnuntio")).isDir());
  EXPECT_EQ(GlobalCEFApp->PathJs(), AppFolder() + QStringLiteral("js.abr"));
  EXPECT_EQ(GlobalCEFApp->ProfileStoragePath(), AppFolder() + QStringLiteral("User Data"));
  EXPECT_EQ(GlobalCEFApp->ProfileCachePath(), AppFolder() + QStringLiteral("cache"));
  EXPECT_TRUE(GlobalCEFApp->StartMainProcess());  // a second call returns at once
}

TEST_F(ConfigCEFTest, PythonConfigparserReadsTheWrittenFile) {
  ASSERT_TRUE(GlobalCEFApp->StartMainProcess());
  // Reads the file with a parser that shares no code with TIniFile. strict=True makes doubled
  // sections or keys an error, and optionxform = str keeps the letter case of keys, which
  // configparser would otherwise lower.
  const QString LScript = QStringLiteral(
      "import configparser, sys\n"
      "c = configparser.RawConfigParser(strict=True)\n"
      "c.optionxform = str\n"
      "c.read(sys.argv[1], encoding='utf-8')\n"
      "print(sorted(c.sections()))\n"
      "print(c['Tnuntio Comp']['TNuntio Versão'])\n"
      "print(c['Path Defines']['Log Console'])\n"
      "print(c['Path Defines'].getboolean('GPU'))\n"
      "print('Ultima interação' in c['Tnuntio Comp'])\n");
  QProcess LPython;
  LPython.start(QStringLiteral("python3"), {QStringLiteral("-c"), LScript, IniPath()});
  // This is also false when python3 cannot be started. A script that raises an error ends with a
  // non-zero code, and its traceback is then shown by the next check.
  ASSERT_TRUE(LPython.waitForFinished(30000));
  ASSERT_EQ(LPython.exitCode(), 0) << LPython.readAllStandardError().toStdString();
  EXPECT_EQ(QString::fromUtf8(LPython.readAllStandardOutput()),
            QStringLiteral("['Enderecos Web', 'Informacao', 'Path Defines', 'Tnuntio Comp']\n"
                           "3.3.0.0\n") +
                AppFolder() + QStringLiteral("LogTnuntio/\nTrue\nTrue\n"));
}

TEST_F(ConfigCEFTest, AnUnchangedSecondStartKeepsTheLastUpdateTime) {
  Start();
  // 49 minutes lies just inside the 50-minute limit and is far enough from the present to tell a
  // kept stamp from a renewed one.
  SetLastUpdateMinutesAgo(49);
  const QString LOld = Value(QStringLiteral("Tnuntio Comp"), QStringLiteral("Ultima interação"));
  // A value differing only in letter case is not rewritten either.
  SetValue(QStringLiteral("Tnuntio Comp"), QStringLiteral("Dlls"),
           QStringLiteral("LIBCEF.DLL / CHROME_ELF.DLL"));
  Start();
  // Had the second start written even one value, the stamp would be the current time and differ
  // from LOld.
  EXPECT_EQ(Value(QStringLiteral("Tnuntio Comp"), QStringLiteral("Ultima interação")), LOld);
  EXPECT_EQ(Value(QStringLiteral("Tnuntio Comp"), QStringLiteral("Dlls")),
            QStringLiteral("LIBCEF.DLL / CHROME_ELF.DLL"));
  EXPECT_FALSE(GlobalCEFApp->PathJsOverdue());

  // Together with the 49 above, 51 encloses the limit and leaves a minute on each side for the
  // running time of the test.
  SetLastUpdateMinutesAgo(51);
  Start();
  EXPECT_TRUE(GlobalCEFApp->PathJsOverdue());

  // A changed value is written back, and the start then counts as an update.
  SetValue(QStringLiteral("Tnuntio Comp"), QStringLiteral("TNuntio Versão"), QStringLiteral("3.2"));
  Start();
  EXPECT_EQ(Value(QStringLiteral("Tnuntio Comp"), QStringLiteral("TNuntio Versão")),
            QStringLiteral("3.3.0.0"));
  EXPECT_FALSE(GlobalCEFApp->PathJsOverdue());
}

TEST_F(ConfigCEFTest, AnUnreadableLastUpdateCountsAsStale) {
  Start();
  SetValue(QStringLiteral("Tnuntio Comp"), QStringLiteral("Ultima interação"),
           QStringLiteral("ontem"));
  Start();
  // Text that cannot be read as a date falls back to the start of the year 1500, which is older
  // than any limit, so no separate error state is needed.
  EXPECT_EQ(GlobalCEFApp->PathJsUpdate(), QDateTime(QDate(1500, 1, 1), QTime(0, 0)));
  EXPECT_TRUE(GlobalCEFApp->PathJsOverdue());
}

TEST_F(ConfigCEFTest, StoredSettingsReachTheRuntime) {
  Start();
  const QString LPaths = QStringLiteral("Path Defines");
  SetValue(LPaths, QStringLiteral("GPU"), QStringLiteral("0"));
  SetValue(LPaths, QStringLiteral("Log Severity"), QStringLiteral("1"));
  SetValue(LPaths, QStringLiteral("Log Console Active"), QStringLiteral("1"));
  // The folder "new" does not exist yet. The start has to create it, unlike the folders of other
  // paths, which must be there already.
  SetValue(LPaths, QStringLiteral("Cache"), AppFolder() + QStringLiteral("new/cache"));
  // A file path keeps only its folder part.
  SetValue(LPaths, QStringLiteral("Log Console"), AppFolder() + QStringLiteral("logs/console.txt"));
  // Set before the start, which appends its own switches to this variable. The value already
  // present must survive in front of them.
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox");
  Start();

  EXPECT_FALSE(GlobalCEFApp->SetEnableGPU);
  EXPECT_TRUE(GlobalCEFApp->LogConsoleActive());
  EXPECT_EQ(GlobalCEFApp->LogConsole(), AppFolder() + QStringLiteral("logs/"));
  // The shortened path also goes back into the file, so the next start finds a folder there.
  EXPECT_EQ(Value(LPaths, QStringLiteral("Log Console")), AppFolder() + QStringLiteral("logs/"));
  EXPECT_TRUE(QFileInfo(AppFolder() + QStringLiteral("new")).isDir());
  EXPECT_EQ(GlobalCEFApp->ProfileCachePath(), AppFolder() + QStringLiteral("new/cache"));
  EXPECT_TRUE(OwnerOnly(AppFolder() + QStringLiteral("logs")));
  // GPU stored as 0 gives --disable-gpu. The stored severity 1 appears as --log-level=0, so the
  // two numbers must not be taken for the same scale.
  EXPECT_EQ(GlobalCEFApp->ChromiumSwitches(),
            (QStringList{QStringLiteral("--disable-gpu"),
                         QStringLiteral("--disable-features=NetworkService,OutOfBlinkCors"),
                         QStringLiteral("--enable-logging"), QStringLiteral("--log-level=0")}));
  EXPECT_EQ(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"),
            "--no-sandbox --disable-gpu --disable-features=NetworkService,OutOfBlinkCors "
            "--enable-logging --log-level=0");
}

TEST_F(ConfigCEFTest, PathPropertiesCheckTheirFolderAndFreezeAfterTheStart) {
  // The expected message below is English, so the language is chosen first. It outlasts this
  // temporary object, which is why the test sets the default again at its end.
  TTranslatorNuntio().LanguageEnglish();
  const QString LMissing = FDir.path() + QStringLiteral("/nowhere/");
  try {
    GlobalCEFApp->SetPathUserDataPath(LMissing + QStringLiteral("User Data"));
    FAIL() << "no error for a missing folder";
  } catch (const TNuntioException& E) {
    EXPECT_EQ(E.message(), QStringLiteral("The path %1 is invalid").arg(LMissing));
  }
  // The cache folder is created instead.
  GlobalCEFApp->SetPathCache(LMissing + QStringLiteral("cache"));
  EXPECT_TRUE(QFileInfo(LMissing).isDir());

  // A stored path whose folder is missing stops the start before the runtime starts.
  Start();
  TIniFile(IniPath()).WriteString(QStringLiteral("Path Defines"), QStringLiteral("Binary"),
                                  FDir.path() + QStringLiteral("/gone/res"));
  // Restart() leaves the call of StartMainProcess() to the test, so the exception can be checked
  // here and Initialized() can be seen to remain false.
  Restart();
  EXPECT_THROW(GlobalCEFApp->StartMainProcess(), TNuntioException);
  EXPECT_FALSE(GlobalCEFApp->Initialized());

  // An empty Binary is what a first start writes, so it is accepted and the next start succeeds.
  TIniFile(IniPath()).WriteString(QStringLiteral("Path Defines"), QStringLiteral("Binary"),
                                  QString());
  Start();
  try {
    // The folder of this path exists, so the error can come only from the freeze and not from the
    // folder check.
    GlobalCEFApp->SetPathLogFile(AppFolder() + QStringLiteral("other.log"));
    FAIL() << "path changed after the start";
  } catch (const TNuntioException& E) {
    EXPECT_EQ(E.message(), Txt_CEF_AfterInitForbidden());
  }
  // The same value is no change.
  EXPECT_NO_THROW(GlobalCEFApp->SetPathCache(GlobalCEFApp->PathCache()));
  TTranslatorNuntio().LanguageDefault();
}

TEST_F(ConfigCEFTest, UpdateIniFileWritesNothingBeforeTheStart) {
  // The identical call is repeated after the start, so nothing but the start can explain why the
  // second one is stored.
  GlobalCEFApp->UpdateIniFile(QStringLiteral("Path Defines"),
                              QStringLiteral("Auto Receiver attached"), QStringLiteral("1"));
  EXPECT_FALSE(QFile::exists(IniPath()));
  Start();
  GlobalCEFApp->UpdateIniFile(QStringLiteral("Path Defines"),
                              QStringLiteral("Auto Receiver attached"), QStringLiteral("1"));
  EXPECT_EQ(Value(QStringLiteral("Path Defines"), QStringLiteral("Auto Receiver attached")),
            QStringLiteral("1"));
}

TEST_F(ConfigCEFTest, DateTextUsesTwoDigitYearsAndReadsBackDayFirst) {
  // Day 15 cannot be a month, so reading the text month first would fail. The year 26 has to come
  // back as 2026.
  const QDateTime LValue(QDate(2026, 3, 15), QTime(9, 5, 7));
  const QString LText = TCEFConfig::DateTimeToText(LValue);
  // Eight characters of date, a blank and eight of time make 17; a four-digit year would give 19.
  EXPECT_EQ(LText.size(), 17);
  EXPECT_EQ(TCEFConfig::TextToDateTime(LText, QDateTime()), LValue);
  // Four-digit years are still read, and 1500 is not moved into a nearer century.
  EXPECT_EQ(TCEFConfig::TextToDateTime(QStringLiteral("01/01/1500 05:00:00"), QDateTime()),
            QDateTime(QDate(1500, 1, 1), QTime(5, 0)));
  // 31 February is refused and not carried over into March; the invalid fallback comes back.
  EXPECT_FALSE(
      TCEFConfig::TextToDateTime(QStringLiteral("31/02/26 10:00:00"), QDateTime()).isValid());
}

}  // namespace

// A settings file past the bounds stops the start at once, naming the file, and is
// left as it was.
TEST_F(ConfigCEFTest, ASettingsFilePastItsBoundsRefusesTheStart) {
  // The value alone is one byte over kMaxLineBytes, so the line exceeds the bound however the key
  // is counted.
  const QByteArray LText =
      "[Enderecos Web]\nWeb Client=" + QByteArray(TIniFile::kMaxLineBytes + 1, 'x') + "\n";
  WriteFile(IniPath(), LText);
  try {
    GlobalCEFApp->StartMainProcess();
    // ADD_FAILURE records the error without leaving the test, so the file contents are compared in
    // either case.
    ADD_FAILURE() << "the start went on";
  } catch (const TNuntioException& LError) {
    EXPECT_TRUE(LError.message().contains(IniPath())) << LError.what();
  }
  QFile LFile(IniPath());
  ASSERT_TRUE(LFile.open(QIODevice::ReadOnly));
  // Comparing inside EXPECT_TRUE keeps a failure from printing the very long line twice.
  EXPECT_TRUE(LFile.readAll() == LText);
}

namespace {

// An installed program: bin/tnuntio under a prefix, its shared data in share/tnuntio/,
// and a session's data folder of its own. The page script is looked for in the data
// folder first, then beside the program, then in the shared data; with none, a fetched
// copy goes to the data folder, the one folder the program may write.
TEST_F(ConfigCEFTest, ThePageScriptIsLookedForInTheDataFolderBesideTheProgramAndItsSharedData) {
  const QString LPrefix = FDir.path() + QStringLiteral("/usr/");
  const QString LData = FDir.path() + QStringLiteral("/state/");
  const QString LBin = LPrefix + QStringLiteral("bin/");
  const QString LShare = LPrefix + QStringLiteral("share/tnuntio/");
  for (const QString& LFolder : {LData, LBin, LShare}) ASSERT_TRUE(QDir().mkpath(LFolder));
  TExePath::SetOverride(LBin + QStringLiteral("tnuntio"), TempFolder());
  TExePath::SetDataFolder(LData);
  EXPECT_EQ(TExePath::PageScriptFolders(), (QStringList{LData, LBin, LShare}));

  struct TCase {
    QStringList FHolding;  // folders holding a js.abr
    QString FFound;
  };
  const TCase LCases[] = {
      {{}, LData},
      {{LShare}, LShare},
      {{LBin, LShare}, LBin},
      {{LData, LBin, LShare}, LData},
  };
  for (const TCase& LCase : LCases) {
    for (const QString& LFolder : {LData, LBin, LShare}) QFile::remove(LFolder + "js.abr");
    for (const QString& LFolder : LCase.FHolding) WriteFile(LFolder + "js.abr", "//x");
    Start();
    EXPECT_EQ(GlobalCEFApp->PathJs(), LCase.FFound + QStringLiteral("js.abr"))
        << LCase.FHolding.join(u',').toStdString();
  }
}

}  // namespace
