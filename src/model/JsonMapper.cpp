#include "model/JsonMapper.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstring>
#include <string_view>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define NUNTIO_WIDE_DECODE 1
#endif

// The mapper reads the text once, front to back, and fills the fields as it goes: no
// index of the text and no tree of its values is built, so mapping a large answer needs
// no memory beyond the objects it fills. The text is checked to be UTF-8 first (by
// simdjson's validator); the reader checks everything else of the JSON grammar.

namespace nuntio::json {

namespace {

constexpr std::size_t kMaxKeyLength = 128;

char LowerChar(char PChar) {
  return (PChar >= 'A' && PChar <= 'Z') ? char(PChar + ('a' - 'A')) : PChar;
}

// A hash of a short text from its length and its first and last eight bytes, blind to
// ASCII letter case (bit 0x20 is set in every byte first): it serves the case-blind
// member names as well as texts, and costs the same for any length. `PLimit` is the end
// of what may be read, at or after the end of the text.
std::uint32_t ShortHash(const char* PText, std::size_t PLength, const char* PLimit) {
  constexpr std::uint64_t kFold = 0x2020202020202020ull;
  std::uint64_t LHead = 0;
  std::uint64_t LTail = 0;
  if (PLength >= 8) {
    std::memcpy(&LHead, PText, 8);
    std::memcpy(&LTail, PText + PLength - 8, 8);
  } else if (PLimit - PText >= 8) {
    std::memcpy(&LHead, PText, 8);
    LHead &= (std::uint64_t(1) << (8 * PLength)) - 1;
  } else {
    for (std::size_t i = 0; i < PLength; ++i) LHead |= std::uint64_t(std::uint8_t(PText[i])) << (8 * i);
  }
  std::uint64_t LMix = ((LHead | kFold) ^ (std::uint64_t(PLength) << 56)) * 0x9E3779B97F4A7C15ull;
  LMix ^= ((LTail | kFold) + LMix) * 0xC2B2AE3D27D4EB4Full;
  return std::uint32_t(LMix >> 32) ^ std::uint32_t(LMix);
}

template <class T>
T Load(const char* PData) {
  T LValue;
  std::memcpy(&LValue, PData, sizeof LValue);
  return LValue;
}

// Whether two short byte runs are equal (inline: most are a few bytes long); words that
// overlap at the end stand in for a loop over the last bytes.
bool SameBytes(const char* PLeft, const char* PRight, std::size_t PLength) {
  if (PLength >= 8) {
    for (std::size_t i = 0; i + 8 < PLength; i += 8)
      if (Load<std::uint64_t>(PLeft + i) != Load<std::uint64_t>(PRight + i)) return false;
    return Load<std::uint64_t>(PLeft + PLength - 8) == Load<std::uint64_t>(PRight + PLength - 8);
  }
  if (PLength >= 4)
    return Load<std::uint32_t>(PLeft) == Load<std::uint32_t>(PRight) &&
           Load<std::uint32_t>(PLeft + PLength - 4) == Load<std::uint32_t>(PRight + PLength - 4);
  for (std::size_t i = 0; i < PLength; ++i)
    if (PLeft[i] != PRight[i]) return false;
  return true;
}

#if defined(__SSE2__)
// Bit i set where the i-th of the 16 bytes at PText ends a run of plain string bytes: a
// quote, a backslash or a control character.
int StringStops(const char* PText) {
  const __m128i LBlock = _mm_loadu_si128(reinterpret_cast<const __m128i*>(PText));
  const __m128i LStop =
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(LBlock, _mm_set1_epi8('"')),
                                _mm_cmpeq_epi8(LBlock, _mm_set1_epi8('\\'))),
                   _mm_cmpeq_epi8(_mm_max_epu8(LBlock, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F)));
  return _mm_movemask_epi8(LStop);
}
#endif

// A text from its UTF-8 bytes; plain ASCII (nearly every text of the page) takes Qt's
// quicker Latin-1 widening, which gives the same characters.
QString TextOf(const char* PData, std::size_t PLength) {
  std::size_t i = 0;
#if defined(__SSE2__)
  __m128i LAny = _mm_setzero_si128();
  for (; i + 16 <= PLength; i += 16)
    LAny = _mm_or_si128(LAny, _mm_loadu_si128(reinterpret_cast<const __m128i*>(PData + i)));
  if (_mm_movemask_epi8(LAny) != 0) return QString::fromUtf8(PData, qsizetype(PLength));
#endif
  for (; i < PLength; ++i)
    if (std::uint8_t(PData[i]) >= 0x80) return QString::fromUtf8(PData, qsizetype(PLength));
  return QString::fromLatin1(PData, qsizetype(PLength));
}

// Whether the text equals the lower-case name, letter case aside.
bool EqualsLower(const char* PText, const std::string& PLowerName) {
  for (std::size_t i = 0; i < PLowerName.size(); ++i)
    if (LowerChar(PText[i]) != PLowerName[i]) return false;
  return true;
}

int HexDigit(char PChar) {
  if (PChar >= '0' && PChar <= '9') return PChar - '0';
  if (PChar >= 'a' && PChar <= 'f') return PChar - 'a' + 10;
  if (PChar >= 'A' && PChar <= 'F') return PChar - 'A' + 10;
  return -1;
}

bool ReadHex4(const char* PText, const char* PEnd, std::uint32_t& PValue) {
  if (PEnd - PText < 4) return false;
  PValue = 0;
  for (int i = 0; i < 4; ++i) {
    const int LDigit = HexDigit(PText[i]);
    if (LDigit < 0) return false;
    PValue = (PValue << 4) | std::uint32_t(LDigit);
  }
  return true;
}
char* PutUtf8(char* POut, std::uint32_t PCode) {
  if (PCode < 0x80) {
    *POut++ = char(PCode);
  } else if (PCode < 0x800) {
    *POut++ = char(0xC0 | (PCode >> 6));
    *POut++ = char(0x80 | (PCode & 0x3F));
  } else if (PCode < 0x10000) {
    *POut++ = char(0xE0 | (PCode >> 12));
    *POut++ = char(0x80 | ((PCode >> 6) & 0x3F));
    *POut++ = char(0x80 | (PCode & 0x3F));
  } else {
    *POut++ = char(0xF0 | (PCode >> 18));
    *POut++ = char(0x80 | ((PCode >> 12) & 0x3F));
    *POut++ = char(0x80 | ((PCode >> 6) & 0x3F));
    *POut++ = char(0x80 | (PCode & 0x3F));
  }
  return POut;
}

