#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Bounds of one media download. The defaults suit the demo; a host may pass its own.
struct TMediaDownloadLimits {
  // Largest encrypted file accepted, in bytes: a larger announced length or body ends the
  // transfer and leaves no file.
  qint64 MaxBytes = 100LL * 1024 * 1024;
  // The whole transfer, from the request to the last byte.
  int TotalMs = 60000;
  // The longest time without a byte arriving.
  int StallMs = 20000;
};

// The demo's limits: MaxBytes from the key "MaxMidiaMB:" of "Tnuntio.cfg" in PExeFolder
// (MiB; a missing, non-numeric or non-positive value gives the default 100), the rest
// the defaults.
TMediaDownloadLimits MediaLimitsFromConfig(const QString &PExeFolder);

// Saves the media of an incoming message: downloads the encrypted content into the
// "temp" folder beside the executable and starts the external decryptor
// "decryptFile.dll" (an executable program despite its name) on it.
//
// The class keeps no state but its folder and limits, so tests can point it at a
// temporary folder. It needs a QCoreApplication but no widgets. The download blocks
// the caller without running the caller's event loop: the transfer runs on a thread
// of its own, so no handler of the caller's thread can run meanwhile (a handler that
// downloads cannot be re-entered through it).
class TNuntioDecryptFile final {
 public:
  // PExeFolder: the folder holding the decryptor; "temp/" is created under it.
  // Empty: the running executable's folder. PMediaFolder, when given, takes the place of
  // that "temp/" folder (encrypted downloads and decrypted files both go there).
  explicit TNuntioDecryptFile(QString PExeFolder = {}, TMediaDownloadLimits PLimits = {},
                              QString PMediaFolder = {});

  // Downloads clientUrl to "<temp>/<GUID>.enc" and starts the decryptor with output
  // "<temp>/<GUID>.<extension>" and the Base64 media key. Returns that output path
  // at once (the file exists only when the decryptor has finished, and never when it
  // failed), or an empty text when nothing was started: a media key that is not the
  // Base64 text of 32 bytes (nothing is downloaded then), or a failed download.
  // `id` (the chat) is not used.
  QString download(const QString &clientUrl, const QString &mediaKey, const QString &extension,
                   const QString &id = {}) const;

  // HTTP(S) GET of `source` into the file `dest`, written only when the whole body
  // arrived within PLimits (no partial file is left). False on any failure, a
  // non-http(s) address, an HTTP error status, a body over PLimits.MaxBytes or a
  // transfer over PLimits.TotalMs / without progress for PLimits.StallMs.
  static bool DownLoadInternetFile(const QString &source, const QString &dest,
                                   const TMediaDownloadLimits &PLimits = {});

  // The same download; the two download paths of the original program are one here.
  static bool DownloadFile(const QString &source, const QString &dest,
                           const TMediaDownloadLimits &PLimits = {});

  // True for the standard Base64 text of exactly 32 bytes (43 characters and an
  // optional "=", canonical), the only media key the decryptor accepts.
  static bool IsMediaKey(const QString &PKey);

  // A fresh GUID in its 36-character form without braces (8-4-4-4-12 hex digits).
  static QString idUnique(const QString &id = {});

  // Starts "<folder>/decryptFile.dll" directly (no shell) with `arguments`, working
  // directory the folder, without waiting. False when the process could not start.
  bool shell(const QStringList &arguments) const;

  // The work folder, ending in a separator.
  QString TempFolder() const;
  QString DecryptorPath() const;
  const TMediaDownloadLimits &Limits() const { return FLimits; }

 private:
  QString FExeFolder;
  TMediaDownloadLimits FLimits;
  QString FMediaFolder;
};

// Removes from PFolder the media files this bridge saved there that were last changed
// more than PDays days before PNow: "<GUID>.enc", "<GUID>.<extension>" with the
// extensions of AutoResposta::ExtensaoMidia, and the decryptor's hidden temporaries
// ".<GUID>.<extension>.XXXXXX" a crash left behind. Only regular files of those names
// go; links (whatever they point to), folders and every other name stay, and no link
// is followed. PDays 0 or less removes nothing. Returns the number of files removed.
int RemoveOldMedia(const QString &PFolder, int PDays, const QDateTime &PNow);

namespace NuntioDecrypt {
inline constexpr const char *kDecryptorName = "decryptFile.dll";
inline constexpr const char *kTempFolderName = "temp";
// How long the caller waits beyond PLimits.TotalMs for the transfer thread to end
// before it gives up on it (the thread then discards its file and ends by itself).
inline constexpr int kThreadGraceMs = 5000;
}  // namespace NuntioDecrypt
