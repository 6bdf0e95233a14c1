#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QQueue>
#include <QString>

#include <memory>

#include "base/DialogService.h"
#include "bot/BotSettings.h"
#include "hostkit/HandledMessages.h"

class QSocketNotifier;
class QTimer;
class TNuntio;
class TChatList;

struct TBotOptions final {
  // Write the login code to this PNG file instead of printing it.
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

// The bot: one component, its events as JSON lines on stdout, commands as JSON lines
// on stdin, SIGINT/SIGTERM as an orderly shutdown. Construct after the application
// object and the runtime settings object; Start() then run the event loop.
class TNuntioBot final : public QObject {
  Q_OBJECT

 public:
  // Longest command line read from stdin; a longer one is dropped with one error.
  static constexpr int kMaxLineBytes = 1 << 20;
  // Largest file "send_file" sends; a larger one is refused.
  static constexpr qint64 kMaxSendFileBytes = 16 * 1024 * 1024;
  // How often old received media are looked for when MediaKeepDays is set.
  static constexpr int kMediaSweepMs = 3600 * 1000;

  TNuntioBot(TBotSettings PSettings, TBotOptions POptions, QObject* parent = nullptr);
  ~TNuntioBot() override;

  // Starts the session. False (after an "error" event) when it cannot start.
  bool Start();
  // Installs the SIGINT/SIGTERM handlers that end the event loop through Stop().
  static bool InstallSignalHandlers();
  // Orderly shutdown of the component, then the event loop ends with PExitCode.
  void Stop(int PExitCode);

 private:
  void Emit(const QJsonObject& PEvent);
  void Log(const QString& PText);
  void Error(const QString& PText, const QJsonValue& PId = QJsonValue());
  void Answer(const QJsonValue& PId, bool POk, QJsonObject PFields = {});

  void ReadStdin();
  void HandleLine(const QByteArray& PLine);
  void HandleCommand(const QJsonObject& PCommand);
  void RemoveOldMedia();

  void BindEvents();
  void OnStatus();
  void OnQrCode(const QImage& PImage);
  void OnUnread(const TChatList& PChats);
  void OnChatList(const TChatList& PChats);
  void StartFailed(const QString& PWhy);

  TBotSettings FSettings;
  TBotOptions FOptions;
  TBotDialogService FDialogs;
  TDialogService* FPreviousDialogs = nullptr;
  std::unique_ptr<TNuntio> FNuntio;
  QSocketNotifier* FStdin = nullptr;
  QSocketNotifier* FSignals = nullptr;
  QTimer* FStartWatch = nullptr;
  QByteArray FBuffer;
  bool FDropping = false;
  bool FStopping = false;
  bool FReached = false;  // a login code or a session was reached
  QQueue<QJsonValue> FPendingChats;
  QQueue<QJsonValue> FPendingContacts;
  QString FLastStatus;
  THandledMessages FHandled;
};
