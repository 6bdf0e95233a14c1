#include "bot/Bot.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "base/Diversos.h"
#include "base/ExePath.h"
#include "base/NuntioException.h"
#include "bot/BotQr.h"
#include "component/Nuntio.h"
#include "hostkit/AutoResposta.h"
#include "hostkit/DecryptFile.h"
#include "model/Classes.h"
#include "provisioning/JS.h"
#include "settings/AdjustNumber.h"
#include "settings/Config.h"

namespace {

int GSignalPipe[2] = {-1, -1};

void OnSignal(int PSignal) {
  const int VSaved = errno;
  const char VByte = static_cast<char>(PSignal);
  [[maybe_unused]] const ssize_t VWritten = ::write(GSignalPipe[1], &VByte, 1);
  errno = VSaved;
}

// The object a component pointer points at, or an empty one.
template <typename P>
const auto& Ref(const P& PPointer) {
  using T = std::remove_cvref_t<decltype(*PPointer)>;
  static const T VEmpty;
  return PPointer ? *PPointer : VEmpty;
}

QString Text(const QJsonObject& P, const char* PKey) { return P.value(QLatin1String(PKey)).toString(); }

// A message text from a command: the component turns CR LF into a line break of the
// message (and a lone LF into "<br>"), so every line break of the JSON text is sent
// as CR LF.
QString MessageText(const QJsonObject& P, const char* PKey) {
  return AutoResposta::TextoParaEnvio(Text(P, PKey));
}

}  // namespace

// ---------------------------------------------------------------- dialog service

void TBotDialogService::ShowMessage(TDialogKind PKind, const QString& PTitle, const QString& PText) {
  Q_UNUSED(PTitle);
  if (OnMessage) OnMessage(PKind, PText);
}

TDialogAnswer TBotDialogService::Confirm(const QString& PTitle, const QString& PText,
                                         TDialogAnswer PDefault) {
  Q_UNUSED(PTitle);
  if (OnMessage) OnMessage(TDialogKind::Confirmation, PText);
  return PDefault;
}

// ---------------------------------------------------------------- life cycle

TNuntioBot::TNuntioBot(TBotSettings PSettings, TBotOptions POptions, QObject* parent)
    : QObject(parent), FSettings(std::move(PSettings)), FOptions(std::move(POptions)) {
  FDialogs.OnMessage = [this](TDialogKind PKind, const QString& PText) {
    if (PKind == TDialogKind::Information) {
      Log(PText);
      return;
    }
    Error(PText);
    if (PKind == TDialogKind::Error && !FReached && !FStopping) StartFailed(PText);
  };
  FPreviousDialogs = InstallDialogService(&FDialogs);
}

TNuntioBot::~TNuntioBot() {
  FNuntio.reset();
  InstallDialogService(FPreviousDialogs);
}

