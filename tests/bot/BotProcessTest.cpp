// The bot as a process against the simulated web client in a real Chromium: the login
// code read from its stdout, events and commands as JSON lines, the auto-reply, a
// malformed command, SIGTERM, and a second start that needs no code.
//
// The test reaches the page the bot's browser shows through Chromium's own debugging
// interface (QTWEBENGINE_REMOTE_DEBUGGING on a loopback port, set only for the bot
// process the test starts), so neither the bot nor the page carries a test hook.

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <iostream>
#include <optional>

#include "LinkSwapper.h"
#include "QRDecode.h"
#include "SimServer.h"
#include "bot/BotQr.h"
#include "component/Nuntio.h"

namespace {

const QString kBin = QStringLiteral(NUNTIO_BINARY_DIR "/bin/tnuntio-bot");
const QString kAna = QStringLiteral("5511987654321@c.us");

QCoreApplication* App() {
  static int argc = 1;
  static char name[] = "bot_e2e_tests";
  static char* argv[] = {name, nullptr};
  static auto* app = QCoreApplication::instance() ? QCoreApplication::instance()
                                                  : new QCoreApplication(argc, argv);
  return app;
}

quint16 FreePort() {
  QTcpServer s;
  s.listen(QHostAddress::LocalHost, 0);
  return s.serverPort();
}

// A minimal client of Chromium's debugging protocol: one page, Runtime.evaluate.
class TDevTools final {
 public:
  explicit TDevTools(quint16 PPort) : FPort(PPort) {}

