/*
 * Builds the gateway's settings from an INI file, with a few environment variables laid over it.
 * Read resolves the paths, then checks the address, the key and the numbers in turn, and the first
 * bad value ends it with an error naming its source. Keys of [Gateway] pass through
 * TGatewaySource, which applies the environment as each is read. Settings meant for the sessions
 * take another path: Read collects their variables once, and CurrentSessionSettings merges them
 * over a fresh reading of the file at each call.
 */
#include "gateway/GatewayConfig.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

#include "base/IniFile.h"
#include "gateway/ApiKey.h"

namespace {

constexpr char kSection[] = "Gateway";
// The trailing space is part of the prefix: "Session Bot" matches and leaves "Bot".
constexpr char kSessionPrefix[] = "Session ";

// An absolute PPath ignores PFolder; a relative one is joined to it and cleaned, so "../run" under
// "/etc/gw" gives "/etc/run".
QString Absolute(const QString& PFolder, const QString& PPath) {
  return QDir::cleanPath(QDir(PFolder).absoluteFilePath(PPath));
}

// The largest file a bot sends: a larger upload would be stored only to be refused.
constexpr qint64 kBotMaxFileMB = 16;

// The environment's variables for the keys of [Gateway] and of the sessions' settings.
struct TEnvironmentKey final {
  const char* Variable;
  const char* Key;
  const char* SessionSection;  // nullptr: a key of [Gateway]
};
// Rows with nullptr are looked up by TGatewaySource::Variable as keys are read; the others are
// gathered by TGatewayConfig::Read into EnvironmentSessionSettings. A new row needs no further
// code for the second kind, but one for [Gateway] works only if Read asks for that key.
constexpr TEnvironmentKey kEnvironmentKeys[] = {
    {"TNUNTIO_ADDRESS", "Address", nullptr},
    {"TNUNTIO_PORT", "Port", nullptr},
    {"TNUNTIO_API_KEY_HASH", "ApiKeyHash", nullptr},
    {"TNUNTIO_WEB_CLIENT", "Web Client", "Enderecos Web"},
    {"TNUNTIO_PAGE_SCRIPT", "Caminho JS", "Tnuntio Comp"},
};

// The [Gateway] section as the file and the environment give it together: a variable
// that is set and not empty wins, and an error names where the value came from.
class TGatewaySource final {
 public:
  // Only references are kept, so the INI file and the environment must outlive this object.
  TGatewaySource(const TIniFile& PIni, const QProcessEnvironment& PEnvironment)
      : FIni(PIni), FEnvironment(PEnvironment) {}
  QString ReadString(const QString& PSection, const QString& PKey, const QString& PDefault) const {
    if (const char* VVariable = Variable(PSection, PKey))
      if (const QString V = FEnvironment.value(QLatin1String(VVariable)); !V.isEmpty()) return V;
    return FIni.ReadString(PSection, PKey, PDefault);
  }
  // "Port", or "TNUNTIO_PORT" when the environment set it.
  QString Name(const char* PKey) const {
    // Applies the same test as ReadString, set and not empty, so an error blames the variable
    // exactly when its value was the one used.
    if (const char* VVariable = Variable(QLatin1String(kSection), QLatin1String(PKey));
        VVariable != nullptr && !FEnvironment.value(QLatin1String(VVariable)).isEmpty())
      return QLatin1String(VVariable);
    return QLatin1String(PKey);
  }

 private:
  // The variable that can replace this key, or nullptr when the file alone decides. Rows for
  // session sections are passed over.
  static const char* Variable(const QString& PSection, const QString& PKey) {
    if (PSection.compare(QLatin1String(kSection), Qt::CaseInsensitive) != 0) return nullptr;
    for (const TEnvironmentKey& K : kEnvironmentKeys)
      if (K.SessionSection == nullptr &&
          PKey.compare(QLatin1String(K.Key), Qt::CaseInsensitive) == 0)
        return K.Variable;
    return nullptr;
  }
  const TIniFile& FIni;
  const QProcessEnvironment& FEnvironment;
};

// A whole number of PUnit between PLow and PHigh units; the default when the key is
// absent. False (and PError) when it is present but no number in that range.
bool ReadBounded(const TGatewaySource& PIni, const char* PKey, qint64 PLow, qint64 PHigh,
                 qint64 PUnit, qint64& PValue, QString& PError) {
  const QString VText = PIni.ReadString(QLatin1String(kSection), QLatin1String(PKey), QString());
  // PValue is left as it came in, so the caller must fill it with the default, already in the
  // target unit. A key with an empty value counts as absent.
  if (VText.isEmpty()) return true;
  bool VOk = false;
  const qint64 V = VText.toLongLong(&VOk);
  // The range is checked in the key's own unit, before multiplying: AnswerTimeout=30 passes 1 to
  // 600 and becomes 30 * 1000 = 30000 ms. An enormous number is thus rejected before it could
  // overflow.
  if (!VOk || V < PLow || V > PHigh) {
    PError = QStringLiteral("%1=%2: expected a whole number from %3 to %4")
                 .arg(PIni.Name(PKey), VText)
                 .arg(PLow)
                 .arg(PHigh);
    return false;
  }
  PValue = V * PUnit;
  return true;
}

}  // namespace

