#include "provisioning/JS.h"

#include "base/IniFile.h"
#include "base/Languages.h"
#include "base/NuntioException.h"
#include "provisioning/DadosApp.h"
#include "provisioning/UrlIndy.h"

#include "ProvisioningTestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

class JSTest : public TProvisioningTest {
 protected:
  // The base class comes first, as it creates the folders and the runtime object that StartWith
  // uses. The body is set before any TNuntioJS exists, so the first request already finds a valid
  // script.
  void SetUp() override {
    TProvisioningTest::SetUp();
    ASSERT_TRUE(FServer.Start()) << FServer.Error.toStdString();
    FServer.Body = ScriptBytes(MakeScript());
    StartWith(FServer.Url().toString());
  }
  // A program start with the download address set and the console log on.
  void StartWith(const QString& PUrl) {
    Start();
    TIniFile(IniPath()).WriteString(QStringLiteral("Tnuntio Comp"), QStringLiteral("Caminho JS"),
                                    PUrl);
    // Start replaced the runtime object, so the log has to be switched on again after each start.
    GlobalCEFApp->SetLogConsoleActive(true);
  }
  // The local copy's refresh time, as the next program start will read it.
  void AgeLocalCopy(int PMinutes) {
    // The offset is negative seconds: 51 minutes become -3060, a time in the past. It is written
    // before Start so that the new runtime object finds it.
    TIniFile(IniPath()).WriteString(
        QStringLiteral("Tnuntio Comp"), QStringLiteral("Ultima interação"),
        TCEFConfig::DateTimeToText(QDateTime::currentDateTime().addSecs(-60 * PMinutes)));
    Start();
    GlobalCEFApp->SetLogConsoleActive(true);
  }
  QString LocalCopy() const { return AppFolder() + QStringLiteral("js.abr"); }
  QString LogText() const {
    QString LText;
    const QString LFolder = GlobalCEFApp->LogConsole();
    // All log files are joined, so a test need not know their names. The folder is used as a
    // prefix without a separator, which LogConsole must therefore supply.
    for (const QString& LFile : QDir(LFolder).entryList({QStringLiteral("*.log")}, QDir::Files))
      LText += ReadFile(LFolder + LFile);
    return LText;
  }
  // Keeps the order in which the boxes were shown, so tests may index the result.
  QStringList BoxTexts(TDialogKind PKind) const {
    QStringList LTexts;
    for (const TShownDialog& LBox : FDialogs.Shown())
      if (LBox.FKind == PKind) LTexts.append(LBox.FText);
    return LTexts;
  }

  TLoopbackServer FServer;
};

