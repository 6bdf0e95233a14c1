// The media decryptor, in process and as the program "decryptFile.dll", against files
// encrypted here with libcrypto calls of its own (HKDF through EVP_PKEY, HMAC through
// EVP_DigestSign), and against the simulator's media, made with the openssl command.

#include "decryptor/MediaDecryptor.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves it to the program to declare this variable. RunDecryptor hands it to posix_spawn,
// so the child gets the test's own environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using NuntioDecryptor::TMediaKind;
using TBytes = std::vector<unsigned char>;

// These strings are the HKDF info input: the same media key expands to different IV, cipher and
// MAC keys under each of them. Changing one character makes every file of that kind fail its MAC
// check.
constexpr const char* kImageInfo = "WhatsApp Image Keys";
constexpr const char* kVideoInfo = "WhatsApp Video Keys";
constexpr const char* kAudioInfo = "WhatsApp Audio Keys";
constexpr const char* kDocumentInfo = "WhatsApp Document Keys";

// A size of 0 skips the generator and gives an empty vector. EXPECT is used because the ASSERT
// macros need a function that returns void.
TBytes RandomBytes(std::size_t PSize) {
  TBytes VBytes(PSize);
  if (PSize > 0) EXPECT_EQ(RAND_bytes(VBytes.data(), static_cast<int>(PSize)), 1);
  return VBytes;
}

// EVP_EncodeBlock writes 4 characters for every 3 bytes begun, then a NUL that its return value
// does not count. For a 32-byte key the buffer is 4 * 11 + 1 = 45 characters, and the resize drops
// the NUL to leave 44.
std::string Base64(const TBytes& PBytes) {
  std::string VText(4 * ((PBytes.size() + 2) / 3) + 1, '\0');
  const int VLength = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(VText.data()), PBytes.data(),
                                      static_cast<int>(PBytes.size()));
  VText.resize(static_cast<std::size_t>(VLength));
  return VText;
}

// Reads to the end of the stream without asking for a size first, which RunDecryptor needs for
// /proc files, since those report a size of 0. A file that cannot be opened gives an empty string,
// not an error.
std::string ReadText(const fs::path& PPath) {
  std::ifstream VIn(PPath, std::ios::binary);
  return {std::istreambuf_iterator<char>(VIn), std::istreambuf_iterator<char>()};
}

TBytes ReadBytes(const fs::path& PPath) {
  const std::string VText = ReadText(PPath);
  return {VText.begin(), VText.end()};
}

void WriteBytes(const fs::path& PPath, const TBytes& PBytes) {
  std::ofstream VOut(PPath, std::ios::binary | std::ios::trunc);
  VOut.write(reinterpret_cast<const char*>(PBytes.data()),
             static_cast<std::streamsize>(PBytes.size()));
}

// Lists the names directly inside the folder and does not descend, so a change within a subfolder
// does not show here.
std::set<std::string> Listing(const fs::path& PFolder) {
  std::set<std::string> VNames;
  for (const auto& VEntry : fs::directory_iterator(PFolder))
    VNames.insert(VEntry.path().filename());
  return VNames;
}

