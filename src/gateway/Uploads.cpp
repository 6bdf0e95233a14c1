/*
 * Puts an uploaded file into a new folder of its own below the session's send folder, and removes
 * such folders again. Store opens each level relative to the descriptor of the one above and
 * refuses links, so the file lands in the folders that were checked. Its result goes to Remove
 * once the upload is no longer needed; Sweep clears whatever upload folders remain.
 */
#include "gateway/Uploads.h"

#include <QByteArray>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/rand.h>

namespace {

constexpr char kSendFolder[] = "send";
constexpr char kUploadPrefix[] = "upload-";

// Closes a descriptor with its owner.
struct TFd final {
  int Fd = -1;
  explicit TFd(int P) : Fd(P) {}
  ~TFd() {
    if (Fd >= 0) ::close(Fd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
};

// Reads errno as it is now, so call it straight after the failed call, before any cleanup.
QString Errno(const char* PWhat) {
  return QStringLiteral("%1: %2").arg(QLatin1String(PWhat),
                                      QString::fromLocal8Bit(std::strerror(errno)));
}

// The folder PName inside PParent, made (mode 0700) when missing; never a link.
int OpenFolder(int PParent, const char* PName) {
  if (::mkdirat(PParent, PName, 0700) != 0 && errno != EEXIST) return -1;
  // EEXIST above may also mean a file or a link of that name; O_DIRECTORY and O_NOFOLLOW make the
  // open fail for those.
  return ::openat(PParent, PName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool WriteAll(int PFd, QByteArrayView PData) {
  qsizetype VDone = 0;
  // write may take only a part: if 4096 of 10000 bytes go first, the next call starts at 4096 with
  // 5904 left. Empty data skips the loop and succeeds, leaving an empty file.
  while (VDone < PData.size()) {
    const ssize_t n = ::write(PFd, PData.data() + VDone, size_t(PData.size() - VDone));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    VDone += n;
  }
  return true;
}

}  // namespace

namespace Uploads {

bool ValidFileName(const QString& PName) {
  const QByteArray V = PName.toUtf8();
  // The limit counts UTF-8 bytes, not characters, so an "é" uses two.
  if (V.isEmpty() || V.size() > kMaxNameBytes || V == "." || V == "..") return false;
  for (const QChar c : PName)
    if (c == u'/' || c == u'\\' || c.category() == QChar::Other_Control || c.isNull()) return false;
  return true;
}

std::optional<TUpload> Store(const QString& PSessionFolder, const QString& PName,
                             QByteArrayView PData, QString& PError) {
  if (!ValidFileName(PName)) {
    PError =
        QStringLiteral("the file name must be a plain name of 1 to %1 bytes").arg(kMaxNameBytes);
    return std::nullopt;
  }
  // The session folder must already exist; unlike the send folder it is not made here.
  const TFd VSession(::open(PSessionFolder.toLocal8Bit().constData(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (VSession.Fd < 0) {
    PError = Errno("session folder");
    return std::nullopt;
  }
  const TFd VSend(OpenFolder(VSession.Fd, kSendFolder));
  if (VSend.Fd < 0) {
    PError = Errno("send folder");
    return std::nullopt;
  }
  unsigned char VRandom[8];
  if (RAND_bytes(VRandom, sizeof VRandom) != 1) {
    PError = QStringLiteral("no random name for the upload folder");
    return std::nullopt;
  }
  // Eight random bytes give 16 hex digits, so the folder's name has 23 characters. Two uploads
  // with the same file name therefore do not meet.
  const QByteArray VFolder =
      kUploadPrefix + QByteArray(reinterpret_cast<const char*>(VRandom), sizeof VRandom).toHex();
  // A fresh folder: mkdirat fails on anything already there, link or not.
  if (::mkdirat(VSend.Fd, VFolder.constData(), 0700) != 0) {
    PError = Errno("upload folder");
    return std::nullopt;
  }
  const QByteArray VName = PName.toUtf8();
  // The inner block closes the file and its folder before the outcome is acted on.
  bool VOk = false;
  {
    const TFd VUpload(
        ::openat(VSend.Fd, VFolder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (VUpload.Fd >= 0) {
      const TFd VFile(::openat(VUpload.Fd, VName.constData(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      VOk = VFile.Fd >= 0 && WriteAll(VFile.Fd, PData);
      // The error text is taken first because unlinkat may change errno. The partial file must go
      // too, since the folder can only be removed when empty.
      if (!VOk) PError = Errno("upload file");
      if (!VOk && VFile.Fd >= 0) ::unlinkat(VUpload.Fd, VName.constData(), 0);
    } else {
      PError = Errno("upload folder");
    }
  }
  if (!VOk) {
    ::unlinkat(VSend.Fd, VFolder.constData(), AT_REMOVEDIR);
    return std::nullopt;
  }
  const QString VFolderPath =
      PSessionFolder + u'/' + QLatin1String(kSendFolder) + u'/' + QString::fromLatin1(VFolder);
  return TUpload{VFolderPath, VFolderPath + u'/' + PName};
}

// The file goes first, as rmdir takes only an empty folder. Failures are not reported.
void Remove(const TUpload& PUpload) {
  ::unlink(PUpload.File.toLocal8Bit().constData());
  ::rmdir(PUpload.Folder.toLocal8Bit().constData());
}

// Removes upload folders whatever their age, so call it only when none is still in use. Entries
// without the prefix stay.
void Sweep(const QString& PSessionFolder) {
  namespace fs = std::filesystem;
  std::error_code VError;
  const fs::path VSend = fs::path(PSessionFolder.toStdString()) / kSendFolder;
  if (fs::is_symlink(VSend, VError)) return;
  // A missing send folder sets VError and the loop does not run. A successful increment clears
  // VError, so one folder that cannot be removed does not end the pass.
  for (fs::directory_iterator It(VSend, VError), End; !VError && It != End; It.increment(VError)) {
    const std::string VName = It->path().filename().string();
    // remove_all removes a link itself, never what it points at.
    if (VName.rfind(kUploadPrefix, 0) == 0 && It->is_directory(VError) && !It->is_symlink(VError))
      fs::remove_all(It->path(), VError);
  }
}

}  // namespace Uploads
