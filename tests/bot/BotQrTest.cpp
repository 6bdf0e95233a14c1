// The login code as text and as a picture, read back by an independent decoder, and
// the bot's auto-reply rules from its settings file.

#include "base/ExePath.h"
#include "bot/BotQr.h"
#include "bot/BotSettings.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "QRDecode.h"
#include "base/IniFile.h"

namespace {

// A code as our encoder draws it for the bot.
TModuleGrid Encode(const std::string& PText) {
  return BotQr::ModulesFromText(QByteArray::fromStdString(PText)).value_or(TModuleGrid());
}

std::string DecodeGrid(const TModuleGrid& g) {
  return DecodeModules(g.size(), [&](int x, int y) { return g.module(x, y); }).Bytes;
}

}  // namespace

// Text and picture both come back as the same symbol, which the decoder reads; odd
// and even sides both round-trip (the last text line then holds one module row).
TEST(BotQr, HalfBlocksAndPictureRoundTrip) {
  for (const std::string text : {std::string("2@login-code,AbCdEf=="), std::string(300, 'x')}) {
    SCOPED_TRACE(text.substr(0, 20));
    const TModuleGrid grid = Encode(text);
    ASSERT_GT(grid.size(), 0);
    ASSERT_EQ(DecodeGrid(grid), text);

    const QStringList lines = BotQr::HalfBlockLines(grid);
    EXPECT_EQ(lines.size(), (grid.size() + 8 + 1) / 2);
    EXPECT_EQ(lines.first().trimmed(), QString()) << "quiet zone";
    const auto fromText = BotQr::ModulesFromHalfBlocks(lines);
    ASSERT_TRUE(fromText);
    EXPECT_EQ(*fromText, grid);

    // A picture at another scale, with grey shades, read back into modules.
    QImage picture = BotQr::ImageFromModules(grid, 7);
    picture.invertPixels();
    picture.invertPixels();
    const auto fromPicture = BotQr::ModulesFromImage(picture.scaled(picture.size() * 3 / 2));
    ASSERT_TRUE(fromPicture);
    EXPECT_EQ(*fromPicture, grid);
  }
}

// The page's picture is read as its text and drawn again by our encoder: a logo over the
// middle spoils the modules as drawn, not the text, and the redrawn code reads the same.
TEST(BotQr, PageCodeIsReadAsTextAndRedrawn) {
  const std::string text = "sim-login," + std::string(120, 'Q') + ",e/Ab+9==";
  const TModuleGrid grid = Encode(text);
  QImage picture = BotQr::ImageFromModules(grid, 6).convertToFormat(QImage::Format_RGB32);
  const int side = picture.width();
  const int logo = grid.size();  // a sixth of the symbol's side at 6 pixels per module
  for (int y = (side - logo) / 2; y < (side + logo) / 2; ++y)
    for (int x = (side - logo) / 2; x < (side + logo) / 2; ++x)
      picture.setPixel(x, y, qRgb(40, 160, 90));
  ASSERT_NE(BotQr::ModulesFromImage(picture), grid) << "the logo should hide modules";

  const auto read = BotQr::TextFromImage(picture);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->toStdString(), text);
  const auto redrawn = BotQr::ModulesFromText(*read);
  ASSERT_TRUE(redrawn);
  EXPECT_EQ(DecodeGrid(*redrawn), text);
  const auto printed = BotQr::ModulesFromHalfBlocks(BotQr::HalfBlockLines(*redrawn));
  ASSERT_TRUE(printed);
  EXPECT_EQ(DecodeGrid(*printed), text);

  // Bytes that are not UTF-8 keep their values.
  const QByteArray binary("\x00\xff\x80 raw", 8);
  const auto binaryGrid = BotQr::ModulesFromText(binary);
  ASSERT_TRUE(binaryGrid);
  EXPECT_EQ(BotQr::TextFromImage(BotQr::ImageFromModules(*binaryGrid, 4)), binary);

  QImage blank(200, 200, QImage::Format_Grayscale8);
  blank.fill(255);
  EXPECT_FALSE(BotQr::TextFromImage(blank));
  EXPECT_FALSE(BotQr::TextFromImage(QImage()));
  EXPECT_FALSE(BotQr::ModulesFromText(QByteArray(3000, 'x')))
      << "longer than one symbol at level M";
}

