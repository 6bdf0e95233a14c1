#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Decrypts a media file of the messaging service's end-to-end format, the work of the
// program "decryptFile.dll" that the demo starts for each received media item.
//
// The 32-byte media key is expanded with HKDF-SHA256 (salt: 32 zero bytes, info: one
// of the kind texts below) to 112 bytes: IV (bytes 0-15), cipher key (16-47) and MAC
// key (48-79). The file is AES-256-CBC ciphertext with PKCS#7 padding followed by the
// first 10 bytes of HMAC-SHA256(MAC key, IV || ciphertext). The kind is not given: the
// one whose MAC matches is used. Needs the standard library and libcrypto only.
namespace NuntioDecryptor {

// The kinds whose keys a media key may have been expanded to (stickers use the image
// keys). The values index kKindInfo.
enum class TMediaKind { Image, Video, Audio, Document };

// The key expansion's info text per kind; these are the format's own constants.
inline constexpr std::string_view kKindInfo[] = {
    "WhatsApp Image Keys",
    "WhatsApp Video Keys",
    "WhatsApp Audio Keys",
    "WhatsApp Document Keys",
};

inline constexpr std::size_t kMediaKeySize = 32;
inline constexpr std::size_t kMacSize = 10;
inline constexpr std::size_t kBlockSize = 16;
// Both passes over the file read it in pieces of this size, so memory use does not
// grow with the file.
inline constexpr std::size_t kChunkSize = 64 * 1024;

struct TDecryptResult {
  bool Ok = false;
  TMediaKind Kind = TMediaKind::Image;  // the kind whose MAC matched; set when Ok
  std::string Error;                    // one line for the user when !Ok, never the key
};

// Decrypts PIn into POut. PMediaKey is the Base64 text of the 32-byte key (standard
// alphabet, the trailing "=" optional).
//
// Two passes: the first checks the MAC under each kind's keys and writes nothing; only
// when one matches does the second decrypt, into a new owner-only temporary file
// beside POut, which is renamed to POut once complete (replacing a file of that name;
// a link there is replaced, not written through). The second pass checks the MAC
// again, so a file changed between the passes is refused too. On any failure no output
// and no temporary file remain and Error says why: a key that is not Base64 of 32
// bytes, an input that cannot be read, is a link or is not a regular file (a FIFO is
// refused at once, never waited on), a size below one block plus the MAC or a ciphertext that is
// not whole blocks, a MAC that matches no kind, bad padding, an output that cannot be written.
TDecryptResult DecryptMediaFile(const std::filesystem::path& PIn, const std::filesystem::path& POut,
                                std::string_view PMediaKey);

}  // namespace NuntioDecryptor
