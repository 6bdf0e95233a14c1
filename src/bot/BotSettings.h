#pragma once

// The bot's own settings, kept in the runtime's settings file ConfTNuntio.ini beside
// the component's: section [Bot] and one section [Bot Rule <n>] per auto-reply rule.
//
//   [Bot]
//   AutoReply=1            ; answer keywords (default 1)
//   AutoReconnect=0        ; a lost session comes back by itself (default 0)
//   AttachmentFolder=      ; where the component keeps attachments (default: its own)
//   SendFolder=send        ; the only folder "send_file" may read from (default "send")
//   MediaFolder=temp       ; where received media are downloaded and decrypted (default "temp")
//   StartTimeout=120       ; seconds to reach a login code or a session (default 120)
//   MediaKeepDays=0        ; received media older than this many days are removed, at
//                          ; start and every hour (default 0: every file is kept)
//   [Bot Rule 1]
//   Keywords=BOM DIA,OLA   ; any of them, anywhere in the text the person wrote (the
//                          ; message, or the caption of media), letter case ignored
//   Text=Hello {name}!\n   ; the reply; {name} is the sender's name
//   File=Img/menu.png      ; optional picture or file sent with Text as its caption
//
// Without any [Bot Rule] section the demo's rule applies: its keywords, its menu and
// its picture "Img/menu.png", one of the program's own files (TExePath::FindProgramFile).
// Relative folders and files are taken from the data folder.

#include <QString>
#include <QStringList>
#include <QList>

class TIniFile;

struct TBotRule final {
  QStringList Keywords;  // upper-cased
  QString Text;
  QString File;  // absolute, or empty
};

struct TBotSettings final {
  bool AutoReply = true;
  bool AutoReconnect = false;
  QString AttachmentFolder;
  QString SendFolder;
  QString MediaFolder;
  int StartTimeoutSec = 120;
  // 0: keep every received media file.
  int MediaKeepDays = 0;
  // Empty: the demo's rule.
  QList<TBotRule> Rules;
  QString DefaultPicture;

  static TBotSettings Read(const TIniFile& PIni, const QString& PDataFolder);

  // The reply for PMessage (the text the person wrote: AutoResposta::TextoEscrito) from
  // PName, with its file; false when no rule matches.
  bool Reply(const QString& PMessage, const QString& PName, QString& PText, QString& PFile) const;
};

namespace BotSettings {
inline constexpr char kSection[] = "Bot";
inline constexpr char kRulePrefix[] = "Bot Rule";
inline constexpr char kDefaultPicture[] = "Img/menu.png";
}  // namespace BotSettings
