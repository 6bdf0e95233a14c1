// The bot as a process against the simulated web client in a real Chromium: the login
// code read from its stdout, events and commands as JSON lines, the auto-reply, the
// input checks, the ends of a session with their exit codes, failed starts, signals at
// every moment of the start, and the data folder. Every line the bot writes and every
// well-formed command the tests send is checked against the protocol's JSON Schemas by
// ajv (tests/tools/validate-lines.cjs) when the test program ends.
//
// The test reaches the page the bot's browser shows through Chromium's own debugging
// interface (QTWEBENGINE_REMOTE_DEBUGGING on a loopback port, set only for the bot
// process the test starts), so neither the bot nor the page carries a test hook.

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <functional>
#include <iostream>
#include <optional>

#include "DevTools.h"
#include "ProcessTest.h"
#include "LinkSwapper.h"
#include "OperationCases.h"
#include "QRDecode.h"
#include "SimServer.h"
#include "bot/Bot.h"
#include "bot/BotQr.h"
#include "component/Nuntio.h"

namespace {

const QString kBin = QStringLiteral(NUNTIO_BINARY_DIR "/bin/tnuntio-bot");
const QString kAna = QStringLiteral("5511987654321@c.us");
const QString kGroup = QStringLiteral("120363000000000001@g.us");

// Every line the bots of this test program wrote, and every well-formed command sent
// to them: checked against the protocol's schemas when the program ends.
QList<QByteArray>& EventLines() {
  static QList<QByteArray> V;
  return V;
}
QList<QByteArray>& CommandLines() {
  static QList<QByteArray> V;
  return V;
}

// The protocol's schemas, applied by ajv (installed by scripts/npm-tools into the build).
std::string SchemaRefusals(const QList<QByteArray>& PLines, const char* PSchemaId) {
  const QString tools = QStringLiteral(NUNTIO_BINARY_DIR "/npm-tools");
  if (!QFileInfo::exists(tools + "/node_modules/ajv/package.json"))
    return "ajv is not installed: run scripts/npm-tools " NUNTIO_BINARY_DIR;
  QTemporaryFile file;
  if (!file.open()) return "no temporary file";
  for (const QByteArray& line : PLines) file.write(line.endsWith('\n') ? line : line + '\n');
  file.flush();
  QProcess node;
  node.setProcessChannelMode(QProcess::MergedChannels);
  node.start("node",
             {QStringLiteral(NUNTIO_SOURCE_DIR "/tests/tools/validate-lines.cjs"), tools,
              QStringLiteral(NUNTIO_SOURCE_DIR "/docs/protocol"), PSchemaId, file.fileName()});
  if (!node.waitForFinished(60000)) return "the validator did not finish";
  const QByteArray report = node.readAll();
  std::cout << "[ schema ] " << report.trimmed().split('\n').last().toStdString() << "\n";
  return node.exitStatus() == QProcess::NormalExit && node.exitCode() == 0 ? std::string()
                                                                           : report.toStdString();
}

class TProtocolCheck final : public ::testing::Environment {
 public:
  void TearDown() override {
    if (!EventLines().isEmpty())
      EXPECT_EQ(SchemaRefusals(EventLines(), "urn:tnuntio:bot:1:event"), "");
    if (!CommandLines().isEmpty())
      EXPECT_EQ(SchemaRefusals(CommandLines(), "urn:tnuntio:bot:1:command"), "");
  }
};
[[maybe_unused]] const auto* const GProtocolCheck =
    ::testing::AddGlobalTestEnvironment(new TProtocolCheck);

// What a bot process gets: the headless environment and, with PDebugPort, the
// browser's debugging interface on loopback.
QProcessEnvironment BotEnvironment(quint16 PDebugPort = 0) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
  env.insert("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox");
  if (PDebugPort)
    env.insert("QTWEBENGINE_REMOTE_DEBUGGING", QStringLiteral("127.0.0.1:%1").arg(PDebugPort));
  return env;
}

// The bot process: its stdout parsed into events, its stderr kept for messages.
class TBot final {
 public:
  ~TBot() {
    if (FProcess.state() != QProcess::NotRunning) {
      FProcess.kill();
      FProcess.waitForFinished(5000);
    }
    Pump(0);
  }
  // Starts PFolder/tnuntio-bot in PFolder.
  void Start(const QString& PFolder, quint16 PDebugPort, const QStringList& PArgs = {}) {
    StartProgram(PFolder + "/tnuntio-bot", PArgs, BotEnvironment(PDebugPort), PFolder);
  }
  void StartProgram(const QString& PProgram, const QStringList& PArgs,
                    const QProcessEnvironment& PEnv, const QString& PWorkDir) {
    FProcess.setProcessEnvironment(PEnv);
    FProcess.setWorkingDirectory(PWorkDir);
    FProcess.start(PProgram, PArgs);
  }
  QProcess& Process() { return FProcess; }

  // Reads what the process wrote so far into Events.
  void Pump(int PWaitMs) {
    // Also with 0: without an event loop, only a wait moves the process's output in.
    if (FProcess.state() != QProcess::NotRunning) FProcess.waitForReadyRead(std::max(PWaitMs, 1));
    FStderr += FProcess.readAllStandardError();
    while (FProcess.canReadLine()) {
      const QByteArray line = FProcess.readLine();
      Lines << line;
      EventLines() << line;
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
      if (t.elapsed() > PTimeoutMs) return {};
      if (FProcess.state() == QProcess::NotRunning) {
        Pump(0);
        if (next == Events.size()) return {};
        continue;
      }
      Pump(100);
    }
  }

  // A well-formed command: it is also checked against the command schemas.
  void Write(const QByteArray& PLine) {
    CommandLines() << PLine;
    WriteRaw(PLine);
  }
  // A line the bot must refuse.
  void WriteRaw(const QByteArray& PLine) {
    FProcess.write(PLine + "\n");
    FProcess.waitForBytesWritten(2000);
  }

  // Waits for the end; the exit code, or -1 when it did not end or ended by a signal.
  int Finish(int PTimeoutMs) {
    const bool VEnded = FProcess.waitForFinished(PTimeoutMs);
    Pump(0);
    if (!VEnded) return -1;
    return FProcess.exitStatus() == QProcess::NormalExit ? FProcess.exitCode() : -1;
  }
  // How the process ended, for a failure's message: a crash after "stopped" and a process
  // that never ended both make Finish answer -1.
  std::string Ending() const {
    if (FProcess.state() != QProcess::NotRunning) return "the process has not ended";
    if (FProcess.exitStatus() == QProcess::CrashExit) return "the process died of a signal";
    return "the process exited with code " + std::to_string(FProcess.exitCode());
  }
  // The last line is "stopped" with PExitCode (and nothing follows it).
  bool EndedWith(int PExitCode) const {
    return !Events.isEmpty() && Events.last()["type"] == "status" &&
           Events.last()["status"] == "stopped" && Events.last()["exitCode"] == PExitCode;
  }
  QList<QJsonObject> OfType(const QString& PType) const {
    QList<QJsonObject> V;
    for (const QJsonObject& e : Events)
      if (e["type"] == PType) V << e;
    return V;
  }
  std::string Transcript() const {
    QByteArray V;
    for (const QByteArray& l : Lines) V += l;
    return (V + "--- stderr ---\n" + FStderr.right(4000)).toStdString();
  }

  QString Stderr() const { return QString::fromUtf8(FStderr.right(4000)); }
  QString AllStderr() const { return QString::fromUtf8(FStderr); }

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
  return
      [PStatus](const QJsonObject& o) { return o["type"] == "status" && o["status"] == PStatus; };
}
auto AnswerOf(int PId) {
  return [PId](const QJsonObject& o) { return o["type"] == "answer" && o["id"] == PId; };
}
auto AnswerOfId(const QJsonValue& PId) {
  return [PId](const QJsonObject& o) { return o["type"] == "answer" && o["id"] == PId; };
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
      if (line.startsWith(PField))
        total += line.mid(qsizetype(strlen(PField))).trimmed().split(' ')[0].toLongLong();
  }
  return total;
}

class BotProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestCoreApp();
    ASSERT_TRUE(FDir.isValid());
    ASSERT_TRUE(FServer.start()) << FServer.errorString().toStdString();
    FFolder = FDir.path() + "/app";
    ASSERT_TRUE(QDir().mkpath(FFolder + "/send"));
    CopyProgram(FFolder, FFolder);
    WriteSettings(FFolder + "/ConfTNuntio.ini", "index.html", "[Bot]\nMediaKeepDays=30\n");
    // A picture saved 40 days ago, due for removal at the start.
    ASSERT_TRUE(QDir().mkpath(FFolder + "/temp"));
    QFile old(FFolder + "/temp/" + kOldMedia);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("jpeg");
    ASSERT_TRUE(old.flush());
    ASSERT_TRUE(old.setFileTime(QDateTime::currentDateTime().addDays(-40),
                                QFileDevice::FileModificationTime));
  }

  // The bot into PBin; the page script and the auto-reply picture into PFiles.
  static void CopyProgram(const QString& PBin, const QString& PFiles) {
    ASSERT_TRUE(QDir().mkpath(PBin));
    ASSERT_TRUE(QDir().mkpath(PFiles + "/Img"));
    ASSERT_TRUE(QFile::copy(kBin, PBin + "/tnuntio-bot")) << "build tnuntio-bot first";
    QFile::setPermissions(PBin + "/tnuntio-bot", QFileDevice::ExeOwner | QFileDevice::ReadOwner);
    ASSERT_TRUE(QFile::copy(QStringLiteral(NUNTIO_SIMULATOR_DIR "/js.abr"), PFiles + "/js.abr"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(NUNTIO_SOURCE_DIR "/src/demo/Img/menu.png"),
                            PFiles + "/Img/menu.png"));
  }

  // A settings file whose web client is PPage of the simulator, with PMore after it.
  void WriteSettings(const QString& PFile, const QString& PPage, const QByteArray& PMore = {}) {
    QFile ini(PFile);
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ini.write("[Enderecos Web]\nWeb Client=" + FServer.url(PPage).toString().toUtf8() + "\n" +
              PMore);
  }

  static constexpr const char* kOldMedia = "0f8fad5b-d9cb-469f-a165-70867728950e.jpg";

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

    // The first line, at once: the protocol, the program and where the session lives.
    qsizetype helloAt = -1;
    const QJsonObject hello = bot.WaitEvent(OfType("hello"), 20000, &helloAt);
    ASSERT_EQ(helloAt, 0) << bot.Transcript();
    EXPECT_EQ(hello["protocol"].toInt(), 1);
    EXPECT_EQ(hello["pid"].toInteger(), bot.Process().processId());
    EXPECT_EQ(hello["data"].toString(), QDir::cleanPath(FFolder));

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

    ASSERT_TRUE(page.Eval("__nuntioSim.scan()").toBool());
    const QJsonObject ready = bot.WaitEvent(Status("Nuntio_Initialized"), 60000);
    ASSERT_FALSE(ready.isEmpty()) << bot.Stderr().toStdString();
    // The page script was checked before: it has everything.
    EXPECT_EQ(ready["pageScript"].toObject(),
              (QJsonObject{{"version", "1.0.0"}, {"missing", QJsonArray()}}))
        << bot.Transcript();

    // The account's own id, not its display text (the page tells it just after the start).
    QJsonObject status;
    for (int id = 100; id < 110 && !status.contains("number"); ++id) {
      bot.Write(QStringLiteral(R"({"id":%1,"cmd":"status"})").arg(id).toUtf8());
      status = bot.WaitEvent(AnswerOf(id), 20000);
      if (!status.contains("number")) QThread::msleep(500);
    }
    EXPECT_EQ(status["number"].toString(), "5511900000001@c.us") << bot.Transcript();
    EXPECT_EQ(status["status"].toString(), "Nuntio_Initialized");

    // "bom dia" from Ana: a message event with the page's time, the menu with its
    // picture reaches the page, and an autoreply event says so.
    page.Eval("__nuntioSim.clearCalls()");
    page.Eval(QStringLiteral("__nuntioSim.deliver('chat', '%1', 'bom dia')").arg(kAna));
    const QJsonObject message = bot.WaitEvent(
        [](const QJsonObject& o) { return o["type"] == "message" && o["body"] == "bom dia"; },
        30000);
    ASSERT_FALSE(message.isEmpty()) << bot.Stderr().toStdString();
    EXPECT_EQ(message["chat"].toString(), kAna);
    EXPECT_EQ(message["kind"].toString(), "chat");
    EXPECT_FALSE(message["group"].toBool(true));
    const QDateTime sent = QDateTime::fromString(message["timestamp"].toString(), Qt::ISODate);
    EXPECT_TRUE(sent.isValid() && sent.timeSpec() == Qt::UTC)
        << message["timestamp"].toString().toStdString();
    EXPECT_LT(std::abs(sent.secsTo(QDateTime::currentDateTimeUtc())), 120);
    const QJsonObject reply = bot.WaitEvent(OfType("autoreply"), 30000);
    EXPECT_EQ(reply["chat"].toString(), kAna);
    EXPECT_EQ(reply["messageId"], message["messageId"]);
    EXPECT_TRUE(reply["text"].toString().contains(QStringLiteral("Consultar CEP")));
    EXPECT_TRUE(reply["file"].toString().endsWith("/Img/menu.png"))
        << reply["file"].toString().toStdString();
    QJsonArray images;
    for (QElapsedTimer t; t.isValid() ? t.elapsed() < 30000 : (t.start(), true);
         QThread::msleep(200))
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
    for (const char* kind : {"video", "sticker"}) {
      const QJsonObject media = bot.WaitEvent(
          [kind](const QJsonObject& o) { return o["type"] == "message" && o["kind"] == kind; },
          30000);
      ASSERT_FALSE(media.isEmpty()) << kind << ": " << bot.Stderr().toStdString();
      // No words, so no body: never the thumbnail.
      EXPECT_EQ(media["body"].toString(), "") << kind;
      EXPECT_EQ(media["caption"].toString(), "") << kind;
    }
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
    // and no second answer. The caption is the words; the page's thumbnail is not.
    page.Eval("__nuntioSim.clearCalls()");
    const QString imagePath = QStringLiteral("/media/image.enc");
    FServer.setPathDelay(imagePath, 3500);
    page.Eval(QStringLiteral("__nuntioSim.deliver('image', '%1', 'bom dia, a foto')").arg(kAna));
    const auto isPhoto = [](const QJsonObject& o) {
      return o["type"] == "message" && o["body"] == "bom dia, a foto";
    };
    const QJsonObject photo = bot.WaitEvent(isPhoto, 30000);
    ASSERT_FALSE(photo.isEmpty()) << bot.Stderr().toStdString();
    EXPECT_EQ(photo["caption"].toString(), "bom dia, a foto");
    EXPECT_EQ(photo["mimetype"].toString(), "image/jpeg");
    for (QElapsedTimer t; t.isValid() ? t.elapsed() < 30000 : (t.start(), true);
         QThread::msleep(200))
      if (!page.CallsOf("sendImage").isEmpty()) break;
    FServer.setPathDelay(imagePath, 0);
    bot.Pump(4000);
    EXPECT_EQ(std::count_if(bot.Events.begin(), bot.Events.end(), isPhoto), 1)
        << bot.Stderr().toStdString();
    EXPECT_EQ(page.CallsOf("sendImage").size(), 1);

    // A document names its file; a location its place; a group message its group.
    page.Eval(QStringLiteral("__nuntioSim.deliver('document', '%1', 'o contrato')").arg(kAna));
    page.Eval(QStringLiteral("__nuntioSim.deliver('location', '%1', 'Av. Paulista, 1000', {lat: "
                             "-23.5614, lng: -46.6559})")
                  .arg(kAna));
    page.Eval(QStringLiteral("__nuntioSim.deliver('chat', '%1', 'oi grupo')").arg(kGroup));
    const auto isKind = [](const char* PKind) {
      return [PKind](const QJsonObject& o) { return o["type"] == "message" && o["kind"] == PKind; };
    };
    const QJsonObject document = bot.WaitEvent(isKind("document"), 30000);
    EXPECT_EQ(document["body"].toString(), "o contrato");
    EXPECT_FALSE(document["fileName"].toString().isEmpty());
    EXPECT_EQ(document["mimetype"].toString(), "application/pdf");
    const QJsonObject location = bot.WaitEvent(isKind("location"), 30000);
    EXPECT_DOUBLE_EQ(location["lat"].toDouble(), -23.5614);
    EXPECT_DOUBLE_EQ(location["lng"].toDouble(), -46.6559);
    EXPECT_EQ(location["locationName"].toString(), "Av. Paulista, 1000");
    EXPECT_EQ(location["body"].toString(), "");
    const QJsonObject group = bot.WaitEvent(
        [](const QJsonObject& o) { return o["type"] == "message" && o["body"] == "oi grupo"; },
        30000);
    EXPECT_TRUE(group["group"].toBool());
    EXPECT_EQ(group["chat"].toString(), kGroup);
    EXPECT_EQ(group["groupName"].toString(), "Grupo Teste");
    bot.Pump(1500);
    EXPECT_EQ(bot.OfType("autoreply").size(), 3) << "the greetings and the photo's caption only";

    // The chats with the messages the page holds, and a group's name.
    bot.Write(R"({"id":2,"cmd":"get_chats"})");
    const QJsonObject chats = bot.WaitEvent(AnswerOf(2), 30000);
    ASSERT_TRUE(chats["ok"].toBool()) << bot.Transcript();
    QJsonObject ana, grupo;
    for (const QJsonValue& c : chats["chats"].toArray()) {
      if (c["chat"] == kAna) ana = c.toObject();
      if (c["chat"] == kGroup) grupo = c.toObject();
    }
    EXPECT_EQ(grupo["name"].toString(), "Grupo Teste");
    EXPECT_TRUE(grupo["group"].toBool());
    QStringList anaBodies;
    for (const QJsonValue& m : ana["messages"].toArray()) anaBodies << m["body"].toString();
    EXPECT_TRUE(anaBodies.contains("bom dia")) << anaBodies.join(" | ").toStdString();
    EXPECT_TRUE(anaBodies.contains("bom dia, a foto")) << anaBodies.join(" | ").toStdString();

    // Every command is answered with its id as sent; a refused one with its code.
    struct TCheck {
      QByteArray Line;
      bool WellFormed;  // valid by the command schemas (refused or not by the bot)
      QJsonValue Id;
      const char* Code;  // nullptr: ok
    };
    const QJsonValue kNull(QJsonValue::Null);
    const TCheck kChecks[] = {
        {R"({"id":null,"cmd":"status"})", true, kNull, nullptr},
        {R"({"id":"x","cmd":"send","to":"5411987654321","text":"a"})", true, "x", "invalid_number"},
        {R"({"id":20,"cmd":"send","to":"987654321","text":"a"})", false, 20, "invalid_number"},
        {R"({"id":21,"cmd":"send","to":"+55 11 98765-4321","text":"a"})", false, 21,
         "invalid_number"},
        {R"({"id":22,"cmd":"send","to":"11987654321","text":"  "})", false, 22, "invalid_argument"},
        {R"({"id":23,"cmd":"send","to":11987654321,"text":"a"})", false, 23, "invalid_number"},
        {R"({"id":24,"cmd":"send_location","to":"11987654321","lat":90.5,"lng":0})", false, 24,
         "invalid_argument"},
        {R"({"id":25,"cmd":"send_location","to":"11987654321","lat":0,"lng":-180.5})", false, 25,
         "invalid_argument"},
        {R"({"id":26,"cmd":"send_location","to":"11987654321","lat":"1","lng":2})", false, 26,
         "invalid_argument"},
        {R"({"id":27,"cmd":"mark_read","chat":"5511911112222@c.us"})", true, 27, "not_found"},
        {R"({"id":28,"cmd":"mark_read","chat":"bom dia"})", false, 28, "invalid_argument"},
        {R"({"id":29,"cmd":"send_file","to":"11987654321","file":"../ConfTNuntio.ini"})", true, 29,
         "outside_send_folder"},
        {R"({"id":30,"cmd":"send_file","to":"11987654321","file":"missing.pdf"})", true, 30,
         "not_found"},
        {R"({"id":31,"cmd":"nonsense"})", false, 31, "unknown_command"},
        {R"({"id":32,"cmd":"mark_read","chat":"5511987654321@c.us"})", true, 32, nullptr},
        {R"({"id":33,"cmd":"send_location","to":"11987654321","lat":-23.5,"lng":-46.6,"text":"aqui","name":"Paulista"})",
         true, 33, nullptr},
        {R"({"id":34,"cmd":"send_location","to":"5511987654321@c.us","lat":90,"lng":-180,"text":"polo"})",
         true, 34, nullptr},
        {R"({"id":35,"cmd":"send_location","to":"5511987654321@c.us","lat":1,"lng":1})", false, 35,
         "invalid_argument"},
        // A number past the doubles' range is still JSON: refused for its range only.
        {R"({"id":36,"cmd":"send_location","to":"11987654321","lat":1e400,"lng":0,"text":"a"})",
         false, 36, "invalid_argument"},
        {R"({"id":37,"cmd":"send_file","to":"11987654321","file":"ok.txt/"})", false, 37,
         "invalid_argument"},
    };
    {
      QFile ok(FFolder + "/send/ok.txt");
      ASSERT_TRUE(ok.open(QIODevice::WriteOnly));
      ok.write("ok");
    }
    page.Eval("__nuntioSim.clearCalls()");
    for (const TCheck& c : kChecks) {
      c.WellFormed ? bot.Write(c.Line) : bot.WriteRaw(c.Line);
      const QJsonObject answer = bot.WaitEvent(AnswerOfId(c.Id), 40000);
      ASSERT_FALSE(answer.isEmpty()) << c.Line.toStdString() << "\n" << bot.Transcript();
      EXPECT_EQ(answer["ok"].toBool(), c.Code == nullptr) << c.Line.toStdString();
      if (c.Code)
        EXPECT_EQ(answer["code"].toString().toStdString(), c.Code) << c.Line.toStdString();
    }
    EXPECT_TRUE(PollFor([&] { return page.CallsOf("sendLocation").size() == 2; }, 20000))
        << QJsonDocument(page.CallsOf("sendLocation")).toJson().toStdString() << bot.Transcript();
    QStringList descriptions;  // sends leave in no fixed order
    for (const QJsonValue& call : page.CallsOf("sendLocation"))
      descriptions << call.toArray()[3].toString();
    EXPECT_TRUE(descriptions.contains("Paulista\naqui")) << descriptions.join(" | ").toStdString();
    // A number too large for a double comes back as it was written.
    bot.Write(R"({"id":123456789012345678901234567890,"cmd":"status"})");
    ASSERT_TRUE(PollFor(
        [&] {
          bot.Pump(0);
          return std::any_of(bot.Lines.begin(), bot.Lines.end(), [](const QByteArray& l) {
            return l.startsWith(R"({"type":"answer","id":123456789012345678901234567890,)");
          });
        },
        10000))
        << bot.Transcript();

    // A send from stdin arrives with its text intact: quotes, backslash, script-like
    // text, a line break and non-ASCII letters.
    const QString text = QStringLiteral("Olá \"mundo\" \\ '); alert(1); // ✓ ção\nlinha 2");
    bot.Write(QJsonDocument(
                  QJsonObject{{"id", 7}, {"cmd", "send"}, {"to", "11987654321"}, {"text", text}})
                  .toJson(QJsonDocument::Compact));
    const QJsonObject sentAnswer = bot.WaitEvent(AnswerOf(7), 10000);
    ASSERT_FALSE(sentAnswer.isEmpty());
    EXPECT_TRUE(sentAnswer["ok"].toBool()) << QJsonDocument(sentAnswer).toJson().toStdString();
    QJsonArray texts;
    for (QElapsedTimer t; t.isValid() ? t.elapsed() < 30000 : (t.start(), true);
         QThread::msleep(200))
      if (!(texts = page.CallsOf("sendMessageToID")).isEmpty()) break;
    ASSERT_EQ(texts.size(), 1) << bot.Stderr().toStdString();
    EXPECT_EQ(texts[0].toArray()[0].toString(), kAna);
    EXPECT_EQ(texts[0].toArray()[1].toString().toStdString(), text.toStdString());

    // Lines that are no command give exactly one error each (with the id when the line
    // was an object that had one), and nothing runs.
    bot.Pump(500);
    const qsizetype before = bot.Events.size();
    bot.WriteRaw("{\"id\": 9, \"cmd\": \"send\", oops");
    bot.WriteRaw(
        "{\"id\": 11, \"cmd\": \"send\", \"to\": \"11987654321\", \"text\": \"raw\x01control\"}");
    bot.WriteRaw(R"({"id": 12})");
    bot.Write(R"({"id":10,"cmd":"status"})");
    qsizetype statusAt = -1;
    const QJsonObject after = bot.WaitEvent(AnswerOf(10), 10000, &statusAt);
    ASSERT_FALSE(after.isEmpty());
    const QList<QJsonObject> between = bot.Events.mid(before, statusAt - before);
    ASSERT_EQ(between.size(), 3) << bot.Transcript();
    for (const QJsonObject& e : between) {
      EXPECT_EQ(e["type"].toString(), "error");
      EXPECT_EQ(e["code"].toString(), "malformed");
    }
    EXPECT_FALSE(between[0].contains("id"));
    EXPECT_FALSE(between[1].contains("id"));
    EXPECT_EQ(between[2]["id"].toInt(), 12);
    EXPECT_EQ(page.CallsOf("sendMessageToID").size(), 1) << "the refused sends must not run";
    for (const QByteArray& line : bot.Lines) {
      EXPECT_TRUE(QJsonDocument::fromJson(line).isObject()) << line.toStdString();
      EXPECT_TRUE(line.endsWith('\n') && line.count('\n') == 1);
    }
    // Ids past the doubles' range, and a lone surrogate's escape, are JSON too: they come
    // back as written (Qt's reader, used above, refuses such numbers).
    for (const QByteArray id : {QByteArray("1e999999"), QByteArray("-1e400"),
                                QByteArray(R"("\ud800")")}) {
      bot.Write(R"({"id":)" + id + R"(,"cmd":"status"})");
      ASSERT_TRUE(PollFor(
          [&] {
            bot.Pump(0);
            return std::any_of(bot.Lines.begin(), bot.Lines.end(), [&](const QByteArray& l) {
              return l.startsWith(R"({"type":"answer","id":)" + id + ",");
            });
          },
          10000))
          << id.toStdString() << "\n" << bot.Transcript();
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
      // Until each outcome was met a few times, within bounds of count and time. The ids
      // are apart from every earlier command's, so each answer found is this send's own.
      for (int id = 1000; id < 1200 && clock.elapsed() < 45000 && (accepted < 5 || refused < 5);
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
          // A lookup that meets the rename in flight may find no name at all (the kernel's
          // path walk does not promise otherwise); either way nothing was sent.
          const QString why = answer["error"].toString();
          EXPECT_TRUE(why.contains("link") || answer["code"].toString() == "not_found" ||
                      why.contains("No such file"))
              << why.toStdString();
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
    EXPECT_EQ(bot.Finish(bound), 0) << bot.Transcript();
    EXPECT_TRUE(bot.EndedWith(0));
    EXPECT_LT(stop.elapsed(), bound);
    std::cout << "[ shutdown ] SIGTERM to exit: " << stop.elapsed() << " ms\n";
  }

  // The login was kept in the profile: the next start reaches the session without a code.
  TBot again;
  again.Start(FFolder, FreeLocalPort());
  ASSERT_TRUE(again.Process().waitForStarted(10000));
  ASSERT_FALSE(again.WaitEvent(Status("Nuntio_Initialized"), 90000).isEmpty())
      << again.Stderr().toStdString();
  EXPECT_TRUE(again.OfType("qr").isEmpty());
  again.Process().terminate();  // SIGTERM
  EXPECT_EQ(again.Finish(nuntio::kDisconnectGiveUpMs + 10000), 0) << again.Transcript();
}

