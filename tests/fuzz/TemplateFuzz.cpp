// The template filler: a value filled into a string literal must come back intact
// when the script runs (checked with Qt's JavaScript engine), and every command
// template filled with it must still be a valid script.

#include "FuzzSupport.h"
#include "base/Constant.h"
#include "base/Diversos.h"

#include <QCoreApplication>
#include <QJSEngine>
#include <QJSValue>

namespace {

QJSEngine* Engine() {
  static QJSEngine* LEngine = new QJSEngine();
  return LEngine;
}

bool Blank(QChar PChar) { return PChar.unicode() <= 0x20; }

// What the page must receive for a Plain value: the text trimmed of blanks.
QString ExpectedPlain(const QString& PText) {
  qsizetype LBegin = 0, LEnd = PText.size();
  while (LBegin < LEnd && Blank(PText[LBegin])) ++LBegin;
  while (LEnd > LBegin && Blank(PText[LEnd - 1])) --LEnd;
  return PText.sliced(LBegin, LEnd - LBegin);
}

// What the page must receive for a message text: CR LF and a typed "\n" are line
// breaks, a lone CR is dropped, a lone LF shows as "<br>"; blanks at both ends are
// trimmed after that escaping, so the line breaks there stay.
QString ExpectedMessage(const QString& PText) {
  struct TOut {
    QChar FChar;
    bool FKept;  // never trimmed
  };
  QList<TOut> LOut;
  for (qsizetype i = 0; i < PText.size(); ++i) {
    const QChar c = PText[i];
    const QChar LNext = i + 1 < PText.size() ? PText[i + 1] : QChar();
    if (c == u'\r') {
      if (LNext == u'\n') {
        LOut.append({u'\n', true});
        ++i;
      }
    } else if (c == u'\n') {
      for (QChar b : QStringLiteral("<br>")) LOut.append({b, true});
    } else if (c == u'\\' && LNext == u'n') {
      LOut.append({u'\n', true});
      ++i;
    } else {
      LOut.append({c, !Blank(c)});
    }
  }
  qsizetype LBegin = 0, LEnd = LOut.size();
  while (LBegin < LEnd && !LOut[LBegin].FKept) ++LBegin;
  while (LEnd > LBegin && !LOut[LEnd - 1].FKept) --LEnd;
  QString LResult;
  for (qsizetype i = LBegin; i < LEnd; ++i) LResult.append(LOut[i].FChar);
  return LResult;
}

// The templates that take values: only they can carry outside text into a command.
const QStringList& FilledTemplates() {
  static const QStringList LTemplates = {
      FrmConsole_JS_VAR_ReadMessages,       FrmConsole_JS_VAR_DeleteMessages,
      FrmConsole_JS_VAR_SendMsg,            FrmConsole_JS_VAR_SendBase64,
      FrmConsole_JS_VAR_SendLinkPreview,    FrmConsole_JS_VAR_SendLocation,
      FrmConsole_JS_VAR_SendContact,        FrmConsole_JS_VAR_checkNumberStatus,
      FrmConsole_JS_VAR_getStatus,          FrmConsole_JS_VAR_ClearChat,
      FrmConsole_JS_VAR_setProfileName,     FrmConsole_JS_VAR_setMyStatus,
      FrmConsole_JS_VAR_CreateGroup,        FrmConsole_JS_VAR_groupAddParticipant,
      FrmConsole_JS_VAR_groupRemoveParticipant, FrmConsole_JS_VAR_groupPromoteParticipant,
      FrmConsole_JS_VAR_groupDemoteParticipant, FrmConsole_JS_VAR_groupLeave,
      FrmConsole_JS_VAR_groupDelete,        FrmConsole_JS_VAR_groupJoinViaLink,
      FrmConsole_JS_VAR_listGroupContacts,  FrmConsole_JS_GetGroupAdmins,
      FrmConsole_JS_VAR_getGroupInviteLink, FrmConsole_JS_VAR_removeGroupInviteLink,
      FrmConsole_JS_VAR_ProfilePicThumbURL,
  };
  return LTemplates;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static QCoreApplication LApp(*argc, *argv);
  Engine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* PData, std::size_t PSize) {
  if (PSize > 4096) return 0;
  const QString LValue =
      QString::fromUtf8(reinterpret_cast<const char*>(PData), qsizetype(PSize));
  using V = TTemplateValue;

  const QString LScript = FillTemplate(
      QStringLiteral(R"JS(["<#P#>", '<#P#>', "<#M#>"])JS"),
      {V::Plain(QStringLiteral("P"), LValue), V::MessageText(QStringLiteral("M"), LValue)});
  const QJSValue LResult = Engine()->evaluate(LScript);
  fuzz::Check(!LResult.isError() && LResult.isArray(), "filled literals parse",
              LScript + "\n" + LResult.toString());
  const QString LPlain = ExpectedPlain(LValue);
  fuzz::Check(LResult.property(0).toString() == LPlain, "plain value in double quotes", LScript);
  fuzz::Check(LResult.property(1).toString() == LPlain, "plain value in single quotes", LScript);
  fuzz::Check(LResult.property(2).toString() == ExpectedMessage(LValue), "message text",
              LScript + "\ngot: " + LResult.property(2).toString() +
                  "\nwanted: " + ExpectedMessage(LValue));

  for (const QString& LTemplate : FilledTemplates()) {
    QString LCommand = FillTemplate(
        LTemplate,
        {V::Plain("MSG_PHONE", LValue), V::Plain("MSG_PHONE_DEST", LValue),
         V::MessageText("MSG_CORPO", LValue), V::Plain("MSG_BASE64", LValue),
         V::Plain("MSG_NOMEARQUIVO", LValue), V::Plain("MSG_LINK", LValue),
         V::Plain("MSG_LAT", LValue), V::Plain("MSG_LNG", LValue),
         V::Plain("MSG_NAMECONTACT", LValue), V::Plain("PHONE", LValue),
         V::Plain("NEW_NAME", LValue), V::Plain("NEW_STATUS", LValue),
         V::Plain("GROUP_NAME", LValue), V::Plain("GROUP_ID", LValue),
         V::Plain("PARTICIPANT_NUMBER", LValue), V::Plain("GROUP_LINK", LValue),
         V::Plain("PROFILE_PICTHUMB_URL", LValue)});
    // Compiled, not run: the page's objects do not exist here.
    const QJSValue LCompiled = Engine()->evaluate("(function(){" + LCommand + "\n})");
    fuzz::Check(!LCompiled.isError() && LCompiled.isCallable(), "filled command parses",
                LCommand + "\n" + LCompiled.toString());
  }
  return 0;
}
