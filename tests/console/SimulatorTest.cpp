// The offline web client in a real Chromium: what the console relies on of the page (title
// changes, the QR canvas, the renew element, the kept login) and of the page script (every
// command text as the console sends it, the answers' envelope and members, the monitor).
#include "BrowserTest.h"
#include "SimServer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "QRDecode.h"
#include "base/Constant.h"
#include "base/Diversos.h"
#include "model/Classes.h"
#include "model/ConsoleIntake.h"

namespace {

constexpr int kWaitMs = 15000;  // a bound for a loaded machine; the waits end on their event
// These ids have to agree with the accounts the page starts with. The tests count on the group
// holding kMe, kAna and kBruno, with kMe as its only administrator and kCarla outside until a test
// adds her.
const QString kAna = QStringLiteral("5511987654321@c.us");
const QString kBruno = QStringLiteral("5521912345678@c.us");
const QString kCarla = QStringLiteral("5531998765432@c.us");
const QString kMe = QStringLiteral("5511900000001@c.us");
const QString kGroup = QStringLiteral("120363000000000001@g.us");

// A page that keeps what the page writes to its console, as the console host does.
class TSimPage final : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;
  // Raw console lines in order of arrival. Warnings are in here as well as answers, and nothing
  // empties the list by itself, so a test clears it before the step whose output it wants to see.
  QStringList lines;

 protected:
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int,
                                const QString&) override {
    // The level, line number and source are dropped, so a warning and a logged answer look alike
    // and are told apart by their text only.
    lines.append(message);
  }
};

// Gives an empty text when the file cannot be opened. startLoggedIn then fails at its check for
// window.WAPI.sendMessageToID, since running an empty script defines nothing.
QString pageScript() {
  QFile f(QStringLiteral(NUNTIO_SIMULATOR_DIR "/js.abr"));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll());
}

// One server serves the whole suite, while each test has its own profile and page, so a login kept
// in local storage lasts across reloads within a test but never reaches the next one. The helpers
// build on each other: js() runs a script, waitJs() repeats it until it is true, and the envelope
// helpers read what the page logged in between.
class SimulatorPage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    FServer = new TSimServer();
    ASSERT_TRUE(FServer->start()) << FServer->errorString().toStdString();
  }
  static void TearDownTestSuite() {
    delete FServer;
    FServer = nullptr;
  }

  void SetUp() override {
    FProfile = std::make_unique<QWebEngineProfile>();  // off the record: a fresh local storage
    // The page uses the profile without owning it, so the profile is created first and has to
    // outlive the page.
    FPage = std::make_unique<TSimPage>(FProfile.get());
    // Connected before any load, so that even the first title change of a page is counted.
    QObject::connect(FPage.get(), &QWebEnginePage::titleChanged,
                     [this](const QString& t) { FTitles.append(t); });
  }
  void TearDown() override {
    // Page first, then profile: Qt WebEngine expects a profile to be destroyed only when no page
    // uses it any more.
    FPage.reset();
    FProfile.reset();
  }

  // Blocks in a local event loop until the page reports the end of loading. PQuery is appended to
  // the address as it is, so it starts with "?" or is empty. The result is false for a failed load
  // and also when nothing is reported within twice kWaitMs, that is 30 seconds.
  bool load(const QString& PQuery) {
    QEventLoop loop;
    bool ok = false;
    auto c = QObject::connect(FPage.get(), &QWebEnginePage::loadFinished, [&](bool done) {
      ok = done;
      loop.quit();
    });
    // The loop is the timer's context object, so a shot still pending when load() returns is
    // dropped together with the loop.
    QTimer::singleShot(kWaitMs * 2, &loop, &QEventLoop::quit);
    FPage->load(QUrl(FServer->url().toString() + PQuery));
    loop.exec();
    // The handler refers to local variables; left connected, it would write to them at the next
    // load, long after this call has returned.
    QObject::disconnect(c);
    return ok;
  }

  // runJavaScript answers through a callback, so this waits while handling events; console lines
  // and title changes can therefore arrive during any call. The value is that of the script's last
  // expression. A script that throws or gives no value yields an empty QVariant, which reads as
  // false or as an empty text.
  QVariant js(const QString& PScript) {
    QVariant result;
    bool done = false;
    FPage->runJavaScript(PScript, [&](const QVariant& v) {
      result = v;
      done = true;
    });
    QTest::qWaitFor([&] { return done; }, kWaitMs);
    return result;
  }

  // The value travels as JSON text. QJsonDocument wants an array or an object at the top, so the
  // text is wrapped in brackets: 85 becomes [85] and element 0 is the number. For undefined the
  // text is empty, "[]" is parsed, and the result is an undefined QJsonValue.
  QJsonValue jsJson(const QString& PExpression) {
    const QString text = js(QStringLiteral("JSON.stringify(%1)").arg(PExpression)).toString();
    return QJsonDocument::fromJson(QStringLiteral("[%1]").arg(text).toUtf8()).array().at(0);
  }

  // Each try is a full round trip into the page. A condition that throws counts as false, so
  // waiting on objects that a loading page has not defined yet works.
  bool waitJs(const QString& PCondition, int PMs = kWaitMs) {
    return QTest::qWaitFor([&] { return js(PCondition).toBool(); }, PMs);
  }

  // The QR read exactly as the console runs it; returns the data URI the page reported.
  QString readQr() {
    // Clearing makes the first line after the script the one it wrote, so earlier console output
    // is lost to the caller. Any other line that gets in first makes the name check fail and gives
    // an empty text.
    FPage->lines.clear();
    // In this answer "result" is an object with the member AQrCode, whereas the page script's
    // answers carry their result as a text that has to be parsed again.
    FPage->runJavaScript(QStringLiteral(
        R"(var AQrCode = document.getElementsByTagName("canvas")[0].toDataURL("image/png");console.log(JSON.stringify({"name":"getQrCode","result":{AQrCode}}));)"));
    if (!QTest::qWaitFor([&] { return !FPage->lines.isEmpty(); }, kWaitMs)) return {};
    const QJsonObject o = QJsonDocument::fromJson(FPage->lines.first().toUtf8()).object();
    if (o.value(QStringLiteral("name")).toString() != QStringLiteral("getQrCode")) return {};
    return o.value(QStringLiteral("result")).toObject().value(QStringLiteral("AQrCode")).toString();
  }

  // A logged-in page with the page script loaded, its console lines cleared.
  void startLoggedIn(const QString& PMoreQuery = QString()) {
    // A fatal assertion in a helper like this one leaves only the helper: the test is marked
    // failed but its body goes on. The order counts: the title shows that the login has finished,
    // and only then is the page script put in.
    ASSERT_TRUE(load(QStringLiteral("?login=1") + PMoreQuery));
    ASSERT_TRUE(waitJs(QStringLiteral("document.title === 'Simulador Web'")));
    // The page does not load the script by itself; it is injected here, and the typeof check below
    // proves that it has really run.
    js(pageScript());
    ASSERT_TRUE(js(QStringLiteral("typeof window.WAPI.sendMessageToID === 'function'")).toBool());
    // The login and the injection may have left entries in the page's journal of calls, so
    // counting starts from zero here.
    js(QStringLiteral("__nuntioSim.clearCalls()"));
    FPage->lines.clear();
  }

  // Envelopes written to the console since the last clear, with their name.
  QList<QJsonObject> envelopes(const QString& PName) const {
    // Lines that are not JSON parse to an empty object whose name is empty, so warnings drop out
    // without special handling.
    QList<QJsonObject> out;
    for (const QString& line : FPage->lines) {
      const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
      if (o.value(QStringLiteral("name")).toString() == PName) out.append(o);
    }
    return out;
  }

  // True at once if such an envelope is already in the list, so clear the lines first when the
  // answer to a new command is wanted.
  bool waitEnvelope(const QString& PName, int PMs = kWaitMs) {
    return QTest::qWaitFor([&] { return !envelopes(PName).isEmpty(); }, PMs);
  }

  // The result text of envelope PIndex of that name (empty when there is none).
  QString resultText(const QString& PName, int PIndex = 0) const {
    return envelopes(PName).value(PIndex).value(QStringLiteral("result")).toString();
  }

  // The result text of the first envelope of that name, parsed.
  QJsonValue resultOf(const QString& PName) const {
    // The answers are JSON inside JSON: the envelope's "result" is a text such as {"result":85},
    // which is parsed here and gives 85. With no envelope of that name the value is null.
    if (envelopes(PName).isEmpty()) return {};
    return QJsonDocument::fromJson(resultText(PName).toUtf8())
        .object()
        .value(QStringLiteral("result"));
  }

  static inline TSimServer* FServer = nullptr;
  std::unique_ptr<QWebEngineProfile> FProfile;
  std::unique_ptr<TSimPage> FPage;
  // Collects titles across all loads of a test; a test that counts the changes of one load clears
  // it just before.
  QStringList FTitles;
};

TEST_F(SimulatorPage, LoginPageShowsARenewableQrAndReachesTheFourthTitleOnlyAfterTheScan) {
  ASSERT_TRUE(load(QStringLiteral("?login=0")));
  ASSERT_TRUE(waitJs(QStringLiteral("__nuntioSim.qrCount() > 0")));
  // Time for late title changes to show up; without it the check below could pass only because it
  // looked too early.
  QTest::qWait(300);
  EXPECT_LT(FTitles.size(), 4) << FTitles.join(QLatin1Char('|')).toStdString();

  const QString first = readQr();
  EXPECT_TRUE(first.startsWith(QStringLiteral("data:image/png;base64,")));
  // The limit stands for the size below which a host does not take the picture for a login code.
  EXPECT_GT(first.size(), 3000);
  EXPECT_EQ(readQr(), first) << "an unrenewed code stays the same";

  // The console's renew command clicks the first element of class "n9gYh".
  js(QStringLiteral(R"(document.getElementsByClassName("n9gYh")[0].click();)"));
  // Read straight after the click without waiting, so the renewal must already have redrawn the
  // canvas when the click handler returns.
  const QString second = readQr();
  EXPECT_GT(second.size(), 3000);
  EXPECT_NE(second, first);

  // scan() tells whether there was a code to scan: true now, false at the second call below, once
  // the canvas has gone.
  EXPECT_TRUE(js(QStringLiteral("__nuntioSim.scan()")).toBool());
  EXPECT_TRUE(QTest::qWaitFor([&] { return FTitles.size() >= 4; }, kWaitMs))
      << FTitles.join(QLatin1Char('|')).toStdString();
  ASSERT_TRUE(waitJs(QStringLiteral("document.getElementsByTagName('canvas').length === 0")));
  EXPECT_FALSE(js(QStringLiteral("__nuntioSim.scan()")).toBool())
      << "a second scan has nothing to scan";

  // The login is kept: a reload comes back logged in, with four title changes again.
  FTitles.clear();
  // The empty query names no login state, so the page has only its local storage to go by. The
  // profile is still the same, so what the scan stored is there.
  ASSERT_TRUE(load(QString()));
  EXPECT_TRUE(QTest::qWaitFor([&] { return FTitles.size() >= 4; }, kWaitMs))
      << FTitles.join(QLatin1Char('|')).toStdString();
  EXPECT_TRUE(jsJson(QStringLiteral("__nuntioSim.state()"))
                  .toObject()
                  .value(QStringLiteral("loggedIn"))
                  .toBool());
  EXPECT_TRUE(waitJs(QStringLiteral("document.getElementsByTagName('canvas').length === 0")));
}

