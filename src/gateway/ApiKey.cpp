/*
 * Makes, hashes and checks API keys as SHA-256 digests. HashText and ParseHashText are the two
 * ends of the stored form: one writes the prefix and hex digits, the other gives back the 32 raw
 * bytes that Matches compares with the hash of a presented key.
 */
#include "gateway/ApiKey.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

namespace {
constexpr char kPrefix[] = "sha256:";
constexpr int kHashBytes = SHA256_DIGEST_LENGTH;
}  // namespace

namespace ApiKey {

QByteArray Hash(QByteArrayView PKey) {
  QByteArray VHash(kHashBytes, Qt::Uninitialized);
  SHA256(reinterpret_cast<const unsigned char*>(PKey.data()), static_cast<size_t>(PKey.size()),
         reinterpret_cast<unsigned char*>(VHash.data()));
  return VHash;
}

bool Matches(QByteArrayView PKey, const QByteArray& PHash) {
  // CRYPTO_memcmp reads kHashBytes from both sides, so a hash of another length, an empty one
  // included, has to be turned away first.
  if (PHash.size() != kHashBytes) return false;
  const QByteArray VPresented = Hash(PKey);
  return CRYPTO_memcmp(VPresented.constData(), PHash.constData(), kHashBytes) == 0;
}

QByteArray NewKey() {
  QByteArray VRaw(32, Qt::Uninitialized);
  if (RAND_bytes(reinterpret_cast<unsigned char*>(VRaw.data()), static_cast<int>(VRaw.size())) != 1)
    return {};
  return VRaw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QString HashText(QByteArrayView PKey) {
  return QString::fromLatin1(kPrefix) + QString::fromLatin1(Hash(PKey).toHex());
}

std::optional<QByteArray> ParseHashText(const QString& PText) {
  const QString VText = PText.trimmed();
  if (!VText.startsWith(QLatin1String(kPrefix))) return std::nullopt;
  // sizeof counts the terminating null, hence the - 1: the 7 characters of the prefix go and 64
  // must remain.
  const QString VHex = VText.mid(int(sizeof kPrefix) - 1);
  if (VHex.size() != 2 * kHashBytes) return std::nullopt;
  for (const QChar c : VHex)
    if (!c.isDigit() && !(c >= u'a' && c <= u'f') && !(c >= u'A' && c <= u'F')) return std::nullopt;
  return QByteArray::fromHex(VHex.toLatin1());
}

}  // namespace ApiKey
