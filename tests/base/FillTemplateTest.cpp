/*
 * Fills command templates with awkward values and checks the result both as text and as executed
 * script. Most checks follow one path: FillTemplate builds a command, RunInPage runs it in node
 * with recording functions in place of the page, and the recorded calls show what the page would
 * have received. Results are matched to cases by position, so commands are appended in the order
 * of the cases. The checks that need node are skipped where it is not installed, while those on
 * plain text still run.
 */
#include "base/Constant.h"
#include "base/Diversos.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Readable failure messages.
inline void PrintTo(const QString& PText, std::ostream* POut) {
  *POut << '"' << PText.toStdString() << '"';
}

namespace {

// Runs each command in node against a recording stand-in for the page (window.WAPI,
// Store.WapQuery, alert) and returns, per command, the calls it made:
// [["sendMessageToID", arg1, arg2], ...]. A syntax error shows up as ["error", text].
QJsonArray RunInPage(const QStringList& PCommands) {
  // Removes the folder with the script when it goes out of scope, so it has to live until node has
  // finished.
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("page.js"));
  QFile script(path);
  if (!script.open(QIODevice::WriteOnly)) return {};
  // The commands travel as a JSON array, which is also a valid JavaScript array literal. JSON
  // quoting keeps each command intact inside the script, so only the template's own escaping is
  // put to the test by eval.
  const QByteArray commands =
      QJsonDocument(QJsonArray::fromStringList(PCommands)).toJson(QJsonDocument::Compact);
  // The Proxy answers every property name with a recorder, so a WAPI function needs no entry here,
  // while a new global used by a template does. Recorders return the new length of calls, so a
  // command gets a number back from them. The indirect eval runs each command in global scope,
  // away from the loop's variables. A command that throws halfway keeps the calls it had already
  // made, with the error entry after them.
  script.write(R"JS(
const results = [];
let calls = [];
globalThis.window = globalThis;
globalThis.alert = (...a) => calls.push(["alert", ...a]);
globalThis.Store = { WapQuery: { sendChatstateComposing: (...a) => calls.push(["composing", ...a]) } };
globalThis.WAPI = new Proxy({}, { get: (t, name) => (...a) => calls.push([name, ...a]) });
globalThis.startMonitor = (...a) => calls.push(["startMonitor", ...a]);
const commands = )JS" +
               commands + R"JS(;
for (const command of commands) {
  calls = [];
  try { (0, eval)(command); } catch (e) { calls.push(["error", String(e)]); }
  results.push(calls);
}
process.stdout.write(JSON.stringify(results));
)JS");
  // Writes the buffered text to disk before node opens the file.
  script.close();

  QProcess node;
  node.start(QStringLiteral("/usr/bin/node"), {path});
  // A node that does not start or needs more than 30 seconds gives an empty array, as does output
  // that is not JSON. Callers compare the size of the result with their own list first, so such a
  // run fails there and cannot pass unnoticed.
  if (!node.waitForFinished(30000)) return {};
  return QJsonDocument::fromJson(node.readAllStandardOutput()).array();
}

// FReceived is the string after JavaScript has evaluated the literal, not the escaped source text
// in the command.
struct TCase {
  QString FValue;     // what the caller passes
  QString FReceived;  // what the page must receive as the argument
};

// Values that try to leave the literal, and what each must arrive as.
const QList<TCase> kHostileCases = {
    {QStringLiteral("\\\");alert(1);//"), QStringLiteral("\\\");alert(1);//")},
    {QStringLiteral("ends with \\"), QStringLiteral("ends with \\")},
    {QStringLiteral("\");alert('x');(\""), QStringLiteral("\");alert('x');(\"")},
    {QStringLiteral("it's"), QStringLiteral("it's")},
    {QStringLiteral("line\u2028sep\u2029para"), QStringLiteral("line\u2028sep\u2029para")},
    {QStringLiteral("<#MSG_CORPO#>"), QStringLiteral("<#MSG_CORPO#>")},
    {QStringLiteral("  padded\t"), QStringLiteral("padded")},
};

}  // namespace

