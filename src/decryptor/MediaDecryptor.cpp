/*
 * Turns an encrypted media file into its plain content, settling whether the key fits before a
 * byte of output exists. DecryptMediaFile decodes the key text, derives one key set per kind and
 * reads the file once to feed one running HMAC per kind. The kind whose MAC equals the file's last
 * bytes selects the keys for a second read, which decrypts into a TTempFile and repeats the MAC.
 * The output name is taken last, after MAC and padding have both passed. Failures return through
 * Fail, and destructors then close descriptors, wipe keys and remove the temporary file.
 */
#include "decryptor/MediaDecryptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace NuntioDecryptor {
namespace {

constexpr std::size_t kExpandedSize = 112;
// Sizes the key and MAC arrays below. VMacs in DecryptMediaFile spells out one empty context per
// kind, since a TMacCtx cannot be default-constructed, so a new kind needs another entry there and
// in TMediaKind.
constexpr std::size_t kKindCount = std::size(kKindInfo);

// The parts of the expanded key this format uses (bytes 80-111 are not needed here).
struct TKeys {
  std::array<unsigned char, 16> Iv{};
  std::array<unsigned char, 32> CipherKey{};
  std::array<unsigned char, 32> MacKey{};
  // Runs on every return from DecryptMediaFile, early failures included. OPENSSL_cleanse is used
  // because a plain memset on memory about to die may be optimised away.
  ~TKeys() {
    OPENSSL_cleanse(CipherKey.data(), CipherKey.size());
    OPENSSL_cleanse(MacKey.data(), MacKey.size());
  }
};

// Owns one descriptor, with -1 meaning none. Copying is deleted because two owners would close the
// same number twice, and by then it may belong to another file.
struct TFd {
  int F = -1;
  TFd() = default;
  explicit TFd(int PF) : F(PF) {}
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  ~TFd() {
    if (F >= 0) ::close(F);
  }
};

using TKdf = std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)>;
using TKdfCtx = std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)>;
using TMac = std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)>;
using TMacCtx = std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)>;
using TCipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

TDecryptResult Fail(std::string PError) {
  TDecryptResult VResult;
  VResult.Error = std::move(PError);
  return VResult;
}

std::string Quoted(const std::filesystem::path& PPath) { return "'" + PPath.string() + "'"; }

std::string SystemError(const std::string& PWhat, int PErrno) {
  return PWhat + ": " + std::strerror(PErrno);
}

// Standard Base64 of exactly 32 bytes: 43 characters of the alphabet and an optional
// "=". Checked here because the decoder skips blanks and reports the padding as
// output bytes.
bool DecodeMediaKey(std::string_view PText, std::array<unsigned char, kMediaKeySize>& PKey) {
  // 32 bytes are 256 bits, and 43 characters of 6 bits carry 258, so 43 is the one length that
  // fits once the padding is gone.
  if (PText.size() == 44 && PText.back() == '=') PText.remove_suffix(1);
  if (PText.size() != 43) return false;
  for (const char VChar : PText) {
    const bool VAlpha = (VChar >= 'A' && VChar <= 'Z') || (VChar >= 'a' && VChar <= 'z') ||
                        (VChar >= '0' && VChar <= '9') || VChar == '+' || VChar == '/';
    if (!VAlpha) return false;
  }
  const std::string VPadded = std::string(PText) + "=";
  std::array<unsigned char, 33> VDecoded{};
  const int VLength =
      EVP_DecodeBlock(VDecoded.data(), reinterpret_cast<const unsigned char*>(VPadded.data()),
                      static_cast<int>(VPadded.size()));
  // 44 characters decode to 44 / 4 * 3 = 33 bytes, the last one made of the two spare bits and the
  // padding. Requiring zero there leaves one accepted spelling per key: a text whose last
  // character is "B" (value 1) gives 0x40 in that byte and is refused.
  const bool VOk = VLength == 33 && VDecoded[32] == 0;
  if (VOk) std::memcpy(PKey.data(), VDecoded.data(), PKey.size());
  // The decoded copy is wiped whether or not the text was accepted.
  OPENSSL_cleanse(VDecoded.data(), VDecoded.size());
  return VOk;
}