TEST_F(JSTest, AValidScriptServedFromLoopbackIsAcceptedStoredAndAnnounced) {
  TNuntioJS LJs;
  EXPECT_TRUE(LJs.Ready());
  EXPECT_EQ(LJs.JSScript(), MakeScript());
  EXPECT_EQ(LJs.JSVersion(), QStringLiteral("1.0.0"));
  EXPECT_EQ(LJs.NuntioJSDefine()->Version_TNuntioMin(), QStringLiteral("3.3.0.0"));
  // One request shows that the constructor downloads by itself, and does so once.
  EXPECT_EQ(FServer.Requests(), 1);
  // The recorded head ends before the closing blank line, so a header looked for with a line break
  // on both sides must not be the last one. The request line has none before it and is checked
  // with startsWith.
  const QByteArray LHead = FServer.LastRequest();
  EXPECT_TRUE(LHead.contains("\r\nUser-Agent: Mozilla/5.0 (compatible; Test)\r\n")) << LHead.data();
  EXPECT_TRUE(LHead.contains("\r\nAccept: text/html, */*\r\n")) << LHead.data();
  EXPECT_TRUE(LHead.contains("\r\nContent-Encoding: raw\r\n")) << LHead.data();
  EXPECT_TRUE(LHead.startsWith("GET /js.abr HTTP/1.1\r\n")) << LHead.data();

  // The local copy is UTF-8 with a byte-order mark, line for line.
  QFile LCopy(LocalCopy());
  ASSERT_TRUE(LCopy.open(QIODevice::ReadOnly));
  const QByteArray LBytes = LCopy.readAll();
  EXPECT_TRUE(LBytes.startsWith("\xEF\xBB\xBF//Version_JS;"));
  // C3 A1 is the UTF-8 form of "á", found in the filler lines, so the text was neither stored as
  // Latin-1 nor encoded twice.
  EXPECT_TRUE(LBytes.contains("// p\xC3\xA1gina"));
  EXPECT_TRUE(QFile::exists(TNuntioJS::TempFileName()));

  // The constructor's run raised nothing; a later one does.
  int LUpdates = 0;
  LJs.OnUpdateJS = [&](QObject* PSender) {
    EXPECT_EQ(PSender, &LJs);
    ++LUpdates;
  };
  // A fresh local copy would stop the download, so it is removed to force a second request.
  QFile::remove(LocalCopy());
  EXPECT_TRUE(LJs.UpdateNow());
  EXPECT_EQ(LUpdates, 1);
  EXPECT_EQ(FServer.Requests(), 2);
  EXPECT_TRUE(QFile::exists(LocalCopy()));

  const QString LLog = LogText();
  // The trailing "\r\n[" requires another entry to follow, which shows that each entry ends with
  // its own line break.
  EXPECT_TRUE(LLog.contains(QStringLiteral("]  Versao TNuntio: 3.3.0.0\r\n[")));
  EXPECT_TRUE(LLog.contains(QStringLiteral("]  Versao  JS.ABR: 1.0.0\r\n[")));
  EXPECT_TRUE(LLog.contains(QStringLiteral("]  Versao     CEF: 78.3.0\r\n[")));
  EXPECT_TRUE(LLog.contains(QStringLiteral("]   ")));
  EXPECT_TRUE(FDialogs.Shown().isEmpty());
}

TEST_F(JSTest, TheCheckRefusesBadScriptsSilently) {
  struct TCase {
    const char* FName;
    TScriptSpec FSpec;
    bool FAccepted;
  };
  TScriptSpec LShort;
  LShort.FLines = 1399;
  TScriptSpec LNoSemicolon;
  // Commas leave the header without the separator that splits it into field names.
  LNoSemicolon.FHeader = QStringLiteral("//Version_JS,Version_TNuntioMin,Version_CEF4Min");
  TScriptSpec LNoStore;
  // MakeScript fills the script up to the same length, so a removed marker does not shorten it and
  // the refusal can only come from the marker.
  LNoStore.FMarkers.removeAt(0);
  TScriptSpec LNoWapi;
  LNoWapi.FMarkers.removeAt(1);
  TScriptSpec LNoChat;
  LNoChat.FMarkers.removeAt(2);
  TScriptSpec LMissingField;
  LMissingField.FHeader = QStringLiteral("//Version_JS;Version_TNuntioMin");
  TScriptSpec LNoValues;
  LNoValues.FValues = QStringLiteral("//");
  TScriptSpec LCapitals;
  // The markers are looked for in any case, so this script is accepted.
  LCapitals.FMarkers = {QStringLiteral("IF (!WINDOW.STORE)"), QStringLiteral("WINDOW.WAPI"),
                        QStringLiteral("Window.store.CHAT.x")};
  TScriptSpec LReordered;
  // Values belong to field names by position: Extra gets "x", Version_CEF4Min "78,0", Version_JS
  // "2.0.0" and Version_TNuntioMin "3.2". The two values left over have no field and are ignored.
  LReordered.FHeader = QStringLiteral("//Extra;Version_CEF4Min;Version_JS;Version_TNuntioMin");
  LReordered.FValues = QStringLiteral("//x;78,0;2.0.0;3.2;surplus;values");
  const TCase LCases[] = {
      {"1400 lines", TScriptSpec(), true},
      {"1399 lines", LShort, false},
      {"no ';' in line 1", LNoSemicolon, false},
      {"no !window.Store", LNoStore, false},
      {"no window.WAPI", LNoWapi, false},
      {"no window.Store.Chat.", LNoChat, false},
      {"header without a field", LMissingField, false},
      {"header without values", LNoValues, false},
      {"markers in capitals", LCapitals, true},
      {"fields in any order, more fields and values", LReordered, true},
  };
  TNuntioJS LJs;
  // With a hook set, a version mismatch shows a box. Setting one here proves that these refusals
  // are silent by themselves and not for lack of a hook.
  LJs.OnErrorInternal = [](QObject*, const QString&, const QString&) {};
  for (const TCase& LCase : LCases)
    EXPECT_EQ(LJs.ValidaJs(MakeScript(LCase.FSpec)), LCase.FAccepted) << LCase.FName;
  // The reordered script ran last, so its version is the one held; reading values in a fixed order
  // would have given "x".
  EXPECT_EQ(LJs.NuntioJSDefine()->Version_JS(), QStringLiteral("2.0.0"));
  // Had one bad script set this flag, the valid ones after it would have been refused too.
  EXPECT_FALSE(GlobalCEFApp->ErrorInt());
  EXPECT_TRUE(FDialogs.Shown().isEmpty());
}