bool TNuntioBot::InstallSignalHandlers() {
  if (::pipe2(GSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction VAction {};
  VAction.sa_handler = OnSignal;
  sigemptyset(&VAction.sa_mask);
  VAction.sa_flags = SA_RESTART;
  return ::sigaction(SIGINT, &VAction, nullptr) == 0 && ::sigaction(SIGTERM, &VAction, nullptr) == 0;
}

bool TNuntioBot::Start() {
  if (GSignalPipe[0] >= 0) {
    FSignals = new QSocketNotifier(GSignalPipe[0], QSocketNotifier::Read, this);
    connect(FSignals, &QSocketNotifier::activated, this, [this] {
      char VBytes[16];
      int VSignal = 0;
      for (ssize_t n; (n = ::read(GSignalPipe[0], VBytes, sizeof VBytes)) > 0;) VSignal = VBytes[n - 1];
      Log(QStringLiteral("signal %1: shutting down").arg(VSignal));
      Stop(0);
    });
  }
  try {
    FNuntio = std::make_unique<TNuntio>();
  } catch (const std::exception& VError) {
    Error(QStringLiteral("cannot start: ") + QString::fromUtf8(VError.what()).trimmed());
    return false;
  }
  FNuntio->NuntioJS()->SetAutoUpdate(false);
  FNuntio->Config()->SetReceiveAttachmentAuto(false);
  FNuntio->Config()->SetSecondsMonitor(1);
  FNuntio->Config()->SetShowRandom(false);
  if (!FSettings.AttachmentFolder.isEmpty()) {
    QDir().mkpath(FSettings.AttachmentFolder);
    FNuntio->Config()->SetReceiveAttachmentPath(FSettings.AttachmentFolder);
  }
  FNuntio->Config()->SetAutoReconnect(FSettings.AutoReconnect);
  BindEvents();

  FStdin = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
  connect(FStdin, &QSocketNotifier::activated, this, &TNuntioBot::ReadStdin);
  const int VFlags = ::fcntl(STDIN_FILENO, F_GETFL);
  if (VFlags >= 0) ::fcntl(STDIN_FILENO, F_SETFL, VFlags | O_NONBLOCK);

  FStartWatch = new QTimer(this);
  FStartWatch->setSingleShot(true);
  connect(FStartWatch, &QTimer::timeout, this, [this] {
    if (!FReached)
      StartFailed(QStringLiteral("no login code and no session after %1 s").arg(FSettings.StartTimeoutSec));
  });
  FStartWatch->start(FSettings.StartTimeoutSec * 1000);

  try {
    FNuntio->SetFormQrCodeType(Ft_None);
    FNuntio->FormQrCodeStart(false);
  } catch (const std::exception& VError) {
    Error(QStringLiteral("cannot start: ") + QString::fromUtf8(VError.what()).trimmed());
    return false;
  }
  return !FStopping;
}

void TNuntioBot::StartFailed(const QString& PWhy) {
  if (FStopping) return;
  Log(QStringLiteral("start failed: ") + PWhy);
  Stop(1);
}

void TNuntioBot::Stop(int PExitCode) {
  if (FStopping) return;
  FStopping = true;
  if (FStdin) FStdin->setEnabled(false);
  if (FStartWatch) FStartWatch->stop();
  if (FNuntio) {
    try {
      FNuntio->ShutDown(false);
    } catch (const std::exception& VError) {
      Log(QStringLiteral("shutdown: ") + QString::fromUtf8(VError.what()));
    }
  }
  Emit({{QStringLiteral("type"), QStringLiteral("status")},
        {QStringLiteral("status"), QStringLiteral("stopped")},
        {QStringLiteral("exitCode"), PExitCode}});
  std::fflush(stderr);
  // Queued, so a stop that comes before the event loop runs (a start refused at once)
  // still ends it as soon as it starts.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [PExitCode] { QCoreApplication::exit(PExitCode); }, Qt::QueuedConnection);
}

// ---------------------------------------------------------------- output

void TNuntioBot::Emit(const QJsonObject& PEvent) {
  const QByteArray VLine = QJsonDocument(PEvent).toJson(QJsonDocument::Compact) + '\n';
  std::fwrite(VLine.constData(), 1, static_cast<size_t>(VLine.size()), stdout);
  std::fflush(stdout);
}

void TNuntioBot::Log(const QString& PText) {
  const QByteArray VLine = QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8() + ' ' +
                           PText.toUtf8() + '\n';
  std::fwrite(VLine.constData(), 1, static_cast<size_t>(VLine.size()), stderr);
  std::fflush(stderr);
}

void TNuntioBot::Error(const QString& PText, const QJsonValue& PId) {
  QJsonObject VEvent{{QStringLiteral("type"), QStringLiteral("error")},
                     {QStringLiteral("error"), PText}};
  if (!PId.isUndefined() && !PId.isNull()) VEvent.insert(QStringLiteral("id"), PId);
  Emit(VEvent);
  Log(QStringLiteral("error: ") + PText);
}

void TNuntioBot::Answer(const QJsonValue& PId, bool POk, QJsonObject PFields) {
  PFields.insert(QStringLiteral("type"), QStringLiteral("answer"));
  PFields.insert(QStringLiteral("id"), PId);
  PFields.insert(QStringLiteral("ok"), POk);
  Emit(PFields);
}

// ---------------------------------------------------------------- commands

void TNuntioBot::ReadStdin() {
  char VChunk[65536];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, VChunk, sizeof VChunk);
    if (n == 0) {
      // Nobody writes any more (for example stdin is /dev/null under a service
      // manager): the bot keeps running on its own.
      FStdin->setEnabled(false);
      if (!FBuffer.isEmpty() && !FDropping) HandleLine(FBuffer);
      FBuffer.clear();
      Log(QStringLiteral("stdin closed; no more commands"));
      return;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        FStdin->setEnabled(false);
        Log(QStringLiteral("stdin unreadable; no more commands"));
      }
      return;
    }
    for (const char* p = VChunk; p < VChunk + n;) {
      const char* VEnd = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(VChunk + n - p)));
      const char* VStop = VEnd ? VEnd : VChunk + n;
      if (!FDropping) {
        FBuffer.append(p, VStop - p);
        if (FBuffer.size() > kMaxLineBytes) {
          FBuffer.clear();
          FDropping = true;
          Error(QStringLiteral("command line longer than %1 bytes dropped").arg(kMaxLineBytes));
        }
      }
      if (VEnd) {
        if (!FDropping) HandleLine(FBuffer);
        FBuffer.clear();
        FDropping = false;
      }
      p = VEnd ? VEnd + 1 : VStop;
      if (FStopping) return;
    }
  }
}