TEST(BotQr, RejectsWhatIsNoSymbol) {
  const QStringList good = BotQr::HalfBlockLines(Encode("abc"));
  QStringList inkInZone = good;
  inkInZone[0][0] = QChar(0x2588);
  QStringList foreign = good;
  foreign[5][10] = u'#';
  QStringList shortLine = good;
  shortLine[3].chop(1);
  for (const QStringList& bad : {QStringList{}, inkInZone, foreign, shortLine, good.mid(1)})
    EXPECT_FALSE(BotQr::ModulesFromHalfBlocks(bad));
  QImage blank(100, 100, QImage::Format_Grayscale8);
  blank.fill(255);
  EXPECT_FALSE(BotQr::ModulesFromImage(blank));
  EXPECT_FALSE(BotQr::ModulesFromImage(QImage()));
}

TEST(BotSettings, RulesFromTheSettingsFile) {
  QTemporaryDir dir;
  TIniFile ini(dir.filePath("ConfTNuntio.ini"));
  struct TCase {
    const char* Message;
    bool Replies;
    QString Text;
    QString File;
  };
  // Without rules: the demo's keywords, menu and picture.
  {
    const TBotSettings s = TBotSettings::Read(ini, dir.path());
    QString text, file;
    EXPECT_TRUE(s.Reply(QStringLiteral("oi, bom dia!"), QStringLiteral("Ana"), text, file));
    EXPECT_TRUE(text.contains(QStringLiteral("Ana")));
    EXPECT_EQ(file, TExePath::ExeFolder() + "Img/menu.png") << "one of the program's own files";
    EXPECT_FALSE(s.Reply(QStringLiteral("nada a ver"), QStringLiteral("Ana"), text, file));
    EXPECT_EQ(s.SendFolder, dir.filePath("send"));
    EXPECT_EQ(s.MediaFolder, dir.filePath("temp"));
    EXPECT_FALSE(s.AutoReconnect);
  }
  ini.WriteString("Bot", "AutoReconnect", "1");
  ini.WriteString("Bot", "SendFolder", "/srv/out");
  ini.WriteString("Bot", "MediaFolder", "recebidos");
  ini.WriteString("Bot Rule 1", "Keywords", "preço, valor");
  ini.WriteString("Bot Rule 1", "Text", "Olá {name}, a tabela:");
  ini.WriteString("Bot Rule 1", "File", "tabela.pdf");
  ini.WriteString("Bot Rule 2", "Keywords", "horário");
  ini.WriteString("Bot Rule 2", "Text", "Das 8h às 18h");
  ini.WriteString("Bot Rule 3", "Keywords", "vazia");  // neither text nor file: ignored
  const TBotSettings s = TBotSettings::Read(ini, dir.path());
  EXPECT_TRUE(s.AutoReconnect);
  EXPECT_EQ(s.SendFolder, QStringLiteral("/srv/out"));
  EXPECT_EQ(s.MediaFolder, dir.filePath("recebidos"));
  for (const TCase& c : {TCase{"Qual o PREÇO?", true, "Olá Bia, a tabela:", dir.filePath("tabela.pdf")},
                         TCase{"e o horário", true, "Das 8h às 18h", ""},
                         TCase{"bom dia", false, "", ""}, TCase{"vazia", false, "", ""}}) {
    QString text, file;
    EXPECT_EQ(s.Reply(QString::fromUtf8(c.Message), QStringLiteral("Bia"), text, file), c.Replies)
        << c.Message;
    if (c.Replies) {
      EXPECT_EQ(text, c.Text);
      EXPECT_EQ(file, c.File);
    }
  }
}
