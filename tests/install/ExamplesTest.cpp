// The echo bot of examples/, built against the installed package by install_examples,
// run as a user would: in a folder of its own with the settings file and the page
// script of the installed simulator beside it, the page served by the installed
// simulator's own server. The simulated phone logs in by itself (autoScan) and, through
// the server's controls over loopback, sends "oi"; the bot must answer "oi", mark the
// chat read and end in order on SIGTERM.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

#include "DevTools.h"
#include "ProcessTest.h"
#include "SimControl.h"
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
  const quint16 simPort = FreeLocalPort();
  QProcess serve;
  serve.start(simulator + "/serve", {QString::number(simPort)});
  ASSERT_TRUE(serve.waitForStarted(10000)) << "the installed simulator has no server";
  const auto control = [&](const QString& PName, const QJsonObject& PArgs = {}) {
    return SimControl(simPort, PName, PArgs);
  };
  ASSERT_TRUE(PollFor([&] { return SimRequest(simPort, "GET", "/sim/pages", {}, 1000).Ok(); },
                      10000))
      << "the simulator's server does not answer";
  struct TEnd {
    QProcess& P;
    ~TEnd() {
      P.kill();
      P.waitForFinished(5000);
    }
  } serveEnd{serve};
  QFile ini(folder + "/ConfTNuntio.ini");
  ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
  ini.write("[Enderecos Web]\nWeb Client=http://127.0.0.1:" + QByteArray::number(simPort) +
            "/index.html?autoScan=1\n");
  ini.close();

  QProcess bot;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
  env.insert("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox");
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

  const auto callsOf = [&](const char* PFunction) {
    return control("calls", {{"fn", PFunction}}).Result().toArray();
  };
  ASSERT_TRUE(PollFor(
      [&] { return control("state").Result().toObject()["loggedIn"].toBool(); }, 60000))
      << "the simulated phone did not log in\n"
      << said();

  ASSERT_TRUE(control("deliver", {{"from", kAna}, {"body", "oi"}}).Ok());
  QJsonArray answers;
  ASSERT_TRUE(PollFor([&] { return !(answers = callsOf("sendMessageToID")).isEmpty(); }, 60000))
      << "no answer reached the page\n"
      << said();
  ASSERT_EQ(answers.size(), 1) << said();
  EXPECT_EQ(answers[0].toArray()[0].toString(), kAna);
  EXPECT_EQ(answers[0].toArray()[1].toString(), "oi");
  EXPECT_TRUE(PollFor([&] { return !callsOf("sendSeen").isEmpty(); }, 10000))
      << "the chat was not marked read";

  // The monitor reports the chat until it is read: the answer must stay the only one.
  QThread::msleep(3000);
  EXPECT_EQ(callsOf("sendMessageToID").size(), 1) << said();

  ::kill(static_cast<pid_t>(bot.processId()), SIGTERM);
  ASSERT_TRUE(bot.waitForFinished(nuntio::kDisconnectGiveUpMs + 10000)) << said();
  EXPECT_EQ(bot.exitStatus(), QProcess::NormalExit) << said();
  EXPECT_EQ(bot.exitCode(), 0) << said();
}

}  // namespace
