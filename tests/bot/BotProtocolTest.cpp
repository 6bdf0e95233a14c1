// The bot's line protocol without a browser: reading a command line (the id kept as
// its exact JSON text, strict JSON), writing an event line, and the checks of the start
// (the settings file, the data folder's lock).

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <sys/stat.h>

#include "bot/BotProtocol.h"
#include "bot/BotStart.h"

namespace {

TEST(BotProtocol, CommandLinesKeepTheIdAsSentAndRefuseWhatIsNotStrictJson) {
  struct TCase {
    const char* Line;
    bool Accepted;
    const char* Id;  // the id's text: of the command, or of the refusal
    const char* Cmd;
  };
  const TCase kCases[] = {
      {R"({"id":123456789012345678901234567890,"cmd":"status"})", true,
       "123456789012345678901234567890", "status"},
      {R"({"id":null,"cmd":"status"})", true, "null", "status"},
      {R"( {"cmd":"quit", "id" : "a\u0041" } )", true, R"("a\u0041")", "quit"},
      {R"({"id":{"k":[1, 2.50]},"cmd":"get_chats"})", true, R"({"k":[1, 2.50]})", "get_chats"},
      {R"({"id":-1.5e3,"cmd":"send","text":"a\nb\t\"c\""})", true, "-1.5e3", "send"},
      {"{\"id\":7,\"cmd\":\"send\",\"text\":\"a\tb\"}", false, "", ""},   // raw tab inside a string
      {"{\"id\":7,\"cmd\":\"send\",\"text\":\"a\x01\"}", false, "", ""},  // raw control character
      {"{\"id\":7,\"cmd\":\"s\xff\"}", false, "", ""},                    // not UTF-8
      {R"({"id":01,"cmd":"status"})", false, "", ""},
      {R"({"id":1,"cmd":"status"} x)", false, "", ""},
      {R"({"id":1,"cmd":"status")", false, "", ""},
      {R"([{"id":1,"cmd":"status"}])", false, "", ""},
      {R"({"cmd":"status"})", false, "", ""},
      {R"({"id":1})", false, "1", ""},
      {R"({"id":"x","cmd":""})", false, R"("x")", ""},
      {R"({"id":[true],"cmd":5})", false, "[true]", ""},
      // Valid JSON whatever the size of a number or the pairing of a \u escape.
      {R"({"id":1e999999,"cmd":"status"})", true, "1e999999", "status"},
      {R"({"id":-1e400,"cmd":"status"})", true, "-1e400", "status"},
      {R"({"id":1e-400,"cmd":"status"})", true, "1e-400", "status"},
      {R"({"id":"\ud800","cmd":"status"})", true, R"("\ud800")", "status"},
      {R"({"id":[1E+2,-0.0e-0,"\udc00\ud800"],"cmd":"status"})", true,
       R"([1E+2,-0.0e-0,"\udc00\ud800"])", "status"},
      {R"({"id":2,"cmd":"send_location","lat":1e400,"lng":-1e400,"text":"\ud800"})", true, "2",
       "send_location"},
      {R"({"\u0069d":3,"c\u006Dd":"status"})", true, "3", "status"},
      // A byte order mark before the line is no part of it; anywhere else it is.
      {"\xEF\xBB\xBF{\"id\":4,\"cmd\":\"status\"}", true, "4", "status"},
      {"{\"id\":4,\"cmd\":\"status\"}\xEF\xBB\xBF", false, "", ""},
      {"\xEF\xBB\xBF\xEF\xBB\xBF{\"id\":4,\"cmd\":\"status\"}", false, "", ""},
      // What the grammar has not.
      {R"({"id":"\x","cmd":"status"})", false, "", ""},
      {R"({"id":"\u12","cmd":"status"})", false, "", ""},
      {R"({"id":"\u12G4","cmd":"status"})", false, "", ""},
      {R"({"id":1,"cmd":"status","k":"\u"})", false, "", ""},
      {R"({"\q":1,"id":1,"cmd":"status"})", false, "", ""},
      {R"({"id":1.,"cmd":"status"})", false, "", ""},
      {R"({"id":.5,"cmd":"status"})", false, "", ""},
      {R"({"id":-,"cmd":"status"})", false, "", ""},
      {R"({"id":1e,"cmd":"status"})", false, "", ""},
      {R"({"id":+1,"cmd":"status"})", false, "", ""},
      {R"({"id":1,"cmd":"status","n":0x10})", false, "", ""},
      {R"({"id":1,"cmd":"status","n":1e5x})", false, "", ""},
      {R"({"id":1,"cmd":"status","n":nul})", false, "", ""},
  };
  for (const TCase& c : kCases) {
    QByteArray refused = "unset";
    const std::optional<TBotCommand> command = ParseCommandLine(QByteArray(c.Line), &refused);
    ASSERT_EQ(command.has_value(), c.Accepted) << c.Line;
    if (c.Accepted) {
      EXPECT_EQ(command->Id.toStdString(), c.Id) << c.Line;
      EXPECT_EQ(command->Cmd.toStdString(), c.Cmd) << c.Line;
    } else {
      EXPECT_EQ(refused.toStdString(), c.Id) << c.Line;
    }
  }
}