// The character each one-letter escape stands for; 0 for 'u' and for any letter that
// makes no escape.
constexpr std::array<char, 256> kEscapes = [] {
  std::array<char, 256> LTable{};
  LTable['"'] = '"';
  LTable['\\'] = '\\';
  LTable['/'] = '/';
  LTable['b'] = '\b';
  LTable['f'] = '\f';
  LTable['n'] = '\n';
  LTable['r'] = '\r';
  LTable['t'] = '\t';
  return LTable;
}();

// Decodes the escape at `PText` (its backslash) into `POut`. Returns the position
// after the escape, or nullptr for an invalid one. Unpaired surrogates become U+FFFD,
// as a text has no other way to hold them.
const char* DecodeEscape(const char* PText, const char* PEnd, char*& POut) {
  if (PEnd - PText < 2) return nullptr;
  if (const char LChar = kEscapes[std::uint8_t(PText[1])]; LChar != 0) {
    *POut++ = LChar;
    return PText + 2;
  }
  if (PText[1] != 'u') return nullptr;
  std::uint32_t LUnit = 0;
  if (!ReadHex4(PText + 2, PEnd, LUnit)) return nullptr;
  PText += 6;
  if (LUnit >= 0xD800 && LUnit <= 0xDBFF) {
    std::uint32_t LLow = 0;
    if (PEnd - PText >= 6 && PText[0] == '\\' && PText[1] == 'u' &&
        ReadHex4(PText + 2, PEnd, LLow) && LLow >= 0xDC00 && LLow <= 0xDFFF) {
      PText += 6;
      LUnit = 0x10000 + ((LUnit - 0xD800) << 10) + (LLow - 0xDC00);
    } else {
      LUnit = 0xFFFD;
    }
  } else if (LUnit >= 0xDC00 && LUnit <= 0xDFFF) {
    LUnit = 0xFFFD;
  }
  POut = PutUtf8(POut, LUnit);
  return PText;
}

#if defined(NUNTIO_WIDE_DECODE)
// A JSON text carried in a string escapes each of its quotes, so nearly every stretch of
// such a string holds only plain bytes and backslashes before a quote or a slash: those
// decode 64 bytes at a time, all backslashes of a block dropped together, where a step
// per escape would stall on every one of them. The kernels below return at the closing
// quote and at the first block holding anything else (another escape, a backslash
// escaped, a control character), which the caller reads the long way. `PIn` must not
// stand inside an escape and never does on return.

// Which bytes of a block of 64 string bytes decode the quick way, from where its
// backslashes, quotes, slashes and control characters stand (bit i for byte i).
struct TPlainBlock final {
  std::uint64_t FTaken = 0;  // the bytes read (a run from the first)
  std::uint64_t FKept = 0;   // those of them that stay: all but the backslashes
  bool FClosing = false;     // the closing quote follows what is taken
  bool FQuick = false;       // whether the block decodes the quick way at all
};

inline TPlainBlock PlainBlock(std::uint64_t PBackslashes, std::uint64_t PQuotes,
                              std::uint64_t PSlashes, std::uint64_t PControls) {
  TPlainBlock LBlock;
  const std::uint64_t LEscaped = PBackslashes << 1;
  if ((PBackslashes & LEscaped) != 0) return LBlock;
  // A backslash in the last byte escapes the first byte of the next block: it is left
  // for that block.
  LBlock.FTaken = (PBackslashes >> 63) != 0 ? ~0ull >> 1 : ~0ull;
  const std::uint64_t LClosing = PQuotes & ~LEscaped & LBlock.FTaken;
  if (LClosing != 0) {
    LBlock.FTaken = (std::uint64_t(1) << __builtin_ctzll(LClosing)) - 1;
    LBlock.FClosing = true;
  }
  const std::uint64_t LOther = PControls | (LEscaped & ~(PQuotes | PSlashes));
  LBlock.FQuick = (LOther & LBlock.FTaken) == 0;
  LBlock.FKept = LBlock.FTaken & ~PBackslashes;
  return LBlock;
}

// Writes only the bytes it keeps: the output never overtakes the input, so decoding in
// place never writes over bytes still to be read.
__attribute__((target("avx512f,avx512bw,avx512vbmi2"))) void DecodePlainEscapesAvx512(
    const char*& PIn, char*& POut, const char* PEnd) {
  const __m512i LBackslash = _mm512_set1_epi8('\\');
  const __m512i LQuote = _mm512_set1_epi8('"');
  const __m512i LSlash = _mm512_set1_epi8('/');
  const __m512i LSpace = _mm512_set1_epi8(' ');
  const char* LIn = PIn;
  char* LOut = POut;
  while (PEnd - LIn >= 64) {
    const __m512i LBytes = _mm512_loadu_si512(LIn);
    const TPlainBlock LBlock = PlainBlock(_mm512_cmpeq_epi8_mask(LBytes, LBackslash),
                                          _mm512_cmpeq_epi8_mask(LBytes, LQuote),
                                          _mm512_cmpeq_epi8_mask(LBytes, LSlash),
                                          _mm512_cmplt_epu8_mask(LBytes, LSpace));
    if (!LBlock.FQuick) break;
    const int LKeptCount = __builtin_popcountll(LBlock.FKept);
    const __mmask64 LStore = LKeptCount == 64 ? ~0ull : (std::uint64_t(1) << LKeptCount) - 1;
    _mm512_mask_storeu_epi8(LOut, LStore, _mm512_maskz_compress_epi8(LBlock.FKept, LBytes));
    LOut += LKeptCount;
    LIn += __builtin_popcountll(LBlock.FTaken);
    if (LBlock.FClosing) break;
  }
  PIn = LIn;
  POut = LOut;
}

// For each set of kept bytes among eight, the shuffle that packs them to the front.
constexpr std::array<std::uint64_t, 256> kPackShuffles = [] {
  std::array<std::uint64_t, 256> LTable{};
  for (unsigned LMask = 0; LMask < 256; ++LMask) {
    std::uint64_t LShuffle = ~0ull;  // 0xFF picks no byte
    int LTo = 0;
    for (int LFrom = 0; LFrom < 8; ++LFrom) {
      if ((LMask & (1u << LFrom)) == 0) continue;
      LShuffle &= ~(std::uint64_t(0xFF) << (8 * LTo));
      LShuffle |= std::uint64_t(LFrom) << (8 * LTo);
      ++LTo;
    }
    LTable[LMask] = LShuffle;
  }
  return LTable;
}();

