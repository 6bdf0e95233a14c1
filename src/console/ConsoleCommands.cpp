// The console's command operations: each fills one command template in one pass and
// runs it in the page, now or after the current event. None waits for the answer.

#include "console/Console.h"

#include <algorithm>

#include "base/Diversos.h"
#include "base/Languages.h"
#include "base/NuntioException.h"
#include "base/PageFunctions.h"

namespace {
using V = TTemplateValue;

// Marker names are plain ASCII, so Latin-1 loses nothing. The name is given bare, without the <#
// and #> that enclose it in a template.
QString Msg(const char* PName) { return QString::fromLatin1(PName); }

// Everything after the last folder separator or drive letter.
QString FileNamePart(const QString& PPath) {
  // lastIndexOf gives -1 for a character that is absent, so a bare name gives Cut = -1 and mid(0)
  // returns it whole. For "C:\docs\a.pdf" the last backslash is at 7 and mid(8) returns "a.pdf"; a
  // path that ends in a separator gives an empty name.
  const qsizetype Cut =
      std::max({PPath.lastIndexOf(u'/'), PPath.lastIndexOf(u'\\'), PPath.lastIndexOf(u':')});
  return PPath.mid(Cut + 1);
}
}  // namespace

// Turns a template and its values into the script to run. A named command is wrapped in try/catch,
// so a failure in the page comes back as a marked console line; an empty result means that the
// command cannot run on this page.
QString TFrmConsole::CommandScript(const QString& PTemplate,
                                   std::initializer_list<TTemplateValue> PValues) const {
  const QString Name = CommandNameOf(PTemplate);
  // A script that does not depend on the page script (reading the login code, the
  // logout) runs as it is: the page owns what it does.
  if (Name.isEmpty()) return FillTemplate(PTemplate, PValues);
  // One page function reported missing is enough to give up the whole command, before any value is
  // filled in.
  if (!MissingOf(PageFunctionsOf(PTemplate), FPageMissing).isEmpty()) return QString();
  // The command's name is an identifier read from the template, never a value.
  QString Script = QStringLiteral("try{\n");
  // The filled text is appended on its own and never passes through arg(), so a "%1" typed in a
  // message stays as it is.
  Script += FillTemplate(PTemplate, PValues);
  // arg() applies to this literal alone. The leading line break keeps a template that ends in a
  // line comment from swallowing the closing brace. A thrown value without a message is turned
  // into text itself, so the JSON after the mark still carries an error string.
  Script += QStringLiteral(
                "\n}catch(e){console.error(\"%1\"+JSON.stringify({command:\"%2\","
                "error:String(e&&e.message||e)}))}")
                .arg(QLatin1StringView(nuntio::kCommandFailedMark), Name);
  return Script;
}

// PDirect goes unchanged to ExecuteJS and picks between running now and running after the current
// event.
void TFrmConsole::RunCommand(const QString& PTemplate,
                             std::initializer_list<TTemplateValue> PValues, bool PDirect) {
  // Also a command that is not run meets ExecuteJS's checks, so the caller sees the
  // same refusals either way.
  ExecuteJS(CommandScript(PTemplate, PValues), PDirect);
}

void TFrmConsole::Send(const QString& vNum, const QString& vText) {
  // Checked before the script is built. No result is looked at here, so a refusal can stop the
  // send only by an exception.
  CheckConnected();
  // The body goes in as MessageText and the number as Plain; the other commands with a MSG_CORPO
  // marker keep the same split.
  RunCommand(FrmConsole_JS_VAR_SendMsg,
             {V::Plain(Msg("MSG_PHONE"), vNum), V::MessageText(Msg("MSG_CORPO"), vText)}, true);
}

namespace {
// Payloads above this many characters travel to the page in pieces of this size and
// are joined there: one script of hundreds of megabytes would otherwise be held by us
// and again, twice, by the browser's own copies.
constexpr qsizetype kPayloadPieceChars = 1 << 20;

// Characters of a data URI with Base64 data, none of which needs escaping inside a
// JavaScript string literal.
bool IsPlainPayloadChar(char16_t c) {
  // Quotes, backslashes, blanks and line breaks are outside this set. A single one of them makes
  // the callers send the payload whole, through the template's own filling.
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
         c == u'+' || c == u'/' || c == u'=' || c == u':' || c == u';' || c == u',' || c == u'.' ||
         c == u'-' || c == u'_';
}
}  // namespace

