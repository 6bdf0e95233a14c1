/*
 * Logs through LogAdd() and reads the file back, or calls ConsoleLogEntry() directly where the
 * text alone matters. LogAdd() takes neither a folder nor a switch: both come from GlobalCEFApp,
 * so a test turns logging on before it expects output. An entry begins with a line break, a time
 * stamp and an optional header. The header also separates the streams in which repeated texts are
 * detected.
 */
#include "base/ConsoleLog.h"

#include "ProvisioningTestSupport.h"

#include <QDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

class ConsoleLogTest : public TProvisioningTest {
 protected:
  void SetUp() override {
    TProvisioningTest::SetUp();
    // The base set-up must run first, and the log folder is read after the start because the start
    // settles it. A failed ASSERT here keeps the test body from running.
    ASSERT_TRUE(GlobalCEFApp->StartMainProcess());
    FFolder = GlobalCEFApp->LogConsole();
  }
  QStringList LogFiles() const {
    return QDir(FFolder).entryList({QStringLiteral("ConsoleMessage*.log")}, QDir::Files);
  }
  // Returns empty bytes when there is no log file or it cannot be opened. If there were several,
  // the first by name would be read.
  QByteArray LogBytes() const {
    const QStringList LFiles = LogFiles();
    if (LFiles.isEmpty()) return {};
    QFile LFile(FFolder + LFiles.first());
    return LFile.open(QIODevice::ReadOnly) ? LFile.readAll() : QByteArray();
  }
  // A copy taken at set-up, so LogFiles() still looks in the old folder after a test empties the
  // setting or frees the application object.
  QString FFolder;
};

TEST_F(ConsoleLogTest, NothingIsWrittenWhileLoggingIsOffOrWithoutRuntimeObject) {
  LogAdd(QStringLiteral("x"), QStringLiteral("CONSOLE"));
  EXPECT_TRUE(LogFiles().isEmpty());
  GlobalCEFApp->SetLogConsoleActive(true);
  // The switch is on now, so the empty folder is the sole reason for writing nothing.
  GlobalCEFApp->SetLogConsole(QString());
  LogAdd(QStringLiteral("x"), QStringLiteral("CONSOLE"));
  EXPECT_TRUE(LogFiles().isEmpty());
  FreeGlobalCEFApp();
  LogAdd(QStringLiteral("x"), QString());  // must not crash
}

TEST_F(ConsoleLogTest, EntriesHaveTheirLayoutAreAsciiAndOwnerOnly) {
  GlobalCEFApp->SetLogConsoleActive(true);
  LogAdd(QStringLiteral("Versao TNuntio: 3.3.0.0"), QString());
  LogAdd(QStringLiteral("olá, ação ✓ 😀"), QStringLiteral("CONSOLE IGNORADO"));
  LogAdd(QStringLiteral("{\"name\":\"x\"}"), QStringLiteral("CONSOLE"));

  const QStringList LFiles = LogFiles();
  ASSERT_EQ(LFiles.size(), 1);
  EXPECT_EQ(LFiles.first(), ConsoleLogFileName(QDateTime::currentDateTime()));
  EXPECT_TRUE(LFiles.first().contains(
      QRegularExpression(QStringLiteral("^ConsoleMessage\\d{6}_\\d{2}\\.log$"))));
  EXPECT_TRUE(OwnerOnly(FFolder + LFiles.first()));

  // Stamps vary; compare the text with them replaced.
  QString LText = QString::fromLatin1(LogBytes());
  // The pattern accepts any non-digit between the pairs of digits, so it does not depend on the
  // date and time separators.
  LText.replace(
      QRegularExpression(QStringLiteral("\\d\\d\\D\\d\\d\\D\\d\\d \\d\\d\\D\\d\\d\\D\\d\\d")),
      QStringLiteral("STAMP"));
  EXPECT_EQ(LText, QStringLiteral("\r\n[STAMP]  Versao TNuntio: 3.3.0.0"
                                  "\r\n[STAMP - CONSOLE IGNORADO]  \r\nol?, a??o ? ?"
                                  "\r\n\r\n[STAMP - CONSOLE]  \r\n{\"name\":\"x\"}"));
}

