#include "base/FileBeneath.h"

#include <QByteArrayList>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace nuntio {
namespace {

// Owns one descriptor and closes it on destruction; -1 means none. Copying is deleted, since two
// owners would close the same number twice.
struct TFd final {
  int F = -1;
  TFd() = default;
  explicit TFd(int PF) : F(PF) {}
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  TFd(TFd&& P) noexcept : F(P.F) { P.F = -1; }
  TFd& operator=(TFd&& P) noexcept {
    // The swap hands the old descriptor to the source object, whose destructor closes it.
    std::swap(F, P.F);
    return *this;
  }
  ~TFd() {
    if (F >= 0) ::close(F);
  }
};

// Kernel falls back to Walk when openat2 is not offered; Walk never tries openat2.
enum class TResolve { Kernel, Walk };

// A FIFO or device opens at once and is then refused on its descriptor; O_NOCTTY
// keeps a terminal from becoming ours.
constexpr int kFileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

QString SystemText(int PErrno) { return QString::fromLocal8Bit(std::strerror(PErrno)); }

bool SplitName(const QString& PRelative, QByteArray& PName, QByteArrayList& PParts,
               QString& PError) {
  PName = QFile::encodeName(PRelative);
  if (PName.contains('\0')) {
    PError = QStringLiteral("the file name holds a NUL character");
    return false;
  }
  if (PName.startsWith('/')) {
    PError = QStringLiteral("'%1' is not a name inside the folder").arg(PRelative);
    return false;
  }
  // A name ending in "/" or "/." names a folder, whatever lies there: never read as the
  // file before it.
  if (PName.endsWith('/') || PName.endsWith("/.")) {
    PError = QStringLiteral("'%1' names a folder, not a file").arg(PRelative);
    return false;
  }
  for (const QByteArray& VPart : PName.split('/')) {
    if (VPart.isEmpty() || VPart == ".") continue;
    if (VPart == "..") {
      PError = QStringLiteral("'%1' leaves the folder ('..')").arg(PRelative);
      return false;
    }
    PParts << VPart;
  }
  if (PParts.isEmpty()) {
    PError = QStringLiteral("no file name given");
    return false;
  }
  PName = PParts.join('/');
  return true;
}

// openat2 with the kernel refusing links and anything outside the folder; -1 with
// errno ENOSYS where the kernel (or a sandbox's filter) does not offer it.
int OpenByKernel(int PFolder, const QByteArray& PName) {
  open_how VHow{};
  VHow.flags = static_cast<__u64>(kFileFlags);
  VHow.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  int VFd;
  do {
    VFd = static_cast<int>(::syscall(SYS_openat2, PFolder, PName.constData(), &VHow, sizeof VHow));
  } while (VFd < 0 && errno == EINTR);
  if (VFd < 0 && errno == EPERM) errno = ENOSYS;  // a seccomp filter's usual answer
  return VFd;
}

// One part at a time, each opened from its parent's descriptor without following a link.
int OpenByWalk(int PFolder, const QByteArrayList& PParts) {
  TFd VCurrent;
  // Borrowed from the caller, so it is not put into a TFd, which would close it.
  int VAt = PFolder;
  // Handles every part but the last. For "a/b/c.txt" it opens "a" from the folder and "b" from
  // "a"; a single name skips the loop.
  for (qsizetype I = 0; I + 1 < PParts.size(); ++I) {
    TFd VNext(::openat(VAt, PParts[I].constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (VNext.F < 0) {
      // A link to a folder opens as the link itself only without O_DIRECTORY: say what it is.
      struct stat VStat {};
      if (errno == ENOTDIR &&
          ::fstatat(VAt, PParts[I].constData(), &VStat, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(VStat.st_mode))
        errno = ELOOP;
      return -1;
    }
    // The former parent moves into VNext and is closed at the end of this round, after its child
    // has been opened from it.
    VCurrent = std::move(VNext);
    VAt = VCurrent.F;
  }
  int VFd;
  do {
    VFd = ::openat(VAt, PParts.last().constData(), kFileFlags);
  } while (VFd < 0 && errno == EINTR);
  return VFd;
}

// PRelative opened once beneath PFolder and checked on its descriptor: a regular file
// with one name. -1 (as TFd) with PError set otherwise; PStat gets the file's.
TFd OpenBeneath(TResolve PResolve, const QString& PFolder, const QString& PRelative,
                struct stat& PStat, QString& PError) {
  QByteArray VName;
  QByteArrayList VParts;
  if (!SplitName(PRelative, VName, VParts, PError)) return {};
  const TFd VFolder(
      ::open(QFile::encodeName(PFolder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (VFolder.F < 0) {
    PError = QStringLiteral("the folder '%1' cannot be opened: %2").arg(PFolder, SystemText(errno));
    return {};
  }
  TFd VFile;
  if (PResolve == TResolve::Kernel) {
    VFile.F = OpenByKernel(VFolder.F, VName);
    if (VFile.F < 0 && errno == ENOSYS) PResolve = TResolve::Walk;
  }
  if (PResolve == TResolve::Walk) VFile.F = OpenByWalk(VFolder.F, VParts);
  if (VFile.F < 0) {
    const int VErrno = errno;
    PError = VErrno == ELOOP || VErrno == EXDEV
                 ? QStringLiteral("'%1' is or passes through a link; links are not followed")
                       .arg(PRelative)
                 : QStringLiteral("'%1' cannot be opened: %2").arg(PRelative, SystemText(VErrno));
    return {};
  }

  if (::fstat(VFile.F, &PStat) != 0) {
    PError = QStringLiteral("'%1' cannot be read: %2").arg(PRelative, SystemText(errno));
    return {};
  }
  if (!S_ISREG(PStat.st_mode)) {
    PError = QStringLiteral("'%1' is not a regular file").arg(PRelative);
    return {};
  }
  if (PStat.st_nlink > 1) {
    PError = QStringLiteral("'%1' has %2 hard links; only a file with one name is read")
                 .arg(PRelative)
                 .arg(PStat.st_nlink);
    return {};
  }
  return VFile;
}

bool ReadBeneath(TResolve PResolve, const QString& PFolder, const QString& PRelative,
                 qint64 PMaxBytes, QByteArray& PBytes, QString& PError) {
  PBytes.clear();
  PError.clear();
  struct stat VStat {};
  const TFd VFile = OpenBeneath(PResolve, PFolder, PRelative, VStat, PError);
  if (VFile.F < 0) return false;
  const auto TooLarge = [&] {
    PBytes.clear();
    PError = QStringLiteral("'%1' is larger than %2 bytes").arg(PRelative).arg(PMaxBytes);
    return false;
  };
  if (VStat.st_size > PMaxBytes) return TooLarge();

  // Up to one byte past the limit, so a file that grew since fstat is noticed.
  PBytes.resize(static_cast<qsizetype>(VStat.st_size) + 1);
  qsizetype VDone = 0;
  for (;;) {
    if (VDone == PBytes.size()) {
      if (VDone > PMaxBytes) return TooLarge();
      PBytes.resize(std::min<qint64>(PBytes.size() * 2, PMaxBytes + 1));
    }
    const ssize_t VRead =
        ::read(VFile.F, PBytes.data() + VDone, static_cast<size_t>(PBytes.size() - VDone));
    if (VRead < 0 && errno == EINTR) continue;
    if (VRead < 0) {
      PBytes.clear();
      PError = QStringLiteral("'%1' cannot be read: %2").arg(PRelative, SystemText(errno));
      return false;
    }
    if (VRead == 0) break;
    VDone += VRead;
  }
  if (VDone > PMaxBytes) return TooLarge();
  PBytes.resize(VDone);
  return true;
}

}  // namespace

bool ReadFileRangeBeneath(const QString& PFolder, const QString& PRelative, qint64 POffset,
                          qint64 PMaxBytes, QByteArray& PBytes, qint64& PSize, QString& PError) {
  PBytes.clear();
  PError.clear();
  PSize = 0;
  struct stat VStat {};
  const TFd VFile = OpenBeneath(TResolve::Kernel, PFolder, PRelative, VStat, PError);
  if (VFile.F < 0) return false;
  PSize = VStat.st_size;
  if (POffset < 0 || POffset > PSize) {
    PError = QStringLiteral("'%1' has %2 bytes; nothing starts at %3").arg(PRelative).arg(PSize).arg(POffset);
    return false;
  }
  PBytes.resize(static_cast<qsizetype>(std::min(PMaxBytes, PSize - POffset)));
  qsizetype VDone = 0;
  while (VDone < PBytes.size()) {
    const ssize_t VRead = ::pread(VFile.F, PBytes.data() + VDone,
                                  static_cast<size_t>(PBytes.size() - VDone), POffset + VDone);
    if (VRead < 0 && errno == EINTR) continue;
    if (VRead < 0) {
      PBytes.clear();
      PError = QStringLiteral("'%1' cannot be read: %2").arg(PRelative, SystemText(errno));
      return false;
    }
    if (VRead == 0) break;  // shrunk meanwhile: what there is
    VDone += VRead;
  }
  PBytes.resize(VDone);
  return true;
}

bool ReadFileBeneath(const QString& PFolder, const QString& PRelative, qint64 PMaxBytes,
                     QByteArray& PBytes, QString& PError) {
  return ReadBeneath(TResolve::Kernel, PFolder, PRelative, PMaxBytes, PBytes, PError);
}

namespace detail {
bool ReadFileBeneathByWalk(const QString& PFolder, const QString& PRelative, qint64 PMaxBytes,
                           QByteArray& PBytes, QString& PError) {
  return ReadBeneath(TResolve::Walk, PFolder, PRelative, PMaxBytes, PBytes, PError);
}
}  // namespace detail

}  // namespace nuntio