// Derives the key set of one kind; PKeys is written only when the derivation succeeds.
bool ExpandKey(const std::array<unsigned char, kMediaKeySize>& PMediaKey, std::string_view PInfo,
               TKeys& PKeys) {
  TKdf VKdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr), &EVP_KDF_free);
  if (!VKdf) return false;
  TKdfCtx VCtx(EVP_KDF_CTX_new(VKdf.get()), &EVP_KDF_CTX_free);
  if (!VCtx) return false;
  std::array<unsigned char, 32> VSalt{};
  char VDigest[] = "SHA256";
  // The parameters hold pointers, not copies, so VDigest and VSalt must live until EVP_KDF_derive
  // returns. The length 0 given for the digest name makes OpenSSL measure the string itself.
  const OSSL_PARAM VParams[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, VDigest, 0),
      OSSL_PARAM_construct_octet_string(
          OSSL_KDF_PARAM_KEY, const_cast<unsigned char*>(PMediaKey.data()), PMediaKey.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, VSalt.data(), VSalt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(PInfo.data()),
                                        PInfo.size()),
      OSSL_PARAM_construct_end()};
  std::array<unsigned char, kExpandedSize> VOut{};
  const bool VOk = EVP_KDF_derive(VCtx.get(), VOut.data(), VOut.size(), VParams) == 1;
  if (VOk) {
    std::memcpy(PKeys.Iv.data(), VOut.data(), 16);
    std::memcpy(PKeys.CipherKey.data(), VOut.data() + 16, 32);
    std::memcpy(PKeys.MacKey.data(), VOut.data() + 48, 32);
  }
  OPENSSL_cleanse(VOut.data(), VOut.size());
  return VOk;
}

// HMAC-SHA256 keyed with the MAC key, already fed the IV.
TMacCtx StartMac(EVP_MAC* PMac, const TKeys& PKeys) {
  // An empty pointer is the sign of failure, both here and when initialising or feeding the IV
  // fails below.
  TMacCtx VCtx(EVP_MAC_CTX_new(PMac), &EVP_MAC_CTX_free);
  if (!VCtx) return VCtx;
  char VDigest[] = "SHA256";
  const OSSL_PARAM VParams[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, VDigest, 0),
                                OSSL_PARAM_construct_end()};
  // The IV goes in first because the MAC covers it ahead of the ciphertext; callers then add
  // ciphertext alone.
  if (EVP_MAC_init(VCtx.get(), PKeys.MacKey.data(), PKeys.MacKey.size(), VParams) != 1 ||
      EVP_MAC_update(VCtx.get(), PKeys.Iv.data(), PKeys.Iv.size()) != 1)
    VCtx.reset();
  return VCtx;
}

// Ends the MAC and keeps the first kMacSize of its 32 bytes. The context cannot take more data
// afterwards, which is why the second pass starts a new one.
bool FinishMac(EVP_MAC_CTX* PCtx, std::array<unsigned char, kMacSize>& PTruncated) {
  std::array<unsigned char, 32> VFull{};
  std::size_t VLength = 0;
  if (EVP_MAC_final(PCtx, VFull.data(), &VLength, VFull.size()) != 1 || VLength != VFull.size())
    return false;
  std::memcpy(PTruncated.data(), VFull.data(), PTruncated.size());
  return true;
}

// Reads exactly PSize bytes unless the file ends first; returns the count or -1.
ssize_t ReadFull(int PFd, unsigned char* PBuffer, std::size_t PSize) {
  std::size_t VDone = 0;
  while (VDone < PSize) {
    const ssize_t VRead = ::read(PFd, PBuffer + VDone, PSize - VDone);
    // A signal that interrupts the call before data arrives is no error, so the read is repeated.
    if (VRead < 0 && errno == EINTR) continue;
    if (VRead < 0) return -1;
    // End of file gives a short count, which callers compare with what they asked for to notice a
    // file that shrank.
    if (VRead == 0) break;
    VDone += static_cast<std::size_t>(VRead);
  }
  return static_cast<ssize_t>(VDone);
}

