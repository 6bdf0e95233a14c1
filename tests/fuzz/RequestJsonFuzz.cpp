// The gateway's strict reader of request bodies. Whatever it takes, Qt's own JSON parser
// takes as the same value, and the value written out again reads back unchanged; what
// it refuses comes with a reason.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

#include "FuzzSupport.h"
#include "gateway/RequestInput.h"

namespace {

// A document holds an object or an array: a value is written inside one.
QByteArray Written(const QJsonValue& P) {
  return QJsonDocument(QJsonArray{P}).toJson(QJsonDocument::Compact);
}

// The same value; numbers within a few units of the last place (Qt's reader does not
// always round a long decimal to the nearest double).
bool Same(const QJsonValue& A, const QJsonValue& B) {
  if (A.type() != B.type()) return false;
  switch (A.type()) {
    case QJsonValue::Double: {
      const double X = A.toDouble(), Y = B.toDouble();
      return X == Y || std::fabs(X - Y) <= 1e-15 * std::max(std::fabs(X), std::fabs(Y));
    }
    case QJsonValue::Array: {
      const QJsonArray X = A.toArray(), Y = B.toArray();
      if (X.size() != Y.size()) return false;
      for (qsizetype i = 0; i < X.size(); ++i)
        if (!Same(X[i], Y[i])) return false;
      return true;
    }
    case QJsonValue::Object: {
      const QJsonObject X = A.toObject(), Y = B.toObject();
      if (X.keys() != Y.keys()) return false;
      for (auto It = X.begin(); It != X.end(); ++It)
        if (!Same(It.value(), Y.value(It.key()))) return false;
      return true;
    }
    default:
      return A == B;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* PData, std::size_t PSize) {
  const QByteArray VText(reinterpret_cast<const char*>(PData), qsizetype(PSize));
  QString VError;
  const std::optional<QJsonValue> V = RequestInput::ReadJson(VText, VError);
  if (!V) {
    fuzz::Check(!VError.isEmpty(), "a refusal says why", QString::fromUtf8(VText));
    return 0;
  }
  QJsonParseError VQtError{};
  const QJsonDocument VQt = QJsonDocument::fromJson("[" + VText + "]", &VQtError);
  // Qt refuses numbers beyond its range that read as zero here; anything else it takes.
  if (VQtError.error == QJsonParseError::NoError)
    fuzz::Check(Same(VQt.array().first(), *V), "Qt reads the same value",
                QString::fromUtf8(VText));
  QString VAgainError;
  const auto VAgain = RequestInput::ReadJson(Written(*V), VAgainError);
  fuzz::Check(VAgain && Written(VAgain->toArray().first()) == Written(*V),
              "written back, it reads the same",
              QString::fromUtf8(Written(*V)) + "\n" + VAgainError);
  return 0;
}
