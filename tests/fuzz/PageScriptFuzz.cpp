// The page-script validator: the input gives the script's first lines (its version
// header among them); blank lines make up the minimum length, so that every check
// past the length is reached.

#include "FuzzSupport.h"
#include "provisioning/CSVImport.h"
#include "provisioning/JS.h"

#include <QCoreApplication>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static QCoreApplication LApp(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* PData, std::size_t PSize) {
  if (PSize > 16384) return 0;
  static TNuntioJS* LJs = new TNuntioJS();
  QStringList LLines = SplitTextLines(
      DecodeTextBytes(QByteArray(reinterpret_cast<const char*>(PData), qsizetype(PSize))));
  while (LLines.size() < TNuntioJS_JSLinhasMInimas) LLines.append(QString());
  (void)LJs->ValidaJs(LLines);
  return 0;
}
