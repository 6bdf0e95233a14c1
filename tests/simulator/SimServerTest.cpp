/*
 * Tests the file server over real TCP connections by sending raw HTTP text and comparing the
 * parsed answers. Usually get() builds a request, exchange() sends it over a fresh connection and
 * readReplies() cuts the incoming bytes into answers. The sockets block the test thread, which
 * works because the server answers from its own. Each fixture test gets a new server over a small
 * folder tree, with one file placed outside the root to probe its boundary.
 */
#include "SimServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct TReply {
  int status = 0;
  QByteArray contentType;
  // -1 means that no Content-Length was received, which differs from a stated length of 0.
  qsizetype contentLength = -1;
  QByteArray connection;
  QByteArray body;
};

// Reads PCount answers from one connection with blocking calls on the test's own thread;
// the server must answer from its thread meanwhile. PHead: the answers carry no body.
QList<TReply> readReplies(QTcpSocket& PSocket, int PCount, bool PHead = false) {
  QList<TReply> replies;
  QByteArray buf;
  while (replies.size() < PCount) {
    const qsizetype end = buf.indexOf("\r\n\r\n");
    if (end >= 0) {
      TReply r;
      const QList<QByteArray> lines = buf.left(end).split('\n');
      // "HTTP/1.1 200 OK" split at blanks has 200 at index 1. A malformed line gives 0.
      r.status = lines.value(0).split(' ').value(1).toInt();
      for (const QByteArray& raw : lines.mid(1)) {
        const QByteArray line = raw.trimmed();
        const qsizetype colon = line.indexOf(':');
        const QByteArray key = line.left(colon).toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (key == "content-type") r.contentType = value;
        if (key == "content-length") r.contentLength = value.toLongLong();
        if (key == "connection") r.connection = value.toLower();
      }
      // An answer to HEAD states a length but sends no bytes for it. Without a length the end of
      // the body is unknown, so such an answer is never counted and the loop runs until the wait
      // fails.
      const qsizetype bodyLen = PHead ? 0 : r.contentLength;
      if (bodyLen >= 0 && buf.size() >= end + 4 + bodyLen) {
        r.body = buf.mid(end + 4, bodyLen);
        // Removes exactly one answer: with the blank line found at 80 and a 17-byte body, 80 + 4 +
        // 17 = 101 bytes go. The rest is parsed before waiting again, since pipelined answers may
        // already be in the buffer and no more data would arrive.
        buf.remove(0, end + 4 + bodyLen);
        replies.append(r);
        continue;
      }
    }
    // A timeout or a closed connection ends the loop with fewer answers than asked for, so callers
    // check the size before indexing.
    if (!PSocket.waitForReadyRead(5000)) break;
    buf.append(PSocket.readAll());
  }
  return replies;
}

QList<TReply> exchange(quint16 PPort, const QByteArray& PRequests, int PCount, bool PHead = false) {
  QTcpSocket s;
  s.connectToHost(QStringLiteral("127.0.0.1"), PPort);
  if (!s.waitForConnected(5000)) return {};
  s.write(PRequests);
  s.waitForBytesWritten(5000);
  return readReplies(s, PCount, PHead);
}

QByteArray get(const QByteArray& PTarget, const QByteArray& PMethod = "GET") {
  return PMethod + ' ' + PTarget + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// Returns void because ASSERT_TRUE needs that. A failure leaves this function only, and the caller
// carries on.
void writeFile(const QString& PPath, const QByteArray& PData) {
  QDir().mkpath(QFileInfo(PPath).absolutePath());
  QFile f(PPath);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(PData);
}

class SimServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FOuter.isValid());
    FRoot = FOuter.path() + QStringLiteral("/root");
    writeFile(FRoot + QStringLiteral("/index.html"), "<html>page</html>");
    writeFile(FRoot + QStringLiteral("/js.abr"), "//Version_JS;x\n");
    // The length is explicit because the data begins with a zero byte, which would otherwise end
    // the string.
    writeFile(FRoot + QStringLiteral("/media/image.enc"), QByteArray("\x00\x01\x02\xff", 4));
    writeFile(FRoot + QStringLiteral("/media/a b.txt"), "blank");
    writeFile(FOuter.path() + QStringLiteral("/secret.txt"), "secret");
    // The link lies inside the root but leads to its parent, so the outside file can be reached by
    // a path without any "..".
    QFile::link(FOuter.path(), FRoot + QStringLiteral("/escape"));
    FServer = std::make_unique<TSimServer>(FRoot);
    ASSERT_TRUE(FServer->start()) << FServer->errorString().toStdString();
  }

  // Declared before the server, so it is destroyed after it and the folder exists as long as the
  // server does.
  QTemporaryDir FOuter;
  QString FRoot;
  std::unique_ptr<TSimServer> FServer;
};

