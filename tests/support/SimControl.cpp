/*
 * Speaks HTTP by hand over a blocking loopback socket, so no event loop is needed. SimControl
 * builds the target and JSON body, then SimRequest connects, sends and reads under one shared time
 * budget.
 */
#include "SimControl.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QUrl>

#include <algorithm>

TSimAnswer SimRequest(quint16 PPort, const QByteArray& PMethod, const QByteArray& PTarget,
                      const QByteArray& PBody, int PTimeoutMs) {
  QElapsedTimer timer;
  timer.start();
  // Never below 1, since Qt's waits take -1 as no time limit.
  const auto left = [&] { return std::max<qint64>(1, PTimeoutMs - timer.elapsed()); };
  QTcpSocket socket;
  socket.connectToHost(QStringLiteral("127.0.0.1"), PPort);
  if (!socket.waitForConnected(int(left()))) return {};
  socket.write(PMethod + ' ' + PTarget + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
               "Content-Type: application/json\r\nContent-Length: " +
               QByteArray::number(PBody.size()) + "\r\n\r\n" + PBody);
  QByteArray reply;
  while (timer.elapsed() < PTimeoutMs) {
    // A silent 200 ms slice on an open connection just loops again; only a closed one ends the
    // reading early.
    if (socket.bytesAvailable() == 0 &&
        !socket.waitForReadyRead(int(std::min<qint64>(left(), 200))) &&
        socket.state() != QAbstractSocket::ConnectedState)
      break;
    reply += socket.readAll();
  }
  reply += socket.readAll();
  const qsizetype end = reply.indexOf("\r\n\r\n");
  if (!reply.startsWith("HTTP/1.") || end < 0) return {};
  TSimAnswer answer;
  // In "HTTP/1.1 200 OK" the code starts at offset 9, giving 200.
  answer.Status = reply.mid(9, 3).toInt();
  // A body cut off by the timeout does not parse, leaving Body empty with Status set.
  answer.Body = QJsonDocument::fromJson(reply.mid(end + 4)).object();
  return answer;
}

TSimAnswer SimControl(quint16 PPort, const QString& PControl, const QJsonObject& PArgs,
                      const QString& PPage, int PTimeoutMs) {
  // Encoding keeps a name such as "a/b" one path segment, "a%2Fb".
  QByteArray target = "/sim/" + QUrl::toPercentEncoding(PControl);
  if (!PPage.isEmpty()) target += "?page=" + QUrl::toPercentEncoding(PPage);
  return SimRequest(PPort, "POST", target, QJsonDocument(PArgs).toJson(QJsonDocument::Compact),
                    PTimeoutMs);
}