// What an independent reader makes of a picture (ZXing-C++): the bytes it carries.
std::string ReadWithZxing(const QImage& PImage) {
  // One byte per pixel is what the reader takes. The row length is passed separately because
  // QImage pads rows to a multiple of four bytes: a picture 29 pixels wide has rows of 32 bytes.
  const QImage grey = PImage.convertToFormat(QImage::Format_Grayscale8);
  const TDecoded d =
      DecodeLuminance(grey.constBits(), grey.width(), grey.height(), int(grey.bytesPerLine()));
  // The substitute text cannot equal a login text, so an unreadable picture fails the comparison
  // and says so in the message.
  return d.Valid ? d.Bytes : std::string("<no code>");
}

// The same with zbar for pictures given as files: the text of each, in order (empty when
// zbarimg is not installed). A second reader with a detector and decoder of its own; the
// texts must be printable ASCII, one line each.
QStringList ReadWithZbar(const QStringList& PFiles) {
  const QString zbar = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
  // An empty list means "no second reader", and both callers skip their comparison on it. The
  // time-out below therefore returns a line of text instead, so that it fails the test and does
  // not pass for a missing program.
  if (zbar.isEmpty()) return {};
  QProcess p;
  // With --raw only the decoded text is printed, without the symbol type in front, and -q leaves
  // out the statistics, so each output line is one decoded text.
  p.start(zbar, QStringList{QStringLiteral("--raw"), QStringLiteral("-q")} + PFiles);
  if (!p.waitForFinished(60000)) {
    p.kill();
    p.waitForFinished(5000);
    return {QStringLiteral("<zbarimg did not finish>")};
  }
  // The output ends in a line break, which leaves an empty last element: "a\nb\n" splits into a, b
  // and an empty text. Only that one is removed, so an empty line in the middle still shows as a
  // difference.
  QStringList lines = QString::fromLatin1(p.readAllStandardOutput()).split(QLatin1Char('\n'));
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

QImage PictureOf(const QString& PDataUri) {
  // 22 is the length of "data:image/png;base64,", so only the Base64 part is decoded. Input that
  // is no PNG gives a null image.
  return QImage::fromData(QByteArray::fromBase64(PDataUri.mid(22).toLatin1()), "PNG");
}

// The login code is a real QR symbol of a login text made anew on each renewal: both
// readers decode the picture the console's read takes to exactly that text, the picture
// stays above the size a host expects, and the model's decoding gives a picture of it.
TEST_F(SimulatorPage, LoginCodeIsAQrSymbolOfAFreshLoginText) {
  ASSERT_TRUE(load(QStringLiteral("?login=0")));
  ASSERT_TRUE(waitJs(QStringLiteral("__nuntioSim.qrCount() > 0")));
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QStringList files;
  QStringList texts;
  QStringList uris;
  // Round 0 takes the code the page came up with, round 1 the code after a click on the renew
  // element. The lists then hold both for the comparison after the loop.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    if (round == 1) js(QStringLiteral(R"(document.getElementsByClassName("n9gYh")[0].click();)"));
    // Text and picture are read in two separate calls; they belong together only because nothing
    // renews the code in between.
    const QString text = js(QStringLiteral("__nuntioSim.qrText()")).toString();
    const QString uri = readQr();
    EXPECT_TRUE(text.startsWith(QStringLiteral("sim-login,"))) << text.toStdString();
    EXPECT_GE(text.size(), 150);
    EXPECT_LE(text.size(), 250);
    // Codes 33 to 126, so no blank and no line break. The zbar comparison depends on it, since
    // that reader's output is split by lines.
    for (const QChar c : text)
      EXPECT_TRUE(c.unicode() > 32 && c.unicode() < 127) << text.toStdString();
    ASSERT_TRUE(uri.startsWith(QStringLiteral("data:image/png;base64,")));
    // The prefix is taken off so that the limit applies to the Base64 payload alone.
    EXPECT_GT(uri.size() - 22, 3000);

    const QImage picture = PictureOf(uri);
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), QSize(264, 264));
    EXPECT_EQ(ReadWithZxing(picture), text.toStdString());
    files.append(dir.filePath(QStringLiteral("qr%1.png").arg(round)));
    ASSERT_TRUE(picture.save(files.last()));

    // What the console's intake builds of the line: the picture a host shows.
    ClearLastQrcodeCtr();
    // Rebuilds the line that readQr() has taken apart, in the same shape, so that the model parses
    // what the console would have received.
    const QByteArray line =
        QJsonDocument(
            QJsonObject{{QStringLiteral("name"), QStringLiteral("getQrCode")},
                        {QStringLiteral("result"), QJsonObject{{QStringLiteral("AQrCode"), uri}}}})
            .toJson(QJsonDocument::Compact);
    // Both the object and its Result are checked, since the members read next are reached through
    // both.
    const std::unique_ptr<TQrCodeClass> model = TQrCodeClass::Create(line);
    ASSERT_TRUE(model && model->Result);
    EXPECT_TRUE(model->Result->AQrCodeQuestion());
    EXPECT_EQ(ReadWithZxing(model->Result->AQrCodeImage), text.toStdString());
    texts.append(text);
    uris.append(uri);
  }
  EXPECT_NE(texts.at(1), texts.at(0));
  EXPECT_NE(uris.at(1), uris.at(0));
  // One run of the program for all pictures; it reports in the order of the files, which is the
  // order in which the texts were collected.
  const QStringList zbar = ReadWithZbar(files);
  if (!zbar.isEmpty()) EXPECT_EQ(zbar.join('\n').toStdString(), texts.join('\n').toStdString());

  ASSERT_TRUE(js(QStringLiteral("__nuntioSim.scan()")).toBool());
  // After the scan there is no current code any more, and its text is empty too.
  EXPECT_EQ(js(QStringLiteral("__nuntioSim.qrText()")).toString(), QString());
}

// The page's encoder against both readers: every length up to 400 bytes, both sides of
// every version border up to version 40 (the byte capacities at level M), every mask,
// and bytes beyond ASCII. Each symbol has the smallest version that holds its text.
TEST_F(SimulatorPage, QrEncoderIsReadableAtEveryVersionAndMask) {
  ASSERT_TRUE(load(QStringLiteral("?login=0")));
  ASSERT_TRUE(waitJs(QStringLiteral("typeof SimQr === 'object'")));
  // Indexed by version, with a 0 at index 0 so that version 1 has a lower bound as well. A text
  // belongs to version v when it is longer than entry v-1 and no longer than entry v: 15 bytes
  // exceed 14 and fit 26, so they need version 2.
  static constexpr int kCapacity[41] = {
      0,    14,   26,   42,   62,   84,   106,  122,  152,  180,  213,  251,  287,  331,
      362,  412,  450,  504,  560,  624,  666,  711,  779,  857,  911,  997,  1059, 1125,
      1190, 1264, 1370, 1452, 1538, 1628, 1722, 1809, 1911, 1989, 2099, 2213, 2331};
  // One text to encode. With only the bytes given, the encoder picks the mask and zbar is left
  // out.
  struct Case {
    QByteArray bytes;
    int mask = -1;        // -1: the encoder's choice
    bool second = false;  // read by zbar as well: the version borders and the masks
  };
  std::vector<Case> cases;
  // Makes printable text without blanks or line breaks: codes 33 to 126. As 7 and 94 have no
  // common factor, all 94 characters come up before the sequence repeats. Length 3 with seed 3
  // gives 36, 43 and 50, that is "$+2".
  const auto textOf = [](int PLength, int PSeed) {
    QByteArray t;
    for (int i = 0; i < PLength; ++i) t.append(char(33 + (i * 7 + PSeed) % 94));
    return t;
  };
  // True for the longest text of a version and for the one a byte longer, which needs the next
  // version: 14 and 15, 26 and 27, and so on.
  const auto border = [&](int PLength) {
    for (int v = 1; v <= 40; ++v)
      if (PLength == kCapacity[v] || PLength == kCapacity[v] + 1) return true;
    return false;
  };
  // The length is also the seed, so texts of neighbouring lengths do not just extend each other.
  for (int n = 1; n <= 400; ++n) cases.push_back({textOf(n, n), -1, border(n)});
  // Takes up where the loop above ends. For version 15 the lower border is 362 + 1 = 363, which is
  // already covered, so only 412 is added; from version 16 on both borders are new, starting with
  // 413 and 450.
  for (int v = 15; v <= 40; ++v) {
    if (kCapacity[v - 1] + 1 > 400) cases.push_back({textOf(kCapacity[v - 1] + 1, v), -1, true});
    cases.push_back({textOf(kCapacity[v], v), -1, true});
  }
  // A forced mask tests each pattern by itself, whatever the encoder would have chosen: eight
  // masks at three sizes, 24 cases.
  for (int mask = 0; mask < 8; ++mask)
    for (const int n : {10, 150, 300})  // versions 1, 8 and 13
      cases.push_back({textOf(n, mask), mask, true});
  // Here the number of bytes differs from the number of characters, so the capacity checks below
  // show that UTF-8 bytes are counted. It is not given to zbar, whose output is compared as
  // single-byte text.
  cases.push_back({QStringLiteral("ação, café e pão: \u2713").toUtf8()});

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QStringList files;
  QStringList expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bytes.size() << " bytes, mask " << c.mask);
    // The text contains quotes and backslashes, so it is passed as a one-element JSON array and
    // taken out again with [0]; the JSON writer does the escaping.
    const QString arg = QString::fromUtf8(
        QJsonDocument(QJsonArray{QString::fromUtf8(c.bytes)}).toJson(QJsonDocument::Compact));
    // Both placeholders are filled in one pass, so a percent sign inside the text is not taken for
    // a placeholder. Each row of modules comes back as a text of 0 and 1, which the checks below
    // read by position.
    const QJsonObject symbol =
        jsJson(QStringLiteral("(() => { const s = SimQr.encode(%1[0], %2); return { version: "
                              "s.version, size: s.size, mask: s.mask, rows: s.modules.map((r) => "
                              "Array.from(r).join('')) }; })()")
                   .arg(arg, c.mask < 0 ? QStringLiteral("undefined")
                                        : QStringLiteral("{ mask: %1 }").arg(c.mask)))
            .toObject();
    const int version = symbol.value(QStringLiteral("version")).toInt();
    const int size = symbol.value(QStringLiteral("size")).toInt();
    const QJsonArray rows = symbol.value(QStringLiteral("rows")).toArray();
    ASSERT_GE(version, 1);
    // The side length that belongs to a version: 21 modules for version 1 and 177 for version 40.
    EXPECT_EQ(size, 4 * version + 17);
    ASSERT_EQ(rows.size(), size);
    EXPECT_LE(c.bytes.size(), kCapacity[version]);
    // Together with the check above this proves the smallest version: the text fits this one and
    // is too long for the one before.
    EXPECT_GT(c.bytes.size(), kCapacity[version - 1]);
    if (c.mask >= 0) EXPECT_EQ(symbol.value(QStringLiteral("mask")).toInt(), c.mask);
    std::vector<QString> grid;
    for (const QJsonValue& r : rows) grid.push_back(r.toString());
    // Decodes straight from the modules, x being the column and y the row. No picture has to be
    // located first, so a failure here points at the encoding itself.
    const TDecoded d = DecodeModules(
        size, [&](int x, int y) { return grid[std::size_t(y)].at(x) == QLatin1Char('1'); });
    EXPECT_TRUE(d.Valid);
    EXPECT_EQ(d.Bytes, c.bytes.toStdString());
    EXPECT_EQ(d.EcLevel, "M");
    if (c.second) {
      // Leaves a quiet zone of four light modules on every side, hence size + 8. Version 1 gives
      // 29 by 29 pixels, and the scaling below makes that 87 by 87.
      QImage img(size + 8, size + 8, QImage::Format_Grayscale8);
      img.fill(255);
      for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
          if (grid[std::size_t(y)].at(x) == QLatin1Char('1'))
            img.setPixel(x + 4, y + 4, qRgb(0, 0, 0));
      // The running number is the count of files so far, so names are unique, and the list keeps
      // the same order as the expected texts.
      files.append(dir.filePath(QStringLiteral("v%1.png").arg(files.size())));
      // Three pixels per module; scaled() does not smooth by default, so the module edges stay
      // sharp.
      ASSERT_TRUE(img.scaled(img.size() * 3).save(files.last()));
      expected.append(QString::fromLatin1(c.bytes));
    }
  }
  const QStringList zbar = ReadWithZbar(files);
  if (!zbar.isEmpty()) EXPECT_EQ(zbar.join('\n').toStdString(), expected.join('\n').toStdString());
}

