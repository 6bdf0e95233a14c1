#pragma once

// The bot's line protocol (version 1): its stable error codes and exit codes, and the
// two ends of a line: a command read from stdin, whose id is kept as the exact JSON
// text the caller sent, and an event written to stdout. The schemas of every event
// and command are in docs/protocol/.

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace BotProtocol {
inline constexpr int kVersion = 1;

// Stable machine codes of "error" events and of refused answers. A program decides
// on these; the English text beside them is for people.
namespace Code {
inline constexpr char kMalformed[] = "malformed";
inline constexpr char kLineTooLong[] = "line_too_long";
inline constexpr char kUnknownCommand[] = "unknown_command";
inline constexpr char kInvalidArgument[] = "invalid_argument";
inline constexpr char kInvalidNumber[] = "invalid_number";
inline constexpr char kOutsideSendFolder[] = "outside_send_folder";
inline constexpr char kNotFound[] = "not_found";
inline constexpr char kNotReady[] = "not_ready";
inline constexpr char kTimeout[] = "timeout";
inline constexpr char kUnsupported[] = "unsupported";
inline constexpr char kPageError[] = "page_error";
inline constexpr char kStartFailed[] = "start_failed";
inline constexpr char kSettingsUnreadable[] = "settings_unreadable";
inline constexpr char kDataLocked[] = "data_locked";
inline constexpr char kSessionEnded[] = "session_ended";
inline constexpr char kInternal[] = "internal";
}  // namespace Code

// Why a session ended ("reason" of a status event).
inline constexpr char kReasonConnectionLost[] = "connection_lost";
inline constexpr char kReasonLoggedOut[] = "logged_out";

// The reason the status events give while a session is down or ending. A lost connection
// may come back, and the session ready again clears it; a logout is final: no later loss
// and no repeated report of the session as ready (the component reports its status again
// while a logout travels to the page) takes it back.
class TEndReason final {
 public:
  void Ended(const char* PReason) {
    if (FText != QLatin1String(kReasonLoggedOut)) FText = QString::fromLatin1(PReason);
  }
  void Ready() {
    if (FText == QLatin1String(kReasonConnectionLost)) FText.clear();
  }
  const QString& Text() const { return FText; }
  bool IsEmpty() const { return FText.isEmpty(); }
  bool LoggedOut() const { return FText == QLatin1String(kReasonLoggedOut); }

 private:
  QString FText;
};
}  // namespace BotProtocol

// The process's exit codes; a service manager decides on them (see the README).
enum TBotExitCode : int {
  BotExit_Ok = 0,              // quit, SIGINT, SIGTERM
  BotExit_StartFailed = 1,     // after one "error" event with its code
  BotExit_BadArguments = 2,    // the command line
  BotExit_LoggedOut = 3,       // the login is gone: a new start needs a new scan
  BotExit_ConnectionLost = 4,  // the session ended and AutoReconnect is off
};

// One command line as read from stdin.
struct TBotCommand final {
  // The JSON text of "id" exactly as sent (`123456789012345678901234567890`, `null`,
  // `"a\u0041"`), without surrounding blanks; written back as it stands.
  QByteArray Id;
  QString Cmd;
  // The whole object, "id" and "cmd" included.
  QJsonObject Args;
};

// Reads one line (without its line break). Empty when it is not a JSON object as the
// JSON standard defines it (a raw control character inside a string included), or
// when it lacks "id" or a non-empty string "cmd"; PRefusedId then receives the id's
// JSON text when the line is an object that carries one.
std::optional<TBotCommand> ParseCommandLine(QByteArrayView PLine, QByteArray* PRefusedId = nullptr);

// One stdout line: "type" first, then "id" (when PRawId is not empty) as the JSON text
// it holds, then the other members compactly, and a line break.
QByteArray EventLine(const QJsonObject& PEvent, const QByteArray& PRawId = {});

// The "stopped" status, the last line of every run.
QByteArray StoppedLine(int PExitCode);
// An "error" event: PCode (BotProtocol::Code), the English text, and the id of the
// line it answers when there is one.
QByteArray ErrorLine(const char* PCode, const QString& PError, const QByteArray& PRawId = {});

// The single writer of stdout, shared by every thread of the bot: a line is written
// whole, lines never interleave, and nothing is written after the last line (the
// "stopped" status). Safe from any thread; never from a signal handler.
namespace BotOutput {
// False when the line was dropped because the last line was already written.
bool Write(const QByteArray& PLine);
// Writes PLine as the last line of the process.
void WriteLast(const QByteArray& PLine);
// Writes PLine as the last line and ends the process at once with PExitCode, holding
// the writer so that no other thread writes after it.
[[noreturn]] void WriteLastAndExit(const QByteArray& PLine, int PExitCode);
bool Closed();
}  // namespace BotOutput
