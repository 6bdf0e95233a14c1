/*
 * Checks TQREncoder by encoding inputs and reading the result back by independent means.
 * EncodePart runs the usual order: Code2Data, CheckOffset, CheckParity, then EncodeSymbol on the
 * part between two offsets. Decode hands the finished modules to the ZXing reader, Segments parses
 * the data words, NaivePenalty recomputes the mask score, and FewestBits recomputes the best
 * segmentation. Some tests run single encoder stages or set public fields directly, to reach
 * states the usual order does not produce. Random inputs use fixed seeds, so a failure can be
 * repeated.
 */
#include "qrcode/QREncoder.h"

#include "QRDecode.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Levels 0 to 3 stand for L, M, Q and H, and modes 0 to 3 for numeric, alphanumeric, byte and
// Kanji. -1 lets the encoder choose the mode or the mask. FEmodeR holds the mode in effect and
// starts out equal to FEmode.
std::unique_ptr<TQREncoder> MakeEncoder(int level, int emode, int version, int mask = -1) {
  auto e = std::make_unique<TQREncoder>();
  e->FEclevel = level;
  e->FEmode = emode;
  e->FEmodeR = emode;
  e->FVersion = version;
  e->FMasktype = mask;
  return e;
}

// Converts, splits, validates and encodes symbol `index` (1-based) of the input.
int EncodePart(TQREncoder& e, const std::string& input, int index = 1) {
  // The order matters: CheckOffset splits the converted bytes and settles count and mode, and
  // CheckParity validates that result. It throws TQRError on bad settings, while EncodeSymbol
  // reports failure as -1 and success as 0.
  e.Code2Data(input);
  e.CheckOffset();
  e.CheckParity(16);
  // Offset k - 1 is the start of part k and offset k its end, so a single symbol runs from 0 to
  // the full length.
  const int start = e.GetOffset(index - 1);
  return e.EncodeSymbol(index, e.Data() + start, e.GetOffset(index) - start);
}

// Only the bare modules are passed on; DecodeModules draws the quiet zone around them.
TDecoded Decode(const TQREncoder& e) {
  return DecodeModules(e.size(), [&](int x, int y) { return e.module(x, y); });
}

// `s` must not be empty unless `length` is 0, or the loop would never end. The cut goes by bytes
// and may split a multi-byte character.
std::string Repeat(const std::string& s, std::size_t length) {
  std::string out;
  while (out.size() < length) out += s;
  out.resize(length);
  return out;
}

// The output of std::mt19937 is fixed by the C++ standard, so a seed gives the same bytes on every
// platform.
std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

// A PIX-like payload of exactly 135 characters.
std::string PixPayload() {
  std::string s =
      "00020126580014br.gov.bcb.pix0136123e4567-e12b-12d1-a456-426655440000"
      "52040000530398654041.005802BR5913Fulano de Tal6008BRASILIA62070503***6304";
  // Cut to 131 bytes, plus 4 more, gives 135: one byte over the 134 that 6-L holds, so the payload
  // needs version 7.
  s = Repeat(s, 131) + "1D3D";
  return s;
}

// Kanji capacity counts characters of two bytes, the other modes count bytes. 1-L, for example,
// holds 10 Kanji characters, which is 20 bytes of input.
std::size_t Cap(int version, int level, int mode) {
  return static_cast<std::size_t>(TQREncoder::VersionInfo(version).Levels[level].Capacity[mode]);
}

// Eight double-byte characters in 16 bytes. The last two have lead bytes 0xE0 and 0xEA, so the
// upper of the two ranges that Kanji mode accepts is used as well.
const std::string kKanji = "\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x95\xb6\x8e\x9a\xe0\x40\xea\xa4";

// A Japanese sentence in Shift JIS and in UTF-8: 32 characters, 30 of them double-byte
// (two are "QR"). Several pairs of its bytes look like UTF-8 ("\xcd\x90", "\xc8\x82"),
// as ordinary Shift JIS text does.
const std::string kJapaneseSjis =
    "\x96\x7b\x93\xfa\x82\xcd\x90\xb0\x93\x56\x82\xc8\x82\xe8\x81\x42\x51\x52\x83\x52\x81\x5b"
    "\x83\x68\x82\xcc\x93\xc7\x82\xdd\x8e\xe6\x82\xe8\x83\x65\x83\x58\x83\x67\x81\x41\x89\xbf"
    "\x8a\x69\x82\xcd\x82\x50\x82\x51\x82\x52\x89\x7e\x82\xc5\x82\xb7\x81\x42";
const std::string kJapaneseUtf8 =
    "\xe6\x9c\xac\xe6\x97\xa5\xe3\x81\xaf\xe6\x99\xb4\xe5\xa4\xa9\xe3\x81\xaa\xe3\x82\x8a"
    "\xe3\x80\x82QR\xe3\x82\xb3\xe3\x83\xbc\xe3\x83\x89\xe3\x81\xae\xe8\xaa\xad\xe3\x81\xbf"
    "\xe5\x8f\x96\xe3\x82\x8a\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88\xe3\x80\x81\xe4\xbe\xa1"
    "\xe6\xa0\xbc\xe3\x81\xaf\xef\xbc\x91\xef\xbc\x92\xef\xbc\x93\xe5\x86\x86\xe3\x81\xa7"
    "\xe3\x81\x99\xe3\x80\x82";

// UTF-8 prose of `length` bytes (cut at a character boundary): accents, dashes, euro
// signs and figures between ordinary words.
std::string Prose(std::size_t length) {
  // Dropping each trailing byte with the high bit set removes a character that was cut, and also a
  // whole accented one at the end. The result can therefore be a few bytes shorter than `length`.
  std::string s = Repeat(
      "Pre\xc3\xa7o do caf\xc3\xa9: 12,50 \xe2\x82\xac \xe2\x80\x94 \xc3\x89mile paga "
      "\xc3\xa0 vista na sala 204, e a reuni\xc3\xa3o \xc3\xa9 \xc3\xa0s 9h30. The quick brown "
      "fox jumps over the lazy dog; PEDIDO 0042 CONFIRMADO. ",
      length);
  while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0x80)) s.pop_back();
  return s;
}

