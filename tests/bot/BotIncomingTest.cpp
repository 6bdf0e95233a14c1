// Incoming messages through the bot process, the simulator played as the phone over its
// loopback controls: nothing the page received is ever marked read before it became a
// `message` event (while the bot answers, sends, or marks chats read), sends to one chat
// reach the page in the order of the commands, and a bot killed mid-stream loses nothing
// once it runs again.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>

#include "ProcessTest.h"
#include "SimControl.h"
#include "SimServer.h"

namespace {

const QString kBin = QStringLiteral(NUNTIO_BINARY_DIR "/bin/tnuntio-bot");
const QString kAna = QStringLiteral("5511987654321@c.us");
const QString kBruno = QStringLiteral("5521912345678@c.us");
const QString kCarla = QStringLiteral("5531998765432@c.us");

auto Status(const char* PStatus) {
  return [PStatus](const QJsonObject& o) { return o["type"] == "status" && o["status"] == PStatus; };
}

// The bot process: its stdout read into events.
class TBot final {
 public:
  ~TBot() { Kill(); }
  void Start(const QString& PFolder) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
    env.insert("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox");
    FProcess.setProcessEnvironment(env);
    FProcess.setWorkingDirectory(PFolder);
    FProcess.start(PFolder + "/tnuntio-bot", {});
    FClock.start();
  }
  void Kill() {
    if (FProcess.state() == QProcess::NotRunning) return;
    FProcess.kill();
    FProcess.waitForFinished(10000);
    Pump(0);
  }
  void Pump(int PWaitMs) {
    if (FProcess.state() != QProcess::NotRunning) FProcess.waitForReadyRead(std::max(PWaitMs, 1));
    FStderr += FProcess.readAllStandardError();
    while (FProcess.canReadLine()) {
      Events << QJsonDocument::fromJson(FProcess.readLine()).object();
      Arrived << FClock.elapsed();
    }
  }
  QJsonObject WaitEvent(const std::function<bool(const QJsonObject&)>& PWhich, int PTimeoutMs) {
    QElapsedTimer t;
    t.start();
    for (qsizetype next = 0;;) {
      for (; next < Events.size(); ++next)
        if (PWhich(Events[next])) return Events[next];
      if (t.elapsed() > PTimeoutMs || FProcess.state() == QProcess::NotRunning) return {};
      Pump(100);
    }
  }
  void Write(const QJsonObject& PCommand) {
    FProcess.write(QJsonDocument(PCommand).toJson(QJsonDocument::Compact) + "\n");
    FProcess.waitForBytesWritten(2000);
  }
  std::string Stderr() const { return QString::fromUtf8(FStderr.right(3000)).toStdString(); }
  // When a status line came, in ms after the start; -1 when it did not.
  qint64 ArrivalOf(const char* PStatus) const {
    for (qsizetype n = 0; n < Events.size(); ++n)
      if (Status(PStatus)(Events[n])) return Arrived[n];
    return -1;
  }
  QList<QJsonObject> Events;
  QList<qint64> Arrived;

 private:
  QElapsedTimer FClock;
  QProcess FProcess;
  QByteArray FStderr;
};

class BotIncomingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestCoreApp();
    ASSERT_TRUE(FDir.isValid());
    ASSERT_TRUE(FServer.start()) << FServer.errorString().toStdString();
    FFolder = FDir.path() + "/app";
    ASSERT_TRUE(QDir().mkpath(FFolder + "/Img"));
    ASSERT_TRUE(QFile::copy(kBin, FFolder + "/tnuntio-bot")) << "build tnuntio-bot first";
    QFile::setPermissions(FFolder + "/tnuntio-bot", QFileDevice::ExeOwner | QFileDevice::ReadOwner);
    ASSERT_TRUE(QFile::copy(QStringLiteral(NUNTIO_SIMULATOR_DIR "/js.abr"), FFolder + "/js.abr"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(NUNTIO_SOURCE_DIR "/src/demo/Img/menu.png"),
                            FFolder + "/Img/menu.png"));
    QFile ini(FFolder + "/ConfTNuntio.ini");
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[Enderecos Web]\nWeb Client=" + FServer.url("index.html").toString().toUtf8() + "\n");
  }

  TSimAnswer Control(const QString& PName, const QJsonObject& PArgs = {}) {
    return SimControl(FServer.port(), PName, PArgs);
  }

  // Starts the bot and, unless the page is logged in already, scans its code.
  void StartLoggedIn(TBot& PBot) {
    PBot.Start(FFolder);
    // The page listens for controls once it has loaded.
    ASSERT_TRUE(PollFor([&] { return Control("state").Ok(); }, 60000)) << PBot.Stderr();
    if (!Control("state").Result().toObject()["loggedIn"].toBool())
      ASSERT_TRUE(PollFor([&] { return Control("scan").Result().toBool(); }, 60000));
    ASSERT_FALSE(PBot.WaitEvent(Status("Nuntio_Initialized"), 60000).isEmpty()) << PBot.Stderr();
  }

  // Delivers a text from PFrom; its message id, or empty when the page did not take it.
  QString Deliver(const QString& PFrom, const QString& PBody) {
    const TSimAnswer a = Control("deliver", {{"type", "chat"}, {"from", PFrom}, {"body", PBody}});
    if (!a.Ok())
      std::cout << "deliver: " << a.Status << " " << QJsonDocument(a.Body).toJson().toStdString();
    return a.Ok() ? a.Result().toString() : QString();
  }

  static QSet<QString> Reported(const QList<QJsonObject>& PEvents) {
    QSet<QString> V;
    for (const QJsonObject& e : PEvents)
      if (e["type"] == "message") V.insert(e["messageId"].toString());
    return V;
  }

  // The ids of PIds that never became a message event, waiting up to PWaitMs for them.
  static QStringList Unreported(TBot& PBot, const QStringList& PIds, int PWaitMs,
                                const QList<QJsonObject>& PEarlier = {}) {
    QStringList missing;
    QElapsedTimer t;
    t.start();
    for (;;) {
      const QSet<QString> seen = Reported(PEarlier) + Reported(PBot.Events);
      missing.clear();
      for (const QString& id : PIds)
        if (!seen.contains(id)) missing << id;
      if (missing.isEmpty() || t.elapsed() > PWaitMs) return missing;
      PBot.Pump(200);
    }
  }

  QTemporaryDir FDir;
  TSimServer FServer;
  QString FFolder;
};

// Each row plays the phone while the bot marks chats read: answering the same contact (the
// auto-reply's send marks the chat read first), a send right after an incoming message in
// the same chat, a steady stream over three chats, and mark_read every 300 ms. Before the
// read step took in what was unread first, every row lost messages on every run.
TEST_F(BotIncomingTest, NoIncomingMessageIsMarkedReadBeforeItIsReported) {
  TBot bot;
  ASSERT_NO_FATAL_FAILURE(StartLoggedIn(bot));
  struct TRow {
    const char* Name;
    QStringList Chats;    // the messages come from these in turn
    const char* Body;     // "bom dia" gets the auto-reply's answer
    int Count;
    int EveryMs;
    const char* Action;   // after each message: "", "send" or "mark_read" (every 300 ms)
  };
  const TRow rows[] = {
      {"the phone writes while the bot answers", {kAna}, "bom dia", 12, 150, ""},
      {"a send right after an incoming message", {kBruno}, "oi", 12, 250, "send"},
      {"4 messages a second over 3 chats", {kAna, kBruno, kCarla}, "oi", 40, 250, ""},
      {"mark_read every 300 ms", {kCarla}, "oi", 20, 250, "mark_read"},
  };
  int command = 0;
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    QElapsedTimer clock, lastMark;
    clock.start();
    lastMark.start();
    QStringList ids;
    for (int n = 0; n < row.Count; ++n) {
      const QString chat = row.Chats[n % row.Chats.size()];
      const QString id = Deliver(chat, QStringLiteral("%1 %2").arg(row.Body).arg(n));
      ASSERT_FALSE(id.isEmpty()) << "the page took no message";
      ids << id;
      if (QByteArray(row.Action) == "send")
        bot.Write({{"id", ++command}, {"cmd", "send"}, {"to", chat}, {"text", "recebido"}});
      while (clock.elapsed() < qint64(n + 1) * row.EveryMs) {
        if (QByteArray(row.Action) == "mark_read" && lastMark.elapsed() >= 300) {
          bot.Write({{"id", ++command}, {"cmd", "mark_read"}, {"chat", chat}});
          lastMark.restart();
        }
        bot.Pump(20);
      }
    }
    const QStringList lost = Unreported(bot, ids, 15000);
    EXPECT_EQ(lost.size(), 0) << lost.size() << " of " << ids.size() << " never reported";
  }
}