TEST_F(SimulatorPage, LogoutCommandForgetsTheLogin) {
  startLoggedIn();
  FTitles.clear();
  // The reload keeps the address, "?login=1" included, and the QR code is expected all the same:
  // after the storage has been cleared, that query must not log the page in again.
  js(QStringLiteral("localStorage.clear(); location.reload();"));
  // The typeof test keeps the condition false while the reloaded page has not set up its object
  // yet.
  ASSERT_TRUE(
      waitJs(QStringLiteral("typeof __nuntioSim === 'object' && __nuntioSim.qrCount() > 0")));
  EXPECT_FALSE(jsJson(QStringLiteral("__nuntioSim.state()"))
                   .toObject()
                   .value(QStringLiteral("loggedIn"))
                   .toBool());
  EXPECT_GT(readQr().size(), 3000);
}

// Every command text as the console fills it; each must run as it stands, record its call
// and, where the console expects one, answer under the right name.
TEST_F(SimulatorPage, EveryCommandTextRunsAndAnswersUnderItsName) {
  startLoggedIn();
  const QString png = QStringLiteral(
      "data:image/"
      "png;base64,"
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJg"
      "gg==");
  // One command and what it has to cause. The answer's name often differs from the function's, as
  // with getDelivered, which answers as getIsDelivered, so both are given.
  struct Case {
    QString script;
    QString fn;      // the recorded WAPI function
    QString answer;  // expected envelope name; empty: none expected
  };
  // All cases run one after the other in the same page and their effects stay: the name and status
  // set here are read back after the loop, and the last case leaves a monitor running.
  const Case cases[] = {
      {QStringLiteral("WAPI.isLoggedIn();"), QStringLiteral("isLoggedIn"), {}},
      {QStringLiteral("window.WAPI.getBatteryLevel();"), QStringLiteral("getBatteryLevel"),
       QStringLiteral("getBatteryLevel")},
      {QStringLiteral("window.WAPI.getAllContacts();"), QStringLiteral("getAllContacts"),
       QStringLiteral("getAllContacts")},
      {QStringLiteral("window.WAPI.getAllGroups();"), QStringLiteral("getAllGroups"),
       QStringLiteral("getAllGroups")},
      {QStringLiteral("window.WAPI.getAllChats();"), QStringLiteral("getAllChats"),
       QStringLiteral("getAllChats")},
      {QStringLiteral(
           R"(window.WAPI.getUnreadMessages(includeMe="True", includeNotifications="True", use_unread_count="True");)"),
       QStringLiteral("getUnreadMessages"), QStringLiteral("getUnreadMessages")},
      {QStringLiteral("getMyNumber();"), QStringLiteral("getMyNumber"),
       QStringLiteral("getMyNumber")},
      {QStringLiteral("window.WAPI.getDelivered();"), QStringLiteral("getDelivered"),
       QStringLiteral("getIsDelivered")},
      {QStringLiteral("window.WAPI.isConnected();"), QStringLiteral("isConnected"),
       QStringLiteral("GetCheckIsConnected")},
      {QStringLiteral("window.WAPI.getMe();"), QStringLiteral("getMe"), QStringLiteral("GetMe")},
      {QStringLiteral(R"(window.WAPI.teste("%1media/avatar.png");)")
           .arg(FServer->baseUrl().toString()),
       QStringLiteral("teste"), QStringLiteral("GetProfilePicThumb")},
      {QStringLiteral(
           R"(window.WAPI.isValidNumber("5511987654321@c.us").then(result => SetConsoleMessage("GetCheckIsValidNumber", JSON.stringify(result))).catch(error => SetConsoleMessage("GetCheckIsValidNumber", JSON.stringify(error)));)"),
       QStringLiteral("isValidNumber"), QStringLiteral("GetCheckIsValidNumber")},
      {QStringLiteral(R"(window.WAPI.checkNumberStatus("5521912345678@c.us");)"),
       QStringLiteral("checkNumberStatus"), QStringLiteral("NewCheckIsValidNumber")},
      {QStringLiteral(R"(window.WAPI.getStatus("5531998765432@c.us");)"),
       QStringLiteral("getStatus"), QStringLiteral("GetStatusMessage")},
      {QStringLiteral(R"(window.WAPI.getGroupParticipantIDs("120363000000000001@g.us");)"),
       QStringLiteral("getGroupParticipantIDs"), QStringLiteral("getAllGroupContacts")},
      {QStringLiteral(R"(window.WAPI.getGroupAdmins("120363000000000001@g.us");)"),
       QStringLiteral("getGroupAdmins"), QStringLiteral("getAllGroupAdmins")},
      {QStringLiteral(R"(window.WAPI.getGroupInviteLink("120363000000000001@g.us");)"),
       QStringLiteral("getGroupInviteLink"), QStringLiteral("GetGroupInviteLink")},
      {QStringLiteral(
           R"(Store.WapQuery.sendChatstateComposing("5511987654321@c.us");window.WAPI.sendMessageToID("5511987654321@c.us","oi"))"),
       QStringLiteral("sendMessageToID"),
       {}},
      {QStringLiteral(
           R"(Store.WapQuery.sendChatstateComposing("5511987654321@c.us");window.WAPI.sendImage("%1","5511987654321@c.us", "foto.png", "legenda"))")
           .arg(png),
       QStringLiteral("sendImage"),
       {}},
      {QStringLiteral(
           R"(Store.WapQuery.sendChatstateComposing("5511987654321@c.us");window.WAPI.sendLinkWithAutoPreview("5511987654321@c.us", "https://example.org/video", "veja"))"),
       QStringLiteral("sendLinkWithAutoPreview"),
       {}},
      {QStringLiteral(
           R"(Store.WapQuery.sendChatstateComposing("5511987654321@c.us");window.WAPI.sendLocation("5511987654321@c.us", "-23.5505", "-46.6333", "aqui"))"),
       QStringLiteral("sendLocation"),
       {}},
      // The typing indication goes to the shared contact's bare number; the card must still go.
      {QStringLiteral(
           R"(Store.WapQuery.sendChatstateComposing("5521912345678");window.WAPI.sendVCard("5511987654321@c.us","BEGIN:VCARD\nVERSION:3.0\nN:;0;;;\nFN:Bruno\nTEL;type=CELL;waid=5521912345678:5521912345678\nEND:VCARD");)"),
       QStringLiteral("sendVCard"),
       {}},
      {QStringLiteral(R"(window.WAPI.sendSeen("5511987654321@c.us"))"),
       QStringLiteral("sendSeen"),
       {}},
      {QStringLiteral(R"(window.WAPI.setMyName("Novo Nome");)"), QStringLiteral("setMyName"), {}},
      {QStringLiteral(R"(window.WAPI.setMyStatus("Ocupado");)"), QStringLiteral("setMyStatus"), {}},
      {QStringLiteral(R"(window.WAPI.clearChat("5511987654321@c.us");)"),
       QStringLiteral("clearChat"),
       {}},
      {QStringLiteral("stopMonitor();"), QStringLiteral("stopMonitor"), {}},
      {QStringLiteral("startMonitor(intervalSeconds=30)"), QStringLiteral("startMonitor"), {}},
  };
  for (const Case& c : cases) {
    // Lines and journal are emptied for each case, so that an answer or a call left over from the
    // previous one cannot satisfy the checks.
    FPage->lines.clear();
    js(QStringLiteral("__nuntioSim.clearCalls()"));
    js(c.script);
    // The recorded call must be exactly one: zero means that the text broke off before reaching
    // the function, two that it ran twice.
    EXPECT_TRUE(waitJs(QStringLiteral("__nuntioSim.callsOf('%1').length === 1").arg(c.fn), 2000))
        << c.script.toStdString();
    if (!c.answer.isEmpty()) {
      EXPECT_TRUE(waitEnvelope(c.answer, 2000)) << c.script.toStdString() << "\n"
                                                << FPage->lines.join('\n').toStdString();
      // The result has to be a text even where the value is a number or a list, since the console
      // parses it a second time.
      for (const QJsonObject& e : envelopes(c.answer)) {
        EXPECT_TRUE(e.value(QStringLiteral("result")).isString()) << c.answer.toStdString();
      }
    } else {
      // With no answer to wait for, a short pause gives a warning the chance to appear. The page
      // reports a failed command in a line that starts with "WAPI." and the function's name.
      QTest::qWait(50);
      for (const QString& line : FPage->lines) {
        EXPECT_FALSE(line.startsWith(QStringLiteral("WAPI.")))
            << c.script.toStdString() << ": " << line.toStdString();
      }
    }
  }
  // Stops the monitor that the last case started, so that it does not write reports among the
  // answers read below.
  js(QStringLiteral("stopMonitor()"));

  // Every send was recorded with its arguments and really left the account.
  EXPECT_EQ(jsJson(QStringLiteral("__nuntioSim.state().pushname")).toString(),
            QStringLiteral("Novo Nome"));
  FPage->lines.clear();
  js(QStringLiteral("window.WAPI.getMe();"));
  ASSERT_TRUE(waitEnvelope(QStringLiteral("GetMe")));
  const QJsonObject me = resultOf(QStringLiteral("GetMe")).toObject();
  EXPECT_EQ(me.value(QStringLiteral("me")).toString(), kMe);
  EXPECT_EQ(me.value(QStringLiteral("pushname")).toString(), QStringLiteral("Novo Nome"));
  EXPECT_EQ(
      me.value(QStringLiteral("status")).toObject().value(QStringLiteral("status")).toString(),
      QStringLiteral("Ocupado"));
  EXPECT_FALSE(me.value(QStringLiteral("serverToken")).toString().isEmpty());
  EXPECT_FALSE(me.value(QStringLiteral("phone"))
                   .toObject()
                   .value(QStringLiteral("device_model"))
                   .toString()
                   .isEmpty());
}

// The console cuts and reads some results by position and by text surgery; their exact form
// matters.
TEST_F(SimulatorPage, AnswersHaveTheFormsTheConsoleReads) {
  startLoggedIn();
  // Everything is sent in one script. The number check is called twice on purpose, with a known
  // contact and with the bare "123", so its two answers are told apart by their index.
  js(QStringLiteral(
         "window.WAPI.getMe(); window.WAPI.getStatus(\"%1\"); "
         "window.WAPI.checkNumberStatus(\"%2\");"
         "window.WAPI.checkNumberStatus(\"123\"); window.WAPI.getAllGroups(); "
         "window.WAPI.getGroupAdmins(\"%3\");"
         "window.WAPI.getGroupParticipantIDs(\"%3\"); getMyNumber(); window.WAPI.getBatteryLevel();"
         "window.WAPI.teste(\"%4media/avatar.png\"); window.WAPI.getGroupInviteLink(\"%3\");")
         .arg(kCarla, kBruno, kGroup, FServer->baseUrl().toString()));
  // The picture has to be fetched first, and the invite link is the last command sent. The checks
  // that follow read the other answers without waiting, so those have to be in by the time these
  // two are.
  ASSERT_TRUE(waitEnvelope(QStringLiteral("GetProfilePicThumb")));
  ASSERT_TRUE(waitEnvelope(QStringLiteral("GetGroupInviteLink")));
  // Objects the console reads after cutting {"result": and the closing brace.
  for (const QString& name : {QStringLiteral("GetMe"), QStringLiteral("GetStatusMessage"),
                              QStringLiteral("NewCheckIsValidNumber")}) {
    // The prefix {"result": is 10 characters long. Cutting it off together with the last brace
    // leaves the inner object: {"result":{"id":1}} becomes {"id":1}.
    const QString r = resultText(name);
    EXPECT_TRUE(r.startsWith(QStringLiteral("{\"result\":{"))) << r.toStdString();
    EXPECT_TRUE(QJsonDocument::fromJson(r.mid(10).chopped(1).toUtf8()).isObject())
        << r.toStdString();
  }
  EXPECT_EQ(resultText(QStringLiteral("GetStatusMessage")),
            QStringLiteral("{\"result\":{\"id\":\"%1\",\"status\":\"Em reunião\"}}").arg(kCarla));
  EXPECT_EQ(resultText(QStringLiteral("NewCheckIsValidNumber")),
            QStringLiteral("{\"result\":{\"id\":\"%1\",\"valid\":true}}").arg(kBruno));
  // The second answer, for "123": the page completes a bare number to an id ending in @c.us and
  // then reports it as not valid.
  EXPECT_EQ(resultText(QStringLiteral("NewCheckIsValidNumber"), 1),
            QStringLiteral("{\"result\":{\"id\":\"123@c.us\",\"valid\":false}}"));
  EXPECT_EQ(resultText(QStringLiteral("getAllGroups")),
            QStringLiteral("{\"result\":[\"%1\"]}").arg(kGroup));
  EXPECT_EQ(resultText(QStringLiteral("getAllGroupAdmins")),
            QStringLiteral("{\"result\":[\"%1\"]}").arg(kMe));
  // Unlike the list of administrators above, the participants come as a text that contains a JSON
  // array, so the quotes are escaped once more. Their order counts as well.
  EXPECT_EQ(
      resultText(QStringLiteral("getAllGroupContacts")),
      QStringLiteral("{\"result\":\"[\\\"%1\\\",\\\"%2\\\",\\\"%3\\\"]\"}").arg(kMe, kAna, kBruno));
  EXPECT_EQ(resultText(QStringLiteral("getMyNumber")),
            QStringLiteral("{\"result\":\"%1\"}").arg(kMe));
  EXPECT_EQ(resultText(QStringLiteral("getBatteryLevel")), QStringLiteral("{\"result\":85}"));
  // The picture: 33 characters of prefix, then the Base64 PNG, then the closing quote and brace.
  const QString pic = resultText(QStringLiteral("GetProfilePicThumb"));
  ASSERT_TRUE(pic.startsWith(QStringLiteral("{\"result\":\"data:image/png;base64,")))
      << pic.left(60).toStdString();
  EXPECT_TRUE(pic.endsWith(QStringLiteral("\"}")));
  // 33 is made up of 10 characters for {"result":, one quote and the 22 of the data URI prefix.
  // The two characters dropped at the end are the closing quote and brace.
  const QByteArray png = QByteArray::fromBase64(pic.mid(33).chopped(2).toLatin1());
  EXPECT_TRUE(png.startsWith("\x89PNG")) << "payload is a PNG";
  EXPECT_EQ(resultText(QStringLiteral("GetGroupInviteLink")),
            QStringLiteral("{\"result\":\"https://chat.sim.invalid/SimTeste0001\"}"));
  // Every result is a JSON text.
  for (const QString& line : FPage->lines) {
    const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
    if (!o.value(QStringLiteral("result")).isString()) continue;
    QJsonParseError error;
    // Wrapped in brackets because the parser wants an array or an object at the top, while a
    // result may be a bare value.
    QJsonDocument::fromJson("[" + o.value(QStringLiteral("result")).toString().toUtf8() + "]",
                            &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << line.left(120).toStdString();
  }

  // An unreadable picture still answers, with an empty payload.
  FPage->lines.clear();
  js(QStringLiteral(R"(window.WAPI.teste("http://127.0.0.1:1/nothing.png");)"));
  ASSERT_TRUE(waitEnvelope(QStringLiteral("GetProfilePicThumb")));
  EXPECT_TRUE(resultText(QStringLiteral("GetProfilePicThumb"))
                  .startsWith(QStringLiteral("{\"result\":\"data:image/png;base64,")));
}

// The page address may choose the other form of the results whose shape is left open: the
// value's own JSON text in place of {"result": value}.
TEST_F(SimulatorPage, PlainResultsAreTheValuesOwnJsonText) {
  // The option goes into the page address, so it has to be there at loading time and holds for the
  // whole test.
  startLoggedIn(QStringLiteral("&results=plain"));
  js(QStringLiteral("window.WAPI.getGroupInviteLink(\"%1\"); window.WAPI.getAllGroups();")
         .arg(kGroup));
  ASSERT_TRUE(waitEnvelope(QStringLiteral("GetGroupInviteLink")));
  ASSERT_TRUE(waitEnvelope(QStringLiteral("getAllGroups")));
  // Only the quoted link, without the {"result": ...} around it; the list of groups checked next
  // keeps the wrapping in spite of the option.
  EXPECT_EQ(resultText(QStringLiteral("GetGroupInviteLink")),
            QStringLiteral("\"https://chat.sim.invalid/SimTeste0001\""));
  // Results whose form the console reads by position keep it.
  EXPECT_EQ(resultText(QStringLiteral("getAllGroups")),
            QStringLiteral("{\"result\":[\"%1\"]}").arg(kGroup));
}

TEST_F(SimulatorPage, EscapedMessageTextsArriveWhole) {
  startLoggedIn();
  // As the console fills them: CR LF as \n, quotes escaped, a lone LF as <br>, backslashes doubled.
  js(QStringLiteral(
      R"(Store.WapQuery.sendChatstateComposing("5511987654321@c.us");window.WAPI.sendMessageToID("5511987654321@c.us","linha 1\nele disse \"oi\"<br>C:\\pasta\\n ');alert(1);//"))"));
  ASSERT_TRUE(waitJs(QStringLiteral("__nuntioSim.callsOf('sendMessageToID').length === 1")));
  // The arguments of the first recorded call as an array: element 0 is the chat, element 1 the
  // message text.
  const QJsonArray args =
      jsJson(QStringLiteral("__nuntioSim.callsOf('sendMessageToID')[0]")).toArray();
  EXPECT_EQ(args.at(0).toString(), kAna);
  // In the arrived text "\\n" is a backslash followed by the letter n, since the command had the
  // backslash doubled, while the "\n" after "linha 1" is a real line break. The quotes and the
  // call to alert are plain characters of the message.
  EXPECT_EQ(args.at(1).toString(),
            QStringLiteral("linha 1\nele disse \"oi\"<br>C:\\pasta\\n ');alert(1);//"));
  // One typing call means that the first half of the command ran once and the message text did not
  // cut the second half short.
  EXPECT_EQ(
      jsJson(QStringLiteral("__nuntioSim.callsOf('sendChatstateComposing')")).toArray().size(), 1);
}

// The chats of one unread-messages envelope, parsed.
QJsonArray UnreadChatsOf(const QJsonObject& PEnvelope) {
  // Unpacks the two layers as resultOf() does, but for a given envelope, because the monitor
  // writes many under the same name and the tests have to tell them apart.
  return QJsonDocument::fromJson(PEnvelope.value(QStringLiteral("result")).toString().toUtf8())
      .object()
      .value(QStringLiteral("result"))
      .toArray();
}

// The ids of the messages of every chat of an envelope, in order.
QStringList UnreadIdsOf(const QJsonObject& PEnvelope) {
  // Counting these ids tells whether a report is complete, and comparing the lists tells whether
  // two reports carry the same messages in the same order.
  QStringList ids;
  for (const QJsonValue& c : UnreadChatsOf(PEnvelope))
    for (const QJsonValue& m : c.toObject().value(QStringLiteral("messages")).toArray())
      ids.append(m.toObject().value(QStringLiteral("id")).toString());
  return ids;
}

// The monitor reports, on every tick, the chats with unread messages until the host marks
// them read; getUnreadMessages answers the same; a lost connection is reported once.
TEST_F(SimulatorPage, MonitorReportsUnreadChatsUntilReadAndALostConnection) {
  startLoggedIn();
  // Five ticks a second, so that several reports fit into the short waits below.
  js(QStringLiteral("startMonitor(intervalSeconds=0.2)"));
  // The whole console line of a report with nothing unread. It is compared character by character,
  // so the order of the members and the escaping are tested too.
  const QString empty =
      QStringLiteral(R"({"name":"getUnreadMessages","result":"{\"result\":[]}"})");
  // The page has no view, so it is hidden; the monitor keeps its pace all the same.
  QTest::qWait(2000);
  // Two seconds hold about ten ticks; asking for six leaves room for a slow machine and still
  // fails if the timer of a hidden page is slowed to one tick a second.
  EXPECT_GE(FPage->lines.count(empty), 6) << FPage->lines.join('\n').toStdString();

  // One message of each kind, from a contact; the media ones point at the loopback server.
  const QStringList types = {
      QStringLiteral("chat"),    QStringLiteral("image"),    QStringLiteral("video"),
      QStringLiteral("audio"),   QStringLiteral("ptt"),      QStringLiteral("document"),
      QStringLiteral("sticker"), QStringLiteral("location"), QStringLiteral("vcard")};
  // Each delivery is a round trip of its own, so ticks in between report some of the messages
  // only. That is why waitFull looks for a report with all nine.
  for (const QString& t : types)
    js(QStringLiteral("__nuntioSim.deliver('%1', '%2', 'bom dia')").arg(t, kBruno));
  // A tick after the last delivery reports all of them; the ticks after it report the
  // same chat with the same messages again, since nobody marked it read.
  QJsonObject full;
  // Keeps the latest report that holds every message. It returns at once while "full" still has a
  // value, so "full" must be reset before waiting for another.
  const auto waitFull = [&] {
    return QTest::qWaitFor(
        [&] {
          for (const QJsonObject& e : envelopes(QStringLiteral("getUnreadMessages")))
            if (UnreadIdsOf(e).size() == types.size()) full = e;
          return !full.isEmpty();
        },
        kWaitMs);
  };
  FPage->lines.clear();
  ASSERT_TRUE(waitFull()) << FPage->lines.join('\n').toStdString();
  const QStringList ids = UnreadIdsOf(full);
  for (int again = 0; again < 2; ++again) {
    FPage->lines.clear();
    // Without this reset the wait would succeed on the old report and would prove nothing about
    // the next tick.
    full = {};
    ASSERT_TRUE(waitFull()) << "reported again at the next tick";
    EXPECT_EQ(UnreadIdsOf(full), ids);
  }
  // Asking twice shows that reading the unread messages does not mark them read: both answers hold
  // the same ids.
  for (int asked = 0; asked < 2; ++asked) {
    FPage->lines.clear();
    js(QStringLiteral(
        R"(window.WAPI.getUnreadMessages(includeMe="True", includeNotifications="True", use_unread_count="True");)"));
    ASSERT_TRUE(waitEnvelope(QStringLiteral("getUnreadMessages")));
    EXPECT_EQ(UnreadIdsOf(envelopes(QStringLiteral("getUnreadMessages")).first()), ids)
        << "asked " << asked + 1 << " times";
  }

  QList<QJsonObject> messages;
  const QJsonArray chats = UnreadChatsOf(full);
  // All nine messages come from one contact, so they have to be gathered in a single chat.
  ASSERT_EQ(chats.size(), 1);
  for (const QJsonValue& c : chats) {
    const QJsonObject chat = c.toObject();
    EXPECT_EQ(chat.value(QStringLiteral("id")).toString(), kBruno);
    EXPECT_FALSE(chat.value(QStringLiteral("isGroup")).toBool());
    EXPECT_FALSE(chat.value(QStringLiteral("contact"))
                     .toObject()
                     .value(QStringLiteral("profilePicThumb"))
                     .toString()
                     .isEmpty());
    for (const QJsonValue& m : chat.value(QStringLiteral("messages")).toArray())
      messages.append(m.toObject());
  }
  ASSERT_EQ(messages.size(), types.size());
  QNetworkAccessManager nam;
  // The messages stand in the order of delivery, so index i belongs to types[i]. Index 0 is the
  // chat text, 1 to 6 are the media kinds, 7 is the location and 8 the contact card.
  for (int i = 0; i < types.size(); ++i) {
    const QJsonObject m = messages[i];
    EXPECT_EQ(m.value(QStringLiteral("type")).toString(), types[i]);
    EXPECT_EQ(
        m.value(QStringLiteral("sender")).toObject().value(QStringLiteral("pushname")).toString(),
        QStringLiteral("Bruno"));
    EXPECT_FALSE(
        m.value(QStringLiteral("sender")).toObject().value(QStringLiteral("isMe")).toBool());
    // From "image" at 1 up to "sticker" at 6; adding to or reordering the list of types changes
    // these limits and the fixed indexes used after the loop.
    const bool media = i >= 1 && i <= 6;
    if (types[i] == QStringLiteral("chat"))
      EXPECT_EQ(m.value(QStringLiteral("body")).toString(), QStringLiteral("bom dia"));
    if (!media) continue;
    EXPECT_FALSE(m.value(QStringLiteral("mediaKey")).toString().isEmpty())
        << types[i].toStdString();
    EXPECT_FALSE(m.value(QStringLiteral("mimetype")).toString().isEmpty());
    EXPECT_TRUE(m.value(QStringLiteral("mediaData")).isObject());
    // The address is really fetched below: host, download and a minimum size are checked, so a
    // link that only looks right does not pass.
    const QUrl url(m.value(QStringLiteral("deprecatedMms3Url")).toString());
    EXPECT_EQ(url.host(), QStringLiteral("127.0.0.1")) << url.toString().toStdString();
    // The reply is owned here and destroyed at the end of each round, before the manager that made
    // it.
    std::unique_ptr<QNetworkReply> reply(nam.get(QNetworkRequest(url)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return reply->isFinished(); }, kWaitMs));
    EXPECT_EQ(reply->error(), QNetworkReply::NoError) << url.toString().toStdString();
    EXPECT_GT(reply->readAll().size(), 100);
  }
  const QJsonObject location = messages[7];
  EXPECT_NE(location.value(QStringLiteral("lat")).toDouble(), 0.0);
  EXPECT_TRUE(messages[8]
                  .value(QStringLiteral("body"))
                  .toString()
                  .startsWith(QStringLiteral("BEGIN:VCARD")) ||
              messages[8].value(QStringLiteral("body")).toString() == QStringLiteral("bom dia"));

  // Marked read, the chat is reported no more, by the monitor or when asked.
  js(QStringLiteral(R"(window.WAPI.sendSeen("%1"))").arg(kBruno));
  // The monitor may still have a report of the old state under way, so the first empty one is
  // awaited and the lines are cleared before counting begins.
  ASSERT_TRUE(QTest::qWaitFor([&] { return FPage->lines.contains(empty); }, kWaitMs));
  FPage->lines.clear();
  js(QStringLiteral(
      R"(window.WAPI.getUnreadMessages(includeMe="True", includeNotifications="True", use_unread_count="True");)"));
  // About six ticks, besides the answer to the direct question; from here on not one report may
  // contain a chat.
  QTest::qWait(1200);
  EXPECT_GE(FPage->lines.count(empty), 2);
  for (const QJsonObject& e : envelopes(QStringLiteral("getUnreadMessages")))
    EXPECT_TRUE(UnreadChatsOf(e).isEmpty()) << "reported after it was marked read";

  // A lost connection is reported once, as false.
  FPage->lines.clear();
  js(QStringLiteral("__nuntioSim.dropConnection()"));
  ASSERT_TRUE(waitEnvelope(QStringLiteral("OnChangeConnect")));
  EXPECT_EQ(resultText(QStringLiteral("OnChangeConnect")), QStringLiteral(R"({"result":false})"));
  FPage->lines.clear();
  // Three ticks' worth of time: enough for a repeated loss report, or for an unread report that
  // should not be there, to turn up.
  QTest::qWait(600);
  EXPECT_TRUE(envelopes(QStringLiteral("OnChangeConnect")).isEmpty()) << "reported once";
  EXPECT_FALSE(FPage->lines.contains(empty)) << "no unread reports while the connection is down";
  js(QStringLiteral("stopMonitor()"));
}

TEST_F(SimulatorPage, GroupAndOwnMessagesCarryTheirMarks) {
  startLoggedIn();
  // Two deliveries in one script: one to the group without a sender given, and one in a private
  // chat marked as written by the account itself.
  js(QStringLiteral("__nuntioSim.deliver('chat', '%1', 'oi grupo'); __nuntioSim.deliver('chat', "
                    "'%2', 'do telefone', {fromMe: true});")
         .arg(kGroup, kAna));
  js(QStringLiteral(
      R"(window.WAPI.getUnreadMessages(includeMe="True", includeNotifications="True", use_unread_count="True");)"));
  ASSERT_TRUE(waitEnvelope(QStringLiteral("getUnreadMessages")));
  const QJsonArray chats = resultOf(QStringLiteral("getUnreadMessages")).toArray();
  ASSERT_EQ(chats.size(), 2);
  // The order of the two chats is not assumed; each is recognised by its id.
  for (const QJsonValue& v : chats) {
    const QJsonObject chat = v.toObject();
    const QJsonObject m = chat.value(QStringLiteral("messages")).toArray().at(0).toObject();
    if (chat.value(QStringLiteral("id")).toString() == kGroup) {
      EXPECT_TRUE(chat.value(QStringLiteral("isGroup")).toBool());
      EXPECT_EQ(chat.value(QStringLiteral("kind")).toString(), QStringLiteral("group"));
      EXPECT_TRUE(m.value(QStringLiteral("isGroupMsg")).toBool());
      // A group message names the member who wrote it, not the group. No author was given at
      // delivery, and the page is expected to take this contact.
      EXPECT_EQ(m.value(QStringLiteral("sender")).toObject().value(QStringLiteral("id")).toString(),
                kAna);
    } else {
      EXPECT_TRUE(
          m.value(QStringLiteral("sender")).toObject().value(QStringLiteral("isMe")).toBool());
    }
  }
}

TEST_F(SimulatorPage, PhoneLogoutReportsTheLossAndReturnsToTheQr) {
  startLoggedIn();
  // A slow tick of five seconds, well inside the 15 seconds the wait below allows, so the loss is
  // seen whether it is reported at once or at the next tick.
  js(QStringLiteral("startMonitor(intervalSeconds=5)"));
  js(QStringLiteral("__nuntioSim.logoutFromPhone()"));
  ASSERT_TRUE(waitEnvelope(QStringLiteral("OnChangeConnect")));
  EXPECT_EQ(resultText(QStringLiteral("OnChangeConnect")), QStringLiteral(R"({"result":false})"));
  ASSERT_TRUE(waitJs(QStringLiteral("__nuntioSim.qrCount() > 0")));
  EXPECT_GT(readQr().size(), 3000);
  // The stored login has to be gone as well, otherwise the next reload would come back logged in.
  EXPECT_TRUE(js(QStringLiteral("localStorage.getItem('nuntioSim.login') === null")).toBool());
  js(QStringLiteral("stopMonitor()"));
}

// The follow-ups the group command texts schedule answer with the changed lists.
TEST_F(SimulatorPage, GroupCommandsChangeTheGroupsTheirFollowUpsReport) {
  startLoggedIn();
  // The follow-up is set for three seconds later and js() returns right away. The other changes
  // are made within that time, so the list it reports already includes them.
  js(QStringLiteral(
         R"(window.WAPI.addParticipant("%1", "%2");setTimeout(function(){ window.WAPI.getGroupParticipantIDs("%1"); }, 3000);)")
         .arg(kGroup, kCarla));
  js(QStringLiteral(
         R"(window.WAPI.promoteParticipant("%1", "%2");setTimeout(function(){ window.WAPI.getGroupAdmins("%1"); }, 3000);)")
         .arg(kGroup, kAna));
  // This command has no follow-up of its own; its effect shows in the participants reported by the
  // first command.
  js(QStringLiteral(R"(window.WAPI.removeParticipant("%1", "%2");)").arg(kGroup, kBruno));
  js(QStringLiteral(
         R"(window.WAPI.createGroup("Novo Grupo", "%1");setTimeout(function(){ window.WAPI.getAllGroups(); }, 3000);)")
         .arg(kBruno));
  js(QStringLiteral(R"(window.WAPI.joinGroupViaLink("https://chat.sim.invalid/SimConvite0001");)"));
  // This follow-up was scheduled last, so its wait covers the three seconds and the other two are
  // due by then; they get a short margin only.
  ASSERT_TRUE(waitEnvelope(QStringLiteral("getAllGroups"), 6000));
  ASSERT_TRUE(waitEnvelope(QStringLiteral("getAllGroupContacts"), 2000));
  ASSERT_TRUE(waitEnvelope(QStringLiteral("getAllGroupAdmins"), 2000));

  const QString participants = resultOf(QStringLiteral("getAllGroupContacts")).toString();
  // Bruno was removed and Carla comes at the end, where new participants are added.
  EXPECT_EQ(participants, QStringLiteral("[\"%1\",\"%2\",\"%3\"]").arg(kMe, kAna, kCarla));
  const QJsonArray admins = resultOf(QStringLiteral("getAllGroupAdmins")).toArray();
  EXPECT_EQ(admins.size(), 2);
  EXPECT_EQ(admins.at(1).toString(), kAna);
  const QJsonArray groups = resultOf(QStringLiteral("getAllGroups")).toArray();
  EXPECT_EQ(groups.size(), 3) << "seed group, the new one and the joined one";

  // Leaving, demoting, deleting and revoking show in the state the answers come from.
  const QJsonArray before = jsJson(QStringLiteral("__nuntioSim.state().groups")).toArray();
  // The id of the created group is made by the page, so it is looked up in the state; index 0 is
  // the group the page started with.
  const QString newGroup = before.at(2).toObject().value(QStringLiteral("id")).toString();
  // Taken before the link is revoked; it is needed afterwards to show that the code has changed
  // and that the old one is refused.
  const QString oldCode = before.at(0).toObject().value(QStringLiteral("inviteCode")).toString();
  js(QStringLiteral(
         R"(window.WAPI.demoteParticipant("%1", "%2");window.WAPI.revokeGroupInviteLink("%1");)")
         .arg(kGroup, kAna));
  js(QStringLiteral(
         R"(window.WAPI.leaveGroup("120363000000000002@g.us");window.WAPI.deleteConversation("%1");)")
         .arg(newGroup));
  // Two different groups go, one by leaving and one by deleting, so the remaining one is the group
  // that was there at the start.
  ASSERT_TRUE(waitJs(QStringLiteral("__nuntioSim.state().groups.length === 1")));
  const QJsonObject seed = jsJson(QStringLiteral("__nuntioSim.state().groups[0]")).toObject();
  // Demoting Ana brings the administrators back from two to one.
  EXPECT_EQ(seed.value(QStringLiteral("admins")).toArray().size(), 1);
  EXPECT_NE(seed.value(QStringLiteral("inviteCode")).toString(), oldCode);
  // The revoked link no longer works; a non-administrator cannot change the group.
  FPage->lines.clear();
  js(QStringLiteral(R"(window.WAPI.joinGroupViaLink("https://chat.sim.invalid/%1");)")
         .arg(oldCode));
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return FPage->lines.join('\n').contains(QStringLiteral("invite not found")); }, 2000));
}

TEST_F(SimulatorPage, FailuresNeverStopTheNextCallOfACommand) {
  startLoggedIn();
  js(QStringLiteral("__nuntioSim.dropConnection()"));
  // Offline: the send fails with a warning, the number check rejects through the command's catch.
  js(QStringLiteral(
         R"(Store.WapQuery.sendChatstateComposing("");window.WAPI.sendMessageToID("%1","oi");)")
         .arg(kAna));
  // Offline the promise is rejected, and the command's own catch part sends the error under the
  // same name as a success, so the console gets an answer either way.
  js(QStringLiteral(
         R"(window.WAPI.isValidNumber("%1").then(result => SetConsoleMessage("GetCheckIsValidNumber", JSON.stringify(result))).catch(error => SetConsoleMessage("GetCheckIsValidNumber", JSON.stringify(error)));)")
         .arg(kAna));
  ASSERT_TRUE(waitEnvelope(QStringLiteral("GetCheckIsValidNumber")));
  // The command turned the error object itself into text, so the members "result" and "Number" are
  // both read from the first parsing. resultOf() would give the inner "result" only and lose the
  // number.
  const QJsonObject check =
      QJsonDocument::fromJson(envelopes(QStringLiteral("GetCheckIsValidNumber"))
                                  .first()
                                  .value(QStringLiteral("result"))
                                  .toString()
                                  .toUtf8())
          .object();
  EXPECT_FALSE(check.value(QStringLiteral("result")).toBool());
  EXPECT_EQ(check.value(QStringLiteral("Number")).toString(), kAna);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return FPage->lines.join('\n').contains(
            QStringLiteral("WAPI.sendMessageToID: connection lost"));
      },
      2000));
  // A call is recorded even if it fails, so the journal tells what was asked and not what went
  // out.
  EXPECT_EQ(jsJson(QStringLiteral("__nuntioSim.callsOf('sendMessageToID').length")).toInt(), 1);

  // Bad arguments are refused with a warning, not an exception.
  for (const QString& call :
       {QStringLiteral(R"(window.WAPI.sendLocation("%1", "abc", "1", ""))"),
        QStringLiteral(R"(window.WAPI.sendImage("not a uri","%1", "a.png", ""))"),
        QStringLiteral(R"(window.WAPI.sendVCard("%1","no card"))"),
        QStringLiteral(R"(window.WAPI.createGroup("", "%1"))")}) {
    // The wrapper turns an exception into the text "threw", which reads as true and fails the
    // check. A refused call has to give something that reads as false.
    EXPECT_FALSE(
        js(QStringLiteral("(function(){ try { return %1; } catch (e) { return 'threw'; } })()")
               .arg(call.arg(kAna)))
            .toBool())
        << call.toStdString();
  }
}