TEST_F(JSTest, ARefusedDownloadLeavesNoScriptAndNoTemporaryFile) {
  TScriptSpec LShort;
  LShort.FLines = 1399;
  FServer.Body = ScriptBytes(MakeScript(LShort));
  TNuntioJS LJs;
  EXPECT_FALSE(LJs.Ready());
  EXPECT_TRUE(LJs.JSScript().isEmpty());
  // Neither file may remain, or a later start could pick up a script that failed the check.
  EXPECT_FALSE(QFile::exists(TNuntioJS::TempFileName()));
  EXPECT_FALSE(QFile::exists(LocalCopy()));
  EXPECT_TRUE(FDialogs.Shown().isEmpty());
}

TEST_F(JSTest, AnIncompatibleVersionSetsTheErrorFlagForGood) {
  // The expected box text below is the English one; the language is set back at the end because it
  // outlives this test.
  TTranslatorNuntio().LanguageEnglish();
  TScriptSpec LNewer;
  LNewer.FValues = QStringLiteral("//9.0.0;3.3.0.1;78.0.0");
  FServer.Body = ScriptBytes(MakeScript(LNewer));

  // Inside the constructor no hook is set: refused without a box.
  TNuntioJS LJs;
  EXPECT_FALSE(LJs.Ready());
  EXPECT_TRUE(GlobalCEFApp->ErrorInt());
  EXPECT_TRUE(FDialogs.Shown().isEmpty());
  EXPECT_FALSE(LJs.ValidaJs(MakeScript()));  // even a valid script, from now on

  // With the hook set the box says why.
  Start();
  LJs.OnErrorInternal = [](QObject*, const QString&, const QString&) {};
  EXPECT_FALSE(LJs.ValidaJs(MakeScript(LNewer)));
  TScriptSpec LNewRuntime;
  // Now the program version is exactly the required one, which is enough, and the runtime's 78.3.0
  // falls short of 79.0.0.
  LNewRuntime.FValues = QStringLiteral("//9.0.0;3.3.0.0;79.0.0");
  // The refusal before this set the error flag again; without a new runtime object this script
  // would be turned away before its versions were compared.
  Start();
  EXPECT_FALSE(LJs.ValidaJs(MakeScript(LNewRuntime)));
  const QStringList LErrors = BoxTexts(TDialogKind::Error);
  ASSERT_EQ(LErrors.size(), 2);
  EXPECT_EQ(LErrors[0], Txt_Script_ComponentVersionIncompatible());
  EXPECT_TRUE(
      LErrors[1].contains(QStringLiteral("Required version: 79.0.0\r\nIdentified version: 78.3.0")))
      << LErrors[1].toStdString();
  EXPECT_FALSE(LogText().contains(QStringLiteral("Versao TNuntio")));
  TTranslatorNuntio().LanguageDefault();
}

