/*
 * Keeps the text of every catalogue entry in one immutable table that is replaced as a whole. A
 * reader loads the current table pointer and copies one string out of it without taking the
 * writers' lock. Language switches, address changes and single-entry replacements all go through
 * Rewrite, which copies the current table under that lock, edits the copy and publishes it. The
 * writer state beside the table remembers the language and the two addresses, so the entries built
 * around an address can be rebuilt when either changes.
 */
#include "base/Languages.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

namespace {

constexpr int kCount = nuntio::kCatalogueEntryCount;

struct TCatalogueRow {
  const char16_t* FPortuguese;
  const char16_t* FEnglish;
  const char16_t* FSpanish;
};

// Rows and names expand from the same macro list as TCatalogueEntry, so an entry's enum value is
// its index in both arrays and in FText. Adding or moving an entry in that list keeps them all
// aligned.
constexpr std::array<TCatalogueRow, kCount> kRows{{
#define NUNTIO_CATALOGUE_ROW(name, pt, en, es) {pt, en, es},
    NUNTIO_CATALOGUE(NUNTIO_CATALOGUE_ROW)
#undef NUNTIO_CATALOGUE_ROW
}};

constexpr std::array<const char*, kCount> kNames{{
#define NUNTIO_CATALOGUE_NAME(name, pt, en, es) #name,
    NUNTIO_CATALOGUE(NUNTIO_CATALOGUE_NAME)
#undef NUNTIO_CATALOGUE_NAME
}};

// Readers take a reference to the whole table, so a switch (a new table swapped in at
// once) can never hand them half of an entry or a table half in the old language.
struct TCatalogueTable {
  std::array<QString, kCount> FText;
};
using TTablePtr = std::shared_ptr<const TCatalogueTable>;

std::atomic<TTablePtr>& CurrentTable() {
  // A function-local static is built on first use, in a thread-safe way, so a reader running
  // during static initialisation still finds a table. The pointer is never null.
  static std::atomic<TTablePtr> table{[] {
    auto initial = std::make_shared<TCatalogueTable>();
    initial->FText[std::size_t(TCatalogueEntry::Txt_Console_Caption)] =
        QStringLiteral("TNuntio component");
    return TTablePtr(std::move(initial));
  }()};
  return table;
}

// Writers (main thread in practice) are serialised so a copy-modify-swap never loses
// another writer's change; readers never take this lock.
struct TWriterState {
  std::mutex FLock;
  TLanguageNuntio FLanguage = TL_Portugues_BR;  // language of the two address entries
  QString FRuntimeReleasesUrl = QString::fromLatin1(nuntio::kDefaultRuntimeReleasesUrl);
  QString FComponentSiteUrl = QString::fromLatin1(nuntio::kDefaultComponentSiteUrl);
};

TWriterState& Writer() {
  static TWriterState state;
  return state;
}

// The address is joined in here, while the two "%s" marks stay for FormatCatalogueText: required
// version first, identified version second. An address must hold no "%s" itself, since it stands
// before both marks and would take the first argument.
QString CefVersionText(TLanguageNuntio PLanguage, const QString& PUrl) {
  switch (PLanguage) {
    case TL_English:
      return QStringLiteral("Your CEF4 version is not compatible, please update your library at ") +
             PUrl + QStringLiteral("\r\nRequired version: %s\r\nIdentified version: %s");
    case TL_Espanol:
      return QStringLiteral("Su versión de CEF4 no es compatible, actualice su biblioteca en ") +
             PUrl + QStringLiteral("\r\nVersión requerida: %s\r\nVersión  identificada: %s");
    default:
      return QStringLiteral(
                 "Sua versão do CEF4 não é compatível, por favor, atualize suas biblioteca em ") +
             PUrl + QStringLiteral("\r\nVersão requerida: %s\r\nVersão identificada: %s");
  }
}

QString ComponentVersionText(TLanguageNuntio PLanguage, const QString& PUrl) {
  switch (PLanguage) {
    case TL_English:
      return QStringLiteral(
                 "Your version of TNuntio component is not compatible with the latest "
                 "JavaScript version, please update your library at ") +
             PUrl;
    case TL_Espanol:
      return QStringLiteral(
                 "Su versión del componente TNuntio no es compatible con el nuevo JavaScript, "
                 "actualice sus bibliotecas en ") +
             PUrl;
    default:
      return QStringLiteral(
                 "Sua versão do componente TNuntio não é compatível com o novo JavaScript, por "
                 "favor, atualize suas biblioteca em ") +
             PUrl;
  }
}

// Applies one language's texts onto `PTable` (must hold the lock).
void Overlay(TCatalogueTable& PTable, TLanguageNuntio PLanguage, TWriterState& PState) {
  for (int i = 0; i < kCount; ++i) {
    const TCatalogueRow& row = kRows[i];
    const char16_t* text = nullptr;
    switch (PLanguage) {
      case TL_Portugues_BR:
        text = row.FPortuguese;
        break;
      case TL_English:
        text = row.FEnglish;
        break;
      case TL_Espanol:
        text = row.FSpanish;
        break;
      default:
        break;
    }
    // A null text leaves what the table already holds. Txt_Attachment_Folder has no Spanish text,
    // so it stays "TNuntioAnexos" when Spanish is laid over Portuguese, but "TNuntioAttachment"
    // when laid over English.
    if (text) PTable.FText[i] = QString::fromUtf16(text);
  }
  PTable.FText[std::size_t(TCatalogueEntry::Txt_CEF_VersionIncompatible)] =
      CefVersionText(PLanguage, PState.FRuntimeReleasesUrl);
  PTable.FText[std::size_t(TCatalogueEntry::Txt_Script_ComponentVersionIncompatible)] =
      ComponentVersionText(PLanguage, PState.FComponentSiteUrl);
  // SetCatalogueAddresses reads this later to rebuild the address entries in the same language.
  PState.FLanguage = PLanguage;
}

// Runs `PChange` on a private copy of the table. The lock is held from the load to the store, so
// two writers cannot start from the same table and drop one change. The mutex is not recursive:
// `PChange` must not call anything that ends up here again.
template <class F>
void Rewrite(F&& PChange) {
  TWriterState& state = Writer();
  std::lock_guard lock(state.FLock);
  auto table = std::make_shared<TCatalogueTable>(*CurrentTable().load());
  PChange(*table, state);
  CurrentTable().store(TTablePtr(std::move(table)));
}

void ApplyLanguages(std::initializer_list<TLanguageNuntio> PLanguages) {
  Rewrite([&](TCatalogueTable& table, TWriterState& state) {
    // All languages go onto one copy, in order, so later texts win and the last one becomes the
    // remembered language.
    for (TLanguageNuntio language : PLanguages) Overlay(table, language, state);
  });
}

}  // namespace