// "logout" ends the login for good: the page forgets it, the session closes, the
// process says why and exits 3, and the next start needs a new code.
TEST_F(BotProcessTest, LogoutEndsTheLogin) {
  const quint16 port = FreeLocalPort();
  {
    TBot bot;
    bot.Start(FFolder, port);
    ASSERT_FALSE(bot.WaitEvent(OfType("qr"), 90000).isEmpty()) << bot.Transcript();
    TDevTools page(port);
    ASSERT_TRUE(page.Attach("index.html", 20000));
    ASSERT_TRUE(page.Eval("__nuntioSim.scan()").toBool());
    ASSERT_FALSE(bot.WaitEvent(Status("Nuntio_Initialized"), 60000).isEmpty()) << bot.Transcript();
    bot.Write(R"({"id":1,"cmd":"logout"})");
    EXPECT_TRUE(bot.WaitEvent(AnswerOf(1), 10000)["ok"].toBool()) << bot.Transcript();
    EXPECT_EQ(bot.Finish(nuntio::kDisconnectGiveUpMs + 15000), 3) << bot.Transcript();
    EXPECT_TRUE(bot.EndedWith(3)) << bot.Transcript();
    EXPECT_FALSE(bot.WaitEvent(
                        [](const QJsonObject& o) {
                          return o["type"] == "status" && o["status"] != "stopped" &&
                                 o["reason"] == "logged_out";
                        },
                        0)
                     .isEmpty())
        << bot.Transcript();
  }
  TBot again;
  again.Start(FFolder, FreeLocalPort());
  EXPECT_FALSE(again.WaitEvent(OfType("qr"), 90000).isEmpty()) << "still logged in\n"
                                                               << again.Transcript();
  EXPECT_TRUE(again.WaitEvent(Status("Nuntio_Initialized"), 0).isEmpty());
  again.Process().terminate();
  EXPECT_EQ(again.Finish(nuntio::kDisconnectGiveUpMs + 10000), 0) << again.Transcript();
}