// Packs eight bytes at a time and writes all eight: decoding in place, it keeps eight
// bytes behind what it reads, so that no write reaches a byte still to be read.
__attribute__((target("ssse3,popcnt"))) void DecodePlainEscapesSsse3(
    const char*& PIn, char*& POut, const char* PEnd, bool PInPlace) {
  const __m128i LBackslash = _mm_set1_epi8('\\');
  const __m128i LQuote = _mm_set1_epi8('"');
  const __m128i LSlash = _mm_set1_epi8('/');
  const __m128i LControl = _mm_set1_epi8(0x1F);
  const __m128i LUpperHalf = _mm_set1_epi8(8);
  const char* LIn = PIn;
  char* LOut = POut;
  while (PEnd - LIn >= 64 && (!PInPlace || LIn - LOut >= 8)) {
    __m128i LBytes[4];
    std::uint64_t LBackslashes = 0, LQuotes = 0, LSlashes = 0, LControls = 0;
    for (int i = 0; i < 4; ++i) {
      const __m128i LPart = _mm_loadu_si128(reinterpret_cast<const __m128i*>(LIn + 16 * i));
      LBytes[i] = LPart;
      const int LShift = 16 * i;
      LBackslashes |= std::uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(LPart, LBackslash))))
                      << LShift;
      LQuotes |= std::uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(LPart, LQuote))))
                 << LShift;
      LSlashes |= std::uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(LPart, LSlash))))
                  << LShift;
      LControls |= std::uint64_t(unsigned(_mm_movemask_epi8(
                       _mm_cmpeq_epi8(_mm_max_epu8(LPart, LControl), LControl))))
                   << LShift;
    }
    const TPlainBlock LBlock = PlainBlock(LBackslashes, LQuotes, LSlashes, LControls);
    if (!LBlock.FQuick) break;
    for (int i = 0; i < 4; ++i) {
      const unsigned LLow = unsigned(LBlock.FKept >> (16 * i)) & 0xFF;
      const unsigned LHigh = unsigned(LBlock.FKept >> (16 * i + 8)) & 0xFF;
      const __m128i LLowShuffle = _mm_cvtsi64_si128(std::int64_t(kPackShuffles[LLow]));
      const __m128i LHighShuffle =
          _mm_add_epi8(_mm_cvtsi64_si128(std::int64_t(kPackShuffles[LHigh])), LUpperHalf);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(LOut), _mm_shuffle_epi8(LBytes[i], LLowShuffle));
      LOut += __builtin_popcount(LLow);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(LOut), _mm_shuffle_epi8(LBytes[i], LHighShuffle));
      LOut += __builtin_popcount(LHigh);
    }
    LIn += __builtin_popcountll(LBlock.FTaken);
    if (LBlock.FClosing) break;
  }
  PIn = LIn;
  POut = LOut;
}

#endif

using detail::TStringDecoder;

TStringDecoder WidestStringDecoder() {
#if defined(NUNTIO_WIDE_DECODE)
  __builtin_cpu_init();  // static initialisers may run before the compiler's own
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vbmi2"))
    return TStringDecoder::Compress;
  if (__builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt"))
    return TStringDecoder::Shuffle;
#endif
  return TStringDecoder::Plain;
}

const TStringDecoder kWidestStringDecoder = WidestStringDecoder();
std::atomic<TStringDecoder> GStringDecoder{kWidestStringDecoder};

// Decodes the body of a JSON string (between its quotes) into `POut`, which must hold
// at least PLength + 16 bytes (the decoded text is never longer than the body).
// Returns the end of the decoded text, or nullptr for an invalid escape.
char* UnescapeTo(const char* PText, std::size_t PLength, char* POut) {
  const char* LEnd = PText + PLength;
  while (PText < LEnd) {
#if defined(__SSE2__)
    // Texts carried inside a string escape every quote: runs between escapes are
    // short, so look 16 bytes ahead at a time rather than calling memchr per run.
    const __m128i LSlash = _mm_set1_epi8('\\');
    while (LEnd - PText >= 16) {
      const __m128i LBlock = _mm_loadu_si128(reinterpret_cast<const __m128i*>(PText));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(POut), LBlock);
      const int LMask = _mm_movemask_epi8(_mm_cmpeq_epi8(LBlock, LSlash));
      if (LMask == 0) {
        PText += 16;
        POut += 16;
        continue;
      }
      const int LRun = __builtin_ctz(unsigned(LMask));
      PText += LRun;
      POut += LRun;
      break;
    }
#endif
    if (PText >= LEnd) break;
    if (*PText != '\\') {
      *POut++ = *PText++;
      continue;
    }
    PText = DecodeEscape(PText, LEnd, POut);
    if (PText == nullptr) return nullptr;
  }
  return POut;
}

// The same into a scratch string. False for an invalid escape.
bool Unescape(std::string_view PText, std::string& POut) {
  POut.resize(PText.size() + 16);
  char* LEnd = UnescapeTo(PText.data(), PText.size(), POut.data());
  if (LEnd == nullptr) return false;
  POut.resize(std::size_t(LEnd - POut.data()));
  return true;
}


// Short texts repeat a great deal in the page's answers (a chat's identifier appears
// in a dozen members of the chat and its messages, types and MIME types everywhere):
// a small cache of the texts seen last lets repeats share one QString, which saves
// both allocations and memory. Direct-mapped; sized to the text it serves, so a short
// console line does not pay for a table that only a large answer fills.
class TTextPool final {
 public:
  explicit TTextPool(std::size_t PTextLength) {
    while (FSlots < kMaxSlots && FSlots * 64 < PTextLength) FSlots *= 2;
  }

  // The text of the bytes at PData; PLimit is the end of what may be read.
  QString Text(const char* PData, std::size_t PLength, const char* PLimit) {
    if (PLength == 0) return QString();
    if (PLength > kMaxLength) return TextOf(PData, PLength);
    if (FEntries.empty()) FEntries.resize(FSlots);
    const std::uint32_t LHash = ShortHash(PData, PLength, PLimit);
    TEntry& LEntry = FEntries[LHash & (FSlots - 1)];
    if (LEntry.FHash == LHash && LEntry.FLength == PLength && LEntry.FData != nullptr &&
        SameBytes(LEntry.FData, PData, PLength))
      return LEntry.FText;
    LEntry.FData = PData;
    LEntry.FLength = std::uint32_t(PLength);
    LEntry.FHash = LHash;
    LEntry.FText = TextOf(PData, PLength);
    return LEntry.FText;
  }

 private:
  struct TEntry {
    const char* FData = nullptr;  // inside the text being mapped, alive for the run
    std::uint32_t FLength = 0;
    std::uint32_t FHash = 0;
    QString FText;
  };
  static constexpr std::size_t kMaxLength = 48;
  static constexpr std::size_t kMaxSlots = 1024;
  std::size_t FSlots = 16;
  std::vector<TEntry> FEntries;
};

