/*
 * Drives the TQRCode component through its setters and judges it by the picture, getters and
 * events that result. Many setters repaint at once, so a test usually sets its options, gives the
 * code and then reads Bitmap(); SetAutoVersion is followed by RepaintSymbol where a code is
 * already held. DecodeImage turns the picture into grey bytes for the independent decoder, whose
 * output is compared with the code, while layout and comment bands are checked by pixels. The
 * fixture starts one Qt GUI application for the suite, and each test works on its own components.
 */
#include "qrcode/MQrcode.h"

#include "QRDecode.h"

#include <gtest/gtest.h>
#include <QGuiApplication>

#include <climits>
#include <string>
#include <vector>

namespace {

class QRCodeTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The application object is kept until the process
  // ends, and an instance that already exists is reused because Qt allows only one.
  static void SetUpTestSuite() {
    if (QGuiApplication::instance()) return;
    // Has to happen before the constructor below, which loads the platform plugin. A platform
    // chosen by the caller wins; otherwise "offscreen" lets the tests run without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // QGuiApplication keeps a reference to argc and the argv pointer for its whole life, so these
    // must be static and not locals of this function.
    static int argc = 1;
    static char name[] = "qrcode_test";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
  }
};

// A null `area` means the whole picture. The stride is passed separately because QImage pads rows
// to four bytes: a grey picture 147 pixels wide has rows 148 bytes apart.
TDecoded DecodeImage(const QImage& image, const QRect& area = QRect()) {
  const QImage grey =
      (area.isNull() ? image : image.copy(area)).convertToFormat(QImage::Format_Grayscale8);
  return DecodeLuminance(grey.constBits(), grey.width(), grey.height(),
                         static_cast<int>(grey.bytesPerLine()));
}

std::string Bytes(const QByteArray& a) {
  return std::string(a.constData(), static_cast<std::size_t>(a.size()));
}

// QRect's right() and bottom() are the last column and row inside the area, hence `<=`. An empty
// area gives true.
bool AllOf(const QImage& image, const QRect& area, QRgb color) {
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (image.pixel(x, y) != color) return false;
  return true;
}

// Repeats the seed and cuts it to exactly `length` bytes. The text is plain ASCII, so a cut never
// splits a character.
QByteArray Payload(int length) {
  const QByteArray seed =
      "00020126580014br.gov.bcb.pix0136123e4567-e12b-12d1-a456-4266554400005204000053039865802BR"
      "5913Fulano de Tal6008BRASILIA62070503***";
  QByteArray out;
  while (out.size() < length) out += seed;
  out.truncate(length);
  return out;
}

// Nothing is painted before the first code, yet the size is already known: version 1 has 21
// modules, plus a quiet zone of 4 on both sides, which makes 29 at one pixel per module.
TEST_F(QRCodeTest, DefaultsAfterCreate) {
  TQRCode q;
  EXPECT_TRUE(q.Bitmap().isNull());
  EXPECT_EQ(q.Len(), 0);
  EXPECT_EQ(q.Mode(), qrSingle);
  EXPECT_EQ(q.Count(), 1);
  EXPECT_EQ(q.Column(), 16);
  EXPECT_EQ(q.Numbering(), nbrIfVoid);
  EXPECT_EQ(q.CommentUpLoc(), locLeft);
  EXPECT_EQ(q.Version(), 1);
  EXPECT_FALSE(q.AutoVersion());
  EXPECT_EQ(q.Emode(), -1);
  EXPECT_EQ(q.Eclevel(), 0);
  EXPECT_EQ(q.Masktype(), -1);
  EXPECT_EQ(q.MasktypeR(), -1);
  EXPECT_EQ(q.Pxmag(), 1);
  EXPECT_EQ(q.SymbolColor(), QColor(Qt::black));
  EXPECT_EQ(q.BackColor(), QColor(Qt::white));
  EXPECT_TRUE(q.SymbolEnabled());
  EXPECT_FALSE(q.SymbolDisped());
  EXPECT_EQ(q.SymbolWidth(), 29);
  EXPECT_EQ(q.QuietZone(), 4);
}

