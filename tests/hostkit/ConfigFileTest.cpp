/*
 * Checks a settings file of "key value" lines both through its read and write calls and through
 * the exact bytes left on disk, so line ends, order and encoding count as much as values. Each
 * test gets a new temporary folder, and either seeds the file with raw bytes or lets the class
 * under test create it. A dialog double is installed for the length of each test, so the cases can
 * also count the message boxes shown.
 */
#include "hostkit/ConfigFile.h"

#include "base/DialogService.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Readable failure messages.
inline void PrintTo(const QString& PText, std::ostream* POut) {
  *POut << '"' << PText.toStdString() << '"';
}

namespace {

class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(FDir.isValid()); }

  // A file that cannot be opened gives the same empty result as a file with no content.
  QByteArray Raw() const {
    QFile file(FConfig.filePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  // ASSERT_TRUE needs a void function; its failure leaves only this helper, and the calling test
  // goes on.
  void SetRaw(const QByteArray& PContent) const {
    QFile file(FConfig.filePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(PContent);
  }

  // The order of these members matters: FConfig is built from the path of FDir, and FGuard from
  // FDialogs. Destruction runs backwards, so the guard goes before the double it was given.
  QTemporaryDir FDir;
  TConfigFile FConfig{FDir.path()};
  TDialogServiceDouble FDialogs;
  TScopedDialogService FGuard{FDialogs};
};

QByteArray HeaderBytes() {
  QByteArray header;
  for (const QString& line : TConfigFile::HeaderLines()) header += line.toUtf8() + "\r\n";
  return header;
}

}  // namespace

TEST_F(ConfigFile, HeaderIsFourLinesOf48Characters) {
  const auto lines = TConfigFile::HeaderLines();
  // 4 + 39 + 5 = 48 characters, the width checked for all lines below.
  const QString border = QStringLiteral("####") + QString(39, u' ') + QStringLiteral("#####");
  EXPECT_EQ(lines[0], border);
  EXPECT_EQ(lines[3], border);
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("#### Arquivo de Configuração ")));
  EXPECT_TRUE(lines[1].endsWith(QStringLiteral("#####")));
  EXPECT_TRUE(lines[2].startsWith(QStringLiteral("#### ")));
  EXPECT_TRUE(lines[2].endsWith(QStringLiteral(" #####")));
  // size() counts UTF-16 units, so "ç" is one here although it takes two bytes in the UTF-8 file.
  for (const QString& line : lines) EXPECT_EQ(line.size(), 48) << line.toStdString();

  ASSERT_TRUE(FConfig.CreateConfigFile(QString::fromLatin1(nuntio::kCfgFileName)));
  EXPECT_EQ(Raw(), HeaderBytes());
  SetRaw("old content\r\n");
  ASSERT_TRUE(FConfig.CreateConfigFile(QString::fromLatin1(nuntio::kCfgFileName)));
  EXPECT_EQ(Raw(), HeaderBytes()) << "an existing file is replaced";
  EXPECT_FALSE(TConfigFile(FDir.filePath("missing-folder")).CreateConfigFile("x.cfg"));
}

TEST_F(ConfigFile, NoFileGivesDefaultsAndTheFirstSaveWritesHeaderAndKeysInOrder) {
  for (const auto& key : nuntio::kCfgLoadOrder)
    EXPECT_EQ(FConfig.readConfigFile(key.FKey, key.FDefault), QString::fromUtf8(key.FDefault));
  // Reading must not create the file, or the first save below would not start from nothing.
  EXPECT_FALSE(QFile::exists(FConfig.filePath()));

  QByteArray expected = HeaderBytes();
  for (const char* key : nuntio::kCfgSaveOrder) {
    // The key constants carry their own colon, so a line reads "edCidade: v edCidade:" with one
    // blank between key and value.
    FConfig.writeConfigFile(key, QStringLiteral("v ") + key);
    expected += QByteArray(key) + " v " + key + "\r\n";
  }
  EXPECT_EQ(Raw(), expected);
  EXPECT_EQ(FConfig.readConfigFile(nuntio::kCfgCidade, "x"), QStringLiteral("v edCidade:"));
  EXPECT_TRUE(FDialogs.Shown().isEmpty());
}

