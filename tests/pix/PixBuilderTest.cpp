#include "pix/PixBuilder.h"

#include "BrCodeReader.h"

#include <gtest/gtest.h>

#include <clocale>

// Readable failure messages.
inline void PrintTo(const QString& PText, std::ostream* POut) {
  *POut << '"' << PText.toStdString() << '"';
}

namespace {

const QLocale kBrazil(QLocale::Portuguese, QLocale::Brazil);
// A CPF whose check digits hold (the common sample "12345678900" fails them and is taken
// with a warning).
const QString kCpf = QStringLiteral("12345678909");

// Fixes the locale to Brazil, so "1,90" means 1.90 on any machine. Tests about the locale itself
// call BuildPixPayload directly.
TPixPayloadResult Build(const QString& PKey, const QString& PDescription, const QString& PAmount,
                        const QString& PId, const QString& PMerchant, const QString& PCity) {
  return BuildPixPayload(PKey, PDescription, PAmount, PId, PMerchant, PCity, kBrazil);
}

}  // namespace

// 0xFFFF for the empty text is the CRC's start value, untouched because no byte was processed. The
// text form must keep leading zeros: 0x0A3 has to become "00A3", since the CRC object declares a
// length of 04 and a shorter text would break it.
TEST(Crc16, PublishedCheckValueAndFourDigitText) {
  EXPECT_EQ(Crc16("123456789"), 0x29B1);
  EXPECT_EQ(PixCrcText(Crc16("123456789")), "29B1");
  EXPECT_EQ(Crc16(""), 0xFFFF);
  EXPECT_EQ(PixCrcText(0x0A3), "00A3");
  EXPECT_EQ(PixCrcText(0xE377), "E377");
  // Only the low eight bits of a character take part.
  EXPECT_EQ(Crc16(QString(QChar(0x0141))), Crc16(QString(QChar(0x41))));
}

// The width is a minimum. 100 at width 2 stays "100", three digits where a length field has room
// for two, so the padding alone can't keep an object well formed; the size limits tested further
// down do that.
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

// The two-digit prefix counts characters after the conversion, not UTF-8 bytes: "São Paulo" is ten
// bytes but gives "09". A character outside the BMP takes two QChar units and still counts once,
// so "5€ 😀" becomes "5? ?" with length 04. Counting units would announce 05 and make a reader run
// into the next object.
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
  // Four letters, though "Ação" takes six bytes in UTF-8.
  EXPECT_EQ(ReturnLengthAndString(QStringLiteral("Ação")), "04Acao");
  if (previous) std::setlocale(LC_ALL, previous);
}

// The payment norm's worked examples use the sample CPF "12345678900", whose check digits
// do not hold: the code is built with it as given, and the doubt travels as a warning. A
// CPF whose digits hold builds the same objects without one.
TEST(BuildPixPayload, WorkedExamples) {
  const struct {
    const char* FKey;
    const char* FPlainCrc;
    const char* FFullCrc;
    bool FWarned;
  } keys[] = {
      {"12345678900", "E377", "70EF", true},
      {"12345678909", "F95E", "C8E0", false},
  };
  for (const auto& k : keys) {
    const QString key = QString::fromLatin1(k.FKey);
    const TPixPayloadResult plain = Build(key, "", "1,90", "", "Fulano De Tal", "SAO PAULO");
    ASSERT_TRUE(plain.ok()) << k.FKey << ": " << plain.FError.toStdString();
    EXPECT_EQ(plain.FPayload, QStringLiteral("000201"
                                             "2633"
                                             "0014br.gov.bcb.pix"
                                             "0111") +
                                  key +
                                  QStringLiteral("52040000"
                                                 "5303986"
                                                 "54041.90"
                                                 "5802BR"
                                                 "5913Fulano De Tal"
                                                 "6009SAO PAULO"
                                                 "62070503***"
                                                 "6304"));
    EXPECT_EQ(PixCode(plain).size(), 121);
    EXPECT_EQ(PixCode(plain).right(4), k.FPlainCrc);
    EXPECT_EQ(plain.FKey, key);
    EXPECT_EQ(plain.FAmount, "1.90");
    EXPECT_EQ(plain.FWarning.isEmpty(), !k.FWarned) << k.FKey;

    const TPixPayloadResult full =
        Build(key, "PADARIA", "1,90", "PED001", "Fulano De Tal", "SAO PAULO");
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(full.FPayload, QStringLiteral("000201"
                                            "2644"
                                            "0014br.gov.bcb.pix"
                                            "0111") +
                                 key +
                                 QStringLiteral("0207PADARIA"
                                                "52040000"
                                                "5303986"
                                                "54041.90"
                                                "5802BR"
                                                "5913Fulano De Tal"
                                                "6009SAO PAULO"
                                                "6210"
                                                "0506PED001"
                                                "6304"));
    EXPECT_EQ(PixCode(full).size(), 135);
    EXPECT_EQ(PixCode(full).right(4), k.FFullCrc);

    // A payer's reading of both codes.
    for (const TPixPayloadResult* code : {&plain, &full}) {
      const TBrCode read = ReadBrCode(PixCode(*code));
      ASSERT_TRUE(read.FValid) << read.FError.toStdString();
      EXPECT_EQ(read.FAccount.value("01"), key);
      EXPECT_EQ(read.FTop.value("54"), "1.90");
    }
  }
}