bool IsBlank(char PChar) {
  return PChar == ' ' || PChar == '\n' || PChar == '\r' || PChar == '\t';
}

bool IsDigit(char PChar) { return PChar >= '0' && PChar <= '9'; }

// A number as written, checked against the JSON grammar.
struct TNumber final {
  std::string_view FText;
  bool FNegative = false;
  bool FWhole = false;  // no fraction and no exponent
};

// How a number reads as an integer: a whole number within 64 bits (the unsigned range
// too, for a positive one) is a number; beyond that, or with a fraction or exponent
// whose value overflows a double, it is not a number a text or a list may take.
struct TInteger final {
  bool FValid = false;
  bool FInt64 = false;
  std::int64_t FValue = 0;
};

// Most numbers are short whole numbers: read digit by digit, they cannot overflow.
constexpr std::size_t kShortDigits = 18;

bool ShortWhole(const TNumber& PNumber, std::int64_t& PValue) {
  if (!PNumber.FWhole) return false;
  const std::size_t LSign = PNumber.FNegative ? 1 : 0;
  if (PNumber.FText.size() - LSign > kShortDigits) return false;
  std::int64_t LValue = 0;
  for (std::size_t i = LSign; i < PNumber.FText.size(); ++i)
    LValue = LValue * 10 + (PNumber.FText[i] - '0');
  PValue = PNumber.FNegative ? -LValue : LValue;
  return true;
}

TInteger ReadInteger(const TNumber& PNumber) {
  TInteger LResult;
  if (ShortWhole(PNumber, LResult.FValue)) {
    LResult.FValid = LResult.FInt64 = true;
    return LResult;
  }
  const char* LBegin = PNumber.FText.data();
  const char* LEnd = LBegin + PNumber.FText.size();
  if (PNumber.FWhole) {
    if (std::from_chars(LBegin, LEnd, LResult.FValue).ec == std::errc()) {
      LResult.FValid = LResult.FInt64 = true;
    } else if (!PNumber.FNegative) {
      std::uint64_t LUnsigned = 0;
      LResult.FValid = std::from_chars(LBegin, LEnd, LUnsigned).ec == std::errc();
    }
  }
  return LResult;
}

// The decimal exponent of the first significant digit, for telling an overflow from an
// underflow; only consulted for numbers a double cannot hold.
long LeadingExponent(std::string_view PText) {
  long LDigitsBefore = 0;  // integer digits from the first significant one on
  long LZerosAfter = 0;    // fraction zeros before the first significant digit
  bool LSignificant = false;
  bool LFraction = false;
  std::size_t i = 0;
  if (i < PText.size() && PText[i] == '-') ++i;
  for (; i < PText.size(); ++i) {
    const char LChar = PText[i];
    if (LChar == '.') {
      LFraction = true;
      continue;
    }
    if (!IsDigit(LChar)) break;
    if (LChar != '0') LSignificant = true;
    if (LSignificant) {
      if (LFraction) break;
      ++LDigitsBefore;
    } else if (LFraction) {
      ++LZerosAfter;
    }
  }
  while (i < PText.size() && (IsDigit(PText[i]) || PText[i] == '.')) ++i;
  long LExponent = 0;
  if (i < PText.size() && (PText[i] == 'e' || PText[i] == 'E')) {
    ++i;
    const bool LMinus = i < PText.size() && PText[i] == '-';
    if (i < PText.size() && (PText[i] == '-' || PText[i] == '+')) ++i;
    for (; i < PText.size() && IsDigit(PText[i]); ++i)
      if (LExponent < 1'000'000) LExponent = LExponent * 10 + (PText[i] - '0');
    if (LMinus) LExponent = -LExponent;
  }
  return LExponent + (LDigitsBefore > 0 ? LDigitsBefore - 1 : -(LZerosAfter + 1));
}

// The value of a number as a double, correctly rounded; false when it overflows (an
// underflow gives zero).
bool ReadDouble(const TNumber& PNumber, double& PValue) {
  if (std::int64_t LWhole = 0; ShortWhole(PNumber, LWhole)) {
    // The conversion rounds correctly; "-0" keeps its sign.
    PValue = LWhole == 0 && PNumber.FNegative ? -0.0 : double(LWhole);
    return true;
  }
  const char* LBegin = PNumber.FText.data();
  const char* LEnd = LBegin + PNumber.FText.size();
  double LValue = 0;
  const std::errc LError = std::from_chars(LBegin, LEnd, LValue).ec;
  if (LError == std::errc()) {
    PValue = LValue;
    return true;
  }
  if (LeadingExponent(PNumber.FText) >= 0) return false;
  PValue = PNumber.FNegative ? -0.0 : 0.0;
  return true;
}

// Whether a number may stand where any number is accepted (a skipped member, a text,
// a text list): a whole number within 64 bits, or a finite real.
bool AnyNumber(const TNumber& PNumber) {
  if (PNumber.FWhole) return ReadInteger(PNumber).FValid;
  double LValue = 0;
  return ReadDouble(PNumber, LValue);
}

// One run of the mapper over one text: the reader's position and the state of the
// mapping. Every member function returns false once the text has proved invalid JSON
// (FInvalid is then set), which ends the run.
class TRun final {
 public:
  // `POwnText`, when given, is the text being read, which nobody else holds: its strings
  // of UTF-8 bytes are then decoded where they stand.
  TRun(const char* PData, std::size_t PLength, QByteArray* POwnText = nullptr)
      : FBegin(PData), FPos(PData), FEnd(PData + PLength), FOwnText(POwnText), FPool(PLength) {}

  bool FMapping = true;   // false after the first mapping error
  bool FInvalid = false;  // the text is not valid JSON
  QString FError;

  bool Syntax() {
    FInvalid = true;
    return false;
  }

  void MappingError(const TClassInfo& PInfo, const TFieldInfo& PField, const char* PWhat) {
    if (!FMapping) return;
    FMapping = false;
    FError = QStringLiteral("Member \"%1\" of %2: %3")
                 .arg(QString::fromStdString(PField.FName), QString::fromLatin1(PInfo.FName),
                      QLatin1String(PWhat));
  }

  // The first character of the next token (blanks passed over), or '\0' at the end.
  char Peek() {
    if (FPos < FEnd && std::uint8_t(*FPos) > ' ') return *FPos;
    while (FPos < FEnd && IsBlank(*FPos)) ++FPos;
    return FPos < FEnd ? *FPos : '\0';
  }

