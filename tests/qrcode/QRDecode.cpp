#include "QRDecode.h"

#include <ZXing/ReadBarcode.h>

#include <vector>

namespace {

TDecoded Read(const std::uint8_t* pixels, int width, int height, int stride,
              const ZXing::DecodeHints& hints) {
  const ZXing::Result r = ZXing::ReadBarcode(
      ZXing::ImageView(pixels, width, height, ZXing::ImageFormat::Lum, stride), hints);
  TDecoded d;
  d.Valid = r.isValid();
  if (!d.Valid) return d;
  d.Bytes.assign(r.bytes().begin(), r.bytes().end());
  d.Text = r.text();
  d.EcLevel = r.ecLevel();
  d.SequenceIndex = r.sequenceIndex();
  d.SequenceSize = r.sequenceSize();
  d.SequenceId = r.sequenceId();
  return d;
}

}  // namespace

TDecoded DecodeLuminance(const std::uint8_t* pixels, int width, int height, int stride) {
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  hints.setTryHarder(true);
  hints.setTryRotate(false);
  return Read(pixels, width, height, stride, hints);
}

TDecoded DecodeModules(int size, const std::function<bool(int x, int y)>& module) {
  // Searching a picture for the symbol can miss a sound one (it did at two pixels per
  // module). The grid is known here, so it is drawn exactly and read as it stands: a pure
  // picture (the symbol's corners are its bounding box, every module a whole square of
  // pixels) and a fixed threshold, since every pixel is black or white.
  constexpr int scale = 2;
  const int side = (size + 8) * scale;
  std::vector<std::uint8_t> img(static_cast<std::size_t>(side) * side, 255);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x)
      if (module(x, y))
        for (int dy = 0; dy < scale; ++dy)
          for (int dx = 0; dx < scale; ++dx)
            img[static_cast<std::size_t>((y + 4) * scale + dy) * side + (x + 4) * scale + dx] = 0;
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  hints.setIsPure(true);
  hints.setBinarizer(ZXing::Binarizer::FixedThreshold);
  return Read(img.data(), side, side, side, hints);
}
