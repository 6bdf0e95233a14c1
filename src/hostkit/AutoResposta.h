#pragma once

#include <QString>
#include <QStringList>

// The text rules of the demo's incoming-message handling and auto-reply bot, kept
// free of widgets and of the component so they can be checked on their own.
namespace AutoResposta {

// Keywords that trigger the menu, in the order they are tested.
const QStringList &PalavrasChave();

// The keyword found in `PMessage` (compared upper-cased, anywhere in the text, first
// keyword of the list wins), or an empty text when none occurs.
QString PalavraChaveEncontrada(const QString &PMessage);

// The text a person wrote in a message of type `PType`, the only text keywords are
// looked for in: the caption for media, locations and contact cards (whose body the
// page fills itself: a picture's or video's Base64 thumbnail, a map, the card), the
// body for every other type. The type is compared upper-cased in its ASCII letters.
QString TextoEscrito(const QString &PType, const QString &PBody, const QString &PCaption);

// The menu sent as the caption of the auto-reply picture, with `PContactName`
// inserted after the greeting. Line breaks are the two characters backslash and n,
// which the page turns into line breaks.
QString MontaMensagem(const QString &PContactName);

// File extension ("mp3", "jpg", "mp4", "pdf") for a message `type` whose content is
// media, compared upper-cased in its ASCII letters; empty for every other type.
QString ExtensaoMidia(const QString &PType);

// The number the reply goes to: the chat id from its third character up to the
// first "@" (the two-digit country code is dropped; the component adds it again).
QString NumeroResposta(const QString &PChatId);

// A message body as shown in the memo: each line feed becomes CR LF.
QString CorpoParaMemo(const QString &PBody);

// A text a person typed, as the component must receive it to send line breaks: every
// line break (CR LF or a lone LF) becomes CR LF, a lone CR is dropped. The component
// turns a lone LF into a literal "<br>" for the recipient.
QString TextoParaEnvio(const QString &PText);

// The auto-reply menu as the Logs page shows it: its escaped line breaks (backslash
// and n) as real ones.
QString MenuParaMemo(const QString &PMenu);

}  // namespace AutoResposta
