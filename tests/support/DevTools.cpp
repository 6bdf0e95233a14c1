/*
 * Drives a Chromium page over a plain TCP socket, with the HTTP and WebSocket framing written by
 * hand. Attach comes first: it finds the page through /json and upgrades FSocket. Eval then sends
 * a numbered request and reads messages until the answer with that number arrives. Received bytes
 * collect in FBuffer, which ReadFrame cuts into messages, and console events met on the way are
 * kept in FConsole. The waits block the calling thread and need no event loop.
 */
#include "DevTools.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QThread>
#include <QUrl>

quint16 FreeLocalPort() {
  // Listening on port 0 makes the system pick a number; s closes on return, which releases the
  // port again.
  QTcpServer s;
  s.listen(QHostAddress::LocalHost, 0);
  return s.serverPort();
}

bool TDevTools::Attach(const QString& PUrlPart, int PTimeoutMs) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < PTimeoutMs) {
    // While the browser is not listening yet the body is empty and parses to an empty array, so
    // the loop simply tries again.
    const QByteArray body = HttpGet("/json");
    for (const QJsonValue& v : QJsonDocument::fromJson(body).array()) {
      const QJsonObject o = v.toObject();
      if (o["type"].toString() == "page" && o["url"].toString().contains(PUrlPart))
        return Upgrade(QUrl(o["webSocketDebuggerUrl"].toString()).path());
    }
    QThread::msleep(300);
  }
  return false;
}

QJsonValue TDevTools::Eval(const QString& PExpression, int PTimeoutMs) {
  // Numbers start at 1, so an event without an id, which reads as 0, is not taken for the answer.
  const int id = ++FNext;
  const QJsonObject msg{
      {"id", id},
      {"method", "Runtime.evaluate"},
      {"params", QJsonObject{{"expression", PExpression}, {"returnByValue", true}}}};
  SendFrame(QJsonDocument(msg).toJson(QJsonDocument::Compact));
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < PTimeoutMs) {
    const QByteArray frame = ReadFrame(PTimeoutMs - static_cast<int>(t.elapsed()));
    if (frame.isNull()) break;
    const QJsonObject o = QJsonDocument::fromJson(frame).object();
    KeepConsole(o);
    if (o["id"].toInt() == id) return o["result"].toObject()["result"].toObject()["value"];
  }
  return QJsonValue(QJsonValue::Undefined);
}

bool TDevTools::ReportCalls(const QString& PFunction, const QString& PPrefix) {
  // The reply to this request is not awaited here; Eval skips it because its id differs. Enabling
  // Runtime is what makes Chromium send console events.
  SendFrame(QJsonDocument(QJsonObject{{"id", ++FNext}, {"method", "Runtime.enable"}})
                .toJson(QJsonDocument::Compact));
  // The wrapper passes each call on to the old record, so the journal still fills. Both arguments
  // are pasted into quoted script text and must not contain a single quote.
  return Eval(QStringLiteral(
                  "(() => { const keep = __nuntioSim.record; __nuntioSim.record = function (fn, "
                  "args) {"
                  " if (fn === '%1') console.log('%2' + JSON.stringify(Array.from(args)));"
                  " return keep.apply(this, arguments); }; return true; })()")
                  .arg(PFunction, PPrefix))
      .toBool();
}

QStringList TDevTools::Console(int PWaitMs) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < PWaitMs) {
    const QByteArray frame = ReadFrame(PWaitMs - static_cast<int>(t.elapsed()));
    if (frame.isNull()) break;
    KeepConsole(QJsonDocument::fromJson(frame).object());
  }
  // The list is not cleared, so it also holds lines from earlier calls and those met during Eval.
  return FConsole;
}

QJsonArray TDevTools::CallsOf(const QString& PFunction) {
  const QJsonValue v =
      Eval(QStringLiteral("JSON.stringify(__nuntioSim.callsOf('%1'))").arg(PFunction));
  return QJsonDocument::fromJson(v.toString().toUtf8()).array();
}

