/*
 * Keeps the browser's proxy and extra request header: it loads them from the INI file, lets the
 * user edit them in a dialog, puts them in force and saves them. One process-wide settings object
 * is shared by the dialog, the apply step and the request interceptor. Stored and edited settings
 * both pass through ApplyNetWorkSettings, which checks them, sets Qt's application proxy and only
 * then replaces the shared object. The proxy password is sealed with a per-user key file before it
 * is written and opened again on loading. ApplyStoredNetworkSettings is the loading path and
 * ConfigureNetWork the editing one.
 */
#include "console/FrmConfigNetWork.h"

#include "base/DialogService.h"
#include "base/IniFile.h"
#include "base/Languages.h"
#include "base/NuntioException.h"
#include "console/Console.h"
#include "console/WindowTitle.h"
#include "provisioning/ConfigCEF.h"

#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Loading and saving both take the section name from here, so they cannot drift apart.
QString Section() { return QString::fromUtf16(nuntio::kSecNetWork); }

// Created on first use and alive until the program ends. It has no lock, so its users belong on
// one thread.
TNetWorkSettings& Current() {
  static TNetWorkSettings VSettings;
  return VSettings;
}

// Adds the configured header to every request of the console's profile.
class TNetWorkHeaderInterceptor final : public QWebEngineUrlRequestInterceptor {
 public:
  using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
  // Reads the settings anew for each request, so a changed header takes effect without installing
  // another interceptor. An empty name means that no header is added.
  void interceptRequest(QWebEngineUrlRequestInfo& PInfo) override {
    const TNetWorkSettings& VSettings = Current();
    if (!VSettings.FCustomHeaderName.isEmpty())
      PInfo.setHttpHeader(VSettings.FCustomHeaderName.toUtf8(),
                          VSettings.FCustomHeaderValue.toUtf8());
  }
};

void InstallHeaderInterceptor() {
  QWebEngineProfile* VProfile = ConsoleProfile();
  // A QPointer turns null when its profile is deleted, so a later profile at the same address is
  // not taken for one that already has the interceptor.
  static QPointer<QWebEngineProfile> VInstalledOn;
  if (VInstalledOn == VProfile) return;
  // The profile does not take ownership through this call; passing it as parent is what deletes
  // the interceptor along with it.
  VProfile->setUrlRequestInterceptor(new TNetWorkHeaderInterceptor(VProfile));
  VInstalledOn = VProfile;
}

// The array reference fixes the key's size at compile time. PKey is written only when the whole
// file has proved valid; on failure it is left as it was.
bool ReadKeyFile(const QString& PPath, unsigned char (&PKey)[crypto_secretbox_KEYBYTES],
                 QString* PError) {
  QFile VFile(PPath);
  if (!VFile.open(QIODevice::ReadOnly)) {
    if (PError) *PError = VFile.errorString();
    return false;
  }
  const QByteArray VKey = VFile.readAll();
  // Exactly 32 bytes are accepted. A shorter or longer file is an error and is not cut, padded or
  // replaced.
  if (VKey.size() != crypto_secretbox_KEYBYTES) {
    if (PError) *PError = QStringLiteral("%1: not a key").arg(PPath);
    return false;
  }
  std::memcpy(PKey, VKey.constData(), crypto_secretbox_KEYBYTES);
  return true;
}

