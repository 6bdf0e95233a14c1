#pragma once

/// \file
/// Static PIX payment codes: the BR Code text (EMV merchant-presented QR format, a flat
/// sequence of ASCII id/length/value objects) and its CRC-16. Pure functions, safe from
/// any thread; a program shows the messages, renders the code (TQRCode) and sends it.

#include "../Export.h"

#include <QLocale>
#include <QString>

namespace nuntio {
/// Globally unique identifier of the PIX arrangement, fixed by the BR Code standard.
inline constexpr const char kPixGui[] = "br.gov.bcb.pix";
/// A length is two decimal digits.
inline constexpr int kPixMaxValueLength = 99;
/// The transaction amount object holds at most 13 characters ("9999999999.99").
inline constexpr int kPixMaxAmountLength = 13;
}  // namespace nuntio

/// `strData` transliterated to ASCII (letters with diacritics become their base letter,
/// every other character outside 7-bit ASCII becomes "?", independent of the locale),
/// preceded by its length as StrZero(2, ...): "PADARIA" -> "07PADARIA",
/// "São" -> "03Sao". A text of 100 characters or more gets a three-digit length.
NUNTIO_EXPORT QString ReturnLengthAndString(const QString& strData);

/// `strData` transliterated as ReturnLengthAndString does, without the length.
NUNTIO_EXPORT QString PixAscii(const QString& strData);

/// `Num` without decimals, right-aligned in `Tam` characters with leading zeros:
/// StrZero(2, 5) == "05"; a longer number comes out in full: StrZero(2, 100) == "100".
NUNTIO_EXPORT QString StrZero(int Tam, double Num);

/// CRC-16 of the text's characters (low 8 bits of each code), MSB first, no reflection,
/// no final XOR; with the defaults this is CRC-16/CCITT-FALSE ("123456789" -> 0x29B1).
NUNTIO_EXPORT quint16 Crc16(const QString& texto, quint16 Polynom = 0x1021, quint16 Seed = 0xFFFF);

/// The CRC as the code carries it: four upper-case hexadecimal digits, zero-filled.
NUNTIO_EXPORT QString PixCrcText(quint16 PCrc);

/// The kinds of receiver key the PIX directory knows.
enum class TPixKeyKind {
  None,    ///< The text fits no kind.
  CPF,     ///< A person's taxpayer number: 11 digits.
  CNPJ,    ///< A company's taxpayer number: 14 digits.
  Phone,   ///< A phone number: "+55", area code and number.
  Email,   ///< An e-mail address.
  Random,  ///< A random key (a UUID).
};

/// A receiver key recognised by PixKeyNormalized.
struct TPixKey final {
  /// The kind the text fits; None when it fits no kind.
  TPixKeyKind FKind = TPixKeyKind::None;
  /// The key in the directory's form; empty when the text fits no kind.
  QString FKey;
  /// Why the text fits no kind, ready to follow "ocorreu um erro: "; empty otherwise.
  QString FReason;
  /// A doubt about a key that was taken all the same: a CPF or CNPJ whose check digits do
  /// not hold ("a Chave Pix \"12345678900\" não é um CPF válido (dígitos verificadores)").
  /// The directory may know no such key; the host shows this beside the code. Empty
  /// otherwise.
  QString FWarning;
};

/// Recognises a receiver key, blanks around it ignored, and brings it to the directory's
/// form: CPF (11 digits; "123.456.789-09" -> "12345678909"), CNPJ (14 digits;
/// "11.222.333/0001-81" -> "11222333000181"), both taken with FWarning set when their
/// check digits do not hold, phone
/// ("+55", area code and number, 10 or 11 digits: "+55 (11) 98765-4321", "(11) 98765-4321"
/// and "5511987654321" -> "+5511987654321"), e-mail (at most 77 characters, in lower case)
/// and random key (a UUID, in lower case). Eleven digits without punctuation are a CPF,
/// never a phone. The text must already be free of control and non-ASCII characters.
NUNTIO_EXPORT TPixKey PixKeyNormalized(const QString& PKey);

/// The outcome of BuildPixPayload: a payload or the reason there is none.
struct TPixPayloadResult final {
  /// The payload up to and including "6304" (no CRC value); empty on failure.
  QString FPayload;
  /// The receiver key as the payload carries it (PixKeyNormalized's form); empty on
  /// failure.
  QString FKey;
  /// The amount as the payload carries it ("12.50"); empty on failure.
  QString FAmount;
  /// On failure, the exact text to show the user: "Chave Pix não pode ser em branco", or
  /// "ocorreu um erro: " and the reason (a character the code must not carry, an amount
  /// that does not parse or is too long, a value too long for its two-digit length).
  QString FError;
  /// The failure was the empty key: the window moves the focus to the key-type tabs.
  bool FKeyMissing = false;
  /// A payload was built, but its key may be one the directory does not know (see
  /// TPixKey::FWarning), ready to follow "Atenção: "; empty otherwise.
  QString FWarning;

  /// Whether a payload was built (FError is empty).
  bool ok() const { return FError.isEmpty(); }
};

/// Builds the payload from the PIX tab's texts: receiver key (in the form
/// PixKeyNormalized gives; a key of blanks counts as empty), description (left out
/// when empty), amount as typed, transaction identifier ("***" when empty), merchant
/// name ("ANONIMO" when empty), city ("CIDADE" when empty). The amount is digits with at
/// most one decimal separator, "," or `PLocale`'s, no thousands separators and no sign; it
/// is written with two decimals and "." in at most 13 characters. Where "," is not
/// `PLocale`'s decimal separator, "," followed by exactly three digits could be a thousands
/// group ("1,234") and is refused. The other texts are used as given (no trimming). Fails
/// without a payload when the key is empty, holds a character outside ASCII
/// (transliteration would name another receiver) or fits no kind of key, any text holds a
/// control character (C0, DEL or C1), the amount does not parse or is too long, or an
/// object's value would exceed 99 characters.
NUNTIO_EXPORT TPixPayloadResult BuildPixPayload(const QString& pmChave, const QString& pmDescritivo,
                                                const QString& pmValorPix, const QString& pmTXID,
                                                const QString& pmMerchant, const QString& pmCidade,
                                                const QLocale& PLocale = QLocale());

/// The complete code: BuildPixPayload's payload followed by its CRC; empty on failure.
NUNTIO_EXPORT QString PixCode(const TPixPayloadResult& PPayload);
