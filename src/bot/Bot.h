#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "base/DialogService.h"
#include "bot/BotCommands.h"
#include "bot/BotProtocol.h"
#include "bot/BotSettings.h"
#include "hostkit/HandledMessages.h"

class QSocketNotifier;
class QTimer;
class TNuntio;
class TChatList;
class TMessagesClass;
class TChatClass;

struct TBotOptions final {
  // Write the login code to this PNG file instead of printing it on stderr.
  QString QrPngFile;
};

// The dialog service of a program without a screen: every box becomes an "error"
// event (or a log line for information) and every confirmation takes its default.
class TBotDialogService final : public TDialogService {
 public:
  std::function<void(TDialogKind, const QString&)> OnMessage;
  void ShowMessage(TDialogKind PKind, const QString& PTitle, const QString& PText) override;
  TDialogAnswer Confirm(const QString& PTitle, const QString& PText,
                        TDialogAnswer PDefault = TDialogAnswer::No) override;
};

class TNuntioBot;

// A command whose arguments passed their checks: each argument's checked value.
struct TBotCall final {
  QByteArray Id;
  QString Cmd;
  QJsonObject Args;
  QString Text(const char* PName) const { return Args.value(QLatin1String(PName)).toString(); }
  double Number(const char* PName) const { return Args.value(QLatin1String(PName)).toDouble(); }
};

// One command of the bot's table (see BotCommands.h).
struct TBotCommandRow final {
  const char* Name;
  std::vector<BotCommands::TArg> Args;
  // The command templates the component runs for it: a page script without their page
  // functions has the command refused before its arguments count.
  std::vector<const QString*> Templates;
  bool NeedsSession;
  BotCommands::TAnswer Answer;
  // Reached over the gateway's routes; the gateway's supervisor sends the others itself.
  bool OverHttp;
  std::function<void(TNuntioBot&, const TBotCall&)> Run;
};

// The bot: one component, its events as JSON lines on stdout, commands as JSON lines
// on stdin, SIGINT/SIGTERM as an orderly shutdown. Construct after the application
// object and the runtime settings object; Prepare(), then Begin() from the running
// event loop.
//
// Commands that need the session and arrive before it is ready wait for it in order,
// each until StartTimeout has passed since it arrived; a command behind a waiting one
// waits too, so answers come in the order of the commands. A session that ends and
// will not come back ends the process (TBotExitCode).
class TNuntioBot final : public QObject {
  Q_OBJECT

 public:
  // Longest command line read from stdin; a longer one is dropped with one error.
  static constexpr int kMaxLineBytes = 1 << 20;
  // How long a command waits for the page's answer (get_chats, get_contacts, mark_read).
  static constexpr int kPageAnswerMs = 30000;
  // How long the orderly end waits for sends already handed to the component.
  static constexpr int kSendDrainMs = 10000;
  // ...and for the page to have run them.
  static constexpr int kPageRoundTripMs = 3000;
  // Largest file "send_file" sends; a larger one is refused.
  static constexpr qint64 kMaxSendFileBytes = 16 * 1024 * 1024;
  // How often old received media are looked for when MediaKeepDays is set.
  static constexpr int kMediaSweepMs = 3600 * 1000;

  // Every command of the protocol.
  static std::span<const TBotCommandRow> Commands();
  static const TBotCommandRow* FindCommand(const QString& PName);

  TNuntioBot(TBotSettings PSettings, TBotOptions POptions, QObject* parent = nullptr);
  ~TNuntioBot() override;

  // Creates the component and checks that a session can start (the page script is
  // there and accepted). False after one "error" event; the caller then ends with
  // BotExit_StartFailed.
  bool Prepare();
  // Starts the session; from the running event loop. PStartLeftMs: what is left of
  // StartTimeout, counted from the process's start.
  void Begin(qint64 PStartLeftMs);
  // Orderly shutdown of the component, then the event loop ends with PExitCode.
  // "stopped" is the last line written.
  void Stop(int PExitCode);

 private:
  struct TQueued {
    TBotCommand Command;
    qint64 DeadlineMs;
  };
  // What the page answers through a component event, and so what a request waits for.
  enum TLine : int {
    Line_Chats,         // every waiting request takes the next chat list
    Line_Contacts,      // ... the next contact list
    Line_Groups,        // ... the next group list
    Line_Me,            // ... the next own profile
    Line_Battery,       // ... the next battery level
    Line_Connected,     // ... the next connection check
    Line_Delivered,     // ... the next delivery report
    Line_NumberStatus,  // by the number: the new number check
    Line_NumberExists,  // by the number: the old number check
    Line_ContactStatus, // by the contact: its status text
    Line_GroupLists,    // in turn: a group's participants and administrators
    Line_Invite,        // in turn: a group's invite link
    Line_Picture,       // in turn: a profile picture
    Line_Count
  };
  // The parts of a Line_GroupLists answer.
  static constexpr int kPartMembers = 1;
  static constexpr int kPartAdmins = 2;
  // How long after a group change its follow-up list is awaited (the page sends it
  // 3 s later); a request for that list waits behind it.
  static constexpr int kFollowUpMs = 3000 + 10000;
  // How a line matches an answer to its requests.
  enum class TMatch {
    All,     // the answer is the same for every request waiting: all take it
    ByKey,   // the answer names what was asked (a number): the requests of that key
    InTurn,  // neither: one request in flight, the next asks once it is answered
  };
  static TMatch MatchOf(TLine PLine);
  // A request waiting in a line; without an id, an answer the page gives on its own
  // later (a group change's follow-up list), which the line waits for in turn.
  struct TWaiting {
    QByteArray Id;
    QString Cmd;
    QString Key;
    qint64 DeadlineMs = 0;
    int Parts = 1;  // bit set of the answers it takes (InTurn lines may need several)
    bool Asked = false;
    QJsonObject Got;
    std::function<void()> Ask;
    // The answer's fields, once every part came; null: answer them as they are.
    std::function<void(const QJsonObject&)> Done;
  };

