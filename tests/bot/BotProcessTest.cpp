// The bot as a process against the simulated web client in a real Chromium: the login
// code read from its stdout, events and commands as JSON lines, the auto-reply, a
// malformed command, SIGTERM, and a second start that needs no code.
//
// The test reaches the page the bot's browser shows through Chromium's own debugging
// interface (QTWEBENGINE_REMOTE_DEBUGGING on a loopback port, set only for the bot
// process the test starts), so neither the bot nor the page carries a test hook.

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <iostream>

#include "DevTools.h"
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
    ini.write("[Enderecos Web]\nWeb Client=" + FServer.url().toString().toUtf8() + "\n");
  }

  QTemporaryDir FDir;
  TSimServer FServer;
  QString FFolder;
};

TEST_F(BotProcessTest, LoginEventsCommandsSignalAndSecondStart) {
  const quint16 port = FreeLocalPort();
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
  again.Start(FFolder, FreeLocalPort());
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

}  // namespace
