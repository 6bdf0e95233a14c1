#pragma once

/// \file
/// QR Code model 2 encoding core: input conversion, splitting, segmentation,
/// error correction, matrix construction and masking. Standard library only.
/// One TQREncoder holds every working buffer at the size of the largest symbol,
/// so encoding allocates nothing but the input copy.

#include "../Export.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

/// Limits of QR Code model 2 that size the encoder's buffers.
namespace qrcore {
/// The largest version.
constexpr int kMaxVersion = 40;
constexpr int kMaxDimension = 177;   ///< modules per side of version 40
constexpr int kMaxSource = 7089;     ///< largest capacity of any symbol, in bytes
constexpr int kMaxDataWords = 2956;  ///< data codewords of 40-L
constexpr int kMaxECWords = 2430;    ///< error-correction codewords of 40-H
constexpr int kMaxCodeWords = 3706;  ///< total codewords of version 40
constexpr int kMaxParts = 1024;      ///< most symbols one input may be split into
constexpr int kMaxConnect = 16;      ///< most symbols linked by structured append
constexpr int kRowWords = 3;         ///< 64-bit words per packed matrix line
}  // namespace qrcore

/// Split of the input into symbols.
enum TQRMode : int {
  qrSingle,   ///< one symbol
  qrConnect,  ///< 2 to 16 symbols linked by structured append
  qrPlus      ///< 2 to 1024 independent symbols
};

/// Raised by CheckParity when the split is inconsistent; the message reads
/// "Illegal <subject> : <value>".
class NUNTIO_EXPORT TQRError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// One version's record, filled once by initvertable from the values of ISO/IEC 18004.
struct TQRVersionInfo {
  /// The record of one error-correction level.
  struct TLevel {
    int DataWords = 0;     ///< data codewords
    int Capacity[4] = {};  ///< characters per mode: numeric, alphanumeric, 8-bit, Kanji
    int Kinds = 0;         ///< block kinds, 1 or 2
    int Blocks[2] = {};    ///< blocks of each kind
    int Words[2] = {};     ///< codewords per block of each kind
    /// Data codewords per block of each kind.
    int DataPerBlock[2] = {};
    int Correctable[2] = {};  ///< correctable errors per block
  };
  /// 1 to 40.
  int Version = 0;
  int Dimension = 0;  ///< modules per side, 21 to 177
  /// Codewords of the symbol, data and error correction.
  int TotalWords = 0;
  /// Bits after the last codeword, 0 to 7.
  int RemainderBits = 0;
  int CountBits[4] = {};  ///< character-count-indicator width per mode
  TLevel Levels[4];       ///< L, M, Q, H
  int AlignCount = 0;     ///< 0 for version 1, else 2 to 7
  /// Row and column centres of the alignment patterns, AlignCount of them.
  int Align[7] = {};
};

/// Encodes QR Code model 2 symbols (ISO/IEC 18004), versions 1 to 40, levels L to H,
/// modes numeric, alphanumeric, 8-bit and Kanji, one input split over up to 1024
/// symbols. Not thread-safe; one encoder per thread.
///
/// Settings (FVersion to FBinaryOperation) outside their ranges make EncodeData and
/// EncodeSymbol return -1, and the bit-stream steps that depend on them throw
/// std::out_of_range. The results (FEmodeR to FLen) describe the last encoding. The
/// bit-stream steps (CharClassOf to qrFillFormatInfo) work on the source of the last
/// EncodeData, source[pos, pos + left); they are exposed for inspection and tests.
class NUNTIO_EXPORT TQREncoder {
 public:
  /// An encoder with the settings below: version 1, level L, automatic mode and mask,
  /// one symbol.
  TQREncoder();

  // Settings. Values outside these ranges make EncodeData and EncodeSymbol return -1,
  // and the step methods below that depend on them throw std::out_of_range.
  int FVersion = 1;    ///< 1 to 40
  int FEclevel = 0;    ///< 0 L, 1 M, 2 Q, 3 H
  int FEmode = -1;     ///< 0 numeric, 1 alphanumeric, 2 8-bit, 3 Kanji, -1 automatic
  int FMasktype = -1;  ///< 0 to 7, or -1 to choose by penalty
  TQRMode FMode = qrSingle;  ///< split of the input into symbols
  int FCount = 1;  ///< parts, settled by CheckOffset
  /// Whether Code2Data reads "~hex pairs~" escapes.
  bool FBinaryOperation = false;