// Without a server (a person opening the file), media addresses fall back to the files beside the
// page.
TEST_F(SimulatorPage, WorksFromAFileAddress) {
  QUrl url = QUrl::fromLocalFile(QStringLiteral(NUNTIO_SIMULATOR_DIR "/index.html"));
  // The query is set separately because a "?" within the local path would be taken as part of the
  // file name.
  url.setQuery(QStringLiteral("login=1"));
  // load() of the fixture puts the server's address in front, so the page is loaded directly here
  // and its title tells when it is ready.
  FPage->load(url);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return js(QStringLiteral("document.title === 'Simulador Web'")).toBool(); }, kWaitMs));
  js(pageScript());
  js(QStringLiteral("__nuntioSim.deliver('ptt', '%1')").arg(kAna));
  js(QStringLiteral(
      R"(window.WAPI.getUnreadMessages(includeMe="True", includeNotifications="True", use_unread_count="True");)"));
  ASSERT_TRUE(waitEnvelope(QStringLiteral("getUnreadMessages")));
  const QJsonObject m = resultOf(QStringLiteral("getUnreadMessages"))
                            .toArray()
                            .at(0)
                            .toObject()
                            .value(QStringLiteral("messages"))
                            .toArray()
                            .at(0)
                            .toObject();
  const QUrl media(m.value(QStringLiteral("deprecatedMms3Url")).toString());
  EXPECT_TRUE(media.isLocalFile()) << media.toString().toStdString();
  // Being a local address is not enough: the file it names has to exist beside the page.
  EXPECT_TRUE(QFile::exists(media.toLocalFile())) << media.toString().toStdString();
}