// Reads the bit stream back as (mode, count) segments, up to the terminator.
std::vector<std::pair<int, int>> Segments(const TQREncoder& e) {
  const TQRVersionInfo& v = TQREncoder::VersionInfo(e.FVersion);
  // Only data words count here; the error correction words are not part of the segment stream.
  const int bits = v.Levels[e.FEclevel].DataWords * 8;
  const std::uint8_t* w = e.DataWords();
  int pos = 0;
  // Bits are read from the highest of each byte downwards: position 10 is byte 1, bit 5.
  auto read = [&](int n) {
    int value = 0;
    for (int i = 0; i < n; ++i, ++pos)
      value = (value << 1) | ((w[pos >> 3] >> (7 - (pos & 7))) & 1);
    return value;
  };
  std::vector<std::pair<int, int>> out;
  // Fewer than four bits can remain when the data nearly fills the symbol. The terminator is then
  // shortened and cannot be read as an indicator, so the loop ends.
  while (pos + 4 <= bits) {
    const int indicator = read(4);
    if (indicator == 0) break;
    // A structured append header has 16 bits after its indicator: 4 for the index, 4 for the count
    // less one and 8 for the parity. It is not a segment and is skipped.
    if (indicator == 3) {
      read(16);
      continue;
    }
    // The stream marks modes as 1, 2, 4 and 8, while the encoder numbers them 0 to 3.
    const int mode = indicator == 1 ? 0 : indicator == 2 ? 1 : indicator == 4 ? 2 : 3;
    const int count = read(v.CountBits[mode]);
    out.emplace_back(mode, count);
    // Three digits take 10 bits, with 4 or 7 for one or two left over, so 8 digits take 2 * 10 + 7
    // = 27. Alphanumeric pairs take 11 bits and a single character 6.
    const int dataBits = mode == 0   ? 10 * (count / 3) + (count % 3 == 1   ? 4
                                                           : count % 3 == 2 ? 7
                                                                            : 0)
                         : mode == 1 ? 11 * (count / 2) + 6 * (count % 2)
                         : mode == 2 ? 8 * count
                                     : 13 * count;
    pos += dataBits;
  }
  return out;
}

// The mask penalty computed cell by cell from the rules, as an independent check
// of the packed evaluation.
int NaivePenalty(const TQREncoder& e) {
  const int n = e.size();
  auto dark = [&](int r, int c) { return e.isBlack(r, c); };
  int penalty = 0;
  for (int pass = 0; pass < 2; ++pass)
    for (int l = 0; l < n; ++l) {
      // The first pass reads lines as rows and the second as columns, so the run and pattern rules
      // are written once.
      auto at = [&](int i) { return pass == 0 ? dark(l, i) : dark(i, l); };
      int run = 1;
      // Going one step past the end closes a run that reaches the edge, which would otherwise not
      // be counted.
      for (int i = 1; i <= n; ++i) {
        if (i < n && at(i) == at(i - 1)) {
          ++run;
          continue;
        }
        // A run of 5 costs 3 and each further module adds 1, so a run of 7 costs 5.
        if (run >= 5) penalty += 3 + (run - 5);
        run = 1;
      }
      const bool pattern[7] = {true, false, true, true, true, false, true};
      for (int i = 0; i + 7 <= n; ++i) {
        // The finder-like pattern counts only with a light module or the symbol's edge on both
        // sides.
        bool match = (i == 0 || !at(i - 1)) && (i + 7 == n || !at(i + 7));
        for (int k = 0; k < 7 && match; ++k) match = at(i + k) == pattern[k];
        if (match) penalty += 40;
      }
    }
  int blacks = 0;
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) {
      blacks += dark(r, c);
      // Blocks may overlap: a 3 x 3 area of one colour holds four of them and costs 12.
      if (r + 1 < n && c + 1 < n && dark(r, c) == dark(r, c + 1) && dark(r, c) == dark(r + 1, c) &&
          dark(r, c) == dark(r + 1, c + 1))
        penalty += 3;
    }
  // Both divisions drop the remainder. 54 percent dark gives 4 / 5 = 0 and no penalty, while 56
  // percent gives 6 / 5 = 1 and costs 10.
  penalty += std::abs(blacks * 100 / (n * n) - 50) / 5 * 10;
  return penalty;
}

struct TRoundTrip {
  const char* Name;
  std::string Input;
  int Level;
  int Emode;
  int Version;
  int Mask;
};