TEST_F(JSTest, AServerThatNeverAnswersEndsAtTheTimeLimitAndTheLocalCopyTakesOver) {
  FServer.Silent = true;
  SaveScriptLines(LocalCopy(), MakeScript(), false);
  TNuntioJS LJs;  // the copy is fresh: no download yet
  EXPECT_EQ(FServer.Requests(), 0);

  AgeLocalCopy(51);
  LJs.SetAutoUpdateTimeOut(1);
  int LUpdates = 0;
  LJs.OnUpdateJS = [&](QObject*) { ++LUpdates; };
  QElapsedTimer LClock;
  LClock.start();
  EXPECT_TRUE(LJs.UpdateNow());
  const qint64 LElapsed = LClock.elapsed();
  EXPECT_GE(LElapsed, 1000);  // a time limit never ends early
  EXPECT_LT(LElapsed, 5000);
  EXPECT_TRUE(LJs.Ready());
  EXPECT_EQ(FServer.Requests(), 1);
  EXPECT_EQ(LUpdates, 1);
  const QStringList LWarnings = BoxTexts(TDialogKind::Warning);
  ASSERT_EQ(LWarnings.size(), 1);
  EXPECT_TRUE(LWarnings[0].startsWith(QStringLiteral("Erro HTTP GET (js.abr) ")))
      << LWarnings[0].toStdString();

  // A program's deadline (the bot's start bound) ends the download before its own limit,
  // and one already past starts none.
  for (const int LDeadlineMs : {600, 0}) {
    AgeLocalCopy(51);
    LJs.SetAutoUpdateTimeOut(10);
    GlobalCEFApp->SetJsDownloadDeadline(QDeadlineTimer(LDeadlineMs, Qt::PreciseTimer));
    const int LRequests = FServer.Requests();
    LClock.restart();
    EXPECT_TRUE(LJs.UpdateNow()) << LDeadlineMs;
    EXPECT_GE(LClock.elapsed(), LDeadlineMs);
    EXPECT_LT(LClock.elapsed(), LDeadlineMs + 3000);
    EXPECT_EQ(FServer.Requests(), LRequests + (LDeadlineMs > 0 ? 1 : 0)) << LDeadlineMs;
  }
}

TEST_F(JSTest, ASelfSignedHttpsServerIsRefused) {
  TLoopbackServer LTls(true);
  ASSERT_TRUE(LTls.Start()) << LTls.Error.toStdString();
  LTls.Body = ScriptBytes(MakeScript());
  StartWith(LTls.Url().toString());
  TNuntioJS LJs;
  EXPECT_FALSE(LJs.Ready());
  // The client gives up during the TLS handshake, before it sends any HTTP header, so the server
  // has nothing to count.
  EXPECT_EQ(LTls.Requests(), 0);
  const QStringList LWarnings = BoxTexts(TDialogKind::Warning);
  ASSERT_EQ(LWarnings.size(), 1);
  EXPECT_TRUE(LWarnings[0].startsWith(QStringLiteral("Erro HTTP GET (js.abr) ")));
  EXPECT_TRUE(LWarnings[0].contains(QStringLiteral("SSL"), Qt::CaseInsensitive))
      << LWarnings[0].toStdString();
}

TEST_F(JSTest, WhenTheDownloadRunsFollowsTheSettings) {
  // Fresh local copy: no download, even with AutoUpdate on.
  SaveScriptLines(LocalCopy(), MakeScript(), false);
  {
    TNuntioJS LJs;
    EXPECT_TRUE(LJs.Ready());
    EXPECT_EQ(FServer.Requests(), 0);
    // AutoUpdate off: never a download, even without a local copy.
    QFile::remove(LocalCopy());
    LJs.SetAutoUpdate(false);
    // The copy is now both missing and out of date, two reasons to download, and the switch still
    // prevents it.
    AgeLocalCopy(51);
    EXPECT_TRUE(LJs.UpdateNow());  // the script already held counts
    EXPECT_EQ(FServer.Requests(), 0);
  }
  // No address configured: no request and no box; the local copy serves.
  SaveScriptLines(LocalCopy(), MakeScript(), false);
  StartWith(QString());
  // With an old copy a download would be due, so the empty address is what stops it here.
  AgeLocalCopy(51);
  TNuntioJS LJs;
  EXPECT_TRUE(LJs.Ready());
  EXPECT_EQ(FServer.Requests(), 0);
  EXPECT_TRUE(FDialogs.Shown().isEmpty());
}