  void Emit(const QJsonObject& PEvent, const QByteArray& PRawId = {});
  void Log(const QString& PText);
  void Error(const char* PCode, const QString& PText, const QByteArray& PRawId = {});
  void Answer(const QByteArray& PId, QJsonObject PFields = {});
  // PCatalogueText: the refusal in the catalogue's language ("text"), when there is one.
  void Refuse(const QByteArray& PId, const char* PCode, const QString& PText,
              const QString& PCatalogueText = {});
  // What the page script lacks of what PCmd needs, as the component last checked it.
  QStringList MissingFor(const QString& PCmd) const;
  // "pageScript" of the status events: {"version", "missing"}; empty before the check.
  QJsonObject PageScriptObject() const;
  // A "status" event, when the status or what the page script provides changed.
  void EmitStatus();

  void ReadStdin();
  void ReadSignal();
  void HandleLine(const QByteArray& PLine);
  void Submit(const TBotCommand& PCommand);
  void Execute(const TBotCommand& PCommand);
  void DrainQueue();
  void Tick();
  void RefuseWaiting(const char* PCode, const QString& PText);
  bool Ready() const;
  static bool NeedsSession(const TBotCommand& PCommand);
  // Puts PWaiting in PLine and asks the page when it is its turn.
  void Wait(TLine PLine, TWaiting PWaiting);
  // PCall waits in PLine: PAsk asks the page, PDone turns the answer into its own (by
  // default the answer's fields are the command's answer).
  void WaitFor(TLine PLine, const TBotCall& PCall, const QString& PKey,
               std::function<void(const QJsonObject&)> PDone, std::function<void()> PAsk,
               int PParts = 1);
  void SendFileCommand(const TBotCall& PCall);
  // An answer of the page (PPart of it, for PKey when it names one), given to the
  // requests it answers; one no request took becomes the event PEventType (with the
  // group of the change it follows, when it is a follow-up).
  void Arrive(TLine PLine, int PPart, const QString& PKey, const QJsonObject& PData,
              const char* PEventType = nullptr);
  // A group change's follow-up list, which the page sends on its own.
  void ExpectFollowUp(int PParts, const QString& PGroup);
  // A row whose answer comes with the component's event: PCall waits in PLine (by PKey)
  // and PAsk asks the page.
  // PFixed: fields the answer carries besides the event's (the group asked about).
  static void Query(TNuntioBot& B, const TBotCall& PCall, TLine PLine, const QString& PKey,
                    std::function<void()> PAsk, int PParts = 1, QJsonObject PFixed = {});
  void AskNext(TLine PLine);
  void Finish(TWaiting& PWaiting);
  void ExpireWaiting(qint64 PNow);
  // The chat list as get_chats answers it.
  QJsonArray ChatsJson(const TChatList& PChats) const;
  // PTo as documented: a chat id or a number; the chat id to send to, or empty.
  QString ChatIdOf(const QString& PTo) const;
  void RemoveOldMedia();

  void BindEvents();
  void OnStatus();
  void OnQrCode(const QImage& PImage);
  void OnUnread(const TChatList& PChats);
  void OnChatList(const TChatList& PChats);
  QJsonObject MessageEvent(const TChatClass& PChat, const TMessagesClass& PMessage) const;
  void AutoReply(const TChatClass& PChat, const TMessagesClass& PMessage, const QString& PWritten);
  void SessionEnded(const char* PReason);
  void StartFailed(const char* PCode, const QString& PWhy);
  void StartWarning(const QString& PText);
  void Reached();
  qint64 NowMs() const { return FClock.elapsed(); }

  QElapsedTimer FClock;
  TBotSettings FSettings;
  TBotOptions FOptions;
  TBotDialogService FDialogs;
  TDialogService* FPreviousDialogs = nullptr;
  std::unique_ptr<TNuntio> FNuntio;
  QSocketNotifier* FStdin = nullptr;
  QSocketNotifier* FSignals = nullptr;
  QTimer* FStartWatch = nullptr;
  QTimer* FTicker = nullptr;
  QByteArray FBuffer;
  bool FDropping = false;
  bool FStopping = false;
  // Inside the component's start: a stop signal waits until it has returned.
  bool FStarting = false;
  bool FStopRequested = false;
  int FStopCode = BotExit_Ok;
  bool FReached = false;   // a login code or a session was reached
  bool FWasReady = false;  // the session was ready at least once
  BotProtocol::TEndReason FEndReason;  // set once the session has ended
  QStringList FStartWarnings;
  QList<TQueued> FQueue;
  std::array<QList<TWaiting>, Line_Count> FLines;
  QString FLastStatus;
  QJsonObject FLastPageScript;
  THandledMessages FHandled;
  int FLastBattery = -2;  // the level last reported in a "battery" event
};