// Plain values keep their quotes, backslashes and control characters through the script literal;
// only blanks at the ends go, as in the padded case, which arrives as "padded".
TEST(FillTemplate, PlainValuesArriveUnchangedInThePage) {
  if (!QFile::exists(QStringLiteral("/usr/bin/node"))) GTEST_SKIP() << "node is not installed";
  QList<TCase> cases = kHostileCases;
  cases.append({QStringLiteral("a\nb\rc\r\nd"), QStringLiteral("a\nb\rc\r\nd")});
  // The NUL is joined as a QChar between two literals. The escape in the last one is the bell
  // character, so the text ends in "be", bell, "ll".
  cases.append({QStringLiteral("tab\tnul") + QChar(0) + QStringLiteral("be\all"),
                QStringLiteral("tab\tnul") + QChar(0) + QStringLiteral("be\all")});
  QStringList commands;
  for (const TCase& c : cases)
    commands << FillTemplate(FrmConsole_JS_VAR_getStatus,
                             {TTemplateValue::Plain("PHONE", c.FValue)});
  const QJsonArray results = RunInPage(commands);
  ASSERT_EQ(results.size(), cases.size());
  for (qsizetype i = 0; i < cases.size(); ++i) {
    const QJsonArray calls = results[i].toArray();
    // A value that closed its literal early would show up as an extra call, or as an error in
    // place of the expected one.
    ASSERT_EQ(calls.size(), 1) << commands[i].toStdString();
    EXPECT_EQ(calls[0].toArray()[0].toString(), "getStatus") << commands[i].toStdString();
    EXPECT_EQ(calls[0].toArray()[1].toString(), cases[i].FReceived) << commands[i].toStdString();
  }
}

// Message text differs from a plain value in its line breaks: CR LF and a typed backslash with n
// both become a real line break, a lone LF becomes a br tag and a lone CR disappears. Other
// backslashes and quotes must still arrive as typed.
TEST(FillTemplate, MessageTextsKeepTheVisibleRulesAndStayInTheirLiteral) {
  if (!QFile::exists(QStringLiteral("/usr/bin/node"))) GTEST_SKIP() << "node is not installed";
  QList<TCase> cases = kHostileCases;
  cases.append({QStringLiteral("a\r\nb"), QStringLiteral("a\nb")});  // CR LF: line break
  cases.append({QStringLiteral("a\nb"), QStringLiteral("a<br>b")});  // lone LF
  cases.append({QStringLiteral("a\rb"), QStringLiteral("ab")});      // lone CR dropped
  cases.append({QStringLiteral("typed \\n break"), QStringLiteral("typed \n break")});
  // Two backslashes and an n: the first backslash stays and the second forms a line break with the
  // n, so the page gets one backslash followed by a line break.
  cases.append({QStringLiteral("\\\\n"), QStringLiteral("\\\n")});
  // Escaped first, then trimmed: line breaks at either end stay, blanks around them go.
  cases.append({QStringLiteral("\r\nOla\r\n"), QStringLiteral("\nOla\n")});
  // The lone CRs vanish and each CR LF turns into a backslash and n, which trimming does not treat
  // as blank. Only the blanks outside those two marks are cut; the ones next to "Ola" now lie
  // inside and stay.
  cases.append({QStringLiteral(" \t\r\r\n Ola \r\n\t\r "), QStringLiteral("\n Ola \n")});
  // The tags are already in place when the ends are trimmed, so these breaks survive too.
  cases.append({QStringLiteral("\nOla\n"), QStringLiteral("<br>Ola<br>")});
  cases.append({QStringLiteral("\r Ola \r"), QStringLiteral("Ola")});
  QStringList commands;
  for (const TCase& c : cases) {
    commands << FillTemplate(FrmConsole_JS_VAR_SendMsg,
                             {TTemplateValue::Plain("MSG_PHONE", "5511987654321@c.us"),
                              TTemplateValue::MessageText("MSG_CORPO", c.FValue)});
  }
  const QJsonArray results = RunInPage(commands);
  ASSERT_EQ(results.size(), cases.size());
  for (qsizetype i = 0; i < cases.size(); ++i) {
    const QJsonArray calls = results[i].toArray();
    // The template first reports that the sender is composing and then sends, so the message is
    // the second call.
    ASSERT_EQ(calls.size(), 2) << commands[i].toStdString();
    const QJsonArray send = calls[1].toArray();
    EXPECT_EQ(send[0].toString(), "sendMessageToID");
    EXPECT_EQ(send[1].toString(), "5511987654321@c.us");
    EXPECT_EQ(send[2].toString(), cases[i].FReceived) << commands[i].toStdString();
  }
}