// A page script that no longer fits its page: the status says what it lacks, the commands
// that need it are refused as unsupported without reaching the page, the others run, and
// one that throws in the page comes back as a page_error naming it.
TEST_F(BotProcessTest, APageScriptThatLacksFunctionsIsReportedAndItsCommandsRefused) {
  WriteSettings(FFolder + "/ConfTNuntio.ini",
                "index.html?login=1&missing=sendLocation,getAllChats&throwing=sendMessageToID");
  TBot bot;
  bot.Start(FFolder, 0);
  const QJsonObject ready = bot.WaitEvent(Status("Nuntio_Initialized"), 90000);
  ASSERT_FALSE(ready.isEmpty()) << bot.Transcript();
  EXPECT_EQ(ready["pageScript"].toObject(),
            (QJsonObject{{"version", "1.0.0"},
                         {"missing", QJsonArray{"WAPI.getAllChats", "WAPI.sendLocation"}}}))
      << bot.Transcript();

  const struct {
    QByteArray Line;
    const char* Missing;
  } refused[] = {
      {R"({"id":1,"cmd":"send_location","to":"5511987654321","lat":-23.5,"lng":-46.6,"text":"aqui"})",
       "WAPI.sendLocation"},
      {R"({"id":2,"cmd":"get_chats"})", "WAPI.getAllChats"},
      {R"({"id":3,"cmd":"mark_read","chat":"5511987654321@c.us"})", "WAPI.getAllChats"},
  };
  for (int i = 0; i < 3; ++i) {
    bot.Write(refused[i].Line);
    const QJsonObject answer = bot.WaitEvent(AnswerOf(i + 1), 20000);
    EXPECT_FALSE(answer["ok"].toBool(true)) << bot.Transcript();
    EXPECT_EQ(answer["code"].toString(), "unsupported");
    EXPECT_TRUE(answer["error"].toString().endsWith(QLatin1String(refused[i].Missing)))
        << answer["error"].toString().toStdString();
    EXPECT_FALSE(answer["text"].toString().isEmpty());
  }

  bot.Write(R"({"id":4,"cmd":"get_contacts"})");
  EXPECT_FALSE(bot.WaitEvent(AnswerOf(4), 30000)["contacts"].toArray().isEmpty())
      << bot.Transcript();
  bot.Write(R"({"id":5,"cmd":"send","to":"5511987654321","text":"oi"})");
  EXPECT_TRUE(bot.WaitEvent(AnswerOf(5), 20000)["ok"].toBool()) << bot.Transcript();
  const QJsonObject failed = bot.WaitEvent(
      [](const QJsonObject& o) {
        return o["type"] == "error" &&
               o["error"].toString().contains("simulated failure of sendMessageToID");
      },
      20000);
  EXPECT_EQ(failed["code"].toString(), "page_error") << bot.Transcript();
  EXPECT_TRUE(failed["error"].toString().contains(" sendMessageToID ")) << bot.Transcript();
  // What the script lacks was said once, as the status says it.
  EXPECT_EQ(std::count_if(bot.Events.cbegin(), bot.Events.cend(),
                          [](const QJsonObject& o) {
                            return o["type"] == "error" &&
                                   o["error"].toString().contains("WAPI.sendLocation");
                          }),
            1)
      << bot.Transcript();

  // The status command tells the same as the status event.
  bot.Write(R"({"id":6,"cmd":"status"})");
  EXPECT_EQ(bot.WaitEvent(AnswerOf(6), 20000)["pageScript"].toObject(),
            ready["pageScript"].toObject())
      << bot.Transcript();

  bot.Write(R"({"id":7,"cmd":"quit"})");
  EXPECT_EQ(bot.Finish(nuntio::kDisconnectGiveUpMs + 15000), 0) << bot.Transcript();
  EXPECT_TRUE(bot.EndedWith(0)) << bot.Transcript();
}