TEST_F(SimulatorPage, PageScriptCanBeLoadedTwice) {
  startLoggedIn();
  // The first monitor is left running on purpose while the script is loaded again, so the second
  // start has to replace it.
  js(QStringLiteral("startMonitor(intervalSeconds=0.2)"));
  js(pageScript());
  js(QStringLiteral("startMonitor(intervalSeconds=0.2)"));
  js(QStringLiteral("__nuntioSim.clearCalls()"));
  FPage->lines.clear();
  js(QStringLiteral("__nuntioSim.deliver('chat', '%1', 'uma vez')").arg(kAna));
  // One monitor reports the unread chat once a tick (0.2 s); a second one left running
  // would double that.
  QElapsedTimer clock;
  clock.start();
  QTest::qWait(2500);
  // Worked out from the time that really passed, since a busy machine may wait longer than asked:
  // 2500 ms make 12 ticks, so up to 14 reports are allowed, while two monitors would write about
  // 24.
  const qint64 ticks = clock.elapsed() / 200;
  int reports = 0;
  // Adds 1 for each envelope that contains the message, however often the text occurs in it.
  for (const QJsonObject& e : envelopes(QStringLiteral("getUnreadMessages")))
    reports += e.value(QStringLiteral("result")).toString().contains(QStringLiteral("uma vez"));
  EXPECT_GE(reports, 1);
  EXPECT_LE(reports, ticks + 2) << FPage->lines.join('\n').toStdString();
  js(QStringLiteral("window.WAPI.getAllChats();"));
  // If the second loading had wrapped the functions again, one call would leave two entries.
  EXPECT_EQ(jsJson(QStringLiteral("__nuntioSim.callsOf('getAllChats').length")).toInt(), 1)
      << "one journal entry per call";
  js(QStringLiteral("stopMonitor()"));
}

