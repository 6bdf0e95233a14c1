#pragma once

// The bot's commands, one row each: the name, the arguments with what each must be,
// the page commands it needs, and how it is answered. TNuntioBot::Execute reads the
// table; every argument is checked by one of the small checkers below, shared by all
// commands. The JSON Schemas of docs/protocol/commands/, the gateway's routes and the
// OpenAPI document are held against this table by a test.

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace BotCommands {

// What an argument must be.
enum class TKind {
  To,            // a chat id (…@c.us, …@g.us) or a number of 10 to 13 digits: the chat id
  Contact,       // a contact: …@c.us or such a number; the chat id (never a group)
  Chat,          // a chat id as it stands (…@c.us or …@g.us)
  Group,         // a group id (…@g.us)
  Text,          // a string with something other than blanks
  Line,          // such a string on one line (it goes into a card or a list)
  OptionalText,  // a string, or absent (then empty)
  Latitude,      // a number from -90 to 90
  Longitude,     // a number from -180 to 180
  FileName,      // a non-blank string; the command opens it beneath its folder
  Link,          // an http or https address
  InviteLink,    // a group's invite link (https://host/CODE) or its bare code
  NumberForm,    // "status" (default) or "exists": which of the two number checks
};

struct TArg final {
  const char* Name;
  TKind Kind;
  bool Required;
};

// How a command is answered: at once (once handed to the component), or when the
// component's event with what the page answered comes (within kPageAnswerMs).
enum class TAnswer { AtOnce, ByEvent };

// A refused argument: the protocol's code and the English text.
struct TRefusal final {
  const char* Code;
  QString Text;
};

// What a checker needs of the session: PTo read as a chat id, or empty.
using TChatIdOf = std::function<QString(const QString& PTo)>;

// Checks PValue as PArg says; the value the command uses (a chat id for a number, a
// double for a coordinate, "" for an absent optional text), or the refusal.
std::optional<QJsonValue> Check(const TArg& PArg, const QJsonValue& PValue,
                                const TChatIdOf& PChatIdOf, TRefusal& PRefusal);

// The patterns of the ids.
bool IsChatId(const QString& P);
bool IsGroupId(const QString& P);

}  // namespace BotCommands
