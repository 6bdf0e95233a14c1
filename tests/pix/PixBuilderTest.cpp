#include "pix/PixBuilder.h"

#include <gtest/gtest.h>

#include <clocale>

// Readable failure messages.
inline void PrintTo(const QString& PText, std::ostream* POut) {
  *POut << '"' << PText.toStdString() << '"';
}

namespace {

const QLocale kBrazil(QLocale::Portuguese, QLocale::Brazil);

TPixPayloadResult Build(const QString& PKey, const QString& PDescription, const QString& PAmount,
                        const QString& PId, const QString& PMerchant, const QString& PCity) {
  return BuildPixPayload(PKey, PDescription, PAmount, PId, PMerchant, PCity, kBrazil);
}

}  // namespace

TEST(Crc16, PublishedCheckValueAndFourDigitText) {
  EXPECT_EQ(Crc16("123456789"), 0x29B1);
  EXPECT_EQ(PixCrcText(Crc16("123456789")), "29B1");
  EXPECT_EQ(Crc16(""), 0xFFFF);
  EXPECT_EQ(PixCrcText(0x0A3), "00A3");
  EXPECT_EQ(PixCrcText(0xE377), "E377");
  // Only the low eight bits of a character take part.
  EXPECT_EQ(Crc16(QString(QChar(0x0141))), Crc16(QString(QChar(0x41))));
}

TEST(StrZero, PadsWithZerosAndNeverCuts) {
  const struct {
    int FTam;
    double FNum;
    const char* FText;
  } cases[] = {{2, 5, "05"}, {2, 100, "100"}, {4, 0, "0000"},
               {1, 7, "7"},  {2, 99, "99"},   {0, 12, "12"}};
  for (const auto& c : cases)
    EXPECT_EQ(StrZero(c.FTam, c.FNum), c.FText) << c.FTam << "," << c.FNum;
}

TEST(ReturnLengthAndString, TransliteratesToAsciiAndCountsTheResult) {
  const struct {
    const char* FIn;
    const char* FOut;
  } cases[] = {
      {"PADARIA", "07PADARIA"},
      {"São Paulo", "09Sao Paulo"},
      {"Açaí Ébano ÑÜÖ", "14Acai Ebano NUO"},
      {"Жук", "03???"},     // no ASCII counterpart
      {"5€ 😀", "045? ?"},   // one "?" per character, also outside the BMP
      {"ß æ", "03? ?"},     // not a letter with a diacritic
      {"a\u0301", "02a?"},  // a lone combining mark
      {"", "00"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ReturnLengthAndString(QString::fromUtf8(c.FIn)), QString::fromUtf8(c.FOut)) << c.FIn;

  // The machine's locale plays no part.
  const char* previous = std::setlocale(LC_ALL, "C");
  EXPECT_EQ(ReturnLengthAndString(QStringLiteral("Ação")), "04Acao");
  if (previous) std::setlocale(LC_ALL, previous);
}

TEST(BuildPixPayload, WorkedExamples) {
  const TPixPayloadResult plain =
      Build("12345678900", "", "1,90", "", "Fulano De Tal", "SAO PAULO");
  ASSERT_TRUE(plain.ok()) << plain.FError.toStdString();
  EXPECT_EQ(plain.FPayload,
            "000201"
            "2633"
            "0014br.gov.bcb.pix"
            "0111"
            "12345678900"
            "52040000"
            "5303986"
            "54041.90"
            "5802BR"
            "5913Fulano De Tal"
            "6009SAO PAULO"
            "62070503***"
            "6304");
  EXPECT_EQ(PixCode(plain).size(), 121);
  EXPECT_EQ(PixCode(plain).right(4), "E377");

  const TPixPayloadResult full =
      Build("12345678900", "PADARIA", "1,90", "PED001", "Fulano De Tal", "SAO PAULO");
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full.FPayload,
            "000201"
            "2644"
            "0014br.gov.bcb.pix"
            "0111"
            "12345678900"
            "0207PADARIA"
            "52040000"
            "5303986"
            "54041.90"
            "5802BR"
            "5913Fulano De Tal"
            "6009SAO PAULO"
            "6210"
            "0506PED001"
            "6304");
  EXPECT_EQ(PixCode(full).size(), 135);
  EXPECT_EQ(PixCode(full).right(4), "70EF");
}

