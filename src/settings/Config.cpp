/*
 * Normalizes or rejects settings before storing them and mirrors the attachment settings through a
 * writer callback. Construction switches automatic receiving on, which sets the path, creates the
 * folder and writes both keys. Failures throw before the assignment, so old values survive.
 */
#include "settings/Config.h"

#include <QDir>

#include "base/Languages.h"
#include "base/NuntioException.h"

namespace {
const QString kKeyAttachedAuto = QStringLiteral("Auto Receiver attached");
const QString kKeyAttachedPath = QStringLiteral("Auto Receiver attached Path");

QString WithDelimiter(const QString& PPath) { return PPath.endsWith(u'/') ? PPath : PPath + u'/'; }
}  // namespace

TNuntioConfig::TNuntioConfig(QObject* AOwner, const QString& PExeFolder, TPathDefinesWriter PWriter,
                             bool PDesigning)
    : FOwner(AOwner), FExeFolder(PExeFolder), FWriter(std::move(PWriter)), FDesigning(PDesigning) {
  // The flag starts false, so this call gets past the setter's equality check.
  SetReceiveAttachmentAuto(true);
}

void TNuntioConfig::SetControlSendTimeSec(qint16 v) { FControlSendTimeSec = v < 3 ? 3 : v; }

void TNuntioConfig::SetLowBatteryIs(qint16 v) {
  if (v < 5 || v > 90) throw TNuntioException(Txt_Config_LowBatteryRange());
  FLowBattery = v;
}

void TNuntioConfig::SetSecondsMonitor(int v) { FSecondsMonitor = v <= 0 ? 3 : v; }

void TNuntioConfig::SetZoom(qint16 v) {
  if (v == FZoom) return;
  // For example, 9 becomes -9, then -5.
  int z = v > 0 ? -v : v;
  if (z < -5) z = -5;
  FZoom = static_cast<qint16>(z);
  if (OnNotificationCenter) OnNotificationCenter(TTypeHeader::Th_AlterConfig, QString(), nullptr);
}

void TNuntioConfig::SetReceiveAttachmentAuto(bool v) {
  if (v == FReceiveAttachmentAuto) return;
  // Setting the path first keeps the flag off if folder creation throws. When designing, the empty
  // path equals the stored one, so no folder is made.
  if (v && FReceiveAttachmentPath.trimmed().isEmpty())
    SetReceiveAttachmentPath(FDesigning ? QString() : FExeFolder);
  FReceiveAttachmentAuto = v;
  WritePathDefine(kKeyAttachedAuto, v ? QStringLiteral("-1") : QStringLiteral("0"));
}

void TNuntioConfig::SetReceiveAttachmentPath(const QString& v) {
  // The stored path includes the attachment folder, so writing the getter's value back returns
  // here instead of nesting another.
  if (v == FReceiveAttachmentPath) return;
  const QString folder = WithDelimiter(v) + Txt_Attachment_Folder();
  if (!QDir().mkpath(folder)) throw TNuntioException(Txt_Attachment_FolderError() + folder);
  FReceiveAttachmentPath = WithDelimiter(folder);
  WritePathDefine(kKeyAttachedPath, v);
}

void TNuntioConfig::WritePathDefine(const QString& PKey, const QString& PValue) const {
  if (FWriter) FWriter(PKey, PValue);
}