TEST(QREncoder, SymbolsDecodeToTheInputBytes) {
  // The versions cover the three ranges with different count field widths: 1 to 9, 10 to 26 and 27
  // to 40. Several inputs fill their symbol exactly, such as 154 bytes in 7-L and 2,953 in 40-L.
  const std::vector<TRoundTrip> cases = {
      {"numeric", "01234567890123456789", 0, 0, 1, -1},
      {"alphanumeric", "HELLO WORLD $%*+-./:", 1, 1, 1, -1},
      {"byte", "Ol\xc3\xa1, mundo! \x00\xff", 2, 2, 2, -1},
      {"kanji", kKanji, 3, 3, 2, -1},
      {"kanji auto", kKanji, 0, -1, 1, -1},
      {"mixed auto", "ABC0123456789012345678901def" + kKanji + "xyz", 1, -1, 6, -1},
      {"v7 full", RandomBytes(154, 7), 0, 2, 7, -1},
      {"v10 auto", Repeat("Pedido 0042: R$ 19,90 ", 120), 2, -1, 10, -1},
      {"v27 alnum", Repeat("QR CODE 27 ", Cap(27, 3, 1)), 3, 1, 27, -1},
      {"v40 L bytes", RandomBytes(2953, 40), 0, 2, 40, -1},
      {"v40 H numeric", Repeat("31415926535", Cap(40, 3, 0)), 3, 0, 40, -1},
      {"v40 M auto", Repeat("abc123ABC ", 2000), 1, -1, 40, -1},
      {"pix payload", PixPayload(), 0, 2, 7, -1},
  };
  std::vector<TRoundTrip> all = cases;
  // Each of the eight masks is forced once, and `m % 4` uses each level twice along the way.
  for (int m = 0; m < 8; ++m)
    all.push_back(
        {"forced mask", "Mask " + std::to_string(m) + " https://example.test/x", m % 4, 2, 4, m});
  for (const auto& c : all) {
    SCOPED_TRACE(std::string(c.Name) + " mask " + std::to_string(c.Mask));
    auto e = MakeEncoder(c.Level, c.Emode, c.Version, c.Mask);
    ASSERT_EQ(EncodePart(*e, c.Input), 0);
    EXPECT_EQ(e->size(), 17 + 4 * c.Version);
    // A forced mask must be the one reported. With -1 the choice is free, so only the decoded
    // content is checked.
    if (c.Mask >= 0) EXPECT_EQ(e->FMasktypeR, c.Mask);
    const TDecoded d = Decode(*e);
    ASSERT_TRUE(d.Valid);
    EXPECT_EQ(d.Bytes, c.Input);
    EXPECT_EQ(d.EcLevel, std::string(1, "LMQH"[c.Level]));
  }
}

TEST(QREncoder, EveryVersionAtFullByteCapacityDecodes) {
  for (int v = 1; v <= 40; ++v) {
    // The level changes with each version, so the 40 symbols cover the four levels without
    // encoding 160 of them.
    const int level = v % 4;
    const int cap = TQREncoder::VersionInfo(v).Levels[level].Capacity[2];
    const std::string input = RandomBytes(static_cast<std::size_t>(cap), static_cast<unsigned>(v));
    auto e = MakeEncoder(level, 2, v);
    SCOPED_TRACE("version " + std::to_string(v));
    ASSERT_EQ(EncodePart(*e, input), 0);
    const TDecoded d = Decode(*e);
    ASSERT_TRUE(d.Valid);
    EXPECT_EQ(d.Bytes, input);
    // One byte more does not fit.
    auto over = MakeEncoder(level, 2, v);
    // A fresh encoder is used, so the refusal cannot depend on what the previous symbol left
    // behind.
    EXPECT_EQ(EncodePart(*over, input + "x"), -1);
  }
}

TEST(QREncoder, VersionTableMatchesPublishedValues) {
  const auto& v1 = TQREncoder::VersionInfo(1).Levels[0];
  EXPECT_EQ(v1.Capacity[0], 41);
  EXPECT_EQ(v1.Capacity[1], 25);
  EXPECT_EQ(v1.Capacity[2], 17);
  EXPECT_EQ(v1.Capacity[3], 10);
  EXPECT_EQ(TQREncoder::VersionInfo(7).Levels[0].Capacity[2], 154);
  EXPECT_EQ(TQREncoder::VersionInfo(40).Levels[0].Capacity[0], 7089);
  EXPECT_EQ(TQREncoder::VersionInfo(40).Levels[3].Capacity[3], 784);
  EXPECT_EQ(TQREncoder::VersionInfo(40).TotalWords, 3706);
  // 2,956 words are 23,648 bits. Taking off 4 bits of mode and 16 of count leaves room for 2,953
  // whole bytes.
  EXPECT_EQ(TQREncoder::VersionInfo(40).Levels[0].DataWords, 2956);
  EXPECT_EQ(TQREncoder::VersionInfo(2).RemainderBits, 7);
  EXPECT_EQ(TQREncoder::VersionInfo(14).RemainderBits, 3);
  // The blocks add up to 2 * 33 + 2 * 34 = 134 words in total, of which 2 * 15 + 2 * 16 = 62 are
  // data.
  const auto& v5q = TQREncoder::VersionInfo(5).Levels[2];  // 2 x (33,15) + 2 x (34,16)
  EXPECT_EQ(v5q.Kinds, 2);
  EXPECT_EQ(v5q.Blocks[0], 2);
  EXPECT_EQ(v5q.Words[0], 33);
  EXPECT_EQ(v5q.DataPerBlock[0], 15);
  EXPECT_EQ(v5q.DataPerBlock[1], 16);
  const std::vector<std::pair<int, std::vector<int>>> align = {
      {2, {6, 18}},
      {7, {6, 22, 38}},
      {14, {6, 26, 46, 66}},
      {32, {6, 34, 60, 86, 112, 138}},
      {36, {6, 24, 50, 76, 102, 128, 154}},
      {40, {6, 30, 58, 86, 114, 142, 170}}};
  for (const auto& [ver, coords] : align) {
    const auto& info = TQREncoder::VersionInfo(ver);
    // Comparing the count first also catches surplus coordinates, which the loop below would not
    // see.
    ASSERT_EQ(info.AlignCount, static_cast<int>(coords.size())) << ver;
    for (std::size_t i = 0; i < coords.size(); ++i) EXPECT_EQ(info.Align[i], coords[i]) << ver;
  }
}

