/*
 * Drives TIniFile against real files in a temporary folder and compares both what it reads back
 * and the exact bytes it leaves on disk. A typical test seeds the file, goes through one TIniFile
 * object and then reads the file around that object, so a mistake in the object's own kept copy
 * cannot hide one on disk. Later tests add a second object on the same path, a Python reader or a
 * change of user to cover sharing, encoding and access rights. Names match in any case, text that
 * does not fit the format is refused, and lines that were not written keep their bytes.
 */
#include "base/IniFile.h"

#include "ProvisioningTestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <unistd.h>

#include <gtest/gtest.h>

namespace {

class IniFileTest : public TProvisioningTest {
 protected:
  // Tests that write before they read rely on this file not existing yet, as they compare its
  // whole text with just what they wrote.
  QString Path() const { return AppFolder() + QStringLiteral("test.ini"); }
};

TEST_F(IniFileTest, KeysWithBlanksAndAccentsAreWrittenAsTheyStandAndReadBackInAnyCase) {
  TIniFile LIni(Path());
  ASSERT_TRUE(LIni.WriteString(QStringLiteral("Tnuntio Comp"), QStringLiteral("Ultima interação"),
                               QStringLiteral("15/12/26 07:14:00")));
  ASSERT_TRUE(LIni.WriteString(QStringLiteral("Tnuntio Comp"), QStringLiteral("TNuntio Versão"),
                               QStringLiteral("3.3.0.0")));
  // The first write creates the file and the section header; the second finds that section and
  // adds its line below, with no blanks around '=' and LF breaks, as there was no earlier file to
  // follow.
  EXPECT_EQ(ReadFile(Path()), QStringLiteral("[Tnuntio Comp]\nUltima interação=15/12/26 07:14:00\n"
                                             "TNuntio Versão=3.3.0.0\n"));
  // Case folding has to cover accented letters too: comparing only A to Z would find "ultima" but
  // miss "INTERAÇÃO".
  EXPECT_EQ(LIni.ReadString(QStringLiteral("TNUNTIO comp"), QStringLiteral("ultima INTERAÇÃO"), {}),
            QStringLiteral("15/12/26 07:14:00"));
  EXPECT_EQ(LIni.ReadString(QStringLiteral("Tnuntio Comp"), QStringLiteral("Missing"),
                            QStringLiteral("def")),
            QStringLiteral("def"));
  // Key names come back in file order and in their stored spelling, although the section was asked
  // for in lower case.
  EXPECT_EQ(LIni.ReadSection(QStringLiteral("tnuntio comp")),
            (QStringList{QStringLiteral("Ultima interação"), QStringLiteral("TNuntio Versão")}));
}

// Found by fuzzing: a name with blanks at its ends was written, but every lookup
// missed it (the file reads names trimmed), so each write added one more line.
TEST_F(IniFileTest, NamesWithOuterBlanksAreFoundAgain) {
  TIniFile LIni(Path());
  ASSERT_TRUE(LIni.WriteString(QStringLiteral(" Geral "), QStringLiteral("%2 "), QStringLiteral("a")));
  // This write must replace the value "a"; a lookup that compared the untrimmed name with the
  // trimmed one would append a second "%2 " line.
  ASSERT_TRUE(LIni.WriteString(QStringLiteral(" Geral "), QStringLiteral("%2 "), QStringLiteral("b")));
  EXPECT_TRUE(LIni.SectionExists(QStringLiteral(" Geral ")));
  EXPECT_TRUE(LIni.ValueExists(QStringLiteral(" Geral "), QStringLiteral("%2 ")));
  EXPECT_EQ(LIni.ReadString(QStringLiteral(" Geral "), QStringLiteral("%2 "), {}), QStringLiteral("b"));
  // The trimmed spelling reaches the same entry, so " Geral " and "geral" are one section.
  EXPECT_EQ(LIni.ReadString(QStringLiteral("geral"), QStringLiteral("%2"), {}), QStringLiteral("b"));
  // Trimming serves the comparison alone: the header and the key keep their outer blanks on disk.
  EXPECT_EQ(ReadFile(Path()), QStringLiteral("[ Geral ]\n%2 =b\n"));
}

TEST_F(IniFileTest, LinesItDoesNotOwnSurviveAWrite) {
  // This input mixes what a hand-edited file may hold: a comment above the first section, blanks
  // around '=', a blank after a value, and a key the program does not know.
  WriteFile(Path(),
            "; written by hand\r\n"
            "[Config NetWork]\r\n"
            "ProxyServer = proxy.local \r\n"
            "# a comment\r\n"
            "\r\n"
            "[Path Defines]\r\n"
            "GPU=1\r\n"
            "Unknown Key=kept\r\n");
  TIniFile LIni(Path());
  // Blanks around the value are dropped on reading, while the line itself keeps them, as the
  // comparison after the writes shows.
  EXPECT_EQ(LIni.ReadString(QStringLiteral("Config NetWork"), QStringLiteral("ProxyServer"), {}),
            QStringLiteral("proxy.local"));
  ASSERT_TRUE(LIni.WriteString(QStringLiteral("Config NetWork"), QStringLiteral("ProxyPort"),
                               QStringLiteral("3128")));
  // "gpu" matches the stored "GPU", so its line is replaced in place and takes the caller's
  // spelling: "GPU=1" becomes "gpu=0".
  ASSERT_TRUE(LIni.WriteBool(QStringLiteral("Path Defines"), QStringLiteral("gpu"), false));
  // The file keeps its CR LF line breaks; a new key joins its section's end.
  EXPECT_EQ(ReadFile(Path()), QStringLiteral("; written by hand\r\n"
                                             "[Config NetWork]\r\n"
                                             "ProxyServer = proxy.local \r\n"
                                             "# a comment\r\n"
                                             "ProxyPort=3128\r\n"
                                             "\r\n"
                                             "[Path Defines]\r\n"
                                             "gpu=0\r\n"
                                             "Unknown Key=kept\r\n"));
  EXPECT_EQ(LIni.ReadSections(),
            (QStringList{QStringLiteral("Config NetWork"), QStringLiteral("Path Defines")}));
  // Erasing takes all lines from the header up to the next header, here including "# a comment"
  // and the blank line. The comment above the first header belongs to no section and stays.
  ASSERT_TRUE(LIni.EraseSection(QStringLiteral("config network")));
  ASSERT_TRUE(LIni.DeleteKey(QStringLiteral("Path Defines"), QStringLiteral("Unknown Key")));
  EXPECT_EQ(ReadFile(Path()), QStringLiteral("; written by hand\r\n[Path Defines]\r\ngpu=0\r\n"));
}

TEST_F(IniFileTest, BooleansAndIntegersFollowTheFileRules) {
  struct TCase {
    const char* FStored;
    bool FDefault;
    bool FExpected;
  };
  // Text that parses as an integer is true unless it is zero, so "-7" and "2" are true. Other text
  // gives the default: "True" with default false reads false, and "yes" with default true reads
  // true. Empty text counts as no number as well.
  const TCase LCases[] = {{"1", false, true}, {"0", true, false},     {"-7", false, true},
                          {"2", false, true}, {"True", false, false}, {"yes", true, true},
                          {"", true, true},   {" 0 ", true, false}};
  TIniFile LIni(Path());
  for (const TCase& LCase : LCases) {
    // Each pass overwrites the same key. The text is trimmed before it is stored, so " 0 " reaches
    // the file as "0" and must override its default of true.
    ASSERT_TRUE(LIni.WriteString(QStringLiteral("S"), QStringLiteral("K"),
                                 QString::fromLatin1(LCase.FStored).trimmed()));
    EXPECT_EQ(LIni.ReadBool(QStringLiteral("S"), QStringLiteral("K"), LCase.FDefault),
              LCase.FExpected)
        << "stored '" << LCase.FStored << "'";
  }
  EXPECT_TRUE(LIni.ReadBool(QStringLiteral("S"), QStringLiteral("Absent"), true));
  ASSERT_TRUE(LIni.WriteBool(QStringLiteral("S"), QStringLiteral("B"), true));
  EXPECT_EQ(LIni.ReadString(QStringLiteral("S"), QStringLiteral("B"), {}), QStringLiteral("1"));
  ASSERT_TRUE(LIni.WriteInteger(QStringLiteral("S"), QStringLiteral("I"), -42));
  EXPECT_EQ(LIni.ReadInteger(QStringLiteral("S"), QStringLiteral("I"), 0), -42);
  // "B2" was not written, and the similar name "B" must not answer for it, so the default 9 comes
  // back.
  EXPECT_EQ(LIni.ReadInteger(QStringLiteral("S"), QStringLiteral("B2"), 9), 9);
}

TEST_F(IniFileTest, TextThatWouldAddKeysOrSectionsIsRefused) {
  TIniFile LIni(Path());
  ASSERT_TRUE(LIni.WriteString(QStringLiteral("S"), QStringLiteral("K"), QStringLiteral("v")));
  // Stored as it stands, this value would spread over three lines and bring in a section header
  // and a GPU key of its own.
  EXPECT_FALSE(LIni.WriteString(QStringLiteral("S"), QStringLiteral("K"),
                                QStringLiteral("x\n[Path Defines]\nGPU=0")));
  // A line "a=b=v" would read back as key "a" with value "b=v", so '=' cannot be part of a key.
  EXPECT_FALSE(LIni.WriteString(QStringLiteral("S"), QStringLiteral("a=b"), QStringLiteral("v")));
  // A ']' inside the name could close the header early and leave "x]" behind it.
  EXPECT_FALSE(LIni.WriteString(QStringLiteral("S]x"), QStringLiteral("K"), QStringLiteral("v")));
  // Keys that would read back as a comment or a section header (found by fuzzing).
  for (const char* LKey : {";; cB", " #K", "[T]"})
    EXPECT_FALSE(LIni.WriteString(QStringLiteral("S"), QString::fromLatin1(LKey), QStringLiteral("v")))
        << LKey;
  EXPECT_FALSE(LIni.ErrorString().isEmpty());
  // None of the six refused writes left a trace; the first, valid one is still the whole file.
  EXPECT_EQ(ReadFile(Path()), QStringLiteral("[S]\nK=v\n"));
}

TEST_F(IniFileTest, AnUnchangedWriteLeavesTheFileAloneAndAFailedOneReportsIt) {
  TIniFile LIni(Path());
  ASSERT_TRUE(LIni.WriteString(QStringLiteral("S"), QStringLiteral("K"), QStringLiteral("v")));
  const QDateTime LBefore = QFileInfo(Path()).lastModified();
  // A write that changes nothing still reports success, so callers need not compare values
  // beforehand.
  EXPECT_TRUE(LIni.WriteString(QStringLiteral("S"), QStringLiteral("K"), QStringLiteral("v")));
  EXPECT_EQ(QFileInfo(Path()).lastModified(), LBefore);

  // Construction does not fail on a path whose folder is absent. The write reports it, and does
  // not create the folders.
  TIniFile LNowhere(FDir.path() + QStringLiteral("/missing/folder/x.ini"));
  EXPECT_FALSE(LNowhere.WriteString(QStringLiteral("S"), QStringLiteral("K"), QStringLiteral("v")));
  EXPECT_FALSE(LNowhere.ErrorString().isEmpty());
}

TEST_F(IniFileTest, ALegacyCodePageFileIsReadLetterForLetter) {
  // In Latin-1 the bytes E7 E3 are "çã". They cannot be UTF-8, where E7 must be followed by a
  // continuation byte and E3 is not one, so the line has to be read in the legacy encoding.
  WriteFile(Path(), "[Tnuntio Comp]\nUltima intera\xE7\xE3o=01/02/26 10:00:00\n");
  TIniFile LIni(Path());
  EXPECT_EQ(LIni.ReadString(QStringLiteral("Tnuntio Comp"), QStringLiteral("Ultima interação"), {}),
            QStringLiteral("01/02/26 10:00:00"));
}

// One line in a legacy code page among UTF-8 lines: every line reads in its own
// encoding, and a write leaves the bytes of every line it did not change as they were,
// as an independent reader confirms.
TEST_F(IniFileTest, AMixedEncodingFileKeepsTheBytesOfEveryLineNotWritten) {
  // The literal is split after \xFA because 'c' and 'a' are hex digits: joined, the escape would
  // run on as \xFAca. The comment and "Nota" lines are Latin-1, while "Keywords" and "Text" are
  // UTF-8.
  const QByteArray LOriginal =
      "; coment\xE1rio gravado em Latin-1\r\n"
      "[Bot Rule 1]\r\n"
      "Keywords=PRE\xC3\x87O,OL\xC3\x81\r\n"
      "Text=Ol\xC3\xA1 {name}\r\n"
      "Nota=a\xE7\xFA"
      "car\r\n";
  WriteFile(Path(), LOriginal);
  TIniFile LIni(Path());
  EXPECT_EQ(LIni.ReadString(QStringLiteral("Bot Rule 1"), QStringLiteral("Keywords"), {}),
            QStringLiteral("PREÇO,OLÁ"));
  EXPECT_EQ(LIni.ReadString(QStringLiteral("Bot Rule 1"), QStringLiteral("Nota"), {}),
            QStringLiteral("açúcar"));
  // "Bot" is only the beginning of "Bot Rule 1" and must not match it. A new section goes to the
  // end of the file after a blank line, and its text is written as UTF-8.
  ASSERT_TRUE(
      LIni.WriteString(QStringLiteral("Bot"), QStringLiteral("Saudação"), QStringLiteral("Olá")));
  // This key belongs to the earlier section, so it is inserted above the blank line and "[Bot]"
  // instead of being appended to the file.
  ASSERT_TRUE(LIni.WriteString(QStringLiteral("Bot Rule 1"), QStringLiteral("File"),
                               QStringLiteral("menu.png")));
  // Raw bytes are compared here because ReadFile decodes as UTF-8 and would turn the Latin-1 bytes
  // into replacement characters, hiding a change in them.
  QFile LFile(Path());
  ASSERT_TRUE(LFile.open(QIODevice::ReadOnly));
  EXPECT_EQ(LFile.readAll(),
            "; coment\xE1rio gravado em Latin-1\r\n"
            "[Bot Rule 1]\r\n"
            "Keywords=PRE\xC3\x87O,OL\xC3\x81\r\n"
            "Text=Ol\xC3\xA1 {name}\r\n"
            "Nota=a\xE7\xFA"
            "car\r\n"
            "File=menu.png\r\n"
            "\r\n"
            "[Bot]\r\n"
            "Sauda\xC3\xA7\xC3\xA3o=Ol\xC3\xA1\r\n");

  QProcess LPython;
  // Strict mode makes Python raise an error on a repeated section or key, optionxform keeps the
  // case of keys, and surrogateescape lets the Latin-1 bytes pass without a decoding error.
  LPython.start(
      QStringLiteral("python3"),
      {QStringLiteral("-c"),
       QStringLiteral("import configparser, sys\n"
                      "c = configparser.RawConfigParser(strict=True)\n"
                      "c.optionxform = str\n"
                      "c.read_file(open(sys.argv[1], encoding='utf-8', errors='surrogateescape'))\n"
                      "sys.stdout.buffer.write((c['Bot Rule 1']['Keywords'] + '|' +\n"
                      "  c['Bot Rule 1']['Text'] + '|' + c['Bot']['Saudação']).encode('utf-8'))\n"),
       Path()});
  // False also when python3 cannot be started, so this test needs it on the path.
  ASSERT_TRUE(LPython.waitForFinished(30000));
  ASSERT_EQ(LPython.exitCode(), 0) << LPython.readAllStandardError().toStdString();
  EXPECT_EQ(QString::fromUtf8(LPython.readAllStandardOutput()),
            QStringLiteral("PREÇO,OLÁ|Olá {name}|Olá"));
}

// A file past a bound is refused at once, with the reason and the file's name, and is
// never written over; a file at the bounds is used, and reading all of it is quick.
TEST_F(IniFileTest, AFilePastItsBoundsIsRefusedAndOneWithinThemIsReadOnce) {
  // Builds sections numbered from 1 with three lines each, so section N holds "KN" and "Resposta
  // N" and a value read from the wrong section shows.
  const auto LSections = [](qsizetype PCount) {
    QByteArray LText;
    for (qsizetype I = 1; I <= PCount; ++I)
      LText += "[Bot Rule " + QByteArray::number(I) + "]\nKeywords=K" + QByteArray::number(I) +
               "\nText=Resposta " + QByteArray::number(I) + "\n";
    return LText;
  };
  // Each case crosses a single bound: one section too many, a line two bytes too long because of
  // "K=", and one byte too many made of line breaks alone, which form neither a long line nor a
  // section.
  const struct {
    const char* FName;
    QByteArray FText;
    const char* FReason;
  } LCases[] = {
      {"sections", LSections(TIniFile::kMaxSections + 1), "sections"},
      {"line", "[S]\nK=" + QByteArray(TIniFile::kMaxLineBytes, 'x') + "\n", "line 2"},
      {"size", QByteArray(TIniFile::kMaxFileBytes + 1, '\n'), "bytes"},
  };
  for (const auto& LCase : LCases) {
    WriteFile(Path(), LCase.FText);
    TIniFile LIni(Path());
    const QString LError = LIni.LoadError();
    EXPECT_TRUE(LError.contains(Path()) && LError.contains(QLatin1String(LCase.FReason)))
        << LCase.FName << ": " << LError.toStdString();
    // In the "sections" case this key does exist, with value K1. Getting the default shows that
    // the whole file is refused, not cut off at the bound.
    EXPECT_EQ(LIni.ReadString(QStringLiteral("Bot Rule 1"), QStringLiteral("Keywords"),
                              QStringLiteral("d")),
              QStringLiteral("d"));
    EXPECT_FALSE(LIni.WriteString(QStringLiteral("Bot"), QStringLiteral("K"), QStringLiteral("v")));
    EXPECT_TRUE(LIni.ErrorString().contains(Path())) << LCase.FName;
    QFile LFile(Path());
    ASSERT_TRUE(LFile.open(QIODevice::ReadOnly));
    // Comparing inside EXPECT_TRUE keeps a failure from printing both texts, which can be very
    // large.
    EXPECT_TRUE(LFile.readAll() == LCase.FText) << LCase.FName << ": the file was changed";
  }

  // At the section bound: every rule read as a program reads its settings, one key at a
  // time, which read the whole file again for each key before it was kept.
  WriteFile(Path(), LSections(TIniFile::kMaxSections));
  TIniFile LIni(Path());
  EXPECT_TRUE(LIni.LoadError().isEmpty()) << LIni.LoadError().toStdString();
  QElapsedTimer LClock;
  LClock.start();
  const QStringList LNames = LIni.ReadSections();
  ASSERT_EQ(LNames.size(), TIniFile::kMaxSections);
  qsizetype LRead = 0;
  for (const QString& LName : LNames) {
    // The time check ends a slow run early, so slowness shows up as a count below the bound
    // instead of a test that hangs.
    if (LIni.ReadString(LName, QStringLiteral("Keywords"), {}).isEmpty() ||
        LIni.ReadString(LName, QStringLiteral("Text"), {}).isEmpty() || LClock.elapsed() > 20000)
      break;
    ++LRead;
  }
  EXPECT_EQ(LRead, TIniFile::kMaxSections)
      << "read " << LRead << " rules in " << LClock.elapsed() << " ms";
  EXPECT_EQ(LIni.ReadString(QStringLiteral("bot rule 10000"), QStringLiteral("TEXT"), {}),
            QStringLiteral("Resposta 10000"));
}

// The writes of one update reach the file together; a key another writer stored
// meanwhile survives, and each object sees the other's writes.
TEST_F(IniFileTest, TheWritesOfOneUpdateReachTheFileInOneReplace) {
  TIniFile LIni(Path());
  TIniFile LOther(Path());
  ASSERT_TRUE(LIni.WriteString(QStringLiteral("A"), QStringLiteral("K"), QStringLiteral("0")));
  // This read gives LOther a view of the file from before the update; the last check shows that it
  // does not cling to it.
  EXPECT_EQ(LOther.ReadString(QStringLiteral("A"), QStringLiteral("K"), {}), QStringLiteral("0"));
  {
    TIniFileUpdate LUpdate(LIni);
    ASSERT_TRUE(LIni.WriteString(QStringLiteral("A"), QStringLiteral("K"), QStringLiteral("1")));
    ASSERT_TRUE(LIni.WriteString(QStringLiteral("B"), QStringLiteral("K"), QStringLiteral("2")));
    // Pending writes are visible through the object being updated, although the file still holds
    // the old text.
    EXPECT_EQ(LIni.ReadString(QStringLiteral("B"), QStringLiteral("K"), {}), QStringLiteral("2"));
    EXPECT_EQ(ReadFile(Path()), QStringLiteral("[A]\nK=0\n")) << "written before the update ended";
    // LOther takes no part in the update, so its write goes straight to the file while LIni's two
    // are still pending.
    ASSERT_TRUE(LOther.WriteString(QStringLiteral("C"), QStringLiteral("K"), QStringLiteral("3")));
    ASSERT_TRUE(LUpdate.Commit()) << LIni.ErrorString().toStdString();
  }
  // Commit applies its writes to the file as it is now, not as it was when the update began: C is
  // kept, and B, being new, lands behind it.
  EXPECT_EQ(ReadFile(Path()), QStringLiteral("[A]\nK=1\n\n[C]\nK=3\n\n[B]\nK=2\n"));
  EXPECT_EQ(LOther.ReadString(QStringLiteral("B"), QStringLiteral("K"), {}), QStringLiteral("2"));
}

}  // namespace