QByteArray TDevTools::HttpGet(const QByteArray& PPath) {
  QTcpSocket s;
  s.connectToHost(QHostAddress::LocalHost, FPort);
  if (!s.waitForConnected(1000)) return {};
  s.write("GET " + PPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  QByteArray all;
  while (s.waitForReadyRead(2000)) all += s.readAll();
  // The server closes the connection after the body, which ends the loop above; this picks up
  // bytes still buffered.
  all += s.readAll();
  const qsizetype split = all.indexOf("\r\n\r\n");
  return split < 0 ? QByteArray() : all.mid(split + 4);
}

bool TDevTools::Upgrade(const QString& PPath) {
  FSocket.connectToHost(QHostAddress::LocalHost, FPort);
  if (!FSocket.waitForConnected(2000)) return false;
  FSocket.write("GET " + PPath.toUtf8() +
                " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  while (!FBuffer.contains("\r\n\r\n")) {
    if (!FSocket.waitForReadyRead(5000)) return false;
    FBuffer += FSocket.readAll();
  }
  const bool ok = FBuffer.startsWith("HTTP/1.1 101");
  // Only the headers are cut off; frames that arrived in the same read stay for ReadFrame.
  FBuffer.remove(0, FBuffer.indexOf("\r\n\r\n") + 4);
  return ok;
}

void TDevTools::SendFrame(const QByteArray& PText) {
  QByteArray f;
  // 0x81 marks a final text frame. The 0x80 in the next byte announces the mask that WebSocket
  // clients must apply.
  f.append(char(0x81));
  const qsizetype n = PText.size();
  if (n < 126) {
    f.append(char(0x80 | n));
  } else {
    // The 16-bit length form reaches 65535 bytes, so PText must not be longer. For 300 bytes the
    // length bytes are 0x01 and 0x2c.
    f.append(char(0x80 | 126));
    f.append(char((n >> 8) & 0xff));
    f.append(char(n & 0xff));
  }
  const char mask[4] = {0x12, 0x34, 0x56, 0x78};
  f.append(mask, 4);
  for (qsizetype i = 0; i < n; ++i) f.append(char(PText[i] ^ mask[i % 4]));
  FSocket.write(f);
  FSocket.waitForBytesWritten(2000);
}

bool TDevTools::Need(qsizetype PBytes, QElapsedTimer& PTimer, int PTimeoutMs) {
  while (FBuffer.size() < PBytes) {
    // A 200 ms slice without data is no failure while the socket is connected and time remains.
    if (PTimer.elapsed() >= PTimeoutMs || !FSocket.waitForReadyRead(200)) {
      if (FSocket.state() != QAbstractSocket::ConnectedState || PTimer.elapsed() >= PTimeoutMs)
        return false;
      continue;
    }
    FBuffer += FSocket.readAll();
  }
  return true;
}

QByteArray TDevTools::ReadFrame(int PTimeoutMs) {
  QElapsedTimer t;
  t.start();
  QByteArray message;
  for (;;) {
    if (!Need(2, t, PTimeoutMs)) return {};
    const bool fin = (uchar(FBuffer[0]) & 0x80) != 0;
    quint64 len = uchar(FBuffer[1]) & 0x7f;
    qsizetype head = 2;
    if (len == 126) {
      if (!Need(4, t, PTimeoutMs)) return {};
      len = (quint64(uchar(FBuffer[2])) << 8) | uchar(FBuffer[3]);
      head = 4;
    } else if (len == 127) {
      if (!Need(10, t, PTimeoutMs)) return {};
      len = 0;
      for (int i = 2; i < 10; ++i) len = (len << 8) | uchar(FBuffer[i]);
      head = 10;
    }
    // Nothing of a frame is removed until it is complete, so a timeout in its middle leaves its
    // bytes for the next call.
    if (!Need(head + qsizetype(len), t, PTimeoutMs)) return {};
    message += FBuffer.mid(head, qsizetype(len));
    FBuffer.remove(0, head + qsizetype(len));
    // An empty message is returned as non-null, because callers read null as a timeout.
    if (fin) return message.isNull() ? QByteArray("") : message;
  }
}

void TDevTools::KeepConsole(const QJsonObject& PFrame) {
  // Only the first console argument is kept, which suits the single string ReportCalls logs.
  if (PFrame["method"] == "Runtime.consoleAPICalled")
    FConsole << PFrame["params"]["args"][0]["value"].toString();
}