  bool AtEnd() {
    Peek();
    return FPos == FEnd;
  }

  // Reads the string that starts at the current quote; PBody is its text between the
  // quotes, still escaped when PEscaped.
  bool String(std::string_view& PBody, bool& PEscaped) {
    const char* LStart = ++FPos;
    const char* LPos = LStart;
    PEscaped = false;
    for (;;) {
      bool LStopped = false;
#if defined(__SSE2__)
      // Most strings are short and end within the first block.
      while (FEnd - LPos >= 16) {
        const int LMask = StringStops(LPos);
        if (LMask != 0) {
          LPos += __builtin_ctz(unsigned(LMask));
          LStopped = true;
          break;
        }
        LPos += 16;
      }
#endif
      if (!LStopped)
        while (LPos < FEnd && *LPos != '"' && *LPos != '\\' && std::uint8_t(*LPos) >= 0x20) ++LPos;
      if (LPos >= FEnd || std::uint8_t(*LPos) < 0x20) return Syntax();
      if (*LPos == '"') break;
      // An escape: checked here, decoded by whoever needs the text.
      PEscaped = true;
      if (FEnd - LPos < 2) return Syntax();
      if (kEscapes[std::uint8_t(LPos[1])] != 0) {
        LPos += 2;
      } else {
        std::uint32_t LUnit = 0;
        if (LPos[1] != 'u' || !ReadHex4(LPos + 2, FEnd, LUnit)) return Syntax();
        LPos += 6;
      }
    }
    PBody = std::string_view(LStart, std::size_t(LPos - LStart));
    FPos = LPos + 1;
    return true;
  }

  bool Literal(const char* PWord, std::size_t PLength) {
    if (std::size_t(FEnd - FPos) < PLength || std::memcmp(FPos, PWord, PLength) != 0)
      return Syntax();
    FPos += PLength;
    return true;
  }

  bool Number(TNumber& PNumber) {
    const char* LStart = FPos;
    const char* LPos = FPos;
    PNumber.FNegative = LPos < FEnd && *LPos == '-';
    if (PNumber.FNegative) ++LPos;
    if (LPos >= FEnd) return Syntax();
    if (*LPos == '0') {
      ++LPos;
    } else if (*LPos >= '1' && *LPos <= '9') {
      while (LPos < FEnd && IsDigit(*LPos)) ++LPos;
    } else {
      return Syntax();
    }
    PNumber.FWhole = true;
    if (LPos < FEnd && *LPos == '.') {
      PNumber.FWhole = false;
      ++LPos;
      if (LPos >= FEnd || !IsDigit(*LPos)) return Syntax();
      while (LPos < FEnd && IsDigit(*LPos)) ++LPos;
    }
    if (LPos < FEnd && (*LPos == 'e' || *LPos == 'E')) {
      PNumber.FWhole = false;
      ++LPos;
      if (LPos < FEnd && (*LPos == '+' || *LPos == '-')) ++LPos;
      if (LPos >= FEnd || !IsDigit(*LPos)) return Syntax();
      while (LPos < FEnd && IsDigit(*LPos)) ++LPos;
    }
    PNumber.FText = std::string_view(LStart, std::size_t(LPos - LStart));
    FPos = LPos;
    return true;
  }

  // A number anywhere a value is only checked or its text kept.
  bool CheckedNumber(TNumber& PNumber) { return Number(PNumber) && (AnyNumber(PNumber) || Syntax()); }

  // After a member or an element: a comma (true in PMore) or the closing character.
  bool Separator(char PClose, bool& PMore) {
    const char LChar = Peek();
    PMore = LChar == ',';
    if (!PMore && LChar != PClose) return Syntax();
    ++FPos;
    return true;
  }

  // At the value of a member: its key read and the colon passed.
  bool MemberKey(std::string_view& PKey, bool& PEscaped) {
    if (Peek() != '"') return Syntax();
    if (!String(PKey, PEscaped)) return false;
    if (Peek() != ':') return Syntax();
    ++FPos;
    return true;
  }

  // Checks the value at the reader and passes over it.
  bool Skip(int PDepth) {
    if (PDepth > kMaxDepth) return Syntax();
    switch (Peek()) {
      case '{': {
        ++FPos;
        if (Peek() == '}') {
          ++FPos;
          return true;
        }
        for (bool LMore = true; LMore;) {
          std::string_view LKey;
          bool LEscaped = false;
          if (!MemberKey(LKey, LEscaped) || !Skip(PDepth + 1) || !Separator('}', LMore))
            return false;
        }
        return true;
      }
      case '[': {
        ++FPos;
        if (Peek() == ']') {
          ++FPos;
          return true;
        }
        for (bool LMore = true; LMore;)
          if (!Skip(PDepth + 1) || !Separator(']', LMore)) return false;
        return true;
      }
      case '"': {
        std::string_view LBody;
        bool LEscaped = false;
        return String(LBody, LEscaped);
      }
      case 't':
        return Literal("true", 4);
      case 'f':
        return Literal("false", 5);
      case 'n':
        return Literal("null", 4);
      default: {
        TNumber LNumber;
        return CheckedNumber(LNumber);
      }
    }
  }

  // A value that does not fit its field: checked, then reported.
  bool Mismatch(const TClassInfo& PInfo, const TFieldInfo& PField, const char* PWhat,
                int PDepth) {
    if (!Skip(PDepth)) return false;
    MappingError(PInfo, PField, PWhat);
    return true;
  }

  bool ReadText(QString& POut) {
    std::string_view LBody;
    bool LEscaped = false;
    if (!String(LBody, LEscaped)) return false;
    if (!LEscaped) {
      POut = FPool.Text(LBody.data(), LBody.size(), FEnd);
      return true;
    }
    if (!Unescape(LBody, FScratch)) return Syntax();
    POut = TextOf(FScratch.data(), FScratch.size());
    return true;
  }