// The sender's side of the format, written out step by step: key expansion, AES-256-CBC
// over the plaintext as it arrives, HMAC over IV and ciphertext, its first 10 bytes
// appended. PPad false leaves the padding out, for files that are whole blocks already.
class TEncryptedWriter {
 public:
  // Expands the media key to 112 bytes and uses the first 80: bytes 0 to 15 are the IV, 16 to 47
  // the AES key and 48 to 79 the HMAC key. After it returns, the cipher and the MAC are both ready
  // for Write.
  TEncryptedWriter(const fs::path& PPath, const TBytes& PMediaKey, const char* PInfo,
                   bool PPad = true)
      : FOut(PPath, std::ios::binary | std::ios::trunc) {
    std::array<unsigned char, 112> VExpanded{};
    std::size_t VLength = VExpanded.size();
    EVP_PKEY_CTX* VKdf = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    const std::array<unsigned char, 32> VSalt{};
    // The chain stops at the first call that fails, so one expectation covers the whole
    // derivation. VLength goes in as the room available and comes back as the bytes produced.
    EXPECT_TRUE(VKdf && EVP_PKEY_derive_init(VKdf) == 1 &&
                EVP_PKEY_CTX_set_hkdf_md(VKdf, EVP_sha256()) == 1 &&
                EVP_PKEY_CTX_set1_hkdf_salt(VKdf, VSalt.data(), VSalt.size()) == 1 &&
                EVP_PKEY_CTX_set1_hkdf_key(VKdf, PMediaKey.data(), PMediaKey.size()) == 1 &&
                EVP_PKEY_CTX_add1_hkdf_info(VKdf, reinterpret_cast<const unsigned char*>(PInfo),
                                            std::strlen(PInfo)) == 1 &&
                EVP_PKEY_derive(VKdf, VExpanded.data(), &VLength) == 1 && VLength == 112);
    EVP_PKEY_CTX_free(VKdf);

    FCipher = EVP_CIPHER_CTX_new();
    // The key comes before the IV in this call, although the IV comes first in the expanded bytes.
    EXPECT_EQ(EVP_EncryptInit_ex(FCipher, EVP_aes_256_cbc(), nullptr, VExpanded.data() + 16,
                                 VExpanded.data()),
              1);
    // With padding off, EVP_EncryptFinal_ex fails unless the plaintext is a multiple of 16 bytes,
    // so PPad false needs whole blocks from the caller.
    EVP_CIPHER_CTX_set_padding(FCipher, PPad ? 1 : 0);
    FMacKey = EVP_PKEY_new_mac_key(EVP_PKEY_HMAC, nullptr, VExpanded.data() + 48, 32);
    FMac = EVP_MD_CTX_new();
    EXPECT_EQ(EVP_DigestSignInit(FMac, nullptr, EVP_sha256(), nullptr, FMacKey), 1);
    // The IV enters the MAC but is not written to the file. A reader has to derive it from the
    // media key again and feed it to its own MAC before the ciphertext.
    EXPECT_EQ(EVP_DigestSignUpdate(FMac, VExpanded.data(), 16), 1);
  }
  // The raw OpenSSL handles are owned here. The std::ofstream member makes the class impossible to
  // copy, so they cannot be freed twice.
  ~TEncryptedWriter() {
    EVP_CIPHER_CTX_free(FCipher);
    EVP_MD_CTX_free(FMac);
    EVP_PKEY_free(FMacKey);
  }

  // May be called many times with pieces of any size. The cipher holds back an incomplete block of
  // up to 15 bytes between calls, so the output can be longer or shorter than PSize; the 16 extra
  // bytes cover the longer case.
  void Write(const unsigned char* PData, std::size_t PSize) {
    TBytes VCipher(PSize + 16);
    int VLength = 0;
    ASSERT_EQ(EVP_EncryptUpdate(FCipher, VCipher.data(), &VLength, PData, static_cast<int>(PSize)),
              1);
    // VLength, not PSize, is what came out: a first call with 17 bytes emits 16 and keeps 1 for
    // later.
    Emit(VCipher.data(), static_cast<std::size_t>(VLength));
  }

  // Call once, after the last Write. The closing cipher block has to pass through Emit before the
  // MAC is finalised, or the MAC would not cover it. With padding on, 16 plaintext bytes become 32
  // of ciphertext, and the file is 42 bytes long with its MAC.
  void Finish() {
    std::array<unsigned char, 16> VLast{};
    int VLength = 0;
    ASSERT_EQ(EVP_EncryptFinal_ex(FCipher, VLast.data(), &VLength), 1);
    Emit(VLast.data(), static_cast<std::size_t>(VLength));
    std::array<unsigned char, 32> VMac{};
    std::size_t VMacLength = VMac.size();
    ASSERT_EQ(EVP_DigestSignFinal(FMac, VMac.data(), &VMacLength), 1);
    FOut.write(reinterpret_cast<const char*>(VMac.data()), 10);
    // Closing flushes the stream, so the file is complete once Finish returns, even while the
    // writer object still exists.
    FOut.close();
  }

 private:
  // The one path to the file for ciphertext, so that the MAC sees the same bytes in the same order
  // as the file. The MAC itself is written directly by Finish, since it must not be fed to itself.
  void Emit(const unsigned char* PData, std::size_t PSize) {
    ASSERT_EQ(EVP_DigestSignUpdate(FMac, PData, PSize), 1);
    FOut.write(reinterpret_cast<const char*>(PData), static_cast<std::streamsize>(PSize));
  }