  // Attaches to the first page whose address contains PUrlPart.
  bool Attach(const QString& PUrlPart, int PTimeoutMs) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < PTimeoutMs) {
      const QByteArray body = HttpGet("/json");
      for (const QJsonValue& v : QJsonDocument::fromJson(body).array()) {
        const QJsonObject o = v.toObject();
        if (o["type"].toString() == "page" && o["url"].toString().contains(PUrlPart))
          return Upgrade(QUrl(o["webSocketDebuggerUrl"].toString()).path());
      }
      QThread::msleep(300);
    }
    return false;
  }

  // The value of PExpression in the page (returned by value), or undefined.
  QJsonValue Eval(const QString& PExpression, int PTimeoutMs = 10000) {
    const int id = ++FNext;
    const QJsonObject msg{{"id", id},
                          {"method", "Runtime.evaluate"},
                          {"params", QJsonObject{{"expression", PExpression}, {"returnByValue", true}}}};
    SendFrame(QJsonDocument(msg).toJson(QJsonDocument::Compact));
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < PTimeoutMs) {
      const QByteArray frame = ReadFrame(PTimeoutMs - static_cast<int>(t.elapsed()));
      if (frame.isNull()) break;
      const QJsonObject o = QJsonDocument::fromJson(frame).object();
      if (o["id"].toInt() == id) return o["result"].toObject()["result"].toObject()["value"];
    }
    return QJsonValue(QJsonValue::Undefined);
  }

  // Arguments of every call of PFunction in the page's journal.
  QJsonArray CallsOf(const QString& PFunction) {
    const QJsonValue v = Eval(QStringLiteral("JSON.stringify(__nuntioSim.callsOf('%1'))").arg(PFunction));
    return QJsonDocument::fromJson(v.toString().toUtf8()).array();
  }

 private:
  QByteArray HttpGet(const QByteArray& PPath) {
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, FPort);
    if (!s.waitForConnected(1000)) return {};
    s.write("GET " + PPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray all;
    while (s.waitForReadyRead(2000)) all += s.readAll();
    all += s.readAll();
    const qsizetype split = all.indexOf("\r\n\r\n");
    return split < 0 ? QByteArray() : all.mid(split + 4);
  }

  bool Upgrade(const QString& PPath) {
    FSocket.connectToHost(QHostAddress::LocalHost, FPort);
    if (!FSocket.waitForConnected(2000)) return false;
    FSocket.write("GET " + PPath.toUtf8() +
                  " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    while (!FBuffer.contains("\r\n\r\n")) {
      if (!FSocket.waitForReadyRead(5000)) return false;
      FBuffer += FSocket.readAll();
    }
    const bool ok = FBuffer.startsWith("HTTP/1.1 101");
    FBuffer.remove(0, FBuffer.indexOf("\r\n\r\n") + 4);
    return ok;
  }

  void SendFrame(const QByteArray& PText) {
    QByteArray f;
    f.append(char(0x81));
    const qsizetype n = PText.size();
    if (n < 126) {
      f.append(char(0x80 | n));
    } else {
      f.append(char(0x80 | 126));
      f.append(char((n >> 8) & 0xff));
      f.append(char(n & 0xff));
    }
    const char mask[4] = {0x12, 0x34, 0x56, 0x78};
    f.append(mask, 4);
    for (qsizetype i = 0; i < n; ++i) f.append(char(PText[i] ^ mask[i % 4]));
    FSocket.write(f);
    FSocket.waitForBytesWritten(2000);
  }

  bool Need(qsizetype PBytes, QElapsedTimer& PTimer, int PTimeoutMs) {
    while (FBuffer.size() < PBytes) {
      if (PTimer.elapsed() >= PTimeoutMs || !FSocket.waitForReadyRead(200)) {
        if (FSocket.state() != QAbstractSocket::ConnectedState || PTimer.elapsed() >= PTimeoutMs)
          return false;
        continue;
      }
      FBuffer += FSocket.readAll();
    }
    return true;
  }

  // One text message (continuation frames joined); null on timeout.
  QByteArray ReadFrame(int PTimeoutMs) {
    QElapsedTimer t;
    t.start();
    QByteArray message;
    for (;;) {
      if (!Need(2, t, PTimeoutMs)) return {};
      const bool fin = (uchar(FBuffer[0]) & 0x80) != 0;
      quint64 len = uchar(FBuffer[1]) & 0x7f;
      qsizetype head = 2;
      if (len == 126) {
        if (!Need(4, t, PTimeoutMs)) return {};
        len = (quint64(uchar(FBuffer[2])) << 8) | uchar(FBuffer[3]);
        head = 4;
      } else if (len == 127) {
        if (!Need(10, t, PTimeoutMs)) return {};
        len = 0;
        for (int i = 2; i < 10; ++i) len = (len << 8) | uchar(FBuffer[i]);
        head = 10;
      }
      if (!Need(head + qsizetype(len), t, PTimeoutMs)) return {};
      message += FBuffer.mid(head, qsizetype(len));
      FBuffer.remove(0, head + qsizetype(len));
      if (fin) return message.isNull() ? QByteArray("") : message;
    }
  }

  quint16 FPort;
  int FNext = 0;
  QTcpSocket FSocket;
  QByteArray FBuffer;
};

// The bot process: its stdout parsed into events, its stderr kept for messages.
class TBot final {
 public:
  ~TBot() {
    if (FProcess.state() != QProcess::NotRunning) {
      FProcess.kill();
      FProcess.waitForFinished(5000);
    }
  }
  void Start(const QString& PFolder, quint16 PDebugPort) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
    env.insert("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox");
    env.insert("QTWEBENGINE_REMOTE_DEBUGGING", QStringLiteral("127.0.0.1:%1").arg(PDebugPort));
    FProcess.setProcessEnvironment(env);
    FProcess.setWorkingDirectory(PFolder);
    FProcess.start(PFolder + "/tnuntio-bot", {});
  }
  QProcess& Process() { return FProcess; }

  // Reads what the process wrote so far into Events.
  void Pump(int PWaitMs) {
    FProcess.waitForReadyRead(PWaitMs);
    FStderr += FProcess.readAllStandardError();
    while (FProcess.canReadLine()) {
      const QByteArray line = FProcess.readLine();
      Lines << line;
      Events << QJsonDocument::fromJson(line).object();
    }
  }

  // The first event from index PFrom on that PWhich accepts, or an empty object.
  QJsonObject WaitEvent(const std::function<bool(const QJsonObject&)>& PWhich, int PTimeoutMs,
                        qsizetype* PIndex = nullptr) {
    QElapsedTimer t;
    t.start();
    qsizetype next = 0;
    for (;;) {
      for (; next < Events.size(); ++next)
        if (PWhich(Events[next])) {
          if (PIndex) *PIndex = next;
          return Events[next];
        }
      if (t.elapsed() > PTimeoutMs || FProcess.state() == QProcess::NotRunning) return {};
      Pump(100);
    }
  }

  void Write(const QByteArray& PLine) {
    FProcess.write(PLine + "\n");
    FProcess.waitForBytesWritten(2000);
  }

  QString Stderr() const { return QString::fromUtf8(FStderr.right(4000)); }

  QList<QJsonObject> Events;
  QList<QByteArray> Lines;

 private:
  QProcess FProcess;
  QByteArray FStderr;
};

