/*
 * Gives the process a private root folder and points its home, XDG and temporary variables there.
 * GIsolatedBeforeMain triggers this during static initialization, unless another call came
 * earlier. GRoot serves both as the done flag and as the path the exit handler deletes.
 */
#include "TestIsolation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

// A plain array: nothing to construct or destroy, valid in the exit handler.
char GRoot[PATH_MAX] = {};

void RemoveRoot() {
  // With an error code, remove_all reports file system errors without throwing out of the exit
  // handler.
  std::error_code VIgnored;
  std::filesystem::remove_all(GRoot, VIgnored);
}

bool MakeFolder(const std::string& PPath, const char* PVariable) {
  std::error_code VError;
  std::filesystem::create_directories(PPath, VError);
  if (VError) return false;
  ::chmod(PPath.c_str(), 0700);
  if (PVariable != nullptr) ::setenv(PVariable, PPath.c_str(), 1);
  return true;
}

[[maybe_unused]] const bool GIsolatedBeforeMain = (IsolateTestProcess(), true);

}  // namespace

void IsolateTestProcess() {
  // GRoot is zeroed before any dynamic initializer runs, so this test also holds for calls from
  // other static objects.
  if (GRoot[0] != '\0') return;
  const char* VBase = std::getenv("TMPDIR");
  std::string VTemplate = std::string(VBase != nullptr && *VBase != '\0' ? VBase : "/tmp") +
                          "/nuntio-test-XXXXXX";
  // The >= leaves room for the terminating null that strcpy writes. mkdtemp replaces the X
  // characters in place.
  if (VTemplate.size() >= sizeof GRoot || ::mkdtemp(VTemplate.data()) == nullptr) {
    std::perror("test isolation: no temporary root");
    std::abort();
  }
  std::strcpy(GRoot, VTemplate.c_str());
  std::atexit(RemoveRoot);
  const std::string VHome = VTemplate + "/home";
  // The chain stops at the first folder that fails.
  const bool VMade = MakeFolder(VHome, "HOME") &&
                     MakeFolder(VHome + "/.config", "XDG_CONFIG_HOME") &&
                     MakeFolder(VHome + "/.local/share", "XDG_DATA_HOME") &&
                     MakeFolder(VHome + "/.local/state", "XDG_STATE_HOME") &&
                     MakeFolder(VHome + "/.cache", "XDG_CACHE_HOME") &&
                     MakeFolder(VTemplate + "/runtime", "XDG_RUNTIME_DIR") &&
                     MakeFolder(VTemplate + "/tmp", "TMPDIR");
  if (!VMade) {
    std::fprintf(stderr, "test isolation: cannot make the folders under %s\n", GRoot);
    std::abort();
  }
}

const char* IsolatedTestRoot() { return GRoot; }
