/*
 * Keeps a UTF-8 copy so that what() returns a lasting pointer.
 */
#include "base/NuntioException.h"

TNuntioException::TNuntioException(const QString& PMessage)
    : FMessage(PMessage), FUtf8(PMessage.toUtf8()) {}

const char* TNuntioException::what() const noexcept { return FUtf8.constData(); }
