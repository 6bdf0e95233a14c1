// The bot's line protocol without a browser: reading a command line (the id kept as
// its exact JSON text, strict JSON) and writing an event line.

#include <gtest/gtest.h>

#include "bot/BotProtocol.h"

namespace {

TEST(BotProtocol, CommandLinesKeepTheIdAsSentAndRefuseWhatIsNotStrictJson) {
  struct TCase {
    const char* Line;
    bool Accepted;
    const char* Id;  // the id's text: of the command, or of the refusal
    const char* Cmd;
  };
  const TCase kCases[] = {
      {R"({"id":123456789012345678901234567890,"cmd":"status"})", true, "123456789012345678901234567890", "status"},
      {R"({"id":null,"cmd":"status"})", true, "null", "status"},
      {R"( {"cmd":"quit", "id" : "a\u0041" } )", true, R"("a\u0041")", "quit"},
      {R"({"id":{"k":[1, 2.50]},"cmd":"get_chats"})", true, R"({"k":[1, 2.50]})", "get_chats"},
      {R"({"id":-1.5e3,"cmd":"send","text":"a\nb\t\"c\""})", true, "-1.5e3", "send"},
      {"{\"id\":7,\"cmd\":\"send\",\"text\":\"a\tb\"}", false, "", ""},   // raw tab inside a string
      {"{\"id\":7,\"cmd\":\"send\",\"text\":\"a\x01\"}", false, "", ""},  // raw control character
      {"{\"id\":7,\"cmd\":\"s\xff\"}", false, "", ""},                     // not UTF-8
      {R"({"id":01,"cmd":"status"})", false, "", ""},
      {R"({"id":1,"cmd":"status"} x)", false, "", ""},
      {R"({"id":1,"cmd":"status")", false, "", ""},
      {R"([{"id":1,"cmd":"status"}])", false, "", ""},
      {R"({"cmd":"status"})", false, "", ""},
      {R"({"id":1})", false, "1", ""},
      {R"({"id":"x","cmd":""})", false, R"("x")", ""},
      {R"({"id":[true],"cmd":5})", false, "[true]", ""},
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

}  // namespace
