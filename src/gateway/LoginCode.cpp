/*
 * Encodes a text as one symbol, paints it a pixel per module into a grayscale image with a white
 * margin, enlarges that and saves it as PNG bytes in memory.
 */
#include "gateway/LoginCode.h"

#include <QBuffer>
#include <QImage>

#include <string_view>

#include "qrcode/QREncoder.h"

namespace LoginCode {

std::optional<QByteArray> Png(const QByteArray& PText, int PScale) {
  if (PText.isEmpty() || PText.size() > qrcore::kMaxSource) return std::nullopt;
  TQREncoder VEncoder;
  VEncoder.FEclevel = 1;
  VEncoder.FEmode = VEncoder.FEmodeR = 2;
  VEncoder.Code2Data(std::string_view(PText.constData(), size_t(PText.size())));
  VEncoder.CheckOffset();
  VEncoder.FVersion = VEncoder.GetVersion();
  if (VEncoder.EncodeSymbol(1, VEncoder.Data(), VEncoder.GetOffset(1) - VEncoder.GetOffset(0)) != 0)
    return std::nullopt;

  constexpr int kQuiet = 4;
  const int VModules = VEncoder.size() + 2 * kQuiet;
  QImage VSymbol(VModules, VModules, QImage::Format_Grayscale8);
  VSymbol.fill(255);
  for (int y = 0; y < VEncoder.size(); ++y)
    for (int x = 0; x < VEncoder.size(); ++x)
      if (VEncoder.module(x, y)) VSymbol.scanLine(y + kQuiet)[x + kQuiet] = 0;
  // Fast transformation repeats pixels without blending, so module edges stay hard. A symbol of 21
  // modules at scale 8 gives (21 + 2 * 4) * 8 = 232 pixels a side.
  const QImage VScaled = VSymbol.scaled(VModules * PScale, VModules * PScale, Qt::IgnoreAspectRatio,
                                        Qt::FastTransformation);
  QByteArray VPng;
  QBuffer VBuffer(&VPng);
  VBuffer.open(QIODevice::WriteOnly);
  if (!VScaled.save(&VBuffer, "PNG")) return std::nullopt;
  return VPng;
}

}  // namespace LoginCode
