/*
 * Turns the [Cluster] section into a checked TClusterConfig. Read takes the text values first and
 * the bounded numbers last, and stops at the first bad one with its message in PError. It fills a
 * local value and moves it to POut only at the end, so the caller gets either a whole
 * configuration or an empty optional; true with an empty optional means there is no such section.
 */
#include "gateway/ClusterConfig.h"

#include <QDir>
#include <QRegularExpression>
#include <QSysInfo>

#include "base/IniFile.h"

namespace {

constexpr char kSection[] = "Cluster";

// A missing or blank key returns true and leaves PValue alone, so the default the caller put there
// stands. The range is checked in the file's own unit, before PUnit is applied.
bool Bounded(const TIniFile& PIni, const char* PKey, int PLow, int PHigh, int PUnit, int& PValue,
             QString& PError) {
  const QString VText = PIni.ReadString(QLatin1String(kSection), QLatin1String(PKey), {}).trimmed();
  if (VText.isEmpty()) return true;
  bool VOk = false;
  const int V = VText.toInt(&VOk);
  if (!VOk || V < PLow || V > PHigh) {
    PError = QStringLiteral("[Cluster] %1=%2: expected a whole number from %3 to %4")
                 .arg(QLatin1String(PKey), VText)
                 .arg(PLow)
                 .arg(PHigh);
    return false;
  }
  PValue = V * PUnit;
  return true;
}

}  // namespace

bool TClusterConfig::ValidNode(const QString& PName) {
  // \A and \z tie the match to the whole string; $ would also accept a trailing newline.
  static const QRegularExpression kNode(QStringLiteral("\\A[A-Za-z0-9_-]{1,64}\\z"));
  return kNode.match(PName).hasMatch();
}

bool TClusterConfig::Read(const QString& PFile, const QString& PFolder,
                          std::optional<TClusterConfig>& POut, QString& PError) {
  POut.reset();
  const TIniFile VIni(PFile);
  bool VFound = false;
  for (const QString& S : VIni.ReadSections())
    if (S.compare(QLatin1String(kSection), Qt::CaseInsensitive) == 0) VFound = true;
  if (!VFound) return true;
  const auto Text = [&](const char* PKey) {
    return VIni.ReadString(QLatin1String(kSection), QLatin1String(PKey), {}).trimmed();
  };
  TClusterConfig V;
  for (const QString& S : Text("Servers").split(u',', Qt::SkipEmptyParts))
    if (!S.trimmed().isEmpty()) V.Servers << S.trimmed();
  if (V.Servers.isEmpty()) {
    PError = QStringLiteral("[Cluster] Servers: expected the NATS servers' addresses");
    return false;
  }
  V.Node = Text("Node");
  if (V.Node.isEmpty()) {
    // The host name is cut and made to fit: "gw.site 2" becomes "gw-site-2". An empty host name
    // stays empty and is refused by the check below.
    V.Node = QSysInfo::machineHostName().left(64);
    for (QChar& C : V.Node)
      if (!(C.isLetterOrNumber() && C.unicode() < 128) && C != u'_' && C != u'-') C = u'-';
  }
  if (!ValidNode(V.Node)) {
    PError = QStringLiteral(
        "[Cluster] Node: expected 1 to 64 characters of A-Z, a-z, 0-9, '_' and '-'");
    return false;
  }
  V.User = Text("User");
  // Not trimmed here, unlike the other values, since a space may be part of a password.
  V.Password = VIni.ReadString(QLatin1String(kSection), QStringLiteral("Password"), {});
  V.Token = VIni.ReadString(QLatin1String(kSection), QStringLiteral("Token"), {}).trimmed();
  V.NKey = Text("NKey");
  const auto Path = [&](const char* PKey) {
    const QString VText = Text(PKey);
    return VText.isEmpty() ? VText : QDir::cleanPath(QDir(PFolder).absoluteFilePath(VText));
  };
  V.NKeySeedFile = Path("NKeySeedFile");
  V.CAFile = Path("CAFile");
  const int VWays = int(!V.User.isEmpty()) + int(!V.Token.isEmpty()) + int(!V.NKey.isEmpty());
  if (VWays > 1) {
    PError = QStringLiteral("[Cluster]: give one of User/Password, Token or NKey/NKeySeedFile");
    return false;
  }
  // The two must be both empty or both set; comparing the flags catches either one given alone.
  if (V.NKey.isEmpty() != V.NKeySeedFile.isEmpty()) {
    PError = QStringLiteral("[Cluster]: NKey and NKeySeedFile go together");
    return false;
  }
  int VHeartbeatS = V.HeartbeatMs / 1000, VTimeoutS = V.NodeTimeoutMs / 1000, VForwardS = 0;
  if (!Bounded(VIni, "Replicas", 1, 5, 1, V.Replicas, PError) ||
      !Bounded(VIni, "DuplicateWindow", 10, 86400, 1, V.DuplicateWindowS, PError) ||
      !Bounded(VIni, "HeartbeatInterval", 1, 60, 1, VHeartbeatS, PError) ||
      !Bounded(VIni, "NodeTimeout", 2, 600, 1, VTimeoutS, PError) ||
      !Bounded(VIni, "ForwardTimeout", 0, 3600, 1, VForwardS, PError))
    return false;
  // Compared with the defaults filled in: HeartbeatInterval=10 without NodeTimeout sets 8 against
  // 10 and is refused.
  if (VTimeoutS <= VHeartbeatS) {
    PError = QStringLiteral("[Cluster] NodeTimeout must be longer than HeartbeatInterval");
    return false;
  }
  V.HeartbeatMs = VHeartbeatS * 1000;
  V.NodeTimeoutMs = VTimeoutS * 1000;
  V.ForwardTimeoutMs = VForwardS * 1000;
  V.Advertise = Text("Advertise");
  POut = std::move(V);
  return true;
}