TEST_F(QRCodeTest, DemoSettingsGiveThePublishedSizesAndDecode) {
  const QColor dark(0x10, 0x20, 0x60), light(0xF8, 0xF0, 0xD0);
  const struct {
    // The lengths sit on the byte capacities at level L: 106 for version 5, 134 for 6, 154 for 7
    // and 192 for 8. Pixels follow from the version: version 6 has 17 + 4 * 6 = 41 modules, plus 8
    // of quiet zone, times 3 pixels, which is 147.
    int Length, Version, Pixels;
  } cases[] = {{107, 6, 147}, {134, 6, 147}, {135, 7, 159},
               {154, 7, 159}, {155, 8, 171}, {192, 8, 171}};
  for (const auto& c : cases) {
    TQRCode q;
    q.SetAutoVersion(true);
    q.SetPxmag(3);
    q.SetEmode(2);
    q.SetSymbolColor(dark);
    q.SetBackColor(light);
    const QByteArray code = Payload(c.Length);
    q.SetCode(code);
    SCOPED_TRACE(c.Length);
    EXPECT_TRUE(q.SymbolDisped());
    EXPECT_EQ(q.Version(), c.Version);
    EXPECT_EQ(q.Bitmap().size(), QSize(c.Pixels, c.Pixels));
    // Four quiet modules of 3 pixels put the first symbol pixel at 12, so rows 0 to 11 are light.
    EXPECT_TRUE(AllOf(q.Bitmap(), QRect(0, 0, c.Pixels, 12), light.rgb()));  // quiet zone
    EXPECT_EQ(q.Bitmap().pixel(12, 12), dark.rgb());                         // finder corner
    const TDecoded d = DecodeImage(q.Bitmap());
    ASSERT_TRUE(d.Valid);
    EXPECT_EQ(d.Bytes, Bytes(code));
    EXPECT_TRUE(q.Bitmap().save(QString::fromStdString(::testing::TempDir()) + "/Qrcode.png"));
  }
}

TEST_F(QRCodeTest, OutOfRangeValuesChangeNothing) {
  TQRCode q;
  // A code is shown first and the hook is attached afterwards, so the counter starts at zero and a
  // refused value that still repainted would be noticed.
  q.SetCode("ABC");
  int repaints = 0;
  q.OnPaintSymbol = [&](TQRCode*, bool) { ++repaints; };
  q.SetPxmag(11);
  q.SetPxmag(0);
  q.SetVersion(41);
  q.SetVersion(-1);
  q.SetCount(0);
  q.SetCount(1025);
  q.SetColumn(0);
  q.SetColumn(1025);
  q.SetMode(3);
  q.SetEmode(4);
  q.SetEmode(-2);
  q.SetEclevel(-1);
  q.SetEclevel(4);
  q.SetMasktype(8);
  q.SetMasktype(-2);
  q.SetNumbering(7);
  q.SetCommentUpLoc(3);
  q.SetComFont(nullptr);
  EXPECT_EQ(repaints, 0);
  EXPECT_EQ(q.Pxmag(), 1);
  EXPECT_EQ(q.Version(), 1);
  EXPECT_EQ(q.Count(), 1);
  EXPECT_EQ(q.Column(), 16);
  EXPECT_EQ(q.Mode(), qrSingle);
  EXPECT_EQ(q.Emode(), -1);
  EXPECT_EQ(q.Eclevel(), 0);
  EXPECT_EQ(q.Masktype(), -1);
  EXPECT_EQ(q.Numbering(), nbrIfVoid);
  EXPECT_TRUE(q.SymbolDisped());
  // The encoder the component shows refuses masks outside 0 to 7 rather than read past
  // its tables.
  EXPECT_THROW((void)q.Encoder().qrEvaluateMaskPattern(8), std::out_of_range);
  EXPECT_THROW((void)q.Encoder().qrEvaluateMaskPattern(-1), std::out_of_range);
  EXPECT_THROW((void)q.Encoder().qrGetEncodedLength(4, 1), std::out_of_range);
  // Proves that the hook works, since the zero above would mean nothing otherwise: one accepted
  // change gives one repaint, and 29 modules at 2 pixels give 58.
  q.SetPxmag(2);
  EXPECT_EQ(repaints, 1);
  EXPECT_EQ(q.Bitmap().width(), 58);
}