// A contact card is read line by line, so a line break inside a name or number would start a
// property of its own. CardFieldText drops line breaks, tabs and other control characters before
// the value reaches the template; ordinary blanks and accented letters stay.
TEST(FillTemplate, ContactCardFieldsStayOnTheirLine) {
  EXPECT_EQ(CardFieldText(QStringLiteral("Ana\r\nTEL;waid=1:1\t\u0000\u007f\u0085\u2028\u2029 \u00e9")),
            QStringLiteral("AnaTEL;waid=1:1 \u00e9"));
  if (!QFile::exists(QStringLiteral("/usr/bin/node"))) GTEST_SKIP() << "node is not installed";
  // A plain value would carry its line break into the page unchanged, and this name would then add
  // a second TEL line. With the break removed, the same text is just a longer FN value.
  const QString command = FillTemplate(
      FrmConsole_JS_VAR_SendContact,
      {TTemplateValue::Plain("MSG_PHONE_DEST", "5511999990000@c.us"),
       TTemplateValue::Plain("MSG_PHONE", CardFieldText("5521\n912345678")),
       TTemplateValue::Plain("MSG_NAMECONTACT",
                             CardFieldText("Ana\nTEL;type=CELL;waid=5599:5599\r"))});
  const QJsonArray calls = RunInPage({command})[0].toArray();
  // Composing comes first, then the card, whose arguments are the destination and the card text.
  ASSERT_EQ(calls.size(), 2) << command.toStdString();
  EXPECT_EQ(calls[1].toArray()[2].toString().split('\n'),
            QStringList({"BEGIN:VCARD", "VERSION:3.0", "N:;0;;;", "FN:AnaTEL;type=CELL;waid=5599:5599",
                         "TEL;type=CELL;waid=5521912345678:5521912345678", "END:VCARD"}));
}

// A placeholder can be named bare, with its inner marks or in full, and in any letter case. An
// opening mark that is never closed, like the one ending the short template below, is copied as it
// stands.
TEST(FillTemplate, FillsEveryPlaceholderOnceInOnePass) {
  // A value holding another placeholder is not filled again, unlike successive AlterVar calls.
  const QString filled = FillTemplate(FrmConsole_JS_VAR_SendContact,
                                      {TTemplateValue::Plain("#MSG_PHONE_DEST#", "<#MSG_PHONE#>"),
                                       TTemplateValue::Plain("<#msg_phone#>", " 5511999990000 "),
                                       TTemplateValue::Plain("MSG_NAMECONTACT", "Ana")});
  // The one phone value fills three places: the composing call, waid and the number after it. Its
  // outer blanks are gone in all three. The backslash and n in these raw strings are two
  // characters, as in the script source.
  EXPECT_EQ(filled,
            QStringLiteral(R"(Store.WapQuery.sendChatstateComposing("5511999990000");)"
                           R"(window.WAPI.sendVCard("<#MSG_PHONE#>","BEGIN:VCARD\nVERSION:3.0\n)"
                           R"(N:;0;;;\nFN:Ana\nTEL;type=CELL;waid=5511999990000:5511999990000\n)"
                           R"(END:VCARD");)"));

  // A number is written as bare digits, without trimming or quoting to consider.
  EXPECT_EQ(FillTemplate(FrmConsole_JS_VAR_StartMonitor, {TTemplateValue::Number("TEMPO", 12)}),
            "startMonitor(intervalSeconds=12)");
  // Placeholders without a value stay; values without a placeholder are ignored.
  EXPECT_EQ(FillTemplate("f(\"<#A#>\", \"<#B#>\", <#)",
                         {TTemplateValue::Plain("B", "b"), TTemplateValue::Plain("C", "c")}),
            "f(\"<#A#>\", \"b\", <#)");
  EXPECT_EQ(FillTemplate(FrmConsole_JS_GetAllChats, {}), FrmConsole_JS_GetAllChats);
  // A null string and one made of blanks alone both leave an empty literal, so the command remains
  // valid script.
  for (const QString& empty : {QString(), QStringLiteral(" \t\r\n ")})
    EXPECT_EQ(FillTemplate(FrmConsole_JS_VAR_getStatus, {TTemplateValue::Plain("PHONE", empty)}),
              "window.WAPI.getStatus(\"\");");
}