TEST(QREncoder, FormatAndVersionInformation) {
  // Level L, masks 0 to 7, after the 0x5412 mask.
  const int formatL[8] = {0x77C4, 0x72F3, 0x7DAA, 0x789D, 0x662F, 0x6318, 0x6C41, 0x6976};
  for (int m = 0; m < 8; ++m) {
    auto e = MakeEncoder(0, 2, 1, m);
    ASSERT_EQ(EncodePart(*e, "format"), 0);
    const int n = e->size();
    int first = 0, second = 0;
    // isBlack takes the row first. The first copy runs around the upper left finder: bits 0 to 5
    // go down column 8, bits 6 to 8 step over row 6 and column 6, which belong to the timing
    // patterns, and bits 9 to 14 run along row 8 to the left edge.
    for (int i = 0; i <= 5; ++i) first |= e->isBlack(i, 8) << i;
    first |= e->isBlack(7, 8) << 6 | e->isBlack(8, 8) << 7 | e->isBlack(8, 7) << 8;
    for (int i = 9; i < 15; ++i) first |= e->isBlack(8, 14 - i) << i;
    // The second copy is split: bits 0 to 7 run along row 8 from the right edge inwards, and bits
    // 8 to 14 go down column 8 from row n - 7 to the last row.
    for (int i = 0; i < 8; ++i) second |= e->isBlack(8, n - 1 - i) << i;
    for (int i = 8; i < 15; ++i) second |= e->isBlack(n - 15 + i, 8) << i;
    EXPECT_EQ(first, formatL[m]) << m;
    EXPECT_EQ(second, formatL[m]) << m;
    // This module is dark in every symbol, whatever the format bits are.
    EXPECT_TRUE(e->isBlack(n - 8, 8));
  }
  // The 18 bits hold the version in the top six and its check bits below: 0x07C94 >> 12 is 7, and
  // 0x28C69 >> 12 is 40.
  for (const auto& [ver, expected] :
       std::vector<std::pair<int, int>>{{7, 0x07C94}, {40, 0x28C69}}) {
    auto e = MakeEncoder(0, 2, ver);
    ASSERT_EQ(EncodePart(*e, "version"), 0);
    const int n = e->size();
    int lower = 0, upper = 0;
    for (int k = 0; k < 18; ++k) {
      // Bit k sits in a block three modules deep beside the finder, so bit 4 is at row n - 10,
      // column 1. The upper right copy is the same block with rows and columns swapped.
      lower |= e->isBlack(n - 11 + k % 3, k / 3) << k;
      upper |= e->isBlack(k / 3, n - 11 + k % 3) << k;
    }
    EXPECT_EQ(lower, expected);
    EXPECT_EQ(upper, expected);
  }
  // Version 6 carries no version information: those cells hold data.
  auto v6 = MakeEncoder(0, 2, 6);
  ASSERT_EQ(EncodePart(*v6, "version"), 0);
  EXPECT_FALSE(v6->isFunc(v6->size() - 11, 0));
  EXPECT_TRUE(v6->isFunc(v6->size() - 8, 8));
}

TEST(QREncoder, MaskPenaltyFollowsTheRulesAndTiesKeepTheLowerMask) {
  for (int v : {1, 4, 7, 21, 40}) {
    auto e = MakeEncoder(v % 4, 2, v);
    // Half the byte capacity leaves room for filler words, so the masks are judged on data and
    // padding together.
    e->Code2Data(RandomBytes(Cap(v, v % 4, 2) / 2, static_cast<unsigned>(v)));
    e->CheckOffset();
    // The stages are run by hand because the penalty is needed for each mask, not just for the
    // chosen one. Each stage works on the output of the one before: data words, error correction
    // words, the final word sequence, function patterns, then the placed bits.
    ASSERT_EQ(e->EncodeData(1, e->Data(), e->FLen), 0);
    e->qrComputeECWord();
    e->qrMakeCodeWord();
    e->qrFillFunctionPattern();
    e->qrFillCodeWord();
    int best = 0, bestPenalty = 1 << 30;
    for (int m = 0; m < 8; ++m) {
      // The mask must be applied before either score is taken, since NaivePenalty reads the
      // finished modules through isBlack.
      e->qrSetMaskPattern(m);
      const int naive = NaivePenalty(*e);
      EXPECT_EQ(e->qrEvaluateMaskPattern(m), naive) << "version " << v << " mask " << m;
      // The strict comparison keeps the earlier mask on equal penalties, which is the tie rule the
      // encoder has to follow.
      if (naive < bestPenalty) {
        bestPenalty = naive;
        best = m;
      }
    }
    e->qrSelectMaskPattern();
    EXPECT_EQ(e->FMasktypeR, best) << "version " << v;
  }
}

TEST(QREncoder, AutomaticSegmentation) {
  const std::string digits = "01234567890123456789";
  // Each expected pair is mode and count. At version 1, 13 digits between "ABC" and "DEF" cost 30
  // + 58 + 30 = 118 bits when split and 13 + 105 = 118 as one alphanumeric segment; 14 digits cost
  // 121 against 123. In the same way "aABCDEFGH" splits at 77 bits against 84, but "aABCDE" stays
  // whole at 60 against 61.
  const std::vector<std::pair<std::string, std::vector<std::pair<int, int>>>> cases = {
      {"01234567", {{0, 8}}},
      {"AB12", {{1, 4}}},
      {"a1", {{2, 2}}},
      // Splitting n digits out of "ABC...DEF" pays when 30 + EL(0, n) + 13 < 13 + EL(1, n + 3).
      {"ABC" + digits.substr(0, 12) + "DEF", {{1, 18}}},
      {"ABC" + digits.substr(0, 13) + "DEF", {{1, 19}}},  // equal cost: no split
      {"ABC" + digits.substr(0, 14) + "DEF", {{1, 3}, {0, 14}, {1, 3}}},
      {"ABC" + digits.substr(0, 14), {{1, 3}, {0, 14}}},
      {"aABCDEFGH", {{2, 1}, {1, 8}}},
      {"aABCDE", {{2, 6}}},
      {kKanji.substr(0, 4) + "12", {{3, 2}, {0, 2}}},
      {"\xEB\xC0", {{2, 2}}},  // past the Kanji range: bytes, not a wrapped character
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    auto e = MakeEncoder(0, -1, 1);
    ASSERT_EQ(EncodePart(*e, input), 0);
    EXPECT_EQ(Segments(*e), expected);
    // After encoding, FEmodeR holds the mode of the last segment.
    EXPECT_EQ(e->FEmodeR, expected.back().first);
    const TDecoded d = Decode(*e);
    ASSERT_TRUE(d.Valid);
    EXPECT_EQ(d.Bytes, input);
  }
}

