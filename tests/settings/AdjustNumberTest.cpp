#include "settings/AdjustNumber.h"

#include <gtest/gtest.h>

#include "base/Languages.h"
#include "base/NuntioException.h"

namespace {

class AdjustNumberTest : public ::testing::Test {
 protected:
  void SetUp() override { TTranslatorNuntio().SetTranslator(TL_Portugues_BR); }
  TNuntioAdjusteNumber FAdjust;
};

struct TFormatInCase {
  const char* FInput;
  const char* FExpected;  // nullptr: Txt_Number_Invalid is raised
};

TEST_F(AdjustNumberTest, FormatInWithInitialSettings) {
  const TFormatInCase cases[] = {
      {"11987654321", "5511987654321@c.us"},      // area code + 9-digit subscriber
      {"(11) 98765-4321", "5511987654321@c.us"},  // typing marks do not matter
      {"1187654321", "551187654321@c.us"},        // 8-digit subscriber
      {"5587654321", "5587654321@c.us"},          // area code equal to the country code
      // A full number with the default country code, as the hint shows it.
      {"551187654321", "551187654321@c.us"},
      {"5511987654321", "5511987654321@c.us"},
      {"+55 (11) 98765-4321", "5511987654321@c.us"},
      {"+55.11.8765.4321", "551187654321@c.us"},
      // Long values that are not such a number still pass through unchanged.
      {"5411987654321", "5411987654321"},              // another country code
      {"55119876543210", "55119876543210"},            // 14 digits
      {"5511987654321x", "5511987654321x"},            // a letter among the digits
      {"55/11/98765-4321", "55/11/98765-4321"},        // a mark people do not type in numbers
      {"5511987654321@c.us", "5511987654321@c.us"},
      {"120363000000000001@g.us", "120363000000000001@g.us"},
      {"123456789", nullptr},  // 9 digits
      {"abc", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.FInput);
    if (c.FExpected == nullptr) {
      try {
        FAdjust.FormatIn(QString::fromUtf8(c.FInput));
        ADD_FAILURE() << "no exception";
      } catch (const TNuntioException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Número inválido"));
      }
    } else {
      EXPECT_EQ(FAdjust.FormatIn(QString::fromUtf8(c.FInput)), QString::fromUtf8(c.FExpected));
    }
  }
}

TEST_F(AdjustNumberTest, SettingsChangeTheRule) {
  FAdjust.SetAllowOneDigitMore(false);
  EXPECT_EQ(FAdjust.FormatIn("11987654321"), "11987654321");
  EXPECT_EQ(FAdjust.FormatIn("1187654321"), "551187654321@c.us");

  FAdjust.SetAutoAdjust(false);
  EXPECT_EQ(FAdjust.FormatIn(" (11) 8765 "), " (11) 8765 ");
  EXPECT_THROW(FAdjust.FormatIn(""), TNuntioException);

  FAdjust.SetAutoAdjust(true);
  FAdjust.SetDDIDefault(1);
  FAdjust.SetLengthDDI(1);
  FAdjust.SetLengthDDD(3);
  FAdjust.SetLengthPhone(7);
  EXPECT_EQ(FAdjust.FormatIn("212-555-0100"), "12125550100@c.us");
}

TEST_F(AdjustNumberTest, LastValuesFollowTheLastNumber) {
  FAdjust.FormatIn("1187654321");
  EXPECT_EQ(FAdjust.LastType(), TypContact);
  EXPECT_EQ(FAdjust.LastAdjuste(), "551187654321@c.us");
  EXPECT_EQ(FAdjust.LastDDI(), "55");
  EXPECT_EQ(FAdjust.LastDDD(), "11");
  EXPECT_EQ(FAdjust.LastNumber(), "87654321");
  EXPECT_EQ(FAdjust.LastNumberFormat(), "+55 (11) 8765-4321");
  EXPECT_TRUE(FAdjust.LastAdjustDt().isValid());

  // A failed normalization keeps the previous values.
  EXPECT_THROW(FAdjust.FormatIn("123"), TNuntioException);
  EXPECT_EQ(FAdjust.LastNumber(), "87654321");

  // One character longer than a contact identifier: kind unknown, parts empty.
  FAdjust.FormatIn("11987654321");
  EXPECT_EQ(FAdjust.LastType(), TypUndefined);
  EXPECT_EQ(FAdjust.LastNumberFormat(), "5511987654321@c.us");
  EXPECT_TRUE(FAdjust.LastDDI().isEmpty());

  FAdjust.FormatIn("120363000000000001@g.us");
  EXPECT_EQ(FAdjust.LastType(), TypGroup);
  EXPECT_TRUE(FAdjust.LastDDI().isEmpty());
  EXPECT_TRUE(FAdjust.LastDDD().isEmpty());
  EXPECT_TRUE(FAdjust.LastNumber().isEmpty());
  EXPECT_EQ(FAdjust.LastNumberFormat(), "120363000000000001@g.us");
}

TEST_F(AdjustNumberTest, FormatOutUsesTheEditMask) {
  const std::pair<const char*, const char*> cases[] = {
      {"551187654321", "+55 (11) 8765-4321"},
      {"5511987654321", "+55 (11) 9.8765-4321"},
      {"5511876543", "+55 (11) 8765-43  "},         // missing positions are blanks
      {"55119876543210", "+55 (11) 9.8765-43210"},  // surplus digits are kept, not dropped
      {"55", "+55 ()     -    "},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(FAdjust.FormatOut(QString::fromLatin1(in)), QString::fromLatin1(out));
  }
}

TEST_F(AdjustNumberTest, ErrorTextFollowsTheLanguage) {
  TTranslatorNuntio().SetTranslator(TL_English);
  try {
    FAdjust.FormatIn("12");
    ADD_FAILURE() << "no exception";
  } catch (const TNuntioException& e) {
    EXPECT_EQ(e.message(), "Invalid Number");
  }
  TTranslatorNuntio().SetTranslator(TL_Portugues_BR);
}

}  // namespace