TEST(BuildPixPayload, ObjectsForEmptyAndUnusualFields) {
  const struct {
    const char* FDescription;
    const char* FAmount;
    const char* FId;
    const char* FMerchant;
    const char* FCity;
    const char* FExpectedPart;
  } cases[] = {
      {"", "1,90", "", "X", "Y", "2633"},         // no "02" object
      {"   ", "1,90", "", "X", "Y", "26400014"},  // blanks count as a description
      {"", "1,90", "", "X", "Y", "62070503***6304"},
      {"", "1,90", "", "", "Y", "5907ANONIMO"},
      {"", "1,90", "", "X", "", "6006CIDADE"},
      {"", "0,00", "", "X", "Y", "54040.00"},
      {"", "0,5", "", "X", "Y", "54040.50"},
      {"", "1234,5", "", "X", "Y", "54071234.50"},
      {"", ",5", "", "X", "Y", "54040.50"},
      {"", " 7 ", "", "X", "Y", "54047.00"},
      {"", "1,005", "", "X", "Y", "54041.01"},
      {"", "2,999", "", "X", "Y", "54043.00"},
      {"", "1,90", "", "X", "São Paulo", "6009Sao Paulo"},
      {"", "1,90", "", "Лена", "Y", "5904????"},
  };
  for (const auto& c : cases) {
    const TPixPayloadResult r =
        Build("12345678900", QString::fromUtf8(c.FDescription), c.FAmount, c.FId,
              QString::fromUtf8(c.FMerchant), QString::fromUtf8(c.FCity));
    ASSERT_TRUE(r.ok()) << r.FError.toStdString();
    EXPECT_TRUE(r.FPayload.contains(QString::fromUtf8(c.FExpectedPart)))
        << c.FExpectedPart << " in " << r.FPayload.toStdString();
  }
  EXPECT_FALSE(Build("k", "", "1,90", "", "X", "Y").FPayload.contains("0200"));
}

TEST(BuildPixPayload, AmountIsReadTheSameWhateverTheMachineLocale) {
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  const struct {
    QLocale FLocale;
    const char* FAmount;
    const char* FWritten;          // nullptr: refused
    const char* FError = nullptr;  // when refused for another reason than an unreadable text
  } cases[] = {
      {kBrazil, "1,90", "1.90"},
      {kBrazil, "1.90", nullptr},      // "." is not Brazil's decimal separator
      {kBrazil, "1.234,56", nullptr},  // no thousands separators
      {QLocale::c(), "1.90", "1.90"},
      {QLocale::c(), "1,90", "1.90"},  // "," always works
      {QLocale(QLocale::German), "3,25", "3.25"},
      {kBrazil, "", nullptr},
      {kBrazil, "abc", nullptr},
      {kBrazil, "1,2,3", nullptr},
      {kBrazil, "-1,00", nullptr},
      {kBrazil, ",", nullptr},
      {kBrazil, "123456789012345", nullptr},  // beyond 14 integer digits
      // Where "," is not the decimal separator, "," and exactly three digits may be a
      // thousands group: one thousand two hundred and thirty-four, or 1.234?
      {english, "1,234", nullptr},
      {english, "12,345", nullptr},
      {QLocale::c(), "1,234", nullptr},
      {english, "1.234", "1.23"},
      {english, "1,23", "1.23"},
      {english, "1,2345", "1.23"},
      {kBrazil, "1,234", "1.23"},  // the decimal comma itself
      {QLocale(QLocale::German), "1,234", "1.23"},
      // The amount object holds at most 13 characters.
      {kBrazil, "9999999999,99", "9999999999.99"},
      {kBrazil, "10000000000", nullptr,
       "o campo \"Valor\" (10000000000.00) tem 14 caracteres; o código PIX admite no máximo 13"},
      {kBrazil, "9999999999,995", nullptr,
       "o campo \"Valor\" (10000000000.00) tem 14 caracteres; o código PIX admite no máximo 13"},
      {kBrazil, "12345678901234,99", nullptr,
       "o campo \"Valor\" (12345678901234.99) tem 17 caracteres; o código PIX admite no máximo "
       "13"},
  };
  for (const auto& c : cases) {
    const TPixPayloadResult r = BuildPixPayload("k", "", c.FAmount, "", "X", "Y", c.FLocale);
    if (c.FWritten) {
      const QString written = QString::fromLatin1(c.FWritten);
      EXPECT_TRUE(
          r.FPayload.contains(QStringLiteral("54") + StrZero(2, double(written.size())) + written))
          << c.FAmount << " -> " << r.FPayload.toStdString() << r.FError.toStdString();
    } else {
      EXPECT_TRUE(r.FPayload.isEmpty()) << c.FAmount;
      EXPECT_EQ(r.FError,
                QStringLiteral("ocorreu um erro: ") +
                    (c.FError ? QString::fromUtf8(c.FError)
                              : QStringLiteral("'%1' não é um valor válido").arg(c.FAmount)));
      EXPECT_FALSE(r.FKeyMissing);
    }
  }
}