TEST(QREncoder, EmptyInputAndExactFill) {
  // Automatic mode writes no segment for an empty input and leaves FEmodeR at -1. The stream is
  // then the terminator padded to a zero byte, followed by the alternating filler words 0xEC and
  // 0x11.
  auto a = MakeEncoder(0, -1, 1);
  ASSERT_EQ(EncodePart(*a, ""), 0);
  EXPECT_TRUE(Segments(*a).empty());
  EXPECT_EQ(a->FEmodeR, -1);
  EXPECT_EQ(a->DataWords()[0], 0x00);
  EXPECT_EQ(a->DataWords()[1], 0xEC);
  EXPECT_EQ(a->DataWords()[2], 0x11);

  // A fixed mode does write its segment, with a count of zero.
  auto m = MakeEncoder(0, 2, 1);
  ASSERT_EQ(EncodePart(*m, ""), 0);
  EXPECT_EQ(Segments(*m), (std::vector<std::pair<int, int>>{{2, 0}}));

  // 17 bytes fill 1-L to the last bit with a 4-bit terminator: no filler word.
  const std::string full = "ABCDEFGHIJKLMNOPQ";
  auto f = MakeEncoder(0, 2, 1);
  ASSERT_EQ(EncodePart(*f, full), 0);
  // 4 + 8 + 17 * 8 = 148 bits, and the terminator makes 152, which is 19 words. The last word
  // therefore holds the low half of the final byte and four zero bits.
  EXPECT_EQ(f->DataWords()[18], (full.back() & 0x0F) << 4);
  // 41 digits leave one bit: the terminator shrinks to it.
  auto n = MakeEncoder(0, 0, 1);
  const std::string digits = Repeat("0123456789", 41);
  ASSERT_EQ(EncodePart(*n, digits), 0);
  EXPECT_EQ(Decode(*n).Bytes, digits);
}

TEST(QREncoder, FixedModeRejectsBytesOutsideItsSet) {
  // Besides plain misfits, the cases cover a high byte in alphanumeric mode, an odd number of
  // bytes in Kanji mode, and 0xEBC0, the first value past the Kanji range.
  const std::vector<std::pair<int, std::string>> cases = {
      {0, "12a"}, {1, "abc"}, {1, "A\xC1"}, {3, "\x93\xfa\x96"}, {3, "AB"}, {3, "\xEB\xC0"}};
  for (const auto& [mode, input] : cases) {
    auto e = MakeEncoder(0, mode, 5);
    EXPECT_EQ(EncodePart(*e, input), -1) << mode << " " << input;
  }
  auto big = MakeEncoder(0, 2, 40);
  const std::string huge(8000, 'x');
  // Skips the split and passes far more bytes than the largest symbol holds, so EncodeSymbol
  // itself has to refuse them.
  big->Code2Data(huge);
  EXPECT_EQ(big->EncodeSymbol(1, big->Data(), big->FLen), -1);
}

TEST(QREncoder, StructuredAppendHeadersAndParity) {
  auto e = MakeEncoder(1, -1, 1);
  e->Code2Data("ABCDEFGH");
  // The count has to be set before CheckOffset, which turns it into offsets and picks the mode.
  e->FCount = 3;
  e->CheckOffset();
  ASSERT_EQ(e->FMode, qrConnect);
  // The parity covers the whole input, not one part, and has to be computed before any symbol is
  // encoded because each header carries it.
  e->CheckParity(16);
  int parity = 0;
  for (char c : std::string("ABCDEFGH")) parity ^= c;
  EXPECT_EQ(e->FParity, parity);
  const char* parts[3] = {"ABC", "DEF", "GH"};
  for (int k = 1; k <= 3; ++k) {
    const int start = e->GetOffset(k - 1);
    ASSERT_EQ(e->EncodeSymbol(k, e->Data() + start, e->GetOffset(k) - start), 0);
    const std::uint8_t* w = e->DataWords();
    // The expected fields are the indicator 3, the index from 0, the count less one and the
    // parity. The letters A to H combine to 0x08, so the second of three symbols starts with
    // 0x31208.
    const int header = (w[0] << 12 | w[1] << 4 | w[2] >> 4);  // first 20 bits
    EXPECT_EQ(header, (0x3 << 16) | ((k - 1) << 12) | (2 << 8) | parity) << k;
    const TDecoded d = Decode(*e);
    ASSERT_TRUE(d.Valid) << k;
    EXPECT_EQ(d.Bytes, parts[k - 1]);
    EXPECT_EQ(d.SequenceIndex, k - 1);
    EXPECT_EQ(d.SequenceSize, 3);
  }
}