// A session that ends and will not come back (AutoReconnect off) ends the process with
// the code that tells a supervisor what to do.
TEST_F(BotProcessTest, AnEndedSessionEndsTheProcessWithItsCode) {
  struct TCase {
    const char* Action;
    const char* Reason;
    int ExitCode;
  };
  for (const TCase& c : {TCase{"__nuntioSim.dropConnection()", "connection_lost", 4},
                         TCase{"__nuntioSim.logoutFromPhone()", "logged_out", 3}}) {
    SCOPED_TRACE(c.Action);
    const QString data = FDir.path() + "/data-" + QString::number(c.ExitCode);
    WriteSettings(FFolder + "/ConfTNuntio.ini", "index.html?login=1");
    QDir().mkpath(data);
    QFile::copy(FFolder + "/ConfTNuntio.ini", data + "/ConfTNuntio.ini");
    const quint16 port = FreeLocalPort();
    TBot bot;
    bot.Start(FFolder, port, {"--data", data});
    ASSERT_FALSE(bot.WaitEvent(Status("Nuntio_Initialized"), 90000).isEmpty()) << bot.Transcript();
    TDevTools page(port);
    ASSERT_TRUE(page.Attach("index.html", 20000));
    // A request the page never answers is in flight: the session's end answers it.
    bot.Write(R"({"id":"waiting","cmd":"group_invite_link","group":"120363000000000003@g.us"})");
    bot.Pump(300);
    ASSERT_TRUE(page.Eval(c.Action).toBool());
    EXPECT_EQ(bot.WaitEvent(AnswerOfId("waiting"), 20000)["code"], "session_ended")
        << bot.Transcript();
    EXPECT_EQ(bot.Finish(nuntio::kDisconnectGiveUpMs + 15000), c.ExitCode) << bot.Transcript();
    ASSERT_TRUE(bot.EndedWith(c.ExitCode)) << bot.Transcript();
    EXPECT_EQ(bot.Events.last()["reason"].toString().toStdString(), c.Reason);
    EXPECT_FALSE(bot.WaitEvent(
                        [&](const QJsonObject& o) {
                          return o["type"] == "status" && o["status"] != "stopped" &&
                                 o["reason"] == c.Reason;
                        },
                        0)
                     .isEmpty())
        << bot.Transcript();
  }
}

// A session that ends while it comes back by itself (AutoReconnect): what the page was
// asked and will no longer answer is answered session_ended at once, not at its timeout.
TEST_F(BotProcessTest, ARequestInFlightWhenTheSessionEndsIsAnsweredSessionEnded) {
  WriteSettings(FFolder + "/ConfTNuntio.ini", "index.html?login=1", "[Bot]\nAutoReconnect=1\n");
  const quint16 port = FreeLocalPort();
  TBot bot;
  bot.Start(FFolder, port);
  ASSERT_FALSE(bot.WaitEvent(Status("Nuntio_Initialized"), 90000).isEmpty()) << bot.Transcript();
  TDevTools page(port);
  ASSERT_TRUE(page.Attach("index.html", 20000));
  bot.Write(R"({"id":"waiting","cmd":"group_invite_link","group":"120363000000000003@g.us"})");
  bot.Pump(500);
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(page.Eval("__nuntioSim.dropConnection()").toBool());
  const QJsonObject answer = bot.WaitEvent(AnswerOfId("waiting"), 40000);
  EXPECT_EQ(answer["code"], "session_ended") << bot.Transcript();
  EXPECT_LT(clock.elapsed(), 15000);
  bot.Process().terminate();
  EXPECT_EQ(bot.Finish(nuntio::kDisconnectGiveUpMs + 15000), 0) << bot.Transcript();
}

// The README's one-line example, run as written: the send waits for the login (the
// test scans the code once it shows), then the quit ends the run.
TEST_F(BotProcessTest, TheReadmeExampleWorksAsWritten) {
  QFile readme(QStringLiteral(NUNTIO_SOURCE_DIR "/README.md"));
  ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
  QString example;
  for (const QString& line : QString::fromUtf8(readme.readAll()).split('\n'))
    if (line.startsWith("printf ") && line.contains("build/bin/tnuntio-bot")) example = line;
  ASSERT_FALSE(example.isEmpty()) << "no example in the README";
  example.replace("build/bin/tnuntio-bot", FFolder + "/tnuntio-bot");

  const quint16 port = FreeLocalPort();
  TBot bot;
  bot.StartProgram("bash", {"-c", example}, BotEnvironment(port), FFolder);
  TDevTools page(port);
  ASSERT_TRUE(page.Attach("index.html", 60000)) << bot.Transcript();
  // The page reports the send the moment it gets it: it closes right after.
  ASSERT_TRUE(page.ReportCalls("sendMessageToID", "SENT ")) << bot.Transcript();
  ASSERT_TRUE(PollFor([&] { return page.Eval("__nuntioSim.scan()").toBool(); }, 60000))
      << bot.Transcript();
  QJsonArray sends;
  for (QElapsedTimer t;
       (t.isValid() || (t.start(), true)) && t.elapsed() < 120000 && sends.isEmpty();) {
    bot.Pump(10);
    for (const QString& line : page.Console(50))
      if (line.startsWith("SENT "))
        sends.append(QJsonDocument::fromJson(line.mid(5).toUtf8()).array());
    if (bot.Process().state() == QProcess::NotRunning) break;
  }
  ASSERT_EQ(sends.size(), 1) << bot.Transcript();
  EXPECT_EQ(sends[0].toArray()[0].toString(), kAna);
  EXPECT_EQ(sends[0].toArray()[1].toString(), QStringLiteral("Olá!"));
  EXPECT_EQ(bot.Finish(nuntio::kDisconnectGiveUpMs + 15000), 0) << bot.Transcript();
  EXPECT_TRUE(bot.EndedWith(0));
  qsizetype ready = -1, first = -1, second = -1;
  bot.WaitEvent(Status("Nuntio_Initialized"), 0, &ready);
  EXPECT_TRUE(bot.WaitEvent(AnswerOf(1), 0, &first)["ok"].toBool()) << bot.Transcript();
  EXPECT_TRUE(bot.WaitEvent(AnswerOf(2), 0, &second)["ok"].toBool()) << bot.Transcript();
  EXPECT_TRUE(ready >= 0 && ready < first && first < second) << bot.Transcript();
}

// Commands that come before the session is ready wait, in order, for StartTimeout at
// most, and each is answered. (The code on show counts as a start reached: the bot
// waits for the scan.)
TEST_F(BotProcessTest, WaitingCommandsAreBoundByStartTimeout) {
  WriteSettings(FFolder + "/ConfTNuntio.ini", "index.html?login=0", "[Bot]\nStartTimeout=10\n");
  TBot bot;
  QElapsedTimer clock;
  clock.start();
  bot.Start(FFolder, 0);
  bot.Write(R"({"id":1,"cmd":"send","to":"11987654321","text":"cedo demais"})");
  bot.Write(R"({"id":2,"cmd":"status"})");
  qsizetype first = -1, second = -1;
  const QJsonObject send = bot.WaitEvent(AnswerOf(1), 60000, &first);
  EXPECT_EQ(send["code"].toString(), "not_ready") << bot.Transcript();
  EXPECT_GT(clock.elapsed(), 9000);
  EXPECT_LT(clock.elapsed(), 30000);
  EXPECT_TRUE(bot.WaitEvent(AnswerOf(2), 10000, &second)["ok"].toBool()) << bot.Transcript();
  EXPECT_TRUE(first >= 0 && first < second) << bot.Transcript();
  EXPECT_FALSE(bot.OfType("qr").isEmpty()) << "the code was shown meanwhile";
  EXPECT_TRUE(bot.OfType("error").isEmpty()) << bot.Transcript();
  bot.Process().terminate();
  EXPECT_EQ(bot.Finish(nuntio::kDisconnectGiveUpMs + 10000), 0) << bot.Transcript();
}

