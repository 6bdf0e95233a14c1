/*
 * Pins the observable behaviour of small helpers: enumeration names and ordinals, text and file
 * name conversions, version comparison, waiting with a live event loop, dialogs and the exception
 * type. Most are pure functions checked from tables of input and expected output. The catalogue
 * language and the installed dialog service are shared by the process, so the tests that depend on
 * them set them first, and the dialog tests put them back afterwards.
 */
#include "base/Constant.h"
#include "base/DialogService.h"
#include "base/Diversos.h"
#include "base/Languages.h"
#include "base/NuntioException.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

// Readable failure messages.
inline void PrintTo(const QString& PText, std::ostream* POut) {
  *POut << '"' << PText.toStdString() << '"';
}

// A value inserted in the middle of an enumeration shifts the ordinals after it and fails here.
TEST(Constant, EnumerationNamesAndOrdinalsAreTheProtocolVocabulary) {
  EXPECT_EQ(TypeHeaderName(Th_None), u"Th_None");
  EXPECT_EQ(TypeHeaderName(Th_getIsDelivered), u"Th_getIsDelivered");
  EXPECT_EQ(int(Th_GetCheckIsValidNumber), 17);
  EXPECT_EQ(int(Th_getAllGroups), 20);
  EXPECT_EQ(int(Th_Disconnected), 22);
  EXPECT_EQ(int(Th_NewCheckIsValidNumber), 41);
  EXPECT_EQ(TypeHeaderName(Th_NewCheckIsValidNumber), u"Th_NewCheckIsValidNumber");
  EXPECT_EQ(LmaxCount, nuntio::kTypeHeaderCount - 1);
  // The value after Th_NewCheckIsValidNumber has no name; an ordinal out of range gives an empty
  // name, not an error.
  EXPECT_TRUE(TypeHeaderName(TTypeHeader(42)).isEmpty());
  EXPECT_EQ(int(Server_TimeOut), 11);
  EXPECT_EQ(StatusTypeName(Server_ConnectingReaderCode), u"Server_ConnectingReaderCode");
  EXPECT_EQ(int(Ft_None), 2);
  EXPECT_EQ(int(Tsf_Raw), 6);
  EXPECT_EQ(int(TL_Farsi), 3);
  EXPECT_STREQ(TNuntioVersion, "3.3.0.0");
  EXPECT_EQ(FrmConsole_Browser_Direto, 0x8101);
  static_assert(sizeof(TTypeHeader) == 1 && sizeof(TStatusType) == 1);
}

// The text is trimmed and compared without regard to case, first with the name after its "Th_"
// prefix, then as a part of any name, where the first hit in order wins. Blank or unknown text
// gives Th_None, so a caller cannot tell it from the answer "none".
TEST(StrToTypeHeader, MapsNamesExactlyThenBySubstring) {
  const struct {
    const char* FText;
    TTypeHeader FExpected;
  } cases[] = {
      {"", Th_None},
      {"   ", Th_None},
      {"none", Th_None},
      {"no such answer", Th_None},
      {"  GETME ", Th_GetMe},
      {"getQrCode", Th_GetQrCodeForm},  // no exact match: first name containing it
      {"getQrCodeWEB", Th_GetQrCodeWEB},
      {"GetCheckIsValidNumber", Th_GetCheckIsValidNumber},
      {"getAllGroups", Th_getAllGroups},  // exact beats Th_GetAllGroupContacts' substring
      {"group", Th_GetAllGroupContacts},
      {"getUnreadMessages", Th_GetUnreadMessages},
      {"th_getme", Th_GetMe},  // whole name, prefix included, by the second pass
      {"NewCheckIsValidNumber", Th_NewCheckIsValidNumber},
  };
  for (const auto& c : cases)
    EXPECT_EQ(StrToTypeHeader(QString::fromUtf8(c.FText)), c.FExpected) << c.FText;
}

// Only missing angle brackets are added to the name. A bare "TEMPO" thus looks for "<TEMPO>" and
// leaves "<#TEMPO#>" alone, unlike FillTemplate, where the bare name is enough.
TEST(FrmConsole_JS_AlterVar, CompletesMarksAndReplacesCaseInsensitively) {
  const struct {
    const char* FName;
    const char* FExpected;
  } cases[] = {
      {"TEMPO", "a(<#TEMPO#>) b(7)"},  // becomes "<TEMPO>"
      {"#TEMPO#", "a(7) b(<TEMPO>)"},
      {"<#tempo#>", "a(7) b(<TEMPO>)"},
      {"", "a(<#TEMPO#>) b(<TEMPO>)"},
  };
  for (const auto& c : cases) {
    // Built anew for each row because the function changes the string it is given and returns the
    // same text.
    QString script = QStringLiteral("a(<#TEMPO#>) b(<TEMPO>)");
    const QString result = FrmConsole_JS_AlterVar(script, QString::fromUtf8(c.FName), "7");
    EXPECT_EQ(script, QString::fromUtf8(c.FExpected)) << c.FName;
    EXPECT_EQ(result, script);
  }
  // All occurrences are replaced in one call, whatever their letter case.
  QString twice = QStringLiteral("<#X#>-<#x#>");
  EXPECT_EQ(FrmConsole_JS_AlterVar(twice, "#X#", "v"), "v-v");
}

