// send-once: logs in, sends one text message, shuts down.
//
//   send-once NUMBER TEXT [seconds]
//
// NUMBER is a chat id ("5511987654321@c.us") or a national number of 10 or 11 digits, to
// which the component adds the country code 55. Exits 0 once the message has reached the
// page and the session has ended in order; 1 when that takes longer than the given
// seconds (default 120) or the message is refused.

#include <tnuntio/TNuntio.h>

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <utility>

int main(int argc, char* argv[]) {
  TNuntioRuntime runtime;  // first: the browser's subprocesses run this same executable
  if (!runtime.StartMainProcess()) return runtime.Error().isEmpty() ? 0 : 1;
  if (argc < 3) {
    std::fprintf(stderr, "usage: send-once NUMBER TEXT [seconds]\n");
    return 2;
  }
  QApplication app(argc, argv);
  runtime.ApplyNetworkSettings();
  const QString number = QString::fromLocal8Bit(argv[1]), text = QString::fromLocal8Bit(argv[2]);

  TNuntio nuntio;
  nuntio.Config()->SetAutoDelay(0);  // send at once, without the random pause
  bool sent = false, refused = false, finished = false;
  const auto finish = [&](int code) {
    if (std::exchange(finished, true)) return;
    nuntio.ShutDown(false);  // waits, serving events, until the browser has closed
    app.exit(code);
  };
  // Argument problems of an operation (e.g. an empty text) are reported here, not raised.
  nuntio.OnErroAndWarning = [&](QObject*, const QString& error, const QString& detail) {
    std::fprintf(stderr, "%s %s\n", qPrintable(error), qPrintable(detail));
    refused = refused || sent;
  };
  nuntio.OnGetQrCode = [](QObject*, const TResultQRCodeClass& code) {
    if (code.AQrCodeImage.save("login.png")) std::printf("scan login.png to log in\n");
  };
  nuntio.OnGetStatus = [&](QObject*) {
    if (sent || !nuntio.Authenticated()) return;
    sent = true;
    try {
      nuntio.Send(number, text);
    } catch (const TNuntioException& e) {  // a number too short to be one
      std::fprintf(stderr, "%s\n", e.what());
      return finish(1);
    }
    // Send returns at once; its work has reached the page when no worker is left.
    auto* poll = new QTimer(&app);
    QObject::connect(poll, &QTimer::timeout, [&] {
      if (nuntio.PendingWorkers() == 0) finish(refused ? 1 : 0);
    });
    poll->start(100);
  };
  QTimer::singleShot((argc > 3 ? std::atoi(argv[3]) : 120) * 1000, [&] { finish(1); });

  nuntio.SetFormQrCodeType(Ft_None);
  nuntio.FormQrCodeStart(false);
  return app.exec();
}