// The console's own command texts, filled by its own filler, and every line the page writes
// back read by the console's own intake: the two ends of the protocol meet.
class TDispatchHostDouble final : public TConsoleDispatchHost {
 public:
  // Stands in for the console as the sender object that the intake asks its host for.
  QObject FSender;
  // Counters, not flags, so that a test can tell "once" from "repeatedly".
  int FTimersStopped = 0, FEventsReset = 0;
  QStringList FContacts, FInvites;
  QObject* ConsoleSender() override { return &FSender; }
  void HideQrCodeForm() override {}
  void StopConsoleTimers() override { ++FTimersStopped; }
  void ResetEvents() override { ++FEventsReset; }
  void ProcessQrCode(TQrCodeClass&) override {}
  void RaiseGetAllContactList(TRetornoAllContacts& PList) override {
    // The intake hands over a list it owns, so only the texts needed later are copied out of it.
    for (const auto& c : PList.Result) FContacts.append(c->id + QLatin1Char(' ') + c->name);
  }
  void RaiseGetInviteGroup(const QString& PInvite) override { FInvites.append(PInvite); }
};

TEST_F(SimulatorPage, TheConsolesCommandsAndIntakeUnderstandThePage) {
  startLoggedIn();
  // Delivered before the commands run, so that the unread answer has both a media message and a
  // group message for the intake to parse.
  js(QStringLiteral("__nuntioSim.deliver('image', '%1', 'bom dia'); __nuntioSim.deliver('chat', "
                    "'%2', 'oi grupo');")
         .arg(kBruno, kGroup));
  // Shortens the filling of the templates: the name has to match the placeholder in the command
  // text, and the value goes in as a plain one, unlike the message text further down.
  const auto P = [](const char* n, const QString& v) {
    return TTemplateValue::Plain(QLatin1String(n), v);
  };
  const QStringList commands = {
      FrmConsole_JS_IsLoggedIn,
      FrmConsole_JS_GetBatteryLevel,
      FrmConsole_JS_GetAllContacts,
      FrmConsole_JS_GetAllGroups,
      FrmConsole_JS_GetAllChats,
      FrmConsole_JS_GetUnreadMessages,
      FrmConsole_JS_GetMyNumber,
      FrmConsole_JS_VAR_IsConnected,
      FrmConsole_JS_VAR_getMe,
      FillTemplate(
          FrmConsole_JS_VAR_ProfilePicThumbURL,
          {P("PROFILE_PICTHUMB_URL", FServer->url(QStringLiteral("media/avatar.png")).toString())}),
      FillTemplate(FrmConsole_JS_VAR_CheckIsValidNumber, {P("MSG_PHONE", kAna)}),
      FillTemplate(FrmConsole_JS_VAR_checkNumberStatus, {P("PHONE", kBruno)}),
      FillTemplate(FrmConsole_JS_VAR_getStatus, {P("PHONE", kCarla)}),
      FillTemplate(FrmConsole_JS_VAR_listGroupContacts, {P("GROUP_ID", kGroup)}),
      FillTemplate(FrmConsole_JS_GetGroupAdmins, {P("GROUP_ID", kGroup)}),
      FillTemplate(FrmConsole_JS_VAR_getGroupInviteLink, {P("GROUP_ID", kGroup)}),
      FillTemplate(
          FrmConsole_JS_VAR_SendMsg,
          {P("MSG_PHONE", kAna), TTemplateValue::MessageText(QStringLiteral("MSG_CORPO"),
                                                             QStringLiteral("a\r\n\"b\"\\c"))}),
  };
  // Every command runs in turn without its answer being looked at; the lines pile up in the page
  // and are read by the intake further down.
  for (const QString& c : commands) js(c);
  // The service confirms the delivery a moment after the send.
  ASSERT_TRUE(waitJs(QStringLiteral("Store.lastDeliveredChat() !== ''")));
  // Sent only after the wait above, because the answer names the chat of the last confirmed
  // delivery, and before the confirmation there is none.
  js(FrmConsole_JS_checkDelivered);
  ASSERT_TRUE(waitEnvelope(QStringLiteral("GetProfilePicThumb")));
  ASSERT_TRUE(waitEnvelope(QStringLiteral("GetGroupInviteLink")));
  ASSERT_TRUE(waitEnvelope(QStringLiteral("GetCheckIsValidNumber")));
  // The filler was given CR LF, quotes and a backslash. The page receives one line feed for the CR
  // LF and the other characters unchanged.
  EXPECT_EQ(jsJson(QStringLiteral("__nuntioSim.callsOf('sendMessageToID')[0][1]")).toString(),
            QStringLiteral("a\n\"b\"\\c"));
  // The monitor runs when the connection is dropped next, so the recorded lines include a loss
  // report for the intake to handle.
  js(FillTemplate(FrmConsole_JS_VAR_StartMonitor,
                  {TTemplateValue::Number(QStringLiteral("TEMPO"), 1)}));
  js(QStringLiteral("__nuntioSim.dropConnection()"));
  ASSERT_TRUE(waitEnvelope(QStringLiteral("OnChangeConnect")));
  js(FrmConsole_JS_StopMonitor);

  TDispatchHostDouble host;
  // The intake is fed after the page has finished, from the recorded lines, so its handlers see
  // everything in the original order and nothing overlaps.
  TConsoleIntake intake(&host);
  std::map<TTypeHeader, QStringList> seen;
  QStringList errors;
  intake.OnErrorInternal = [&](QObject*, const QString& e, const QString& info) {
    errors.append(e + QLatin1Char(':') + info);
  };
  // Files every notification under its header: the value text first, then what can be read from
  // the object passed with it. That is why many checks below skip the first entry with mid(1).
  intake.OnNotificationCenter = [&](TTypeHeader h, const QString& v, TClassBase* o) {
    QStringList& out = seen[h];
    out.append(v);
    if (auto* list = dynamic_cast<TChatList*>(o)) {
      for (const auto& chat : list->Result) {
        // One text per message: chat, type, sender, whether there is a media key, and the host of
        // the media address. A text message in the group gives "-" for the key and an empty host.
        for (const auto& m : chat->messages)
          out.append(QStringLiteral("%1|%2|%3|%4|%5")
                         .arg(chat->id, m->type, m->sender ? m->sender->pushname : QString(),
                              m->mediaKey.isEmpty() ? QStringLiteral("-") : QStringLiteral("key"),
                              QUrl(m->deprecatedMms3Url).host()));
        // The list of all chats has chats without messages, which would otherwise leave no trace
        // here.
        if (chat->messages.empty()) out.append(chat->id);
      }
    } else if (auto* groups = dynamic_cast<TRetornoAllGroups*>(o)) {
      out.append(groups->Numbers);
    } else if (auto* admins = dynamic_cast<TRetornoAllGroupAdmins*>(o)) {
      out.append(admins->Numbers);
    } else if (auto* members = dynamic_cast<TClassAllGroupContacts*>(o)) {
      out.append(members->result);
    } else if (auto* me = dynamic_cast<TGetMeClass*>(o)) {
      out.append(me->me + QLatin1Char('|') +
                 (me->serverToken.isEmpty() ? QString() : QStringLiteral("token")) +
                 QLatin1Char('|') + (me->phone ? me->phone->device_model : QString()));
    } else if (auto* status = dynamic_cast<TResponseStatusMessage*>(o)) {
      out.append(status->id + QLatin1Char('|') + status->status);
    } else if (auto* check = dynamic_cast<TReturnCheckNumber*>(o)) {
      out.append(check->id +
                 (check->valid ? QStringLiteral("|valid") : QStringLiteral("|invalid")));
    } else if (auto* valid = dynamic_cast<TResponseCheckIsValidNumber*>(o)) {
      out.append(valid->Number +
                 (valid->Result ? QStringLiteral("|true") : QStringLiteral("|false")));
    } else if (auto* connected = dynamic_cast<TResponseCheckIsConnected*>(o)) {
      out.append(connected->Result ? QStringLiteral("true") : QStringLiteral("false"));
    } else if (auto* pic = dynamic_cast<TResponseGetProfilePicThumb*>(o)) {
      // The first four bytes of a PNG file are 0x89 and the letters P, N, G; dropping the first
      // leaves "PNG", which proves that the intake cut the Base64 out at the right places.
      out.append(
          QString::fromLatin1(QByteArray::fromBase64(pic->Base64.toLatin1()).left(4).mid(1)));
    }
  };
  // Every line goes in, in the order written, including those no check below asks about; a line
  // the intake cannot read would show up in "errors".
  for (const QString& line : FPage->lines) intake.ConsoleMessage(line);

  EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
  // Looks before it reads, because the map's operator[] would add an empty entry for a header that
  // never came.
  const auto at = [&](TTypeHeader h) { return seen.count(h) ? seen[h] : QStringList(); };
  EXPECT_EQ(at(Th_GetBatteryLevel), QStringList({QStringLiteral("85")}));
  // The intake takes the "@c.us" off the account's own number, whereas the ids in the other
  // answers keep it.
  EXPECT_EQ(at(Th_GetMyNumber), QStringList({QStringLiteral("5511900000001")}));
  EXPECT_TRUE(
      at(Th_GetUnreadMessages).contains(QStringLiteral("%1|image|Bruno|key|127.0.0.1").arg(kBruno)))
      << at(Th_GetUnreadMessages).join(QLatin1Char(' ')).toStdString();
  EXPECT_TRUE(at(Th_GetUnreadMessages).contains(QStringLiteral("%1|chat|Ana|-|").arg(kGroup)));
  EXPECT_TRUE(at(Th_GetAllChats).contains(kAna));
  EXPECT_EQ(at(Th_getAllGroups).mid(1), QStringList({kGroup}));
  EXPECT_EQ(at(Th_getAllGroupAdmins).mid(1), QStringList({kMe}));
  EXPECT_EQ(at(Th_GetAllGroupContacts).mid(1),
            QStringList({QStringLiteral("[\"%1\",\"%2\",\"%3\"]").arg(kMe, kAna, kBruno)}));
  EXPECT_EQ(at(Th_GetMe).mid(1), QStringList({kMe + QStringLiteral("|token|SIM-1")}));
  EXPECT_EQ(at(Th_GetStatusMessage).mid(1), QStringList({kCarla + QStringLiteral("|Em reunião")}));
  EXPECT_EQ(at(Th_NewCheckIsValidNumber).mid(1), QStringList({kBruno + QStringLiteral("|valid")}));
  EXPECT_EQ(at(Th_GetCheckIsValidNumber).mid(1), QStringList({kAna + QStringLiteral("|true")}));
  EXPECT_EQ(at(Th_GetCheckIsConnected).mid(1), QStringList({QStringLiteral("true")}));
  EXPECT_EQ(at(Th_GetProfilePicThumb).mid(1), QStringList({QStringLiteral("PNG")}));
  EXPECT_EQ(at(Th_getIsDelivered), QStringList({kAna}));
  EXPECT_EQ(host.FContacts.size(), 3) << host.FContacts.join(QLatin1Char(',')).toStdString();
  ASSERT_EQ(host.FInvites.size(), 1);
  EXPECT_TRUE(host.FInvites.first().startsWith(QStringLiteral("https://chat.sim.invalid/")));
  // The loss report from dropConnection() becomes exactly one forced disconnect, and the host is
  // told once to stop its timers.
  EXPECT_EQ(at(Th_ForceDisconnect).size(), 1);
  EXPECT_EQ(host.FTimersStopped, 1);
  // No line may have ended up under the header for "none", so each notification was given a real
  // one.
  EXPECT_EQ(seen.count(Th_None), 0u);
}