TEST(QREncoder, SplittingSettlesCountAndMode) {
  struct TCase {
    int Len, Count, ExpectCount;
    TQRMode ExpectMode;
  };
  // Up to 16 parts can be linked by structured append, whose count field has four bits; more
  // become qrPlus. A count above the number of bytes is lowered to one byte per part, and an empty
  // input becomes a single symbol.
  const TCase cases[] = {
      {20, 20, 20, qrPlus}, {40, 20, 20, qrPlus},       {5, 20, 5, qrConnect},
      {8, 1, 1, qrSingle},  {9, 4, 5, qrConnect},  // part size 2 lays five parts
      {0, 7, 1, qrSingle},  {2046, 1024, 1024, qrPlus},
  };
  for (const auto& c : cases) {
    auto e = MakeEncoder(0, 2, 1);
    e->Code2Data(std::string(static_cast<std::size_t>(c.Len), 'a'));
    e->FCount = c.Count;
    e->CheckOffset();
    EXPECT_EQ(e->FCount, c.ExpectCount) << c.Len << "/" << c.Count;
    EXPECT_EQ(e->FMode, c.ExpectMode) << c.Len << "/" << c.Count;
    EXPECT_NO_THROW(e->CheckParity(16));
    // Whatever the settled count is, the last offset has to reach the end, or bytes would be lost.
    EXPECT_EQ(e->GetOffset(e->FCount), c.Len);
  }
  // qrPlus symbols carry no structured-append header.
  auto p = MakeEncoder(0, 2, 1);
  p->Code2Data(std::string(20, 'z'));
  p->FCount = 20;
  p->CheckOffset();
  p->CheckParity(16);
  ASSERT_EQ(p->EncodeSymbol(2, p->Data() + 1, 1), 0);
  // The stream starts directly with the byte mode indicator and not with the 3 of a structured
  // append header.
  EXPECT_EQ(p->DataWords()[0] >> 4, 0x4);
}

TEST(QREncoder, SplitPointsNeverCutADoubleByteCharacter) {
  const std::string text = kKanji.substr(0, 8);  // four characters
  // The counts include even and uneven splits of the four characters, and more parts than there
  // are characters.
  for (int count : {2, 3, 4, 5, 8}) {
    auto e = MakeEncoder(0, 3, 1);
    e->Code2Data(text);
    e->FCount = count;
    e->CheckOffset();
    ASSERT_NO_THROW(e->CheckParity(16)) << count;
    // Each character takes two bytes from position 0, so an odd offset would cut one in half. The
    // loop includes FCount because there is one more offset than there are parts.
    for (int k = 0; k <= e->FCount; ++k) EXPECT_EQ(e->GetOffset(k) % 2, 0) << count << " " << k;
  }
}

TEST(QREncoder, ValidationMessages) {
  auto e = MakeEncoder(0, 2, 1);
  e->Code2Data("ABCDEF");
  e->CheckOffset();
  // Returns the exception text, or an empty string when the settings are accepted.
  auto message = [&](int column) -> std::string {
    try {
      e->CheckParity(column);
    } catch (const TQRError& x) {
      return x.what();
    }
    return "";
  };
  EXPECT_EQ(message(0), "Illegal Column : 0");
  EXPECT_EQ(message(1025), "Illegal Column : 1025");
  // From here the fields are changed after the split, which gives combinations that CheckOffset
  // itself does not leave behind.
  e->FCount = 0;
  EXPECT_EQ(message(1), "Illegal Count : 0");
  e->FCount = 2;
  EXPECT_EQ(message(1), "Illegal Count : 2");  // qrSingle with two parts
  e->FMode = static_cast<TQRMode>(5);
  EXPECT_EQ(message(1), "Illegal Mode : 5");
  e->Code2Data("");
  e->FCount = 1;
  e->CheckOffset();
  // Linked symbols need something to split, so qrConnect is refused for an empty input even with a
  // valid count.
  e->FMode = qrConnect;
  EXPECT_EQ(message(1), "Illegal Mode : 1");
  try {
    (void)e->GetOffset(2);
    FAIL();
  } catch (const std::out_of_range& x) {
    // The upper limit in the message is the current count, which is 1 here.
    EXPECT_STREQ(x.what(), "2 is not within the valid range of 0..1");
  }
  EXPECT_THROW((void)e->GetOffset(-1), std::out_of_range);
}

TEST(QREncoder, TildeEscapes) {
  struct TCase {
    std::string Code;
    std::string Bytes;
    bool Binary;
    bool StaysOn;
  };
  // Hex pairs between tildes become bytes, and a doubled tilde stands for one. A single malformed
  // escape makes the whole input literal and switches the option off, so "~1B~~4~" also keeps its
  // first, well-formed escape. FBinary is set for 0x1B but not for the CR and LF cases.
  const TCase cases[] = {
      {"AB~0D0A~CD", "AB\r\nCD", false, true},
      {"~~", "~", false, true},
      {"a~~b~41~", "a~bA", false, true},
      {"~1B~", "\x1B", true, true},
      {"~0a~", "\n", false, true},
      {"~4~", "~4~", false, false},
      {"x~zz~", "x~zz~", false, false},
      {"open~41", "open~41", false, false},
      {"~1B~~4~", "~1B~~4~", false, false},
      {"", "", false, true},
  };
  for (const auto& c : cases) {
    TQREncoder e;
    e.FBinaryOperation = true;
    const int len = e.Code2Data(c.Code);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.Data()), static_cast<std::size_t>(len)),
              c.Bytes)
        << c.Code;
    EXPECT_EQ(e.FBinary, c.Binary) << c.Code;
    EXPECT_EQ(e.FBinaryOperation, c.StaysOn) << c.Code;
  }
  // With the option at its default, off, the four characters are taken as they are.
  TQREncoder off;
  EXPECT_EQ(off.Code2Data("~41~"), 4);
}

