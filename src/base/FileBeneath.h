#pragma once

// Reading a file that an outside caller names inside a folder the program hands out
// (the bot's send folder, the gateway's uploads). The name is resolved once, by the
// kernel, beneath the folder's own descriptor and without following any symbolic
// link on the way; every check is made on the descriptor that is then read. So a
// file swapped for a link between a check and the read cannot carry the bytes of a
// file outside the folder.
//
// A hard link cannot be told from the file it names: a file with more than one name
// is refused, since its other name may lie outside the folder (a hard link made into
// the folder from elsewhere). A file the program is meant to send has one name.

#include <QByteArray>
#include <QString>

namespace nuntio {

// Reads the file PRelative (a relative path, '/' between its parts) beneath PFolder.
// The folder itself may be reached through links (the operator chose it); nothing
// below it may be a link. Refused, with a reason in PError and PBytes left empty:
// an empty or absolute name, a part "..", a name ending in "/" or "/." (a folder's),
// a name holding a NUL, a link anywhere below the folder, a missing file, anything but a
// regular file (a FIFO is refused without blocking), a file with more than one hard
// link, and a file larger than PMaxBytes (also when it grows past that while it is read).
bool ReadFileBeneath(const QString& PFolder, const QString& PRelative, qint64 PMaxBytes,
                     QByteArray& PBytes, QString& PError);

// The same checks, then up to PMaxBytes of the file from byte POffset on (fewer at its
// end), read from that one descriptor; PSize gets the file's whole size. Refused also
// when POffset lies past the end.
bool ReadFileRangeBeneath(const QString& PFolder, const QString& PRelative, qint64 POffset,
                          qint64 PMaxBytes, QByteArray& PBytes, qint64& PSize, QString& PError);

namespace detail {
// The same, forcing the component-by-component walk used where the kernel has no
// openat2 (exposed so that path is tested on kernels that have it).
bool ReadFileBeneathByWalk(const QString& PFolder, const QString& PRelative, qint64 PMaxBytes,
                           QByteArray& PBytes, QString& PError);
}  // namespace detail

}  // namespace nuntio