// Every command text of the console's vocabulary, filled as the console fills it, runs in the
// page and reaches the function it names.
TEST_F(SimulatorPage, EveryConsoleCommandTextReachesItsFunction) {
  startLoggedIn();
  // Plain values are for ids, links and names, and T below is for message texts, where line
  // breaks, quotes and backslashes must survive the command text.
  const auto P = [](const char* n, const QString& v) {
    return TTemplateValue::Plain(QLatin1String(n), v);
  };
  const auto T = [](const char* n, const QString& v) {
    return TTemplateValue::MessageText(QLatin1String(n), v);
  };
  const QString png = QStringLiteral(
      "data:image/"
      "png;base64,"
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJg"
      "gg==");
  // This text closes the string and the call, and then sets a variable on the window. If the
  // filler escaped it wrongly, that part would run as script, which the check for __hacked after
  // the loop would show.
  const QString hostile = QStringLiteral("fim\"); window.__hacked = 1; //\r\n\\ '");
  struct Case {
    QString command;
    QString fn;
    int argIndex;  // the argument to compare, -1: none
    QString arg;
  };
  // The order matters, since the cases share one page: Carla is added before she is promoted,
  // demoted and removed, and the group is deleted only after everything that needs it. StopMonitor
  // comes last and ends the monitor started just before it.
  const Case cases[] = {
      {FrmConsole_JS_IsLoggedIn, QStringLiteral("isLoggedIn"), -1, {}},
      {FrmConsole_JS_GetBatteryLevel, QStringLiteral("getBatteryLevel"), -1, {}},
      {FrmConsole_JS_GetAllContacts, QStringLiteral("getAllContacts"), -1, {}},
      {FrmConsole_JS_GetAllGroups, QStringLiteral("getAllGroups"), -1, {}},
      {FrmConsole_JS_GetAllChats, QStringLiteral("getAllChats"), -1, {}},
      {FrmConsole_JS_GetUnreadMessages, QStringLiteral("getUnreadMessages"), 0,
       QStringLiteral("True")},
      {FrmConsole_JS_GetMyNumber, QStringLiteral("getMyNumber"), -1, {}},
      {FrmConsole_JS_checkDelivered, QStringLiteral("getDelivered"), -1, {}},
      {FrmConsole_JS_VAR_IsConnected, QStringLiteral("isConnected"), -1, {}},
      {FrmConsole_JS_VAR_getMe, QStringLiteral("getMe"), -1, {}},
      {FillTemplate(FrmConsole_JS_VAR_ProfilePicThumbURL,
                    {P("PROFILE_PICTHUMB_URL", QStringLiteral("http://127.0.0.1:1/a.png"))}),
       QStringLiteral("teste"), 0, QStringLiteral("http://127.0.0.1:1/a.png")},
      {FillTemplate(FrmConsole_JS_VAR_ReadMessages, {P("MSG_PHONE", kAna)}),
       QStringLiteral("sendSeen"), 0, kAna},
      {FillTemplate(FrmConsole_JS_VAR_SendMsg, {P("MSG_PHONE", kAna), T("MSG_CORPO", hostile)}),
       QStringLiteral("sendMessageToID"), 1,
       QStringLiteral("fim\"); window.__hacked = 1; //\n\\ '")},
      {FillTemplate(FrmConsole_JS_VAR_SendBase64,
                    {P("MSG_PHONE", kAna), P("MSG_NOMEARQUIVO", QStringLiteral("foto.png")),
                     T("MSG_CORPO", QStringLiteral("legenda")), P("MSG_BASE64", png)}),
       QStringLiteral("sendImage"), 2, QStringLiteral("foto.png")},
      {FillTemplate(FrmConsole_JS_VAR_SendLinkPreview,
                    {P("MSG_PHONE", kAna), P("MSG_LINK", QStringLiteral("https://example.org/v")),
                     T("MSG_CORPO", QStringLiteral("veja"))}),
       QStringLiteral("sendLinkWithAutoPreview"), 1, QStringLiteral("https://example.org/v")},
      {FillTemplate(
           FrmConsole_JS_VAR_SendLocation,
           {P("MSG_PHONE", kAna), P("MSG_LAT", QStringLiteral("-23.5")),
            P("MSG_LNG", QStringLiteral("-46.6")), T("MSG_CORPO", QStringLiteral("aqui"))}),
       QStringLiteral("sendLocation"), 2, QStringLiteral("-46.6")},
      {FillTemplate(FrmConsole_JS_VAR_SendContact,
                    {P("MSG_PHONE_DEST", kAna), P("MSG_NAMECONTACT", QStringLiteral("Bruno")),
                     P("MSG_PHONE", QStringLiteral("5521912345678"))}),
       QStringLiteral("sendVCard"), 0, kAna},
      {FillTemplate(FrmConsole_JS_VAR_CheckIsValidNumber, {P("MSG_PHONE", kAna)}),
       QStringLiteral("isValidNumber"), 0, kAna},
      {FillTemplate(FrmConsole_JS_VAR_checkNumberStatus, {P("PHONE", kAna)}),
       QStringLiteral("checkNumberStatus"), 0, kAna},
      {FillTemplate(FrmConsole_JS_VAR_getStatus, {P("PHONE", kAna)}), QStringLiteral("getStatus"),
       0, kAna},
      {FillTemplate(FrmConsole_JS_VAR_ClearChat, {P("PHONE", kAna)}), QStringLiteral("clearChat"),
       0, kAna},
      {FillTemplate(FrmConsole_JS_VAR_setProfileName, {P("NEW_NAME", QStringLiteral("Nome"))}),
       QStringLiteral("setMyName"), 0, QStringLiteral("Nome")},
      {FillTemplate(FrmConsole_JS_VAR_setMyStatus, {P("NEW_STATUS", QStringLiteral("Livre"))}),
       QStringLiteral("setMyStatus"), 0, QStringLiteral("Livre")},
      {FillTemplate(FrmConsole_JS_VAR_CreateGroup,
                    {P("GROUP_NAME", QStringLiteral("G2")), P("PARTICIPANT_NUMBER", kBruno)}),
       QStringLiteral("createGroup"), 0, QStringLiteral("G2")},
      {FillTemplate(FrmConsole_JS_VAR_groupAddParticipant,
                    {P("GROUP_ID", kGroup), P("PARTICIPANT_NUMBER", kCarla)}),
       QStringLiteral("addParticipant"), 1, kCarla},
      {FillTemplate(FrmConsole_JS_VAR_groupPromoteParticipant,
                    {P("GROUP_ID", kGroup), P("PARTICIPANT_NUMBER", kCarla)}),
       QStringLiteral("promoteParticipant"), 1, kCarla},
      {FillTemplate(FrmConsole_JS_VAR_groupDemoteParticipant,
                    {P("GROUP_ID", kGroup), P("PARTICIPANT_NUMBER", kCarla)}),
       QStringLiteral("demoteParticipant"), 1, kCarla},
      {FillTemplate(FrmConsole_JS_VAR_groupRemoveParticipant,
                    {P("GROUP_ID", kGroup), P("PARTICIPANT_NUMBER", kCarla)}),
       QStringLiteral("removeParticipant"), 1, kCarla},
      {FillTemplate(FrmConsole_JS_VAR_listGroupContacts, {P("GROUP_ID", kGroup)}),
       QStringLiteral("getGroupParticipantIDs"), 0, kGroup},
      {FillTemplate(FrmConsole_JS_GetGroupAdmins, {P("GROUP_ID", kGroup)}),
       QStringLiteral("getGroupAdmins"), 0, kGroup},
      {FillTemplate(FrmConsole_JS_VAR_getGroupInviteLink, {P("GROUP_ID", kGroup)}),
       QStringLiteral("getGroupInviteLink"), 0, kGroup},
      {FillTemplate(FrmConsole_JS_VAR_removeGroupInviteLink, {P("GROUP_ID", kGroup)}),
       QStringLiteral("revokeGroupInviteLink"), 0, kGroup},
      {FillTemplate(FrmConsole_JS_VAR_groupJoinViaLink,
                    {P("GROUP_LINK", QStringLiteral("https://chat.sim.invalid/SimConvite0001"))}),
       QStringLiteral("joinGroupViaLink"), 0,
       QStringLiteral("https://chat.sim.invalid/SimConvite0001")},
      {FillTemplate(FrmConsole_JS_VAR_groupLeave,
                    {P("GROUP_ID", QStringLiteral("120363000000000002@g.us"))}),
       QStringLiteral("leaveGroup"),
       -1,
       {}},
      {FillTemplate(FrmConsole_JS_VAR_DeleteMessages, {P("MSG_PHONE", kCarla)}),
       QStringLiteral("deleteConversation"), 0, kCarla},
      {FillTemplate(FrmConsole_JS_VAR_groupDelete, {P("GROUP_ID", kGroup)}),
       QStringLiteral("deleteConversation"), 0, kGroup},
      {FillTemplate(FrmConsole_JS_VAR_StartMonitor,
                    {TTemplateValue::Number(QStringLiteral("TEMPO"), 30)}),
       QStringLiteral("startMonitor"), 0, QStringLiteral("30")},
      {FrmConsole_JS_StopMonitor, QStringLiteral("stopMonitor"), -1, {}},
  };
  for (const Case& c : cases) {
    js(QStringLiteral("__nuntioSim.clearCalls()"));
    js(c.command);
    const QJsonArray calls =
        jsJson(QStringLiteral("__nuntioSim.callsOf('%1')").arg(c.fn)).toArray();
    // A fatal check, because the argument is read from element 0 next; a failure therefore ends
    // the test at the first command that missed its function.
    ASSERT_EQ(calls.size(), 1) << c.command.toStdString();
    if (c.argIndex >= 0) {
      const QJsonValue arg = calls.at(0).toArray().at(c.argIndex);
      // The interval may be recorded as a number while the other arguments are texts, so a number
      // is turned into text before comparing: 30 becomes "30".
      EXPECT_EQ(arg.isDouble() ? QString::number(arg.toDouble()) : arg.toString(), c.arg)
          << c.command.toStdString();
    }
  }
  // Looked up at the end, after all commands, so it covers each of them and not just the message
  // text above.
  EXPECT_FALSE(js(QStringLiteral("'__hacked' in window")).toBool())
      << "a message text stays inside its string";
  EXPECT_EQ(jsJson(QStringLiteral("__nuntioSim.state().groups.map(g => g.id)")).toArray().size(), 1)
      << "the seed group was deleted, G2 remains";
}