// The per-user key: read, or created with fresh random bytes the first time. A new key
// is written whole under a name of its own (mkstemp: exclusive, mode 0600) and then
// linked to the key's name, which never holds half a key. When two processes create it
// at the same moment the first link wins and the other one takes the winner's key, so
// both seal with the one key that stays.
bool ReadOrCreateKey(unsigned char (&PKey)[crypto_secretbox_KEYBYTES], QString* PError) {
  // A repeated call is harmless: sodium_init returns 1 when it has already run and a negative
  // value only on failure.
  if (sodium_init() < 0) {
    if (PError) *PError = QStringLiteral("libsodium cannot be initialised");
    return false;
  }
  const QString VPath = NetWorkKeyFile();
  // An existing key file is never overwritten, even when it cannot be read, because a new key
  // could not open passwords sealed with the old one.
  if (QFile::exists(VPath)) return ReadKeyFile(VPath, PKey, PError);
  const QString VFolder = QFileInfo(VPath).path();
  if (!QDir().mkpath(VFolder)) {
    if (PError) *PError = QStringLiteral("%1: cannot create the folder").arg(VFolder);
    return false;
  }
  ::chmod(QFile::encodeName(VFolder).constData(), 0700);
  const QByteArray VFinal = QFile::encodeName(VPath);
  // The scratch file sits in the key's own folder because link() cannot cross file systems.
  // mkstemp writes the chosen letters over the X's, so VScratch afterwards holds the real name for
  // link and unlink.
  QByteArray VScratch = VFinal + ".XXXXXX";
  const int VFd = ::mkstemp(VScratch.data());
  if (VFd < 0) {
    if (PError) *PError = QStringLiteral("%1: %2").arg(VFolder, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  randombytes_buf(PKey, crypto_secretbox_KEYBYTES);
  std::size_t VDone = 0;
  // write may take fewer bytes than asked: after 20 of 32 the next round offers the remaining 12.
  // An interrupted call is repeated; any other failure leaves VDone short, which the check below
  // notices.
  while (VDone < crypto_secretbox_KEYBYTES) {
    const ssize_t VPart = ::write(VFd, PKey + VDone, crypto_secretbox_KEYBYTES - VDone);
    if (VPart < 0 && errno == EINTR) continue;
    if (VPart <= 0) break;
    VDone += static_cast<std::size_t>(VPart);
  }
  // Flushed before the link is made, so that the final name does not appear ahead of the key's
  // bytes on disk.
  const bool VWritten = VDone == crypto_secretbox_KEYBYTES && ::fsync(VFd) == 0;
  // link fails with EEXIST when the name is taken, where rename would silently replace the other
  // process's key.
  const bool VLinked = VWritten && ::link(VScratch.constData(), VFinal.constData()) == 0;
  // Saved at once, since close and unlink may change errno.
  const int VError = errno;
  ::close(VFd);
  ::unlink(VScratch.constData());
  // Removing the scratch name leaves the file in place under its final name, and PKey already
  // holds the key.
  if (VLinked) return true;
  // The key that lost is wiped before the winner's is read or the failure is reported.
  sodium_memzero(PKey, crypto_secretbox_KEYBYTES);
  if (VWritten && VError == EEXIST) return ReadKeyFile(VPath, PKey, PError);
  if (PError)
    *PError = QStringLiteral("%1: cannot write the key: %2")
                  .arg(VPath, QString::fromLocal8Bit(std::strerror(VError)));
  return false;
}

// The browser reads the application proxy lazily: a change is noticed by the first
// request after it, which still goes out the old way. A throwaway request to a closed
// loopback port (never proxied, refused at once) lets the browser notice it before the
// page's next request.
void RefreshBrowserProxy() {
  // Uses the console's own profile, since that is the one whose next request must see the new
  // proxy.
  QWebEnginePage VProbe(ConsoleProfile());
  QEventLoop VLoop;
  // loadFinished is also sent for a failed load, so the refused connection ends the wait.
  // Connected before load so that the signal cannot be missed.
  QObject::connect(&VProbe, &QWebEnginePage::loadFinished, &VLoop, &QEventLoop::quit);
  // Upper limit in case no answer comes. With VLoop as receiver, a timer that is still pending
  // when the function returns is dropped.
  QTimer::singleShot(nuntio::kProxyRefreshTimeoutMs, &VLoop, &QEventLoop::quit);
  VProbe.load(QUrl(QStringLiteral("http://127.0.0.1:9/")));
  // Other events of the program are handled during this wait, so callers must be ready for slots
  // to run in between.
  VLoop.exec();
}

// Everything but SOCKS5 becomes HTTP here; ApplyNetWorkSettings turns SOCKS4 away before it calls
// this.
QNetworkProxy::ProxyType QtProxyType(int PScheme) {
  return PScheme == nuntio::kProxySchemeSocks5 ? QNetworkProxy::Socks5Proxy
                                               : QNetworkProxy::HttpProxy;
}

}  // namespace

// ---------------------------------------------------------------- settings in force

const TNetWorkSettings& CurrentNetWorkSettings() { return Current(); }

// Puts settings in force for the running browser without saving them. Each refusal comes before
// the proxy or Current() is touched, so after false both are as before and PError, if given, holds
// the reason.
bool ApplyNetWorkSettings(const TNetWorkSettings& PSettings, QString* PError) {
  auto VFail = [PError](const QString& PWhy) {
    if (PError) *PError = PWhy;
    return false;
  };
  InstallHeaderInterceptor();
  switch (PSettings.FProxyType) {
    case nuntio::kProxyDirect:
      // Setting the proxy last makes it the one that counts: in Qt an application proxy and the
      // system configuration override each other, and the later call wins.
      QNetworkProxyFactory::setUseSystemConfiguration(false);
      QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
      break;
    // Autodetect has no handling of its own and follows the system configuration.
    case nuntio::kProxyAutodetect:
    case nuntio::kProxySystem:
      // The reverse order of the direct case: setApplicationProxy switches the system
      // configuration off, so that has to be enabled afterwards.
      QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
      QNetworkProxyFactory::setUseSystemConfiguration(true);
      break;
    case nuntio::kProxyFixedServers: {
      if (PSettings.FProxyScheme == nuntio::kProxySchemeSocks4)
        return VFail(QStringLiteral("SOCKS4 proxies are not supported by the browser"));
      // The dialog's field accepts up to 99999, so the real limit is enforced here. Without it the
      // cast below would turn 70000 into 4464.
      if (PSettings.FProxyPort < 0 || PSettings.FProxyPort > 65535)
        return VFail(QStringLiteral("%1 is not a port").arg(PSettings.FProxyPort));
      QNetworkProxyFactory::setUseSystemConfiguration(false);
      QNetworkProxy::setApplicationProxy(
          QNetworkProxy(QtProxyType(PSettings.FProxyScheme), PSettings.FProxyServer,
                        static_cast<quint16>(PSettings.FProxyPort), PSettings.FProxyUsername,
                        PSettings.FProxyPassword));
      break;
    }
    case nuntio::kProxyPacScript:
      return VFail(
          QStringLiteral("automatic configuration scripts are not supported by the browser"));
    default:
      return VFail(QStringLiteral("%1 is not a proxy type").arg(PSettings.FProxyType));
  }
  // Replaced only after the proxy was accepted. From here on the interceptor sends the new header
  // too.
  Current() = PSettings;
  static bool VBrowserAsked = false;
  // Before the first page nothing has been read yet, so there is nothing to refresh.
  if (VBrowserAsked) RefreshBrowserProxy();
  // Reached only after a successful call, so a refused first attempt does not cause a refresh on
  // the next one.
  VBrowserAsked = true;
  return true;
}

// ---------------------------------------------------------------- the stored password

QString NetWorkKeyFile() {
  // A sealed password can be opened only as long as this file stays; losing it means typing the
  // password again.
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/tnuntio/network.key");
}

// Returns the mark followed by Base64 of nonce, MAC and ciphertext. An empty result has two
// meanings: with PError empty there was no password, with PError set the key could not be had.
QString ProtectProxyPassword(const QString& PPassword, QString* PError) {
  if (PPassword.isEmpty()) return {};
  unsigned char VKey[crypto_secretbox_KEYBYTES];
  if (!ReadOrCreateKey(VKey, PError)) return {};
  const QByteArray VPlain = PPassword.toUtf8();
  // Room for the 24-byte nonce, the 16-byte MAC and the text. A password of 8 bytes gives 48
  // bytes, which is 64 Base64 characters after the mark.
  QByteArray VBox(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + VPlain.size(),
                  Qt::Uninitialized);
  auto* VNonce = reinterpret_cast<unsigned char*>(VBox.data());
  // A fresh nonce for each sealing: two texts under one key must not share it. The same password
  // therefore looks different each time it is saved.
  randombytes_buf(VNonce, crypto_secretbox_NONCEBYTES);
  // Writes the MAC and then the ciphertext right behind the nonce, the layout that
  // UnprotectProxyPassword reads back.
  crypto_secretbox_easy(VNonce + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(VPlain.constData()),
                        static_cast<unsigned long long>(VPlain.size()), VNonce, VKey);
  sodium_memzero(VKey, sizeof VKey);
  return QString::fromLatin1(nuntio::kProtectedPasswordMark) + QString::fromLatin1(VBox.toBase64());
}

// Opens what ProtectProxyPassword produced. Text without the mark is taken as a plain password,
// and marked text that cannot be opened also comes back exactly as stored.
QString UnprotectProxyPassword(const QString& PStored) {
  const QString VMark = QString::fromLatin1(nuntio::kProtectedPasswordMark);
  if (!PStored.startsWith(VMark)) return PStored;
  // Strict decoding: a foreign character makes the result invalid, where the default mode would
  // skip it.
  const auto VDecoded = QByteArray::fromBase64Encoding(PStored.mid(VMark.size()).toLatin1(),
                                                       QByteArray::AbortOnBase64DecodingErrors);
  const QByteArray& VBox = *VDecoded;
  // Nonce and MAC alone take 40 bytes. Exactly 40 is allowed and would open to an empty text.
  if (!VDecoded ||
      VBox.size() < static_cast<int>(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES))
    return PStored;
  unsigned char VKey[crypto_secretbox_KEYBYTES];
  // The existence test keeps reading from creating a key: a new random one could not open this box
  // anyway.
  if (!QFile::exists(NetWorkKeyFile()) || !ReadOrCreateKey(VKey, nullptr)) return PStored;
  const auto* VNonce = reinterpret_cast<const unsigned char*>(VBox.constData());
  const qsizetype VCipherSize = VBox.size() - static_cast<qsizetype>(crypto_secretbox_NONCEBYTES);
  QByteArray VPlain(VCipherSize - static_cast<qsizetype>(crypto_secretbox_MACBYTES),
                    Qt::Uninitialized);
  // Checks the MAC before decrypting, so a wrong key or a changed byte gives a nonzero result and
  // VPlain is not used.
  const int VResult = crypto_secretbox_open_easy(
      reinterpret_cast<unsigned char*>(VPlain.data()), VNonce + crypto_secretbox_NONCEBYTES,
      static_cast<unsigned long long>(VCipherSize), VNonce, VKey);
  sodium_memzero(VKey, sizeof VKey);
  return VResult == 0 ? QString::fromUtf8(VPlain) : PStored;
}

// ---------------------------------------------------------------- the dialog

TFrmConfigNetWork::TFrmConfigNetWork(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("FrmConfigNetWork"));
  setWindowTitle(Txt_Net_LanSettings());
  // At least 450 wide, and wider when the translated title needs it.
  setFixedSize(std::max(450, nuntio::TitleFitWidth(this)), 412);
  auto* VLayout = new QVBoxLayout(this);
  VLayout->setContentsMargins(10, 10, 10, 10);

  // These helpers create widgets without a parent; adding them to a form layout hands them to the
  // group box, which then deletes them.
  auto VLabel = [](const QString& PName, const QString& PText) {
    auto* VLabel = new QLabel(PText);
    VLabel->setObjectName(PName);
    return VLabel;
  };
  auto VEdit = [](const QString& PName) {
    auto* VEdit = new QLineEdit;
    VEdit->setObjectName(PName);
    return VEdit;
  };

  GroupBoxProxy = new QGroupBox(QStringLiteral(" Proxy "), this);
  GroupBoxProxy->setObjectName(QStringLiteral("GroupBoxProxy"));
  auto* VProxy = new QFormLayout(GroupBoxProxy);
  ProxyTypeCbx = new QComboBox;
  ProxyTypeCbx->setObjectName(QStringLiteral("ProxyTypeCbx"));
  // The position in this list is stored directly as FProxyType, so the order must match the kProxy
  // constants. A new entry in the middle would change the meaning of saved settings.
  ProxyTypeCbx->addItems({QStringLiteral("Direct"), QStringLiteral("Autodetect"),
                          QStringLiteral("System"), QStringLiteral("Fixed servers"),
                          QStringLiteral("PAC script")});
  ProxyTypeCbx->setCurrentIndex(nuntio::kProxySystem);
  ProxyTypeLbl = VLabel(QStringLiteral("ProxyTypeLbl"), Txt_Net_Type());
  VProxy->addRow(ProxyTypeLbl, ProxyTypeCbx);
  ProxySchemeCb = new QComboBox;
  ProxySchemeCb->setObjectName(QStringLiteral("ProxySchemeCb"));
  // The same holds for the scheme: the index is compared with, and saved as, the kProxyScheme
  // values.
  ProxySchemeCb->addItems(
      {QStringLiteral("HTTP"), QStringLiteral("SOCKS4"), QStringLiteral("SOCKS5")});
  PrtocolLbl = VLabel(QStringLiteral("PrtocolLbl"), Txt_Net_Protocol());
  VProxy->addRow(PrtocolLbl, ProxySchemeCb);
  ProxyServerEdt = VEdit(QStringLiteral("ProxyServerEdt"));
  ProxyServerLbl = VLabel(QStringLiteral("ProxyServerLbl"), Txt_Net_Server());
  VProxy->addRow(ProxyServerLbl, ProxyServerEdt);
  ProxyPortEdt = VEdit(QStringLiteral("ProxyPortEdt"));
  ProxyPortEdt->setMaxLength(5);
  // Keeps out letters and signs while typing. An emptied field is still possible and is caught
  // when ConfigureNetWork reads the port.
  ProxyPortEdt->setValidator(new QIntValidator(0, 99999, ProxyPortEdt));
  ProxyPortEdt->setText(QStringLiteral("80"));
  ProxyPortLbl = VLabel(QStringLiteral("ProxyPortLbl"), Txt_Net_Port());
  VProxy->addRow(ProxyPortLbl, ProxyPortEdt);
  ProxyUsernameEdt = VEdit(QStringLiteral("ProxyUsernameEdt"));
  ProxyUsernameLbl = VLabel(QStringLiteral("ProxyUsernameLbl"), Txt_Net_User());
  VProxy->addRow(ProxyUsernameLbl, ProxyUsernameEdt);
  ProxyPasswordEdt = VEdit(QStringLiteral("ProxyPasswordEdt"));
  ProxyPasswordEdt->setEchoMode(QLineEdit::Password);
  ProxyPasswordLbl = VLabel(QStringLiteral("ProxyPasswordLbl"), Txt_Net_Password());
  VProxy->addRow(ProxyPasswordLbl, ProxyPasswordEdt);
  ProxyScriptURLEdt = VEdit(QStringLiteral("ProxyScriptURLEdt"));
  ProxyScriptURLLbl = VLabel(QStringLiteral("ProxyScriptURLLbl"), Txt_Net_AutoConfigScript());
  VProxy->addRow(ProxyScriptURLLbl, ProxyScriptURLEdt);
  ProxyByPassListEdt = VEdit(QStringLiteral("ProxyByPassListEdt"));
  ProxyByPassListLbl = VLabel(QStringLiteral("ProxyByPassListLbl"), Txt_Net_ProxyBypass());
  ProxyByPassListLbl->setWordWrap(true);
  VProxy->addRow(ProxyByPassListLbl);
  VProxy->addRow(ProxyByPassListEdt);
  MaxConnectionsPerProxyEdt = new QSpinBox;
  MaxConnectionsPerProxyEdt->setObjectName(QStringLiteral("MaxConnectionsPerProxyEdt"));
  // The same limits to which ApplyStoredNetworkSettings clamps a stored value.
  MaxConnectionsPerProxyEdt->setRange(nuntio::kMaxConnectionsMin, nuntio::kMaxConnectionsMax);
  MaxConnectionsPerProxyEdt->setValue(32);
  MaxConnectionsPerProxyLbl =
      VLabel(QStringLiteral("MaxConnectionsPerProxyLbl"), Txt_Net_MaxConnections());
  VProxy->addRow(MaxConnectionsPerProxyLbl, MaxConnectionsPerProxyEdt);
  VLayout->addWidget(GroupBoxProxy);

  GroupBoxCustomHeader = new QGroupBox(Txt_Net_CustomHeaders(), this);
  GroupBoxCustomHeader->setObjectName(QStringLiteral("GroupBoxCustomHeader"));
  auto* VHeader = new QFormLayout(GroupBoxCustomHeader);
  HeaderNameEdt = VEdit(QStringLiteral("HeaderNameEdt"));
  HeaderNameLbl = VLabel(QStringLiteral("HeaderNameLbl"), Txt_Net_HeaderName());
  VHeader->addRow(HeaderNameLbl, HeaderNameEdt);
  HeaderValueEdt = VEdit(QStringLiteral("HeaderValueEdt"));
  HeaderValueLbl = VLabel(QStringLiteral("HeaderValueLbl"), Txt_Net_HeaderValue());
  VHeader->addRow(HeaderValueLbl, HeaderValueEdt);
  VLayout->addWidget(GroupBoxCustomHeader);

  auto* VButtons = new QHBoxLayout;
  VButtons->addStretch(1);
  BntOk = new QPushButton(Txt_Net_Save(), this);
  BntOk->setObjectName(QStringLiteral("BntOk"));
  BntOk->setDefault(true);
  BntCancel = new QPushButton(Txt_Net_Cancel(), this);
  BntCancel->setObjectName(QStringLiteral("BntCancel"));
  VButtons->addWidget(BntOk);
  VButtons->addWidget(BntCancel);
  VLayout->addLayout(VButtons);
  // Saving goes through a question first, while Cancel closes at once.
  connect(BntOk, &QPushButton::clicked, this, &TFrmConfigNetWork::BntOkClick);
  connect(BntCancel, &QPushButton::clicked, this, &QDialog::reject);

  // Centres on the free part of the primary screen. With 1920 x 1040 free from the corner and a
  // 450 x 412 dialog, (959,519) minus (224,205) puts it at (735,314).
  if (const QScreen* VScreen = QGuiApplication::primaryScreen())
    move(VScreen->availableGeometry().center() - rect().center());
}

