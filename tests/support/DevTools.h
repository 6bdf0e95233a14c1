#pragma once

// A minimal client of Chromium's debugging protocol, for tests that reach the page a
// bot's browser shows in another process (QTWEBENGINE_REMOTE_DEBUGGING on a loopback
// port, set only for that process): attach to one page, evaluate in it, read the
// simulator's call record. Neither the bot nor the page carries a test hook.

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonValue>
#include <QString>
#include <QTcpSocket>

class TDevTools final {
 public:
  explicit TDevTools(quint16 PPort) : FPort(PPort) {}

  // Attaches to the first page whose address contains PUrlPart; false when none shows
  // up within PTimeoutMs.
  bool Attach(const QString& PUrlPart, int PTimeoutMs);
  // The value of PExpression in the page (returned by value), or undefined.
  QJsonValue Eval(const QString& PExpression, int PTimeoutMs = 10000);
  // Arguments of every call of PFunction in the simulator page's journal.
  QJsonArray CallsOf(const QString& PFunction);

 private:
  QByteArray HttpGet(const QByteArray& PPath);
  bool Upgrade(const QString& PPath);
  void SendFrame(const QByteArray& PText);
  bool Need(qsizetype PBytes, QElapsedTimer& PTimer, int PTimeoutMs);
  // One text message (continuation frames joined); null on timeout.
  QByteArray ReadFrame(int PTimeoutMs);

  quint16 FPort;
  int FNext = 0;
  QTcpSocket FSocket;
  QByteArray FBuffer;
};