TEST_F(JSTest, OnlyHttpsOrLoopbackAddressesAreFetched) {
  struct TCase {
    const char* FUrl;
    bool FAllowed;
  };
  const TCase LCases[] = {
      {"https://example.org/js.abr", true}, {"http://127.0.0.1:8085/js.abr", true},
      {"http://localhost/js.abr", true},    {"http://[::1]/js.abr", true},
      {"http://127.1.2.3/js.abr", true},    {"http://example.org/js.abr", false},
      {"http://10.0.0.1/js.abr", false},    {"ftp://127.0.0.1/js.abr", false},
      {"file:///etc/passwd", false},        {"", false},
  };
  for (const TCase& LCase : LCases)
    EXPECT_EQ(TUrlIndy::IsAllowedUrl(QUrl(QString::fromLatin1(LCase.FUrl))), LCase.FAllowed)
        << LCase.FUrl;

  TUrlIndy LHttp;
  EXPECT_FALSE(LHttp.GetUrl(QStringLiteral("http://10.255.255.1/js.abr")));
  EXPECT_EQ(BoxTexts(TDialogKind::Warning).size(), 1);
  LHttp.ShowException = false;
  EXPECT_FALSE(LHttp.GetUrl(QStringLiteral("http://10.255.255.1/js.abr")));
  // The total is still one: with ShowException off, the second refusal is told by the return value
  // alone.
  EXPECT_EQ(FDialogs.Shown().size(), 1);
}

TEST_F(JSTest, InDesignStateTheScriptIsSearchedAndReadOnly) {
  ASSERT_TRUE(QDir().mkpath(AppFolder() + QStringLiteral("a/b")));
  // Two levels down and in capitals, so the search has to descend into folders and ignore the case
  // of the name.
  SaveScriptLines(AppFolder() + QStringLiteral("a/b/JS.ABR"), MakeScript(), false);
  TNuntioJS LJs(nullptr, true);
  EXPECT_TRUE(LJs.Ready());
  EXPECT_EQ(FServer.Requests(), 0);
  EXPECT_TRUE(QFile::exists(LocalCopy()));  // the found script becomes the local copy
  EXPECT_NO_THROW(LJs.SetJSScript(MakeScript()));
  // Assigning the script already held is harmless, but a different one raises an exception in this
  // state.
  EXPECT_THROW(LJs.SetJSScript({QStringLiteral("x")}), TNuntioException);

  // A search that runs out of time warns the developer.
  TDadosApp LSearch(nullptr, true, 0);
  EXPECT_TRUE(LSearch.LocalEXE().isEmpty());
  const QStringList LWarnings = BoxTexts(TDialogKind::Warning);
  ASSERT_FALSE(LWarnings.isEmpty());
  EXPECT_TRUE(
      LWarnings[0].contains(QStringLiteral("js.abr -> Timeout do Search IDE atingido (0) / ")));
  // The copy in the top folder would be found first; without it the search goes down and returns
  // the path as spelled on disk.
  QFile::remove(LocalCopy());
  EXPECT_EQ(TDadosApp().LocalEXE(), AppFolder() + QStringLiteral("a/b/JS.ABR"));
}

}  // namespace

namespace {

// The simulator's page script is what the demo runs offline: it must pass the check.
TEST_F(JSTest, TheSimulatorPageScriptPassesTheCheck) {
  const QString LPath = QStringLiteral(NUNTIO_SIMULATOR_DIR "/js.abr");
  // The script is optional in a source tree, so its absence skips the test instead of failing it.
  if (!QFile::exists(LPath)) GTEST_SKIP() << "no simulator page script";
  QStringList LLines;
  QString LError;
  ASSERT_TRUE(LoadScriptLines(LPath, LLines, LError)) << LError.toStdString();
  TNuntioJS LJs;
  EXPECT_TRUE(LJs.ValidaJs(LLines));
  EXPECT_FALSE(LJs.NuntioJSDefine()->Version_JS().isEmpty());
}

}  // namespace