bool WriteFull(int PFd, const unsigned char* PBuffer, std::size_t PSize) {
  std::size_t VDone = 0;
  while (VDone < PSize) {
    const ssize_t VWritten = ::write(PFd, PBuffer + VDone, PSize - VDone);
    if (VWritten < 0 && errno == EINTR) continue;
    // A write that makes no progress ends as a failure, so the loop cannot spin forever.
    if (VWritten <= 0) return false;
    VDone += static_cast<std::size_t>(VWritten);
  }
  return true;
}

// A new, exclusively created file beside the output; removed again unless kept.
class TTempFile {
 public:
  bool Create(const std::filesystem::path& POut, std::string& PError) {
    // The temporary file shares the output's folder so that the rename stays on one file system.
    // An output "clip.mp4" without a folder gives the template "./.clip.mp4.XXXXXX".
    const std::filesystem::path VFolder =
        POut.has_parent_path() ? POut.parent_path() : std::filesystem::path(".");
    std::string VTemplate = (VFolder / ("." + POut.filename().string() + ".XXXXXX")).string();
    // mkstemp writes the chosen name over the X characters, so it needs a writable,
    // zero-terminated copy.
    std::vector<char> VName(VTemplate.begin(), VTemplate.end());
    VName.push_back('\0');
    FFd.F = ::mkstemp(VName.data());
    if (FFd.F < 0) {
      PError = SystemError("cannot create a file in " + Quoted(VFolder), errno);
      return false;
    }
    // Set only once the file exists: a non-empty FPath is what tells the destructor to unlink.
    FPath = VName.data();
    return true;
  }
  int Fd() const { return FFd.F; }
  // Closes and renames to POut; false (errno set) when either step fails.
  bool CloseAndRename(const std::filesystem::path& POut) {
    const int VFd = FFd.F;
    // Given up before the close, so that FFd's destructor does not close the number again, even
    // when this close fails.
    FFd.F = -1;
    // Some file systems report a failed write only at close, so the result must be checked before
    // the file gets its final name.
    if (::close(VFd) != 0) return false;
    if (::rename(FPath.c_str(), POut.c_str()) != 0) return false;
    FPath.clear();
    return true;
  }
  TTempFile() = default;
  TTempFile(const TTempFile&) = delete;
  TTempFile& operator=(const TTempFile&) = delete;
  ~TTempFile() {
    // This runs before FFd is destroyed, so after a failure the file may still be open; on POSIX
    // its name goes at once and its data when the descriptor closes.
    if (!FPath.empty()) ::unlink(FPath.c_str());
  }

 private:
  TFd FFd;
  std::string FPath;
};

}  // namespace

