/*
 * Moves QR symbols between pictures, module grids and half-block text. A picture becomes a grid in
 * one of two ways: TextFromImage decodes its bytes for ModulesFromText to encode afresh, or
 * ModulesFromImage samples the pixels as drawn, with no decoding. Grids hold the bare symbol; the
 * quiet zone is added on output, as text or image, and ModulesFromHalfBlocks checks it and strips
 * it again. The functions share no state, and those that return an optional give nullopt for input
 * they cannot use.
 */
#include "bot/BotQr.h"

#include <ZXing/ReadBarcode.h>

#include "qrcode/QREncoder.h"

namespace BotQr {
namespace {
constexpr QChar kFull(0x2588);
constexpr QChar kUpper(0x2580);
constexpr QChar kLower(0x2584);
constexpr QChar kBlank(u' ');

// A symbol's side is 17 plus 4 times its version, 1 to 40: 21 and 177 pass, 22 fails because 5 % 4
// is 1.
bool PlausibleSide(int PSize) { return PSize >= 21 && PSize <= 177 && (PSize - 17) % 4 == 0; }
}  // namespace

std::optional<QByteArray> TextFromImage(const QImage& PImage) {
  if (PImage.isNull()) return std::nullopt;
  const QImage VGray = PImage.convertToFormat(QImage::Format_Grayscale8);
  ZXing::DecodeHints VHints;
  VHints.setFormats(ZXing::BarcodeFormat::QRCode);
  VHints.setTryHarder(true);
  // QImage pads each row to a multiple of 4 bytes, so the row length is passed beside the width:
  // 21 pixels take 24 bytes.
  const ZXing::Result VResult = ZXing::ReadBarcode(
      ZXing::ImageView(VGray.constBits(), VGray.width(), VGray.height(), ZXing::ImageFormat::Lum,
                       static_cast<int>(VGray.bytesPerLine())),
      VHints);
  if (!VResult.isValid()) return std::nullopt;
  const ZXing::ByteArray& VBytes = VResult.bytes();
  return QByteArray(reinterpret_cast<const char*>(VBytes.data()),
                    static_cast<qsizetype>(VBytes.size()));
}

std::optional<TModuleGrid> ModulesFromText(const QByteArray& PText) {
  if (PText.size() > qrcore::kMaxSource) return std::nullopt;
  TQREncoder VEnc;
  VEnc.FEclevel = 1;
  VEnc.FEmode = VEnc.FEmodeR = 2;
  VEnc.Code2Data(std::string_view(PText.constData(), static_cast<size_t>(PText.size())));
  VEnc.CheckOffset();
  VEnc.FVersion = VEnc.GetVersion();
  // The data length is the distance between the first two offsets. The grid is built only after
  // success, because its side is read from the encoder.
  if (VEnc.EncodeSymbol(1, VEnc.Data(), VEnc.GetOffset(1) - VEnc.GetOffset(0)) != 0)
    return std::nullopt;
  TModuleGrid VGrid(VEnc.size());
  for (int y = 0; y < VEnc.size(); ++y)
    for (int x = 0; x < VEnc.size(); ++x) VGrid.SetModule(x, y, VEnc.module(x, y));
  return VGrid;
}

std::optional<TModuleGrid> ModulesFromImage(const QImage& PImage) {
  if (PImage.isNull()) return std::nullopt;
  const QImage VGray = PImage.convertToFormat(QImage::Format_Grayscale8);
  const int VW = VGray.width();
  const int VH = VGray.height();
  const auto Dark = [&](int x, int y) { return VGray.constScanLine(y)[x] < 128; };
  int VLeft = VW, VTop = VH, VRight = -1, VBottom = -1;
  for (int y = 0; y < VH; ++y)
    for (int x = 0; x < VW; ++x)
      if (Dark(x, y)) {
        VLeft = std::min(VLeft, x);
        VRight = std::max(VRight, x);
        VTop = std::min(VTop, y);
        VBottom = std::max(VBottom, y);
      }
  // VRight still holds its starting -1 when no pixel was dark.
  if (VRight < 0) return std::nullopt;
  int VRun = 0;
  while (VLeft + VRun <= VRight && Dark(VLeft + VRun, VTop)) ++VRun;
  // A run of 56 pixels gives 8.0 per module, and a box 168 pixels wide then counts 21 modules. A
  // run under 7 pixels is refused next, which also keeps zero out of the divisions below.
  const double VModule = VRun / 7.0;
  if (VModule < 1.0) return std::nullopt;
  const int VSize = qRound((VRight - VLeft + 1) / VModule);
  if (!PlausibleSide(VSize) || qRound((VBottom - VTop + 1) / VModule) != VSize) return std::nullopt;
  TModuleGrid VGrid(VSize);
  for (int y = 0; y < VSize; ++y)
    for (int x = 0; x < VSize; ++x) {
      // Half a module in lands on the centre: module 20 at 8.0 pixels is read at offset 164. The
      // clamp keeps the sample inside the box when the side was rounded up.
      const int px = std::min(VRight, VLeft + static_cast<int>((x + 0.5) * VModule));
      const int py = std::min(VBottom, VTop + static_cast<int>((y + 0.5) * VModule));
      VGrid.SetModule(x, y, Dark(px, py));
    }
  return VGrid;
}

QStringList HalfBlockLines(int PSize, const std::function<bool(int x, int y)>& PModule) {
  const int VSide = PSize + 2 * kQuietZone;
  // Shifts to symbol coordinates and tests the range first, so PModule is never asked about a
  // quiet zone position.
  const auto At = [&](int x, int y) {
    x -= kQuietZone;
    y -= kQuietZone;
    return x >= 0 && y >= 0 && x < PSize && y < PSize && PModule(x, y);
  };
  QStringList VLines;
  for (int y = 0; y < VSide; y += 2) {
    QString VLine;
    VLine.reserve(VSide);
    for (int x = 0; x < VSide; ++x) {
      const bool VUp = At(x, y);
      // Sides of real symbols are odd, so the last line has no lower row: 21 + 8 = 29 rows make 15
      // lines, and row 29 counts as light.
      const bool VDown = y + 1 < VSide && At(x, y + 1);
      VLine += VUp ? (VDown ? kFull : kUpper) : (VDown ? kLower : kBlank);
    }
    VLines << VLine;
  }
  return VLines;
}

QStringList HalfBlockLines(const TModuleGrid& PGrid) {
  return HalfBlockLines(PGrid.size(), [&](int x, int y) { return PGrid.module(x, y); });
}

std::optional<TModuleGrid> ModulesFromHalfBlocks(const QStringList& PLines) {
  if (PLines.isEmpty()) return std::nullopt;
  const int VSide = static_cast<int>(PLines.first().size());
  const int VSize = VSide - 2 * kQuietZone;
  if (!PlausibleSide(VSize) || PLines.size() != (VSide + 1) / 2) return std::nullopt;
  TModuleGrid VGrid(VSize);
  for (int VRow = 0; VRow < PLines.size(); ++VRow) {
    const QString& VLine = PLines[VRow];
    if (VLine.size() != VSide) return std::nullopt;
    for (int x = 0; x < VSide; ++x) {
      const QChar c = VLine[x];
      bool VUp = false, VDown = false;
      if (c == kFull)
        VUp = VDown = true;
      else if (c == kUpper)
        VUp = true;
      else if (c == kLower)
        VDown = true;
      else if (c != kBlank)
        return std::nullopt;
      for (const auto& [VDy, VDark] : {std::pair{0, VUp}, std::pair{1, VDown}}) {
        const int mx = x - kQuietZone;
        const int my = 2 * VRow + VDy - kQuietZone;
        const bool VInside = mx >= 0 && my >= 0 && mx < VSize && my < VSize;
        if (VInside)
          VGrid.SetModule(mx, my, VDark);
        else if (VDark)
          return std::nullopt;  // ink in the quiet zone
      }
    }
  }
  return VGrid;
}

QString TerminalLine(const QString& PLine) {
  return QStringLiteral("\x1b[30;107m") + PLine + QStringLiteral("\x1b[0m");
}

QImage ImageFromModules(const TModuleGrid& PGrid, int PScale) {
  const int VSide = (PGrid.size() + 2 * kQuietZone) * PScale;
  QImage VImage(VSide, VSide, QImage::Format_Grayscale8);
  // White first: the quiet zone and light modules are then done, and only dark modules are
  // painted.
  VImage.fill(255);
  for (int y = 0; y < PGrid.size(); ++y)
    for (int x = 0; x < PGrid.size(); ++x)
      if (PGrid.module(x, y))
        for (int dy = 0; dy < PScale; ++dy) {
          uchar* VRow = VImage.scanLine((y + kQuietZone) * PScale + dy);
          std::fill_n(VRow + (x + kQuietZone) * PScale, PScale, uchar(0));
        }
  return VImage;
}
}  // namespace BotQr