  // Reads the string at the reader and decodes it into POut, in one pass: found, checked
  // and decoded together. POut has room for the rest of the text and 16 bytes more, or is
  // the string's own first byte (decoding never lengthens a text, so the output never
  // overtakes what is still to be read). Returns the end of the decoded text, or nullptr
  // (invalid).
  char* DecodeString(char* POut, bool PInPlace) {
    const char* LPos = FPos + 1;
    for (;;) {
      bool LStopped = false;
#if defined(NUNTIO_WIDE_DECODE)
      switch (GStringDecoder.load(std::memory_order_relaxed)) {
        case TStringDecoder::Compress:
          DecodePlainEscapesAvx512(LPos, POut, FEnd);
          break;
        case TStringDecoder::Shuffle:
          DecodePlainEscapesSsse3(LPos, POut, FEnd, PInPlace);
          break;
        case TStringDecoder::Plain:
          break;
      }
#endif
#if defined(__SSE2__)
      while (FEnd - LPos >= 16) {
        const __m128i LBlock = _mm_loadu_si128(reinterpret_cast<const __m128i*>(LPos));
        const int LMask = StringStops(LPos);
        // Decoding in place, a whole block may only be written where it cannot reach
        // bytes still to be read: when it is all copied, or far enough behind.
        const bool LWhole = LMask == 0 || !PInPlace || LPos - POut >= 16;
        if (LWhole) _mm_storeu_si128(reinterpret_cast<__m128i*>(POut), LBlock);
        if (LMask != 0) {
          const int LRun = __builtin_ctz(unsigned(LMask));
          if (!LWhole)
            for (int i = 0; i < LRun; ++i) POut[i] = LPos[i];
          LPos += LRun;
          POut += LRun;
          LStopped = true;
          break;
        }
        LPos += 16;
        POut += 16;
      }
#endif
      if (!LStopped) {
        while (LPos < FEnd && *LPos != '"' && *LPos != '\\' && std::uint8_t(*LPos) >= 0x20)
          *POut++ = *LPos++;
        if (LPos >= FEnd) break;
      }
      if (*LPos == '\\') {
        // A text carried in a string escapes every quote: the common escapes inline.
        if (const char LChar = LPos + 1 < FEnd ? kEscapes[std::uint8_t(LPos[1])] : 0; LChar != 0) {
          *POut++ = LChar;
          LPos += 2;
          continue;
        }
        LPos = DecodeEscape(LPos, FEnd, POut);
        if (LPos == nullptr) break;
        continue;
      }
      if (*LPos != '"') break;  // a control character
      FPos = LPos + 1;
      return POut;
    }
    Syntax();
    return nullptr;
  }

  // A JSON text carried in a string (the envelope's result, up to tens of MB): found and
  // decoded in one pass, straight into its own buffer. The buffer is sized for the rest
  // of the text, but only what is written is ever touched.
  bool ReadUtf8Text(QByteArray& POut) {
    if (FOwnText != nullptr) {
      char* LStart = FOwnText->data() + (FPos + 1 - FBegin);
      char* LEnd = DecodeString(LStart, true);
      if (LEnd == nullptr) return false;
      *LEnd = '\0';  // at or before the closing quote, which has been read
      QByteArray LShared = *FOwnText;
      LShared.data_ptr().setBegin(LStart);
      LShared.data_ptr().size = LEnd - LStart;
      POut = std::move(LShared);
      return true;
    }
    const std::size_t LRoom = std::size_t(FEnd - FPos) + 16;
    QByteArray LBytes(qsizetype(LRoom), Qt::Uninitialized);
    const char* LEnd = DecodeString(LBytes.data(), false);
    if (LEnd == nullptr) return false;
    const qsizetype LSize = LEnd - LBytes.constData();
    if (LRoom > 4096 && std::size_t(LSize) < LRoom / 2)
      LBytes = QByteArray(LBytes.constData(), LSize);  // a short text in a long one
    else
      LBytes.truncate(LSize);
    POut = std::move(LBytes);
    return true;
  }

  bool MapTextList(QStringList& POut, const TClassInfo& PInfo, const TFieldInfo& PField,
                   int PDepth) {
    ++FPos;
    POut.clear();
    if (Peek() == ']') {
      ++FPos;
      return true;
    }
    for (bool LMore = true; LMore;) {
      const char LChar = Peek();
      if (!FMapping) {
        if (!Skip(PDepth + 1)) return false;
      } else if (LChar == '"') {
        QString LText;
        if (!ReadText(LText)) return false;
        POut.append(LText);
      } else if (LChar == '-' || IsDigit(LChar)) {
        if (PDepth + 1 > kMaxDepth) return Syntax();
        TNumber LNumber;
        if (!CheckedNumber(LNumber)) return false;
        POut.append(QString::fromLatin1(LNumber.FText.data(), qsizetype(LNumber.FText.size())));
      } else if (LChar == 'n') {
        if (!Skip(PDepth + 1)) return false;
        POut.append(QString());
      } else if (!IsValueStart(LChar)) {
        return Syntax();
      } else if (!Mismatch(PInfo, PField, "an element is not a string", PDepth + 1)) {
        return false;
      }
      if (!Separator(']', LMore)) return false;
    }
    return true;
  }

  static bool IsValueStart(char PChar) {
    switch (PChar) {
      case '{':
      case '[':
      case '"':
      case 't':
      case 'f':
      case 'n':
      case '-':
        return true;
      default:
        return IsDigit(PChar);
    }
  }

  bool MapObjectArray(void* PMember, const TClassInfo& PInfo, const TFieldInfo& PField,
                      int PDepth) {
    if (PDepth + 2 > kMaxDepth) return Syntax();
    ++FPos;
    PField.FClear(PMember);
    if (Peek() == ']') {
      ++FPos;
      return true;
    }
    const TClassInfo& LElementInfo = PField.FElementInfo();
    for (bool LMore = true; LMore;) {
      const char LChar = Peek();
      if (FMapping && LChar == '{') {
        if (!MapObject(PField.FAppendObject(PMember), LElementInfo, PDepth + 2)) return false;
      } else if (!FMapping || LChar == 'n') {
        if (!Skip(PDepth + 1)) return false;
      } else if (!IsValueStart(LChar)) {
        return Syntax();
      } else if (!Mismatch(PInfo, PField, "an element is not an object", PDepth + 1)) {
        return false;
      }
      if (!Separator(']', LMore)) return false;
    }
    return true;
  }