// Keys reach the code in the form the PIX directory keeps them, or not at all.
TEST(BuildPixPayload, KeysOfEveryKindInTheDirectorysForm) {
  const struct {
    const char* FTyped;
    const char* FKey;  // nullptr: refused with FError
    const char* FError = nullptr;
    const char* FWarning = "";  // taken, with this doubt
  } cases[] = {
      // CPF and CNPJ: digits only, punctuation and blanks around dropped; check digits that
      // fail are a warning, not a refusal.
      {"12345678909", "12345678909"},
      {" 12345678909 ", "12345678909"},
      {"123.456.789-09", "12345678909"},
      {"11.222.333/0001-81", "11222333000181"},
      {"11222333000181", "11222333000181"},
      {"12345678900", "12345678900", nullptr,
       "a Chave Pix \"12345678900\" não é um CPF válido (dígitos verificadores)"},
      {"11111111111", "11111111111", nullptr,
       "a Chave Pix \"11111111111\" não é um CPF válido (dígitos verificadores)"},
      {"12.345.678/0001-12", "12345678000112", nullptr,
       "a Chave Pix \"12.345.678/0001-12\" não é um CNPJ válido (dígitos verificadores)"},
      // Phones: "+55", area code and number.
      {"+55 (11) 98765-4321", "+5511987654321"},
      {"+5511987654321", "+5511987654321"},
      {"(11) 98765-4321", "+5511987654321"},
      {"(11)3456-7890", "+551134567890"},
      {"5511987654321", "+5511987654321"},
      {"+1 212 555 0100", nullptr, "a Chave Pix \"+1 212 555 0100\" não é um telefone do Brasil (+55)"},
      {"+55 11 98765-432", "+551198765432"},
      {"+55 (11) 9876", nullptr,
       "a Chave Pix \"+55 (11) 9876\" não é um telefone válido (DDD e número, 10 ou 11 dígitos)"},
      // E-mail and random key, in lower case.
      {"Loja@Exemplo.COM.br", "loja@exemplo.com.br"},
      {" contato@padaria.example ", "contato@padaria.example"},
      {"loja@localhost", nullptr, "a Chave Pix \"loja@localhost\" não é um e-mail válido"},
      {"a b@exemplo.com", nullptr, "a Chave Pix \"a b@exemplo.com\" não é um e-mail válido"},
      {"123E4567-E89B-12D3-A456-426614174000", "123e4567-e89b-12d3-a456-426614174000"},
      {"1254a-4545-a4521-1245", nullptr,
       "a Chave Pix \"1254a-4545-a4521-1245\" não é CPF, CNPJ, telefone, e-mail nem chave aleatória"},
      {"chave", nullptr, "a Chave Pix \"chave\" não é CPF, CNPJ, telefone, e-mail nem chave aleatória"},
      {"123456", nullptr, "a Chave Pix \"123456\" não é CPF, CNPJ, telefone, e-mail nem chave aleatória"},
  };
  for (const auto& c : cases) {
    const TPixPayloadResult r = Build(QString::fromUtf8(c.FTyped), "", "1,90", "", "X", "Y");
    if (c.FKey) {
      ASSERT_TRUE(r.ok()) << c.FTyped << ": " << r.FError.toStdString();
      const TBrCode read = ReadBrCode(PixCode(r));
      ASSERT_TRUE(read.FValid) << c.FTyped << ": " << read.FError.toStdString();
      EXPECT_EQ(read.FAccount.value("01"), QString::fromUtf8(c.FKey)) << c.FTyped;
      EXPECT_EQ(r.FKey, QString::fromUtf8(c.FKey));
      EXPECT_EQ(r.FWarning, QString::fromUtf8(c.FWarning)) << c.FTyped;
    } else {
      EXPECT_TRUE(r.FPayload.isEmpty()) << c.FTyped;
      EXPECT_FALSE(r.FKeyMissing) << c.FTyped;
      EXPECT_EQ(r.FError, QStringLiteral("ocorreu um erro: ") + QString::fromUtf8(c.FError));
    }
  }
  // Blanks alone are no key, as an empty text is none.
  for (const char* blank : {"", "   "}) {
    const TPixPayloadResult r = Build(blank, "", "1,90", "", "X", "Y");
    EXPECT_TRUE(r.FKeyMissing) << '"' << blank << '"';
    EXPECT_EQ(r.FError, "Chave Pix não pode ser em branco");
  }
}