  std::ofstream FOut;
  EVP_CIPHER_CTX* FCipher = nullptr;
  EVP_MD_CTX* FMac = nullptr;
  EVP_PKEY* FMacKey = nullptr;
};

void Encrypt(const fs::path& PPath, const TBytes& PPlain, const TBytes& PKey, const char* PInfo,
             bool PPad = true) {
  TEncryptedWriter VWriter(PPath, PKey, PInfo, PPad);
  VWriter.Write(PPlain.data(), PPlain.size());
  VWriter.Finish();
}

// The defaults are also what a caller sees when the program could not be started: FExit stays -1,
// which matches no expected exit status.
struct TRun {
  int FExit = -1;  // exit status, or -1 when it did not exit normally
  std::string FStdout, FStderr;
  long FMaxRssKiB = 0;  // ru_maxrss: also counts the test process it was started from
  long FHwmKiB = 0;     // the program's own VmHWM, as last read while it ran
  double FSeconds = 0;
};

// Runs the real program with PArgs (no shell), bounded by PTimeout, and reports how it
// ended, what it printed and its peak resident memory.
TRun RunDecryptor(const fs::path& PWork, const std::vector<std::string>& PArgs,
                  std::chrono::seconds PTimeout = std::chrono::seconds(30)) {
  TRun VRun;
  // Output goes to files rather than pipes, so the child cannot block on a full pipe while the
  // loop below polls. The tests pass FWork here, which keeps the logs out of the FMedia listings
  // they compare.
  const fs::path VOutLog = PWork / "stdout.log", VErrLog = PWork / "stderr.log";
  posix_spawn_file_actions_t VActions;
  posix_spawn_file_actions_init(&VActions);
  posix_spawn_file_actions_addopen(&VActions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&VActions, 1, VOutLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&VActions, 2, VErrLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::vector<std::string> VArgs{NUNTIO_DECRYPTOR_EXE};
  VArgs.insert(VArgs.end(), PArgs.begin(), PArgs.end());
  // posix_spawn wants an array of char pointers that ends in a null. The pointers lead into the
  // strings of VArgs, so VArgs must be complete before this step and stay unchanged until the
  // spawn.
  std::vector<char*> VArgv;
  for (auto& VArg : VArgs) VArgv.push_back(VArg.data());
  VArgv.push_back(nullptr);

  const auto VStart = std::chrono::steady_clock::now();
  pid_t VPid = -1;
  const int VSpawn = posix_spawn(&VPid, VArgv[0], &VActions, nullptr, VArgv.data(), environ);
  posix_spawn_file_actions_destroy(&VActions);
  EXPECT_EQ(VSpawn, 0) << "cannot start " << VArgv[0];
  // Without a child VPid may still be -1, and wait4 would take that to mean any child process.
  if (VSpawn != 0) return VRun;

  int VExitStatus = 0;
  rusage VUsage{};
  // Polls every 2 ms instead of blocking, because the peak memory has to be sampled while the
  // program lives and the timeout has to be enforced. wait4 is used since it also returns the
  // resource usage.
  for (;;) {
    const pid_t VDone = wait4(VPid, &VExitStatus, WNOHANG, &VUsage);
    if (VDone == VPid) break;
    // The child has not been reaped yet, so its pid cannot have passed to another process. Once it
    // has ended but is still unreaped, its status has no VmHWM line, and the check below then
    // keeps the last sample.
    const std::string VStatus = ReadText("/proc/" + std::to_string(VPid) + "/status");
    const std::size_t VAt = VStatus.find("VmHWM:");
    if (VAt != std::string::npos)
      VRun.FHwmKiB = std::max(VRun.FHwmKiB, std::atol(VStatus.c_str() + VAt + 6));
    if (std::chrono::steady_clock::now() - VStart > PTimeout) {
      ADD_FAILURE() << "the decryptor did not finish in " << PTimeout.count() << " s";
      // The second wait blocks, which is fine after SIGKILL and leaves no zombie behind. A killed
      // child did not exit normally, so FExit becomes -1.
      kill(VPid, SIGKILL);
      wait4(VPid, &VExitStatus, 0, &VUsage);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Includes the time from the program's end to the next poll, so very short runs are measured
  // coarsely.
  VRun.FSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - VStart).count();
  VRun.FExit = WIFEXITED(VExitStatus) ? WEXITSTATUS(VExitStatus) : -1;
  VRun.FMaxRssKiB = VUsage.ru_maxrss;
  VRun.FStdout = ReadText(VOutLog);
  VRun.FStderr = ReadText(VErrLog);
  fs::remove(VOutLog);
  fs::remove(VErrLog);
  return VRun;
}

// A fresh folder per test whose path has blanks in it, as a program folder may.
class DecryptorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the string must be writable and holds the
    // real path afterwards.
    std::string VTemplate = (fs::temp_directory_path() / "nuntio decryptor XXXXXX").string();
    ASSERT_NE(mkdtemp(VTemplate.data()), nullptr);
    FRoot = VTemplate;
    FWork = FRoot / "work";
    FMedia = FRoot / "temp folder";
    fs::create_directories(FWork);
    fs::create_directories(FMedia);
  }
  void TearDown() override { fs::remove_all(FRoot); }

  fs::path FRoot, FWork, FMedia;
};

