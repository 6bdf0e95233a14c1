#include "qrcode/QREncoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>

using namespace qrcore;

namespace {

// Error-correction codewords per block and number of blocks, by level (L, M, Q, H)
// and version (index 0 unused), after ISO/IEC 18004 table 9.
constexpr std::int8_t kECPerBlock[4][41] = {
    {-1, 7,  10, 15, 20, 26, 18, 20, 24, 30, 18, 20, 24, 26, 30, 22, 24, 28, 30, 28, 28,
     28, 28, 30, 30, 26, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {-1, 10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26, 26, 26,
     26, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28},
    {-1, 13, 22, 18, 26, 18, 24, 18, 22, 20, 24, 28, 26, 24, 20, 30, 24, 28, 28, 26, 30,
     28, 30, 30, 30, 30, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {-1, 17, 28, 22, 16, 22, 28, 26, 26, 24, 28, 24, 28, 22, 24, 24, 30, 28, 28, 26, 28,
     30, 24, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
};
constexpr std::int8_t kBlocks[4][41] = {
    {-1, 1, 1, 1,  1,  1,  2,  2,  2,  2,  4,  4,  4,  4,  4,  6,  6,  6,  6,  7, 8,
     8,  9, 9, 10, 12, 12, 12, 13, 14, 15, 16, 17, 18, 19, 19, 20, 21, 22, 24, 25},
    {-1, 1,  1,  1,  2,  2,  4,  4,  4,  5,  5,  5,  8,  9,  9,  10, 10, 11, 13, 14, 16,
     17, 17, 18, 20, 21, 23, 25, 26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49},
    {-1, 1,  1,  2,  2,  4,  4,  6,  6,  8,  8,  8,  10, 12, 16, 12, 17, 16, 18, 21, 20,
     23, 23, 25, 27, 29, 34, 34, 35, 38, 40, 43, 45, 48, 51, 53, 56, 59, 62, 65, 68},
    {-1, 1,  1,  2,  4,  4,  4,  5,  6,  8,  8,  11, 11, 16, 16, 18, 16, 19, 21, 25, 25,
     25, 34, 30, 32, 35, 37, 40, 42, 45, 48, 51, 54, 57, 60, 63, 66, 70, 74, 77, 81},
};

// Alphanumeric value of each byte, -1 when the byte is outside the 45-character set.
constexpr std::array<std::int8_t, 256> MakeAlnumTable() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int c = 0; c < 10; ++c) t['0' + c] = static_cast<std::int8_t>(c);
  for (int c = 0; c < 26; ++c) t['A' + c] = static_cast<std::int8_t>(10 + c);
  const char* rest = " $%*+-./:";
  for (int i = 0; rest[i]; ++i)
    t[static_cast<unsigned char>(rest[i])] = static_cast<std::int8_t>(36 + i);
  return t;
}
constexpr auto kAlnum = MakeAlnumTable();

constexpr bool IsLead(std::uint8_t b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEB);
}
constexpr bool IsTrail(std::uint8_t b) {
  return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
}
// Lead 0xEB with a trail above 0xBF lies past the 13-bit Kanji range: encoding it would
// wrap into another character, so such a pair is not treated as Kanji.
constexpr bool IsKanjiPair(std::uint8_t lead, std::uint8_t trail) {
  return IsLead(lead) && IsTrail(trail) && !(lead == 0xEB && trail > 0xBF);
}

// Length of the well-formed UTF-8 multi-byte sequence at p (no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0 when there is none.
int Utf8SequenceLength(const std::uint8_t* p, int avail) {
  const std::uint8_t b = p[0];
  if (b < 0xC2 || b > 0xF4) return 0;
  const int n = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  if (avail < n) return 0;
  const std::uint8_t low = b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : 0x80;
  const std::uint8_t high = b == 0xED ? 0x9F : b == 0xF4 ? 0x8F : 0xBF;
  if (p[1] < low || p[1] > high) return 0;
  for (int k = 2; k < n; ++k)
    if ((p[k] & 0xC0) != 0x80) return 0;
  return n;
}

bool IsUtf8(const std::uint8_t* s, int len) {
  for (int i = 0; i < len;) {
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    const int n = Utf8SequenceLength(s + i, len - i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void CheckRange(int value, int low, int high) {
  if (value < low || value > high)
    throw std::out_of_range(std::to_string(value) + " is not within the valid range of " +
                            std::to_string(low) + ".." + std::to_string(high));
}

// End of the run of one mode that starts at pos: one segment.
int SegmentEnd(const std::uint8_t* modes, int pos, int end) {
  int p = pos + 1;
  while (p < end && modes[p] == modes[pos]) ++p;
  return p;
}

struct TGalois {
  std::uint8_t Exp[512];
  int Log[256];
  // Generator polynomial of each error-correction length, as logarithms of the
  // coefficients below the leading one, highest degree first.
  std::uint8_t GenLog[31][30];
  TGalois() {
    int x = 1;
    for (int i = 0; i < 255; ++i) {
      Exp[i] = static_cast<std::uint8_t>(x);
      Log[x] = i;
      x <<= 1;
      if (x & 0x100) x ^= 0x11D;
    }
    for (int i = 255; i < 512; ++i) Exp[i] = Exp[i - 255];
    Log[0] = 0;
    for (int len = 1; len <= 30; ++len) {
      std::uint8_t poly[31] = {1};
      for (int i = 0; i < len; ++i) {
        // multiply by (x + a^i)
        for (int j = i + 1; j >= 1; --j) poly[j] ^= Mul(poly[j - 1], Exp[i]);
      }
      for (int j = 0; j < len; ++j) GenLog[len][j] = static_cast<std::uint8_t>(Log[poly[j + 1]]);
    }
  }
  std::uint8_t Mul(std::uint8_t a, std::uint8_t b) const {
    if (a == 0 || b == 0) return 0;
    return Exp[Log[a] + Log[b]];
  }
};
const TGalois& Galois() {
  static const TGalois g;
  return g;
}

bool MaskCondition(int mask, int i, int j) {
  switch (mask) {
    case 0:
      return (i + j) % 2 == 0;
    case 1:
      return i % 2 == 0;
    case 2:
      return j % 3 == 0;
    case 3:
      return (i + j) % 3 == 0;
    case 4:
      return (i / 2 + j / 3) % 2 == 0;
    case 5:
      return (i * j) % 2 + (i * j) % 3 == 0;
    case 6:
      return ((i * j) % 2 + (i * j) % 3) % 2 == 0;
    default:
      return ((i + j) % 2 + (i * j) % 3) % 2 == 0;
  }
}

// Every mask condition repeats every 12 rows and every 12 columns, so one line per
// residue serves all rows (and, transposed, all columns).
struct TMaskLines {
  std::uint64_t Row[8][12][kRowWords] = {};  // bit j set when cond(residue, j)
  std::uint64_t Col[8][12][kRowWords] = {};  // bit i set when cond(i, residue)
  TMaskLines() {
    for (int m = 0; m < 8; ++m)
      for (int r = 0; r < 12; ++r)
        for (int k = 0; k < kMaxDimension; ++k) {
          if (MaskCondition(m, r, k)) Row[m][r][k >> 6] |= std::uint64_t{1} << (k & 63);
          if (MaskCondition(m, k, r)) Col[m][r][k >> 6] |= std::uint64_t{1} << (k & 63);
        }
  }
};
const TMaskLines& MaskLines() {
  static const TMaskLines t;
  return t;
}

struct TVersionTable {
  TQRVersionInfo V[41];
  TVersionTable() { initvertable(); }
  void initvertable();
};

void TVersionTable::initvertable() {
  for (int ver = 1; ver <= kMaxVersion; ++ver) {
    TQRVersionInfo& v = V[ver];
    v.Version = ver;
    v.Dimension = 17 + 4 * ver;
    int raw = (16 * ver + 128) * ver + 64;
    if (ver >= 2) {
      const int n = ver / 7 + 2;
      raw -= (25 * n - 10) * n - 55;
      if (ver >= 7) raw -= 36;
      v.AlignCount = n;
      const int step = ver == 32 ? 26 : (ver * 4 + n * 2 + 1) / (n * 2 - 2) * 2;
      v.Align[0] = 6;
      for (int i = n - 1, pos = v.Dimension - 7; i >= 1; --i, pos -= step) v.Align[i] = pos;
    }
    v.TotalWords = raw / 8;
    v.RemainderBits = raw % 8;
    const int group = ver <= 9 ? 0 : ver <= 26 ? 1 : 2;
    constexpr int kCountBits[3][4] = {{10, 9, 8, 8}, {12, 11, 16, 10}, {14, 13, 16, 12}};
    for (int m = 0; m < 4; ++m) v.CountBits[m] = kCountBits[group][m];
    for (int lv = 0; lv < 4; ++lv) {
      TQRVersionInfo::TLevel& l = v.Levels[lv];
      const int blocks = kBlocks[lv][ver];
      const int ec = kECPerBlock[lv][ver];
      l.DataWords = v.TotalWords - blocks * ec;
      const int longBlocks = v.TotalWords % blocks;
      const int shortLen = v.TotalWords / blocks;
      // Misdecode protection codewords of the smallest symbols (table 9, p).
      int p = 0;
      if (ver == 1) p = lv == 0 ? 3 : lv == 1 ? 2 : 1;
      if (ver == 2 && lv == 0) p = 2;
      if (ver == 3 && lv == 0) p = 1;
      l.Kinds = longBlocks ? 2 : 1;
      l.Blocks[0] = blocks - longBlocks;
      l.Words[0] = shortLen;
      l.DataPerBlock[0] = shortLen - ec;
      l.Correctable[0] = (ec - p) / 2;
      if (longBlocks) {
        l.Blocks[1] = longBlocks;
        l.Words[1] = shortLen + 1;
        l.DataPerBlock[1] = shortLen + 1 - ec;
        l.Correctable[1] = (ec - p) / 2;
      }
      const int bits = l.DataWords * 8;
      for (int m = 0; m < 4; ++m) {
        const int avail = bits - 4 - v.CountBits[m];
        int cap = 0;
        switch (m) {
          case 0:
            cap = avail / 10 * 3 + (avail % 10 >= 7 ? 2 : avail % 10 >= 4 ? 1 : 0);
            break;
          case 1:
            cap = avail / 11 * 2 + (avail % 11 >= 6 ? 1 : 0);
            break;
          case 2:
            cap = avail / 8;
            break;
          default:
            cap = avail / 13;
            break;
        }
        l.Capacity[m] = std::min(cap, (1 << v.CountBits[m]) - 1);
      }
    }
  }
}

const TVersionTable& Versions() {
  static const TVersionTable t;
  return t;
}

// Packed-line helpers: y[c] = a[c + s] for 0 < s < 64; bits shifted in are 0.
template <int NW>
inline void Shr(const std::uint64_t* a, int s, std::uint64_t* y) {
  for (int w = 0; w < NW; ++w) {
    std::uint64_t v = a[w] >> s;
    if (w + 1 < NW) v |= a[w + 1] << (64 - s);
    y[w] = v;
  }
}
// y[c] = a[c - 1]; bit 0 becomes 0 (light outside the symbol).
template <int NW>
inline void Shl1(const std::uint64_t* a, std::uint64_t* y) {
  for (int w = NW - 1; w >= 0; --w) {
    std::uint64_t v = a[w] << 1;
    if (w > 0) v |= a[w - 1] >> 63;
    y[w] = v;
  }
}
// Bits 0 to n - 1 set.
template <int NW>
inline void LowBits(int n, std::uint64_t* y) {
  for (int w = 0; w < NW; ++w) {
    const int lo = w * 64;
    if (n >= lo + 64)
      y[w] = ~std::uint64_t{0};
    else if (n <= lo)
      y[w] = 0;
    else
      y[w] = (std::uint64_t{1} << (n - lo)) - 1;
  }
}

// Run and finder-like penalties of one line whose bits at and past n are 0.
template <int NW>
inline int LinePenalty(const std::uint64_t* a, const std::uint64_t* validPairs) {
  std::uint64_t s1[NW], s2[NW], s3[NW], s4[NW], s5[NW], s6[NW], s7[NW], l1[NW];
  Shr<NW>(a, 1, s1);
  Shr<NW>(a, 2, s2);
  Shr<NW>(a, 3, s3);
  Shr<NW>(a, 4, s4);
  Shr<NW>(a, 5, s5);
  Shr<NW>(a, 6, s6);
  Shr<NW>(a, 7, s7);
  Shl1<NW>(a, l1);
  std::uint64_t eq[NW], e1[NW], e2[NW], e3[NW], w4[NW], w4l[NW];
  for (int w = 0; w < NW; ++w) eq[w] = ~(a[w] ^ s1[w]) & validPairs[w];
  Shr<NW>(eq, 1, e1);
  Shr<NW>(eq, 2, e2);
  Shr<NW>(eq, 3, e3);
  for (int w = 0; w < NW; ++w) w4[w] = eq[w] & e1[w] & e2[w] & e3[w];
  Shl1<NW>(w4, w4l);
  int penalty = 0;
  for (int w = 0; w < NW; ++w) {
    // A run of L >= 5 equal cells holds L - 4 windows of five and one start: 3 + (L - 5).
    penalty += std::popcount(w4[w]) + 2 * std::popcount(w4[w] & ~w4l[w]);
    const std::uint64_t f =
        a[w] & ~s1[w] & s2[w] & s3[w] & s4[w] & ~s5[w] & s6[w] & ~l1[w] & ~s7[w];
    penalty += 40 * std::popcount(f);
  }
  return penalty;
}

}  // namespace

const TQRVersionInfo& TQREncoder::VersionInfo(int version) {
  return Versions().V[std::clamp(version, 1, kMaxVersion)];
}

TQREncoder::TQREncoder() : FData(4, 0) {
  Versions();
  Galois();
  MaskLines();
}

int TQREncoder::Code2Data(std::string_view code) {
  FBinary = false;
  FData.clear();
  if (FBinaryOperation) {
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      return -1;
    };
    bool ok = true;
    std::size_t i = 0;
    while (ok && i < code.size()) {
      if (code[i] != '~') {
        FData.push_back(static_cast<std::uint8_t>(code[i++]));
        continue;
      }
      const std::size_t close = code.find('~', i + 1);
      if (close == std::string_view::npos || (close - i - 1) % 2 != 0) {
        ok = false;
        break;
      }
      if (close == i + 1) FData.push_back('~');
      for (std::size_t k = i + 1; k < close; k += 2) {
        const int hi = hex(code[k]), lo = hex(code[k + 1]);
        if (hi < 0 || lo < 0) {
          ok = false;
          break;
        }
        const int b = hi * 16 + lo;
        if (b < 32 && b != 9 && b != 10 && b != 13) FBinary = true;
        FData.push_back(static_cast<std::uint8_t>(b));
      }
      i = close + 1;
    }
    if (!ok) {
      FBinaryOperation = false;
      FBinary = false;
      FData.clear();
    }
  }
  if (!FBinaryOperation) FData.assign(code.begin(), code.end());
  FLen = static_cast<int>(FData.size());
  FDataUtf8 = IsUtf8(FData.data(), FLen);
  FData.insert(FData.end(), 4, 0);
  // The buffer may have moved: the last source is gone.
  FSource = nullptr;
  FSourceLen = 0;
  return FLen;
}

void TQREncoder::CheckOffset() {
  if (FCount > FLen) FCount = FLen;
  FCount = std::clamp(FCount, 1, kMaxParts);
  int laid = 0;
  if (FLen == 0) {
    FOffset[0] = 0;
  } else {
    int size = FLen / FCount;
    if (size * FCount < FLen && (size + 1) * (FCount - 1) < FLen) ++size;
    const std::uint8_t* d = FData.data();
    int cursor = 0;  // start of the character that holds the split point
    for (int pos = 0; pos < FLen && laid < kMaxParts; pos += size) {
      int p = pos;
      while (cursor < p)
        cursor += (IsLead(d[cursor]) && cursor + 1 < FLen && IsTrail(d[cursor + 1])) ? 2 : 1;
      if (cursor > p) {  // p is the trail byte of a double-byte character
        if (laid > 0 && p - 1 <= FOffset[laid - 1]) {
          ++p;
          if (p >= FLen) break;
        } else {
          --p;
        }
      }
      // A split point moved forward may meet the next multiple; laying it twice
      // would leave an empty part.
      if (laid > 0 && p <= FOffset[laid - 1]) continue;
      FOffset[laid++] = p;
    }
  }
  FOffset[std::max(laid, 1)] = FLen;
  FCount = std::max(laid, 1);
  if (FCount == 1)
    FMode = qrSingle;
  else if (FCount > kMaxConnect)
    FMode = qrPlus;
  else if (FMode == qrSingle)
    FMode = qrConnect;
}

void TQREncoder::CheckParity(int column) {
  auto illegal = [](const std::string& subject, int value) {
    throw TQRError("Illegal " + subject + " : " + std::to_string(value));
  };
  if (FLen < 0) illegal("Len", FLen);
  if (FCount < 1 || FCount > kMaxParts) illegal("Count", FCount);
  if (FMode != qrSingle && FMode != qrConnect && FMode != qrPlus) illegal("Mode", FMode);
  if (column < 1 || column > kMaxParts) illegal("Column", column);
  if (FLen > 0) {
    if (FCount > FLen || (FMode == qrSingle && FCount != 1) ||
        (FMode == qrConnect && (FCount < 2 || FCount > kMaxConnect)) ||
        (FMode == qrPlus && (FCount < 2 || FCount > kMaxParts)))
      illegal("Count", FCount);
    if (FOffset[0] != 0) illegal("Offset[0]", FOffset[0]);
    if (FOffset[FCount] != FLen) illegal("Offset[" + std::to_string(FCount) + "]", FOffset[FCount]);
    for (int i = 1; i <= FCount; ++i)
      if (FOffset[i] <= FOffset[i - 1]) illegal("Offset[" + std::to_string(i) + "]", FOffset[i]);
  } else {
    if (FCount != 1) illegal("Count", FCount);
    if (FMode != qrSingle) illegal("Mode", FMode);
    if (FOffset[0] != 0) illegal("Offset[0]", FOffset[0]);
    if (FOffset[1] != 0) illegal("Offset[1]", FOffset[1]);
  }
  if (FMode == qrConnect && FLen / FCount <= kMaxSource) {
    int parity = 0;
    for (int i = 0; i < FLen; ++i) parity ^= FData[i];
    FParity = parity;
  }
}

const TQRVersionInfo::TLevel& TQREncoder::Level() const {
  CheckRange(FEclevel, 0, 3);
  return VersionInfo(FVersion).Levels[FEclevel];
}

int TQREncoder::GetVersion() const {
  CheckRange(FEclevel, 0, 3);
  CheckRange(FEmodeR, -1, 3);
  const int mode = FEmodeR < 0 ? 1 : FEmodeR;
  for (int v = 1; v <= kMaxVersion; ++v)
    if (Versions().V[v].Levels[FEclevel].Capacity[mode] >= FLen) return v;
  return kMaxVersion;
}

int TQREncoder::GetCapacity() const {
  CheckRange(FEmodeR, -1, 3);
  const int mode = FEmodeR < 0 ? 1 : FEmodeR;
  return Level().Capacity[mode] * FCount;
}

int TQREncoder::GetOffset(int Index) const {
  CheckRange(Index, 0, FCount);
  return FOffset[Index];
}

int TQREncoder::CharClassOf(int pos, int left) const {
  if (pos < 0 || left <= 0 || left > FSourceLen - pos) return -1;
  const std::uint8_t b = FSource[pos];
  if (b >= '0' && b <= '9') return 0;
  if (kAlnum[b] >= 0) return 1;
  if (FKanjiClass && left >= 2 && IsKanjiPair(b, FSource[pos + 1])) return 3;
  return 2;
}

int TQREncoder::qrGetEncodedLength(int mode, int chars) const {
  CheckRange(mode, 0, 3);
  int bits = 4 + VersionInfo(FVersion).CountBits[mode];
  switch (mode) {
    case 0:
      bits += 10 * (chars / 3) + (chars % 3 == 1 ? 4 : chars % 3 == 2 ? 7 : 0);
      break;
    case 1:
      bits += 11 * (chars / 2) + 6 * (chars % 2);
      break;
    case 2:
      bits += 8 * chars;
      break;
    default:
      bits += 13 * chars;
      break;
  }
  return bits;
}

void TQREncoder::ShortestSegmentation(int pos, int left) const {
  // The cheapest way to reach each byte boundary with a segment of each mode still open,
  // one boundary after the other. Costs are in sixths of a bit, so that a digit (10/3
  // bits) and an alphanumeric character (11/2) cost whole units; a segment ends on a
  // whole bit, so opening the next one rounds the cost so far up.
  const std::uint8_t* s = FSource + pos;
  const TQRVersionInfo& v = VersionInfo(FVersion);
  constexpr int kChar[4] = {20, 33, 48, 78};
  constexpr int kNone = INT_MAX / 4;  // no way to end here in that mode
  constexpr std::uint8_t kStart = 4;
  int open[4];  // indicator and count of a new segment, and its first character
  for (int m = 0; m < 4; ++m) open[m] = (4 + v.CountBits[m]) * 6 + kChar[m];
  // Rows by boundary modulo 3, since a Kanji character reaches back two bytes.
  int cost[3][4];
  int closed[3];  // cheapest cost at the boundary with its segment ended
  std::uint8_t closedMode[3];
  cost[0][0] = cost[0][1] = cost[0][2] = cost[0][3] = kNone;
  closed[0] = 0;
  closedMode[0] = kStart;
  auto extend = [&](int i, int m, int from) {
    const int stay = cost[from][m] + kChar[m];
    const int fresh = closed[from] + open[m];
    const bool keep = stay <= fresh;
    cost[i % 3][m] = keep ? stay : fresh;
    FSegFrom[i][m] = keep ? static_cast<std::uint8_t>(m) : closedMode[from];
  };
  for (int i = 1; i <= left; ++i) {
    const int row = i % 3, prev = (i - 1) % 3;
    const std::uint8_t b = s[i - 1];
    int* now = cost[row];
    now[0] = now[1] = now[3] = kNone;
    if (static_cast<unsigned>(b - '0') < 10) extend(i, 0, prev);
    if (kAlnum[b] >= 0) extend(i, 1, prev);
    extend(i, 2, prev);
    if (FKanjiClass && i >= 2 && IsKanjiPair(s[i - 2], b)) extend(i, 3, (i - 2) % 3);
    closed[row] = kNone;
    for (int m = 0; m < 4; ++m) {
      const int whole = (now[m] + 5) / 6 * 6;
      if (whole < closed[row]) {
        closed[row] = whole;
        closedMode[row] = static_cast<std::uint8_t>(m);
      }
    }
  }
  std::uint8_t m = closedMode[left % 3];
  for (int i = left; i > 0;) {
    const std::uint8_t from = FSegFrom[i][m];
    FSegMode[pos + --i] = m;
    if (m == 3) FSegMode[pos + --i] = m;
    m = from;
  }

  // Several ways may share the fewest bits; join neighbours wherever one segment is not
  // longer than the two, so that no split is made that does not save bits.
  const int end = pos + left;
  auto bits = [&](int mode, int from, int to) {
    return qrGetEncodedLength(mode, mode == 3 ? (to - from) / 2 : to - from);
  };
  for (bool joined = true; joined;) {
    joined = false;
    for (int a = pos; a < end;) {
      const int b = SegmentEnd(FSegMode, a, end);
      if (b == end) break;
      const int c = SegmentEnd(FSegMode, b, end);
      const int ma = FSegMode[a], mb = FSegMode[b];
      // Digits are alphanumeric and everything is bytes; Kanji holds nothing else.
      const int mode = ma == 3 || mb == 3 ? 2 : std::max(ma, mb);
      if (bits(mode, a, c) <= bits(ma, a, b) + bits(mb, b, c)) {
        std::memset(FSegMode + a, mode, static_cast<std::size_t>(c - a));
        joined = true;
      } else {
        a = b;
      }
    }
  }
}

int TQREncoder::qrGetSourceRegion(int pos, int left, int& mode) const {
  mode = -1;
  if (CharClassOf(pos, left) < 0) return 0;
  ShortestSegmentation(pos, left);
  mode = FSegMode[pos];
  return SegmentEnd(FSegMode, pos, pos + left) - pos;
}

int TQREncoder::qrRemainedDataBits() const {
  const int dataWords = Level().DataWords;
  return (dataWords - FWordIndex) * 8 + FBitIndex - 7;
}

void TQREncoder::qrAddDataBits(int bits, unsigned value) {
  const int dataWords = Level().DataWords;
  while (bits > 0 && FWordIndex < dataWords) {
    const int take = std::min(bits, FBitIndex + 1);
    const unsigned chunk = (value >> (bits - take)) & ((1u << take) - 1);
    FDataWords[FWordIndex] |= static_cast<std::uint8_t>(chunk << (FBitIndex + 1 - take));
    FBitIndex -= take;
    bits -= take;
    if (FBitIndex < 0) {
      FBitIndex = 7;
      ++FWordIndex;
    }
  }
}

void TQREncoder::qrInitDataWord() {
  std::memset(FDataWords, 0, sizeof FDataWords);
  FWordIndex = 0;
  FBitIndex = 7;
  if (FMode == qrConnect) {
    qrAddDataBits(4, 0x3);
    qrAddDataBits(4, static_cast<unsigned>(FSymbolIndex - 1));
    qrAddDataBits(4, static_cast<unsigned>(FCount - 1));
    qrAddDataBits(8, static_cast<unsigned>(FParity));
  }
}

namespace {
// Appends one segment: indicator, count, data. The caller has checked the room.
void WriteSegment(TQREncoder& e, int countBits, int mode, const std::uint8_t* s, int bytes) {
  const int chars = mode == 3 ? bytes / 2 : bytes;
  e.qrAddDataBits(4, 1u << mode);
  e.qrAddDataBits(countBits, static_cast<unsigned>(chars));
  int i = 0;
  switch (mode) {
    case 0:
      for (; i + 3 <= bytes; i += 3)
        e.qrAddDataBits(10, (s[i] - '0') * 100u + (s[i + 1] - '0') * 10u + (s[i + 2] - '0'));
      if (bytes - i == 2)
        e.qrAddDataBits(7, (s[i] - '0') * 10u + (s[i + 1] - '0'));
      else if (bytes - i == 1)
        e.qrAddDataBits(4, s[i] - '0');
      break;
    case 1:
      for (; i + 2 <= bytes; i += 2)
        e.qrAddDataBits(11, static_cast<unsigned>(kAlnum[s[i]] * 45 + kAlnum[s[i + 1]]));
      if (i < bytes) e.qrAddDataBits(6, static_cast<unsigned>(kAlnum[s[i]]));
      break;
    case 2:
      for (; i < bytes; ++i) e.qrAddDataBits(8, s[i]);
      break;
    default:
      for (; i + 2 <= bytes; i += 2) {
        unsigned code = (s[i] << 8) | s[i + 1];
        code -= s[i] <= 0x9F ? 0x8140 : 0xC140;
        e.qrAddDataBits(13, (code >> 8) * 0xC0 + (code & 0xFF));
      }
      break;
  }
}
}  // namespace

// Terminator, zero bits to the codeword boundary, then the alternating filler words.
static void FinishDataWords(TQREncoder& e, std::uint8_t* words, int& wordIndex, int& bitIndex,
                            int dataWords) {
  e.qrAddDataBits(std::min(4, e.qrRemainedDataBits()), 0);
  if (bitIndex != 7 && wordIndex < dataWords) {
    ++wordIndex;
    bitIndex = 7;
  }
  for (bool ec = true; wordIndex < dataWords; ec = !ec) words[wordIndex++] = ec ? 0xEC : 0x11;
}

int TQREncoder::qrEncodeDataWordA() {
  const TQRVersionInfo& v = VersionInfo(FVersion);
  ShortestSegmentation(0, FSourceLen);
  int last = -1;
  for (int pos = 0; pos < FSourceLen;) {
    const int mode = FSegMode[pos];
    const int end = SegmentEnd(FSegMode, pos, FSourceLen);
    const int bytes = end - pos;
    const int chars = mode == 3 ? bytes / 2 : bytes;
    if (qrGetEncodedLength(mode, chars) > qrRemainedDataBits() || chars >= (1 << v.CountBits[mode]))
      return -1;
    WriteSegment(*this, v.CountBits[mode], mode, FSource + pos, bytes);
    pos = end;
    last = mode;
  }
  FEmodeR = last;
  FinishDataWords(*this, FDataWords, FWordIndex, FBitIndex, Level().DataWords);
  return 0;
}

int TQREncoder::qrEncodeDataWordM() {
  CheckRange(FEmode, 0, 3);
  const int mode = FEmode;
  const std::uint8_t* s = FSource;
  const int len = FSourceLen;
  switch (mode) {
    case 0:
      for (int i = 0; i < len; ++i)
        if (s[i] < '0' || s[i] > '9') return -1;
      break;
    case 1:
      for (int i = 0; i < len; ++i)
        if (kAlnum[s[i]] < 0) return -1;
      break;
    case 2:
      break;
    default:
      if (len % 2) return -1;
      for (int i = 0; i < len; i += 2)
        if (!IsKanjiPair(s[i], s[i + 1])) return -1;
      break;
  }
  const int chars = mode == 3 ? len / 2 : len;
  const int countBits = VersionInfo(FVersion).CountBits[mode];
  if (qrGetEncodedLength(mode, chars) > qrRemainedDataBits() || chars >= (1 << countBits))
    return -1;
  FEmodeR = mode;
  WriteSegment(*this, countBits, mode, s, len);
  FinishDataWords(*this, FDataWords, FWordIndex, FBitIndex, Level().DataWords);
  return 0;
}

int TQREncoder::EncodeData(int index, const std::uint8_t* source, int len) {
  if (len < 0 || len > kMaxSource || FEmode < -1 || FEmode > 3 || FEclevel < 0 || FEclevel > 3 ||
      FMasktype < -1 || FMasktype > 7)
    return -1;
  FVersion = std::clamp(FVersion, 1, kMaxVersion);
  FSource = source;
  FSourceLen = len;
  // A part of the input is judged with the whole input, so that a split point inside a
  // UTF-8 character does not turn its bytes into Kanji.
  const std::uint8_t* data = FData.data();
  const bool part =
      std::less_equal<>()(data, source) && std::less_equal<>()(source + len, data + FLen);
  FKanjiClass = !(part ? FDataUtf8 : IsUtf8(source, len));
  FSymbolIndex = index;
  FDimension = VersionInfo(FVersion).Dimension;
  qrInitDataWord();
  return FEmode == -1 ? qrEncodeDataWordA() : qrEncodeDataWordM();
}

int TQREncoder::EncodeSymbol(int index, const std::uint8_t* source, int len) {
  if (EncodeData(index, source, len) != 0) return -1;
  qrComputeECWord();
  qrMakeCodeWord();
  qrFillFunctionPattern();
  qrFillCodeWord();
  qrSelectMaskPattern();
  qrFillFormatInfo();
  return 0;
}

void TQREncoder::qrComputeECWord() {
  const TGalois& g = Galois();
  const TQRVersionInfo::TLevel& l = Level();
  const int ecLen = l.Words[0] - l.DataPerBlock[0];
  const std::uint8_t* gen = g.GenLog[ecLen];
  const std::uint8_t* data = FDataWords;
  std::uint8_t* ec = FECWords;
  for (int kind = 0; kind < l.Kinds; ++kind) {
    for (int b = 0; b < l.Blocks[kind]; ++b) {
      std::uint8_t reg[30 + 1] = {};  // division register, one spare cell for the shift
      for (int i = 0; i < l.DataPerBlock[kind]; ++i) {
        const std::uint8_t factor = data[i] ^ reg[0];
        std::memmove(reg, reg + 1, static_cast<std::size_t>(ecLen));
        reg[ecLen] = 0;
        if (factor) {
          const int lf = g.Log[factor];
          for (int j = 0; j < ecLen; ++j) reg[j] ^= g.Exp[lf + gen[j]];
        }
      }
      std::memcpy(ec, reg, static_cast<std::size_t>(ecLen));
      data += l.DataPerBlock[kind];
      ec += ecLen;
    }
  }
}

void TQREncoder::qrMakeCodeWord() {
  const TQRVersionInfo::TLevel& l = Level();
  const int ecLen = l.Words[0] - l.DataPerBlock[0];
  const int blocks = l.Blocks[0] + l.Blocks[1];
  const int shortData = l.DataPerBlock[0];
  const int maxData = l.Kinds == 2 ? l.DataPerBlock[1] : shortData;
  int out = 0;
  for (int j = 0; j < maxData; ++j) {
    int start = 0;
    for (int b = 0; b < blocks; ++b) {
      const int len = b < l.Blocks[0] ? shortData : shortData + 1;
      if (j < len) FCodeWords[out++] = FDataWords[start + j];
      start += len;
    }
  }
  for (int j = 0; j < ecLen; ++j)
    for (int b = 0; b < blocks; ++b) FCodeWords[out++] = FECWords[b * ecLen + j];
}

void TQREncoder::SetFunc(int row, int col, bool dark) {
  FMatrix[row][col] = static_cast<std::uint8_t>(kFunc | (dark ? kDark : 0));
}

void TQREncoder::qrFillFunctionPattern() {
  const TQRVersionInfo& v = VersionInfo(FVersion);
  const int n = v.Dimension;
  FDimension = n;
  for (int r = 0; r < n; ++r) std::memset(FMatrix[r], 0, static_cast<std::size_t>(n));
  const int corners[3][2] = {{0, 0}, {0, n - 7}, {n - 7, 0}};
  for (const auto& c : corners)
    for (int dr = -1; dr <= 7; ++dr)
      for (int dc = -1; dc <= 7; ++dc) {
        const int r = c[0] + dr, col = c[1] + dc;
        if (r < 0 || r >= n || col < 0 || col >= n) continue;
        const int d = std::max(std::abs(dr - 3), std::abs(dc - 3));
        SetFunc(r, col, d != 2 && d != 4);
      }
  // Alignment patterns go in before the timing lines: those centred on row or column 6
  // would otherwise find their centre taken and be lost.
  for (int i = 0; i < v.AlignCount; ++i)
    for (int j = 0; j < v.AlignCount; ++j) {
      const int r = v.Align[i], c = v.Align[j];
      if (FMatrix[r][c] & kFunc) continue;
      for (int dr = -2; dr <= 2; ++dr)
        for (int dc = -2; dc <= 2; ++dc)
          SetFunc(r + dr, c + dc, std::max(std::abs(dr), std::abs(dc)) != 1);
    }
  for (int i = 7; i <= n - 9; ++i) {
    SetFunc(6, i, i % 2 == 0);
    SetFunc(i, 6, i % 2 == 0);
  }
  auto reserve = [&](int r, int c) {
    if (!(FMatrix[r][c] & kFunc)) SetFunc(r, c, false);
  };
  for (int i = 0; i <= 8; ++i) {
    reserve(8, i);
    reserve(i, 8);
  }
  for (int i = 0; i < 8; ++i) {
    reserve(8, n - 1 - i);
    reserve(n - 1 - i, 8);
  }
  if (v.Version >= 7)
    for (int i = 0; i < 18; ++i) {
      reserve(n - 11 + i % 3, i / 3);
      reserve(i / 3, n - 11 + i % 3);
    }
  PackFunctionLines();
}

void TQREncoder::PackFunctionLines() {
  const int n = FDimension;
  for (int r = 0; r < n; ++r)
    for (int w = 0; w < kRowWords; ++w) {
      FRowData[r][w] = FColData[r][w] = 0;
      FRowDark[r][w] = FColDark[r][w] = 0;
      // Cells past the edge count as function cells, so masking leaves them light.
      const int lo = w * 64;
      std::uint64_t outside = 0;
      if (n <= lo)
        outside = ~std::uint64_t{0};
      else if (n < lo + 64)
        outside = ~((std::uint64_t{1} << (n - lo)) - 1);
      FRowFunc[r][w] = FColFunc[r][w] = outside;
    }
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) {
      const std::uint8_t cell = FMatrix[r][c];
      if (!(cell & kFunc)) continue;
      FRowFunc[r][c >> 6] |= std::uint64_t{1} << (c & 63);
      FColFunc[c][r >> 6] |= std::uint64_t{1} << (r & 63);
      if (cell & kDark) {
        FRowDark[r][c >> 6] |= std::uint64_t{1} << (c & 63);
        FColDark[c][r >> 6] |= std::uint64_t{1} << (r & 63);
      }
    }
}

void TQREncoder::qrFillCodeWord() {
  const int n = FDimension;
  const int totalBits = VersionInfo(FVersion).TotalWords * 8;
  int i = 0;
  for (int right = n - 1; right >= 1; right -= 2) {
    if (right == 6) right = 5;
    const bool upward = ((right + 1) & 2) == 0;
    for (int vert = 0; vert < n; ++vert) {
      const int r = upward ? n - 1 - vert : vert;
      for (int j = 0; j < 2; ++j) {
        const int c = right - j;
        if (FMatrix[r][c] & kFunc) continue;
        // Data bits are random: a branch per bit would mispredict half the time.
        const std::uint64_t bit = i < totalBits ? (FCodeWords[i >> 3] >> (7 - (i & 7))) & 1 : 0;
        FMatrix[r][c] = static_cast<std::uint8_t>(bit * kDataBit);
        FRowData[r][c >> 6] |= bit << (c & 63);
        FColData[c][r >> 6] |= bit << (r & 63);
        ++i;
      }
    }
  }
}

void TQREncoder::qrSetMaskPattern(int mask) {
  CheckRange(mask, 0, 7);
  const int n = FDimension;
  const TMaskLines& ml = MaskLines();
  for (int r = 0; r < n; ++r) {
    const std::uint64_t* m = ml.Row[mask][r % 12];
    std::uint8_t* row = FMatrix[r];
    for (int c = 0; c < n; ++c) {
      const std::uint8_t cell = row[c];
      if (cell & kFunc) continue;
      const bool dark = ((cell & kDataBit) != 0) != (((m[c >> 6] >> (c & 63)) & 1) != 0);
      row[c] = static_cast<std::uint8_t>((cell & kDataBit) | (dark ? kDark : 0));
    }
  }
}

template <int NW>
int TQREncoder::EvaluatePacked(int mask) const {
  const int n = FDimension;
  const TMaskLines& ml = MaskLines();
  std::uint64_t validPairs[NW];
  LowBits<NW>(n - 1, validPairs);
  int penalty = 0;
  int dark = 0;
  std::uint64_t prev[NW] = {}, line[NW];
  for (int r = 0; r < n; ++r) {
    const std::uint64_t* m = ml.Row[mask][r % 12];
    for (int w = 0; w < NW; ++w)
      line[w] = FRowDark[r][w] | ((FRowData[r][w] ^ m[w]) & ~FRowFunc[r][w]);
    penalty += LinePenalty<NW>(line, validPairs);
    if (r > 0) {
      std::uint64_t same[NW], sameNext[NW], across[NW];
      for (int w = 0; w < NW; ++w) same[w] = ~(prev[w] ^ line[w]);
      Shr<NW>(same, 1, sameNext);
      Shr<NW>(line, 1, across);
      for (int w = 0; w < NW; ++w)
        penalty +=
            3 * std::popcount(same[w] & sameNext[w] & ~(line[w] ^ across[w]) & validPairs[w]);
    }
    for (int w = 0; w < NW; ++w) {
      dark += std::popcount(line[w]);
      prev[w] = line[w];
    }
  }
  for (int c = 0; c < n; ++c) {
    const std::uint64_t* m = ml.Col[mask][c % 12];
    for (int w = 0; w < NW; ++w)
      line[w] = FColDark[c][w] | ((FColData[c][w] ^ m[w]) & ~FColFunc[c][w]);
    penalty += LinePenalty<NW>(line, validPairs);
  }
  const int total = n * n;
  penalty += std::abs(dark * 100 / total - 50) / 5 * 10;
  return penalty;
}

int TQREncoder::qrEvaluateMaskPattern(int mask) const {
  CheckRange(mask, 0, 7);
  const int nw = (FDimension + 63) / 64;
  if (nw == 1) return EvaluatePacked<1>(mask);
  if (nw == 2) return EvaluatePacked<2>(mask);
  return EvaluatePacked<3>(mask);
}

void TQREncoder::qrSelectMaskPattern() {
  CheckRange(FMasktype, -1, 7);
  int best = FMasktype;
  if (best < 0) {
    best = 0;
    int bestPenalty = qrEvaluateMaskPattern(0);
    for (int m = 1; m < 8; ++m) {
      const int p = qrEvaluateMaskPattern(m);
      if (p < bestPenalty) {
        bestPenalty = p;
        best = m;
      }
    }
  }
  FMasktypeR = best;
  qrSetMaskPattern(best);
}

void TQREncoder::qrFillFormatInfo() {
  CheckRange(FEclevel, 0, 3);
  CheckRange(FMasktypeR, 0, 7);
  const int n = FDimension;
  const int data = ((FEclevel ^ 1) << 3) | FMasktypeR;
  int rem = data;
  for (int i = 0; i < 10; ++i) rem = (rem << 1) ^ ((rem >> 9) * 0x537);
  const int bits = ((data << 10) | rem) ^ 0x5412;
  auto bit = [&](int i) { return ((bits >> i) & 1) != 0; };
  for (int i = 0; i <= 5; ++i) SetFunc(i, 8, bit(i));
  SetFunc(7, 8, bit(6));
  SetFunc(8, 8, bit(7));
  SetFunc(8, 7, bit(8));
  for (int i = 9; i < 15; ++i) SetFunc(8, 14 - i, bit(i));
  for (int i = 0; i < 8; ++i) SetFunc(8, n - 1 - i, bit(i));
  for (int i = 8; i < 15; ++i) SetFunc(n - 15 + i, 8, bit(i));
  SetFunc(n - 8, 8, true);
  if (FVersion >= 7) {
    int vrem = FVersion;
    for (int i = 0; i < 12; ++i) vrem = (vrem << 1) ^ ((vrem >> 11) * 0x1F25);
    const long vbits = (static_cast<long>(FVersion) << 12) | vrem;
    for (int i = 0; i < 18; ++i) {
      const bool b = ((vbits >> i) & 1) != 0;
      SetFunc(n - 11 + i % 3, i / 3, b);
      SetFunc(i / 3, n - 11 + i % 3, b);
    }
  }
}
