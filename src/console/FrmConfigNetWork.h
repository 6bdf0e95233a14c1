#pragma once

// Network preferences of the embedded browser: the dialog in which proxy and custom
// header are edited, the operation that applies confirmed values to Qt WebEngine and
// records them in the runtime settings file ("Config NetWork"), and the start-up step
// that applies the recorded section again. Main thread only.

#include <QDialog>
#include <QString>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QWebEngineProfile;
class TFrmConsole;

namespace nuntio {
inline constexpr char16_t kSecNetWork[] = u"Config NetWork";
// Proxy types, the index of the type list.
inline constexpr int kProxyDirect = 0;
inline constexpr int kProxyAutodetect = 1;
inline constexpr int kProxySystem = 2;
inline constexpr int kProxyFixedServers = 3;
inline constexpr int kProxyPacScript = 4;
// Schemes, the index of the protocol list.
inline constexpr int kProxySchemeHttp = 0;
inline constexpr int kProxySchemeSocks4 = 1;
inline constexpr int kProxySchemeSocks5 = 2;
inline constexpr int kMaxConnectionsMin = 7;
inline constexpr int kMaxConnectionsMax = 99;
// Longest wait for the browser to take a changed proxy in (ms).
inline constexpr int kProxyRefreshTimeoutMs = 3000;
// A protected password in the settings file starts with this mark, then Base64 of
// nonce and ciphertext.
inline constexpr char kProtectedPasswordMark[] = "sb1:";
}  // namespace nuntio

// The browser's network preferences, as last applied. Defaults: type System, scheme
// HTTP, port 80, 32 connections per proxy, every text empty.
struct TNetWorkSettings final {
  int FProxyType = nuntio::kProxySystem;  // 0 to 4
  QString FProxyServer;
  int FProxyPort = 80;  // 0 to 65535 to be applied
  QString FProxyUsername;
  QString FProxyPassword;  // plain, in memory only
  QString FProxyScriptURL;
  QString FProxyByPassList;  // entries separated by ";"
  QString FCustomHeaderName;
  QString FCustomHeaderValue;
  int FMaxConnectionsPerProxy = 32;             // 7 to 99
  int FProxyScheme = nuntio::kProxySchemeHttp;  // 0 to 2
};

// The preferences currently in force in this process.
const TNetWorkSettings& CurrentNetWorkSettings();

// Puts `PSettings` in force for the console's browser profile (ConsoleProfile()): the
// application proxy Qt WebEngine follows, and the custom header added to every request
// of the profile. Direct, System and Fixed servers with HTTP or SOCKS5 are applied;
// Autodetect is treated as System. False with `PError` set, and the previous proxy kept,
// for what Qt WebEngine cannot do at run time: SOCKS4, a PAC script, a port outside
// 0 to 65535. The bypass list and the connection limit are kept but not applied.
bool ApplyNetWorkSettings(const TNetWorkSettings& PSettings, QString* PError = nullptr);

// The password as stored: empty stays empty; otherwise the protection mark and Base64
// of a libsodium secretbox under the per-user key (created on first use, mode 0600, in
// the user's configuration folder: "tnuntio/network.key"). Empty with `PError` set when
// the key cannot be read or created.
QString ProtectProxyPassword(const QString& PPassword, QString* PError = nullptr);
// The stored text back as the password: a value without the mark, or one that does
// not open with the user's key, is returned unchanged (a hand-written plain password
// keeps working).
QString UnprotectProxyPassword(const QString& PStored);
// Full path of the per-user key file.
QString NetWorkKeyFile();

class TFrmConfigNetWork final : public QDialog {
  Q_OBJECT

 public:
  // Labels from the message catalogue; values as at design (type System, HTTP, port
  // "80", 32 connections).
  explicit TFrmConfigNetWork(QWidget* parent = nullptr);

  // Asks Txt_Net_ConfirmApply; Yes accepts the dialog, No keeps it open with the focus
  // on the type list.
  void BntOkClick();

  QGroupBox* GroupBoxProxy = nullptr;
  QLabel *ProxyTypeLbl = nullptr, *PrtocolLbl = nullptr, *ProxyServerLbl = nullptr,
         *ProxyPortLbl = nullptr, *ProxyUsernameLbl = nullptr, *ProxyPasswordLbl = nullptr,
         *ProxyScriptURLLbl = nullptr, *ProxyByPassListLbl = nullptr,
         *MaxConnectionsPerProxyLbl = nullptr;
  QComboBox *ProxyTypeCbx = nullptr, *ProxySchemeCb = nullptr;
  QLineEdit *ProxyServerEdt = nullptr, *ProxyPortEdt = nullptr, *ProxyUsernameEdt = nullptr,
            *ProxyPasswordEdt = nullptr, *ProxyScriptURLEdt = nullptr,
            *ProxyByPassListEdt = nullptr;
  QSpinBox* MaxConnectionsPerProxyEdt = nullptr;
  QGroupBox* GroupBoxCustomHeader = nullptr;
  QLabel *HeaderNameLbl = nullptr, *HeaderValueLbl = nullptr;
  QLineEdit *HeaderNameEdt = nullptr, *HeaderValueEdt = nullptr;
  QPushButton *BntOk = nullptr, *BntCancel = nullptr;
};

// Shows the dialog filled from the current preferences. Cancelled: true, nothing
// changes. Confirmed: the values are put in force, the eleven keys of "Config NetWork"
// written and `PConsole`'s page reloaded (when given); false when applying or writing
// failed (the values stay in force). A port that is not a number raises
// TNuntioException after type and server were taken, before anything is written.
bool ConfigureNetWork(TFrmConsole* PConsole);

// Reads "Config NetWork" from the runtime settings file, when present, and puts it in
// force (an unprotected "ProxyPassword" is used as it stands); installs the custom
// header on the console's profile in any case. Call once at start, before the console
// loads its first page. False when the section holds values that cannot be applied.
bool ApplyStoredNetworkSettings();
