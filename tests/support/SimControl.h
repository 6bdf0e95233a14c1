#pragma once

// The simulator's controls over loopback, as any program without a screen uses them: one
// HTTP request to the simulator's server, which hands the control to the page and answers
// with the page's result (simulator/README.md).

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

struct TSimAnswer {
  int Status = 0;     // the HTTP status; 0 when no answer came in time
  QJsonObject Body;   // {"result": …} or {"error": …}
  QJsonValue Result() const { return Body.value(QStringLiteral("result")); }
  bool Ok() const { return Status == 200; }
};

// One HTTP request (Connection: close) to 127.0.0.1:PPort, answered within PTimeoutMs; the
// answer's body parsed as a JSON object. Status 0 when no answer came.
TSimAnswer SimRequest(quint16 PPort, const QByteArray& PMethod, const QByteArray& PTarget,
                      const QByteArray& PBody = {}, int PTimeoutMs = 15000);

// POSTs PArgs to /sim/PControl (with ?page=PPage when given) on 127.0.0.1:PPort and waits
// at most PTimeoutMs for the answer, without an event loop.
TSimAnswer SimControl(quint16 PPort, const QString& PControl, const QJsonObject& PArgs = {},
                      const QString& PPage = {}, int PTimeoutMs = 15000);