  // Results.
  int FEmodeR = -1;      ///< mode used: fixed mode, mode of the last automatic segment, or -1
  int FMasktypeR = -1;   ///< mask applied to the last symbol
  int FParity = 0;       ///< structured-append parity
  bool FBinary = false;  ///< a "~" escape produced a control byte
  int FLen = 0;          ///< input bytes

  static const TQRVersionInfo& VersionInfo(int version);  ///< version 1 to 40

  /// Converts Code into the input bytes and returns their count. With
  /// FBinaryOperation on, "~hex pairs~" are byte values and "~~" is one "~";
  /// a malformed escape makes the whole text literal and turns FBinaryOperation off.
  int Code2Data(std::string_view code);
  /// The input bytes of the last Code2Data (FLen of them).
  const std::uint8_t* Data() const { return FData.data(); }

  /// Splits the input into FCount parts and settles FCount and FMode.
  void CheckOffset();
  /// Validates the split (column 1 to 1024) and computes the parity; throws TQRError.
  void CheckParity(int column);
  /// Smallest version 1 to 40 whose capacity for FEclevel and FEmodeR (alphanumeric
  /// when FEmodeR is -1) holds FLen bytes; 40 when none does. Throws std::out_of_range
  /// when FEclevel or FEmodeR is out of range (as GetCapacity does).
  int GetVersion() const;
  /// Capacity of FVersion, FEclevel and mode FEmodeR (alphanumeric when -1), times FCount.
  int GetCapacity() const;
  /// Start offset of part Index, 0 to FCount; throws std::out_of_range otherwise.
  int GetOffset(int Index) const;

  /// Encodes one symbol of the current version, level, mode and mask from
  /// source[0..len), len at most 7089; index is the 1-based symbol position used in
  /// the structured-append header. Returns 0, or -1 when the data does not fit, a byte is
  /// not allowed in the fixed mode, or FEclevel, FEmode or FMasktype is out of range (the
  /// matrix is then left unfinished).
  ///
  /// Automatic mode (FEmode -1) cuts the source into the segments with the fewest bits
  /// (the shortest-path method of ISO/IEC 18004 Annex J), so whatever fits the version in
  /// 8-bit mode always fits. Double-byte characters become Kanji segments, except when
  /// the input is valid UTF-8: its multi-byte characters ("\xE2\x82\xAC", "\xC3\x89") would
  /// otherwise pair up as Kanji and read back as other characters.
  int EncodeSymbol(int index, const std::uint8_t* source, int len);
  /// Builds only the data codewords of one symbol; same result codes as EncodeSymbol.
  int EncodeData(int index, const std::uint8_t* source, int len);

  /// Symbol just encoded: modules per side (21 to 177) and module colour, x the
  /// column and y the row, both 0 to size() - 1; true is dark.
  ///@{
  int size() const { return FDimension; }
  bool module(int x, int y) const { return (FMatrix[y][x] & kDark) != 0; }
  ///@}
  /// Module colour by row and column (true dark); both 0 to size() - 1.
  bool isBlack(int row, int col) const { return (FMatrix[row][col] & kDark) != 0; }
  /// Whether the module holds a data bit; both 0 to size() - 1.
  bool isData(int row, int col) const { return (FMatrix[row][col] & kDataBit) != 0; }
  /// Whether the module belongs to a function pattern; both 0 to size() - 1.
  bool isFunc(int row, int col) const { return (FMatrix[row][col] & kFunc) != 0; }

  // Bit-stream stage over the current source (exposed for inspection); pos and left
  // describe source[pos, pos + left) of the last EncodeData.
  /// Class 0 numeric, 1 alphanumeric, 2 8-bit or 3 Kanji of the character at pos; -1 when
  /// the range is empty or outside the source.
  int CharClassOf(int pos, int left) const;
  /// Bytes and mode of the first segment of the automatic segmentation of the range; 0
  /// (mode -1) when the range is empty or outside the source.
  int qrGetSourceRegion(int pos, int left, int& mode) const;
  /// Bits of a segment of `chars` characters in `mode` 0 to 3 at the current version;
  /// throws std::out_of_range for another mode.
  int qrGetEncodedLength(int mode, int chars) const;
  /// Data bits still free in the symbol at the current version and level.
  int qrRemainedDataBits() const;
  /// Appends the low `bits` bits of value (at most 32), most significant first; bits
  /// beyond the data capacity are dropped.
  void qrAddDataBits(int bits, unsigned value);
  /// Clears the data codewords and, for qrConnect, writes the structured-append header.
  void qrInitDataWord();
  /// Writes the source in the automatic segmentation with terminator and filler; 0, or
  /// -1 when it does not fit.
  int qrEncodeDataWordA();
  /// Writes the source in the fixed mode FEmode with terminator and filler; 0, or -1
  /// when it does not fit or holds a byte the mode does not allow.
  int qrEncodeDataWordM();
  /// The data codewords of the last encoding.
  const std::uint8_t* DataWords() const { return FDataWords; }
  /// The interleaved data and error-correction codewords of the last encoding.
  const std::uint8_t* CodeWords() const { return FCodeWords; }

