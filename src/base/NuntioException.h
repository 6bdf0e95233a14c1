#pragma once

// The one exception type of the system: misuse and impossible requests raise it with
// a catalogue text (e.g. Txt_Status_Disconnected()), possibly formatted.

#include "../Export.h"

#include <QByteArray>
#include <QString>

#include <exception>

class NUNTIO_EXPORT TNuntioException : public std::exception {
 public:
  explicit TNuntioException(const QString& PMessage);

  // The text as raised, in the catalogue language in force when it was built.
  const QString& message() const noexcept { return FMessage; }
  // The same text in UTF-8.
  const char* what() const noexcept override;

 private:
  QString FMessage;
  QByteArray FUtf8;
};
