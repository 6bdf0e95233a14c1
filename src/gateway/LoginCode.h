#pragma once

// The login code as a picture: the text a "qr" event carries, drawn by our own encoder
// the way the bot draws it (8-bit mode, level M, the smallest version that holds it).

#include <QByteArray>

#include <optional>

namespace LoginCode {
// PNG of PText at PScale pixels per module with a four-module quiet zone, black on
// white. Empty when the text is empty or does not fit one symbol.
std::optional<QByteArray> Png(const QByteArray& PText, int PScale = 8);
}  // namespace LoginCode