QString CatalogueText(TCatalogueEntry PEntry) {
  const auto index = std::size_t(PEntry);
  if (index >= std::size_t(kCount)) return QString();
  // This reference keeps the table alive until the string is copied, even if a writer swaps in
  // another meanwhile.
  const TTablePtr table = CurrentTable().load();
  return table->FText[index];
}

QString CatalogueEntryName(TCatalogueEntry PEntry) {
  const auto index = std::size_t(PEntry);
  return index < std::size_t(kCount) ? QString::fromLatin1(kNames[index]) : QString();
}

QString FormatCatalogueText(const QString& PText, const QStringList& PArgs) {
  QString result;
  result.reserve(PText.size() + 64);
  qsizetype pos = 0;
  int next = 0;
  while (next < PArgs.size()) {
    // The search runs over `PText`, not the result, so a "%s" inside an argument is left alone.
    // For "The path %s is invalid" the mark is at 9: nine characters are copied, then the
    // argument, and `pos` becomes 11 for the tail.
    const qsizetype mark = PText.indexOf(QStringLiteral("%s"), pos);
    if (mark < 0) break;
    result += QStringView(PText).sliced(pos, mark - pos);
    result += PArgs[next++];
    pos = mark + 2;
  }
  result += QStringView(PText).sliced(pos);
  return result;
}

void SetCatalogueAddresses(const QString& PRuntimeReleasesUrl, const QString& PComponentSiteUrl) {
  Rewrite([&](TCatalogueTable& table, TWriterState& state) {
    state.FRuntimeReleasesUrl = PRuntimeReleasesUrl.isEmpty()
                                    ? QString::fromLatin1(nuntio::kDefaultRuntimeReleasesUrl)
                                    : PRuntimeReleasesUrl;
    state.FComponentSiteUrl = PComponentSiteUrl.isEmpty()
                                  ? QString::fromLatin1(nuntio::kDefaultComponentSiteUrl)
                                  : PComponentSiteUrl;
    // Before any language is applied these entries stay empty like all the others.
    const auto cef = std::size_t(TCatalogueEntry::Txt_CEF_VersionIncompatible);
    const auto component = std::size_t(TCatalogueEntry::Txt_Script_ComponentVersionIncompatible);
    if (!table.FText[cef].isEmpty())
      table.FText[cef] = CefVersionText(state.FLanguage, state.FRuntimeReleasesUrl);
    if (!table.FText[component].isEmpty())
      table.FText[component] = ComponentVersionText(state.FLanguage, state.FComponentSiteUrl);
  });
}

void TTranslatorNuntio::SetTranslator(TLanguageNuntio PLanguage) {
  // Built off to the side and swapped in once, so no reader ever sees the Portuguese
  // step in between.
  switch (PLanguage) {
    case TL_English:
      ApplyLanguages({TL_Portugues_BR, TL_English});
      break;
    case TL_Espanol:
      ApplyLanguages({TL_Portugues_BR, TL_Espanol});
      break;
    default:
      ApplyLanguages({TL_Portugues_BR});
      break;
  }
}

void TTranslatorNuntio::LanguageDefault() { ApplyLanguages({TL_Portugues_BR}); }

void TTranslatorNuntio::LanguageEnglish() { ApplyLanguages({TL_English}); }

void TTranslatorNuntio::LanguageEspanol() { ApplyLanguages({TL_Espanol}); }

void TTranslatorNuntio::LanguageFarsi() {}

// The text lives only in the table, so a later overlay replaces it only where that language has a
// text for the entry. An entry outside the catalogue is ignored.
void TTranslatorNuntio::SetResourceString(TCatalogueEntry PEntry, const QString& PText) {
  const auto index = std::size_t(PEntry);
  if (index >= std::size_t(kCount)) return;
  Rewrite([&](TCatalogueTable& table, TWriterState&) { table.FText[index] = PText; });
}