TEST_F(SimServerTest, ServesFilesInsideTheRootOnly) {
  struct Case {
    const char* target;
    int status;
    QByteArray type;
    QByteArray body;
  };
  // The targets using "..", "%2e%2e" or the link all lead to a file that exists, so their 404
  // shows a refusal and not mere absence. Query and fragment are ignored when the file is looked
  // up, and a full URL is accepted as the target.
  const Case cases[] = {
      {"/index.html", 200, "text/html; charset=utf-8", "<html>page</html>"},
      {"/", 200, "text/html; charset=utf-8", "<html>page</html>"},
      {"/index.html?login=0#x", 200, "text/html; charset=utf-8", "<html>page</html>"},
      {"/js.abr", 200, "text/javascript; charset=utf-8", "//Version_JS;x\n"},
      {"/media/image.enc", 200, "application/octet-stream", QByteArray("\x00\x01\x02\xff", 4)},
      {"/media/a%20b.txt", 200, "text/plain; charset=utf-8", "blank"},
      {"http://127.0.0.1/js.abr", 200, "text/javascript; charset=utf-8", "//Version_JS;x\n"},
      {"/missing.html", 404, {}, {}},
      {"/media", 404, {}, {}},
      {"/../secret.txt", 404, {}, {}},
      {"/media/../../secret.txt", 404, {}, {}},
      {"/%2e%2e/secret.txt", 404, {}, {}},
      {"/escape/secret.txt", 404, {}, {}},
      {"/index.html%00.png", 404, {}, {}},
      {"relative.html", 404, {}, {}},
  };
  for (const Case& c : cases) {
    const QList<TReply> r = exchange(FServer->port(), get(c.target), 1);
    ASSERT_EQ(r.size(), 1) << c.target;
    EXPECT_EQ(r[0].status, c.status) << c.target;
    EXPECT_EQ(r[0].contentLength, r[0].body.size()) << c.target;
    if (c.status == 200) {
      EXPECT_EQ(r[0].contentType, c.type) << c.target;
      EXPECT_EQ(r[0].body, c.body) << c.target;
    }
  }
}

TEST_F(SimServerTest, HeadCarriesLengthWithoutBodyAndOtherMethodsAreRefused) {
  // The HEAD flag applies to both answers. POST comes last so that a body in its answer could not
  // be mistaken for the start of another one.
  const QList<TReply> r =
      exchange(FServer->port(), get("/index.html", "HEAD") + get("/index.html", "POST"), 2, true);
  ASSERT_EQ(r.size(), 2);
  EXPECT_EQ(r[0].status, 200);
  EXPECT_EQ(r[0].contentLength, 17);
  EXPECT_TRUE(r[0].body.isEmpty());
  EXPECT_EQ(r[1].status, 405);
}

TEST_F(SimServerTest, KeepsOneConnectionAliveForManyPipelinedRequests) {
  QByteArray burst;
  // Odd requests fetch 15 bytes and even ones 4, so answers sent out of order would show up as
  // wrong sizes.
  for (int i = 0; i < 300; ++i) burst += get(i % 2 ? "/js.abr" : "/media/image.enc");
  const QList<TReply> r = exchange(FServer->port(), burst, 300);
  ASSERT_EQ(r.size(), 300);
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(r[i].status, 200) << i;
    ASSERT_EQ(r[i].body.size(), i % 2 ? 15 : 4) << i;
    ASSERT_EQ(r[i].connection, "keep-alive") << i;
  }
  EXPECT_EQ(FServer->requestCount(), 300);
  EXPECT_EQ(FServer->requestedPaths().value(1), QStringLiteral("/js.abr"));
}

