#include "base/IniFile.h"

#include "ProvisioningTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <unistd.h>

#include <gtest/gtest.h>

namespace {

class IniFileTest : public TProvisioningTest {
 protected:
  QString Path() const { return AppFolder() + QStringLiteral("test.ini"); }
};

TEST_F(IniFileTest, KeysWithBlanksAndAccentsAreWrittenAsTheyStandAndReadBackInAnyCase) {
  TIniFile LIni(Path());
  ASSERT_TRUE(LIni.WriteString(QStringLiteral("Tnuntio Comp"), QStringLiteral("Ultima interação"),
                               QStringLiteral("15/12/26 07:14:00")));
  ASSERT_TRUE(LIni.WriteString(QStringLiteral("Tnuntio Comp"), QStringLiteral("TNuntio Versão"),
                               QStringLiteral("3.3.0.0")));
  EXPECT_EQ(ReadFile(Path()), QStringLiteral("[Tnuntio Comp]\nUltima interação=15/12/26 07:14:00\n"
                                             "TNuntio Versão=3.3.0.0\n"));
  EXPECT_EQ(LIni.ReadString(QStringLiteral("TNUNTIO comp"), QStringLiteral("ultima INTERAÇÃO"), {}),
            QStringLiteral("15/12/26 07:14:00"));
  EXPECT_EQ(LIni.ReadString(QStringLiteral("Tnuntio Comp"), QStringLiteral("Missing"),
                            QStringLiteral("def")),
            QStringLiteral("def"));
  EXPECT_EQ(LIni.ReadSection(QStringLiteral("tnuntio comp")),
            (QStringList{QStringLiteral("Ultima interação"), QStringLiteral("TNuntio Versão")}));
}

// Found by fuzzing: a name with blanks at its ends was written, but every lookup
// missed it (the file reads names trimmed), so each write added one more line.
TEST_F(IniFileTest, NamesWithOuterBlanksAreFoundAgain) {
  TIniFile LIni(Path());
  ASSERT_TRUE(LIni.WriteString(QStringLiteral(" Geral "), QStringLiteral("%2 "), QStringLiteral("a")));
  ASSERT_TRUE(LIni.WriteString(QStringLiteral(" Geral "), QStringLiteral("%2 "), QStringLiteral("b")));
  EXPECT_TRUE(LIni.SectionExists(QStringLiteral(" Geral ")));
  EXPECT_TRUE(LIni.ValueExists(QStringLiteral(" Geral "), QStringLiteral("%2 ")));
  EXPECT_EQ(LIni.ReadString(QStringLiteral(" Geral "), QStringLiteral("%2 "), {}), QStringLiteral("b"));
  EXPECT_EQ(LIni.ReadString(QStringLiteral("geral"), QStringLiteral("%2"), {}), QStringLiteral("b"));
  EXPECT_EQ(ReadFile(Path()), QStringLiteral("[ Geral ]\n%2 =b\n"));
}

TEST_F(IniFileTest, LinesItDoesNotOwnSurviveAWrite) {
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
  EXPECT_EQ(LIni.ReadString(QStringLiteral("Config NetWork"), QStringLiteral("ProxyServer"), {}),
            QStringLiteral("proxy.local"));
  ASSERT_TRUE(LIni.WriteString(QStringLiteral("Config NetWork"), QStringLiteral("ProxyPort"),
                               QStringLiteral("3128")));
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
  const TCase LCases[] = {{"1", false, true}, {"0", true, false},     {"-7", false, true},
                          {"2", false, true}, {"True", false, false}, {"yes", true, true},
                          {"", true, true},   {" 0 ", true, false}};
  TIniFile LIni(Path());
  for (const TCase& LCase : LCases) {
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
  EXPECT_EQ(LIni.ReadInteger(QStringLiteral("S"), QStringLiteral("B2"), 9), 9);
}

TEST_F(IniFileTest, TextThatWouldAddKeysOrSectionsIsRefused) {
  TIniFile LIni(Path());
  ASSERT_TRUE(LIni.WriteString(QStringLiteral("S"), QStringLiteral("K"), QStringLiteral("v")));
  EXPECT_FALSE(LIni.WriteString(QStringLiteral("S"), QStringLiteral("K"),
                                QStringLiteral("x\n[Path Defines]\nGPU=0")));
  EXPECT_FALSE(LIni.WriteString(QStringLiteral("S"), QStringLiteral("a=b"), QStringLiteral("v")));
  EXPECT_FALSE(LIni.WriteString(QStringLiteral("S]x"), QStringLiteral("K"), QStringLiteral("v")));
  // Keys that would read back as a comment or a section header (found by fuzzing).
  for (const char* LKey : {";; cB", " #K", "[T]"})
    EXPECT_FALSE(LIni.WriteString(QStringLiteral("S"), QString::fromLatin1(LKey), QStringLiteral("v")))
        << LKey;
  EXPECT_FALSE(LIni.ErrorString().isEmpty());
  EXPECT_EQ(ReadFile(Path()), QStringLiteral("[S]\nK=v\n"));
}

TEST_F(IniFileTest, AnUnchangedWriteLeavesTheFileAloneAndAFailedOneReportsIt) {
  TIniFile LIni(Path());
  ASSERT_TRUE(LIni.WriteString(QStringLiteral("S"), QStringLiteral("K"), QStringLiteral("v")));
  const QDateTime LBefore = QFileInfo(Path()).lastModified();
  EXPECT_TRUE(LIni.WriteString(QStringLiteral("S"), QStringLiteral("K"), QStringLiteral("v")));
  EXPECT_EQ(QFileInfo(Path()).lastModified(), LBefore);

  TIniFile LNowhere(FDir.path() + QStringLiteral("/missing/folder/x.ini"));
  EXPECT_FALSE(LNowhere.WriteString(QStringLiteral("S"), QStringLiteral("K"), QStringLiteral("v")));
  EXPECT_FALSE(LNowhere.ErrorString().isEmpty());
}

TEST_F(IniFileTest, ALegacyCodePageFileIsReadLetterForLetter) {
  WriteFile(Path(), "[Tnuntio Comp]\nUltima intera\xE7\xE3o=01/02/26 10:00:00\n");
  TIniFile LIni(Path());
  EXPECT_EQ(LIni.ReadString(QStringLiteral("Tnuntio Comp"), QStringLiteral("Ultima interação"), {}),
            QStringLiteral("01/02/26 10:00:00"));
}

}  // namespace

// A settings file that exists but cannot be read is never replaced by a file holding
// only the key being written: the write is refused and says why.
TEST_F(IniFileTest, AFileThatCannotBeReadIsNeverWrittenOver) {
  QTemporaryDir LDir(QDir::tempPath() + QStringLiteral("/ini-XXXXXX"));
  ASSERT_TRUE(LDir.isValid());
  QFile::setPermissions(LDir.path(), QFileDevice::Permissions(0x7777));
  const QString LPath = LDir.path() + QStringLiteral("/settings.ini");
  const QByteArray LText = "[Enderecos Web]\nWeb Client=http://127.0.0.1/\n[Rede]\nProxy=1\n";
  {
    QFile LFile(LPath);
    ASSERT_TRUE(LFile.open(QIODevice::WriteOnly));
    LFile.write(LText);
  }
  ASSERT_TRUE(QFile::setPermissions(LPath, QFileDevice::WriteOwner));
  // Root reads every file: the write is made as an unprivileged user, who may replace
  // files in the folder but not read this one.
  const bool LRoot = ::geteuid() == 0;
  if (LRoot) ASSERT_EQ(::seteuid(65534), 0);
  TIniFile LIni(LPath);
  const bool LWritten =
      LIni.WriteString(QStringLiteral("Path Defines"), QStringLiteral("Zoom"), QStringLiteral("0"));
  const QString LError = LIni.ErrorString();
  if (LRoot) ASSERT_EQ(::seteuid(0), 0);
  EXPECT_FALSE(LWritten);
  EXPECT_TRUE(LError.contains(LPath)) << LError.toStdString();
  QFile::setPermissions(LPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  QFile LFile(LPath);
  ASSERT_TRUE(LFile.open(QIODevice::ReadOnly));
  EXPECT_EQ(LFile.readAll(), LText);
}