// The question starts on No, so a stray Enter applies nothing. After No the dialog stays open with
// its entries, and the focus returns to the first field.
void TFrmConfigNetWork::BntOkClick() {
  if (DialogService().Confirm(QString(), Txt_Net_ConfirmApply(), TDialogAnswer::No) ==
      TDialogAnswer::Yes) {
    accept();
  } else {
    ProxyTypeCbx->setFocus();
  }
}

// ---------------------------------------------------------------- operations

bool ConfigureNetWork(TFrmConsole* PConsole) {
  auto VDialog = std::make_unique<TFrmConfigNetWork>();
  // A copy, so the values to start from stay fixed while the dialog runs its own event loop.
  const TNetWorkSettings VNow = Current();
  // An unknown scheme is shown as HTTP; the same rule is applied to the index when it is read
  // back.
  VDialog->ProxySchemeCb->setCurrentIndex(VNow.FProxyScheme == nuntio::kProxySchemeSocks4 ||
                                                  VNow.FProxyScheme == nuntio::kProxySchemeSocks5
                                              ? VNow.FProxyScheme
                                              : nuntio::kProxySchemeHttp);
  VDialog->ProxyTypeCbx->setCurrentIndex(VNow.FProxyType);
  VDialog->ProxyServerEdt->setText(VNow.FProxyServer);
  VDialog->ProxyPortEdt->setText(QString::number(VNow.FProxyPort));
  VDialog->ProxyUsernameEdt->setText(VNow.FProxyUsername);
  VDialog->ProxyPasswordEdt->setText(VNow.FProxyPassword);
  VDialog->ProxyScriptURLEdt->setText(VNow.FProxyScriptURL);
  VDialog->ProxyByPassListEdt->setText(VNow.FProxyByPassList);
  VDialog->HeaderNameEdt->setText(VNow.FCustomHeaderName);
  VDialog->HeaderValueEdt->setText(VNow.FCustomHeaderValue);
  VDialog->MaxConnectionsPerProxyEdt->setValue(VNow.FMaxConnectionsPerProxy);

  // Cancelling counts as success: nothing was changed, applied or saved.
  if (VDialog->exec() != QDialog::Accepted) return true;

  TNetWorkSettings VNew = VNow;
  VNew.FProxyType = VDialog->ProxyTypeCbx->currentIndex();
  VNew.FProxyServer = VDialog->ProxyServerEdt->text();
  bool VPortOk = false;
  const QString VPortText = VDialog->ProxyPortEdt->text();
  VNew.FProxyPort = VPortText.trimmed().toInt(&VPortOk);
  // An empty port also ends here. Type and server, read before the port, stay in Current() and
  // fill the dialog next time. The exception is thrown outside the try below, so it reaches the
  // caller, while later failures become false.
  if (!VPortOk) {
    Current().FProxyType = VNew.FProxyType;
    Current().FProxyServer = VNew.FProxyServer;
    throw TNuntioException(QStringLiteral("'%1' is not a valid integer value").arg(VPortText));
  }
  VNew.FProxyUsername = VDialog->ProxyUsernameEdt->text();
  VNew.FProxyPassword = VDialog->ProxyPasswordEdt->text();
  VNew.FProxyScriptURL = VDialog->ProxyScriptURLEdt->text();
  VNew.FProxyByPassList = VDialog->ProxyByPassListEdt->text();
  VNew.FCustomHeaderName = VDialog->HeaderNameEdt->text();
  VNew.FCustomHeaderValue = VDialog->HeaderValueEdt->text();
  VNew.FMaxConnectionsPerProxy = VDialog->MaxConnectionsPerProxyEdt->value();
  const int VScheme = VDialog->ProxySchemeCb->currentIndex();
  VNew.FProxyScheme = VScheme == nuntio::kProxySchemeSocks4 || VScheme == nuntio::kProxySchemeSocks5
                          ? VScheme
                          : nuntio::kProxySchemeHttp;
  // VNew now holds all that was entered, so the dialog and its password field go before applying,
  // which may run an event loop.
  VDialog.reset();

  try {
    if (!ApplyNetWorkSettings(VNew)) {
      // What could not be put in force is still what the browser was told.
      Current() = VNew;
      return false;
    }
    TIniFile* VIni = GlobalCEFApp ? GlobalCEFApp->IniFile() : nullptr;
    // Without an INI file the settings are in force for this run, but false tells the caller that
    // they were not saved.
    if (!VIni) return false;
    QString VProtectError;
    const QString VPassword = ProtectProxyPassword(VNew.FProxyPassword, &VProtectError);
    // The error text decides, not the result, since an empty password also gives an empty string.
    if (!VProtectError.isEmpty()) return false;
    const QString S = Section();
    // One replace of the file for the whole dialog.
    TIniFileUpdate VUpdate(*VIni);
    // The first write that fails ends the chain. Commit stands last, so it is reached only when
    // every value was accepted.
    const bool VWritten =
        VIni->WriteInteger(S, QStringLiteral("ProxyType"), VNew.FProxyType) &&
        VIni->WriteString(S, QStringLiteral("ProxyServer"), VNew.FProxyServer) &&
        VIni->WriteString(S, QStringLiteral("ProxyPort"), QString::number(VNew.FProxyPort)) &&
        VIni->WriteString(S, QStringLiteral("ProxyUsername"), VNew.FProxyUsername) &&
        VIni->WriteString(S, QStringLiteral("ProxyPassword"), VPassword) &&
        VIni->WriteString(S, QStringLiteral("ProxyScriptURL"), VNew.FProxyScriptURL) &&
        VIni->WriteString(S, QStringLiteral("ProxyByPassList"), VNew.FProxyByPassList) &&
        VIni->WriteString(S, QStringLiteral("CustomHeaderName"), VNew.FCustomHeaderName) &&
        VIni->WriteString(S, QStringLiteral("CustomHeaderValue"), VNew.FCustomHeaderValue) &&
        VIni->WriteInteger(S, QStringLiteral("MaxConnectionsPerProxy"),
                           VNew.FMaxConnectionsPerProxy) &&
        VIni->WriteInteger(S, QStringLiteral("ProxyScheme"), VNew.FProxyScheme) && VUpdate.Commit();
    if (!VWritten) return false;
    // Reloads only after saving, so the page comes back through the new proxy and with the new
    // header.
    if (PConsole) PConsole->ReloaderWeb();
    return true;
  } catch (...) {
    // Exceptions from applying, saving or reloading all end as false.
    return false;
  }
}