std::optional<TGatewayConfig> TGatewayConfig::Read(const QString& PFile, const QString& PExeFolder,
                                                   QString& PError,
                                                   const QProcessEnvironment& PEnvironment) {
  TGatewayConfig V;
  // Made absolute first, because Folder, Database and each relative path below derive from it.
  V.ConfigFile = QFileInfo(PFile).absoluteFilePath();
  V.Folder = QFileInfo(V.ConfigFile).absolutePath();
  V.Database = V.Folder + QStringLiteral("/gateway.db");
  const TIniFile VFile(V.ConfigFile);
  const TGatewaySource VIni(VFile, PEnvironment);
  const QString VSection = QLatin1String(kSection);
  const auto Text = [&](const char* PKey, const QString& PDefault) {
    return VIni.ReadString(VSection, QLatin1String(PKey), PDefault);
  };

  const QString VAddress = Text("Address", QStringLiteral("127.0.0.1"));
  if (!V.Address.setAddress(VAddress)) {
    PError = QStringLiteral("%1=%2: expected an IP address").arg(VIni.Name("Address"), VAddress);
    return std::nullopt;
  }
  const QString VKey = Text("ApiKeyHash", QString());
  if (!VKey.isEmpty()) {
    const auto VHash = ApiKey::ParseHashText(VKey);
    // A key line that cannot be read must never leave the API open.
    if (!VHash) {
      PError = VIni.Name("ApiKeyHash") + QStringLiteral(
                                             ": expected \"sha256:\" and 64 hexadecimal digits "
                                             "(tnuntio-gateway --new-key prints one)");
      return std::nullopt;
    }
    V.ApiKeyHash = *VHash;
  }
  if (!V.HasKey() && !V.Address.isLoopback()) {
    PError = QStringLiteral(
                 "%1=%2 is reachable from other machines: set ApiKeyHash "
                 "(tnuntio-gateway --new-key) or listen on 127.0.0.1")
                 .arg(VIni.Name("Address"), VAddress);
    return std::nullopt;
  }

  // ReadBounded writes through a qint64 reference, which an int or quint16 field cannot bind to.
  // These copies start from the defaults, so a key that is absent hands its default back below.
  qint64 VPort = V.Port, VAnswer = V.AnswerTimeoutMs, VRequest = V.RequestTimeoutMs,
         VConnections = V.MaxConnections, VStop = V.StopTimeoutMs, VProbe = V.ProbeIntervalMs,
         VProbeTimeout = V.ProbeTimeoutMs, VHeader = V.HeaderTimeoutMs,
         VClient = V.MaxClientConnections, VRequests = V.MaxRequests, VQueued = V.MaxQueued;
  // The chain stops at the first bad value, so PError describes that one. Zero is allowed for
  // Port, where the system picks one, and for MaxQueued, where no request waits for a place.
  if (!ReadBounded(VIni, "Port", 0, 65535, 1, VPort, PError) ||
      !ReadBounded(VIni, "AnswerTimeout", 1, 600, 1000, VAnswer, PError) ||
      !ReadBounded(VIni, "RequestTimeout", 1, 3600, 1000, VRequest, PError) ||
      !ReadBounded(VIni, "MaxBodyKB", 1, 16 * 1024, 1024, V.MaxBodyBytes, PError) ||
      !ReadBounded(VIni, "MaxUploadMB", 1, kBotMaxFileMB, 1024 * 1024, V.MaxUploadBytes, PError) ||
      !ReadBounded(VIni, "HeaderTimeout", 1, 600, 1000, VHeader, PError) ||
      !ReadBounded(VIni, "MaxConnections", 1, 100000, 1, VConnections, PError) ||
      !ReadBounded(VIni, "MaxClientConnections", 1, 100000, 1, VClient, PError) ||
      !ReadBounded(VIni, "MaxRequests", 1, 10000, 1, VRequests, PError) ||
      !ReadBounded(VIni, "MaxQueued", 0, 100000, 1, VQueued, PError) ||
      !ReadBounded(VIni, "StopTimeout", 1, 600, 1000, VStop, PError) ||
      !ReadBounded(VIni, "ProbeInterval", 1, 3600, 1000, VProbe, PError) ||
      !ReadBounded(VIni, "ProbeTimeout", 1, 600, 1000, VProbeTimeout, PError))
    return std::nullopt;
  qint64 VDays = V.RetentionDays, VTries = V.WebhookTries, VHookTimeout = V.WebhookTimeoutMs;
  if (!ReadBounded(VIni, "RetentionDays", 1, 3650, 1, VDays, PError) ||
      !ReadBounded(VIni, "RetentionRows", 1000, 1000000000, 1, V.RetentionRows, PError) ||
      !ReadBounded(VIni, "WebhookTries", 1, 100, 1, VTries, PError) ||
      !ReadBounded(VIni, "WebhookRetryBase", 1, 3600, 1000, V.WebhookRetryBaseMs, PError) ||
      !ReadBounded(VIni, "WebhookRetryMax", 1, 86400, 1000, V.WebhookRetryMaxMs, PError) ||
      !ReadBounded(VIni, "WebhookTimeout", 1, 300, 1000, VHookTimeout, PError))
    return std::nullopt;
  // The bounds above make these conversions lossless: the largest time is 3600 * 1000 = 3600000
  // ms, well within an int, and a port is at most 65535. Raising a bound means checking its
  // field's type again.
  V.RetentionDays = int(VDays);
  V.WebhookTries = int(VTries);
  V.WebhookTimeoutMs = int(VHookTimeout);
  V.Port = static_cast<quint16>(VPort);
  V.AnswerTimeoutMs = int(VAnswer);
  V.RequestTimeoutMs = int(VRequest);
  V.MaxConnections = int(VConnections);
  V.HeaderTimeoutMs = int(VHeader);
  V.MaxClientConnections = int(VClient);
  V.MaxRequests = int(VRequests);
  V.MaxQueued = int(VQueued);
  V.StopTimeoutMs = int(VStop);
  V.ProbeIntervalMs = int(VProbe);
  V.ProbeTimeoutMs = int(VProbeTimeout);

  // The default is made absolute against the program's folder first, so the outer call leaves it
  // alone; a relative Bot= is taken from the configuration's folder instead.
  V.BotProgram =
      Absolute(V.Folder, Text("Bot", Absolute(PExeFolder, QStringLiteral("tnuntio-bot"))));
  V.SessionsFolder = Absolute(V.Folder, Text("SessionsFolder", QStringLiteral("sessions")));

  // Must run before CurrentSessionSettings below, which lays this list over the file's settings.
  for (const TEnvironmentKey& K : kEnvironmentKeys) {
    const QString VValue = PEnvironment.value(QLatin1String(K.Variable));
    if (K.SessionSection != nullptr && !VValue.isEmpty())
      V.EnvironmentSessionSettings
          << TSessionSetting{QLatin1String(K.SessionSection), QLatin1String(K.Key), VValue};
  }
  // SessionSettings is still empty at this point, so with no file the result holds just the
  // environment's settings. Later calls fall back on the list stored here.
  V.SessionSettings = V.CurrentSessionSettings();
  V.BotStartTimeoutMs = BotStartTimeoutOf(V.SessionSettings);
  return V;
}