auto OfType(const QString& PType) {
  return [PType](const QJsonObject& o) { return o["type"].toString() == PType; };
}
auto Status(const QString& PStatus) {
  return [PStatus](const QJsonObject& o) { return o["type"] == "status" && o["status"] == PStatus; };
}
auto AnswerOf(int PId) {
  return [PId](const QJsonObject& o) { return o["type"] == "answer" && o["id"].toInt() == PId; };
}

// PSS (or RSS where PSS is not readable) summed over the process and its descendants, in KiB.
qint64 TreeMemoryKiB(qint64 PRoot, const char* PField) {
  QMap<qint64, QList<qint64>> children;
  for (const QString& d : QDir("/proc").entryList(QDir::Dirs)) {
    bool ok = false;
    const qint64 pid = d.toLongLong(&ok);
    if (!ok) continue;
    QFile stat("/proc/" + d + "/stat");
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> rest = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (rest.size() > 1) children[rest[1].toLongLong()] << pid;
  }
  qint64 total = 0;
  QList<qint64> todo{PRoot};
  while (!todo.isEmpty()) {
    const qint64 pid = todo.takeFirst();
    todo += children.value(pid);
    QFile f(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) continue;
    for (const QByteArray& line : f.readAll().split('\n'))
      if (line.startsWith(PField)) total += line.mid(qsizetype(strlen(PField))).trimmed().split(' ')[0].toLongLong();
  }
  return total;
}

class BotProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    ASSERT_TRUE(FDir.isValid());
    ASSERT_TRUE(FServer.start()) << FServer.errorString().toStdString();
    FFolder = FDir.path() + "/app";
    ASSERT_TRUE(QDir().mkpath(FFolder + "/Img"));
    ASSERT_TRUE(QDir().mkpath(FFolder + "/send"));
    ASSERT_TRUE(QFile::copy(kBin, FFolder + "/tnuntio-bot")) << "build tnuntio-bot first";
    QFile::setPermissions(FFolder + "/tnuntio-bot", QFileDevice::ExeOwner | QFileDevice::ReadOwner);
    ASSERT_TRUE(QFile::copy(QStringLiteral(NUNTIO_SIMULATOR_DIR "/js.abr"), FFolder + "/js.abr"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(NUNTIO_SOURCE_DIR "/src/demo/Img/menu.png"), FFolder + "/Img/menu.png"));
    QFile ini(FFolder + "/ConfTNuntio.ini");
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[Enderecos Web]\nWeb Client=" + FServer.url().toString().toUtf8() +
              "\n[Bot]\nMediaKeepDays=30\n");
    // A picture saved 40 days ago, due for removal at the start.
    ASSERT_TRUE(QDir().mkpath(FFolder + "/temp"));
    QFile old(FFolder + "/temp/" + kOldMedia);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("jpeg");
    ASSERT_TRUE(old.flush());
    ASSERT_TRUE(old.setFileTime(QDateTime::currentDateTime().addDays(-40),
                                QFileDevice::FileModificationTime));
  }

  static constexpr const char* kOldMedia = "0f8fad5b-d9cb-469f-a165-70867728950e.jpg";

  QTemporaryDir FDir;
  TSimServer FServer;
  QString FFolder;
};