// Sends to one chat reach the page in the order of the commands, each after a random wait
// counted from the one before (so eight of them take longer than one AutoDelay).
TEST_F(BotIncomingTest, SendsToOneChatReachThePageInTheOrderOfTheCommands) {
  TBot bot;
  ASSERT_NO_FATAL_FAILURE(StartLoggedIn(bot));
  ASSERT_TRUE(Control("clearCalls").Ok());
  QElapsedTimer clock;
  clock.start();
  QStringList sent;
  for (int n = 1; n <= 8; ++n) {
    const QString text = QStringLiteral("passo %1").arg(n);
    if (n % 2)
      bot.Write({{"id", n}, {"cmd", "send"}, {"to", kAna}, {"text", text}});
    else
      bot.Write({{"id", n}, {"cmd", "send_location"}, {"to", kAna}, {"lat", -23.5}, {"lng", -46.6},
                 {"text", text}});
    sent << text;
  }
  QStringList arrived;
  const auto arrivedNow = [&] {
    arrived.clear();
    for (const QJsonValue& call : Control("calls").Result().toArray()) {
      const QJsonObject c = call.toObject();
      const QJsonArray args = c["args"].toArray();
      if (c["fn"] == "sendMessageToID") arrived << args[1].toString();
      if (c["fn"] == "sendLocation") arrived << args[3].toString();
    }
    return arrived.size() >= sent.size();
  };
  ASSERT_TRUE(PollFor(arrivedNow, 40000, 100)) << arrived.join(", ").toStdString();
  const qint64 took = clock.elapsed();
  EXPECT_EQ(arrived.join(", ").toStdString(), sent.join(", ").toStdString());
  // In parallel, eight waits below AutoDelay (1 s) end within about one; in order they add up.
  EXPECT_GT(took, 1000);
  std::cout << "[ order ] 8 sends reached the page in " << took << " ms\n";
}

// A bot killed mid-stream loses nothing: the page keeps its unread messages over the
// reload, as a phone does, and the bot that starts again reports every one of them.
TEST_F(BotIncomingTest, ABotKilledMidStreamLosesNothing) {
  QStringList ids;
  QList<QJsonObject> before;
  {
    TBot bot;
    ASSERT_NO_FATAL_FAILURE(StartLoggedIn(bot));
    // A steady stream over two chats for 6 s, then a burst the monitor has not yet
    // reported when the bot is killed.
    QElapsedTimer clock;
    clock.start();
    for (int n = 0; n < 68; ++n) {
      const QString id = Deliver(n % 2 ? kAna : kBruno, QStringLiteral("fluxo %1").arg(n));
      ASSERT_FALSE(id.isEmpty());
      ids << id;
      if (n < 48) bot.Pump(std::max<qint64>(1, qint64(n + 1) * 125 - clock.elapsed()));
    }
    bot.Kill();
    before = bot.Events;
  }
  std::cout << "[ crash ] " << ids.size() << " messages, " << (Reported(before) & QSet(ids.begin(), ids.end())).size()
            << " reported before the kill\n";
  // The page logs in with its kept login; the messages are reported as it comes up.
  TBot again;
  QElapsedTimer restart;
  restart.start();
  again.Start(FFolder);
  const QStringList lost = Unreported(again, ids, 60000, before);
  std::cout << "[ crash ] all reported " << restart.elapsed() << " ms after the restart\n";
  EXPECT_EQ(lost.size(), 0) << lost.size() << " of " << ids.size() << " never reported";
  // The kept login comes up as quickly as any other while its unread messages are
  // reported: nothing waits out a bound (the page script check gives up after 10 s; the
  // usual gap is about 1 s).
  ASSERT_FALSE(again.WaitEvent(Status("Nuntio_Initialized"), 60000).isEmpty()) << again.Stderr();
  const qint64 connected = again.ArrivalOf("Server_Connected");
  ASSERT_GE(connected, 0) << again.Stderr();
  const qint64 ready = again.ArrivalOf("Nuntio_Initialized") - connected;
  std::cout << "[ crash ] Server_Connected to Nuntio_Initialized: " << ready << " ms\n";
  EXPECT_LT(ready, 8000) << again.Stderr();
}

}  // namespace
