#pragma once

// The gateway's API key. The configuration holds only its SHA-256 ("sha256:" and 64
// hexadecimal digits); a presented key is hashed and compared in constant time, so
// neither the stored text nor the comparison's timing gives the key away.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace ApiKey {
// SHA-256 of PKey, 32 bytes.
QByteArray Hash(QByteArrayView PKey);
// True when PKey hashes to PHash (32 bytes). The time taken does not depend on how much
// of the hash matches.
bool Matches(QByteArrayView PKey, const QByteArray& PHash);
// A fresh key: 32 bytes from the system's random source as unpadded Base64url (43
// characters). Empty when the random source fails.
QByteArray NewKey();
// "sha256:<64 lower-case hex digits>" of PKey's hash, as the configuration holds it.
QString HashText(QByteArrayView PKey);
// The 32 bytes of a "sha256:<hex>" text; empty when the text is anything else.
std::optional<QByteArray> ParseHashText(const QString& PText);
}  // namespace ApiKey