TEST_F(QRCodeTest, OversizedAndUnfitCodesPaintNothingAndNeverCrash) {
  TQRCode q;
  // With a fixed version the failed symbol leaves a blank picture of the version 1 size. With
  // automatic version the search ends at 40 and still fails, as 40-L holds 2,953 bytes.
  q.SetCode(QByteArray(8000, 'x'));
  EXPECT_FALSE(q.SymbolDisped());
  EXPECT_EQ(q.Bitmap().size(), QSize(29, 29));
  q.SetAutoVersion(true);
  q.RepaintSymbol();
  EXPECT_FALSE(q.SymbolDisped());
  EXPECT_EQ(q.Version(), 40);
  // With the clear option on, a code that cannot be shown leaves a null picture instead of a blank
  // one, and the next good code brings the picture back.
  q.SetClearOption(true);
  EXPECT_TRUE(q.Bitmap().isNull());
  q.SetCode(QByteArray(3000, 'x'));  // part fits the buffer, not the symbol
  EXPECT_FALSE(q.SymbolDisped());
  EXPECT_TRUE(q.Bitmap().isNull());
  q.SetCode("ok");
  EXPECT_TRUE(q.SymbolDisped());
  EXPECT_FALSE(q.Bitmap().isNull());
  // A fixed mode that does not accept the bytes.
  q.SetEmode(0);
  EXPECT_FALSE(q.SymbolDisped());
}

TEST_F(QRCodeTest, AutomaticModeWithAutoVersionAlwaysFindsRoom) {
  // 20 lower-case bytes: the alphanumeric capacity of 1-L (25) admits them, the
  // bytes themselves need version 2.
  TQRCode q;
  q.SetAutoVersion(true);
  const QByteArray code = "twenty lower letters";
  q.SetCode(code);
  EXPECT_TRUE(q.SymbolDisped());
  // 1-L holds 17 bytes and 2-L holds 32, so a version picked from the alphanumeric capacity alone
  // would be one too small.
  EXPECT_EQ(q.Version(), 2);
  EXPECT_EQ(DecodeImage(q.Bitmap()).Bytes, Bytes(code));
}

TEST_F(QRCodeTest, DefaultModeShowsUtf8TextAsWritten) {
  // "€", "—" and "É" followed by letters, and prose whose bytes fill most of 40-L.
  QByteArray prose;
  while (prose.size() < 2400) prose += "Caro cliente, o seu pedido foi enviado hoje. ";
  prose.truncate(2400);
  const QByteArray codes[] = {
      QByteArray("Pre\xc3\xa7o: 12,50 \xe2\x82\xac \xe2\x80\x94 \xc3\x89mile paga."), prose};
  for (const QByteArray& code : codes) {
    TQRCode q;
    q.SetAutoVersion(true);
    q.SetPxmag(2);
    q.SetCode(code);
    SCOPED_TRACE(code.size());
    ASSERT_TRUE(q.SymbolDisped());
    const TDecoded d = DecodeImage(q.Bitmap());
    ASSERT_TRUE(d.Valid);
    EXPECT_EQ(d.Bytes, Bytes(code));
    // Bytes can match even when a reader misjudges the segments, so Text is compared too: it
    // differs if UTF-8 bytes were packed as Kanji.
    EXPECT_EQ(d.Text, Bytes(code));
  }
}

TEST_F(QRCodeTest, MultiSymbolLayout) {
  TQRCode q;
  q.SetPxmag(2);
  // Numbering is off so that no figures are drawn between the cells, which are cut out and
  // compared below.
  q.SetNumbering(nbrNone);
  q.SetSymbolLeft(5);
  q.SetSymbolTop(7);
  q.SetColumn(2);
  q.SetMatch(true);
  q.SetCode("ABCDEFGH");
  q.SetCount(3);
  ASSERT_EQ(q.Mode(), qrConnect);
  ASSERT_TRUE(q.SymbolDisped());
  const int w = q.SymbolWidthS(), h = q.SymbolHeightS();
  // Three symbols in two columns take two rows. The left and top offsets are added once for the
  // whole picture, not once per symbol.
  EXPECT_EQ(q.Bitmap().size(), QSize(2 * w + 5, 2 * h + 7));
  const QRect cells[3] = {QRect(5, 7, w, h), QRect(5 + w, 7, w, h), QRect(5, 7 + h, w, h)};
  const char* parts[3] = {"ABC", "DEF", "GH"};
  for (int k = 0; k < 3; ++k) {
    const TDecoded d = DecodeImage(q.Bitmap(), cells[k]);
    ASSERT_TRUE(d.Valid) << k;
    EXPECT_EQ(d.Bytes, parts[k]);
    EXPECT_EQ(d.SequenceIndex, k);
    EXPECT_EQ(d.SequenceSize, 3);
  }
  // The fourth cell has no symbol and must stay background.
  EXPECT_TRUE(AllOf(q.Bitmap(), QRect(5 + w, 7 + h, w, h), qRgb(255, 255, 255)));

  // Without matching, the picture shrinks to a single symbol and the offsets no longer count.
  q.SetMatch(false);
  EXPECT_EQ(q.Bitmap().size(), QSize(q.SymbolWidth(), q.SymbolHeight()));
  EXPECT_TRUE(q.SymbolDisped());
}