// A start that cannot work ends at once with one error event that says why, and its
// exit code; the two informational options answer without starting anything.
TEST_F(BotProcessTest, FailedStartsSayWhyOnce) {
  QProcess help;
  help.start(kBin, {"--help"});
  ASSERT_TRUE(help.waitForFinished(10000));
  EXPECT_EQ(help.exitCode(), 0);
  const QByteArray usage = help.readAllStandardOutput();
  for (const char* option : {"--qr-png", "--data", "--config"})
    EXPECT_TRUE(usage.contains(option)) << option;
  QProcess version;
  version.start(kBin, {"--version"});
  ASSERT_TRUE(version.waitForFinished(10000));
  EXPECT_TRUE(version.readAllStandardOutput().startsWith("tnuntio-bot " NUNTIO_PROJECT_VERSION));

  const QString ini = FFolder + "/ConfTNuntio.ini";
  const QString notText = FDir.path() + "/utf16.ini";
  {
    QFile f(notText);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray("\xff\xfe[\0B\0o\0t\0]\0", 12));
  }
  const auto RootWithSandbox = [] {
    QProcessEnvironment env = BotEnvironment();
    env.remove("QTWEBENGINE_DISABLE_SANDBOX");
    env.insert("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    return env;
  };
  struct TCase {
    const char* Name;
    std::function<void()> Prepare;
    QStringList Args;
    QProcessEnvironment Env;
    int ExitCode;
    const char* Code;
    QStringList Says;  // the error names these
    std::function<void()> Undo;
    QString Absent = {};  // a settings file the failed start must not leave behind
  };
  const QString missing = FDir.path() + "/missing.ini";
  const QList<TCase> kCases = {
      {"no page script",
       [&] { QFile::rename(FFolder + "/js.abr", FFolder + "/js.abr.off"); },
       {},
       BotEnvironment(),
       1,
       "start_failed",
       {"js.abr", FFolder},
       [&] { QFile::rename(FFolder + "/js.abr.off", FFolder + "/js.abr"); }},
      {"no page script and no settings file yet",
       [&] {
         QFile::rename(FFolder + "/js.abr", FFolder + "/js.abr.off");
         QFile::rename(ini, ini + ".off");
       },
       {},
       BotEnvironment(),
       1,
       "start_failed",
       {"js.abr"},
       [&] {
         QFile::rename(FFolder + "/js.abr.off", FFolder + "/js.abr");
         EXPECT_FALSE(QFileInfo::exists(ini)) << "the failed start wrote a settings file";
         QFile::remove(ini);
         QFile::rename(ini + ".off", ini);
       }},
      {"--config naming a missing file",
       [] {},
       {"--config", missing},
       BotEnvironment(),
       2,
       "invalid_argument",
       {missing},
       [] {},
       missing},
      {"settings file is a folder",
       [&] {
         QFile::rename(ini, ini + ".off");
         QDir().mkdir(ini);
       },
       {},
       BotEnvironment(),
       1,
       "settings_unreadable",
       {ini},
       [&] {
         QDir().rmdir(ini);
         QFile::rename(ini + ".off", ini);
       }},
      {"settings file not text",
       [] {},
       {"--config", notText},
       BotEnvironment(),
       1,
       "settings_unreadable",
       {notText},
       [] {}},
      {"bad argument",
       [] {},
       {"--nonsense"},
       BotEnvironment(),
       2,
       "invalid_argument",
       {"--nonsense"},
       [] {}},
      {"missing value",
       [] {},
       {"--data"},
       BotEnvironment(),
       2,
       "invalid_argument",
       {"--data"},
       [] {}},
  };
  QList<TCase> cases = kCases;
  if (::geteuid() == 0)
    cases.append({"root with the browser's sandbox",
                  [] {},
                  {},
                  RootWithSandbox(),
                  1,
                  "start_failed",
                  {"root", "QTWEBENGINE_DISABLE_SANDBOX"},
                  [] {}});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Prepare();
    TBot bot;
    QElapsedTimer clock;
    clock.start();
    bot.StartProgram(FFolder + "/tnuntio-bot", c.Args, c.Env, FFolder);
    EXPECT_EQ(bot.Finish(60000), c.ExitCode) << bot.Transcript();
    EXPECT_LT(clock.elapsed(), 30000) << "a start that cannot work must end at once";
    c.Undo();
    ASSERT_FALSE(bot.Events.isEmpty()) << bot.Transcript();
    EXPECT_EQ(bot.Events.first()["type"].toString(), "hello");
    EXPECT_TRUE(bot.EndedWith(c.ExitCode)) << bot.Transcript();
    const QList<QJsonObject> errors = bot.OfType("error");
    ASSERT_EQ(errors.size(), 1) << bot.Transcript();
    EXPECT_EQ(errors[0]["code"].toString().toStdString(), c.Code);
    for (const QString& word : c.Says)
      EXPECT_TRUE(errors[0]["error"].toString().contains(word))
          << word.toStdString() << ": " << bot.Transcript();
    if (!c.Absent.isEmpty()) EXPECT_FALSE(QFileInfo::exists(c.Absent)) << "a settings file was written";
  }
}

// One data folder, one bot: a second one on the same folder refuses.
TEST_F(BotProcessTest, ASecondBotOnTheSameDataFolderRefuses) {
  TBot first;
  first.Start(FFolder, 0);
  ASSERT_FALSE(first.WaitEvent(OfType("status"), 60000).isEmpty()) << first.Transcript();
  TBot second;
  second.Start(FFolder, 0);
  EXPECT_EQ(second.Finish(30000), 1) << second.Transcript();
  ASSERT_EQ(second.OfType("error").size(), 1) << second.Transcript();
  EXPECT_EQ(second.OfType("error")[0]["code"].toString(), "data_locked");
  EXPECT_TRUE(second.EndedWith(1));
  first.Process().terminate();
  EXPECT_EQ(first.Finish(nuntio::kDisconnectGiveUpMs + 10000), 0) << first.Transcript();
}

// --qr-png: a file that cannot be written does not lose the code; one that can is
// removed once logged in.
TEST_F(BotProcessTest, TheLoginPictureNeverLosesTheCodeAndGoesAfterLogin) {
  {
    TBot bot;
    bot.Start(FFolder, 0, {"--qr-png", FFolder + "/tnuntio-bot/login.png"});  // under a file
    const QJsonObject qr = bot.WaitEvent(OfType("qr"), 90000);
    ASSERT_FALSE(qr.isEmpty()) << bot.Transcript();
    EXPECT_GT(qr["size"].toInt(), 20);
    EXPECT_FALSE(qr["code"].toString().isEmpty());
    EXPECT_FALSE(qr.contains("png"));
    bot.Pump(300);
    EXPECT_TRUE(bot.AllStderr().contains("Scan this code")) << bot.Stderr().toStdString();
    bot.Process().terminate();
    EXPECT_EQ(bot.Finish(nuntio::kDisconnectGiveUpMs + 10000), 0) << bot.Transcript();
  }
  const QString png = FFolder + "/login.png";
  const quint16 port = FreeLocalPort();
  TBot bot;
  bot.Start(FFolder, port, {"--qr-png", png});
  const QJsonObject qr = bot.WaitEvent(OfType("qr"), 90000);
  ASSERT_EQ(qr["png"].toString(), png) << bot.Transcript();
  EXPECT_FALSE(QImage(png).isNull());
  TDevTools page(port);
  ASSERT_TRUE(page.Attach("index.html", 20000));
  ASSERT_TRUE(page.Eval("__nuntioSim.scan()").toBool());
  ASSERT_FALSE(bot.WaitEvent(Status("Nuntio_Initialized"), 60000).isEmpty()) << bot.Transcript();
  EXPECT_TRUE(PollFor([&] { return !QFileInfo::exists(png); }, 5000))
      << "login.png stays after the login";
  bot.Process().terminate();
  EXPECT_EQ(bot.Finish(nuntio::kDisconnectGiveUpMs + 10000), 0) << bot.Transcript();
}