TEST(BuildPixPayload, RefusesCharactersTheCodeMustNotCarry) {
  // Control characters (C0, DEL, C1) in any text field, and in the key anything outside
  // ASCII: transliterating "joão@example.com" would name another receiver.
  const struct {
    int FField;  // 0 key, 1 description, 2 identifier, 3 merchant, 4 city
    const char* FText;
    const char* FError;
  } cases[] = {
      {0, "joão@example.com", "o campo \"Chave Pix\" contém o caractere \"ã\""},
      {0, "+5511Жук", "o campo \"Chave Pix\" contém o caractere \"Ж\""},
      {0, "pix😀@example.com", "o campo \"Chave Pix\" contém o caractere \"😀\""},
      {0, "12345678900\n", "o campo \"Chave Pix\" contém o caractere U+000A"},
      {0, "a\tb", "o campo \"Chave Pix\" contém o caractere U+0009"},
      {1, "PADARIA\r\n", "o campo \"Descritivo\" contém o caractere U+000D"},
      {1, "Pão\x1b[31m", "o campo \"Descritivo\" contém o caractere U+001B"},
      {2,
       "PED\x7f"
       "001",
       "o campo \"Identificador\" contém o caractere U+007F"},
      {3, "Fulano\u0085", "o campo \"Nome do recebedor\" contém o caractere U+0085"},
      {3, "Ful\u009bano", "o campo \"Nome do recebedor\" contém o caractere U+009B"},
      {4, "SAO\x01PAULO", "o campo \"Cidade\" contém o caractere U+0001"},
  };
  for (const auto& c : cases) {
    QString fields[5] = {"12345678900", "PADARIA", "PED001", "Fulano", "SAO PAULO"};
    fields[c.FField] = QString::fromUtf8(c.FText);
    const TPixPayloadResult r =
        Build(fields[0], fields[1], "1,90", fields[2], fields[3], fields[4]);
    EXPECT_TRUE(r.FPayload.isEmpty()) << c.FText;
    EXPECT_FALSE(r.FKeyMissing);
    EXPECT_EQ(r.FError, QStringLiteral("ocorreu um erro: ") + QString::fromUtf8(c.FError) +
                            QStringLiteral(", que o código PIX não admite"));
  }
  // A NUL inside the text is a character like any other.
  const TPixPayloadResult nul =
      Build("12345678900", "", "1,90", "", QString::fromLatin1("Ful\0ano", 7), "Y");
  EXPECT_EQ(nul.FError,
            "ocorreu um erro: o campo \"Nome do recebedor\" contém o caractere U+0000, que o "
            "código PIX não admite");
  // Printable ASCII of every kind passes, and the other fields keep their transliteration.
  const QString printable = QStringLiteral("a-Z_0.9+@ !~");
  const TPixPayloadResult fine = Build(printable, "Pão", "1,90", "", "José", "São Paulo");
  ASSERT_TRUE(fine.ok()) << fine.FError.toStdString();
  EXPECT_TRUE(fine.FPayload.contains(QStringLiteral("0112") + printable));
  EXPECT_TRUE(fine.FPayload.contains("0203Pao"));
  EXPECT_TRUE(fine.FPayload.contains("5904Jose6009Sao Paulo"));
}

TEST(BuildPixPayload, RefusesWhatTheCodeCannotCarry) {
  const TPixPayloadResult noKey = Build("", "PADARIA", "1,90", "", "X", "Y");
  EXPECT_TRUE(noKey.FPayload.isEmpty());
  EXPECT_TRUE(noKey.FKeyMissing);
  EXPECT_EQ(noKey.FError, "Chave Pix não pode ser em branco");

  // Exactly 99 characters still fits two digits; 100 would need three.
  const QString name99(99, u'N');
  const TPixPayloadResult fits = Build("k", "", "1,90", "", name99, "Y");
  ASSERT_TRUE(fits.ok());
  EXPECT_TRUE(fits.FPayload.contains(QStringLiteral("5999") + name99));

  const struct {
    QString FKey, FDescription, FId, FMerchant, FCity;
    const char* FError;
  } refused[] = {
      {QString(100, u'N'), "", "", "X", "Y",
       "o campo \"Chave Pix\" tem 100 caracteres; o código PIX admite no máximo 77"},
      {QString(78, u'k'), "", "", "X", "Y",
       "o campo \"Chave Pix\" tem 78 caracteres; o código PIX admite no máximo 77"},
      {QString(40, u'k'), QString(34, u'd'), "", "X", "Y",
       "o campo \"Chave Pix + Descritivo\" tem 74 caracteres; o código PIX admite no máximo 73"},
      {"k", "", "", QString(100, u'N'), "Y",
       "o campo \"Nome do recebedor\" tem 100 caracteres; o código PIX admite no máximo 99"},
      {"k", "", "", "X", QString(120, u'C'),
       "o campo \"Cidade\" tem 120 caracteres; o código PIX admite no máximo 99"},
      {"k", "", QString(96, u'I'), "X", "Y",
       "o campo \"Identificador\" tem 96 caracteres; o código PIX admite no máximo 95"},
  };
  for (const auto& c : refused) {
    const TPixPayloadResult r = Build(c.FKey, c.FDescription, "1,90", c.FId, c.FMerchant, c.FCity);
    EXPECT_TRUE(r.FPayload.isEmpty());
    EXPECT_FALSE(r.FKeyMissing);
    EXPECT_EQ(r.FError, QStringLiteral("ocorreu um erro: ") + QString::fromUtf8(c.FError));
  }
  // The largest key that fits fills the account template exactly.
  EXPECT_TRUE(
      Build(QString(77, u'k'), "", "1,90", "", "X", "Y").FPayload.startsWith("00020126990014"));
  EXPECT_TRUE(Build("k", "", "1,90", QString(95, u'I'), "X", "Y").FPayload.contains("62990595"));
  EXPECT_TRUE(PixCode(noKey).isEmpty());
}