// The second case holds JSON inside a JSON string, where the quotes around the key are escaped and
// must stay so after masking. In the last case nothing changes: null is no secret text, and
// "mediaKey" stands there as a value, not as a key.
TEST_F(ConsoleLogTest, SecretsAreMaskedPlainAndInsideJsonStrings) {
  struct TCase {
    QString FIn;
    QString FOut;
  };
  const TCase LCases[] = {
      {QStringLiteral(R"({"name":"getQrCode","result":{"AQrCode":"data:image/png;base64,iVBOR"}})"),
       QStringLiteral(R"({"name":"getQrCode","result":{"AQrCode":"***"}})")},
      {QStringLiteral(
           R"({"name":"getUnreadMessages","result":"{\"result\":[{\"mediaKey\":\"k3y/+=\",\"body\":\"oi\"}]}"})"),
       QStringLiteral(
           R"({"name":"getUnreadMessages","result":"{\"result\":[{\"mediaKey\":\"***\",\"body\":\"oi\"}]}"})")},
      {QStringLiteral("{\n  \"serverToken\": \"1@abc\",\n  \"pushname\": \"Ana\"\n}"),
       QStringLiteral("{\n  \"serverToken\": \"***\",\n  \"pushname\": \"Ana\"\n}")},
      {QStringLiteral(R"({"mediaKey":null,"body":"mediaKey"})"),
       QStringLiteral(R"({"mediaKey":null,"body":"mediaKey"})")},
  };
  const QDateTime LNow = QDateTime::currentDateTime();
  // An entry starts with its stamp and header, so only its end is compared.
  for (const TCase& LCase : LCases)
    EXPECT_TRUE(ConsoleLogEntry(LCase.FIn, QStringLiteral("CONSOLE"), LNow).endsWith(LCase.FOut))
        << ConsoleLogEntry(LCase.FIn, QStringLiteral("CONSOLE"), LNow).toStdString();
}

// The page reports an unread chat on every tick until it is read: the same text under
// the same header is written once, and how often it came is said when it changes.
TEST_F(ConsoleLogTest, ATextReportedAgainUnchangedIsWrittenOnce) {
  GlobalCEFApp->SetLogConsoleActive(true);
  const QString LChat = QStringLiteral(R"({"name":"getUnreadMessages","result":"{\"result\":[{\"id\":\"g\"}]}"})");
  // The two headers alternate, so comparing a text with just the previous entry would never find a
  // repeat. Each header needs its own memory.
  for (int I = 0; I < 5; ++I) {
    LogAdd(LChat, QStringLiteral("CONSOLE"));
    LogAdd(QStringLiteral("{ \"id\": \"g\" }"), QStringLiteral("TChatList"));
  }
  // Five reports make one written entry and four repeats, and this new text brings out the note
  // about them. After it LChat counts as changed and is written again, hence the count of 2 below.
  // TChatList never changes, so it adds no second note.
  LogAdd(QStringLiteral("{\"name\":\"other\"}"), QStringLiteral("CONSOLE"));
  LogAdd(LChat, QStringLiteral("CONSOLE"));

  const QString LText = QString::fromLatin1(LogBytes());
  EXPECT_EQ(LText.count(LChat), 2) << LText.toStdString();
  EXPECT_EQ(LText.count(QStringLiteral("{ \"id\": \"g\" }")), 1);
  EXPECT_EQ(LText.count(QStringLiteral("(o texto anterior veio de novo 4 vez(es), igual)")), 1);
  EXPECT_LT(LText.indexOf(QStringLiteral("veio de novo")), LText.indexOf(QStringLiteral("other")));
}

TEST_F(ConsoleLogTest, EntriesFromManyThreadsNeverInterleave) {
  GlobalCEFApp->SetLogConsoleActive(true);
  constexpr int kThreads = 8;
  constexpr int kEntries = 200;
  const QString LLong(2000, QLatin1Char('x'));
  std::vector<std::thread> LThreads;
  for (int T = 0; T < kThreads; ++T)
    LThreads.emplace_back([&, T] {
      // The thread digit, a four-digit index, 1996 x and the digit again make 2002 characters;
      // thread 3 at index 7 writes "30007x...x3". The index keeps the texts distinct, so none is
      // dropped as a repeat.
      for (int I = 0; I < kEntries; ++I)
        LogAdd(QString::number(T) + QStringLiteral("%1").arg(I, 4, 10, QLatin1Char('0')) +
                   LLong.mid(4) + QString::number(T),
               QString());
    });
  for (std::thread& LThread : LThreads) LThread.join();

  const QList<QByteArray> LLines = LogBytes().split('\n');
  int LEntries = 0;
  for (const QByteArray& LLine : LLines) {
    if (LLine.isEmpty() || LLine == "\r") continue;
    ++LEntries;
    // Skips the bracket and two blanks after the stamp, then trims the carriage return. A mixed
    // entry would show a wrong length or different digits at its ends.
    const QByteArray LValue = LLine.mid(LLine.indexOf("]  ") + 3).trimmed();
    ASSERT_EQ(LValue.size(), 2002);
    EXPECT_EQ(LValue.front(), LValue.back());
  }
  // 8 threads with 200 entries each must give 1600, so lost entries are noticed as well.
  EXPECT_EQ(LEntries, kThreads * kEntries);
}

}  // namespace