// SIGTERM or SIGINT at any moment of the start ends it in order: "stopped" is the last
// line and the exit code is 0.
TEST_F(BotProcessTest, AStopSignalAtAnyMomentOfTheStartEndsInOrder) {
  // A settings file that takes long to read: thousands of auto-reply rules.
  const QString slow = FDir.path() + "/slow.ini";
  {
    QFile f(slow);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[Enderecos Web]\nWeb Client=" + FServer.url().toString().toUtf8() + "\n");
    for (int i = 0; i < 3000; ++i)
      f.write(
          QStringLiteral("[Bot Rule %1]\nKeywords=palavra%1\nText=resposta %1\n").arg(i).toUtf8());
  }
  struct TCase {
    const char* Moment;
    std::function<bool(TBot&)> Reach;  // false: the moment never came
    int Signal;
    QStringList Args;
    // The starter holds the two stop signals blocked across exec, as the gateway does.
    bool Blocked = false;
  };
  const auto AfterHello = [](int PMs) {
    return [PMs](TBot& b) {
      const bool ok = !b.WaitEvent(OfType("hello"), 20000).isEmpty();
      QThread::msleep(PMs);
      return ok;
    };
  };
  const QList<TCase> kCases = {
      {"at the first line", AfterHello(0), SIGTERM, {}},
      {"50 ms after it", AfterHello(50), SIGTERM, {}},
      {"during a long settings read", AfterHello(300), SIGTERM, {"--config", slow}},
      {"300 ms after it", AfterHello(300), SIGINT, {}},
      {"1 s after it", AfterHello(1000), SIGTERM, {}},
      {"at the first status",
       [](TBot& b) { return !b.WaitEvent(OfType("status"), 60000).isEmpty(); },
       SIGTERM,
       {}},
      {"while the code waits",
       [](TBot& b) { return !b.WaitEvent(OfType("qr"), 90000).isEmpty(); },
       SIGTERM,
       {}},
      // Sent while the system still loads the program: it waits for the handler.
      {"at once, blocked by the starter", [](TBot&) { return true; }, SIGTERM, {}, true},
      {"at once, SIGINT blocked by the starter", [](TBot&) { return true; }, SIGINT, {}, true},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.Moment);
    TBot bot;
    if (c.Blocked)
      bot.Process().setChildProcessModifier([] {
        sigset_t stops;
        sigemptyset(&stops);
        sigaddset(&stops, SIGINT);
        sigaddset(&stops, SIGTERM);
        ::sigprocmask(SIG_BLOCK, &stops, nullptr);
      });
    bot.Start(FFolder, 0, c.Args);
    ASSERT_TRUE(bot.Process().waitForStarted(10000));
    ASSERT_TRUE(c.Reach(bot)) << bot.Transcript();
    QElapsedTimer clock;
    clock.start();
    ::kill(static_cast<pid_t>(bot.Process().processId()), c.Signal);
    EXPECT_EQ(bot.Finish(nuntio::kDisconnectGiveUpMs + 15000), 0)
        << bot.Ending() << "\n" << bot.Transcript();
    EXPECT_TRUE(bot.EndedWith(0)) << bot.Transcript();
    EXPECT_EQ(std::count_if(bot.Events.begin(), bot.Events.end(), Status("stopped")), 1);
    EXPECT_TRUE(bot.OfType("error").isEmpty()) << bot.Transcript();
    EXPECT_EQ(bot.OfType("hello").size(), 1) << bot.Transcript();
    std::cout << "[ signal ] " << c.Moment << ": ended " << clock.elapsed()
              << " ms after the signal\n";
  }
}

