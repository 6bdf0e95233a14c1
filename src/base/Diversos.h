#pragma once

// Text helpers of the engine: response-name matching, template filling, message
// escaping, data-URI prefixes, version comparison and a wait that keeps the event
// loop running. All are free functions without state.

#include "base/Constant.h"

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <initializer_list>

// Maps a response name to its kind: an exact match of the name without its "Th_"
// prefix first, else the first name (in ordinal order, 0 to LmaxCount) that contains
// the text; both case-insensitive, on the trimmed text. Empty or unknown text gives Th_None.
TTypeHeader StrToTypeHeader(const QString& PText);

// Replaces every occurrence of the placeholder `PName` in `PScript`, case-insensitively,
// by `PValue` as it stands (no escaping, no trimming) and returns the new script.
// A name without "<" gets one in front, without ">" one appended ("#TEMPO#" ->
// "<#TEMPO#>", "TEMPO" -> "<TEMPO>"). An empty name leaves the script unchanged.
// Commands built for the page use FillTemplate instead, which keeps values inside
// their string literals.
QString FrmConsole_JS_AlterVar(QString& PScript, QString PName, const QString& PValue);

// Escapes a message text for insertion between double quotes of a template:
// CR LF -> backslash n, lone CR dropped, '"' -> '\"', lone LF -> "<br>".
// Other characters (backslashes included) are left alone; FillTemplate adds the rest.
QString CaractersWeb(const QString& PText);

// The text without control characters (U+0000 to U+001F, U+007F to U+009F) and without
// the line and paragraph separators U+2028/U+2029. For a field of a contact card
// (vCard), where a line break would start a new property of the card.
QString CardFieldText(const QString& PText);

// One line of a text file people edit by hand (a settings file): UTF-8 when its bytes
// are valid UTF-8, else Latin-1, letter for letter. Decided per line, so one line in a
// legacy code page does not change how the others read.
QString TextOfLine(const QByteArray& PLine);

// How FillTemplate treats one value.
enum class TTemplateValueKind : std::uint8_t {
  // Message text: CaractersWeb's visible rules, plus every backslash that does not
  // begin "\n" doubled, and U+2028/U+2029 written as escapes.
  MessageText,
  // Any other value inside a "..." literal: escaped for a JavaScript string
  // (backslash, both quotes, CR, LF, U+2028, U+2029, other control characters).
  Plain,
  // A decimal integer produced by the program itself (e.g. the monitor interval),
  // for placeholders that stand outside a string literal.
  Number,
};

// One placeholder value for FillTemplate. The name is given bare ("MSG_PHONE"); the
// marked forms "#MSG_PHONE#" and "<#MSG_PHONE#>" are accepted too. The value is
// shared, not copied, so a 64 MiB payload costs nothing to pass.
struct TTemplateValue final {
  QString FName;
  QString FValue;
  TTemplateValueKind FKind = TTemplateValueKind::Plain;

  static TTemplateValue MessageText(const QString& PName, const QString& PValue);
  static TTemplateValue Plain(const QString& PName, const QString& PValue);
  static TTemplateValue Number(const QString& PName, qint64 PValue);
};

// Fills every <#NAME#> placeholder of `PTemplate` in one pass: each value is trimmed of
// leading and trailing blanks (characters up to U+0020), escaped as its kind says, and
// written once (a message text is trimmed as its escaped form, so line breaks at its
// ends stay: "\r\nOla\r\n" arrives as "\nOla\n"); inserted text is never searched for
// placeholders again, so a value can neither leave its literal nor fill another
// placeholder. Names match
// case-insensitively; a placeholder without a value stays as it is; a value whose
// placeholder does not occur is ignored. Linear in the output size, one allocation.
QString FillTemplate(const QString& PTemplate, std::initializer_list<TTemplateValue> PValues);

// The data-URI prefix for a file's extension: "data:image/<ext>;base64," when the
// lower-case extension (at most 50 characters) occurs inside one of the
// TSendFile_Image names, else "data:application/<ext>;base64,".
QString StrExtFile_Base64Type(const QString& PFileName);

// True when `PInternal` is at least `PExternal`. Versions are dotted (or comma-separated)
// numbers; each component is cut or right-filled with zeros to Versao0porCasas digits,
// so "10" equals "100" and "1.2.0" is greater than "1.2". A text that does not make
// a number counts as 0.
bool VerificaCompatibilidadeVersao(const QString& PExternal, const QString& PInternal);

// Waits at least `PMilliseconds` (0 or more) on the calling thread while processing the
// thread's pending events: once at the start, then as they arrive until the wait's last
// 2 ms (the browser's own work runs on the main thread); a thread without an event
// dispatcher only sleeps. Callers must tolerate re-entry. The wait ends when it is due
// (its last step only as long as is left, its end awake, no events processed after it),
// not a step or a late wake-up later; >= 1 ms. Without a QCoreApplication it only sleeps.
void SleepNoFreeze(int PMilliseconds);

// The JSON text re-indented with two blanks, one member or element per line, members
// in their original order and every token kept exactly (numbers are not reformatted).
// Text that is not JSON is re-indented on its brackets just the same, never rejected.
QString PrettyJSON(const QString& PText);

// The ASCII digits 0-9 of the text, in order.
QString TrazApenasNumeros(const QString& PText);

// Shows a modal warning with Txt_Developer_Warning, a carriage return and `PText`
// through the installed dialog service (DialogService.h).
void WarningDesenv(const QString& PText);

// The "dd/mm/yy hh:nn:ss" text of the settings file and the console log, with the
// system locale's date and time separators.
QString LocaleDateTimeText(const QDateTime& PValue);