struct TKindCase {
  const char* FName;
  const char* FInfo;
  TMediaKind FKind;
};
// Five names but four kinds: a sticker is encrypted with the image string, so the decryptor is
// expected to report it as Image.
constexpr TKindCase kKinds[] = {
    {"image", kImageInfo, TMediaKind::Image},   {"video", kVideoInfo, TMediaKind::Video},
    {"audio", kAudioInfo, TMediaKind::Audio},   {"document", kDocumentInfo, TMediaKind::Document},
    {"sticker", kImageInfo, TMediaKind::Image},
};

TEST_F(DecryptorTest, EveryKindAndSizeRoundTrips) {
  constexpr std::size_t kChunk = NuntioDecryptor::kChunkSize;
  // Sizes on both sides of the 16-byte block and of the decryptor's chunk, plus several chunks
  // with a short tail. Size 0 still yields a full block of padding, so the smallest file here is
  // 16 + 10 = 26 bytes.
  const std::size_t VSizes[] = {0, 1, 15, 16, 17, kChunk - 1, kChunk, kChunk + 1, 3 * kChunk + 5};
  for (const TKindCase& VCase : kKinds) {
    for (const std::size_t VSize : VSizes) {
      SCOPED_TRACE(std::string(VCase.FName) + ", " + std::to_string(VSize) + " bytes");
      const TBytes VKey = RandomBytes(32), VPlain = RandomBytes(VSize);
      const fs::path VIn = FMedia / "media.enc", VOut = FMedia / "mídia.bin";
      Encrypt(VIn, VPlain, VKey, VCase.FInfo);
      // The call is not told the kind, so the Kind checked below has to be worked out by the
      // decryptor.
      const auto VResult = NuntioDecryptor::DecryptMediaFile(VIn, VOut, Base64(VKey));
      ASSERT_TRUE(VResult.Ok) << VResult.Error;
      EXPECT_EQ(VResult.Kind, VCase.FKind);
      EXPECT_EQ(ReadBytes(VOut), VPlain);
      // Shows that no temporary file stays behind. It also matters for size 0, where ReadBytes
      // would return the same empty result for an output that was not created.
      EXPECT_EQ(Listing(FMedia), (std::set<std::string>{"media.enc", "mídia.bin"}));
      // Removed so that the listing in the next round can be satisfied only by an output of that
      // round.
      fs::remove(VOut);
    }
  }
}