void TFrmConsole::SendBase64(const QString& vBase64, const QString& vNum, const QString& vFileName,
                             const QString& vText) {
  CheckConnected();
  // Line breaks fail IsPlainPayloadChar, so taking them out is what lets a long payload that was
  // wrapped into lines travel in pieces.
  QString Base64 = vBase64.trimmed();
  if (Base64.contains(u'\r') || Base64.contains(u'\n')) Base64.remove(u'\r').remove(u'\n');
  // The size is tested first, so a short payload is not scanned. Exactly 1,048,576 characters
  // still go whole; one more starts the pieces, provided that no character needs escaping.
  if (Base64.size() > kPayloadPieceChars &&
      std::all_of(Base64.cbegin(), Base64.cend(),
                  [](QChar c) { return IsPlainPayloadChar(c.unicode()); })) {
    // Capturing by reference is enough, because SendBase64ByPieces makes its last call to the
    // lambda before it returns.
    SendBase64ByPieces(
        Base64.size(), [&](qsizetype PFrom, qsizetype PCount) { return Base64.mid(PFrom, PCount); },
        vNum, vFileName, vText);
    return;
  }
  // The page gets the file's name alone, without the local folders in front of it.
  RunCommand(
      FrmConsole_JS_VAR_SendBase64,
      {V::Plain(Msg("MSG_PHONE"), vNum), V::Plain(Msg("MSG_NOMEARQUIVO"), FileNamePart(vFileName)),
       V::MessageText(Msg("MSG_CORPO"), vText), V::Plain(Msg("MSG_BASE64"), Base64)},
      true);
}

// Takes the data URI's prefix and its Base64 bytes apart, so that a large payload is widened to
// QString one piece at a time and not as a whole.
void TFrmConsole::SendBase64(const QString& vDataPrefix, const QByteArray& vBase64,
                             const QString& vNum, const QString& vFileName, const QString& vText) {
  CheckConnected();
  // Nothing is trimmed before this test. A payload with line breaks therefore counts as not plain
  // and goes to the other overload, which removes them and decides again about pieces.
  const bool Plain = std::all_of(vDataPrefix.cbegin(), vDataPrefix.cend(),
                                 [](QChar c) { return IsPlainPayloadChar(c.unicode()); }) &&
                     std::all_of(vBase64.cbegin(), vBase64.cend(), [](char c) {
                       // The cast keeps a byte above 127 between 128 and 255, where no character
                       // is accepted.
                       return IsPlainPayloadChar(static_cast<unsigned char>(c));
                     });
  if (!Plain || vDataPrefix.size() + vBase64.size() <= kPayloadPieceChars) {
    SendBase64(vDataPrefix + QString::fromLatin1(vBase64), vNum, vFileName, vText);
    return;
  }
  const qsizetype PrefixSize = vDataPrefix.size();
  // Offsets count through prefix and data as if they were one text. With the 22 characters of
  // "data:image/png;base64," the first piece takes those 22 and 1,048,554 bytes of data; the
  // second starts at 1,048,576, which is data offset 1,048,554.
  SendBase64ByPieces(
      PrefixSize + vBase64.size(),
      [&](qsizetype PFrom, qsizetype PCount) {
        QString Piece;
        Piece.reserve(PCount);
        if (PFrom < PrefixSize) {
          // mid stops at the end of the prefix, so Piece.size() is what was really taken. If the
          // prefix fills the piece, PCount drops to 0 and the append below adds nothing.
          Piece += vDataPrefix.mid(PFrom, PCount);
          PCount -= Piece.size();
          PFrom = PrefixSize;
        }
        // The view reads the bytes in place. It stays inside the array because the caller never
        // asks beyond PLength, the sum of both sizes.
        Piece += QLatin1StringView(vBase64.constData() + (PFrom - PrefixSize), PCount);
        return Piece;
      },
      vNum, vFileName, vText);
}