// One value with a backslash, both kinds of quote, line breaks and a closing script tag goes into
// every placeholder of the listed templates. The list is kept by hand: a new template has to be
// added to it, and a new placeholder to the values below.
TEST(FillTemplate, EveryTemplateWithItsPlaceholdersFilledIsValidScript) {
  if (!QFile::exists(QStringLiteral("/usr/bin/node"))) GTEST_SKIP() << "node is not installed";
  const QString hostile = QStringLiteral("\\\"'\r\n\u2028</script>");
  const QStringList templates = {
      FrmConsole_JS_VAR_ReadMessages,
      FrmConsole_JS_VAR_DeleteMessages,
      FrmConsole_JS_VAR_SendMsg,
      FrmConsole_JS_VAR_SendBase64,
      FrmConsole_JS_VAR_SendLinkPreview,
      FrmConsole_JS_VAR_SendLocation,
      FrmConsole_JS_VAR_SendContact,
      FrmConsole_JS_VAR_checkNumberStatus,
      FrmConsole_JS_VAR_getStatus,
      FrmConsole_JS_VAR_ClearChat,
      FrmConsole_JS_VAR_setProfileName,
      FrmConsole_JS_VAR_setMyStatus,
      FrmConsole_JS_VAR_CreateGroup,
      FrmConsole_JS_VAR_groupAddParticipant,
      FrmConsole_JS_VAR_groupRemoveParticipant,
      FrmConsole_JS_VAR_groupPromoteParticipant,
      FrmConsole_JS_VAR_groupDemoteParticipant,
      FrmConsole_JS_VAR_groupLeave,
      FrmConsole_JS_VAR_groupDelete,
      FrmConsole_JS_VAR_groupJoinViaLink,
      FrmConsole_JS_VAR_listGroupContacts,
      FrmConsole_JS_GetGroupAdmins,
      FrmConsole_JS_VAR_getGroupInviteLink,
      FrmConsole_JS_VAR_removeGroupInviteLink,
      FrmConsole_JS_VAR_ProfilePicThumbURL,
  };
  QStringList commands;
  for (const QString& t : templates) {
    // All values are offered to each template, since those without a matching placeholder are
    // ignored.
    QString command = FillTemplate(
        t,
        {TTemplateValue::Plain("MSG_PHONE", hostile),
         TTemplateValue::Plain("MSG_PHONE_DEST", hostile),
         TTemplateValue::MessageText("MSG_CORPO", hostile),
         TTemplateValue::Plain("MSG_BASE64", hostile),
         TTemplateValue::Plain("MSG_NOMEARQUIVO", hostile),
         TTemplateValue::Plain("MSG_LINK", hostile), TTemplateValue::Plain("MSG_LAT", hostile),
         TTemplateValue::Plain("MSG_LNG", hostile),
         TTemplateValue::Plain("MSG_NAMECONTACT", hostile), TTemplateValue::Plain("PHONE", hostile),
         TTemplateValue::Plain("NEW_NAME", hostile), TTemplateValue::Plain("NEW_STATUS", hostile),
         TTemplateValue::Plain("GROUP_NAME", hostile), TTemplateValue::Plain("GROUP_ID", hostile),
         TTemplateValue::Plain("PARTICIPANT_NUMBER", hostile),
         TTemplateValue::Plain("GROUP_LINK", hostile),
         TTemplateValue::Plain("PROFILE_PICTHUMB_URL", hostile)});
    // The hostile value does not contain this mark itself, so finding it means that a placeholder
    // had no value.
    EXPECT_FALSE(command.contains(QStringLiteral("<#"))) << command.toStdString();
    commands << command;
  }
  const QJsonArray results = RunInPage(commands);
  ASSERT_EQ(results.size(), commands.size());
  for (qsizetype i = 0; i < commands.size(); ++i) {
    for (const auto& call : results[i].toArray()) {
      const QString function = call.toArray()[0].toString();
      EXPECT_NE(function, "error") << commands[i].toStdString() << "\n"
                                   << call.toArray()[1].toString().toStdString();
      EXPECT_NE(function, "alert") << commands[i].toStdString();
    }
  }
}
