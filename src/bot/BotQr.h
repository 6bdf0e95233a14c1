#pragma once

// The login code as the bot shows it without a screen: the page's picture is read as
// the text it carries and that text drawn again by our own encoder, printed in Unicode
// half blocks (two module rows per text line) and, on request, written as a PNG file.
// A picture whose text cannot be read is printed as the modules it shows.
//
// Text convention (the same in the terminal and in the "qr" event): a glyph's ink is
// a dark module. "█" both dark, "▀" upper dark, "▄" lower dark, " " both light. The
// four-module quiet zone is printed as light. In a terminal the bot frames every line
// with explicit colours (black ink on a white background), so the code reads the same
// on light and on dark terminals.

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class TModuleGrid final {
 public:
  TModuleGrid() = default;
  explicit TModuleGrid(int PSize) : FSize(PSize), FDark(static_cast<size_t>(PSize) * PSize) {}
  int size() const { return FSize; }
  bool module(int x, int y) const { return FDark[static_cast<size_t>(y) * FSize + x]; }
  void SetModule(int x, int y, bool PDark) { FDark[static_cast<size_t>(y) * FSize + x] = PDark; }
  bool operator==(const TModuleGrid&) const = default;

 private:
  int FSize = 0;
  std::vector<bool> FDark;
};

namespace BotQr {
inline constexpr int kQuietZone = 4;

// The bytes carried by the QR symbol in the picture, read with its error correction (a
// logo over the middle or a few wrong modules do no harm); empty when none is found.
std::optional<QByteArray> TextFromImage(const QImage& PImage);

// PText drawn by our encoder: 8-bit mode, level M, the smallest version that holds it.
// Empty when it does not fit one symbol.
std::optional<TModuleGrid> ModulesFromText(const QByteArray& PText);

// The modules of a QR symbol drawn in a picture: dark is below mid grey; the symbol is
// the bounding box of the dark pixels, the module size the width of the top-left
// finder's top edge divided by 7, each module sampled at its centre. Empty when the
// picture holds no plausible symbol (side not 21 to 177 modules in steps of 4).
std::optional<TModuleGrid> ModulesFromImage(const QImage& PImage);

// The half-block lines of PSize x PSize modules with the quiet zone around them.
QStringList HalfBlockLines(int PSize, const std::function<bool(int x, int y)>& PModule);
QStringList HalfBlockLines(const TModuleGrid& PGrid);

// The reverse of HalfBlockLines: the modules inside the quiet zone. Blanks and the
// three block glyphs only; empty when the text is not a square symbol with its zone.
std::optional<TModuleGrid> ModulesFromHalfBlocks(const QStringList& PLines);

// One line framed for a terminal: black ink on a white background, reset after it.
QString TerminalLine(const QString& PLine);

// The symbol at PScale pixels per module with the quiet zone, black on white.
QImage ImageFromModules(const TModuleGrid& PGrid, int PScale = 8);
}  // namespace BotQr
