#pragma once

/// \file
/// The one exception type of the component.

#include "../Export.h"

#include <QByteArray>
#include <QString>

#include <exception>

/// The one exception type of the system: misuse and impossible requests raise it with
/// a catalogue text (e.g.\ the text "disconnected" when an operation needs a session),
/// possibly formatted.
class NUNTIO_EXPORT TNuntioException : public std::exception {
 public:
  /// An exception carrying PMessage as it will be shown.
  explicit TNuntioException(const QString& PMessage);

  /// The text as raised, in the catalogue language in force when it was built.
  const QString& message() const noexcept { return FMessage; }
  /// The same text in UTF-8; valid as long as the exception lives.
  const char* what() const noexcept override;

 private:
  QString FMessage;
  QByteArray FUtf8;
};
