// echo-bot: answers every incoming message with its own text.
//
//   echo-bot [seconds]
//
// Logs in (a login code is written to login.png in the working folder), then echoes
// until SIGINT or SIGTERM arrives or the given seconds have passed; either way the
// session ends in order and the program exits 0.

#include <tnuntio/TNuntio.h>

#include <QApplication>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <utility>

static int SignalPipe[2];

int main(int argc, char* argv[]) {
  // First of all: the browser starts its subprocesses with this same executable.
  TNuntioRuntime runtime;
  if (!runtime.StartMainProcess()) return runtime.Error().isEmpty() ? 0 : 1;
  QApplication app(argc, argv);
  runtime.ApplyNetworkSettings();

  TNuntio nuntio;
  nuntio.OnGetStatus = [&](QObject*) { std::printf("%s\n", qPrintable(nuntio.StatusToStr())); };
  nuntio.OnGetQrCode = [](QObject*, const TResultQRCodeClass& code) {
    if (code.AQrCodeImage.save("login.png")) std::printf("scan login.png to log in\n");
  };
  QSet<QString> answered;  // the page reports a message again until its chat is read
  nuntio.OnGetUnReadMessages = [&](const TChatList& chats) {
    for (const auto& chat : chats.Result) {
      for (const auto& message : chat->messages) {
        if ((message->sender && message->sender->isMe) || message->body.isEmpty() ||
            answered.contains(message->id))
          continue;
        answered.insert(message->id);
        nuntio.Send(chat->id, message->body);
        std::printf("echo to %s: %s\n", qPrintable(chat->id), qPrintable(message->body));
      }
      nuntio.ReadMessages(chat->id);
    }
  };

  // A signal reaches the event loop through a pipe; ShutDown waits for the browser.
  if (::pipe(SignalPipe) != 0) return 1;
  for (int s : {SIGINT, SIGTERM})
    std::signal(s, [](int) { [[maybe_unused]] auto n = ::write(SignalPipe[1], "", 1); });
  QSocketNotifier onSignal(SignalPipe[0], QSocketNotifier::Read);
  bool stopping = false;
  const auto stop = [&] {
    if (std::exchange(stopping, true)) return;
    nuntio.ShutDown(false);
    app.quit();
  };
  QObject::connect(&onSignal, &QSocketNotifier::activated, stop);
  if (argc > 1) QTimer::singleShot(std::atoi(argv[1]) * 1000, stop);

  nuntio.SetFormQrCodeType(Ft_None);  // no login window: the code comes through OnGetQrCode
  nuntio.FormQrCodeStart(false);
  return app.exec();
}