// ---- autoScan: the phone scans by itself, for hosts that hide the page and its bar ----

// Without the option the page waits on its code for good; with autoScan=1 it logs in by
// itself, through the same title changes a scan gives, and stays logged in.
TEST_F(SimulatorPage, AutoScanLogsInByItselfAndOnlyWhenAsked) {
  ASSERT_TRUE(load(QStringLiteral("?login=0")));
  ASSERT_TRUE(waitJs(QStringLiteral("__nuntioSim.qrCount() > 0")));
  QTest::qWait(4000);  // well past the first tick autoScan=1 would have taken
  EXPECT_FALSE(jsJson(QStringLiteral("__nuntioSim.state()"))
                   .toObject()
                   .value(QStringLiteral("loggedIn"))
                   .toBool());
  EXPECT_TRUE(js(QStringLiteral("document.getElementsByTagName('canvas').length === 1")).toBool());
  // Besides the state, the titles must not have reached the fourth change, which is what the other
  // tests take as the sign of a login.
  EXPECT_LT(FTitles.size(), 4) << FTitles.join(QLatin1Char('|')).toStdString();

  // The waiting page has already added titles; without clearing, the count of four could be
  // reached with their help.
  FTitles.clear();
  // The same profile is used again, so login=0 has to start the page logged out, and the login
  // seen below can only come from the automatic scan.
  ASSERT_TRUE(load(QStringLiteral("?login=0&autoScan=1")));
  EXPECT_TRUE(QTest::qWaitFor([&] { return FTitles.size() >= 4; }, 20000))
      << FTitles.join(QLatin1Char('|')).toStdString();
  EXPECT_TRUE(waitJs(QStringLiteral("__nuntioSim.state().loggedIn === true"), 20000));
  EXPECT_TRUE(waitJs(QStringLiteral("document.getElementsByTagName('canvas').length === 0")));
  // The last title is the one of the logged-in page, the same one that startLoggedIn() waits for.
  EXPECT_EQ(FTitles.value(FTitles.size() - 1), QStringLiteral("Simulador Web"));
  EXPECT_FALSE(js(QStringLiteral("__nuntioSim.scan()")).toBool()) << "nothing is left to scan";
}

}  // namespace

int main(int argc, char** argv) {
  TBrowserTestSetup LSetup;
  // These tests bring up the page from the simulator folder themselves and read the page script
  // there with pageScript(), so both set-up steps are switched off.
  LSetup.Runtime = false;
  LSetup.CopyPageScript = false;
  return RunBrowserTests(argc, argv, LSetup);
}