// Empty fields are handled differently: a description drops its object, an identifier becomes
// "***", a merchant "ANONIMO" and a city "CIDADE". A description of three blanks is kept, so
// template 26 grows from 33 to 33 + 4 + 3 = 40. Amounts are written with two decimals, rounding
// half up on the typed digits: "1,005" must give 1.01, although the nearest double lies just below
// 1.005 and would round to 1.00.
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
        Build(kCpf, QString::fromUtf8(c.FDescription), c.FAmount, c.FId,
              QString::fromUtf8(c.FMerchant), QString::fromUtf8(c.FCity));
    ASSERT_TRUE(r.ok()) << r.FError.toStdString();
    EXPECT_TRUE(r.FPayload.contains(QString::fromUtf8(c.FExpectedPart)))
        << c.FExpectedPart << " in " << r.FPayload.toStdString();
  }
  // An omitted description must leave no empty "02" object, which would read "0200".
  EXPECT_FALSE(Build(kCpf, "", "1,90", "", "X", "Y").FPayload.contains("0200"));
}

// Two rules meet here. A comma followed by exactly three digits is refused where the locale's
// decimal separator is a point, while "1,2345" is taken there because a thousands group can't have
// four digits. The 13-character limit applies after rounding: "9999999999,99" fills it exactly,
// but "9999999999,995" rounds up to 10000000000.00, which has 14. Fifteen integer digits count as
// unreadable, whereas fourteen are read and then refused for length.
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
    const TPixPayloadResult r = BuildPixPayload(kCpf, "", c.FAmount, "", "X", "Y", c.FLocale);
    if (c.FWritten) {
      const QString written = QString::fromLatin1(c.FWritten);
      // The length is part of the searched text, so a longer amount can't pass by its beginning:
      // 1.234 would be written "54051.234", which doesn't contain "54041.23".
      EXPECT_TRUE(
          r.FPayload.contains(QStringLiteral("54") + StrZero(2, double(written.size())) + written))
          << c.FAmount << " -> " << r.FPayload.toStdString() << r.FError.toStdString();
    } else {
      EXPECT_TRUE(r.FPayload.isEmpty()) << c.FAmount;
      // Rows without their own message expect the general one, which quotes the amount as typed.
      EXPECT_EQ(r.FError,
                QStringLiteral("ocorreu um erro: ") +
                    (c.FError ? QString::fromUtf8(c.FError)
                              : QStringLiteral("'%1' não é um valor válido").arg(c.FAmount)));
      EXPECT_FALSE(r.FKeyMissing);
    }
  }
}

