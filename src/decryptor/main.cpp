// decryptFile.dll: decrypts one received media file.
//
//   decryptFile.dll --in <encrypted file> --out <output file> --key <Base64 media key>
//
// Exit 0 when the output file was written; otherwise a message on stderr, exit 1 (2 for
// a wrong command line), and no output file.

#include "decryptor/MediaDecryptor.h"

#include "Version.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

int Usage(const std::string& PProblem) {
  std::fprintf(stderr,
               "decryptFile: %s\n"
               "usage: decryptFile.dll --in <encrypted file> --out <output file> --key <Base64 "
               "media key>\n",
               PProblem.c_str());
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("decryptFile %s\n", TNUNTIO_VERSION_STRING);
    return 0;
  }
  if (argc != 7) return Usage("expected 6 arguments, got " + std::to_string(argc - 1));
  std::string_view VIn, VOut, VKey;
  bool VHaveIn = false, VHaveOut = false, VHaveKey = false;
  for (int i = 1; i < argc; i += 2) {
    const std::string_view VOption = argv[i];
    const std::string_view VValue = argv[i + 1];
    bool* VSeen = nullptr;
    std::string_view* VTarget = nullptr;
    if (VOption == "--in") {
      VSeen = &VHaveIn;
      VTarget = &VIn;
    } else if (VOption == "--out") {
      VSeen = &VHaveOut;
      VTarget = &VOut;
    } else if (VOption == "--key") {
      VSeen = &VHaveKey;
      VTarget = &VKey;
    } else {
      return Usage("unknown option '" + std::string(VOption) + "'");
    }
    if (*VSeen) return Usage(std::string(VOption) + " is given twice");
    *VSeen = true;
    *VTarget = VValue;
  }
  if (VIn.empty()) return Usage("the --in path is empty");
  if (VOut.empty()) return Usage("the --out path is empty");

  const NuntioDecryptor::TDecryptResult VResult =
      NuntioDecryptor::DecryptMediaFile(std::string(VIn), std::string(VOut), VKey);
  if (!VResult.Ok) {
    std::fprintf(stderr, "decryptFile: %s\n", VResult.Error.c_str());
    return kExitFailed;
  }
  return 0;
}