TDecryptResult DecryptMediaFile(const std::filesystem::path& PIn, const std::filesystem::path& POut,
                                std::string_view PMediaKey) {
  std::array<unsigned char, kMediaKeySize> VMediaKey{};
  if (!DecodeMediaKey(PMediaKey, VMediaKey))
    return Fail("the media key is not the Base64 text of 32 bytes");
  std::array<TKeys, kKindCount> VKeys;
  bool VExpanded = true;
  for (std::size_t i = 0; i < kKindCount; ++i)
    VExpanded = VExpanded && ExpandKey(VMediaKey, kKindInfo[i], VKeys[i]);
  // Wiped before the result is tested, so the raw key is gone on the failing path too.
  OPENSSL_cleanse(VMediaKey.data(), VMediaKey.size());
  if (!VExpanded) return Fail("the key expansion (HKDF-SHA256) is not available");

  // Opened without waiting (a FIFO would block the open until a writer came) and without
  // following a link; what it is, is then checked on the descriptor.
  TFd VIn(::open(PIn.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY));
  if (VIn.F < 0) return Fail(SystemError("cannot open the input " + Quoted(PIn), errno));
  struct stat VStat {};
  if (::fstat(VIn.F, &VStat) != 0)
    return Fail(SystemError("cannot read the input " + Quoted(PIn), errno));
  // Two passes need a file that can be read twice.
  if (!S_ISREG(VStat.st_mode)) return Fail("the input " + Quoted(PIn) + " is not a regular file");
  // Both passes count bytes from this one size instead of reading to the end of the file, so they
  // cover the same range.
  const auto VSize = static_cast<std::uint64_t>(VStat.st_size);
  // Padding adds at least one byte, so even empty content fills one block: the minimum is 16 + 10
  // = 26 bytes. A file of 42 bytes leaves 32, two blocks, and goes on; one of 40 leaves 30 and is
  // refused below.
  if (VSize < kBlockSize + kMacSize)
    return Fail("the input is " + std::to_string(VSize) +
                " bytes long, too short for one cipher block and the MAC");
  const std::uint64_t VCipherSize = VSize - kMacSize;
  if (VCipherSize % kBlockSize != 0)
    return Fail("the input is " + std::to_string(VSize) +
                " bytes long: without the MAC it is not a whole number of cipher blocks");

  TMac VMac(EVP_MAC_fetch(nullptr, "HMAC", nullptr), &EVP_MAC_free);
  if (!VMac) return Fail("HMAC-SHA256 is not available");
  std::vector<unsigned char> VBuffer(kChunkSize);
  const std::string VReadError = "cannot read the input " + Quoted(PIn);
  const std::string VChangedError = "the input " + Quoted(PIn) + " changed while it was read";

  // Pass 1: the MAC under every kind's keys; nothing is written.
  std::array<TMacCtx, kKindCount> VMacs{
      TMacCtx(nullptr, &EVP_MAC_CTX_free), TMacCtx(nullptr, &EVP_MAC_CTX_free),
      TMacCtx(nullptr, &EVP_MAC_CTX_free), TMacCtx(nullptr, &EVP_MAC_CTX_free)};
  for (std::size_t i = 0; i < kKindCount; ++i) {
    VMacs[i] = StartMac(VMac.get(), VKeys[i]);
    if (!VMacs[i]) return Fail("HMAC-SHA256 is not available");
  }
  for (std::uint64_t VLeft = VCipherSize; VLeft > 0;) {
    // The last piece may be shorter: 100,000 bytes of ciphertext are read as 65,536 and then
    // 34,464.
    const std::size_t VWant = static_cast<std::size_t>(std::min<std::uint64_t>(VLeft, kChunkSize));
    const ssize_t VRead = ReadFull(VIn.F, VBuffer.data(), VWant);
    if (VRead < 0) return Fail(SystemError(VReadError, errno));
    if (static_cast<std::size_t>(VRead) != VWant) return Fail(VChangedError);
    // Feeding the contexts of all kinds from the same buffer saves reading the file once per kind.
    for (auto& VCtx : VMacs)
      if (EVP_MAC_update(VCtx.get(), VBuffer.data(), VWant) != 1) return Fail("HMAC-SHA256 failed");
    VLeft -= VWant;
  }
  // The loop stopped right after the ciphertext, so the next bytes in the file are its MAC.
  std::array<unsigned char, kMacSize> VFileMac{};
  const ssize_t VMacRead = ReadFull(VIn.F, VFileMac.data(), VFileMac.size());
  if (VMacRead < 0) return Fail(SystemError(VReadError, errno));
  if (static_cast<std::size_t>(VMacRead) != kMacSize) return Fail(VChangedError);

  // kKindCount is no valid index and stands for "no match yet".
  std::size_t VKind = kKindCount;
  for (std::size_t i = 0; i < kKindCount; ++i) {
    std::array<unsigned char, kMacSize> VComputed{};
    if (!FinishMac(VMacs[i].get(), VComputed)) return Fail("HMAC-SHA256 failed");
    // Every candidate is compared, in constant time, whichever matches.
    if (CRYPTO_memcmp(VComputed.data(), VFileMac.data(), kMacSize) == 0 && VKind == kKindCount)
      VKind = i;
  }
  if (VKind == kKindCount)
    return Fail("the MAC does not match: the file is damaged or was not made with this key");

  // Pass 2: decrypt into the temporary file, checking the MAC again over the same bytes.
  if (::lseek(VIn.F, 0, SEEK_SET) != 0) return Fail(SystemError(VReadError, errno));
  const TKeys& VChosen = VKeys[VKind];
  TMacCtx VRecheck = StartMac(VMac.get(), VChosen);
  TCipherCtx VCipher(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!VRecheck || !VCipher ||
      EVP_DecryptInit_ex(VCipher.get(), EVP_aes_256_cbc(), nullptr, VChosen.CipherKey.data(),
                         VChosen.Iv.data()) != 1)
    return Fail("AES-256-CBC is not available");

  // Created only after a MAC has matched, so a wrong key leaves the output folder untouched.
  TTempFile VTemp;
  std::string VError;
  if (!VTemp.Create(POut, VError)) return Fail(VError);
  const std::string VWriteError = "cannot write the output " + Quoted(POut);
  // Room for one block more than the input, as EVP_DecryptUpdate requires. With padding on, it
  // holds back the last block: 65,536 bytes of ciphertext give 65,520 here, and
  // EVP_DecryptFinal_ex gives the remaining 0 to 15.
  std::vector<unsigned char> VPlain(kChunkSize + kBlockSize);
  int VPlainSize = 0;
  for (std::uint64_t VLeft = VCipherSize; VLeft > 0;) {
    const std::size_t VWant = static_cast<std::size_t>(std::min<std::uint64_t>(VLeft, kChunkSize));
    const ssize_t VRead = ReadFull(VIn.F, VBuffer.data(), VWant);
    if (VRead < 0) return Fail(SystemError(VReadError, errno));
    if (static_cast<std::size_t>(VRead) != VWant) return Fail(VChangedError);
    if (EVP_MAC_update(VRecheck.get(), VBuffer.data(), VWant) != 1 ||
        EVP_DecryptUpdate(VCipher.get(), VPlain.data(), &VPlainSize, VBuffer.data(),
                          static_cast<int>(VWant)) != 1)
      return Fail("decryption failed");
    if (!WriteFull(VTemp.Fd(), VPlain.data(), static_cast<std::size_t>(VPlainSize)))
      return Fail(SystemError(VWriteError, errno));
    VLeft -= VWant;
  }
  std::array<unsigned char, kMacSize> VRecomputed{};
  if (!FinishMac(VRecheck.get(), VRecomputed)) return Fail("HMAC-SHA256 failed");
  // These keys matched in the first pass, so a mismatch now means the bytes differ between the
  // reads. What was decrypted so far sits in the temporary file and goes with it.
  if (CRYPTO_memcmp(VRecomputed.data(), VFileMac.data(), kMacSize) != 0) return Fail(VChangedError);
  if (EVP_DecryptFinal_ex(VCipher.get(), VPlain.data(), &VPlainSize) != 1)
    return Fail("bad padding after decryption: the file was not made with this format");
  if (!WriteFull(VTemp.Fd(), VPlain.data(), static_cast<std::size_t>(VPlainSize)))
    return Fail(SystemError(VWriteError, errno));
  // Last step on purpose: until here a file already named POut is unchanged.
  if (!VTemp.CloseAndRename(POut)) return Fail(SystemError(VWriteError, errno));

  TDecryptResult VResult;
  VResult.Ok = true;
  VResult.Kind = static_cast<TMediaKind>(VKind);
  return VResult;
}

}  // namespace NuntioDecryptor