// Reads the file again at each call but changes no member, so SessionSettings stays as Read left
// it.
QList<TSessionSetting> TGatewayConfig::CurrentSessionSettings() const {
  QList<TSessionSetting> V = ReadSessionSettings(ConfigFile, SessionSettings);
  for (const TSessionSetting& O : EnvironmentSessionSettings) {
    // Section and key are compared without regard to case, so a variable replaces the file's value
    // even when the file spells the key differently; a setting the file lacks is appended.
    const auto It = std::find_if(V.begin(), V.end(), [&](const TSessionSetting& S) {
      return S.Section.compare(O.Section, Qt::CaseInsensitive) == 0 &&
             S.Key.compare(O.Key, Qt::CaseInsensitive) == 0;
    });
    if (It != V.end())
      It->Value = O.Value;
    else
      V << O;
  }
  return V;
}

QList<TSessionSetting> TGatewayConfig::ReadSessionSettings(
    const QString& PFile, const QList<TSessionSetting>& PFallback) {
  // A missing file keeps the earlier settings, whereas a file without any session section gives an
  // empty list, so settings deleted from it do disappear.
  if (!QFileInfo::exists(PFile)) return PFallback;
  const TIniFile VIni(PFile);
  QList<TSessionSetting> V;
  for (const QString& VName : VIni.ReadSections()) {
    if (!VName.startsWith(QLatin1String(kSessionPrefix), Qt::CaseInsensitive)) continue;
    // sizeof counts the terminating zero, hence the - 1: eight characters are cut from the front.
    const QString VTarget = VName.mid(int(sizeof kSessionPrefix) - 1).trimmed();
    if (VTarget.isEmpty()) continue;
    for (const QString& VKeyName : VIni.ReadSection(VName))
      V << TSessionSetting{VTarget, VKeyName, VIni.ReadString(VName, VKeyName, {})};
  }
  return V;
}

// The result is in milliseconds. The loop does not stop at a match, so the last StartTimeout in
// the list decides.
int TGatewayConfig::BotStartTimeoutOf(const QList<TSessionSetting>& PSettings) {
  int VMs = 120000;
  // The same clamp the bot applies to its own setting.
  for (const TSessionSetting& S : PSettings)
    if (S.Section.compare(QLatin1String("Bot"), Qt::CaseInsensitive) == 0 &&
        S.Key.compare(QLatin1String("StartTimeout"), Qt::CaseInsensitive) == 0) {
      bool VOk = false;
      const int VSeconds = S.Value.toInt(&VOk);
      // Text that is no number counts as 120 s; numbers are clamped before the multiplication, so
      // 5 gives 10000 ms and 9999 gives 3600000 ms.
      VMs = std::clamp(VOk ? VSeconds : 120, 10, 3600) * 1000;
    }
  return VMs;
}
