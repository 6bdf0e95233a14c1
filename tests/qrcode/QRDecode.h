#pragma once

// Reads QR symbols back with an independent decoder (ZXing-C++), for the tests only.

#include <cstdint>
#include <functional>
#include <string>

struct TDecoded {
  bool Valid = false;
  std::string Bytes;    // raw content bytes, no character-set conversion
  std::string Text;     // the content as a reader shows it, in UTF-8: Kanji segments read
                        // as Shift JIS, byte segments in the character set the reader guesses
  std::string EcLevel;  // "L", "M", "Q" or "H"
  int SequenceIndex = -1;
  int SequenceSize = -1;
  std::string SequenceId;
};

// Finds and decodes a symbol in a grey picture, one byte per pixel, rows stride bytes apart.
TDecoded DecodeLuminance(const std::uint8_t* pixels, int width, int height, int stride);
// Decodes size x size modules (module(x, y) true = dark) as a grid: no search for the
// symbol, so a failure means the modules themselves do not read.
TDecoded DecodeModules(int size, const std::function<bool(int x, int y)>& module);
