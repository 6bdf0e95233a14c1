#pragma once

// The demo's settings file "Tnuntio.cfg": a four-line header, then one "key value" line
// per setting (the key is everything before the first blank). Lines the program does
// not know survive every rewrite, byte for byte. Written as UTF-8, lines ending in
// CR LF; a line read that is not valid UTF-8 is read as Latin-1 (a file kept in a
// legacy code page), each line on its own.

#include <QString>

#include <array>

namespace nuntio {
inline constexpr const char kCfgFileName[] = "Tnuntio.cfg";

// Keys, compared exactly (letter case included), and their defaults.
inline constexpr const char kCfgChavePix[] = "edChavePix:";
inline constexpr const char kCfgValorPix[] = "edValorPix:";
inline constexpr const char kCfgDescritivo[] = "edDescritivo:";
inline constexpr const char kCfgPagador[] = "edPagador:";
inline constexpr const char kCfgTEXID[] = "EdTEXID:";
inline constexpr const char kCfgCidade[] = "edCidade:";
inline constexpr const char kCfgResultPix[] = "EditResultPix:";
inline constexpr const char kCfgEmail[] = "edEmail:";
inline constexpr const char kCfgTelefone[] = "edTelefone:";
inline constexpr const char kCfgCPF[] = "edCPF:";
inline constexpr const char kCfgCNPJ[] = "EdCNPJ:";
inline constexpr const char kCfgChaveAleatoria[] = "EdCHAVEALEATORIA:";

inline constexpr const char kCfgDefaultEmail[] = "contato@padaria.example";
inline constexpr const char kCfgDefaultChavePix[] = "contato@padaria.example";
inline constexpr const char kCfgDefaultValorPix[] = "1,90";
inline constexpr const char kCfgDefaultDescritivo[] = "PADARIA";
inline constexpr const char kCfgDefaultPagador[] = "PADARIA MODELO";
inline constexpr const char kCfgDefaultTEXID[] = "PED001";
inline constexpr const char kCfgDefaultCidade[] = "SAO PAULO";
inline constexpr const char kCfgDefaultResultPix[] = "contato@padaria.example";
inline constexpr const char kCfgDefaultTelefone[] = "11987654321";  // digits only
inline constexpr const char kCfgDefaultCPF[] = "12345678900";
inline constexpr const char kCfgDefaultCNPJ[] = "12345678000195";
inline constexpr const char kCfgDefaultChaveAleatoria[] = "123e4567-e89b-12d3-a456-426614174000";

struct TCfgKey {
  const char* FKey;
  const char* FDefault;
};
// The order in which the window loads its fields.
inline constexpr std::array<TCfgKey, 12> kCfgLoadOrder{{
    {kCfgChavePix, kCfgDefaultChavePix},
    {kCfgValorPix, kCfgDefaultValorPix},
    {kCfgDescritivo, kCfgDefaultDescritivo},
    {kCfgPagador, kCfgDefaultPagador},
    {kCfgTEXID, kCfgDefaultTEXID},
    {kCfgCidade, kCfgDefaultCidade},
    {kCfgResultPix, kCfgDefaultResultPix},
    {kCfgEmail, kCfgDefaultEmail},
    {kCfgTelefone, kCfgDefaultTelefone},
    {kCfgCPF, kCfgDefaultCPF},
    {kCfgCNPJ, kCfgDefaultCNPJ},
    {kCfgChaveAleatoria, kCfgDefaultChaveAleatoria},
}};
// The order in which the window saves them (a new file lists the keys in this order).
inline constexpr std::array<const char*, 12> kCfgSaveOrder{
    kCfgChavePix, kCfgValorPix, kCfgDescritivo, kCfgPagador, kCfgCidade, kCfgResultPix,
    kCfgTEXID,    kCfgEmail,    kCfgTelefone,   kCfgCPF,     kCfgCNPJ,   kCfgChaveAleatoria,
};

// Not a PIX field: the largest received media file the demo downloads, in MiB (a whole
// number from 1 up). Read at each media download; never written by the program, so it is
// added to the file by hand.
inline constexpr const char kCfgMaxMidiaMB[] = "MaxMidiaMB:";
inline constexpr int kCfgDefaultMaxMidiaMB = 100;
}  // namespace nuntio

class TConfigFile final {
 public:
  // `PFolder`: the executable's folder (injected so tests use a temporary one).
  explicit TConfigFile(const QString& PFolder,
                       const QString& PFileName = QString::fromLatin1(nuntio::kCfgFileName));

  QString filePath() const;

  // The value of the first line whose key is `Parameter`: the text after the line's
  // first blank, blanks included, possibly empty. A missing file or key gives
  // `DefaultString`, silently. A file that exists but cannot be read shows "error: "
  // and the reason through the dialog service and gives an empty text; `PError`, when
  // given, receives that message (empty otherwise).
  QString readConfigFile(const QString& Parameter, const QString& DefaultString,
                         QString* PError = nullptr) const;

  // Sets every line with key `Parameter` to "Parameter input", or appends one line,
  // keeping all other lines in order; creates the file with its header first when
  // missing. A file that exists but cannot be read is left untouched (writing it would
  // keep only this entry). False when nothing was written; `PError`, when given,
  // receives the reason. A failed write leaves the previous file intact.
  // `input` should hold no line break (it would split the entry).
  bool writeConfigFile(const QString& Parameter, const QString& input,
                       QString* PError = nullptr) const;

  // Writes the four 48-character header lines to `mConfigFileName` in the folder,
  // replacing any file there. False on any error.
  bool CreateConfigFile(const QString& mConfigFileName) const;

  // The header's lines (without line ends), 48 characters each.
  static std::array<QString, 4> HeaderLines();

 private:
  QString FFolder;
  QString FFileName;
};