// The expected messages fix the order of the checks. "12345678909\n" is refused for U+000A
// although blanks around a key are dropped, and "a\tb" for its tab, not as a key of unknown kind.
// So characters are examined before the key is trimmed or classified. With several bad characters
// the first is reported, as U+000D in "PADARIA\r\n".
TEST(BuildPixPayload, RefusesCharactersTheCodeMustNotCarry) {
  // Control characters (C0, DEL, C1) in any text field, and in the key anything outside
  // ASCII: transliterating "joão@example.com" would name another receiver.
  const struct {
    int FField;  // 0 key, 1 description, 2 identifier, 3 merchant, 4 city
    // The DEL row splits its literal because a hex escape takes every hex digit that follows;
    // unsplit, "\x7f001" would be one escape.
    const char* FText;
    const char* FError;
  } cases[] = {
      {0, "joão@example.com", "o campo \"Chave Pix\" contém o caractere \"ã\""},
      {0, "+5511Жук", "o campo \"Chave Pix\" contém o caractere \"Ж\""},
      {0, "pix😀@example.com", "o campo \"Chave Pix\" contém o caractere \"😀\""},
      {0, "12345678909\n", "o campo \"Chave Pix\" contém o caractere U+000A"},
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
    // Starts from five valid fields and replaces one, so a refusal can come only from that field.
    // The order must match the FField numbers.
    QString fields[5] = {kCpf, "PADARIA", "PED001", "Fulano", "SAO PAULO"};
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
      Build(kCpf, "", "1,90", "", QString::fromLatin1("Ful\0ano", 7), "Y");
  // The explicit size of 7 keeps the text whole; without it fromLatin1 would stop at the NUL and
  // leave a valid "Ful".
  EXPECT_EQ(nul.FError,
            "ocorreu um erro: o campo \"Nome do recebedor\" contém o caractere U+0000, que o "
            "código PIX não admite");
  // Printable ASCII of every kind passes, and the other fields keep their transliteration.
  const QString printable = QStringLiteral("a-Z_0.9+@ !~");
  const TPixPayloadResult fine = Build(kCpf, printable, "1,90", "Pão", "José", "São Paulo");
  ASSERT_TRUE(fine.ok()) << fine.FError.toStdString();
  // Twelve characters, unchanged, including the blank.
  EXPECT_TRUE(fine.FPayload.contains(QStringLiteral("0212") + printable));
  EXPECT_TRUE(fine.FPayload.contains("0503Pao"));
  EXPECT_TRUE(fine.FPayload.contains("5904Jose6009Sao Paulo"));
}

TEST(BuildPixPayload, RefusesWhatTheCodeCannotCarry) {
  const TPixPayloadResult noKey = Build("", "PADARIA", "1,90", "", "X", "Y");
  // The longest e-mail key there is (77 characters), and one of 40 beside a description.
  const QString email77 = QString(65, u'k') + QStringLiteral("@exemplo.com");
  // 28 + 12 = 40 characters. With a description of 34 the pair has 74, one more than fits:
  // template 26 holds 99, less 18 for the "br.gov.bcb.pix" object and 4 for each of the two object
  // headers, which leaves 73.
  const QString email40 = QString(28, u'k') + QStringLiteral("@exemplo.com");
  EXPECT_TRUE(noKey.FPayload.isEmpty());
  EXPECT_TRUE(noKey.FKeyMissing);
  EXPECT_EQ(noKey.FError, "Chave Pix não pode ser em branco");

  // Exactly 99 characters still fits two digits; 100 would need three.
  const QString name99(99, u'N');
  const TPixPayloadResult fits = Build(kCpf, "", "1,90", "", name99, "Y");
  ASSERT_TRUE(fits.ok());
  EXPECT_TRUE(fits.FPayload.contains(QStringLiteral("5999") + name99));

  // Each row breaks one limit. A plain field may have 99 characters, but the identifier sits
  // inside template 62, where its own id and length take 4, so it stops at 95.
  const struct {
    QString FKey, FDescription, FId, FMerchant, FCity;
    const char* FError;
  } refused[] = {
      {email40, QString(34, u'd'), "", "X", "Y",
       "o campo \"Chave Pix + Descritivo\" tem 74 caracteres; o código PIX admite no máximo 73"},
      {kCpf, "", "", QString(100, u'N'), "Y",
       "o campo \"Nome do recebedor\" tem 100 caracteres; o código PIX admite no máximo 99"},
      {kCpf, "", "", "X", QString(120, u'C'),
       "o campo \"Cidade\" tem 120 caracteres; o código PIX admite no máximo 99"},
      {kCpf, "", QString(96, u'I'), "X", "Y",
       "o campo \"Identificador\" tem 96 caracteres; o código PIX admite no máximo 95"},
  };
  for (const auto& c : refused) {
    const TPixPayloadResult r = Build(c.FKey, c.FDescription, "1,90", c.FId, c.FMerchant, c.FCity);
    EXPECT_TRUE(r.FPayload.isEmpty());
    EXPECT_FALSE(r.FKeyMissing);
    EXPECT_EQ(r.FError, QStringLiteral("ocorreu um erro: ") + QString::fromUtf8(c.FError));
  }
  // The largest key that fits fills the account template exactly.
  EXPECT_TRUE(Build(email77, "", "1,90", "", "X", "Y").FPayload.startsWith("00020126990014"));
  // 4 + 95 = 99, the most a two-digit length can express.
  EXPECT_TRUE(Build(kCpf, "", "1,90", QString(95, u'I'), "X", "Y").FPayload.contains("62990595"));
  // A refused result must give no code at all. A checksum of the empty payload would otherwise
  // yield "FFFF", which looks like output.
  EXPECT_TRUE(PixCode(noKey).isEmpty());
}