// The pieces run in the page in the order they were handed over, each appending to a
// page-side list; the command itself then takes the joined list where the literal
// payload would stand, so the page function receives exactly the same text.
void TFrmConsole::SendBase64ByPieces(qsizetype PLength,
                                     const std::function<QString(qsizetype, qsizetype)>& PPiece,
                                     const QString& vNum, const QString& vFileName,
                                     const QString& vText) {
  // Starts from an empty list, so that pieces left by a send that stopped halfway cannot end up in
  // this payload.
  ExecuteJS(QStringLiteral("window.__nuntioPayload = [];"), true);
  // For 2,500,000 characters the pieces start at 0, 1,048,576 and 2,097,152, and std::min cuts the
  // last one to 402,848.
  for (qsizetype From = 0; From < PLength; From += kPayloadPieceChars) {
    const QString Piece = PPiece(From, std::min(kPayloadPieceChars, PLength - From));
    QString Script;
    // The fixed text around a piece is 32 characters long, so 40 spare ones avoid a second
    // allocation.
    Script.reserve(Piece.size() + 40);
    Script += QStringLiteral("window.__nuntioPayload.push(\"");
    // Goes between the quotes unescaped: callers must have checked the whole payload with
    // IsPlainPayloadChar.
    Script += Piece;
    Script += QStringLiteral("\");");
    ExecuteJS(Script, true);
  }
  // A copy, since the shared template must keep its marker for payloads that are sent whole.
  QString Template = FrmConsole_JS_VAR_SendBase64;
  // The quotes are replaced along with the marker, so the page evaluates an expression instead of
  // receiving its text. splice(0) also empties the list, which lets the page drop the pieces once
  // they are joined.
  Template.replace(QStringLiteral("\"<#MSG_BASE64#>\""),
                   QStringLiteral("window.__nuntioPayload.splice(0).join(\"\")"));
  // Direct like the pieces before it, which keeps the command behind them. No value is given for
  // MSG_BASE64, whose marker is already gone.
  RunCommand(
      Template,
      {V::Plain(Msg("MSG_PHONE"), vNum), V::Plain(Msg("MSG_NOMEARQUIVO"), FileNamePart(vFileName)),
       V::MessageText(Msg("MSG_CORPO"), vText)},
      true);
}

// vNumDest is who receives the card and vNum is the number written on it. Only the card's own
// fields pass through CardFieldText.
void TFrmConsole::SendContact(const QString& vNumDest, const QString& vNum,
                              const QString& vNameContact) {
  CheckConnected();
  // The name and number go into lines of the card: a line break in them would add a
  // property (another phone number, say) the user never gave.
  RunCommand(
      FrmConsole_JS_VAR_SendContact,
      {V::Plain(Msg("MSG_PHONE_DEST"), vNumDest), V::Plain(Msg("MSG_PHONE"), CardFieldText(vNum)),
       V::Plain(Msg("MSG_NAMECONTACT"), CardFieldText(vNameContact))},
      true);
}

void TFrmConsole::SendLinkPreview(const QString& vNum, const QString& vLinkPreview,
                                  const QString& vText) {
  CheckConnected();
  RunCommand(FrmConsole_JS_VAR_SendLinkPreview,
             {V::Plain(Msg("MSG_PHONE"), vNum), V::Plain(Msg("MSG_LINK"), vLinkPreview),
              V::MessageText(Msg("MSG_CORPO"), vText)},
             true);
}

void TFrmConsole::SendLocation(const QString& vNum, const QString& vLat, const QString& vLng,
                               const QString& vText) {
  CheckConnected();
  // The coordinates stay text all the way, so no number conversion can change their digits or
  // decimal sign.
  RunCommand(FrmConsole_JS_VAR_SendLocation,
             {V::Plain(Msg("MSG_PHONE"), vNum), V::Plain(Msg("MSG_LAT"), vLat),
              V::Plain(Msg("MSG_LNG"), vLng), V::MessageText(Msg("MSG_CORPO"), vText)},
             true);
}

void TFrmConsole::CheckIsValidNumber(const QString& vNumber) {
  CheckConnected();
  RunCommand(FrmConsole_JS_VAR_CheckIsValidNumber, {V::Plain(Msg("MSG_PHONE"), vNumber)}, false);
}