TEST_F(SimServerTest, ManyConnectionsOneAfterTheOther) {
  for (int i = 0; i < 100; ++i) {
    const QList<TReply> r = exchange(FServer->port(), get("/index.html"), 1);
    ASSERT_EQ(r.size(), 1) << i;
    ASSERT_EQ(r[0].status, 200) << i;
  }
}

TEST_F(SimServerTest, RequestSplitAcrossWritesIsAnsweredOnce) {
  QTcpSocket s;
  s.connectToHost(QStringLiteral("127.0.0.1"), FServer->port());
  ASSERT_TRUE(s.waitForConnected(5000));
  s.write("GET /js.a");
  s.waitForBytesWritten(1000);
  // The request line is still incomplete, so 200 ms of silence is expected here.
  EXPECT_FALSE(s.waitForReadyRead(200));
  s.write("br HTTP/1.1\r\nHost: x\r\n\r\n");
  const QList<TReply> r = readReplies(s, 1);
  ASSERT_EQ(r.size(), 1);
  EXPECT_EQ(r[0].body, "//Version_JS;x\n");
}

TEST_F(SimServerTest, MalformedRequestsCloseTheConnection) {
  // Well formed apart from its size, so only the 20000-byte header value can cause the rejection.
  const QByteArray oversized =
      "GET /index.html HTTP/1.1\r\nX: " + QByteArray(20000, 'a') + "\r\n\r\n";
  const QByteArray cases[] = {oversized, "NONSENSE\r\n\r\n",
                              "GET / HTTP/1.1\r\nContent-Length: x\r\n\r\n",
                              "GET / SPDY/3\r\n\r\n"};
  for (const QByteArray& request : cases) {
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), FServer->port());
    ASSERT_TRUE(s.waitForConnected(5000));
    s.write(request);
    const QList<TReply> r = readReplies(s, 1);
    ASSERT_EQ(r.size(), 1) << request.left(30).constData();
    EXPECT_GE(r[0].status, 400);
    EXPECT_EQ(r[0].connection, "close");
  }
  // A new connection shows that the server still works after the bad requests.
  EXPECT_EQ(exchange(FServer->port(), get("/index.html"), 1).value(0).status, 200);
}

TEST(SimServerStart, FailsForMissingRootOrTakenPort) {
  TSimServer missing(QStringLiteral("/nonexistent/simulator"));
  EXPECT_FALSE(missing.start());
  EXPECT_FALSE(missing.errorString().isEmpty());

  // Port 0 lets the system choose a free port, which this listener then keeps occupied during the
  // second start.
  QTcpServer holder;
  ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
  TSimServer clash(QStringLiteral(NUNTIO_SIMULATOR_DIR));
  EXPECT_FALSE(clash.start(holder.serverPort()));
  EXPECT_FALSE(clash.errorString().isEmpty());
  EXPECT_EQ(clash.port(), 0);
}

TEST(SimServerStart, DefaultsToTheSimulatorFolderAndRestarts) {
  TSimServer server;
  ASSERT_TRUE(server.start());
  EXPECT_EQ(server.url().toString(),
            QStringLiteral("http://127.0.0.1:%1/index.html").arg(server.port()));
  EXPECT_EQ(server.url(QStringLiteral("/js.abr")).path(), QStringLiteral("/js.abr"));
  EXPECT_EQ(exchange(server.port(), get("/index.html"), 1).value(0).status, 200);
  server.stop();
  EXPECT_FALSE(server.isRunning());
  ASSERT_TRUE(server.start());
  // The port is read again because a restart may be given a different one.
  EXPECT_EQ(exchange(server.port(), get("/js.abr"), 1).value(0).status, 200);
}

}  // namespace

int main(int argc, char** argv) {
  // Qt's event handling relies on an application object, so it is created before the tests run and
  // outlives them.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