  /// Computes the Reed-Solomon error-correction codewords of every block.
  void qrComputeECWord();
  /// Interleaves data and error-correction codewords into CodeWords().
  void qrMakeCodeWord();
  /// Clears the matrix and places the finder, timing and alignment patterns and the
  /// version information.
  void qrFillFunctionPattern();
  /// Places the codewords in the zigzag order.
  void qrFillCodeWord();
  /// Masks 0 to 7; another mask throws std::out_of_range.
  void qrSetMaskPattern(int mask);
  /// Penalty of the given mask over the placed data, format cells counted as light.
  int qrEvaluateMaskPattern(int mask) const;
  /// Applies FMasktype, or with -1 the mask of the lowest penalty; sets FMasktypeR.
  void qrSelectMaskPattern();
  /// Writes the format information of the level and the applied mask.
  void qrFillFormatInfo();

 private:
  static constexpr std::uint8_t kDataBit = 1;
  static constexpr std::uint8_t kDark = 2;
  static constexpr std::uint8_t kFunc = 4;

  /// The record of FEclevel at the current version; throws std::out_of_range.
  const TQRVersionInfo::TLevel& Level() const;
  /// Leaves in FSegMode[pos, pos + left) the mode of each byte in a segmentation with the
  /// fewest bits where no two neighbouring segments would be as short joined; a segment
  /// is a run of one mode.
  void ShortestSegmentation(int pos, int left) const;
  void SetFunc(int row, int col, bool dark);
  void PackFunctionLines();
  template <int NW>
  int EvaluatePacked(int mask) const;

  std::vector<std::uint8_t> FData;  // input bytes plus four zero bytes
  bool FDataUtf8 = false;           // the input bytes are valid UTF-8
  int FOffset[qrcore::kMaxParts + 1] = {};

  const std::uint8_t* FSource = nullptr;
  int FSourceLen = 0;
  bool FKanjiClass = true;  // automatic mode may form Kanji characters from the source
  /// Automatic segmentation: per byte, the mode that led to it for each mode ending
  /// there (4: start), then the mode chosen for it.
  mutable std::uint8_t FSegFrom[qrcore::kMaxSource + 1][4] = {};
  mutable std::uint8_t FSegMode[qrcore::kMaxSource] = {};
  int FSymbolIndex = 1;
  int FDimension = 21;

  std::uint8_t FDataWords[qrcore::kMaxDataWords] = {};
  std::uint8_t FECWords[qrcore::kMaxECWords] = {};
  std::uint8_t FCodeWords[qrcore::kMaxCodeWords] = {};
  int FWordIndex = 0;
  int FBitIndex = 7;

  std::uint8_t FMatrix[qrcore::kMaxDimension][qrcore::kMaxDimension] = {};
  /// The same matrix packed by row and by column (bit c of line l at word c / 64):
  /// placed data bits, function cells (cells past the edge count as function) and
  /// dark function cells. The mask search works on these alone.
  std::uint64_t FRowData[qrcore::kMaxDimension][qrcore::kRowWords] = {};
  std::uint64_t FRowFunc[qrcore::kMaxDimension][qrcore::kRowWords] = {};
  std::uint64_t FRowDark[qrcore::kMaxDimension][qrcore::kRowWords] = {};
  std::uint64_t FColData[qrcore::kMaxDimension][qrcore::kRowWords] = {};
  std::uint64_t FColFunc[qrcore::kMaxDimension][qrcore::kRowWords] = {};
  std::uint64_t FColDark[qrcore::kMaxDimension][qrcore::kRowWords] = {};
};
