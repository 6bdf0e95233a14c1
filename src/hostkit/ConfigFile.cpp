/*
 * Keeps settings as "key value" lines in a text file and looks them up or changes them one at a
 * time. Nothing is cached: each read or write loads the file again, so an edit made by hand counts
 * from the next call. A write passes all lines through memory, changes or appends the entry, and
 * replaces the file as a whole. Reads show their errors in a dialog, while writes only hand the
 * reason back.
 */
#include "hostkit/ConfigFile.h"

#include "base/DialogService.h"
#include "base/Diversos.h"

#include <QByteArrayList>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

constexpr int kHeaderWidth = 48;

// Lines are handled as bytes so that lines written by hand, in any encoding, come back
// exactly as they were; only keys and values are text.
bool ReadLines(const QString& PPath, QByteArrayList& PLines, QString& PError) {
  QFile file(PPath);
  if (!file.open(QIODevice::ReadOnly)) {
    PError = file.errorString();
    return false;
  }
  const QByteArray content = file.readAll();
  if (file.error() != QFile::NoError) {
    PError = file.errorString();
    return false;
  }
  PLines = content.split('\n');
  // A final line feed leaves one empty piece after the split; dropping just that one keeps real
  // blank lines at the end: "a\n\n" gives "a" and "".
  if (!PLines.isEmpty() && PLines.back().isEmpty()) PLines.removeLast();
  for (QByteArray& line : PLines) {
    if (line.endsWith('\r')) line.chop(1);
  }
  return true;
}

bool WriteLines(const QString& PPath, const QByteArrayList& PLines) {
  QSaveFile file(PPath);
  if (!file.open(QIODevice::WriteOnly)) return false;
  QByteArray content;
  for (const QByteArray& line : PLines) content += line + "\r\n";
  if (file.write(content) != content.size()) {
    file.cancelWriting();
    return false;
  }
  // The data goes to a temporary file that takes the target's place only here, so an earlier
  // return leaves the old settings as they were.
  return file.commit();
}

// Everything before the first blank; a line without a blank has an empty key.
QByteArray KeyOf(const QByteArray& PLine) {
  const qsizetype blank = PLine.indexOf(' ');
  return blank < 0 ? QByteArray() : PLine.left(blank);
}

}  // namespace

TConfigFile::TConfigFile(const QString& PFolder, const QString& PFileName)
    : FFolder(PFolder), FFileName(PFileName) {}

QString TConfigFile::filePath() const { return QDir(FFolder).filePath(FFileName); }

std::array<QString, 4> TConfigFile::HeaderLines() {
  const QString border = QStringLiteral("####") + QString(39, u' ') + QStringLiteral("#####");
  QString title = QStringLiteral("#### Arquivo de Configuração TNuntio Demo");
  // Widths count characters, not UTF-8 bytes: the title is padded to 43, and the 5 closing signs
  // make 48.
  title = title.leftJustified(kHeaderWidth - 5, u' ') + QStringLiteral("#####");
  const QString author = QStringLiteral("Gerado pelo programa de demonstração")
                             .leftJustified(kHeaderWidth - 11, u' ', true);
  return {border, title, QStringLiteral("#### ") + author + QStringLiteral(" #####"), border};
}

bool TConfigFile::CreateConfigFile(const QString& mConfigFileName) const {
  QByteArrayList lines;
  for (const QString& line : HeaderLines()) lines << line.toUtf8();
  return WriteLines(QDir(FFolder).filePath(mConfigFileName), lines);
}

QString TConfigFile::readConfigFile(const QString& Parameter, const QString& DefaultString,
                                    QString* PError) const {
  if (PError) PError->clear();
  const QString path = filePath();
  // Tested before opening, because a missing file is a normal case and must not raise the error
  // dialog.
  if (!QFileInfo::exists(path)) return DefaultString;

  QByteArrayList lines;
  QString reason;
  if (!ReadLines(path, lines, reason)) {
    const QString message = QStringLiteral("error: ") + reason;
    if (PError) *PError = message;
    DialogService().ShowMessage(TDialogKind::Error, QString(), message);
    return QString();
  }
  const QByteArray key = Parameter.toUtf8();
  for (const QByteArray& line : lines) {
    if (KeyOf(line) == key) {
      const qsizetype blank = line.indexOf(' ');
      // The blank can be missing only when Parameter is empty; without the check, mid(0) would
      // return the whole line.
      return blank < 0 ? QString() : TextOfLine(line.mid(blank + 1));
    }
  }
  return DefaultString;
}

bool TConfigFile::writeConfigFile(const QString& Parameter, const QString& input,
                                  QString* PError) const {
  const QString path = filePath();
  const auto fail = [&](const QString& PReason) {
    if (PError) *PError = path + QStringLiteral(": ") + PReason;
    return false;
  };
  if (PError) PError->clear();
  if (!QFileInfo::exists(path) && !CreateConfigFile(FFileName))
    return fail(QStringLiteral("cannot be created"));

  QByteArrayList lines;
  QString reason;
  if (!ReadLines(path, lines, reason)) return fail(reason);
  const QByteArray key = Parameter.toUtf8();
  // The blank is written even for an empty input, so "edCPF: " reads back as empty text, not as
  // the default.
  const QByteArray entry = key + ' ' + input.toUtf8();
  bool matched = false;
  // The loop does not stop at the first match, so duplicates of a key all end up with the same
  // value.
  for (QByteArray& line : lines) {
    if (KeyOf(line) == key) {
      line = entry;
      matched = true;
    }
  }
  if (!matched) lines << entry;
  if (!WriteLines(path, lines)) return fail(QStringLiteral("cannot be written"));
  return true;
}