TEST(QREncoder, AutomaticModeKeepsUtf8TextOutOfKanjiAndShiftJisInIt) {
  struct TCase {
    const char* Name;
    std::string Input;
    std::string Text;  // what a reader must show
    int KanjiChars;    // characters in Kanji segments
    int Version;
  };
  // The bytes of the UTF-8 cases also contain pairs that look like Shift JIS characters, so they
  // must give no Kanji segment. The Shift JIS cases must still give 30 Kanji characters, with
  // their two Latin letters outside.
  const TCase cases[] = {
      {"euro", "\xe2\x82\xacuro", "\xe2\x82\xacuro", 0, 1},
      {"E acute", "\xc3\x89mile", "\xc3\x89mile", 0, 1},
      {"em dash",
       "\xe2\x80\x94"
       "dash",
       "\xe2\x80\x94"
       "dash",
       0, 1},
      {"sentence", "Pre\xc3\xa7o: 12,50 \xe2\x82\xac \xe2\x80\x94 \xc3\x89mile",
       "Pre\xc3\xa7o: 12,50 \xe2\x82\xac \xe2\x80\x94 \xc3\x89mile", 0, 3},
      {"prose", Prose(300), Prose(300), 0, 13},
      {"shift jis", kJapaneseSjis, kJapaneseUtf8, 30, 4},
      {"shift jis and ascii", "ID 42: " + kJapaneseSjis, "ID 42: " + kJapaneseUtf8, 30, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto e = MakeEncoder(1, -1, c.Version);
    ASSERT_EQ(EncodePart(*e, c.Input), 0);
    int kanji = 0;
    for (const auto& [mode, count] : Segments(*e)) kanji += mode == 3 ? count : 0;
    EXPECT_EQ(kanji, c.KanjiChars);
    const TDecoded d = Decode(*e);
    ASSERT_TRUE(d.Valid);
    // Matching bytes do not prove the right segments, since a Kanji segment gives back the same
    // bytes. Text shows whether a reader would display them correctly.
    EXPECT_EQ(d.Bytes, c.Input);
    EXPECT_EQ(d.Text, c.Text);
  }

  // Split points inside a UTF-8 character leave its pieces in two symbols; each piece is
  // still judged as part of the whole text.
  auto e = MakeEncoder(0, -1, 1);
  // The 20 bytes hold four characters of 3 bytes and four of 2, so seven parts cannot all end
  // between characters.
  e->Code2Data(Repeat("\xe2\x82\xac\xc3\x89", 20));
  e->FCount = 7;
  e->CheckOffset();
  e->CheckParity(16);
  ASSERT_EQ(e->FCount, 7);
  for (int k = 1; k <= e->FCount; ++k) {
    const int start = e->GetOffset(k - 1);
    ASSERT_EQ(e->EncodeSymbol(k, e->Data() + start, e->GetOffset(k) - start), 0) << k;
    for (const auto& [mode, count] : Segments(*e)) EXPECT_NE(mode, 3) << k;
  }
}

TEST(QREncoder, AutomaticModeEncodesWhateverFitsInByteMode) {
  // 2,400 bytes of prose fit 40-L (2,953 bytes) as one byte segment, not as one
  // segment per word.
  auto prose = MakeEncoder(0, -1, 40);
  const std::string text =
      Repeat("Caro cliente, o seu pedido foi enviado hoje e chega logo. ", 2400);
  ASSERT_EQ(EncodePart(*prose, text), 0);
  // The words hold no digit or capital run long enough to repay the header of another segment.
  EXPECT_EQ(Segments(*prose), (std::vector<std::pair<int, int>>{{2, 2400}}));
  const TDecoded d = Decode(*prose);
  ASSERT_TRUE(d.Valid);
  EXPECT_EQ(d.Bytes, text);

  // Any mixture at exactly the byte capacity of its version and level encodes.
  const std::string pieces[] = {"0123456789", "ABC DEF",      "abc def",
                                "\xc3\x89",   "\xe2\x82\xac", kKanji.substr(0, 4),
                                "$%*+-./:",   "\x00\xff",     "7"};
  std::mt19937 rng(18004);
  // Both ends of each count width range are used: 1 and 9, 10 and 26, 27 and 40. One byte segment
  // always fits at this size, so a search for the fewest bits must fit too.
  for (int v : {1, 2, 9, 10, 26, 27, 40}) {
    for (int level = 0; level < 4; ++level) {
      std::string input;
      while (input.size() < Cap(v, level, 2)) input += pieces[rng() % std::size(pieces)];
      // The cut can leave half of a multi-byte character at the end, which must then be encoded as
      // plain bytes.
      input.resize(Cap(v, level, 2));
      SCOPED_TRACE("version " + std::to_string(v) + " level " + std::to_string(level));
      auto e = MakeEncoder(level, -1, v);
      ASSERT_EQ(EncodePart(*e, input), 0);
      EXPECT_EQ(Decode(*e).Bytes, input);
    }
  }
}

// Fewest bits of any segmentation of the last source, found segment by segment over the
// encoder's character classes: an independent check of its search.
int FewestBits(const TQREncoder& e, int n) {
  // Classes 0 and 1 mark digits and other alphanumeric characters, and 3 marks the start of a
  // Kanji pair. The number of bytes left is passed so that a lead byte at the very end is not
  // taken for a pair.
  auto cls = [&](int p) { return e.CharClassOf(p, n - p); };
  // best[p] is the fewest bits for the bytes from p to the end. It is filled backwards, so each
  // value read in consider() is already final.
  std::vector<int> best(static_cast<std::size_t>(n) + 1, 1 << 30);
  best[static_cast<std::size_t>(n)] = 0;
  for (int p = n - 1; p >= 0; --p) {
    int& here = best[static_cast<std::size_t>(p)];
    auto consider = [&](int mode, int chars, int end) {
      here =
          std::min(here, e.qrGetEncodedLength(mode, chars) + best[static_cast<std::size_t>(end)]);
    };
    for (int end = p + 1; end <= n && cls(end - 1) == 0; ++end) consider(0, end - p, end);
    // Digits are allowed inside an alphanumeric segment, hence `<= 1`. Byte segments below accept
    // any class, so every position gets a finite result.
    for (int end = p + 1; end <= n && cls(end - 1) <= 1; ++end) consider(1, end - p, end);
    for (int end = p + 1; end <= n; ++end) consider(2, end - p, end);
    // Kanji grows two bytes at a time, and each new pair has to start with a byte of class 3.
    for (int end = p + 2; end <= n && cls(end - 2) == 3; end += 2) consider(3, (end - p) / 2, end);
  }
  return best[0];
}

TEST(QREncoder, AutomaticModeTakesTheFewestBitsAndSplitsOnlyToSaveBits) {
  const std::string pieces[] = {"0",        "5",    "A",        "Z",        " ",
                                ":",        "a",    "z",        "\xc3\x89", "\xe2\x82\xac",
                                "\x93\xfa", "\x81", "\xEB\xC0", "\x82\x51", "0123"};
  std::mt19937 rng(2006);
  for (int trial = 0; trial < 3000; ++trial) {
    std::string input;
    const std::size_t length = 1 + rng() % 40;
    while (input.size() < length) input += pieces[rng() % std::size(pieces)];
    // One version from each count width range, because the width decides when a split pays off.
    const int version = trial % 3 == 0 ? 5 : trial % 3 == 1 ? 10 : 27;
    auto e = MakeEncoder(0, -1, version);
    SCOPED_TRACE("trial " + std::to_string(trial));
    ASSERT_EQ(EncodePart(*e, input), 0);
    const auto segments = Segments(*e);
    int bits = 0;
    for (const auto& [mode, count] : segments) bits += e->qrGetEncodedLength(mode, count);
    // Comparing total bits and not the segments themselves allows for different segmentations of
    // equal length.
    ASSERT_EQ(bits, FewestBits(*e, e->FLen));
    // Joining two neighbours (into alphanumeric or bytes) would make them longer.
    for (std::size_t k = 0; k + 1 < segments.size(); ++k) {
      const auto [ma, ca] = segments[k];
      const auto [mb, cb] = segments[k + 1];
      // The joined mode must accept both sides. Kanji with anything becomes bytes, and otherwise
      // the higher mode wins: digits with letters become alphanumeric, and either with bytes
      // becomes bytes.
      const int joined = ma == 3 || mb == 3 ? 2 : std::max(ma, mb);
      // A Kanji count is in characters, so it is doubled to get bytes.
      const int chars = (ma == 3 ? 2 * ca : ca) + (mb == 3 ? 2 * cb : cb);
      // The strict comparison also rejects a split that merely costs the same as the joined
      // segment.
      ASSERT_GT(e->qrGetEncodedLength(joined, chars),
                e->qrGetEncodedLength(ma, ca) + e->qrGetEncodedLength(mb, cb));
    }
    ASSERT_EQ(Decode(*e).Bytes, input);
  }
}

TEST(QREncoder, OutOfRangeMaskAndLevelAreRefused) {
  // The values are level, mask and mode. Through the normal path bad settings come back as -1,
  // while the single stages called below throw.
  for (const auto& [level, mask, emode] : std::vector<std::tuple<int, int, int>>{
           {4, -1, 2}, {-1, -1, 2}, {0, 8, 2}, {0, -2, 2}, {1, 99, -1}, {0, -1, 4}, {0, -1, -2}}) {
    SCOPED_TRACE(std::to_string(level) + " " + std::to_string(mask) + " " + std::to_string(emode));
    auto e = MakeEncoder(level, emode, 1, mask);
    EXPECT_EQ(EncodePart(*e, "ABC"), -1);
  }
  auto e = MakeEncoder(0, 2, 1);
  // A valid symbol is built first, so the exceptions below come from the arguments and fields and
  // not from an encoder without content.
  ASSERT_EQ(EncodePart(*e, "ABC"), 0);
  EXPECT_THROW(e->qrSetMaskPattern(8), std::out_of_range);
  EXPECT_THROW(e->qrSetMaskPattern(-1), std::out_of_range);
  EXPECT_THROW((void)e->qrEvaluateMaskPattern(8), std::out_of_range);
  EXPECT_THROW((void)e->qrEvaluateMaskPattern(-1), std::out_of_range);
  EXPECT_THROW((void)e->qrGetEncodedLength(4, 1), std::out_of_range);
  EXPECT_THROW((void)e->qrGetEncodedLength(-1, 1), std::out_of_range);
  // Here the bad mask comes from the field that forces a mask, not from an argument.
  e->FMasktype = 8;
  EXPECT_THROW(e->qrSelectMaskPattern(), std::out_of_range);
  e->FMasktype = -1;
  e->FEmodeR = 4;
  EXPECT_THROW((void)e->GetCapacity(), std::out_of_range);
  EXPECT_THROW((void)e->GetVersion(), std::out_of_range);
  // The mode is made valid again so that the exceptions in the loop can only come from the level.
  e->FEmodeR = 2;
  // Just outside on both sides, and far outside, where an unchecked table index would leave the
  // table by a wide margin.
  for (int level : {-1, 4, 1000000}) {
    e->FEclevel = level;
    EXPECT_THROW((void)e->qrRemainedDataBits(), std::out_of_range) << level;
    EXPECT_THROW(e->qrAddDataBits(4, 1), std::out_of_range) << level;
    EXPECT_THROW(e->qrComputeECWord(), std::out_of_range) << level;
    EXPECT_THROW(e->qrMakeCodeWord(), std::out_of_range) << level;
    EXPECT_THROW(e->qrFillFormatInfo(), std::out_of_range) << level;
    EXPECT_THROW((void)e->GetCapacity(), std::out_of_range) << level;
    EXPECT_THROW((void)e->GetVersion(), std::out_of_range) << level;
  }
  // The encoder is still whole afterwards.
  e->FEclevel = 0;
  ASSERT_EQ(EncodePart(*e, "ABC"), 0);
  EXPECT_EQ(Decode(*e).Bytes, "ABC");
}

}  // namespace
