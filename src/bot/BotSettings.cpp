/*
 * Loads the bot's settings from the ini file and picks the automatic reply for a message. Read
 * turns paths absolute, limits numbers to their ranges and stores keywords upper-cased; Reply
 * depends on that, since it upper-cases only the message before comparing. An empty rule list is
 * the switch that sends Reply to the built-in AutoResposta rule.
 */
#include "bot/BotSettings.h"

#include <QDir>

#include "base/ExePath.h"
#include "base/IniFile.h"
#include "hostkit/AutoResposta.h"

namespace {
// An empty path stays empty, since joining it would yield the folder itself. "send" under /data
// gives /data/send; an absolute path keeps its own root.
QString Resolve(const QString& PFolder, const QString& PPath) {
  if (PPath.isEmpty()) return {};
  return QDir::cleanPath(QDir(PFolder).absoluteFilePath(PPath));
}
}  // namespace

TBotSettings TBotSettings::Read(const TIniFile& PIni, const QString& PDataFolder) {
  const QString VSection = QString::fromLatin1(BotSettings::kSection);
  TBotSettings V;
  V.AutoReply = PIni.ReadBool(VSection, QStringLiteral("AutoReply"), true);
  V.AutoReconnect = PIni.ReadBool(VSection, QStringLiteral("AutoReconnect"), false);
  V.AttachmentFolder =
      Resolve(PDataFolder, PIni.ReadString(VSection, QStringLiteral("AttachmentFolder"), {}));
  V.SendFolder = Resolve(
      PDataFolder, PIni.ReadString(VSection, QStringLiteral("SendFolder"), QStringLiteral("send")));
  V.MediaFolder = Resolve(PDataFolder, PIni.ReadString(VSection, QStringLiteral("MediaFolder"),
                                                       QStringLiteral("temp")));
  // Out-of-range values move to the nearest limit: 5 becomes 10, and 9999 becomes 3600.
  V.StartTimeoutSec =
      std::clamp(PIni.ReadInteger(VSection, QStringLiteral("StartTimeout"), 120), 10, 3600);
  V.MediaKeepDays =
      std::clamp(PIni.ReadInteger(VSection, QStringLiteral("MediaKeepDays"), 0), 0, 36500);
  // The demo's picture is one of the program's own files.
  const QString VPicture = QString::fromLatin1(BotSettings::kDefaultPicture);
  V.DefaultPicture = TExePath::FindProgramFile(VPicture);
  // Not found: the path beside the executable is kept, so the setting still names a file.
  if (V.DefaultPicture.isEmpty()) V.DefaultPicture = TExePath::ExeFolder() + VPicture;
  const QString VPrefix = QString::fromLatin1(BotSettings::kRulePrefix);
  for (const QString& VName : PIni.ReadSections()) {
    if (!VName.startsWith(VPrefix, Qt::CaseInsensitive)) continue;
    TBotRule VRule;
    for (const QString& VWord : PIni.ReadString(VName, QStringLiteral("Keywords"), {}).split(u','))
      if (!VWord.trimmed().isEmpty()) VRule.Keywords << VWord.trimmed().toUpper();
    VRule.Text = PIni.ReadString(VName, QStringLiteral("Text"), {});
    VRule.File = Resolve(PDataFolder, PIni.ReadString(VName, QStringLiteral("File"), {}));
    // A rule needs a keyword and something to send. If every rule section fails this, Rules stays
    // empty and the built-in rule applies.
    if (!VRule.Keywords.isEmpty() && (!VRule.Text.isEmpty() || !VRule.File.isEmpty()))
      V.Rules << VRule;
  }
  return V;
}

bool TBotSettings::Reply(const QString& PMessage, const QString& PName, QString& PText,
                         QString& PFile) const {
  if (Rules.isEmpty()) {
    if (AutoResposta::PalavraChaveEncontrada(PMessage).isEmpty()) return false;
    PText = AutoResposta::MontaMensagem(PName);
    PFile = DefaultPicture;
    return true;
  }
  const QString VUpper = PMessage.toUpper();
  // The first match in rule order wins; PText and PFile stay untouched when nothing matches.
  for (const TBotRule& VRule : Rules)
    for (const QString& VWord : VRule.Keywords)
      if (VUpper.contains(VWord)) {
        PText = VRule.Text;
        PText.replace(QStringLiteral("{name}"), PName);
        PFile = VRule.File;
        return true;
      }
  return false;
}
