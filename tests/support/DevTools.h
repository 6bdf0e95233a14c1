#pragma once

// Reaching the page of a browser that runs in another process (a program under test)
// through Chromium's own debugging interface: the process is started with
// QTWEBENGINE_REMOTE_DEBUGGING=127.0.0.1:<port>, so neither the program nor the page
// carries a test hook.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QTcpSocket>

class QElapsedTimer;
class QJsonObject;

// A loopback port that was free a moment ago (0 when none could be had).
quint16 FreeLocalPort();

// A minimal client of Chromium's debugging protocol: one page, Runtime.evaluate.
// Every call waits at most its own time limit, polling the socket.
class TDevTools final {
 public:
  explicit TDevTools(quint16 PPort) : FPort(PPort) {}

  // Attaches to the first page whose address contains PUrlPart; false when none
  // appears within PTimeoutMs or the connection is refused.
  bool Attach(const QString& PUrlPart, int PTimeoutMs);
  // The value of PExpression in the page (returned by value), or undefined when the
  // answer does not come within PTimeoutMs.
  QJsonValue Eval(const QString& PExpression, int PTimeoutMs = 10000);
  // Reports every call of PFunction the page gets from now on as a console line
  // PPrefix + its arguments, which the page pushes here the moment it happens (a page
  // about to close cannot be asked later).
  bool ReportCalls(const QString& PFunction, const QString& PPrefix);
  // The console lines the page wrote so far (read for up to PWaitMs).
  QStringList Console(int PWaitMs);
  // Arguments of every call of PFunction in the simulator page's journal, oldest first.
  QJsonArray CallsOf(const QString& PFunction);

 private:
  QByteArray HttpGet(const QByteArray& PPath);
  bool Upgrade(const QString& PPath);
  void SendFrame(const QByteArray& PText);
  bool Need(qsizetype PBytes, QElapsedTimer& PTimer, int PTimeoutMs);
  // One text message (continuation frames joined); null on timeout.
  QByteArray ReadFrame(int PTimeoutMs);
  void KeepConsole(const QJsonObject& PFrame);

  quint16 FPort;
  int FNext = 0;
  QStringList FConsole;
  QTcpSocket FSocket;
  QByteArray FBuffer;
};
