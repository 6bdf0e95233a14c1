// The echo bot of examples/, built against the installed package by install_examples,
// run as a user would: in a folder of its own with the settings file and the page
// script of the installed simulator beside it. The simulated phone logs in by itself
// (autoScan) and, through Chromium's debugging interface, sends "oi"; the bot must
// answer "oi", mark the chat read and end in order on SIGTERM.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

#include "DevTools.h"
#include "ProcessTest.h"
#include "component/Nuntio.h"

namespace {

const QString kCheckDir = QStringLiteral(NUNTIO_BINARY_DIR "/install-check");
const QString kAna = QStringLiteral("5511987654321@c.us");

TEST(ExampleEchoBot, AnswersOiWithOiAndEndsInOrder) {
  TestCoreApp();
  const QString prefix = kCheckDir + "/prefix";
  const QString built = kCheckDir + "/examples/echo-bot/echo-bot";
  ASSERT_TRUE(QFile::exists(built)) << "install_examples builds it first";

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString folder = dir.path();
  ASSERT_TRUE(QFile::copy(built, folder + "/echo-bot"));
  QFile::setPermissions(folder + "/echo-bot", QFileDevice::ExeOwner | QFileDevice::ReadOwner);
  const QString simulator = prefix + "/share/tnuntio/simulator";
  ASSERT_TRUE(QFile::copy(simulator + "/js.abr", folder + "/js.abr"));
  QFile ini(folder + "/ConfTNuntio.ini");
  ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
  QUrl page = QUrl::fromLocalFile(simulator + "/index.html");
  page.setQuery("autoScan=1");
  ini.write("[Enderecos Web]\nWeb Client=" + page.toEncoded() + "\n");
  ini.close();

  const quint16 port = FreeLocalPort();
  QProcess bot;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
  env.insert("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox");
  env.insert("QTWEBENGINE_REMOTE_DEBUGGING", QStringLiteral("127.0.0.1:%1").arg(port));
  bot.setProcessEnvironment(env);
  bot.setWorkingDirectory(folder);
  bot.setProcessChannelMode(QProcess::MergedChannels);
  bot.start(folder + "/echo-bot", {"300"});  // its own end, should this test not reach it
  ASSERT_TRUE(bot.waitForStarted(10000));
  QByteArray output;
  const auto said = [&] {
    bot.waitForReadyRead(10);
    output += bot.readAll();
    return output.toStdString();
  };

  TDevTools devtools(port);
  ASSERT_TRUE(devtools.Attach("index.html", 60000)) << said();
  ASSERT_TRUE(
      PollFor([&] { return devtools.Eval("__nuntioSim.state().loggedIn").toBool(); }, 60000))
      << "the simulated phone did not log in\n"
      << said();

  devtools.Eval(QStringLiteral("__nuntioSim.deliver('chat', '%1', 'oi')").arg(kAna));
  QJsonArray answers;
  ASSERT_TRUE(
      PollFor([&] { return !(answers = devtools.CallsOf("sendMessageToID")).isEmpty(); }, 60000))
      << "no answer reached the page\n"
      << said();
  ASSERT_EQ(answers.size(), 1) << said();
  EXPECT_EQ(answers[0].toArray()[0].toString(), kAna);
  EXPECT_EQ(answers[0].toArray()[1].toString(), "oi");
  EXPECT_TRUE(PollFor([&] { return !devtools.CallsOf("sendSeen").isEmpty(); }, 10000))
      << "the chat was not marked read";

  // The monitor reports the chat until it is read: the answer must stay the only one.
  QThread::msleep(3000);
  EXPECT_EQ(devtools.CallsOf("sendMessageToID").size(), 1) << said();

  ::kill(static_cast<pid_t>(bot.processId()), SIGTERM);
  ASSERT_TRUE(bot.waitForFinished(nuntio::kDisconnectGiveUpMs + 10000)) << said();
  EXPECT_EQ(bot.exitStatus(), QProcess::NormalExit) << said();
  EXPECT_EQ(bot.exitCode(), 0) << said();
}

}  // namespace