TEST_F(QRCodeTest, ExtremeLayoutValuesStayInsideThePicture) {
  // The two ends of int would overflow plain sums of offsets, spaces and symbol sizes. The values
  // are applied with matching on, then the single-symbol layout is checked with the same ones.
  for (int v : {INT_MIN, -100000, -13, 0, 9, 100000, INT_MAX}) {
    SCOPED_TRACE(v);
    TQRCode q;
    q.SetCommentUp("up");
    q.SetCommentDown("down");
    q.SetCommentUpLoc(locRight);
    q.SetCommentDownLoc(locCenter);
    q.SetColumn(2);
    q.SetMatch(true);
    q.SetCode("ABCDEFGH");
    q.SetCount(3);
    q.SetSymbolLeft(v);
    q.SetSymbolTop(v);
    q.SetSymbolSpaceUp(v);
    q.SetSymbolSpaceDown(v);
    q.SetSymbolSpaceLeft(v);
    q.SetSymbolSpaceRight(v);
    EXPECT_TRUE(q.SymbolDisped());
    q.SetMatch(false);
    EXPECT_TRUE(q.SymbolDisped());
  }
  TQRCode wide;  // 1024 symbols of 40-H in one column would need gigabytes: not allocated
  wide.SetAutoVersion(true);
  wide.SetEclevel(3);
  wide.SetPxmag(10);
  wide.SetCode(QByteArray(2048, '7'));
  wide.SetColumn(1);
  wide.SetMatch(true);
  wide.SetCount(1024);
  EXPECT_EQ(wide.Count(), 1024);
  // SymbolDisped alone does not promise a picture: here it is true while Bitmap() is null.
  EXPECT_TRUE(wide.SymbolDisped());
  EXPECT_TRUE(wide.Bitmap().isNull());
}

TEST_F(QRCodeTest, NumberingOfComments) {
  // Each band is compared with a single symbol carrying the expected text itself.
  auto make = [](TQRCode& q, const QByteArray& code, int count) {
    // Fixed bands of 20 pixels above and below each symbol hold the comments, so band() can cut
    // them out without touching modules. The differing codes therefore do not disturb the
    // comparison.
    q.SetSymbolSpaceUp(20);
    q.SetSymbolSpaceDown(20);
    q.SetColumn(2);
    q.SetMatch(true);
    q.SetCode(code);
    q.SetCount(count);
  };
  // `k` counts symbols from 1 along the first row. The lower band starts below the upper space and
  // the symbol.
  auto band = [](const TQRCode& q, int k, bool upper) {
    const int top = upper ? 0 : q.SymbolSpaceUp() + q.SymbolHeight();
    return q.Bitmap().copy(QRect((k - 1) * q.SymbolWidthS(), top, q.SymbolWidthS(), 20));
  };
  // With a count of 1 no number is added to the comments, so this picture carries just the given
  // texts.
  auto single = [&](const QString& up, const QString& down) {
    auto q = std::make_unique<TQRCode>();
    q->SetCommentUp(up);
    q->SetCommentDown(down);
    make(*q, "A", 1);
    return q;
  };
  // The upper comment is empty in each case, so it shows the bare number unless numbering is off.
  // nbrIfVoid leaves the non-empty "Lote" alone, while nbrHead and nbrTail put the number before
  // or after it.
  const struct {
    TNumbering Numbering;
    QString Down;
    QString Up1, Down1, Up2, Down2;
  } cases[] = {
      {nbrIfVoid, "", "1", "1", "2", "2"},
      {nbrIfVoid, "Lote", "1", "Lote", "2", "Lote"},
      {nbrHead, "Lote", "1", "1 Lote", "2", "2 Lote"},
      {nbrTail, "Lote", "1", "Lote 1", "2", "Lote 2"},
      {nbrNone, "Lote", "", "Lote", "", "Lote"},
  };
  for (const auto& c : cases) {
    TQRCode q;
    q.SetNumbering(c.Numbering);
    q.SetCommentDown(c.Down);
    make(q, "AB", 2);
    ASSERT_EQ(q.Count(), 2);
    const auto one = single(c.Up1, c.Down1);
    const auto two = single(c.Up2, c.Down2);
    SCOPED_TRACE(c.Down1.toStdString() + "/" + c.Down2.toStdString());
    EXPECT_EQ(band(q, 1, true), band(*one, 1, true));
    EXPECT_EQ(band(q, 1, false), band(*one, 1, false));
    EXPECT_EQ(band(q, 2, true), band(*two, 1, true));
    EXPECT_EQ(band(q, 2, false), band(*two, 1, false));
    EXPECT_EQ(q.CommentDown(), c.Down);  // restored after the repaint
  }
  // The text is really there.
  const auto lote = single("", "Lote");
  EXPECT_FALSE(AllOf(lote->Bitmap(), QRect(0, 20 + lote->SymbolHeight(), lote->SymbolWidthS(), 20),
                     qRgb(255, 255, 255)));
}