TEST_F(BotProcessTest, LoginEventsCommandsSignalAndSecondStart) {
  const quint16 port = FreePort();
  {
    TBot bot;
    bot.Start(FFolder, port);
    ASSERT_TRUE(bot.Process().waitForStarted(10000));

    // The login code: the printed half blocks, parsed back into modules, read by an
    // independent decoder as the very text the page's code carries.
    const QJsonObject qr = bot.WaitEvent(OfType("qr"), 90000);
    ASSERT_FALSE(qr.isEmpty()) << bot.Stderr().toStdString();
    const auto printed = BotQr::ModulesFromHalfBlocks(qr["text"].toString().split(u'\n'));
    ASSERT_TRUE(printed) << qr["text"].toString().toStdString();
    EXPECT_EQ(printed->size(), qr["size"].toInt());
    const std::string decoded =
        DecodeModules(printed->size(), [&](int x, int y) { return printed->module(x, y); }).Bytes;

    TDevTools page(port);
    ASSERT_TRUE(page.Attach("index.html", 20000)) << "no debuggable page";
    const QString shown = page.Eval("__nuntioSim.qrText()").toString();
    ASSERT_GT(shown.size(), 100) << "the page shows no login code";
    EXPECT_EQ(QString::fromStdString(decoded), shown) << "the printed code is not the page's";
    EXPECT_EQ(qr["code"].toString(), shown);

    // Every stdout line is one JSON object with a type.
    ASSERT_TRUE(page.Eval("__nuntioSim.scan()").toBool());
    ASSERT_FALSE(bot.WaitEvent(Status("Nuntio_Initialized"), 60000).isEmpty()) << bot.Stderr().toStdString();

    // "bom dia" from Ana: a message event, and the menu with its picture reaches the page.
    page.Eval("__nuntioSim.clearCalls()");
    page.Eval(QStringLiteral("__nuntioSim.deliver('chat', '%1', 'bom dia')").arg(kAna));
    const QJsonObject message = bot.WaitEvent(
        [](const QJsonObject& o) { return o["type"] == "message" && o["body"] == "bom dia"; }, 30000);
    ASSERT_FALSE(message.isEmpty()) << bot.Stderr().toStdString();
    EXPECT_EQ(message["chat"].toString(), kAna);
    EXPECT_EQ(message["kind"].toString(), "chat");
    QJsonArray images;
    for (QElapsedTimer t; t.isValid() ? t.elapsed() < 30000 : (t.start(), true); QThread::msleep(200))
      if (!(images = page.CallsOf("sendImage")).isEmpty()) break;
    ASSERT_EQ(images.size(), 1);
    EXPECT_EQ(images[0].toArray()[1].toString(), kAna);
    EXPECT_EQ(images[0].toArray()[2].toString(), "menu.png");
    EXPECT_TRUE(images[0].toArray()[3].toString().contains(QStringLiteral("Consultar CEP")));

    // A captionless video and sticker carry the page's thumbnail in their body, where
    // "HI" turns up: they get no answer. The greeting after them gets the only one.
    page.Eval("__nuntioSim.clearCalls()");
    page.Eval(QStringLiteral("__nuntioSim.deliver('video', '%1')").arg(kAna));
    page.Eval(QStringLiteral("__nuntioSim.deliver('sticker', '%1')").arg(kAna));
    for (const char* kind : {"video", "sticker"})
      ASSERT_FALSE(bot.WaitEvent(
                          [kind](const QJsonObject& o) {
                            return o["type"] == "message" && o["kind"] == kind;
                          },
                          30000)
                       .isEmpty())
          << kind << ": " << bot.Stderr().toStdString();
    // From another chat: Ana's is marked read after each message, which could take a
    // message delivered meanwhile along unreported.
    page.Eval(QStringLiteral("__nuntioSim.deliver('chat', '5521912345678@c.us', 'oi')"));
    for (QElapsedTimer t; t.isValid() ? t.elapsed() < 30000 : (t.start(), true);
         QThread::msleep(200))
      if (!page.CallsOf("sendImage").isEmpty()) break;
    bot.Pump(3000);
    EXPECT_EQ(page.CallsOf("sendImage").size(), 1) << "a thumbnail was answered";
    EXPECT_FALSE(QFile::exists(FFolder + "/temp/" + kOldMedia)) << "old media were kept";
    EXPECT_FALSE(QDir(FFolder + "/temp").entryList({"*.enc"}).isEmpty())
        << "the new video was not saved";

    // The page reports a message until its chat is read: while the picture's download is
    // held over a few monitor ticks, the reports queued meanwhile give no second event
    // and no second answer.
    page.Eval("__nuntioSim.clearCalls()");
    const QString imagePath = QStringLiteral("/media/image.enc");
    FServer.setPathDelay(imagePath, 3500);
    page.Eval(QStringLiteral("__nuntioSim.deliver('image', '%1', 'bom dia, a foto')").arg(kAna));
    const auto isPhoto = [](const QJsonObject& o) {
      return o["type"] == "message" && o["body"] == "bom dia, a foto";
    };
    ASSERT_FALSE(bot.WaitEvent(isPhoto, 30000).isEmpty()) << bot.Stderr().toStdString();
    for (QElapsedTimer t; t.isValid() ? t.elapsed() < 30000 : (t.start(), true);
         QThread::msleep(200))
      if (!page.CallsOf("sendImage").isEmpty()) break;
    FServer.setPathDelay(imagePath, 0);
    bot.Pump(4000);
    EXPECT_EQ(std::count_if(bot.Events.begin(), bot.Events.end(), isPhoto), 1)
        << bot.Stderr().toStdString();
    EXPECT_EQ(page.CallsOf("sendImage").size(), 1);

    // A send from stdin arrives with its text intact: quotes, backslash, script-like
    // text, a line break and non-ASCII letters.
    const QString text = QStringLiteral("Olá \"mundo\" \\ '); alert(1); // ✓ ção\nlinha 2");
    bot.Write(QJsonDocument(QJsonObject{{"id", 7}, {"cmd", "send"}, {"to", "11987654321"}, {"text", text}})
                  .toJson(QJsonDocument::Compact));
    const QJsonObject sent = bot.WaitEvent(AnswerOf(7), 10000);
    ASSERT_FALSE(sent.isEmpty());
    EXPECT_TRUE(sent["ok"].toBool()) << QJsonDocument(sent).toJson().toStdString();
    QJsonArray texts;
    for (QElapsedTimer t; t.isValid() ? t.elapsed() < 30000 : (t.start(), true); QThread::msleep(200))
      if (!(texts = page.CallsOf("sendMessageToID")).isEmpty()) break;
    ASSERT_EQ(texts.size(), 1) << bot.Stderr().toStdString();
    EXPECT_EQ(texts[0].toArray()[0].toString(), kAna);
    EXPECT_EQ(texts[0].toArray()[1].toString().toStdString(), text.toStdString());

    // A file outside the send folder is refused; a malformed line gives exactly one error
    // and the bot keeps answering.
    // Refused up front, each with its answer: a file outside the send folder, a number
    // the component does not take.
    bot.Write(R"({"id":8,"cmd":"send_file","to":"11987654321","file":"../ConfTNuntio.ini"})");
    EXPECT_FALSE(bot.WaitEvent(AnswerOf(8), 10000)["ok"].toBool(true));
    bot.Write(R"({"id":"x","cmd":"send","to":"5411987654321","text":"a"})");
    EXPECT_FALSE(bot.WaitEvent([](const QJsonObject& o) { return o["id"] == "x"; }, 10000)["ok"].toBool(true));
    bot.Pump(500);
    const qsizetype before = bot.Events.size();
    bot.Write("{\"id\": 9, \"cmd\": \"send\", oops");
    bot.Write(R"({"id":10,"cmd":"status"})");
    qsizetype statusAt = -1;
    const QJsonObject status = bot.WaitEvent(AnswerOf(10), 10000, &statusAt);
    ASSERT_FALSE(status.isEmpty());
    EXPECT_EQ(status["status"].toString(), "Nuntio_Initialized");
    const QList<QJsonObject> between = bot.Events.mid(before, statusAt - before);
    ASSERT_EQ(between.size(), 1) << bot.Stderr().toStdString();
    EXPECT_EQ(between[0]["type"].toString(), "error");
    EXPECT_FALSE(between[0].contains("id"));
    EXPECT_EQ(page.CallsOf("sendMessageToID").size(), 1) << "the malformed send must not run";
    for (const QByteArray& line : bot.Lines) {
      EXPECT_TRUE(QJsonDocument::fromJson(line).isObject()) << line.toStdString();
      EXPECT_TRUE(line.endsWith('\n') && line.count('\n') == 1);
    }

    // send_file while send/race.txt is swapped for a link to a file outside the send
    // folder in a loop: no send carries the outside file's bytes.
    {
      const QByteArray inside = "inside content", outsideBytes = "OUTSIDE SECRET";
      QFile secret(FFolder + "/secret.txt");
      ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
      secret.write(outsideBytes);
      secret.close();
      std::optional<TLinkSwapper> swapper;
      swapper.emplace(FFolder + "/send/race.txt", inside, secret.fileName());
      page.Eval("__nuntioSim.clearCalls()");
      int accepted = 0, refused = 0;
      QElapsedTimer clock;
      clock.start();
      // Until each outcome was met a few times, within bounds of count and time.
      for (int id = 100; id < 300 && clock.elapsed() < 45000 && (accepted < 5 || refused < 5);
           ++id) {
        bot.Write(
            QStringLiteral(R"({"id":%1,"cmd":"send_file","to":"11987654321","file":"race.txt"})")
                .arg(id)
                .toUtf8());
        const QJsonObject answer = bot.WaitEvent(AnswerOf(id), 10000);
        ASSERT_FALSE(answer.isEmpty()) << bot.Stderr().toStdString();
        if (answer["ok"].toBool()) {
          ++accepted;
        } else {
          ++refused;
          EXPECT_TRUE(answer["error"].toString().contains("link")) << answer["error"].toString().toStdString();
        }
      }
      swapper.reset();
      QJsonArray files;
      for (QElapsedTimer t; t.isValid() ? t.elapsed() < 60000 : (t.start(), true);
           QThread::msleep(300))
        if ((files = page.CallsOf("sendImage")).size() >= accepted) break;
      int carriedOutside = 0;
      for (const QJsonValue& call : files) {
        const QString uri = call.toArray()[0].toString();
        const QByteArray sent = QByteArray::fromBase64(uri.mid(uri.indexOf(u',') + 1).toLatin1());
        if (sent != inside) ++carriedOutside;
      }
      std::cout << "[ race ] send_file: " << accepted << " sent, " << refused << " refused, "
                << carriedOutside << " carried the outside file\n";
      EXPECT_EQ(files.size(), accepted);
      EXPECT_EQ(carriedOutside, 0);
      EXPECT_GT(accepted, 0);
    }

    // Idle memory after login, the browser's processes included.
    QThread::msleep(3000);
    const qint64 pid = bot.Process().processId();
    std::cout << "[ memory ] bot idle after login: PSS " << TreeMemoryKiB(pid, "Pss:") / 1024
              << " MiB, RSS " << TreeMemoryKiB(pid, "Rss:") / 1024 << " MiB (process tree)\n";

    // SIGTERM: the orderly shutdown, exit 0, within the component's bound.
    QElapsedTimer stop;
    stop.start();
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    const int bound = nuntio::kDisconnectGiveUpMs + 10000;
    ASSERT_TRUE(bot.Process().waitForFinished(bound)) << bot.Stderr().toStdString();
    bot.Pump(0);
    EXPECT_EQ(bot.Process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(bot.Process().exitCode(), 0) << bot.Stderr().toStdString();
    EXPECT_LT(stop.elapsed(), bound);
    std::cout << "[ shutdown ] SIGTERM to exit: " << stop.elapsed() << " ms\n";
  }

  // The login was kept in the profile: the next start reaches the session without a code.
  TBot again;
  again.Start(FFolder, FreePort());
  ASSERT_TRUE(again.Process().waitForStarted(10000));
  ASSERT_FALSE(again.WaitEvent(Status("Nuntio_Initialized"), 90000).isEmpty()) << again.Stderr().toStdString();
  for (const QJsonObject& e : again.Events) EXPECT_NE(e["type"].toString(), "qr");
  again.Process().terminate();  // SIGTERM
  ASSERT_TRUE(again.Process().waitForFinished(nuntio::kDisconnectGiveUpMs + 10000));
  again.Pump(0);
  EXPECT_EQ(again.Process().exitStatus(), QProcess::NormalExit) << again.Stderr().toStdString();
  EXPECT_EQ(again.Process().exitCode(), 0) << again.Stderr().toStdString();
}

// A start that cannot work ends at once with a clear message and a non-zero code; the
// two informational options answer without starting anything.
TEST(BotProgram, OptionsAndFailedStart) {
  App();
  QProcess help;
  help.start(kBin, {"--help"});
  ASSERT_TRUE(help.waitForFinished(10000));
  EXPECT_EQ(help.exitCode(), 0);
  EXPECT_TRUE(help.readAllStandardOutput().contains("--qr-png"));
  QProcess version;
  version.start(kBin, {"--version"});
  ASSERT_TRUE(version.waitForFinished(10000));
  EXPECT_TRUE(version.readAllStandardOutput().startsWith("tnuntio-bot "));
  QProcess bad;
  bad.start(kBin, {"--nonsense"});
  ASSERT_TRUE(bad.waitForFinished(10000));
  EXPECT_EQ(bad.exitCode(), 2);

  // No page script in the program folder.
  QTemporaryDir dir;
  QFile::copy(kBin, dir.filePath("tnuntio-bot"));
  QFile::setPermissions(dir.filePath("tnuntio-bot"), QFileDevice::ExeOwner | QFileDevice::ReadOwner);
  QProcess failed;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
  env.insert("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox");
  failed.setProcessEnvironment(env);
  failed.start(dir.filePath("tnuntio-bot"), {});
  ASSERT_TRUE(failed.waitForFinished(60000)) << "a failed start must end by itself";
  EXPECT_NE(failed.exitCode(), 0);
  const QByteArray out = failed.readAllStandardOutput();
  EXPECT_TRUE(out.contains("\"type\":\"error\"")) << out.toStdString();
}

// Settings files past the bounds: the bot refuses at once, naming the file, instead of
// working on them for minutes or hours before its first login code.
TEST(BotProgram, SettingsFilesPastTheirBoundsAreRefusedAtOnce) {
  App();
  QByteArray manySections;
  for (int i = 1; i <= 100000; ++i)
    manySections += "[Bot Rule " + QByteArray::number(i) + "]\nKeywords=K" + QByteArray::number(i) +
                    "\nText=R\n";
  const struct {
    const char* name;
    QByteArray text;
  } cases[] = {
      {"100,000 sections", manySections},
      {"a 50 MB line", "[Nota]\nLonga=" + QByteArray(50 * 1024 * 1024, 'x') + "\n"},
  };
  for (const auto& c : cases) {
    QTemporaryDir dir;
    ASSERT_TRUE(QFile::copy(kBin, dir.filePath("tnuntio-bot")));
    QFile::setPermissions(dir.filePath("tnuntio-bot"),
                          QFileDevice::ExeOwner | QFileDevice::ReadOwner);
    QFile ini(dir.filePath("ConfTNuntio.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(c.text);
    ini.close();
    QProcess bot;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
    bot.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    bot.start(dir.filePath("tnuntio-bot"), {});
    ASSERT_TRUE(bot.waitForFinished(30000)) << c.name << ": the bot did not refuse the file";
    const QString err = QString::fromUtf8(bot.readAllStandardError());
    EXPECT_EQ(bot.exitCode(), 1) << c.name;
    EXPECT_TRUE(err.contains(ini.fileName())) << c.name << ": " << err.toStdString();
    std::cout << "[ bounds ] " << c.name << ": refused after " << clock.elapsed() << " ms\n";
  }
}

}  // namespace
