// The gateway's web page without a browser: its files and their headers, the rule for
// requests from web pages, and the tickets that stand in for the key where a browser
// can send no header; in process and against the program with fakebot.py.

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include "GatewayTestSupport.h"
#include "QRDecode.h"
#include "gateway/Tickets.h"
#include "gateway/WebPage.h"

namespace {

const QString kFakeBot = QStringLiteral(NUNTIO_SOURCE_DIR "/tests/gateway/fakebot.py");
// Both the direct test and the HTTP test walk this list, so a new page file has its headers
// checked only once it is named here.
const QStringList kPageFiles{"index.html", "app.js", "api.js", "i18n.js", "ui.js", "style.css"};

// Returns the first header whose name matches in any letter case. A missing header gives an empty
// value, which passes a "does not contain" check, so such checks need a positive one beside them.
QByteArray Header(const THttpResponse& PResponse, const QByteArray& PName) {
  for (const auto& [VName, VValue] : PResponse.Headers)
    if (VName.compare(PName, Qt::CaseInsensitive) == 0) return VValue;
  return {};
}

TEST(GatewayPage, FilesAreServedWithTheirPolicyAndNothingElseIs) {
  for (const QString& N : kPageFiles) {
    const THttpResponse R = WebPage::File(N);
    ASSERT_EQ(R.Status, 200) << N.toStdString();
    EXPECT_FALSE(R.Body.isEmpty()) << N.toStdString();
    const QByteArray VCsp = Header(R, "Content-Security-Policy");
    // The semicolons are part of the match: "script-src 'self';" is not found in "script-src
    // 'self' https:;", so a further source added to that directive fails the test.
    for (const char* VPart : {"default-src 'none'", "script-src 'self';", "connect-src 'self';",
                              "frame-ancestors 'none'", "require-trusted-types-for 'script'"})
      EXPECT_TRUE(VCsp.contains(VPart)) << N.toStdString() << ": " << VCsp.toStdString();
    EXPECT_FALSE(VCsp.contains("unsafe")) << VCsp.toStdString();
    EXPECT_EQ(Header(R, "Referrer-Policy"), "no-referrer");
  }
  EXPECT_EQ(WebPage::File({}).Body, WebPage::File("index.html").Body);
  EXPECT_TRUE(WebPage::File("app.js").ContentType.startsWith("text/javascript"));
  EXPECT_TRUE(WebPage::File("style.css").ContentType.startsWith("text/css"));
  // The page names its scripts and styles by file and carries none of its own inline.
  const QByteArray VIndex = WebPage::File("index.html").Body;
  EXPECT_TRUE(VIndex.contains(R"(<script type="module" src="/ui/app.js"></script>)"));
  // This is a plain substring search over the whole file, so ordinary text such as " one" in
  // index.html fails it too.
  EXPECT_FALSE(VIndex.contains(" on")) << "no inline handler";
  EXPECT_FALSE(VIndex.contains("style=")) << "no inline style";
  // Each name must match a page file exactly, including letter case. The empty entry is skipped
  // because an empty name serves index.html, as checked above.
  for (const char* VName : {"../openapi.json", "..%2Fopenapi.json", "web/app.js", ".app.js",
                            "App.js", "app.js.bak", "missing.js", "openapi.json", ""})
    if (*VName) EXPECT_EQ(WebPage::File(VName).Status, 404) << VName;
}

// The page offers a webhook every type an event can have: one for each event schema of
// the bot's protocol and the supervisor's session, each named in the API's Event.
TEST(GatewayPage, OffersEveryEventType) {
  QFile VApp(QStringLiteral(NUNTIO_SOURCE_DIR "/src/gateway/web/app.js"));
  ASSERT_TRUE(VApp.open(QIODevice::ReadOnly));
  const QString VSource = QString::fromUtf8(VApp.readAll());
  // The capture runs to the first closing bracket and may span lines, so EVENT_TYPES has to stay a
  // literal array with no bracket inside it.
  const auto VList =
      QRegularExpression(QStringLiteral("const EVENT_TYPES = \\[([^\\]]*)\\]")).match(VSource);
  ASSERT_TRUE(VList.hasMatch());
  QStringList VPage;
  // Only single-quoted names of lower-case letters and underscores are collected; a type written
  // in another way would be missing from VPage and fail the comparison.
  for (auto VIt = QRegularExpression(QStringLiteral("'([a-z_]+)'")).globalMatch(VList.captured(1));
       VIt.hasNext();)
    VPage << VIt.next().captured(1);

  // "session" comes from the supervisor and is added by hand; the other names come from the schema
  // files.
  QStringList VKnown{QStringLiteral("session")};
  // sizeof counts the terminating null, hence the minus one: 12 characters are cut, and
  // "qr.schema.json" becomes "qr".
  for (const QString& VFile : QDir(QStringLiteral(NUNTIO_SOURCE_DIR "/docs/protocol/events"))
                                  .entryList({QStringLiteral("*.schema.json")}, QDir::Files))
    VKnown << VFile.chopped(int(sizeof(".schema.json") - 1));
  // Sorting makes the order in app.js irrelevant, while a duplicate or missing type still makes
  // the joined strings differ.
  VPage.sort();
  VKnown.sort();
  EXPECT_EQ(VPage.join(u' ').toStdString(), VKnown.join(u' ').toStdString());

  QFile VApi(QStringLiteral(NUNTIO_SOURCE_DIR "/docs/openapi.json"));
  ASSERT_TRUE(VApi.open(QIODevice::ReadOnly));
  // If a step of this path is absent, Qt yields an empty string, and every type below then fails.
  const QString VTypeText = QJsonDocument::fromJson(VApi.readAll())
                                .object()[QStringLiteral("components")][QStringLiteral("schemas")]
                                         [QStringLiteral("Event")][QStringLiteral("properties")]
                                         [QStringLiteral("type")][QStringLiteral("description")]
                                .toString();
  // The underscore counts as a word character, so a longer name that merely starts with a type,
  // joined by an underscore, does not satisfy the match.
  for (const QString& VType : VKnown)
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\b%1\\b").arg(VType)).match(VTypeText).hasMatch())
        << VType.toStdString();
}

TEST(GatewayPage, OwnOriginIsTheGatewaysOwnAddressOnly) {
  const QHostAddress VLoopback(QHostAddress::LocalHost);
  const QHostAddress VLan(QStringLiteral("192.168.1.20"));
  const QList<QHostAddress> VLocal{VLan, QHostAddress(QHostAddress::LocalHost)};
  struct TCase {
    const char* Origin;
    const char* Host;
    QHostAddress Listen;
    bool Own;
  };
  // Agreement of Origin and Host is not enough: evil.test:8088 in both is still refused. The host
  // must also be an address the gateway listens on, and the port must be 8088, so an origin
  // without a port fails.
  const TCase VCases[] = {
      {"http://127.0.0.1:8088", "127.0.0.1:8088", VLoopback, true},
      {"http://localhost:8088", "localhost:8088", VLoopback, true},
      {"http://[::1]:8088", "[::1]:8088", VLoopback, true},
      {"http://127.0.0.1:8088", "127.0.0.1:8088", VLan, false},
      {"http://192.168.1.20:8088", "192.168.1.20:8088", VLan, true},
      {"http://192.168.1.20:8088", "192.168.1.20:8088", QHostAddress(QHostAddress::Any), true},
      {"http://192.168.1.21:8088", "192.168.1.21:8088", QHostAddress(QHostAddress::Any), false},
      {"http://localhost:8088", "localhost:8088", VLan, false},
      // A name pointed at the gateway's address is another page's origin.
      {"http://evil.test:8088", "evil.test:8088", VLoopback, false},
      {"http://evil.test:8088", "127.0.0.1:8088", VLoopback, false},
      {"http://127.0.0.1:8089", "127.0.0.1:8088", VLoopback, false},
      {"http://127.0.0.1:8088", "127.0.0.1:8089", VLoopback, false},
      {"http://127.0.0.1", "127.0.0.1", VLoopback, false},
      {"https://127.0.0.1:8088", "127.0.0.1:8088", VLoopback, false},
      {"null", "127.0.0.1:8088", VLoopback, false},
      {"http://user@127.0.0.1:8088", "127.0.0.1:8088", VLoopback, false},
      {"http://127.0.0.1:8088/x", "127.0.0.1:8088", VLoopback, false},
      {"", "127.0.0.1:8088", VLoopback, false},
  };
  for (const TCase& C : VCases)
    EXPECT_EQ(WebPage::OwnOrigin(C.Origin, C.Host, C.Listen, 8088, VLocal), C.Own)
        << C.Origin << " / " << C.Host << " / " << C.Listen.toString().toStdString();
}

TEST(GatewayPage, TicketsAreTakenOnceWithinTheirLifetime) {
  // The lifetime is in milliseconds, so A has to be taken within 200 ms of its issue.
  TTickets VTickets(200);
  const QByteArray A = VTickets.Issue(), B = VTickets.Issue();
  EXPECT_EQ(A.size(), 43);
  EXPECT_NE(A, B);
  // A failed attempt with a shortened or empty ticket must not use up A, which is taken right
  // after.
  EXPECT_FALSE(VTickets.Take(A.left(42)));
  EXPECT_FALSE(VTickets.Take({}));
  EXPECT_TRUE(VTickets.Take(A));
  EXPECT_FALSE(VTickets.Take(A)) << "a ticket is used once";
  QThread::msleep(300);
  EXPECT_FALSE(VTickets.Take(B)) << "expired";
  // The oldest goes when too many are outstanding.
  const QByteArray VFirst = VTickets.Issue();
  QByteArray VLast;
  // VFirst and kMaxOutstanding later tickets are one more than may be outstanding, so VFirst is
  // pushed out and the newest stays valid.
  for (int i = 0; i < TTickets::kMaxOutstanding; ++i) VLast = VTickets.Issue();
  EXPECT_FALSE(VTickets.Take(VFirst));
  EXPECT_TRUE(VTickets.Take(VLast));
  EXPECT_TRUE(TakesTicket(TRouteId::Events));
  EXPECT_TRUE(TakesTicket(TRouteId::QrPng));
  EXPECT_FALSE(TakesTicket(TRouteId::QrText));
  EXPECT_FALSE(TakesTicket(TRouteId::ListSessions));
}

// The login code on the page's screenshot in docs/ reads with a phone's kind of reader.
TEST(GatewayPage, LoginCodeOnTheScreenshotDecodes) {
  const QImage VShot(QStringLiteral(NUNTIO_SOURCE_DIR "/docs/gateway-page-login.png"));
  ASSERT_FALSE(VShot.isNull());
  const QImage VGrey = VShot.convertToFormat(QImage::Format_Grayscale8);
  // QImage pads each row to a multiple of four bytes, so the row length is passed apart from the
  // width: a grey image 101 pixels wide has rows of 104 bytes.
  const TDecoded V = DecodeLuminance(VGrey.constBits(), VGrey.width(), VGrey.height(),
                                     int(VGrey.bytesPerLine()));
  ASSERT_TRUE(V.Valid);
  EXPECT_FALSE(V.Text.empty());
}

class GatewayPageFake : public TGatewayFixture {
 protected:
  // Each test calls this first, since the port that the requests use exists only once the gateway
  // runs.
  void Start() {
    StartGateway("Bot=" + kFakeBot.toUtf8() +
                 "\nAnswerTimeout=3\nProbeInterval=1\nProbeTimeout=5\nStopTimeout=5\n"
                 "[Session Bot]\nStartTimeout=10\n");
  }
  // The status line of one GET request from PHost with PHeaders.
  QByteArray Raw(const QByteArray& PTarget, const QByteArray& PHeaders,
                 const QByteArray& PConnection = "close", QByteArray PHost = {}) {
    // PHost changes only the Host header; the connection still goes to the same gateway, which is
    // how a foreign name pointing at it is imitated.
    if (PHost.isEmpty()) PHost = "127.0.0.1";
    // Every line in PHeaders must end with its own CRLF, because only the blank line that closes
    // the header is added here.
    return RawRequest(FGateway->Port(),
                      "GET " + PTarget + " HTTP/1.1\r\nHost: " + PHost + ':' +
                          QByteArray::number(FGateway->Port()) + "\r\nConnection: " +
                          PConnection + "\r\n" + PHeaders + "\r\n",
                      {}, 2000)
        .StatusLine;
  }
};

TEST_F(GatewayPageFake, PageOriginAndTickets) {
  Start();
  const QByteArray VOwn = "http://127.0.0.1:" + QByteArray::number(FGateway->Port());
  const QByteArray VKey = "X-Api-Key: " + kKey + "\r\n";

  // Every page file over HTTP, without the key, with its policy.
  THttpClient VNoKey(FGateway->Port(), {}, FRecords);
  for (const QString& N : QStringList{"/"} + [] {
         QStringList V;
         for (const QString& F : kPageFiles) V << "/ui/" + F;
         return V;
       }()) {
    const THttpResult R = VNoKey.Get(N);
    EXPECT_EQ(R.Status, 200) << N.toStdString();
    EXPECT_TRUE(R.Header("Content-Security-Policy").contains("default-src 'none'"))
        << N.toStdString();
    EXPECT_EQ(R.Header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(R.Header("Referrer-Policy"), "no-referrer");
  }
  EXPECT_EQ(VNoKey.Get("/ui/nothing.js").Status, 404);
  // Issuing a ticket needs the key itself; otherwise a client without it could obtain access
  // through a ticket.
  EXPECT_EQ(VNoKey.Post("/api/tickets").Status, 401);

  // With the key, a request from another page is refused as well; the gateway's own
  // page is served.
  EXPECT_TRUE(Raw("/api/sessions", VKey + "Origin: http://evil.test\r\n").startsWith("HTTP/1.1 403"));
  EXPECT_TRUE(Raw("/api/sessions", VKey + "Origin: " + VOwn + "\r\n").startsWith("HTTP/1.1 200"));
  // A name pointed at the gateway's address is another page.
  EXPECT_TRUE(Raw("/api/sessions",
                  VKey + "Origin: http://evil.test:" + QByteArray::number(FGateway->Port()) + "\r\n",
                  "close", "evil.test")
                  .startsWith("HTTP/1.1 403"));

  // A ticket opens the login picture once, and nothing else.
  ASSERT_EQ(Http().Post("/api/sessions", {{"name", "alpha"}}).Status, 201);
  // The picture exists only while a login code is shown, so the wait comes before the ticket is
  // spent on it.
  ASSERT_FALSE(WaitStatus("alpha", "qr").isEmpty()) << Log();
  // EXPECT is used because ASSERT returns without a value, which a lambda returning a ticket does
  // not allow.
  const auto Ticket = [&] {
    const THttpResult R = Http().Post("/api/tickets");
    EXPECT_EQ(R.Status, 200) << R.Body.toStdString();
    EXPECT_EQ(R.Json()["expiresIn"].toInt(), 30);
    return R.Json()["ticket"].toString().toLatin1();
  };
  const QByteArray T1 = Ticket();
  const THttpResult VPng = VNoKey.Get("/api/sessions/alpha/qr.png?ticket=" + T1);
  EXPECT_EQ(VPng.Status, 200) << VPng.Body.toStdString();
  EXPECT_EQ(VPng.ContentType, "image/png");
  EXPECT_EQ(VNoKey.Get("/api/sessions/alpha/qr.png?ticket=" + T1).Status, 401) << "used once";
  const QByteArray T2 = Ticket();
  // T2 is fresh and unused, so these 401 answers come from the routes, which accept no ticket.
  EXPECT_EQ(VNoKey.Get("/api/sessions/alpha/qr?ticket=" + T2).Status, 401);
  EXPECT_EQ(VNoKey.Get("/api/sessions?ticket=" + T2).Status, 401);
  // The event stream's upgrade takes one, with the page's own origin.
  const QByteArray VUpgrade =
      "Upgrade: websocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
      "Sec-WebSocket-Version: 13\r\nOrigin: " + VOwn + "\r\n";
  EXPECT_TRUE(Raw("/api/events?ticket=" + Ticket(), VUpgrade, "Upgrade").startsWith("HTTP/1.1 101"));
  // T1 was spent on the picture, so a used ticket is refused on the other ticket route as well.
  EXPECT_TRUE(Raw("/api/events?ticket=" + T1, VUpgrade, "Upgrade").startsWith("HTTP/1.1 401"));
  // A fresh ticket leaves the foreign origin as the cause of the 403. The copy is needed because
  // replace changes the array in place.
  EXPECT_TRUE(Raw("/api/events?ticket=" + Ticket(),
                  QByteArray(VUpgrade).replace(VOwn, "http://evil.test"), "Upgrade")
                  .startsWith("HTTP/1.1 403"));
  // Checked last, after T1 has appeared in the targets of three requests, refused ones included.
  EXPECT_FALSE(FGateway->Log().contains(QString::fromLatin1(T1))) << "tickets are not logged";
}

}  // namespace
