// The QR encoder: any input it accepts must decode back, with an independent decoder
// (ZXing) reading the module grid, to the very same bytes. The first bytes choose level,
// mode and mask.

#include "FuzzSupport.h"
#include "QRDecode.h"
#include "qrcode/QREncoder.h"

#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* PData, std::size_t PSize) {
  if (PSize < 2 || PSize > 3000) return 0;
  static constexpr int kModes[] = {-1, -1, -1, -1, 0, 1, 2, 3};
  auto LEnc = std::make_unique<TQREncoder>();
  LEnc->FEclevel = PData[0] & 3;
  LEnc->FEmode = kModes[(PData[0] >> 2) & 7];
  LEnc->FEmodeR = LEnc->FEmode;
  LEnc->FMasktype = int(PData[1] % 9) - 1;
  const std::string LInput(reinterpret_cast<const char*>(PData + 2), PSize - 2);
  LEnc->Code2Data(LInput);
  if (LEnc->FLen == 0) return 0;
  LEnc->CheckOffset();
  LEnc->FVersion = LEnc->GetVersion();
  if (LEnc->EncodeSymbol(1, LEnc->Data(), LEnc->FLen) != 0) return 0;
  const TDecoded LDecoded =
      DecodeModules(LEnc->size(), [&](int x, int y) { return LEnc->module(x, y); });
  fuzz::Check(LDecoded.Valid, "encoded symbol decodes",
              QString::fromLatin1(QByteArray::fromStdString(LInput).toHex()));
  fuzz::Check(LDecoded.Bytes == LInput, "decoded bytes equal the input",
              QString::fromLatin1(QByteArray::fromStdString(LInput).toHex()) + "\n" +
                  QString::fromLatin1(QByteArray::fromStdString(LDecoded.Bytes).toHex()));
  return 0;
}
