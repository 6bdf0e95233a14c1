/*
 * Text helpers for an automatic chat reply: they find a greeting in what a contact wrote, build
 * the menu that answers it, and convert ids and line breaks. TextoEscrito picks the part a person
 * typed, which is the text fit for the keyword search. The functions keep no state besides
 * constant lists, so they can be called in any order.
 */
#include "hostkit/AutoResposta.h"

namespace AutoResposta {

// The order is the search order: "BOA NOITE" contains "OI", so it has to stand before it to be the
// one reported.
const QStringList &PalavrasChave() {
  static const QStringList VList{
      QStringLiteral("OLA"),       QStringLiteral("OLÁ"),   QStringLiteral("BOM DIA"),
      QStringLiteral("BOA TARDE"), QStringLiteral("BOA NOITE"), QStringLiteral("INÍCIO"),
      QStringLiteral("HELLO"),     QStringLiteral("HI"),    QStringLiteral("INICIO"),
      QStringLiteral("OI")};
  return VList;
}

// Matches anywhere, even inside a word: "oito" yields "OI". Empty when nothing matches.
QString PalavraChaveEncontrada(const QString &PMessage) {
  // Full Unicode upper-casing, so "olá" and "início" meet their accented keywords
  // whatever the machine's locale is.
  const QString VUpper = PMessage.toUpper();
  for (const QString &VWord : PalavrasChave())
    if (VUpper.contains(VWord)) return VWord;
  return {};
}

// The breaks are a backslash and an "n", two characters, which MenuParaMemo looks for; real line
// breaks would pass it by.
QString MontaMensagem(const QString &PContactName) {
  // Placed after a digit, these two code points turn it into a keycap emoji.
  const QString VKeycap = QStringLiteral("\uFE0F\u20E3");
  return QStringLiteral("\U0001F468\U0001F3FC\u200D\U0001F4BCOlá *") + PContactName +
         QStringLiteral("!*\\n\\n") +
         QStringLiteral("Você está no auto atendimento do *TNuntio*!\\n\\n") +
         QStringLiteral("Digite um número:\\n\\n") +
         QStringLiteral("1") + VKeycap + QStringLiteral(" Suporte\\n\\n") +
         QStringLiteral("2") + VKeycap + QStringLiteral(" Consultar CEP\\n\\n") +
         QStringLiteral("3") + VKeycap + QStringLiteral(" Financeiro\\n\\n") +
         QStringLiteral("4") + VKeycap + QStringLiteral(" Horários de atendimento\\n\\n");
}

namespace {
QString AsciiUpper(QString PText) {
  for (QChar &VChar : PText)
    if (VChar >= QLatin1Char('a') && VChar <= QLatin1Char('z')) VChar = QChar(VChar.unicode() - 32);
  return PText;
}
}  // namespace

// A type not in the list counts as text and yields the body.
QString TextoEscrito(const QString &PType, const QString &PBody, const QString &PCaption) {
  // Short keywords ("OI", "HI") turn up in almost any Base64 thumbnail.
  static const QStringList VBodyNotWritten{
      QStringLiteral("IMAGE"),    QStringLiteral("VIDEO"),    QStringLiteral("STICKER"),
      QStringLiteral("AUDIO"),    QStringLiteral("PTT"),      QStringLiteral("DOCUMENT"),
      QStringLiteral("LOCATION"), QStringLiteral("VCARD"),    QStringLiteral("MULTI_VCARD")};
  return VBodyNotWritten.contains(AsciiUpper(PType)) ? PCaption : PBody;
}

QString ExtensaoMidia(const QString &PType) {
  const QString VUpper = AsciiUpper(PType);
  if (VUpper == QLatin1String("PTT") || VUpper == QLatin1String("AUDIO")) return QStringLiteral("mp3");
  if (VUpper == QLatin1String("IMAGE")) return QStringLiteral("jpg");
  if (VUpper == QLatin1String("VIDEO")) return QStringLiteral("mp4");
  if (VUpper == QLatin1String("DOCUMENT")) return QStringLiteral("pdf");
  return {};
}

// Drops the first two characters and everything from "@" on: "55123@x" gives "123", and a head of
// two characters or fewer gives an empty string.
QString NumeroResposta(const QString &PChatId) {
  const qsizetype VAt = PChatId.indexOf(QLatin1Char('@'));
  const QString VHead = VAt < 0 ? PChatId : PChatId.left(VAt);
  return VHead.mid(2);
}

QString CorpoParaMemo(const QString &PBody) {
  QString VText = PBody;
  return VText.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
}

// Mixed breaks come out alike: "a\r\nb\nc" becomes "a\r\nb\r\nc". A lone "\r" is dropped, not made
// a break. Text already converted stays the same.
QString TextoParaEnvio(const QString &PText) {
  QString VText = PText;
  VText.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  VText.remove(QLatin1Char('\r'));
  return VText.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
}

QString MenuParaMemo(const QString &PMenu) {
  QString VText = PMenu;
  return VText.replace(QStringLiteral("\\n"), QStringLiteral("\r\n"));
}

}  // namespace AutoResposta
