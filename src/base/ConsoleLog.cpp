#include "base/ConsoleLog.h"

#include "base/Diversos.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>

#include <mutex>

namespace {

std::mutex GLogLock;
// Guarded by GLogLock; empty while logging is off.
QString GLogFolder;

// The last value written under each header of the current file, and how often the very
// same value came again since. The page reports an unread chat on every tick until it is
// read: its whole text is written once, then only how often it came.
struct TLastValue final {
  QString FValue;  // shares the caller's text, no copy
  int FRepeats = 0;
};
QHash<QString, TLastValue> GLastValues;
QString GLastFile;

// Tokens and keys that would let a log reader take over the session or open media.
// Matches both a plain member ("mediaKey": "…") and one inside a JSON text carried as
// a string (\"mediaKey\":\"…\"); the value ends at the same kind of quote.
QString MaskSecrets(const QString& PText) {
  static const QRegularExpression LSecret(
      QStringLiteral(R"((\\*"(?:serverToken|mediaKey|AQrCode)\\*"\s*:\s*)(\\*")(.*?)(\2))"),
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
  if (!PText.contains(QLatin1String("serverToken"), Qt::CaseInsensitive) &&
      !PText.contains(QLatin1String("mediaKey"), Qt::CaseInsensitive) &&
      !PText.contains(QLatin1String("AQrCode"), Qt::CaseInsensitive))
    return PText;
  QString LResult = PText;
  LResult.replace(LSecret, QStringLiteral("\\1\\2***\\4"));
  return LResult;
}

QByteArray ToAscii(const QString& PText) {
  QByteArray LBytes;
  LBytes.reserve(PText.size());
  for (qsizetype I = 0; I < PText.size(); ++I) {
    const char16_t LChar = PText.at(I).unicode();
    // A character outside the basic plane is one '?', not two.
    if (QChar::isHighSurrogate(LChar) && I + 1 < PText.size() &&
        QChar::isLowSurrogate(PText.at(I + 1).unicode()))
      ++I;
    LBytes.append(LChar < 0x80 ? static_cast<char>(LChar) : '?');
  }
  return LBytes;
}

}  // namespace

QString ConsoleLogFileName(const QDateTime& PNow) {
  return QStringLiteral("ConsoleMessage") + PNow.toString(QStringLiteral("yyMMdd_HH")) +
         QStringLiteral(".log");
}

QString ConsoleLogEntry(const QString& PValue, const QString& PHeader, const QDateTime& PNow) {
  const QString LStamp = LocaleDateTimeText(PNow);
  const QString LValue = MaskSecrets(PValue);
  QString LEntry;
  if (PHeader == QLatin1String("CONSOLE")) LEntry += QLatin1String("\r\n");
  if (PHeader.isEmpty())
    LEntry += QLatin1String("\r\n[") + LStamp + QLatin1String("]  ") + LValue;
  else
    LEntry += QLatin1String("\r\n[") + LStamp + QLatin1String(" - ") + PHeader +
              QLatin1String("]  \r\n") + LValue;
  return LEntry;
}

void LogAdd(const QString& PValue, const QString& PHeader) {
  try {
    if (!ConsoleLogEnabled()) return;
    const QDateTime LNow = QDateTime::currentDateTime();
    const QByteArray LEntry = ToAscii(ConsoleLogEntry(PValue, PHeader, LNow));

    std::lock_guard<std::mutex> LLock(GLogLock);
    const QString LFolder = GLogFolder;
    if (LFolder.isEmpty()) return;
    const QString LFileName = LFolder + ConsoleLogFileName(LNow);
    if (LFileName != GLastFile) {
      // Each file stands on its own: its first entry of a header is written whole.
      GLastValues.clear();
      GLastFile = LFileName;
    }
    TLastValue& LLast = GLastValues[PHeader];
    if (!PValue.isEmpty() && LLast.FValue == PValue) {
      ++LLast.FRepeats;
      return;
    }
    QByteArray LBytes;
    if (LLast.FRepeats > 0)
      LBytes = ToAscii(ConsoleLogEntry(
          QStringLiteral("(o texto anterior veio de novo %1 vez(es), igual)").arg(LLast.FRepeats),
          PHeader, LNow));
    LBytes += LEntry;
    LLast = TLastValue{PValue, 0};
    QFile LFile(LFileName);
    if (!LFile.open(QIODevice::WriteOnly | QIODevice::Append, QFile::ReadOwner | QFile::WriteOwner))
      return;
    LFile.write(LBytes);
  } catch (...) {
    // Logging must never disturb the caller.
  }
}

void SetConsoleLogFolder(const QString& PFolder) {
  std::lock_guard<std::mutex> LLock(GLogLock);
  GLogFolder = PFolder;
}

bool ConsoleLogEnabled() {
  std::lock_guard<std::mutex> LLock(GLogLock);
  return !GLogFolder.isEmpty();
}