// The members as a command reads them: a number past the doubles' range is an infinity
// (which a field that needs a number in range refuses), an escape its UTF-16 unit.
TEST(BotProtocol, CommandMembersKeepWhatTheJsonTextSays) {
  const std::optional<TBotCommand> command = ParseCommandLine(QByteArray(
      R"({"id":1,"cmd":"x","lat":1e400,"lng":-1e400,"small":1e-400,"big":9007199254740993,)"
      R"("text":"a\ud83d\ude00\ud800\n","list":[null,true,{"k":"\/"}]})"));
  ASSERT_TRUE(command);
  const QJsonObject& args = command->Args;
  EXPECT_TRUE(std::isinf(args["lat"].toDouble()) && args["lat"].toDouble() > 0);
  EXPECT_TRUE(std::isinf(args["lng"].toDouble()) && args["lng"].toDouble() < 0);
  EXPECT_TRUE(args["small"].isDouble());
  EXPECT_EQ(args["small"].toDouble(), 0.0);
  EXPECT_EQ(args["big"].toInteger(), 9007199254740993);
  EXPECT_EQ(args["text"].toString(), QStringLiteral("a\U0001F600") + QChar(0xD800) + u'\n');
  EXPECT_EQ(args["list"], QJsonArray({QJsonValue::Null, true, QJsonObject{{"k", "/"}}}));
  EXPECT_EQ(args["id"], 1);
  EXPECT_EQ(args["cmd"], "x");
}

TEST(BotProtocol, EventLinesPutTypeAndTheIdAsSentFirst) {
  EXPECT_EQ(EventLine({{"type", "answer"}, {"ok", false}, {"code", "not_ready"}},
                      "123456789012345678901234567890")
                .toStdString(),
            R"({"type":"answer","id":123456789012345678901234567890,"code":"not_ready","ok":false})"
            "\n");
  EXPECT_EQ(EventLine({{"type", "status"}, {"status", "stopped"}, {"exitCode", 0}}).toStdString(),
            "{\"type\":\"status\",\"exitCode\":0,\"status\":\"stopped\"}\n");
  EXPECT_EQ(EventLine({{"type", "answer"}, {"ok", true}}, "null").toStdString(),
            "{\"type\":\"answer\",\"id\":null,\"ok\":true}\n");
  // Text is escaped as JSON: a line break never splits the line.
  EXPECT_EQ(EventLine({{"type", "error"}, {"error", "a\nb\"\x01"}}).toStdString(),
            "{\"type\":\"error\",\"error\":\"a\\nb\\\"\\u0001\"}\n");
}

// What the status events say while a session goes down: a logout stays the reason through
// a later loss and through the session reported ready again while the logout travels; a
// lost connection is cleared when the session is back.
TEST(BotProtocol, ALogoutStaysTheReasonALostConnectionClearsWhenBack) {
  using BotProtocol::kReasonConnectionLost;
  using BotProtocol::kReasonLoggedOut;
  struct TCase {
    const char* Name;
    std::vector<const char*> Steps;  // a reason, or nullptr for "ready again"
    const char* Expected;
  };
  const TCase kCases[] = {
      {"logout, then ready reported again", {kReasonLoggedOut, nullptr}, kReasonLoggedOut},
      {"logout, then the connection lost", {kReasonLoggedOut, kReasonConnectionLost},
       kReasonLoggedOut},
      {"lost, then back", {kReasonConnectionLost, nullptr}, ""},
      {"lost, then logged out", {kReasonConnectionLost, kReasonLoggedOut}, kReasonLoggedOut},
      {"lost, back, lost again", {kReasonConnectionLost, nullptr, kReasonConnectionLost},
       kReasonConnectionLost},
  };
  for (const TCase& C : kCases) {
    BotProtocol::TEndReason V;
    for (const char* Step : C.Steps) Step ? V.Ended(Step) : V.Ready();
    EXPECT_EQ(V.Text(), QString::fromLatin1(C.Expected)) << C.Name;
    EXPECT_EQ(V.LoggedOut(), C.Expected == kReasonLoggedOut) << C.Name;
  }
}

TEST(BotStart, SettingsFilesThatCannotServeAreNamed) {
  QTemporaryDir dir;
  const auto Write = [&](const char* PName, const QByteArray& PBytes) {
    QFile f(dir.filePath(PName));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(PBytes);
    return dir.filePath(PName);
  };
  ASSERT_TRUE(QDir(dir.path()).mkdir("folder.ini"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("fifo.ini")).constData(), 0600), 0);
  struct TCase {
    QString File;
    bool Usable;
  };
  const TCase kCases[] = {
      {dir.filePath("missing.ini"), true},
      {Write("utf8.ini", "[Bot]\nAutoReply=1\n; Olá\n"), true},
      {Write("latin1.ini", "[Bot]\n; Ol\xe1\n"), true},
      {Write("empty.ini", ""), true},
      {Write("utf16.ini", QByteArray("\xff\xfe[\0B\0o\0t\0]\0", 12)), false},
      {dir.filePath("folder.ini"), false},
      {dir.filePath("fifo.ini"), false},  // never blocks on the missing writer
  };
  for (const TCase& c : kCases) {
    const QString problem = BotStart::SettingsFileProblem(c.File);
    EXPECT_EQ(problem.isEmpty(), c.Usable) << c.File.toStdString() << ": " << problem.toStdString();
    if (!c.Usable) EXPECT_TRUE(problem.contains(c.File)) << problem.toStdString();
  }
}

TEST(BotStart, OneProcessHoldsTheDataFolder) {
  QTemporaryDir dir;
  QString error;
  const QString folder = BotStart::DataFolder(dir.filePath("data/session"), error);
  ASSERT_FALSE(folder.isEmpty()) << error.toStdString();
  EXPECT_TRUE(folder.endsWith('/'));
  EXPECT_EQ(QFile::permissions(folder) & 0x0077, 0) << "a fresh data folder is its owner's only";
  EXPECT_EQ(BotStart::LockDataFolder(folder, error), BotStart::TLock::Held) << error.toStdString();
  // flock is held per open file: a second open, even in this process, finds it taken.
  EXPECT_EQ(BotStart::LockDataFolder(folder, error), BotStart::TLock::Busy);
  EXPECT_TRUE(error.contains(folder)) << error.toStdString();
}

}  // namespace
