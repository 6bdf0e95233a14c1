#include "hostkit/DecryptFile.h"

#include "hostkit/ConfigFile.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <atomic>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What the caller and the transfer thread share; it outlives whichever ends last.
struct TTransferState {
  std::atomic<bool> Abandoned{false};  // the caller stopped waiting: keep no file
  bool Ok = false;                     // read by the caller only after the thread ended
};

// Runs on the transfer thread, with a client and an event loop of its own. Every way
// out is bounded: the total timer, the stall timeout of the request, the size check.
bool RunTransfer(const QUrl &PUrl, const QString &PDest, const TMediaDownloadLimits &PLimits,
                 const TTransferState &PState) {
  QSaveFile VFile(PDest);
  if (!VFile.open(QIODevice::WriteOnly)) return false;

  QNetworkAccessManager VClient;
  QNetworkRequest VRequest(PUrl);
  VRequest.setTransferTimeout(PLimits.StallMs);
  VRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                        QNetworkRequest::NoLessSafeRedirectPolicy);
  std::unique_ptr<QNetworkReply> VReply(VClient.get(VRequest));

  bool VFailed = false;
  qint64 VReceived = 0;
  const auto VFail = [&] {
    VFailed = true;
    if (!VReply->isFinished()) VReply->abort();
  };
  const auto VCheckLength = [&] {
    const QVariant VLength = VReply->header(QNetworkRequest::ContentLengthHeader);
    if (VLength.isValid() && VLength.toLongLong() > PLimits.MaxBytes) VFail();
  };
  const auto VTake = [&] {
    if (VFailed) return;
    const QByteArray VChunk = VReply->readAll();
    VReceived += VChunk.size();
    if (VReceived > PLimits.MaxBytes || VFile.write(VChunk) != VChunk.size()) VFail();
  };

  QEventLoop VLoop;
  QObject::connect(VReply.get(), &QNetworkReply::metaDataChanged, &VLoop, VCheckLength);
  QObject::connect(VReply.get(), &QNetworkReply::readyRead, &VLoop, VTake);
  QObject::connect(VReply.get(), &QNetworkReply::finished, &VLoop, &QEventLoop::quit);
  QTimer VTotal;
  VTotal.setSingleShot(true);
  QObject::connect(&VTotal, &QTimer::timeout, &VLoop, VFail);
  VTotal.start(PLimits.TotalMs);
  if (!VReply->isFinished()) VLoop.exec();
  VTotal.stop();

  VTake();
  const bool VOk = !VFailed && VReply->error() == QNetworkReply::NoError && !PState.Abandoned;
  VReply.reset();
  if (!VOk) {
    VFile.cancelWriting();
    return false;
  }
  return VFile.commit();
}

}  // namespace

