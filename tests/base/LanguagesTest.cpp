/*
 * Checks the texts of a catalogue that the whole process shares: translator objects switch its
 * language, and free functions read the current text of an entry. The catalogue outlives each
 * translator and each test, so a test sets the language it needs before it reads, and the check of
 * the initial state runs in a child process. Other checks replace single entries, change the
 * addresses built into some texts, and read from a second thread during switches.
 */
#include "base/Languages.h"

#include <QSet>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

// Readable failure messages.
inline void PrintTo(const QString& PText, std::ostream* POut) {
  *POut << '"' << PText.toStdString() << '"';
}

namespace {

// Entries are made by casting 0 up to the count, so the enumeration has to run from 0 without
// gaps.
QList<TCatalogueEntry> AllEntries() {
  QList<TCatalogueEntry> entries;
  for (int i = 0; i < nuntio::kCatalogueEntryCount; ++i) entries << TCatalogueEntry(i);
  return entries;
}

// Position i holds the text of entry i, which lets the snapshots of several languages be compared
// by index. The strings are copies, unaffected by a later switch.
QStringList Snapshot() {
  QStringList texts;
  for (TCatalogueEntry e : AllEntries()) texts << CatalogueText(e);
  return texts;
}

}  // namespace

// The catalogue as a fresh process finds it, before any language is applied: the check
// runs in a re-executed child of the test program, so it holds in any order of tests.
TEST(Catalogue, BeforeAnyLanguageOnlyTheConsoleCaptionHasAText) {
  // The default style forks the running program, and the child would inherit whatever language an
  // earlier test had set.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        int failures = 0;
        for (TCatalogueEntry e : AllEntries()) {
          // The caption is passed over here because its exact text is checked after the loop. The
          // other entries that have a text are named on stderr, so one run reports them all.
          if (e == TCatalogueEntry::Txt_Console_Caption || CatalogueText(e).isEmpty()) continue;
          std::fprintf(stderr, "has a text: %s\n", qPrintable(CatalogueEntryName(e)));
          ++failures;
        }
        if (Txt_Console_Caption() != QStringLiteral("TNuntio component")) ++failures;
        std::exit(failures == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Texts are compared character for character, with blanks at the ends and the spelling included,
// so a change of wording in the catalogue must be repeated here.
TEST(Catalogue, TextsInEachLanguageAsWritten) {
  const struct {
    TLanguageNuntio FLanguage;
    TCatalogueEntry FEntry;
    const char* FText;
  } cases[] = {
      {TL_Portugues_BR, TCatalogueEntry::Txt_Number_Invalid, "Número inválido"},
      {TL_Portugues_BR, TCatalogueEntry::Txt_Memory_Load, "Mémoria Carregada: "},
      {TL_Portugues_BR, TCatalogueEntry::Txt_Net_HeaderName, "Nome \"Variável\":"},
      {TL_Portugues_BR, TCatalogueEntry::Txt_Status_Disconnecting,
       "Desconectado do Servidor de serviço e TNuntio "},
      {TL_English, TCatalogueEntry::Txt_Status_TimeOut, "Unabke to connect (TimeOut)"},
      {TL_English, TCatalogueEntry::Txt_QrCode_CancelLogin, "Cancel service server? connection"},
      {TL_English, TCatalogueEntry::Txt_Net_CustomHeaders, " Custom header: "},
      {TL_English, TCatalogueEntry::Txt_Attachment_Folder, "TNuntioAttachment"},
      {TL_English, TCatalogueEntry::Txt_Http_SslLibrariesMissing,
       "Your computer does not have the \"libeay32.dll\" and \"ssleay32.dll\" DLLs. To continue "
       "place the DLLs in the system folder or in the application directory."},
      {TL_Espanol, TCatalogueEntry::Txt_Number_Invalid, "Número inválido"},
      {TL_Espanol, TCatalogueEntry::Txt_Error_Unknown, "Error desconocido"},
      {TL_Espanol, TCatalogueEntry::Txt_Attachment_Folder, "TNuntioAnexos"},
      {TL_Espanol, TCatalogueEntry::Txt_Attachment_FolderError, "Erro ao criar diretório em "},
      {TL_Espanol, TCatalogueEntry::Txt_ShutDown_Confirm, "¿Quieres terminar la aplicación?"},
      {TL_Espanol, TCatalogueEntry::Txt_Net_Port, "Port:"},
      {TL_Farsi, TCatalogueEntry::Txt_Net_Port, "Porta:"},
      {TL_Farsi, TCatalogueEntry::Txt_Console_Caption, "Componente TNuntio Brasil"},
  };
  TTranslatorNuntio translator;
  for (const auto& c : cases) {
    // Each row sets its own language, so rows can be added or moved freely.
    translator.SetTranslator(c.FLanguage);
    EXPECT_EQ(CatalogueText(c.FEntry), QString::fromUtf8(c.FText))
        << CatalogueEntryName(c.FEntry).toStdString() << " in " << int(c.FLanguage);
  }
  translator.SetTranslator(TL_Portugues_BR);
  EXPECT_EQ(Txt_Path_Invalid(), "O caminho %s é inválido");
  // The inserted argument contains a mark of its own, which must stay: arguments are not searched
  // for further marks.
  EXPECT_EQ(FormatCatalogueText(Txt_Path_Invalid(), {"/x/%s"}), "O caminho /x/%s é inválido");
}

// Takes a snapshot of the full catalogue per language, so a forgotten translation shows up as an
// empty text under the entry's name.
TEST(Catalogue, EveryEntryHasATextInEveryLanguageAndFarsiShowsPortuguese) {
  TTranslatorNuntio translator;
  translator.SetTranslator(TL_Portugues_BR);
  const QStringList portuguese = Snapshot();
  translator.SetTranslator(TL_English);
  const QStringList english = Snapshot();
  translator.SetTranslator(TL_Espanol);
  const QStringList spanish = Snapshot();
  translator.SetTranslator(TL_Farsi);
  // Spanish was in force just before, so this passes only if the switch to Farsi actively puts the
  // Portuguese texts in place.
  EXPECT_EQ(Snapshot(), portuguese);
  for (int i = 0; i < nuntio::kCatalogueEntryCount; ++i) {
    const std::string name = CatalogueEntryName(TCatalogueEntry(i)).toStdString();
    EXPECT_FALSE(portuguese[i].isEmpty()) << name;
    EXPECT_FALSE(english[i].isEmpty()) << name;
    EXPECT_FALSE(spanish[i].isEmpty()) << name;
  }
  // Pins the size of the catalogue; adding or removing an entry means changing this number as
  // well.
  EXPECT_EQ(nuntio::kCatalogueEntryCount, 73);

  // English and back restores every Portuguese text.
  translator.SetTranslator(TL_English);
  translator.SetTranslator(TL_Portugues_BR);
  EXPECT_EQ(Snapshot(), portuguese);
}

// The single language methods write over what is already there, whereas SetTranslator gives a full
// set of texts. After the first two calls the memory text reads in Spanish while the GlobalCEF
// text still reads in Portuguese.
TEST(Catalogue, LayeredSwitchAndSingleEntryReplacement) {
  TTranslatorNuntio translator;
  translator.LanguageDefault();
  translator.LanguageEspanol();
  EXPECT_EQ(Txt_Memory_Used(), "Memoria total utilizada por esta aplicación: ");
  EXPECT_EQ(Txt_Component_GlobalCEFMissing().left(28), "Componente GlobalCEFApp não ");
  translator.LanguageFarsi();  // sets nothing
  EXPECT_EQ(Txt_Memory_Used(), "Memoria total utilizada por esta aplicación: ");

  // Replaces one entry without touching the language. The replacement lasts until the next full
  // switch, which writes the entry again.
  TTranslatorNuntio::SetResourceString(TCatalogueEntry::Txt_Net_Save, "Gravar");
  EXPECT_EQ(Txt_Net_Save(), "Gravar");
  translator.SetTranslator(TL_English);
  EXPECT_EQ(Txt_Net_Save(), "Save");
}

TEST(Catalogue, VersionTextsCarryTheConfiguredAddresses) {
  TTranslatorNuntio translator;
  // Set before the language, so that the texts built by the switch already contain these
  // addresses. The version marks stay in the text until FormatCatalogueText fills them.
  SetCatalogueAddresses("https://runtime.test/releases", "https://site.test/");
  translator.SetTranslator(TL_Portugues_BR);
  EXPECT_EQ(Txt_CEF_VersionIncompatible(),
            "Sua versão do CEF4 não é compatível, por favor, atualize suas biblioteca em "
            "https://runtime.test/releases\r\nVersão requerida: %s\r\nVersão identificada: %s");
  translator.SetTranslator(TL_Espanol);
  EXPECT_EQ(Txt_CEF_VersionIncompatible(),
            "Su versión de CEF4 no es compatible, actualice su biblioteca en "
            "https://runtime.test/releases\r\nVersión requerida: %s\r\nVersión  identificada: %s");
  EXPECT_EQ(Txt_Script_ComponentVersionIncompatible(),
            "Su versión del componente TNuntio no es compatible con el nuevo JavaScript, "
            "actualice sus bibliotecas en https://site.test/");
  // A changed setting rebuilds the texts in the language in force.
  SetCatalogueAddresses("https://runtime.test/v2", "https://site.test/v2");
  translator.LanguageEnglish();
  EXPECT_EQ(Txt_Script_ComponentVersionIncompatible(),
            "Your version of TNuntio component is not compatible with the latest JavaScript "
            "version, please update your library at https://site.test/v2");
  // Arguments fill the marks from left to right: 90.0 becomes the required version and 78.3 the
  // identified one.
  EXPECT_EQ(FormatCatalogueText(Txt_CEF_VersionIncompatible(), {"90.0", "78.3"}),
            "Your CEF4 version is not compatible, please update your library at "
            "https://runtime.test/v2\r\nRequired version: 90.0\r\nIdentified version: 78.3");
  // No language call follows, so the next line sees the rebuild done by this call alone. Empty
  // addresses bring back the default site, which also clears the test addresses from the shared
  // catalogue.
  SetCatalogueAddresses({}, {});
  EXPECT_TRUE(Txt_Script_ComponentVersionIncompatible().endsWith(nuntio::kDefaultComponentSiteUrl));
}

// The reader must get a complete text of some language at any moment of a switch. Two successive
// reads may come from different languages; that is allowed and not checked.
TEST(Catalogue, ReaderOnAnotherThreadSeesWholeTextsWhileLanguagesSwitch) {
  TTranslatorNuntio translator;
  // Filled before the reader starts and only read afterwards, so it needs no lock.
  QSet<QString> allowed;
  for (TLanguageNuntio language : {TL_Portugues_BR, TL_English, TL_Espanol}) {
    translator.SetTranslator(language);
    allowed << Txt_Status_Initialized() << Txt_Http_SslLibrariesMissing();
  }
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!stop.load()) {
      if (!allowed.contains(Txt_Status_Initialized())) ++bad;
      if (!allowed.contains(Txt_Http_SslLibrariesMissing())) ++bad;
      ++reads;
    }
  });
  // Goes on past 3000 switches until the reader has made 1000 rounds, so a thread that starts late
  // still overlaps with the switching. The remainder cycles through all four languages; Farsi
  // shows Portuguese, whose texts are in the allowed set.
  for (int i = 0; i < 3000 || reads.load() < 1000; ++i)
    translator.SetTranslator(TLanguageNuntio(i % 4));
  stop = true;
  // The reader uses local variables by reference, so it has to end before they do.
  reader.join();
  EXPECT_EQ(bad.load(), 0);
}