// A settings file that exists but cannot be read is never replaced by a file holding
// only the key being written: the write is refused and says why.
TEST_F(IniFileTest, AFileThatCannotBeReadIsNeverWrittenOver) {
  QTemporaryDir LDir(QDir::tempPath() + QStringLiteral("/ini-XXXXXX"));
  ASSERT_TRUE(LDir.isValid());
  // Any user may now create and replace files in this folder, so a refused write can only come
  // from the unreadable file.
  QFile::setPermissions(LDir.path(), QFileDevice::Permissions(0x7777));
  const QString LPath = LDir.path() + QStringLiteral("/settings.ini");
  const QByteArray LText = "[Enderecos Web]\nWeb Client=http://127.0.0.1/\n[Rede]\nProxy=1\n";
  {
    QFile LFile(LPath);
    ASSERT_TRUE(LFile.open(QIODevice::WriteOnly));
    LFile.write(LText);
  }
  // Even the owner may not read the file now, which gives the same situation when the tests do not
  // run as root.
  ASSERT_TRUE(QFile::setPermissions(LPath, QFileDevice::WriteOwner));
  // Root reads every file: the write is made as an unprivileged user, who may replace
  // files in the folder but not read this one.
  const bool LRoot = ::geteuid() == 0;
  if (LRoot) ASSERT_EQ(::seteuid(65534), 0);
  // Created after the switch of user, so every access it makes to the file runs without root's
  // rights.
  TIniFile LIni(LPath);
  const bool LWritten =
      LIni.WriteString(QStringLiteral("Path Defines"), QStringLiteral("Zoom"), QStringLiteral("0"));
  const QString LError = LIni.ErrorString();
  // Root's rights return before the result is checked: a failed check must not leave the following
  // tests running as the other user.
  if (LRoot) ASSERT_EQ(::seteuid(0), 0);
  EXPECT_FALSE(LWritten);
  EXPECT_TRUE(LError.contains(LPath)) << LError.toStdString();
  // Read permission is needed again to compare the content.
  QFile::setPermissions(LPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  QFile LFile(LPath);
  ASSERT_TRUE(LFile.open(QIODevice::ReadOnly));
  EXPECT_EQ(LFile.readAll(), LText);
}