bool ApplyStoredNetworkSettings() {
  // Done here as well because the return below skips ApplyNetWorkSettings, which would otherwise
  // install it.
  InstallHeaderInterceptor();
  TIniFile* VIni = GlobalCEFApp ? GlobalCEFApp->IniFile() : nullptr;
  // No file or no section means that nothing was ever saved: the defaults stay and this is no
  // failure.
  if (!VIni || !VIni->SectionExists(Section())) return true;
  const QString S = Section();
  TNetWorkSettings VStored;
  // A missing entry keeps the default that VStored was created with.
  VStored.FProxyType = VIni->ReadInteger(S, QStringLiteral("ProxyType"), VStored.FProxyType);
  VStored.FProxyServer = VIni->ReadString(S, QStringLiteral("ProxyServer"), VStored.FProxyServer);
  VStored.FProxyPort = VIni->ReadInteger(S, QStringLiteral("ProxyPort"), VStored.FProxyPort);
  VStored.FProxyUsername = VIni->ReadString(S, QStringLiteral("ProxyUsername"), {});
  VStored.FProxyPassword =
      UnprotectProxyPassword(VIni->ReadString(S, QStringLiteral("ProxyPassword"), {}));
  VStored.FProxyScriptURL = VIni->ReadString(S, QStringLiteral("ProxyScriptURL"), {});
  VStored.FProxyByPassList = VIni->ReadString(S, QStringLiteral("ProxyByPassList"), {});
  VStored.FCustomHeaderName = VIni->ReadString(S, QStringLiteral("CustomHeaderName"), {});
  VStored.FCustomHeaderValue = VIni->ReadString(S, QStringLiteral("CustomHeaderValue"), {});
  // An entry outside the limits is moved to the nearer one instead of being refused.
  VStored.FMaxConnectionsPerProxy =
      std::clamp(VIni->ReadInteger(S, QStringLiteral("MaxConnectionsPerProxy"),
                                   VStored.FMaxConnectionsPerProxy),
                 nuntio::kMaxConnectionsMin, nuntio::kMaxConnectionsMax);
  VStored.FProxyScheme = VIni->ReadInteger(S, QStringLiteral("ProxyScheme"), VStored.FProxyScheme);
  // Returns false when the stored values are refused, for example SOCKS4 with fixed servers;
  // Current() then keeps what it had.
  return ApplyNetWorkSettings(VStored);
}