// Before the event loop runs: the start's bound counts from the process's first moment,
// so a start that spends it there (a page script download the server holds) fails at
// the bound; and a signal meanwhile still ends it in order.
TEST_F(BotProcessTest, TheStartBoundAndSignalsHoldBeforeTheEventLoop) {
  const QString ini = FFolder + "/ConfTNuntio.ini";
  WriteSettings(ini, "index.html",
                "[Tnuntio Comp]\nCaminho JS=" + FServer.url("js.abr").toString().toUtf8() +
                    "\n[Bot]\nStartTimeout=10\n");
  {
    // A first start writes what the runtime keeps in the settings file.
    TBot bot;
    bot.Start(FFolder, 0);
    ASSERT_FALSE(bot.WaitEvent(OfType("status"), 60000).isEmpty()) << bot.Transcript();
    bot.Process().terminate();
    ASSERT_EQ(bot.Finish(nuntio::kDisconnectGiveUpMs + 10000), 0) << bot.Transcript();
  }
  // The local page script made old: the next start downloads it, before its event loop.
  const auto MakeScriptOld = [&] {
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(f.readAll());
    f.close();
    text.replace(QRegularExpression(QStringLiteral("Ultima interação=[^\r\n]*")),
                 QStringLiteral("Ultima interação=01/01/20 10:00:00"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
  };
  FServer.setPathDelay("/js.abr", 30000);
  {
    MakeScriptOld();
    TBot bot;
    QElapsedTimer clock;
    clock.start();
    bot.Start(FFolder, 0);
    EXPECT_EQ(bot.Finish(60000), 1) << bot.Transcript();
    EXPECT_LT(clock.elapsed(), 25000);
    EXPECT_TRUE(bot.EndedWith(1)) << bot.Transcript();
    ASSERT_EQ(bot.OfType("error").size(), 1) << bot.Transcript();
    EXPECT_EQ(bot.OfType("error")[0]["code"].toString(), "start_failed");
    EXPECT_TRUE(bot.OfType("error")[0]["error"].toString().contains("StartTimeout"))
        << bot.Transcript();
  }
  {
    MakeScriptOld();
    TBot bot;
    bot.Start(FFolder, 0);
    ASSERT_FALSE(bot.WaitEvent(OfType("hello"), 20000).isEmpty()) << bot.Transcript();
    QThread::msleep(2500);
    QElapsedTimer clock;
    clock.start();
    bot.Process().terminate();
    EXPECT_EQ(bot.Finish(30000), 0) << bot.Transcript();
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_TRUE(bot.EndedWith(0)) << bot.Transcript();
    EXPECT_TRUE(bot.OfType("status").size() == 1)
        << "stopped before the browser: " << bot.Transcript();
    EXPECT_TRUE(bot.OfType("error").isEmpty()) << bot.Transcript();
  }
  EXPECT_TRUE(FServer.requestedPaths().contains("/js.abr")) << "no download was tried";
  FServer.setPathDelay("/js.abr", 0);
}

// --data keeps every file of the session in one folder and writes nothing beside the
// executable; the page script and the picture are found in the installed program's
// shared data folder; --config names the settings file.
TEST_F(BotProcessTest, TheDataFolderHoldsTheWholeSession) {
  const QString root = FDir.path() + "/installed";
  CopyProgram(root + "/bin", root + "/share/tnuntio");
  const QString data = root + "/state/session";
  const QString config = root + "/etc/bot.ini";
  QDir().mkpath(root + "/etc");
  WriteSettings(config, "index.html?login=1");
  const auto Listing = [](const QString& PFolder) {
    QStringList V;
    for (QDirIterator it(PFolder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
         it.hasNext();)
      V << it.next() + QStringLiteral(" %1").arg(it.fileInfo().size());
    V.sort();
    return V;
  };
  const QStringList before = Listing(root + "/bin") + Listing(root + "/share");

  TBot bot;
  bot.StartProgram(root + "/bin/tnuntio-bot", {"--data", data, "--config", config},
                   BotEnvironment(), FDir.path());
  const QJsonObject hello = bot.WaitEvent(OfType("hello"), 20000);
  EXPECT_EQ(hello["data"].toString(), data);
  ASSERT_FALSE(bot.WaitEvent(Status("Nuntio_Initialized"), 90000).isEmpty()) << bot.Transcript();
  bot.Write(R"({"id":1,"cmd":"quit"})");
  EXPECT_TRUE(bot.WaitEvent(AnswerOf(1), 10000)["ok"].toBool());
  EXPECT_EQ(bot.Finish(nuntio::kDisconnectGiveUpMs + 10000), 0) << bot.Transcript();

  EXPECT_EQ(Listing(root + "/bin") + Listing(root + "/share"), before)
      << "written beside the executable";
  EXPECT_TRUE(QFileInfo(data + "/User Data").isDir()) << Listing(data).join('\n').toStdString();
  EXPECT_TRUE(QFileInfo::exists(data + "/.lock"));
  EXPECT_FALSE(QFileInfo::exists(data + "/ConfTNuntio.ini")) << "--config names the settings file";
  EXPECT_EQ(QFile::permissions(data) & 0x0077, 0);
}

// Settings files past the bounds: the bot refuses at once, naming the file, instead of
// working on them for minutes or hours before its first login code.
TEST(BotProgram, SettingsFilesPastTheirBoundsAreRefusedAtOnce) {
  TestCoreApp();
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

// Every operation of the shared table through stdin: the page receives exactly the call
// its command template makes, and the answer has its documented fields. Two requests of
// one kind in flight each get their own answer; a page that never answers gives timeout;
// a group change's follow-up list, which nobody asked for, becomes its own event; and no
// refused argument reaches the page.
TEST_F(BotProcessTest, EveryOperationReachesThePageAndIsAnswered) {
  using namespace OperationCases;
  const quint16 port = FreeLocalPort();
  TBot bot;
  bot.Start(FFolder, port);
  ASSERT_FALSE(bot.WaitEvent(OfType("qr"), 90000).isEmpty()) << bot.Transcript();
  TDevTools page(port);
  ASSERT_TRUE(page.Attach("index.html", 20000));
  ASSERT_TRUE(page.Eval("__nuntioSim.scan()").toBool());
  ASSERT_FALSE(bot.WaitEvent(Status("Nuntio_Initialized"), 60000).isEmpty()) << bot.Transcript();
  const auto Send = [&](int PId, const char* PMembers) {
    bot.Write(QStringLiteral("{\"id\":%1,%2}").arg(PId).arg(QString::fromUtf8(PMembers)).toUtf8());
  };

  // A page that never answers: the invite of a group there is not. The table's own
  // invite request, its last row, waits behind it and gets its own answer.
  int id = 100;
  const int silent = ++id;
  Send(silent, R"("cmd":"group_invite_link","group":"120363000000000003@g.us")");
  QElapsedTimer silentClock;
  silentClock.start();
  for (const TCase& c : kCases) {
    page.Eval("__nuntioSim.clearCalls()");
    Send(++id, c.Command);
    const QJsonObject answer = bot.WaitEvent(AnswerOf(id), 40000);
    if (std::string_view(c.Function) == "getGroupInviteLink") {
      const QJsonObject timedOut = bot.WaitEvent(AnswerOf(silent), 0);
      EXPECT_EQ(timedOut["code"], "timeout") << bot.Transcript();
      EXPECT_GE(silentClock.elapsed(), TNuntioBot::kPageAnswerMs - 1000);
    }
    ASSERT_TRUE(answer["ok"].toBool()) << c.Command << "\n" << bot.Transcript();
    for (const QString& field : QString::fromLatin1(c.Fields).split(' ', Qt::SkipEmptyParts))
      EXPECT_TRUE(answer.contains(field)) << c.Command << ": no " << field.toStdString();
    const QJsonArray expected = QJsonDocument::fromJson(c.Args).array();
    QJsonArray calls;
    EXPECT_TRUE(PollFor([&] { return !(calls = page.CallsOf(c.Function)).isEmpty(); }, 20000))
        << c.Command << ": " << c.Function << " was not called";
    if (!calls.isEmpty())
      EXPECT_EQ(calls[0].toArray(), expected)
          << c.Command << ": " << QJsonDocument(calls[0].toArray()).toJson().toStdString();
  }
  // What the answers carry: the group's lists, the right number, the own profile.
  const auto Answered = [&](const char* PMembers) {
    Send(++id, PMembers);
    return bot.WaitEvent(AnswerOf(id), 40000);
  };
  const QJsonObject members = Answered(R"("cmd":"group_members","group":"120363000000000001@g.us")");
  EXPECT_TRUE(members["members"].toArray().contains("5511987654321@c.us")) << bot.Transcript();
  EXPECT_EQ(members["admins"].toArray(), QJsonArray{"5511900000001@c.us"});
  EXPECT_EQ(Answered(R"("cmd":"get_me")")["me"].toObject()["id"].toString(), "5511900000001@c.us");
  EXPECT_TRUE(Answered(R"("cmd":"group_invite_link","group":"120363000000000001@g.us")")["link"]
                  .toString()
                  .startsWith("https://chat.sim.invalid/"));

  // Follow-ups nobody asked for: the participants after an add or a removal and the
  // administrators after a promotion (naming the group changed), the groups after a
  // creation (the rows above), each its own event. The page sends each 3 s after its
  // change, so they show the group as the last change left it.
  for (const char* type : {"group_members", "group_admins"})
    EXPECT_FALSE(bot.WaitEvent(
                        [type](const QJsonObject& o) {
                          return o["type"] == type && o["group"] == OperationCases::kGroup;
                        },
                        20000)
                     .isEmpty())
        << type << "\n" << bot.Transcript();
  EXPECT_FALSE(bot.WaitEvent(
                      [](const QJsonObject& o) {
                        return o["type"] == "groups" && o["groups"].toArray().size() >= 2;
                      },
                      20000)
                   .isEmpty())
      << bot.Transcript();

  // Two of one kind in flight: each its own answer, by what it asked.
  Send(++id, R"("cmd":"contact_status","contact":"5531998765432")");
  Send(++id, R"("cmd":"contact_status","contact":"5511987654321")");
  Send(++id, R"("cmd":"check_number","number":"5531998765432")");
  Send(++id, R"("cmd":"check_number","number":"5511987654321")");
  const QJsonObject carla = bot.WaitEvent(AnswerOf(id - 3), 40000);
  const QJsonObject ana = bot.WaitEvent(AnswerOf(id - 2), 40000);
  EXPECT_EQ(carla["contact"], "5531998765432@c.us");
  EXPECT_EQ(carla["statusText"], QStringLiteral("Em reunião"));
  EXPECT_EQ(ana["contact"], "5511987654321@c.us");
  EXPECT_NE(ana["statusText"], carla["statusText"]);
  EXPECT_EQ(bot.WaitEvent(AnswerOf(id - 1), 40000)["number"], "5531998765432@c.us");
  EXPECT_EQ(bot.WaitEvent(AnswerOf(id), 40000)["number"], "5511987654321@c.us");

  // How long an answer by event takes, from the command line to its answer (printed).
  {
    std::vector<qint64> took;
    for (int i = 0; i < 15; ++i) {
      QElapsedTimer t;
      t.start();
      Send(++id, R"("cmd":"contact_status","contact":"5531998765432")");
      if (bot.WaitEvent(AnswerOf(id), 10000)["ok"].toBool()) took.push_back(t.elapsed());
    }
    ASSERT_EQ(took.size(), 15u);
    std::sort(took.begin(), took.end());
    std::cout << "[ measure ] contact_status answered by its event: median " << took[7]
              << " ms, max " << took.back() << " ms\n";
  }

  // Refused inputs: their codes, and nothing reaches the page.
  page.Eval("__nuntioSim.clearCalls()");
  for (const TRefused& r : kRefused) {
    // Refused by the command schemas too, so written as a line the bot must refuse.
    bot.WriteRaw(QStringLiteral("{\"id\":%1,%2}").arg(++id).arg(QString::fromUtf8(r.Command)).toUtf8());
    const QJsonObject answer = bot.WaitEvent(AnswerOf(id), 10000);
    EXPECT_FALSE(answer["ok"].toBool(true)) << r.Command;
    EXPECT_EQ(answer["code"].toString().toStdString(), r.Code) << r.Command;
  }
  bot.Pump(1500);
  for (const char* function : kRefusedFunctions)
    EXPECT_TRUE(page.CallsOf(function).isEmpty()) << function << " was called";

  bot.Write(R"({"id":1,"cmd":"quit"})");
  EXPECT_EQ(bot.Finish(nuntio::kDisconnectGiveUpMs + 15000), 0) << bot.Transcript();
}
