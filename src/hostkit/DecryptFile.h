#pragma once

#include <QString>
#include <QStringList>

// Saves the media of an incoming message: downloads the encrypted content into the
// "temp" folder beside the executable and starts the external decryptor
// "decryptFile.dll" (an executable program despite its name) on it.
//
// The class keeps no state but the folder it works in, so tests can point it at a
// temporary folder. Call it on the main thread; downloads block the caller (the
// event loop keeps running meanwhile, so handlers may re-enter).
class TNuntioDecryptFile final {
 public:
  // PExeFolder: the folder holding the decryptor; "temp/" is created under it.
  // Empty: the running executable's folder.
  explicit TNuntioDecryptFile(QString PExeFolder = {});

  // Downloads clientUrl to "<temp>/<GUID>.enc" and starts the decryptor with output
  // "<temp>/<GUID>.<extension>" and the Base64 media key. Returns that output path
  // at once (the file exists only when the decryptor has finished), or an empty text
  // when the download failed and nothing was started. `id` (the chat) is not used.
  QString download(const QString &clientUrl, const QString &mediaKey, const QString &extension,
                   const QString &id = {}) const;

  // HTTP(S) GET of `source` into the file `dest`, written only when the whole body
  // arrived (no partial file is left). False on any failure, a non-http(s) address,
  // an HTTP error status or after kTransferTimeoutMs without progress.
  static bool DownLoadInternetFile(const QString &source, const QString &dest);

  // The same download; the two download paths of the original program are one here.
  static bool DownloadFile(const QString &source, const QString &dest);

  // A fresh GUID in its 36-character form without braces (8-4-4-4-12 hex digits).
  static QString idUnique(const QString &id = {});

  // Starts "<folder>/decryptFile.dll" directly (no shell) with `arguments`, working
  // directory the folder, without waiting. False when the process could not start.
  bool shell(const QStringList &arguments) const;

  // The work folder, ending in a separator.
  QString TempFolder() const;
  QString DecryptorPath() const;

 private:
  QString FExeFolder;
};

namespace NuntioDecrypt {
inline constexpr const char *kDecryptorName = "decryptFile.dll";
inline constexpr const char *kTempFolderName = "temp";
inline constexpr int kTransferTimeoutMs = 30000;
}  // namespace NuntioDecrypt