  bool MapField(void* PTarget, const TClassInfo& PInfo, const TFieldInfo& PField, int PDepth) {
    const char LChar = Peek();
    if (!IsValueStart(LChar)) return Syntax();
    void* LMember = PField.FAddress(PTarget);
    if (LChar == 'n') {
      if (!Skip(PDepth)) return false;
      PField.FClear(LMember);
      return true;
    }
    const bool LNumeric = LChar == '-' || IsDigit(LChar);
    switch (PField.FKind) {
      case TFieldKind::Text:
      case TFieldKind::Utf8Text:
        if (LChar == '"') {
          return PField.FKind == TFieldKind::Text ? ReadText(*static_cast<QString*>(LMember))
                                                  : ReadUtf8Text(*static_cast<QByteArray*>(LMember));
        }
        if (LNumeric) {
          if (PDepth > kMaxDepth) return Syntax();
          TNumber LNumber;
          if (!CheckedNumber(LNumber)) return false;
          if (PField.FKind == TFieldKind::Text)
            *static_cast<QString*>(LMember) =
                QString::fromLatin1(LNumber.FText.data(), qsizetype(LNumber.FText.size()));
          else
            *static_cast<QByteArray*>(LMember) =
                QByteArray(LNumber.FText.data(), qsizetype(LNumber.FText.size()));
          return true;
        }
        if (LChar == '{' || LChar == '[') return Skip(PDepth);
        return Mismatch(PInfo, PField, "a Boolean given to a text", PDepth);
      case TFieldKind::Boolean:
        if (LChar == 't' || LChar == 'f') {
          const bool LValue = LChar == 't';
          if (!(LValue ? Literal("true", 4) : Literal("false", 5))) return false;
          *static_cast<bool*>(LMember) = LValue;
          return true;
        }
        return Mismatch(PInfo, PField, "not a Boolean", PDepth);
      case TFieldKind::Real:
        if (LNumeric) {
          TNumber LNumber;
          if (!Number(LNumber)) return false;
          return ReadDouble(LNumber, *static_cast<double*>(LMember)) || Syntax();
        }
        return Mismatch(PInfo, PField, "not a number", PDepth);
      case TFieldKind::Integer:
        if (LNumeric) {
          TNumber LNumber;
          if (!Number(LNumber)) return false;
          if (!LNumber.FWhole) {
            double LValue = 0;
            if (!ReadDouble(LNumber, LValue)) return Syntax();
            MappingError(PInfo, PField, "not a 32-bit integer");
            return true;
          }
          const TInteger LInteger = ReadInteger(LNumber);
          if (!LInteger.FValid) return Syntax();
          if (LInteger.FInt64 && LInteger.FValue >= INT32_MIN && LInteger.FValue <= INT32_MAX)
            *static_cast<int*>(LMember) = int(LInteger.FValue);
          else
            MappingError(PInfo, PField, "not a 32-bit integer");
          return true;
        }
        return Mismatch(PInfo, PField, "not a number", PDepth);
      case TFieldKind::TextList:
        if (LChar == '[')
          return MapTextList(*static_cast<QStringList*>(LMember), PInfo, PField, PDepth);
        return Mismatch(PInfo, PField, "not an array", PDepth);
      case TFieldKind::Object:
        if (LChar == '{') {
          if (PDepth + 1 > kMaxDepth) return Syntax();
          return MapObject(PField.FNewObject(LMember), PField.FElementInfo(), PDepth + 1);
        }
        return Mismatch(PInfo, PField, "not an object", PDepth);
      case TFieldKind::ObjectArray:
        if (LChar == '[') return MapObjectArray(LMember, PInfo, PField, PDepth);
        return Mismatch(PInfo, PField, "not an array", PDepth);
    }
    return Syntax();
  }

  // At the opening brace of an object: fills the object at PTarget from its members.
  bool MapObject(void* PTarget, const TClassInfo& PInfo, int PDepth) {
    ++FPos;
    if (Peek() == '}') {
      ++FPos;
      return true;
    }
    // The page writes an object's members in much the order its class declares them:
    // the field after the last one found is tried first, as it is written.
    const TFieldInfo* const LFields = PInfo.FFields.data();
    const std::size_t LFieldCount = PInfo.FFields.size();
    std::size_t LNext = 0;
    for (bool LMore = true; LMore;) {
      std::string_view LKey;
      bool LEscaped = false;
      if (!MemberKey(LKey, LEscaped)) return false;
      int LIndex = -1;
      if (FMapping && LKey.size() <= kMaxKeyLength) {
        if (LEscaped) {
          if (!Unescape(LKey, FScratch)) return Syntax();
          LKey = FScratch;
        }
        if (LNext < LFieldCount && LFields[LNext].FName.size() == LKey.size() &&
            SameBytes(LFields[LNext].FName.data(), LKey.data(), LKey.size())) {
          LIndex = int(LNext);
        } else {
          const char* LLimit = LEscaped ? LKey.data() + LKey.size() : FEnd;
          LIndex =
              PInfo.Find(LKey.data(), LKey.size(), ShortHash(LKey.data(), LKey.size(), LLimit));
        }
        if (LIndex >= 0) LNext = std::size_t(LIndex) + 1;
      }
      if (LIndex < 0) {
        if (!Skip(PDepth)) return false;
      } else if (!MapField(PTarget, PInfo, LFields[LIndex], PDepth)) {
        return false;
      }
      if (!Separator('}', LMore)) return false;
    }
    return true;
  }

 private:
  const char* FBegin;
  const char* FPos;
  const char* FEnd;
  QByteArray* FOwnText;
  TTextPool FPool;
  std::string FScratch;
};

TMapOutcome Run(void* PTarget, const TClassInfo& PInfo, const char* PData, std::size_t PLength,
                QByteArray* POwnText = nullptr) {
  TMapOutcome LOutcome;
  if (!simdjson::validate_utf8(PData, PLength)) return LOutcome;
  TRun LRun(PData, PLength, POwnText);
  const char LFirst = LRun.Peek();
  bool LIsObject = false;
  if (LFirst == '{') {
    LIsObject = true;
    LRun.MapObject(PTarget, PInfo, 1);
  } else if (LFirst == '[' || LRun.IsValueStart(LFirst)) {
    // Any other value: only its validity matters.
    LRun.Skip(LFirst == '[' ? 1 : 0);
  } else {
    LRun.Syntax();
  }
  // Anything after the value makes the text invalid.
  if (!LRun.FInvalid && !LRun.AtEnd()) LRun.Syntax();
  if (LRun.FInvalid) {
    ClearFields(PTarget, PInfo);
    return LOutcome;
  }
  if (!LIsObject) {
    LOutcome.FStatus = TMapStatus::MappingError;
    LOutcome.FError =
        QStringLiteral("%1: the JSON value is not an object").arg(QString::fromLatin1(PInfo.FName));
  } else if (!LRun.FMapping) {
    LOutcome.FStatus = TMapStatus::MappingError;
    LOutcome.FError = LRun.FError;
  } else {
    LOutcome.FStatus = TMapStatus::Mapped;
  }
  return LOutcome;
}