TEST_F(QRCodeTest, DebugEncodesWithoutDrawing) {
  TQRCode q;
  q.SetSymbolDebug(true);
  q.SetPxmag(2);
  q.SetCode("debug");
  // Debug mode still encodes and reports success; only the drawing is left out, so the picture is
  // blank but has its normal size.
  EXPECT_TRUE(q.SymbolDisped());
  EXPECT_TRUE(AllOf(q.Bitmap(), q.Bitmap().rect(), qRgb(255, 255, 255)));
  EXPECT_EQ(q.Encoder().size(), 21);
}

TEST_F(QRCodeTest, VersionZeroPicksOnce) {
  TQRCode q;
  // Byte mode fixes the capacities used here: 40 bytes need 3-L (53), and 100 bytes need 5-L
  // (106). Setting version 0 chooses once, so the later, longer code fails until automatic version
  // is switched on.
  q.SetEmode(2);
  q.SetCode(Payload(40));
  q.SetVersion(0);
  EXPECT_EQ(q.Version(), 3);
  q.SetCode(Payload(100));
  EXPECT_EQ(q.Version(), 3);
  EXPECT_FALSE(q.SymbolDisped());
  q.SetAutoVersion(true);
  q.RepaintSymbol();
  EXPECT_EQ(q.Version(), 5);
  EXPECT_TRUE(q.SymbolDisped());
}

TEST_F(QRCodeTest, EventsAndEnabling) {
  TQRCode q;
  std::vector<std::string> log;
  // `name` is copied into the handler, but `log` and `q` are held by reference and must outlive
  // it.
  auto record = [&](const char* name) {
    return [&log, name, &q](TQRCode* sender, bool watch) {
      EXPECT_EQ(sender, &q);
      EXPECT_FALSE(watch);
      log.push_back(name);
    };
  };
  q.OnChangeCode = record("change");
  q.OnPaintSymbol = record("paint");
  q.OnPaintedSymbol = record("painted");
  q.OnChangedCode = record("changed");
  q.SetCode("events");
  EXPECT_EQ(log, (std::vector<std::string>{"change", "paint", "painted", "changed"}));
  log.clear();
  q.SetSymbolEnabled(false);
  // While disabled, the component stores the code without any event. Enabling it paints that
  // stored code, so the change events are not sent later.
  q.SetCode("silent");
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(q.SymbolDisped());
  EXPECT_EQ(q.Bitmap().size(), QSize(29, 29));
  q.SetSymbolEnabled(true);
  EXPECT_EQ(log, (std::vector<std::string>{"paint", "painted"}));
  // Enlarging 29 pixels to 87 gives the decoder exactly 3 pixels per module.
  EXPECT_EQ(DecodeImage(q.Bitmap().scaled(87, 87)).Bytes, "silent");
}

TEST_F(QRCodeTest, EmptyCodeAndEscapes) {
  TQRCode q;
  q.SetCode("");
  EXPECT_TRUE(q.SymbolDisped());
  // One symbol has offsets 0 and 1, and both are 0 for an empty code; index 2 is past the end.
  EXPECT_EQ(q.GetOffset(1), 0);
  EXPECT_THROW((void)q.GetOffset(2), std::out_of_range);
  q.SetBinaryOperation(true);
  q.SetCode("A~0D0A~B");
  EXPECT_EQ(q.Len(), 4);
  EXPECT_FALSE(q.Binary());
  EXPECT_EQ(DecodeImage(q.Bitmap().scaled(87, 87)).Bytes, "A\r\nB");
  // A malformed escape switches the option off and keeps the three characters as they are.
  q.SetCode("~4~");
  EXPECT_FALSE(q.BinaryOperation());
  EXPECT_EQ(q.Len(), 3);
}

}  // namespace