int RemoveOldMedia(const QString &PFolder, int PDays, const QDateTime &PNow) {
  if (PDays <= 0) return 0;
  static const QRegularExpression VOurs(QStringLiteral(
      "^\\.?[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.(enc|mp3|jpg|mp4|pdf)"
      "(\\.[A-Za-z0-9]{6})?$"));
  const int VFolder =
      ::open(QFile::encodeName(PFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (VFolder < 0) return 0;
  DIR *VDir = ::fdopendir(VFolder);
  if (!VDir) {
    ::close(VFolder);
    return 0;
  }
  const qint64 VCutoff = PNow.toSecsSinceEpoch() - qint64(PDays) * 24 * 3600;
  int VRemoved = 0;
  while (const dirent *VEntry = ::readdir(VDir)) {
    const QString VName = QFile::decodeName(VEntry->d_name);
    const QRegularExpressionMatch VMatch = VOurs.match(VName);
    // A hidden name is a decryptor temporary, a visible one a saved file; never mixed.
    if (!VMatch.hasMatch() || VName.startsWith(QLatin1Char('.')) == VMatch.captured(2).isEmpty())
      continue;
    struct stat VStat {};
    if (::fstatat(VFolder, VEntry->d_name, &VStat, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(VStat.st_mode) || VStat.st_mtim.tv_sec >= VCutoff)
      continue;
    if (::unlinkat(VFolder, VEntry->d_name, 0) == 0) ++VRemoved;
  }
  ::closedir(VDir);
  return VRemoved;
}

TMediaDownloadLimits MediaLimitsFromConfig(const QString &PExeFolder) {
  constexpr qint64 kMiB = 1024 * 1024;
  TMediaDownloadLimits VLimits;
  const QString VText = TConfigFile(PExeFolder).readConfigFile(
      QString::fromLatin1(nuntio::kCfgMaxMidiaMB), QString::number(nuntio::kCfgDefaultMaxMidiaMB));
  bool VOk = false;
  const qint64 VMiB = VText.trimmed().toLongLong(&VOk);
  // Up to 1 TiB, so the product cannot overflow.
  VLimits.MaxBytes = (VOk && VMiB > 0 && VMiB <= 1024 * 1024 ? VMiB : nuntio::kCfgDefaultMaxMidiaMB) * kMiB;
  return VLimits;
}

TNuntioDecryptFile::TNuntioDecryptFile(QString PExeFolder, TMediaDownloadLimits PLimits,
                                       QString PMediaFolder)
    : FExeFolder(std::move(PExeFolder)), FLimits(PLimits), FMediaFolder(std::move(PMediaFolder)) {
  if (FExeFolder.isEmpty()) FExeFolder = QCoreApplication::applicationDirPath();
}

QString TNuntioDecryptFile::TempFolder() const {
  if (!FMediaFolder.isEmpty())
    return QDir::cleanPath(QDir(FExeFolder).absoluteFilePath(FMediaFolder)) + QLatin1Char('/');
  return QDir(FExeFolder).filePath(QString::fromLatin1(NuntioDecrypt::kTempFolderName)) + QLatin1Char('/');
}

QString TNuntioDecryptFile::DecryptorPath() const {
  return QDir(FExeFolder).filePath(QString::fromLatin1(NuntioDecrypt::kDecryptorName));
}

QString TNuntioDecryptFile::download(const QString &clientUrl, const QString &mediaKey,
                                     const QString &extension, const QString &id) const {
  Q_UNUSED(id);
  // The decryptor refuses any other key: fetching the content would only fill the folder.
  if (!IsMediaKey(mediaKey)) return {};
  const QString VFolder = TempFolder();
  QThread::msleep(1);
  if (!QDir().mkpath(VFolder)) return {};

  const QString VBase = VFolder + idUnique();
  const QString VEnc = VBase + QStringLiteral(".enc");
  QThread::msleep(1);
  if (!DownLoadInternetFile(clientUrl, VEnc, FLimits) || !QFileInfo::exists(VEnc)) return {};

  const QString VOut = VBase + QLatin1Char('.') + extension;
  shell({QStringLiteral("--in"), VEnc, QStringLiteral("--out"), VOut, QStringLiteral("--key"), mediaKey});
  QThread::msleep(10);
  // The caller gets the path even when the decryptor failed to start: it only learns
  // of success when the file appears.
  return VOut;
}

bool TNuntioDecryptFile::DownLoadInternetFile(const QString &source, const QString &dest,
                                              const TMediaDownloadLimits &PLimits) {
  // The address comes from an incoming message: only web addresses are fetched, so
  // a message cannot make us copy local files (file:, qrc:, data:) into the folder.
  const QUrl VUrl(source, QUrl::StrictMode);
  const QString VScheme = VUrl.scheme().toLower();
  if (!VUrl.isValid() || VUrl.host().isEmpty() ||
      (VScheme != QLatin1String("http") && VScheme != QLatin1String("https")))
    return false;

  // The transfer runs on its own thread while this one waits without processing its
  // events. Should the thread outlive its bounds, it is left to end by itself: it then
  // keeps no file and deletes itself.
  auto VState = std::make_shared<TTransferState>();
  QThread *VThread = QThread::create([VUrl, dest, PLimits, VState] {
    VState->Ok = RunTransfer(VUrl, dest, PLimits, *VState);
  });
  VThread->setObjectName(QStringLiteral("MediaDownload"));
  VThread->start();
  if (VThread->wait(QDeadlineTimer(qint64(PLimits.TotalMs) + NuntioDecrypt::kThreadGraceMs))) {
    const bool VOk = VState->Ok;
    delete VThread;
    return VOk;
  }
  VState->Abandoned = true;
  QObject::connect(VThread, &QThread::finished, VThread, &QObject::deleteLater);
  if (VThread->isFinished()) {
    QObject::disconnect(VThread, &QThread::finished, VThread, &QObject::deleteLater);
    delete VThread;
  }
  return false;
}

bool TNuntioDecryptFile::DownloadFile(const QString &source, const QString &dest,
                                      const TMediaDownloadLimits &PLimits) {
  return DownLoadInternetFile(source, dest, PLimits);
}

bool TNuntioDecryptFile::IsMediaKey(const QString &PKey) {
  static const QRegularExpression VShape(QStringLiteral("^[A-Za-z0-9+/]{43}=?$"));
  if (!VShape.match(PKey).hasMatch()) return false;
  const QByteArray VText = PKey.toLatin1();
  const auto VDecoded = QByteArray::fromBase64Encoding(VText, QByteArray::AbortOnBase64DecodingErrors);
  // Canonical: the unused low bits of the last character are zero, as the decryptor demands.
  return VDecoded && VDecoded.decoded.size() == 32 &&
         VDecoded.decoded.toBase64(QByteArray::OmitTrailingEquals) == VText.left(43);
}

QString TNuntioDecryptFile::idUnique(const QString &id) {
  Q_UNUSED(id);
  return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

bool TNuntioDecryptFile::shell(const QStringList &arguments) const {
  // Started directly with an argument list, never through a shell, so blanks or
  // shell characters in paths and keys stay inside their argument.
  QProcess VProcess;
  VProcess.setProgram(DecryptorPath());
  VProcess.setArguments(arguments);
  VProcess.setWorkingDirectory(FExeFolder);
  VProcess.setStandardInputFile(QProcess::nullDevice());
  VProcess.setStandardOutputFile(QProcess::nullDevice());
  VProcess.setStandardErrorFile(QProcess::nullDevice());
  return VProcess.startDetached();
}