// The order matters in the case of two CRs and an LF: the CR LF pair is turned into a backslash
// and n first, and the CR left over is then dropped. Dropping CRs first would leave a lone LF and
// give a br tag. Backslashes and single quotes pass unchanged.
TEST(CaractersWeb, AppliesTheVisibleRulesInOrder) {
  const struct {
    const char* FIn;
    const char* FOut;
  } cases[] = {
      {"a\r\nb", "a\\nb"}, {"a\nb", "a<br>b"},
      {"a\rb", "ab"},      {"say \"hi\"", "say \\\"hi\\\""},
      {"\r\r\n", "\\n"},   {"back\\slash 'single'", "back\\slash 'single'"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CaractersWeb(QString::fromUtf8(c.FIn)), QString::fromUtf8(c.FOut)) << c.FIn;
}

// The lower-cased extension counts as an image when it is part of a known image name, so fragments
// such as "jp" and "f" do, while "gif" goes under application. A dot in a folder name does not
// start an extension.
TEST(StrExtFile_Base64Type, ImageKindsBySubstringOfTheNames) {
  const struct {
    const char* FFile;
    const char* FPrefix;
  } cases[] = {
      {"photo.PNG", "data:image/png;base64,"},
      {"/tmp/a.b/doc.pdf", "data:application/pdf;base64,"},
      {"x.gif", "data:application/gif;base64,"},
      {"noext", "data:application/;base64,"},
      {"dir.v2/noext", "data:application/;base64,"},
      {"trailingdot.", "data:application/;base64,"},
      {"a.jp", "data:image/jp;base64,"},
      {"a.f", "data:image/f;base64,"},
      {"C:\\pics\\shot.jpeg", "data:image/jpeg;base64,"},
      {"a.tif", "data:image/tif;base64,"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(StrExtFile_Base64Type(QString::fromUtf8(c.FFile)), QString::fromUtf8(c.FPrefix))
        << c.FFile;
  // The extension is cut to 50 characters: 60 go in and 50 come out.
  const QString longExt = QStringLiteral("f.") + QString(60, u'x');
  EXPECT_EQ(StrExtFile_Base64Type(longExt),
            QStringLiteral("data:application/") + QString(50, u'x') + QStringLiteral(";base64,"));
}

// True when the external version is not larger than the internal one. Each component is filled
// with zeros on the right to three digits and the results are joined into one number: 1.2.4 gives
// 100200400, above 100200300 for 1.2.3, so it is incompatible. This also makes 10 and 100 equal.
// Four components give twelve digits, more than 32 bits hold.
TEST(VerificaCompatibilidadeVersao, ComparesThreeDigitComponents) {
  const struct {
    const char* FExternal;
    const char* FInternal;
    bool FCompatible;
  } cases[] = {
      {"3.3.0.0", "3.3.0.0", true}, {"3.4", "3.3.0.0", true},  // '300400' < '300300000000'
      {"1,2,3", "1.2.3", true},     {"1.2.4", "1.2.3", false},
      {"1.2.0", "1.2", false},  // more components is larger
      {"10", "100", true},          {"100", "10", true},
      {"78.3.0", "78.2.9", false},  {"1..2", "1.2", true},  // empty components ignored
      {"garbage", "0.0.1", true},                           // not a number: 0
      {"0.0.1", "beta", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(VerificaCompatibilidadeVersao(c.FExternal, c.FInternal), c.FCompatible)
        << c.FExternal << " vs " << c.FInternal;
}

TEST(SleepNoFreeze, KeepsEventsAndTimersRunning) {
  // QCoreApplication keeps a reference to argc and uses argv for as long as it exists, so these
  // are declared before it and outlive it.
  int argc = 1;
  char name[] = "vocab";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);

  bool posted = false;
  // A queued call runs only when events are processed, so the flag shows that even a wait of 0 ms
  // does so.
  QMetaObject::invokeMethod(
      &app, [&] { posted = true; }, Qt::QueuedConnection);
  QElapsedTimer timer;
  timer.start();
  SleepNoFreeze(0);
  EXPECT_TRUE(posted) << "pending events are processed once even for 0 ms";
  EXPECT_GE(timer.nsecsElapsed(), 1'000'000) << "at least one 1 ms sleep";

  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(10);
  timer.restart();
  // Long enough for five ticks when a busy machine stretches each 1 ms sleep.
  SleepNoFreeze(1000);
  EXPECT_GE(timer.elapsed(), 1000);
  EXPECT_GE(ticks, 5) << "a 10 ms timer keeps firing during the wait";

  // Work that arrives as a chain of queued calls (the browser's own does, on this thread)
  // goes on through a wait, not only at its start and once every 11 ms.
  ticker.stop();
  int chained = 0;
  // Each call posts its successor only when it runs, so the count grows only while the wait keeps
  // handling events. The chain ends by itself at 1000.
  std::function<void()> next = [&] {
    if (++chained < 1000) QMetaObject::invokeMethod(&app, next, Qt::QueuedConnection);
  };
  QMetaObject::invokeMethod(&app, next, Qt::QueuedConnection);
  timer.restart();
  SleepNoFreeze(30);
  EXPECT_GE(timer.elapsed(), 30);
  EXPECT_GE(chained, 100) << "queued calls handled during a 30 ms wait";
}

// Works on the text without converting values: 2.50 keeps its zero and the 20-digit number keeps
// all its digits, which a conversion to double would round. Braces and commas inside strings cause
// no line breaks, and empty arrays and objects stay on one line.
TEST(PrettyJSON, OneMemberPerLineKeepingOrderAndTokens) {
  const QString in = QStringLiteral(
      R"({"z":1,"a":[1, 2.50,{}],"s":"x, {y}: \"q\"","e":[], "big":12345678901234567890})");
  const QString expected = QStringLiteral(R"({
  "z": 1,
  "a": [
    1,
    2.50,
    {}
  ],
  "s": "x, {y}: \"q\"",
  "e": [],
  "big": 12345678901234567890
})");
  EXPECT_EQ(PrettyJSON(in), expected);
  EXPECT_EQ(PrettyJSON(QString()), QString());
  // Each closing brace starts a new line, and the indentation stops at zero when there are more
  // closing than opening braces.
  EXPECT_EQ(PrettyJSON("}}"), "\n}\n}");  // malformed text is reformatted, never rejected
}

// Compares with the characters 0 to 9; QChar::isDigit would also accept digits of other scripts.
TEST(TrazApenasNumeros, KeepsAsciiDigitsInOrder) {
  EXPECT_EQ(TrazApenasNumeros("+55 (11) 98765-4321"), "5511987654321");
  EXPECT_EQ(TrazApenasNumeros(QStringLiteral("٣abc")), "");  // Arabic-Indic digit is not 0-9
  EXPECT_EQ(TrazApenasNumeros(""), "");
}

TEST(WarningDesenv, ShowsTheDeveloperWarningThroughTheDialogService) {
  // The heading of the warning comes from the catalogue, so its language must be set before the
  // call.
  TTranslatorNuntio().SetTranslator(TL_English);
  TDialogServiceDouble dialogs;
  {
    // The double is declared outside this block, so its record can still be read once the guard is
    // gone.
    TScopedDialogService guard(dialogs);
    WarningDesenv("script missing");
  }
  const auto shown = dialogs.Shown();
  ASSERT_EQ(shown.size(), 1);
  EXPECT_EQ(shown[0].FKind, TDialogKind::Warning);
  EXPECT_EQ(shown[0].FText, "Developer notice (IDE)\rscript missing");
  TTranslatorNuntio().SetTranslator(TL_Portugues_BR);
}

// A queued answer serves one question. After that the caller's default is returned, and No when
// the caller gives none.
TEST(DialogService, DoubleAnswersFromItsQueueAndFallbackNeverBlocks) {
  TDialogServiceDouble dialogs;
  dialogs.SetNextAnswer(TDialogAnswer::Yes);
  // The returned service has to be installed again before the local double goes out of scope.
  TDialogService* previous = InstallDialogService(&dialogs);
  EXPECT_EQ(DialogService().Confirm("t", "first?"), TDialogAnswer::Yes);
  EXPECT_EQ(DialogService().Confirm("t", "second?", TDialogAnswer::Yes), TDialogAnswer::Yes);
  EXPECT_EQ(DialogService().Confirm("t", "third?"), TDialogAnswer::No);
  EXPECT_EQ(dialogs.Shown().size(), 3);
  EXPECT_EQ(dialogs.Shown()[0].FText, "first?");
  InstallDialogService(previous);

  // With no service installed, a question gets the caller's default at once and a message returns
  // without waiting for anyone.
  InstallDialogService(nullptr);
  EXPECT_EQ(DialogService().Confirm("t", "nobody answers", TDialogAnswer::Yes), TDialogAnswer::Yes);
  DialogService().ShowMessage(TDialogKind::Error, "t", "to stderr");
  InstallDialogService(previous);
}

// The exception can be caught as std::exception. what() gives the text as UTF-8 and message()
// gives it as a QString, both taken from the catalogue at the moment of the throw.
TEST(TNuntioException, CarriesTheCatalogueText) {
  TTranslatorNuntio().SetTranslator(TL_Portugues_BR);
  try {
    throw TNuntioException(Txt_Number_Invalid());
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Número inválido");
    EXPECT_EQ(static_cast<const TNuntioException&>(e).message(), QStringLiteral("Número inválido"));
  }
}
