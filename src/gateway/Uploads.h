#pragma once

// Files a client uploads for sending, kept in the session's send folder (the only folder
// the bot sends files from). Each upload gets a fresh folder of its own there, so the
// file keeps the name the client gave it (the recipient sees it) and never meets another
// file. Nothing a client names is resolved as a path: the name must be a plain file name,
// every folder is opened without following links, and the file is created anew
// (O_EXCL | O_NOFOLLOW).

#include <QByteArrayView>
#include <QString>

#include <optional>

struct TUpload final {
  QString Folder;  // <session>/send/upload-<random>
  QString File;    // <Folder>/<name>
};

namespace Uploads {
// Longest file name taken, in bytes of UTF-8.
inline constexpr int kMaxNameBytes = 200;

// A file name a client may give: 1 to kMaxNameBytes bytes, not "." or "..", without '/',
// '\', NUL or other control characters.
bool ValidFileName(const QString& PName);

// Stores PData as PName in a fresh upload folder of PSessionFolder's "send" folder (made
// when missing). Empty, with PError, when PName is not valid, a folder on the way is a
// link or the file cannot be written (nothing is left behind then).
std::optional<TUpload> Store(const QString& PSessionFolder, const QString& PName,
                             QByteArrayView PData, QString& PError);
// Removes an upload's file and folder.
void Remove(const TUpload& PUpload);
// Removes every upload folder left in PSessionFolder's send folder (by a bot that ended
// before it answered, or a gateway that stopped meanwhile).
void Sweep(const QString& PSessionFolder);
}  // namespace Uploads