namespace {

TEST_F(JSTest, AnUnreadableLocalCopyRaisesAfterTheAttemptAndAHeldScriptStillCounts) {
  SaveScriptLines(LocalCopy(), MakeScript(), false);
  TNuntioJS LJs;
  ASSERT_TRUE(LJs.Ready());
  int LUpdates = 0;
  LJs.OnUpdateJS = [&](QObject*) { ++LUpdates; };
  // The file has to go first, as a folder cannot be created under a name that is taken.
  ASSERT_TRUE(QFile::remove(LocalCopy()));
  ASSERT_TRUE(QDir().mkpath(LocalCopy()));  // a folder where the file should be
  LJs.SetAutoUpdate(false);
  EXPECT_THROW(LJs.UpdateNow(), TNuntioException);
  EXPECT_TRUE(LJs.Ready());
  // The event was raised before the exception left UpdateNow, so listeners hear of the held script
  // even though the call throws.
  EXPECT_EQ(LUpdates, 1);
}

}  // namespace

namespace {

// A script address may name a file on this machine (an installed program has no
// download): read once, never through a link, checked on what it opened.
TEST_F(JSTest, AScriptAddressNamingALocalFileIsReadOnceAndNeverThroughALink) {
  const QString LFiles = FDir.path() + QStringLiteral("/files/");
  ASSERT_TRUE(QDir().mkpath(LFiles + QStringLiteral("folder")));
  const QString LScript = LFiles + QStringLiteral("js.abr");
  ASSERT_TRUE(SaveScriptLines(LScript, MakeScript(), false));
  ASSERT_TRUE(QFile::link(LScript, LFiles + QStringLiteral("link.abr")));
  ASSERT_EQ(::mkfifo(QFile::encodeName(LFiles + QStringLiteral("fifo.abr")).constData(), 0600), 0);
  TScriptSpec LShort;
  LShort.FLines = 1399;
  ASSERT_TRUE(SaveScriptLines(LFiles + QStringLiteral("short.abr"), MakeScript(LShort), false));

  struct TCase {
    QString FAddress;
    bool FAccepted;
    bool FWarned;  // a file that could not be read is named in a warning
  };
  const TCase LCases[] = {
      {LScript, true, false},
      {QStringLiteral("file://") + LScript, true, false},
      {QStringLiteral("file://localhost") + LScript, true, false},
      {LFiles + QStringLiteral("./folder/../js.abr"), true, false},
      {LFiles + QStringLiteral("link.abr"), false, true},
      {LFiles + QStringLiteral("fifo.abr"), false, true},
      {LFiles + QStringLiteral("folder"), false, true},
      {LFiles + QStringLiteral("missing.abr"), false, true},
      {LFiles + QStringLiteral("short.abr"), false, false},
      {QStringLiteral("file://example.org") + LScript, false, true},  // not this machine
      {QStringLiteral("js.abr"), false, true},                        // no address at all
  };
  for (const TCase& LCase : LCases) {
    SCOPED_TRACE(LCase.FAddress.toStdString());
    QFile::remove(LocalCopy());
    StartWith(LCase.FAddress);
    const qsizetype LBoxes = FDialogs.Shown().size();
    QElapsedTimer LTimer;
    LTimer.start();
    TNuntioJS LJs;
    EXPECT_LT(LTimer.elapsed(), 5000);  // a FIFO is never waited on
    EXPECT_EQ(LJs.Ready(), LCase.FAccepted);
    EXPECT_EQ(QFile::exists(LocalCopy()), LCase.FAccepted);
    if (LCase.FAccepted) EXPECT_EQ(LJs.JSScript(), MakeScript());
    EXPECT_EQ(FDialogs.Shown().size() > LBoxes, LCase.FWarned);
  }
  EXPECT_EQ(FServer.Requests(), 0);
}

}  // namespace
