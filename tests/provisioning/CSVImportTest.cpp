/*
 * Feeds CSV text and one CSV file to TCSVImport and compares the record set that Registros()
 * returns with the expected names and rows. The first row of the input supplies the field names,
 * and later rows are matched to them by position. A separator other than the semicolon has to be
 * set before the import call. Failure is reported by the return value and leaves an empty header,
 * so the checks look at both the flag and the contents.
 */
#include "provisioning/CSVImport.h"

#include "ProvisioningTestSupport.h"

#include <gtest/gtest.h>

namespace {

// One import: the text, the expected return value, then the expected names and rows. FName serves
// the failure message alone. Failing cases expect empty lists, because rows read before the error
// must not remain.
struct TCsvCase {
  const char* FName;
  QString FText;
  bool FOk;
  QStringList FFields;
  QList<QStringList> FRows;
};

// Rows are fitted to the header width: with a;b;c, the line ";1;2" gives 1, 2 and an empty third
// value, while "1;;3" keeps its gap in the middle. In the last case the good row 1;2 is lost too,
// since one value of 101 characters fails the whole import.
TEST(CSVImportTest, ImportsHeaderAndRowsByTheRules) {
  const TCsvCase LCases[] = {
      {"plain",
       QStringLiteral("a;b;c\r\n1;2;3\r\n4;5;6\r\n"),
       true,
       {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")},
       {{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")},
        {QStringLiteral("4"), QStringLiteral("5"), QStringLiteral("6")}}},
      {"empty middle value survives",
       QStringLiteral("a;b;c\n1;;3"),
       true,
       {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")},
       {{QStringLiteral("1"), QString(), QStringLiteral("3")}}},
      {"leading separator shifts values left",
       QStringLiteral("a;b;c\n;1;2"),
       true,
       {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")},
       {{QStringLiteral("1"), QStringLiteral("2"), QString()}}},
      {"blanks before names skipped, values trimmed, surplus ignored",
       QStringLiteral("  a;   b\n x ; y ;z"),
       true,
       {QStringLiteral("a"), QStringLiteral("b")},
       {{QStringLiteral("x"), QStringLiteral("y")}}},
      {"quotes keep the separator and stay in the name",
       QStringLiteral("\"a;b\";c\n1;2"),
       true,
       {QStringLiteral("\"a;b\""), QStringLiteral("c")},
       {{QStringLiteral("1"), QStringLiteral("2")}}},
      {"empty names dropped",
       QStringLiteral("a;;b;\n1;2"),
       true,
       {QStringLiteral("a"), QStringLiteral("b")},
       {{QStringLiteral("1"), QStringLiteral("2")}}},
      {"header only", QStringLiteral("a;b"), true, {QStringLiteral("a"), QStringLiteral("b")}, {}},
      {"no lines", QString(), false, {}, {}},
      {"no names", QStringLiteral(" ; ;\n1;2"), false, {}, {}},
      {"value over 100 characters fails the import",
       QStringLiteral("a;b\n1;2\n") + QString(101, QLatin1Char('v')) + QStringLiteral(";x"),
       false,
       {},
       {}},
  };
  for (const TCsvCase& LCase : LCases) {
    TCSVImport LCsv;
    EXPECT_EQ(LCsv.ImportarCSV_viaTexto(LCase.FText), LCase.FOk) << LCase.FName;
    EXPECT_EQ(LCsv.Registros().FieldNames(), LCase.FFields) << LCase.FName;
    EXPECT_EQ(LCsv.Registros().Rows(), LCase.FRows) << LCase.FName;
  }
}

TEST(CSVImportTest, FieldsAreFoundInAnyCaseAndOtherSeparatorsWork) {
  TCSVImport LCsv;
  LCsv.SetSeparador(QLatin1Char(','));
  ASSERT_TRUE(LCsv.ImportarCSV_viaTexto(QStringLiteral("Version_JS,Other\n1.0,x")));
  EXPECT_EQ(LCsv.Registros().FieldByName(0, QStringLiteral("version_js")), QStringLiteral("1.0"));
  // An unknown name and a row past the end both throw, so a typing error cannot pass for an empty
  // value. One data row was read, so index 1 is already outside.
  EXPECT_ANY_THROW(LCsv.Registros().FieldByName(0, QStringLiteral("Missing")));
  EXPECT_ANY_THROW(LCsv.Registros().FieldByName(1, QStringLiteral("Other")));
}

// Found by fuzzing: with a blank as separator, widening "  " gave "   ", which holds
// "  " again, and the import never ended. The inserted blank is a separator too, so a
// run of blanks separates once.
TEST(CSVImportTest, BlankSeparatorEnds) {
  TCSVImport LCsv;
  LCsv.SetSeparador(QLatin1Char(' '));
  // If both blanks between 1 and 2 counted, B would be empty and 2 would be surplus.
  ASSERT_TRUE(LCsv.ImportarCSV_viaTexto(QStringLiteral("A B\n1  2")));
  EXPECT_EQ(LCsv.Registros().FieldByName(0, QStringLiteral("A")), QStringLiteral("1"));
  EXPECT_EQ(LCsv.Registros().FieldByName(0, QStringLiteral("B")), QStringLiteral("2"));
}

TEST(CSVImportTest, FileImportReadsItsEncodingAndRefusesAMissingFile) {
  QTemporaryDir LDir;
  const QString LPath = LDir.filePath(QStringLiteral("v.csv"));
  QFile LFile(LPath);
  ASSERT_TRUE(LFile.open(QIODevice::WriteOnly));
  // The file starts with a UTF-8 byte order mark. Left in place, it would become part of the first
  // name and the lookup of "nome" would fail. Closing the file then flushes it before the importer
  // opens the same path.
  LFile.write("\xEF\xBB\xBFnome;cidade\r\nJos\xC3\xA9;S\xC3\xA3o Paulo\r\n");
  LFile.close();
  TCSVImport LCsv;
  ASSERT_TRUE(LCsv.ImportarCSV_viaArquivo(LPath));
  EXPECT_EQ(LCsv.Registros().FieldByName(0, QStringLiteral("nome")), QStringLiteral("José"));
  EXPECT_EQ(LCsv.Registros().FieldByName(0, QStringLiteral("cidade")), QStringLiteral("São Paulo"));
  // The importer that just succeeded is used again, to show that a failed import also clears the
  // earlier result.
  EXPECT_FALSE(LCsv.ImportarCSV_viaArquivo(LDir.filePath(QStringLiteral("none.csv"))));
  EXPECT_TRUE(LCsv.Registros().FieldNames().isEmpty());
}

}  // namespace