void TNuntioBot::HandleLine(const QByteArray& PLine) {
  if (PLine.trimmed().isEmpty()) return;
  QJsonParseError VParse{};
  const QJsonDocument VDoc = QJsonDocument::fromJson(PLine, &VParse);
  if (VParse.error != QJsonParseError::NoError || !VDoc.isObject()) {
    Error(QStringLiteral("malformed command: not a JSON object"));
    return;
  }
  HandleCommand(VDoc.object());
}

bool TNuntioBot::AllowedFile(const QString& PPath, QString& PCanonical) const {
  if (PPath.isEmpty() || FSettings.SendFolder.isEmpty()) return false;
  const QString VFolder = QFileInfo(FSettings.SendFolder).canonicalFilePath();
  if (VFolder.isEmpty()) return false;
  const QFileInfo VInfo(QDir(VFolder).absoluteFilePath(PPath));
  PCanonical = VInfo.canonicalFilePath();
  return !PCanonical.isEmpty() && VInfo.isFile() && VInfo.isReadable() &&
         PCanonical.startsWith(VFolder + u'/');
}

void TNuntioBot::HandleCommand(const QJsonObject& PCommand) {
  const QJsonValue VId = PCommand.value(QStringLiteral("id"));
  const QString VCmd = Text(PCommand, "cmd");
  if (VId.isUndefined() || VId.isNull() || VCmd.isEmpty()) {
    Error(QStringLiteral("malformed command: \"id\" and \"cmd\" are required"), VId);
    return;
  }
  const auto Fail = [&](const QString& PWhy) {
    Answer(VId, false, {{QStringLiteral("error"), PWhy}});
  };
  // The component's own normalizer decides up front, so a refused number is this
  // command's answer rather than a later error event without id.
  const auto ValidTo = [&] {
    const QString VTo = Text(PCommand, "to");
    if (!VTo.isEmpty() && FNuntio->AjustNumber()->FormatIn(VTo).contains(u'@')) return true;
    Fail(QStringLiteral("\"to\" is no chat id and no valid number"));
    return false;
  };
  const auto NeedSession = [&] {
    if (FNuntio && FNuntio->Authenticated()) return true;
    Fail(QStringLiteral("not logged in"));
    return false;
  };
  try {
    if (VCmd == QLatin1String("status")) {
      Answer(VId, true,
             {{QStringLiteral("status"), QString(StatusTypeName(FNuntio->Status()).toString())},
              {QStringLiteral("authenticated"), FNuntio->Authenticated()},
              {QStringLiteral("number"), FNuntio->MyNumber()}});
    } else if (VCmd == QLatin1String("send")) {
      if (!NeedSession()) return;
      if (!ValidTo()) return;
      if (Text(PCommand, "text").trimmed().isEmpty()) return Fail(QStringLiteral("\"text\" is required"));
      FNuntio->Send(Text(PCommand, "to"), MessageText(PCommand, "text"));
      Answer(VId, true);
    } else if (VCmd == QLatin1String("send_file")) {
      if (!NeedSession()) return;
      QString VFile;
      if (!ValidTo()) return;
      if (!AllowedFile(Text(PCommand, "file"), VFile))
        return Fail(QStringLiteral("\"file\" must name a readable file inside the send folder"));
      FNuntio->SendFile(Text(PCommand, "to"), VFile, MessageText(PCommand, "text"));
      Answer(VId, true);
    } else if (VCmd == QLatin1String("send_location")) {
      if (!NeedSession()) return;
      const QJsonValue VLat = PCommand.value(QStringLiteral("lat"));
      const QJsonValue VLng = PCommand.value(QStringLiteral("lng"));
      if (!ValidTo()) return;
      if (!VLat.isDouble() || !VLng.isDouble())
        return Fail(QStringLiteral("numeric \"lat\" and \"lng\" are required"));
      FNuntio->SendLocation(Text(PCommand, "to"), QString::number(VLat.toDouble(), 'f', 7),
                            QString::number(VLng.toDouble(), 'f', 7), MessageText(PCommand, "text"));
      Answer(VId, true);
    } else if (VCmd == QLatin1String("mark_read")) {
      if (!NeedSession()) return;
      if (Text(PCommand, "chat").isEmpty()) return Fail(QStringLiteral("\"chat\" is required"));
      FNuntio->ReadMessages(Text(PCommand, "chat"));
      Answer(VId, true);
    } else if (VCmd == QLatin1String("get_chats")) {
      if (!NeedSession()) return;
      FPendingChats.enqueue(VId);
      FNuntio->GetAllChats();
    } else if (VCmd == QLatin1String("get_contacts")) {
      if (!NeedSession()) return;
      FPendingContacts.enqueue(VId);
      FNuntio->GetAllContacts();
    } else if (VCmd == QLatin1String("logout")) {
      if (!NeedSession()) return;
      FNuntio->Logtout();
      Answer(VId, true);
    } else if (VCmd == QLatin1String("quit")) {
      Answer(VId, true);
      Stop(0);
    } else {
      Fail(QStringLiteral("unknown command \"%1\"").arg(VCmd));
    }
  } catch (const std::exception& VError) {
    Fail(QString::fromUtf8(VError.what()).trimmed());
  }
}