void TFrmConsole::NewCheckIsValidNumber(const QString& vNumber) {
  CheckConnected();
  // This template's marker is PHONE, not MSG_PHONE as in CheckIsValidNumber; the name given here
  // must be the one the template uses.
  RunCommand(FrmConsole_JS_VAR_checkNumberStatus, {V::Plain(Msg("PHONE"), vNumber)}, false);
}

void TFrmConsole::CreateGroup(const QString& vGroupName, const QString& PParticipantNumber) {
  CheckConnected();
  RunCommand(FrmConsole_JS_VAR_CreateGroup,
             {V::Plain(Msg("GROUP_NAME"), vGroupName),
              V::Plain(Msg("PARTICIPANT_NUMBER"), PParticipantNumber)},
             true);
}

void TFrmConsole::GroupAddParticipant(const QString& vIDGroup, const QString& vNumber) {
  CheckConnected();
  // The four participant commands pass the same two markers and differ only in their template.
  RunCommand(FrmConsole_JS_VAR_groupAddParticipant,
             {V::Plain(Msg("GROUP_ID"), vIDGroup), V::Plain(Msg("PARTICIPANT_NUMBER"), vNumber)},
             true);
}

void TFrmConsole::GroupRemoveParticipant(const QString& vIDGroup, const QString& vNumber) {
  CheckConnected();
  RunCommand(FrmConsole_JS_VAR_groupRemoveParticipant,
             {V::Plain(Msg("GROUP_ID"), vIDGroup), V::Plain(Msg("PARTICIPANT_NUMBER"), vNumber)},
             true);
}

void TFrmConsole::GroupPromoteParticipant(const QString& vIDGroup, const QString& vNumber) {
  CheckConnected();
  RunCommand(FrmConsole_JS_VAR_groupPromoteParticipant,
             {V::Plain(Msg("GROUP_ID"), vIDGroup), V::Plain(Msg("PARTICIPANT_NUMBER"), vNumber)},
             true);
}

void TFrmConsole::GroupDemoteParticipant(const QString& vIDGroup, const QString& vNumber) {
  CheckConnected();
  RunCommand(FrmConsole_JS_VAR_groupDemoteParticipant,
             {V::Plain(Msg("GROUP_ID"), vIDGroup), V::Plain(Msg("PARTICIPANT_NUMBER"), vNumber)},
             true);
}

void TFrmConsole::GroupLeave(const QString& vIDGroup) {
  CheckConnected();
  RunCommand(FrmConsole_JS_VAR_groupLeave, {V::Plain(Msg("GROUP_ID"), vIDGroup)}, true);
}

void TFrmConsole::GroupDelete(const QString& vIDGroup) {
  CheckConnected();
  RunCommand(FrmConsole_JS_VAR_groupDelete, {V::Plain(Msg("GROUP_ID"), vIDGroup)}, true);
}

void TFrmConsole::GroupJoinViaLink(const QString& vLinkGroup) {
  CheckConnected();
  // Joining works from the invitation link, so no group ID is needed.
  RunCommand(FrmConsole_JS_VAR_groupJoinViaLink, {V::Plain(Msg("GROUP_LINK"), vLinkGroup)}, true);
}

void TFrmConsole::listGroupContacts(const QString& vIDGroup) {
  RunCommand(FrmConsole_JS_VAR_listGroupContacts, {V::Plain(Msg("GROUP_ID"), vIDGroup)}, true);
}

void TFrmConsole::listGroupAdmins(const QString& vIDGroup) {
  RunCommand(FrmConsole_JS_GetGroupAdmins, {V::Plain(Msg("GROUP_ID"), vIDGroup)}, true);
}

void TFrmConsole::getGroupInviteLink(const QString& vIDGroup) {
  RunCommand(FrmConsole_JS_VAR_getGroupInviteLink, {V::Plain(Msg("GROUP_ID"), vIDGroup)}, true);
}

void TFrmConsole::revokeGroupInviteLink(const QString& vIDGroup) {
  RunCommand(FrmConsole_JS_VAR_removeGroupInviteLink, {V::Plain(Msg("GROUP_ID"), vIDGroup)}, true);
}