TEST_F(ConfigFile, ExactKeysWholeValuesAndForeignLinesKept) {
  SetRaw(
      "# nota\r\n"
      "edCidade:SAO PAULO\r\n"
      "edtexid: lower\r\n"
      "EdTEXID: first\r\n"
      "edValorPix: \r\n"
      "EdTEXID: second\r\n"
      "legacy \xE7\xE3o latin-1 bytes\r\n"
      "edCidade: SAO  PAULO \r\n");
  const struct {
    const char* FKey;
    const char* FValue;
  } reads[] = {
      {"edCidade:", "SAO  PAULO "},  // "edCidade:SAO PAULO" has no blank after the key
      {"EdTEXID:", "first"},         // the first of two lines wins; case matters
      {"edValorPix:", ""},           // empty, not the default
      {"edPagador:", "DEFAULT"},
      {"legacy", "ção latin-1 bytes"},  // a line in a legacy code page reads letter for letter
  };
  for (const auto& r : reads)
    EXPECT_EQ(FConfig.readConfigFile(r.FKey, "DEFAULT"), QString::fromUtf8(r.FValue)) << r.FKey;

  // A write changes both "EdTEXID: " lines although a read takes only the first. Lines that merely
  // resemble the key stay byte for byte, and a key without a line is appended.
  FConfig.writeConfigFile("EdTEXID:", "PED002");
  FConfig.writeConfigFile("edDescritivo:", "");
  FConfig.writeConfigFile("edCidade:", "São Paulo");
  EXPECT_EQ(Raw(),
            "# nota\r\n"
            "edCidade:SAO PAULO\r\n"
            "edtexid: lower\r\n"
            "EdTEXID: PED002\r\n"
            "edValorPix: \r\n"
            "EdTEXID: PED002\r\n"
            "legacy \xE7\xE3o latin-1 bytes\r\n"
            "edCidade: S\xC3\xA3o Paulo\r\n"
            "edDescritivo: \r\n");
  EXPECT_EQ(FConfig.readConfigFile("edDescritivo:", "PADARIA"), QString());
  EXPECT_EQ(FConfig.readConfigFile("edCidade:", ""), QStringLiteral("São Paulo"));
}

TEST_F(ConfigFile, LoneLineFeedsAndAMissingFinalLineEndAreRead) {
  SetRaw("edCPF: 123\nEdCNPJ: 456");
  EXPECT_EQ(FConfig.readConfigFile("edCPF:", ""), "123");
  EXPECT_EQ(FConfig.readConfigFile("EdCNPJ:", ""), "456");
  // One write rewrites the whole file with CRLF, including the line it did not change and the
  // final end that was missing.
  FConfig.writeConfigFile("edCPF:", "789");
  EXPECT_EQ(Raw(), "edCPF: 789\r\nEdCNPJ: 456\r\n");
}

TEST_F(ConfigFile, UnreadableFileReportsEachReadAndWritesAreIgnored) {
  // A folder where the file should be: it exists but cannot be read or replaced.
  ASSERT_TRUE(QDir(FDir.path()).mkdir(QString::fromLatin1(nuntio::kCfgFileName)));
  QString error;
  // A failed read gives an empty string, not the default, which is reserved for a missing file or
  // key.
  EXPECT_EQ(FConfig.readConfigFile("edCidade:", "SAO PAULO", &error), QString());
  EXPECT_TRUE(error.startsWith("error: ")) << error.toStdString();
  EXPECT_EQ(FConfig.readConfigFile("edCPF:", "1"), QString());
  const auto shown = FDialogs.Shown();
  // The read without an error pointer shows a box too, hence two.
  ASSERT_EQ(shown.size(), 2);
  EXPECT_EQ(shown[0].FText, error);

  // Refused and said so, without a box.
  EXPECT_FALSE(FConfig.writeConfigFile("edCidade:", "X", &error));
  EXPECT_FALSE(error.isEmpty());
  EXPECT_EQ(FDialogs.Shown().size(), 2);
}