// ---------------------------------------------------------------- component events

void TNuntioBot::BindEvents() {
  TNuntio* V = FNuntio.get();
  V->OnGetStatus = [this](QObject*) { OnStatus(); };
  V->OnGetQrCode = [this](QObject*, const TResultQRCodeClass& PQr) {
    QImage VImage = PQr.AQrCodeImage;
    if (VImage.isNull() && !PQr.AQrCodeImageStream.isEmpty())
      VImage.loadFromData(PQr.AQrCodeImageStream);
    if (!VImage.isNull()) OnQrCode(VImage);
  };
  V->OnGetUnReadMessages = [this](const TChatList& P) { OnUnread(P); };
  V->OnGetChatList = [this](const TChatList& P) { OnChatList(P); };
  V->OnGetAllContactList = [this](const TRetornoAllContacts& P) {
    if (FPendingContacts.isEmpty()) return;
    QJsonArray VList;
    for (const auto& VPtr : P.Result) {
      const auto& VContact = Ref(VPtr);
      VList.append(QJsonObject{{QStringLiteral("id"), VContact.id},
                               {QStringLiteral("name"), VContact.name},
                               {QStringLiteral("pushname"), VContact.pushname}});
    }
    Answer(FPendingContacts.dequeue(), true, {{QStringLiteral("contacts"), VList}});
  };
  V->OnErroAndWarning = [this](QObject*, const QString& PError, const QString& PInfo) {
    Error(PInfo.isEmpty() ? PError : PError + QStringLiteral(" -> ") + PInfo);
  };
  V->OnDisconnectedBrute = [this](QObject*) { Log(QStringLiteral("the session was ended by the phone")); };
  V->OnGetMyNumber = [this](QObject*) { Log(QStringLiteral("logged in as ") + FNuntio->MyNumber()); };
}

