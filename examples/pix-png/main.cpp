// pix-png: a static PIX payment code written as a QR Code picture. No browser, no
// window: only the PIX builder and the QR encoder.
//
//   pix-png KEY AMOUNT OUT.png [MERCHANT [CITY]]
//
// AMOUNT as typed: digits with one decimal separator at most ("10,50", "10.50"). Prints the
// code's text and exits 0; exits 1 with the reason when the code cannot be built or the
// picture cannot be written, 2 on wrong arguments.

#include <tnuntio/Pix.h>
#include <tnuntio/QrCode.h>

#include <cstdio>

int main(int argc, char* argv[]) {
  if (argc < 4 || argc > 6) {
    std::fprintf(stderr, "usage: pix-png KEY AMOUNT OUT.png [MERCHANT [CITY]]\n");
    return 2;
  }
  const auto arg = [&](int i) { return i < argc ? QString::fromLocal8Bit(argv[i]) : QString(); };
  // Description and transaction id left empty: the builder fills in its defaults.
  const TPixPayloadResult payload = BuildPixPayload(arg(1), {}, arg(2), {}, arg(4), arg(5));
  if (!payload.ok()) {
    std::fprintf(stderr, "%s\n", qPrintable(payload.FError));
    return 1;
  }
  const QString code = PixCode(payload);

  TQRCode symbol;
  symbol.SetAutoVersion(true);  // the smallest version that holds the text
  symbol.SetEclevel(1);         // level M
  symbol.SetEmode(2);           // 8-bit bytes
  symbol.SetPxmag(8);           // pixels per module
  symbol.SetCode(code.toUtf8());
  if (!symbol.Bitmap().save(arg(3), "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", argv[3]);
    return 1;
  }
  std::printf("%s\n", qPrintable(code));
  return 0;
}