void TFrmConsole::setNewName(const QString& newName) {
  RunCommand(FrmConsole_JS_VAR_setProfileName, {V::Plain(Msg("NEW_NAME"), newName)}, true);
}

void TFrmConsole::setNewStatus(const QString& newStatus) {
  RunCommand(FrmConsole_JS_VAR_setMyStatus, {V::Plain(Msg("NEW_STATUS"), newStatus)}, true);
}

void TFrmConsole::getStatus(const QString& vTelefone) {
  RunCommand(FrmConsole_JS_VAR_getStatus, {V::Plain(Msg("PHONE"), vTelefone)}, true);
}

void TFrmConsole::CleanChat(const QString& vTelefone) {
  RunCommand(FrmConsole_JS_VAR_ClearChat, {V::Plain(Msg("PHONE"), vTelefone)}, true);
}

// The template has no values to fill, hence the empty list.
void TFrmConsole::fGetMe() { RunCommand(FrmConsole_JS_VAR_getMe, {}, true); }

void TFrmConsole::Logout() { RunCommand(FrmConsole_JS_VAR_Logout, {}, true); }

void TFrmConsole::ReadMessages(const QString& vID) {
  // The ID fills the marker called MSG_PHONE, here and in DeleteMessages.
  RunCommand(FrmConsole_JS_VAR_ReadMessages, {V::Plain(Msg("MSG_PHONE"), vID)}, false);
}

void TFrmConsole::DeleteMessages(const QString& vID) {
  RunCommand(FrmConsole_JS_VAR_DeleteMessages, {V::Plain(Msg("MSG_PHONE"), vID)}, false);
}

void TFrmConsole::ReadMessagesAndDelete(const QString& vID) {
  // Trimmed once, so both commands name the same chat. Reading is handed over first, and if it
  // throws, the deletion is not requested.
  const QString Id = vID.trimmed();
  ReadMessages(Id);
  DeleteMessages(Id);
}

void TFrmConsole::GetProfilePicThumbURL(const QString& AProfilePicThumbURL) {
  RunCommand(FrmConsole_JS_VAR_ProfilePicThumbURL,
             {V::Plain(Msg("PROFILE_PICTHUMB_URL"), AProfilePicThumbURL)}, false);
}

void TFrmConsole::GetAllContacts(bool PIgnorarLeitura1) {
  // With true no request is made; the call only releases the connection.
  if (PIgnorarLeitura1) {
    ReleaseConnection();
    return;
  }
  // While one request is open, further calls are dropped without an error.
  if (FgettingContact) return;
  // Set before the request leaves. After a successful start it stays set when this method ends.
  FgettingContact = true;
  // A request that never left must not block the next one.
  try {
    RunCommand(FrmConsole_JS_GetAllContacts, {}, false);
  } catch (...) {
    FgettingContact = false;
    // Passed on, so the caller still sees why ExecuteJS refused.
    throw;
  }
}

void TFrmConsole::GetAllGroups(bool PIgnorarLeitura1) {
  if (PIgnorarLeitura1) {
    ReleaseConnection();
    return;
  }
  RunCommand(FrmConsole_JS_GetAllGroups, {}, false);
}

void TFrmConsole::GetAllChats() {
  // FIntake receives the request as a callable and decides about running it. The lambda holds
  // this, so it must not outlive the console.
  FIntake.RequestChats([this] { RunCommand(FrmConsole_JS_GetAllChats, {}, false); });
}

// These queries carry no values and run with PDirect false; each returns before its answer is
// known.
void TFrmConsole::GetUnreadMessages() { RunCommand(FrmConsole_JS_GetUnreadMessages, {}, false); }
void TFrmConsole::GetBatteryLevel() { RunCommand(FrmConsole_JS_GetBatteryLevel, {}, false); }
void TFrmConsole::GetMyNumber() { RunCommand(FrmConsole_JS_GetMyNumber, {}, false); }
void TFrmConsole::CheckDelivered() { RunCommand(FrmConsole_JS_checkDelivered, {}, false); }
void TFrmConsole::CheckIsConnected() { RunCommand(FrmConsole_JS_VAR_IsConnected, {}, false); }
void TFrmConsole::ISLoggedin() { RunCommand(FrmConsole_JS_IsLoggedIn, {}, false); }