void AppendJsonString(QByteArray& POut, const QString& PText) {
  POut += '"';
  const QByteArray LUtf8 = PText.toUtf8();
  for (const char LChar : LUtf8) {
    switch (LChar) {
      case '"':
        POut += "\\\"";
        break;
      case '\\':
        POut += "\\\\";
        break;
      case '\n':
        POut += "\\n";
        break;
      case '\r':
        POut += "\\r";
        break;
      case '\t':
        POut += "\\t";
        break;
      case '\b':
        POut += "\\b";
        break;
      case '\f':
        POut += "\\f";
        break;
      default:
        if (std::uint8_t(LChar) < 0x20)
          POut += QByteArray("\\u00") +
                  QByteArray::number(std::uint8_t(LChar), 16).rightJustified(2, '0');
        else
          POut += LChar;
    }
  }
  POut += '"';
}

void WriteObject(QByteArray& POut, const void* PSource, const TClassInfo& PInfo,
                 bool PIgnoreEmpty) {
  POut += '{';
  bool LFirst = true;
  auto LMember = [&](const TFieldInfo& PField) {
    if (!LFirst) POut += ',';
    LFirst = false;
    POut += '"';
    POut += PField.FName.c_str();
    POut += "\":";
  };
  for (const TFieldInfo& LField : PInfo.FFields) {
    const void* LValue = LField.FAddress(const_cast<void*>(PSource));
    switch (LField.FKind) {
      case TFieldKind::Text: {
        const auto& LText = *static_cast<const QString*>(LValue);
        if (PIgnoreEmpty && LText.isEmpty()) break;
        LMember(LField);
        AppendJsonString(POut, LText);
        break;
      }
      case TFieldKind::Utf8Text: {
        const auto& LText = *static_cast<const QByteArray*>(LValue);
        if (PIgnoreEmpty && LText.isEmpty()) break;
        LMember(LField);
        AppendJsonString(POut, QString::fromUtf8(LText));
        break;
      }
      case TFieldKind::Boolean:
        LMember(LField);
        POut += *static_cast<const bool*>(LValue) ? "true" : "false";
        break;
      case TFieldKind::Real:
        LMember(LField);
        POut += QByteArray::number(*static_cast<const double*>(LValue), 'g', 17);
        break;
      case TFieldKind::Integer:
        LMember(LField);
        POut += QByteArray::number(*static_cast<const int*>(LValue));
        break;
      case TFieldKind::TextList: {
        const auto& LList = *static_cast<const QStringList*>(LValue);
        if (PIgnoreEmpty && LList.isEmpty()) break;
        LMember(LField);
        POut += '[';
        for (qsizetype i = 0; i < LList.size(); ++i) {
          if (i > 0) POut += ',';
          AppendJsonString(POut, LList[i]);
        }
        POut += ']';
        break;
      }
      case TFieldKind::Object: {
        const void* LObject = LField.FObject(LValue);
        if (LObject == nullptr) {
          if (PIgnoreEmpty) break;
          LMember(LField);
          POut += "null";
          break;
        }
        LMember(LField);
        WriteObject(POut, LObject, LField.FElementInfo(), PIgnoreEmpty);
        break;
      }
      case TFieldKind::ObjectArray: {
        const std::size_t LCount = LField.FCount(LValue);
        if (PIgnoreEmpty && LCount == 0) break;
        LMember(LField);
        POut += '[';
        for (std::size_t i = 0; i < LCount; ++i) {
          if (i > 0) POut += ',';
          WriteObject(POut, LField.FElement(LValue, i), LField.FElementInfo(), PIgnoreEmpty);
        }
        POut += ']';
        break;
      }
    }
  }
  POut += '}';
}

}  // namespace

namespace detail {

TStringDecoder StringDecoder() { return GStringDecoder.load(); }

TStringDecoder CapStringDecoder(TStringDecoder PWidest) {
  const TStringDecoder LDecoder = std::min(PWidest, kWidestStringDecoder);
  GStringDecoder.store(LDecoder);
  return LDecoder;
}

std::string LowerAscii(const char* PName) {
  std::string LResult(PName);
  for (char& LChar : LResult) LChar = LowerChar(LChar);
  return LResult;
}

}  // namespace detail

std::uint32_t TClassInfo::Hash(const char* PText, std::size_t PLength) {
  return ShortHash(PText, PLength, PText + PLength);
}

int TClassInfo::Find(const char* PName, std::size_t PLength, std::uint32_t PHash) const {
  if (FSlots.empty()) return -1;
  const std::size_t LMask = FSlots.size() - 1;
  for (std::size_t LSlot = PHash & LMask;; LSlot = (LSlot + 1) & LMask) {
    const int LIndex = FSlots[LSlot];
    if (LIndex < 0) return -1;
    const TFieldInfo& LField = FFields[std::size_t(LIndex)];
    if (LField.FLowerName.size() != PLength) continue;
    // The page writes the names as declared; other letter cases take the longer way.
    if (SameBytes(LField.FName.data(), PName, PLength) || EqualsLower(PName, LField.FLowerName))
      return LIndex;
  }
}

void TClassInfo::Add(TFieldInfo PField) {
  for (TFieldInfo& LField : FFields) {
    if (LField.FLowerName == PField.FLowerName) {
      LField = std::move(PField);
      return;
    }
  }
  FFields.push_back(std::move(PField));
}

void TClassInfo::BuildIndex() {
  std::size_t LSize = 8;
  while (LSize < FFields.size() * 4) LSize *= 2;
  FSlots.assign(LSize, -1);
  for (std::size_t i = 0; i < FFields.size(); ++i) {
    const std::string& LName = FFields[i].FLowerName;
    std::size_t LSlot = Hash(LName.data(), LName.size()) & (LSize - 1);
    while (FSlots[LSlot] >= 0) LSlot = (LSlot + 1) & (LSize - 1);
    FSlots[LSlot] = std::int16_t(i);
  }
}

TMapOutcome MapJsonErased(void* PTarget, const TClassInfo& PInfo, const QByteArray& PText) {
  return Run(PTarget, PInfo, PText.constData(), std::size_t(PText.size()));
}

TMapOutcome MapJsonReusing(void* PTarget, const TClassInfo& PInfo, QByteArray& PText) {
  if (PText.isEmpty() || PText.data_ptr().isShared()) return MapJsonErased(PTarget, PInfo, PText);
  return Run(PTarget, PInfo, PText.constData(), std::size_t(PText.size()), &PText);
}

void ClearFields(void* PTarget, const TClassInfo& PInfo) {
  for (const TFieldInfo& LField : PInfo.FFields) LField.FClear(LField.FAddress(PTarget));
}

QByteArray ToJsonErased(const void* PSource, const TClassInfo& PInfo, bool PIgnoreEmpty) {
  QByteArray LOut;
  WriteObject(LOut, PSource, PInfo, PIgnoreEmpty);
  return LOut;
}

}  // namespace nuntio::json