void TNuntioBot::OnStatus() {
  const TStatusType VStatus = FNuntio->Status();
  const QString VName = StatusTypeName(VStatus).toString();
  if (VStatus == Nuntio_Initialized || VStatus == Server_Connected) {
    FReached = true;
    FStartWatch->stop();
  }
  if (VName != FLastStatus) {
    FLastStatus = VName;
    Emit({{QStringLiteral("type"), QStringLiteral("status")},
          {QStringLiteral("status"), VName},
          {QStringLiteral("text"), FNuntio->StatusToStr()},
          {QStringLiteral("authenticated"), FNuntio->Authenticated()}});
    Log(QStringLiteral("status: ") + FNuntio->StatusToStr());
  }
  if (VStatus == Server_TimeOut && !FStopping) FNuntio->FormQrCodeReloader();
}

void TNuntioBot::OnQrCode(const QImage& PImage) {
  // The text the page's code carries, drawn again by our encoder; a picture whose text
  // cannot be read is shown as the modules it holds.
  const std::optional<QByteArray> VCode = BotQr::TextFromImage(PImage);
  std::optional<TModuleGrid> VGrid = VCode ? BotQr::ModulesFromText(*VCode) : std::nullopt;
  if (!VGrid) VGrid = BotQr::ModulesFromImage(PImage);
  QJsonObject VEvent{{QStringLiteral("type"), QStringLiteral("qr")}};
  if (VCode) VEvent.insert(QStringLiteral("code"), QString::fromUtf8(*VCode));
  if (!FOptions.QrPngFile.isEmpty()) {
    // The page's own picture when it cannot be read as modules.
    const QImage VOut = VGrid ? BotQr::ImageFromModules(*VGrid) : PImage;
    if (!VOut.save(FOptions.QrPngFile, "PNG")) {
      Error(QStringLiteral("cannot write the login code to ") + FOptions.QrPngFile);
      return;
    }
    VEvent.insert(QStringLiteral("png"), QFileInfo(FOptions.QrPngFile).absoluteFilePath());
    Log(QStringLiteral("login code written to ") + FOptions.QrPngFile);
  }
  if (!VGrid) {
    if (FOptions.QrPngFile.isEmpty()) {
      Error(QStringLiteral("the login code could not be read from the page's picture"));
      return;
    }
  } else {
    if (!VCode)
      Log(QStringLiteral("the login code's text could not be read; shown as the page draws it"));
    const QStringList VLines = BotQr::HalfBlockLines(*VGrid);
    VEvent.insert(QStringLiteral("size"), VGrid->size());
    VEvent.insert(QStringLiteral("text"), VLines.join(u'\n'));
    if (FOptions.QrPngFile.isEmpty()) {
      QString VOut = QStringLiteral("Scan this code with the phone to log in:\n");
      const bool VTerminal = ::isatty(STDERR_FILENO);
      for (const QString& VLine : VLines)
        VOut += (VTerminal ? BotQr::TerminalLine(VLine) : VLine) + u'\n';
      const QByteArray VBytes = VOut.toUtf8();
      std::fwrite(VBytes.constData(), 1, static_cast<size_t>(VBytes.size()), stderr);
      std::fflush(stderr);
    }
  }
  FReached = true;
  FStartWatch->stop();
  Emit(VEvent);
}