TEST_F(DecryptorTest, ProgramDecryptsEveryKindWithTheSixArguments) {
  for (const TKindCase& VCase : kKinds) {
    SCOPED_TRACE(VCase.FName);
    const TBytes VKey = RandomBytes(32), VPlain = RandomBytes(5000);
    const fs::path VIn = FMedia / (std::string(VCase.FName) + ".enc");
    const fs::path VOut = FMedia / (std::string(VCase.FName) + ".out");
    Encrypt(VIn, VPlain, VKey, VCase.FInfo);
    // The order the demo passes them in.
    const TRun VRun =
        RunDecryptor(FWork, {"--in", VIn.string(), "--out", VOut.string(), "--key", Base64(VKey)});
    EXPECT_EQ(VRun.FExit, 0) << VRun.FStderr;
    EXPECT_EQ(VRun.FStderr, "");
    EXPECT_EQ(ReadBytes(VOut), VPlain);
    // The decrypted file must be closed to group and others: mode 0600 masked with 0077 gives 0
    // and passes, while 0644 gives 0044 and fails.
    const auto VMode = fs::status(VOut).permissions();
    EXPECT_EQ(VMode & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
  }
  // A key without its "=" and the options in another order are taken as well.
  const TBytes VKey = RandomBytes(32), VPlain = RandomBytes(100);
  Encrypt(FMedia / "x.enc", VPlain, VKey, kAudioInfo);
  // 32 bytes are ten groups of three and two bytes over, so the text ends in exactly one "=".
  // Dropping the last character removes all the padding and leaves 43 characters.
  std::string VBare = Base64(VKey);
  VBare.pop_back();
  const TRun VRun = RunDecryptor(FWork, {"--key", VBare, "--out", (FMedia / "x.out").string(),
                                         "--in", (FMedia / "x.enc").string()});
  EXPECT_EQ(VRun.FExit, 0) << VRun.FStderr;
  EXPECT_EQ(ReadBytes(FMedia / "x.out"), VPlain);

  // A link planted at the output name is replaced by the output, never written through.
  const TBytes VVictim = RandomBytes(10);
  WriteBytes(FRoot / "victim", VVictim);
  fs::create_symlink(FRoot / "victim", FMedia / "planted.out");
  const TRun VPlanted = RunDecryptor(FWork, {"--in", (FMedia / "x.enc").string(), "--out",
                                             (FMedia / "planted.out").string(), "--key", VBare});
  EXPECT_EQ(VPlanted.FExit, 0) << VPlanted.FStderr;
  // Three checks belong together: the link's target kept its bytes, the name is no longer a link,
  // and the plaintext is what now stands there.
  EXPECT_EQ(ReadBytes(FRoot / "victim"), VVictim);
  EXPECT_FALSE(fs::is_symlink(FMedia / "planted.out"));
  EXPECT_EQ(ReadBytes(FMedia / "planted.out"), VPlain);
}

// Every refused input: a non-zero exit, a message on stderr that says why, and nothing
// written: the folder holds what it held before, no output and no temporary file.
TEST_F(DecryptorTest, BadInputExitsNonZeroWithAMessageAndWritesNothing) {
  const TBytes VKey = RandomBytes(32);
  const std::string VKey64 = Base64(VKey);
  const fs::path VGood = FMedia / "good.enc";
  Encrypt(VGood, RandomBytes(1000), VKey, kVideoInfo);
  const TBytes VGoodBytes = ReadBytes(VGood);
  const std::string VIn = VGood.string(), VOut = (FMedia / "out.mp4").string();

  // Writes its file while the table below is being built, so the input is in place before the
  // folder is listed for comparison.
  const auto VWithFile = [&](const std::string& PName, TBytes PBytes) {
    WriteBytes(FMedia / PName, PBytes);
    return (FMedia / PName).string();
  };
  // 1000 plaintext bytes give 1008 of ciphertext and a file of 1018 bytes. Index 100 therefore
  // lies in the ciphertext, and the last byte lies in the MAC.
  TBytes VTampered = VGoodBytes;
  VTampered[100] ^= 0x01;
  TBytes VBadMac = VGoodBytes;
  VBadMac.back() ^= 0x80;
  // Whole blocks whose last byte is no padding, under a correct MAC.
  TBytes VUnpadded = RandomBytes(48);
  // A valid last padding byte is between 1 and 16, so 0 cannot pass by chance as a random byte
  // might. The correct MAC lets the decryptor get as far as the padding check.
  VUnpadded.back() = 0;
  Encrypt(FMedia / "unpadded.enc", VUnpadded, VKey, kDocumentInfo, false);
  fs::create_directories(FMedia / "a folder.enc");
  fs::create_directories(FMedia / "out is a folder");
  ASSERT_EQ(mkfifo((FMedia / "pipe.enc").c_str(), 0600), 0);
  // The link leads to a file that decrypts with this key, so a refusal can come only from its
  // being a link.
  fs::create_symlink(VGood, FMedia / "link.enc");

  // Exit status 2 stands for a command line that is wrong in form, 1 for a key or file that is
  // refused later. FMessage need only occur somewhere in stderr. The sizes sit on the limits: 25
  // bytes are one short of a block and the MAC, and 27 leave 17 bytes of ciphertext, one more than
  // a block.
  const struct {
    const char* FWhy;
    std::vector<std::string> FArgs;
    int FExit;
    const char* FMessage;
  } VCases[] = {
      {"no arguments", {}, 2, "expected 6 arguments, got 0"},
      {"no key", {"--in", VIn, "--out", VOut}, 2, "expected 6 arguments, got 4"},
      {"an extra argument", {"--in", VIn, "--out", VOut, "--key", VKey64, "-v"}, 2, "got 7"},
      {"an unknown option",
       {"--input", VIn, "--out", VOut, "--key", VKey64},
       2,
       "unknown option '--input'"},
      {"an option twice", {"--in", VIn, "--in", VIn, "--key", VKey64}, 2, "--in is given twice"},
      {"single hyphens", {"-in", VIn, "-out", VOut, "-key", VKey64}, 2, "unknown option '-in'"},
      {"an empty path", {"--in", "", "--out", VOut, "--key", VKey64}, 2, "--in path is empty"},
      {"a key that is not Base64",
       {"--in", VIn, "--out", VOut, "--key", "not*base64!"},
       1,
       "not the Base64 text of 32 bytes"},
      {"a key of 16 bytes",
       {"--in", VIn, "--out", VOut, "--key", Base64(RandomBytes(16))},
       1,
       "not the Base64 text of 32 bytes"},
      {"a key of 33 bytes",
       {"--in", VIn, "--out", VOut, "--key", Base64(RandomBytes(33))},
       1,
       "not the Base64 text of 32 bytes"},
      {"a key with a line break",
       {"--in", VIn, "--out", VOut, "--key", VKey64.substr(0, 20) + "\n" + VKey64.substr(20)},
       1,
       "not the Base64 text of 32 bytes"},
      {"an empty file",
       {"--in", VWithFile("empty.enc", {}), "--out", VOut, "--key", VKey64},
       1,
       "0 bytes long, too short"},
      {"one byte short of a block and the MAC",
       {"--in", VWithFile("short.enc", RandomBytes(25)), "--out", VOut, "--key", VKey64},
       1,
       "25 bytes long, too short"},
      {"a ciphertext of partial blocks",
       {"--in", VWithFile("partial.enc", RandomBytes(16 + 10 + 1)), "--out", VOut, "--key", VKey64},
       1,
       "not a whole number of cipher blocks"},
      {"a changed ciphertext byte",
       {"--in", VWithFile("tampered.enc", VTampered), "--out", VOut, "--key", VKey64},
       1,
       "MAC does not match"},
      {"a changed MAC byte",
       {"--in", VWithFile("badmac.enc", VBadMac), "--out", VOut, "--key", VKey64},
       1,
       "MAC does not match"},
      {"another key",
       {"--in", VIn, "--out", VOut, "--key", Base64(RandomBytes(32))},
       1,
       "MAC does not match"},
      {"bad padding",
       {"--in", (FMedia / "unpadded.enc").string(), "--out", VOut, "--key", VKey64},
       1,
       "bad padding"},
      {"a missing input",
       {"--in", (FMedia / "none.enc").string(), "--out", VOut, "--key", VKey64},
       1,
       "cannot open the input"},
      {"a folder as input",
       {"--in", (FMedia / "a folder.enc").string(), "--out", VOut, "--key", VKey64},
       1,
       "is not a regular file"},
      // Opened without waiting for a writer, then refused on its descriptor.
      {"a FIFO as input",
       {"--in", (FMedia / "pipe.enc").string(), "--out", VOut, "--key", VKey64},
       1,
       "is not a regular file"},
      {"a link as input",
       {"--in", (FMedia / "link.enc").string(), "--out", VOut, "--key", VKey64},
       1,
       "cannot open the input"},
      {"an output folder that does not exist",
       {"--in", VIn, "--out", (FMedia / "none" / "out.mp4").string(), "--key", VKey64},
       1,
       "cannot create a file in"},
      // Found only when the decrypted file is renamed at the very end.
      {"an output that is a folder",
       {"--in", VIn, "--out", (FMedia / "out is a folder").string(), "--key", VKey64},
       1,
       "cannot write the output"},
  };
  // Taken after all the input files exist, so any difference seen in the loop was made by the
  // program.
  const std::set<std::string> VBefore = Listing(FMedia);
  for (const auto& VCase : VCases) {
    SCOPED_TRACE(VCase.FWhy);
    const TRun VRun = RunDecryptor(FWork, VCase.FArgs);
    EXPECT_EQ(VRun.FExit, VCase.FExit);
    EXPECT_NE(VRun.FStderr.find(VCase.FMessage), std::string::npos) << VRun.FStderr;
    EXPECT_EQ(VRun.FStderr.find(VKey64), std::string::npos) << "the key must not be shown";
    EXPECT_EQ(VRun.FStdout, "");
    EXPECT_EQ(Listing(FMedia), VBefore);
    // Listing does not look into subfolders, so a file moved into this one has to be checked for
    // separately.
    EXPECT_TRUE(fs::is_empty(FMedia / "out is a folder"));
  }
}

// A 100 MiB video: both passes stream, so the program's peak memory stays near that of
// a tiny file. ru_maxrss of a child started from this process starts at this process's
// own peak (Linux carries it over the exec), so it bounds the program's growth from
// above; the program's own peak is sampled from /proc while it runs. The figures are
// printed for the record.
TEST_F(DecryptorTest, LargeFileDecryptsInBoundedMemory) {
  constexpr std::size_t kTotal = 100u << 20;
  const TBytes VKey = RandomBytes(32);
  const fs::path VIn = FMedia / "big.enc", VOut = FMedia / "big.mp4";
  // A fixed seed gives the same plaintext in every run, while the key differs.
  std::mt19937_64 VRandom(14);
  // The plaintext is hashed as it is written and not kept. Holding 100 MiB here would raise this
  // process's own peak, which the child's ru_maxrss starts from, and spoil the comparison below.
  EVP_MD_CTX* VPlainHash = EVP_MD_CTX_new();
  ASSERT_EQ(EVP_DigestInit_ex(VPlainHash, EVP_sha256(), nullptr), 1);
  {
    TEncryptedWriter VWriter(VIn, VKey, kVideoInfo);
    // 131072 words of 8 bytes make 1 MiB, so the loop below runs 100 times.
    std::vector<std::uint64_t> VChunk((1u << 20) / sizeof(std::uint64_t));
    for (std::size_t VDone = 0; VDone < kTotal; VDone += 1u << 20) {
      for (auto& VWord : VChunk) VWord = VRandom();
      const auto* VData = reinterpret_cast<const unsigned char*>(VChunk.data());
      EVP_DigestUpdate(VPlainHash, VData, 1u << 20);
      VWriter.Write(VData, 1u << 20);
    }
    VWriter.Finish();
  }
  std::array<unsigned char, 32> VExpected{};
  EVP_DigestFinal_ex(VPlainHash, VExpected.data(), nullptr);

  // The baseline: the same program on a tiny file.
  const TBytes VSmallKey = RandomBytes(32);
  // Both runs start from this same test process, so what ru_maxrss carries over from it largely
  // drops out when the two figures are subtracted.
  Encrypt(FMedia / "small.enc", RandomBytes(100), VSmallKey, kVideoInfo);
  const TRun VSmall =
      RunDecryptor(FWork, {"--in", (FMedia / "small.enc").string(), "--out",
                           (FMedia / "small.mp4").string(), "--key", Base64(VSmallKey)});
  ASSERT_EQ(VSmall.FExit, 0) << VSmall.FStderr;

  const TRun VBig =
      RunDecryptor(FWork, {"--in", VIn.string(), "--out", VOut.string(), "--key", Base64(VKey)},
                   std::chrono::seconds(90));
  ASSERT_EQ(VBig.FExit, 0) << VBig.FStderr;
  ASSERT_EQ(fs::file_size(VOut), kTotal);
  std::ifstream VRead(VOut, std::ios::binary);
  std::vector<char> VBuffer(1u << 20);
  // Initialising again resets the context, so the one used for the expected hash also serves for
  // the actual one.
  ASSERT_EQ(EVP_DigestInit_ex(VPlainHash, EVP_sha256(), nullptr), 1);
  // A read that ends early sets the stream to failed but still reports its bytes through gcount,
  // so the second condition keeps a short last piece from being lost. The read after that gives 0
  // and ends the loop.
  while (VRead.read(VBuffer.data(), static_cast<std::streamsize>(VBuffer.size())) ||
         VRead.gcount() > 0)
    EVP_DigestUpdate(VPlainHash, VBuffer.data(), static_cast<std::size_t>(VRead.gcount()));
  std::array<unsigned char, 32> VActual{};
  EVP_DigestFinal_ex(VPlainHash, VActual.data(), nullptr);
  EVP_MD_CTX_free(VPlainHash);
  EXPECT_EQ(VActual, VExpected);

  const double VMiBs = 100.0 / VBig.FSeconds;
  std::printf(
      "[ decryptor ] 100 MiB in %.2f s (%.0f MiB/s); peak RSS %ld KiB (tiny file: %ld KiB); "
      "ru_maxrss %ld KiB (tiny file: %ld KiB)\n",
      VBig.FSeconds, VMiBs, VBig.FHwmKiB, VSmall.FHwmKiB, VBig.FMaxRssKiB, VSmall.FMaxRssKiB);
  RecordProperty("seconds_100MiB", std::to_string(VBig.FSeconds));
  RecordProperty("peak_rss_kib", std::to_string(VBig.FHwmKiB));
  // A buffer of the whole file would add 100 MiB; the pieces add well under 8 MiB.
  EXPECT_LT(VBig.FMaxRssKiB - VSmall.FMaxRssKiB, 8 * 1024);
  // If no sample had been taken the figure would be 0, and the upper limit below would hold
  // without anything having been measured.
  EXPECT_GT(VBig.FHwmKiB, 0);
#if !defined(__SANITIZE_ADDRESS__)
  // Skipped under AddressSanitizer, whose shadow memory and delayed frees raise the resident size.
  // The limit is 16 MiB in total, far below the 100 MiB of the file.
  EXPECT_LT(VBig.FHwmKiB, 16 * 1024);
#endif
}

// The simulator's incoming media: each file under media/ decrypts, with the key the page
// puts into its messages, to the sample of the same name, whose size and SHA-256 the
// messages carry as well.
TEST_F(DecryptorTest, SimulatorMediaDecryptToTheirSamples) {
  const fs::path VSimulator = NUNTIO_SIMULATOR_DIR;
  const std::string VPage = ReadText(VSimulator / "page.js");
  // The groups are 1 the type, 2 the file stem, 3 the size, 4 the media key and 5 the hash, and
  // the page must list the fields in this order. Excluding "}" keeps a match from running on into
  // the next entry. An entry written differently is skipped without an error here.
  const std::regex VEntry(
      R"re((\w+): \{\s*file: '(\w+)\.enc', mimetype: '[^']+', size: (\d+),[^}]*?mediaKey: '([^']+)', filehash: '([^']+)')re");
  std::set<std::string> VTypes;
  for (auto VIt = std::sregex_iterator(VPage.begin(), VPage.end(), VEntry);
       VIt != std::sregex_iterator(); ++VIt) {
    const std::smatch& VMatch = *VIt;
    const std::string VStem = VMatch[2];
    SCOPED_TRACE(VStem);
    VTypes.insert(VMatch[1]);
    // The page gives no extension for the sample, so it is found by its stem.
    fs::path VSample;
    for (const auto& VFile : fs::directory_iterator(VSimulator / "media" / "samples"))
      if (VFile.path().stem() == VStem) VSample = VFile.path();
    ASSERT_FALSE(VSample.empty()) << "no sample for " << VStem;
    const TBytes VPlain = ReadBytes(VSample);
    // The size and hash the page announces are checked against the sample itself, so a stale page
    // entry shows up apart from any decryption failure.
    EXPECT_EQ(std::to_string(VPlain.size()), VMatch[3].str());
    std::array<unsigned char, 32> VHash{};
    EVP_Digest(VPlain.data(), VPlain.size(), VHash.data(), nullptr, EVP_sha256(), nullptr);
    EXPECT_EQ(Base64(TBytes(VHash.begin(), VHash.end())), VMatch[5].str());

    const fs::path VOut = FMedia / VSample.filename();
    const TRun VRun =
        RunDecryptor(FWork, {"--in", (VSimulator / "media" / (VStem + ".enc")).string(), "--out",
                             VOut.string(), "--key", VMatch[4].str()});
    EXPECT_EQ(VRun.FExit, 0) << VRun.FStderr;
    EXPECT_EQ(ReadBytes(VOut), VPlain);
  }
  // Guards the loop above, which would pass without testing anything if the pattern matched
  // nothing. A type that is missing, new or no longer matched by the pattern fails here.
  EXPECT_EQ(VTypes,
            (std::set<std::string>{"image", "video", "audio", "ptt", "document", "sticker"}));
}

}  // namespace
