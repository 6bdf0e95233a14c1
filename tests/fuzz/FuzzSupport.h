#pragma once

// Helpers shared by the fuzz targets: cutting one input into several fields, and a
// check that aborts with a message (libFuzzer keeps the input as a crash).

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

// The input cut at every byte 0x1F (unit separator); missing fields are empty.
inline QList<QByteArray> Fields(const std::uint8_t* PData, std::size_t PSize, int PCount) {
  QList<QByteArray> LFields =
      QByteArray::fromRawData(reinterpret_cast<const char*>(PData), qsizetype(PSize)).split('\x1f');
  while (LFields.size() < PCount) LFields.append(QByteArray());
  for (QByteArray& LField : LFields) LField.detach();
  return LFields;
}

// A copy of the text in a buffer with free room before the text and none after it,
// as remove() from the front leaves a buffer behind.
inline QByteArray ShiftedCopy(const QByteArray& PText, qsizetype PFront = 64) {
  QByteArray LBuffer;
  LBuffer.reserve(PFront + PText.size());
  LBuffer.append(QByteArray(PFront, ' '));
  LBuffer.append(PText);
  LBuffer.remove(0, PFront);
  return LBuffer;
}

[[noreturn]] inline void Fail(const char* PWhat, const QString& PDetail = QString()) {
  std::fprintf(stderr, "FUZZ CHECK FAILED: %s\n%s\n", PWhat, PDetail.toUtf8().constData());
  std::abort();
}

inline void Check(bool PCondition, const char* PWhat, const QString& PDetail = QString()) {
  if (!PCondition) Fail(PWhat, PDetail);
}

}  // namespace fuzz