void TNuntioBot::OnUnread(const TChatList& PChats) {
  const TNuntioDecryptFile VDecrypt(TExePath::ExeFolder(), {}, FSettings.MediaFolder);
  for (const auto& VChatPtr : PChats.Result) {
    const auto& VChat = Ref(VChatPtr);
    for (const auto& VMessagePtr : VChat.messages) {
      const auto& VMessage = Ref(VMessagePtr);
      const auto& VSender = Ref(VMessage.sender);
      if (VSender.isMe) continue;
      // Reported again until its chat is marked read: a report queued meanwhile (behind a
      // slow media download) must not give a second event or answer.
      if (!FHandled.First(VMessage.id)) continue;
      QJsonObject VEvent{{QStringLiteral("type"), QStringLiteral("message")},
                         {QStringLiteral("chat"), VChat.id},
                         {QStringLiteral("group"), VChat.isGroup},
                         {QStringLiteral("from"), VSender.id},
                         {QStringLiteral("name"), VSender.pushname.trimmed()},
                         {QStringLiteral("kind"), VMessage.type},
                         {QStringLiteral("body"), VMessage.body},
                         {QStringLiteral("messageId"), VMessage.id}};
      const QString VExtension = AutoResposta::ExtensaoMidia(VMessage.type);
      if (!VExtension.isEmpty()) {
        const QString VMedia =
            VDecrypt.download(VMessage.deprecatedMms3Url, VMessage.mediaKey, VExtension, VChat.id);
        if (!VMedia.isEmpty()) VEvent.insert(QStringLiteral("media"), VMedia);
      }
      Emit(VEvent);
      Log(QStringLiteral("message from %1 (%2): %3").arg(VSender.pushname.trimmed(), VChat.id, VMessage.type));
      if (FStopping) return;
      FNuntio->ReadMessages(VChat.id);
      QString VText, VFile;
      if (VChat.isGroup || !FSettings.AutoReply ||
          !FSettings.Reply(VMessage.body, VSender.pushname, VText, VFile))
        continue;
      const QString VPhone = AutoResposta::NumeroResposta(VChat.id);
      if (!VFile.isEmpty() && QFileInfo(VFile).isFile())
        FNuntio->SendFile(VPhone, VFile, VText);
      else if (!VText.isEmpty())
        FNuntio->Send(VPhone, VText);
      Log(QStringLiteral("auto-reply to ") + VChat.id);
    }
  }
}

void TNuntioBot::OnChatList(const TChatList& PChats) {
  if (FPendingChats.isEmpty()) return;
  QJsonArray VList;
  for (const auto& VChatPtr : PChats.Result) {
    const auto& VChat = Ref(VChatPtr);
    QJsonArray VMessages;
    for (const auto& VMessagePtr : VChat.messages) {
      const auto& VMessage = Ref(VMessagePtr);
      VMessages.append(QJsonObject{{QStringLiteral("messageId"), VMessage.id},
                                   {QStringLiteral("kind"), VMessage.type},
                                   {QStringLiteral("body"), VMessage.body},
                                   {QStringLiteral("fromMe"), Ref(VMessage.sender).isMe}});
    }
    VList.append(QJsonObject{{QStringLiteral("chat"), VChat.id},
                             {QStringLiteral("name"), Ref(VChat.contact).name},
                             {QStringLiteral("group"), VChat.isGroup},
                             {QStringLiteral("unread"), VChat.unreadCount},
                             {QStringLiteral("messages"), VMessages}});
  }
  Answer(FPendingChats.dequeue(), true, {{QStringLiteral("chats"), VList}});
}
