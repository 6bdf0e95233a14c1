/*
 * Makes the asynchronous runJavaScript look like a blocking call by servicing events until its
 * callback has fired, and reads the call journal through it as JSON text.
 */
#include "SimPage.h"

#include <QJsonDocument>
#include <QTest>
#include <QWebEnginePage>

#include <memory>

QVariant SimEval(QWebEnginePage* PPage, const QString& PScript, int PTimeoutMs) {
  if (!PPage) return {};
  struct TAnswer {
    bool FDone = false;
    QVariant FValue;
  };
  auto Answer = std::make_shared<TAnswer>();
  PPage->runJavaScript(PScript, [Answer](const QVariant& PValue) {
    Answer->FValue = PValue;
    Answer->FDone = true;
  });
  if (!QTest::qWaitFor([&] { return Answer->FDone; }, PTimeoutMs)) return {};
  return Answer->FValue;
}

QJsonArray SimCallsOf(QWebEnginePage* PPage, const QString& PFunction) {
  const QString Json =
      SimEval(PPage,
              QStringLiteral("JSON.stringify(window.__nuntioSim ? __nuntioSim.callsOf('%1') : [])")
                  .arg(PFunction))
          .toString();
  // A null page or a timeout yields an empty string, which parses to an empty array.
  return QJsonDocument::fromJson(Json.toUtf8()).array();
}
