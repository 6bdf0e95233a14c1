// The PIX tab driven through its widgets, without the main window and without a
// browser: key boxes, input filters, amount entry, generation, files and clipboard.
// Runs in a temporary program folder with the Brazilian locale (decimal comma).

#include "demo/PixTab.h"
#include "BrowserTest.h"

#include "base/DialogService.h"
#include "base/ExePath.h"
#include "hostkit/ConfigFile.h"
#include "pix/PixBuilder.h"
#include "provisioning/ConfigCEF.h"

#include "QRDecode.h"
#include "../pix/BrCodeReader.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Types into the tab's boxes as a person would, then reads the results back from labels, dialogs,
// the saved picture and the clipboard. The fixture puts the tab and its shortcut panel into one
// window, so a widget of either is found by name. Focus matters throughout: a key box hands over
// its key when it is left, and the typing filters see key presses but not setText. Generated codes
// are mostly checked by decoding the picture, which covers the text and the drawing together.
// GDialogs is set by main's callback before the tests run and is cleared in SetUp.
TDialogServiceDouble* GDialogs = nullptr;

// The CPF box's default, the payment norm's sample (its check digits do not hold).
const QString kWorkedKey = QStringLiteral("12345678900");
// The payload of the worked example: key 12345678900, amount 1,90, no description,
// no identifier, merchant "Fulano De Tal", city "SAO PAULO".
const QString kWorkedCode = QStringLiteral(
    "00020126330014br.gov.bcb.pix01111234567890052040000530398654041.905802BR5913Fulano De Tal"
    "6009SAO PAULO62070503***6304E377");

// A file that is missing or unreadable as an image, and a picture without a valid QR code, both
// give an empty string, so a comparison with the expected code fails instead of crashing.
QString DecodePng(const QString& PPath) {
  const QImage VImage = QImage(PPath).convertToFormat(QImage::Format_Grayscale8);
  if (VImage.isNull()) return {};
  const TDecoded VDecoded = DecodeLuminance(VImage.constBits(), VImage.width(), VImage.height(),
                                            static_cast<int>(VImage.bytesPerLine()));
  return VDecoded.Valid ? QString::fromStdString(VDecoded.Bytes) : QString();
}

// Reads what the label shows at this moment, not the saved file. The two can differ: after a
// refusal the label shows an error picture while the file keeps the last good code.
QString DecodePicture(const QLabel* PLabel) {
  const QImage VImage = PLabel->pixmap().toImage().convertToFormat(QImage::Format_Grayscale8);
  const TDecoded VDecoded = DecodeLuminance(VImage.constBits(), VImage.width(), VImage.height(),
                                            static_cast<int>(VImage.bytesPerLine()));
  return VDecoded.Valid ? QString::fromStdString(VDecoded.Bytes) : QString();
}

// Captures what the "?" buttons hand to the desktop.
class TUrlCatcher : public QObject {
  Q_OBJECT
 public:
  // Addresses in the order received, so the test can compare the whole list and notice one that
  // should not have come.
  QList<QUrl> FOpened;
 public slots:
  // QDesktopServices finds this by its name "open", so it has to remain an invokable slot taking
  // one QUrl.
  void open(const QUrl& PUrl) { FOpened << PUrl; }
};

class PixTabTest : public ::testing::Test {
 protected:
  // Builds a fresh tab on an empty folder. LoadConfig is not called here, so the boxes do not hold
  // the stored defaults and tests that need values fill them.
  void SetUp() override {
    ASSERT_TRUE(FFolder.isValid());
    GDialogs->Clear();
    // One window holds both places, as the main window does.
    FHost = std::make_unique<QWidget>();
    auto* VLayout = new QHBoxLayout(FHost.get());
    FTab = new TPixTab(nullptr, FFolder.path());
    // Adding to the layout makes the host the parent of the tab, and so its owner. FTab is only a
    // view of it and must not be used after the host is reset.
    VLayout->addWidget(FTab, 2);
    VLayout->addWidget(FTab->Shortcut(), 1);
    FHost->resize(1100, 500);
    FTab->PresetForShow();
    FHost->show();
    // Being visible is not enough: focus-in and focus-out events need an active window, and the
    // key boxes depend on them.
    ASSERT_TRUE(QTest::qWaitForWindowActive(FHost.get()));
  }

  void TearDown() override { FHost.reset(); }

  template <class T>
  T* Find(const char* PName) const {
    // Searches from the host rather than from the tab, so widgets on the shortcut panel are found
    // too.
    T* VWidget = FHost->findChild<T*>(QString::fromLatin1(PName));
    if (!VWidget) ADD_FAILURE() << "no widget " << PName;
    return VWidget;
  }

  QLineEdit* Edit(const char* PName) const { return Find<QLineEdit>(PName); }

  // click() has no effect on a disabled button, so a test using this before a code exists may see
  // nothing happen.
  void Click(const char* PName) { Find<QPushButton>(PName)->click(); }

  // Focus in, type, focus out: the way a person fills a box.
  void TypeInto(const char* PName, const QString& PText, bool PLeave = true) {
    QLineEdit* VEdit = Edit(PName);
    VEdit->setFocus();
    // Sends real key events, so filters and masks apply. A character that the box refuses is
    // simply missing from the text.
    QTest::keyClicks(VEdit, PText);
    // Leaving is what triggers the exit handler. Focus goes to the amount box, or to the city box
    // when the amount box is the one being filled, since focusing it again would leave nothing.
    if (PLeave)
      Edit("edValorPix") == VEdit ? Edit("edCidade")->setFocus() : Edit("edValorPix")->setFocus();
  }

  void ClearAndType(const char* PName, const QString& PText) {
    // clear() bypasses the key filters, so old text goes in one step and typing starts from an
    // empty box.
    Edit(PName)->clear();
    TypeInto(PName, PText);
  }

  QStringList ShownTexts() const {
    QStringList VTexts;
    for (const TShownDialog& VBox : GDialogs->Shown()) VTexts << VBox.FText;
    return VTexts;
  }

  // The worked example's fields, the key taken from the CPF box.
  void FillWorkedExample() {
    // The CPF page has to be the current one, because a box on a hidden page cannot take the
    // focus.
    Find<QTabWidget>("PagePix")->setCurrentIndex(2);
    ClearAndType("edCPF", kWorkedKey);
    Edit("edValorPix")->clear();
    // The amount box places digits from the right: "1", "9", "0" give 0,01, then 0,19, then 1,90.
    TypeInto("edValorPix", QStringLiteral("190"));
    Edit("edDescritivo")->clear();
    Edit("EdTEXID")->clear();
    ClearAndType("edPagador", QStringLiteral("Fulano De Tal"));
    ClearAndType("edCidade", QStringLiteral("SAO PAULO"));
  }

  // Declared before the host so that it is destroyed after it; the folder still exists while the
  // tab goes away.
  QTemporaryDir FFolder;
  std::unique_ptr<QWidget> FHost;
  TPixTab* FTab = nullptr;
};

// Brackets and hyphens are dropped, then "+55" goes in front unless it already occurs somewhere in
// the text. An empty number therefore yields the bare prefix, not an empty string.
TEST(PixTabFunctions, CleanFoneNumberPrefixesTheCountryOnce) {
  const struct {
    const char* FIn;
    const char* FOut;
  } kCases[] = {
      {"(11)90000-0000", "+5511900000000"},
      {"11900000000", "+5511900000000"},
      {"+55(11)90000-0000", "+5511900000000"},
      {"(21)+559999", "21+559999"},  // "+55" anywhere counts
      {"", "+55"},
  };
  for (const auto& VCase : kCases)
    EXPECT_EQ(CleanFoneNumber(QString::fromLatin1(VCase.FIn)), QString::fromLatin1(VCase.FOut))
        << VCase.FIn;
}

// A typed digit is appended to the digits already present and the result is read as cents: 0,18
// and a 9 make 189 cents, shown as 1,89.
TEST_F(PixTabTest, AmountBoxTypesLikeACashRegister) {
  QLineEdit* VAmount = Edit("edValorPix");
  VAmount->clear();
  VAmount->setFocus();
  QStringList VSeen;
  for (const char VDigit : {'1', '8', '9'}) {
    QTest::keyClick(VAmount, VDigit);
    VSeen << VAmount->text();
  }
  EXPECT_EQ(VSeen,
            (QStringList{QStringLiteral("0,01"), QStringLiteral("0,18"), QStringLiteral("1,89")}));
  // The cursor has to end up behind the last digit, because the box deletes from there on
  // Backspace.
  EXPECT_EQ(VAmount->cursorPosition(), VAmount->text().size());

  // Anything but digits, Backspace and Tab never reaches the text.
  QTest::keyClicks(VAmount, QStringLiteral("a-., "));
  EXPECT_EQ(VAmount->text(), QStringLiteral("1,89"));
  // Backspace reformats first, then the box deletes the last character.
  QTest::keyClick(VAmount, Qt::Key_Backspace);
  EXPECT_EQ(VAmount->text(), QStringLiteral("1,8"));
  // The shortened text 1,8 still counts as the digits 18, so a 5 gives 185 cents and the comma
  // moves back to two places.
  QTest::keyClick(VAmount, '5');
  EXPECT_EQ(VAmount->text(), QStringLiteral("1,85"));
  // 185 followed by six zeros is 185000000 cents.
  QTest::keyClicks(VAmount, QStringLiteral("000000"));
  EXPECT_EQ(VAmount->text(), QStringLiteral("1850000,00"));  // no thousands separators

  // Not a plain edit: nothing happens, the key stays.
  QLabel VLabel;
  QChar VKey = u'7';
  // The key is passed by reference, so the caller can see whether it was consumed; for a label it
  // must come back untouched.
  FormatarComoMoeda(&VLabel, VKey);
  EXPECT_EQ(VKey, QChar(u'7'));
}

// The amount is selected whole and typed again: the code holds the new amount only,
// and both places say which amount that is before anything is sent.
TEST_F(PixTabTest, TypingOverTheSelectedAmountStartsANewOneAndTheCodeSaysIt) {
  FillWorkedExample();
  QLineEdit* VAmount = Edit("edValorPix");
  VAmount->setText(QStringLiteral("1,90"));
  VAmount->setFocus();
  QTest::keyClick(VAmount, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(VAmount->selectedText(), QStringLiteral("1,90"));
  // The comma is filtered out and the first digit replaces the selected text, so the steps are
  // 0,01, 0,12, 1,25 and 12,50. Without the selection rule the old 190 would stay in front of the
  // new digits.
  QTest::keyClicks(VAmount, QStringLiteral("12,50"));
  EXPECT_EQ(VAmount->text(), QStringLiteral("12,50"));
  // A digit with only part of the amount selected still enters from the right.
  VAmount->setSelection(0, 1);
  QTest::keyClick(VAmount, '3');
  EXPECT_EQ(VAmount->text(), QStringLiteral("125,03"));
  VAmount->setText(QStringLiteral("12,50"));

  // Removes the dialogs from filling the form, so the message found next comes from this
  // generation.
  GDialogs->Clear();
  Click("btnGerarPix");
  EXPECT_TRUE(ShownTexts().contains(QStringLiteral("Novo PIX criado com sucesso !\nValor do PIX: R$ 12,50")))
      << ShownTexts().join(QLatin1Char('|')).toStdString();
  for (const char* VName : {"lblValorPix", "lblValorPix2"}) {
    const QLabel* VLabel = Find<QLabel>(VName);
    EXPECT_EQ(VLabel ? VLabel->text() : QString(), QStringLiteral("Valor do PIX: R$ 12,50")) << VName;
  }
  // What a payer's app reads from the picture.
  const TBrCode VRead = ReadBrCode(DecodePicture(Find<QLabel>("QrCodeImg2")));
  ASSERT_TRUE(VRead.FValid) << VRead.FError.toStdString();
  // Field 54 is the amount, written with a point whatever the box shows.
  EXPECT_EQ(VRead.FTop.value(QStringLiteral("54")), QStringLiteral("12.50"));
}

// Keys as people type them into the key boxes reach the code in the directory's form;
// a key of no kind is refused with the builder's message and no code.
TEST_F(PixTabTest, KeyBoxesGiveKeysInTheDirectorysFormOrARefusal) {
  const struct {
    int FPage;
    const char* FBox;
    const char* FTyped;
    const char* FKey;  // nullptr: refused
  } kCases[] = {
      {0, "edEmail", "  Loja@Exemplo.com ", "loja@exemplo.com"},
      {1, "edTelefone", "11987654321", "+5511987654321"},
      {2, "edCPF", "12345678909", "12345678909"},
      {3, "edCnpj", "11222333000181", "11222333000181"},
      {4, "edChaveAleatoria", "123E4567-E89B-12D3-A456-426614174000", "123e4567-e89b-12d3-a456-426614174000"},
      {4, "edChaveAleatoria", "1254a-4545-a4521-1245", nullptr},
      {0, "edEmail", "   ", nullptr},
  };
  // Filled once before the loop; afterwards a case changes just the key, so amount, name and city
  // stay valid and a refusal can only be due to the key.
  FillWorkedExample();
  for (const auto& VCase : kCases) {
    SCOPED_TRACE(VCase.FTyped);
    // The page must be switched before typing, or its box could not get the focus and would never
    // be left.
    Find<QTabWidget>("PagePix")->setCurrentIndex(VCase.FPage);
    ClearAndType(VCase.FBox, QString::fromUtf8(VCase.FTyped));
    GDialogs->Clear();
    FTab->GeraPix(true);
    if (VCase.FKey) {
      // The key is read out of the decoded picture, where subfield 01 of the account field holds
      // it. This shows the trimmed and lower-cased form really reaches a payer, not just the text
      // box.
      const TBrCode VRead = ReadBrCode(DecodePicture(Find<QLabel>("QrCodeImg")));
      ASSERT_TRUE(VRead.FValid) << VRead.FError.toStdString();
      EXPECT_EQ(VRead.FAccount.value(QStringLiteral("01")), QString::fromUtf8(VCase.FKey));
    } else {
      ASSERT_FALSE(ShownTexts().isEmpty());
      // Two wordings are accepted, one for a blank key and one from the builder, since either
      // counts as a refusal.
      EXPECT_TRUE(ShownTexts().first().startsWith(QStringLiteral("Chave Pix não pode ser em branco")) ||
                  ShownTexts().first().startsWith(QStringLiteral("ocorreu um erro: a Chave Pix")))
          << ShownTexts().first().toStdString();
      // A refusal replaces the picture by a QR code of this very text, so the code of the previous
      // case cannot remain on show.
      EXPECT_EQ(DecodePicture(Find<QLabel>("QrCodeImg")).toUtf8(), QStringLiteral("Pix inválido !").toUtf8());
    }
  }
}

TEST_F(PixTabTest, AmountAndCodeUseLatinDigitsInEveryLocale) {
  // Persian writes its own digits and "٫": the box and the code stay Latin.
  const QLocale VBefore;
  // The default locale is process-wide. It changes after the tab was built, so formatting that
  // took its digits from the current default would show up here.
  QLocale::setDefault(QLocale(QLocale::Persian, QLocale::Iran));
  // Restores the locale in its destructor, so it also happens when an assertion leaves the test
  // early; later tests count on the decimal comma of the Brazilian locale.
  struct TRestore {
    QLocale FLocale;
    ~TRestore() { QLocale::setDefault(FLocale); }
  } VRestore{VBefore};
  FillWorkedExample();
  QLineEdit* VAmount = Edit("edValorPix");
  VAmount->clear();
  VAmount->setFocus();
  QStringList VSeen;
  for (const char VDigit : {'1', '8', '9', '0'}) {
    QTest::keyClick(VAmount, VDigit);
    VSeen << VAmount->text();
  }
  EXPECT_EQ(VSeen, (QStringList{QStringLiteral("0,01"), QStringLiteral("0,18"),
                                QStringLiteral("1,89"), QStringLiteral("18,90")}));
  // A box filled under the locale's own digits is read by their values.
  VAmount->setText(QStringLiteral("۱٫۲۳"));
  // The Persian digits stand for 1, 2 and 3, so a 4 makes 1234 cents. Reading them as unknown
  // characters would lose the 123 and give 0,04.
  QTest::keyClick(VAmount, '4');
  EXPECT_EQ(VAmount->text(), QStringLiteral("12,34"));
  Click("btnGerarPix");
  // Field 54 with length 05 and the value 12.34.
  EXPECT_TRUE(Edit("EditResultPix")->text().contains(QStringLiteral("540512.34")))
      << Edit("EditResultPix")->text().toStdString();
}

TEST_F(PixTabTest, KeyBoxesGiveTheKeyWhenLeftAndOnlyThen) {
  auto* VPages = Find<QTabWidget>("PagePix");
  // Mirrors the key currently taken, so it should follow ChavePix() and not the text being typed.
  QLineEdit* VMonitor = Edit("edChavePixMonitor");

  ClearAndType("edEmail", QStringLiteral("loja@exemplo.com"));
  EXPECT_EQ(FTab->ChavePix(), QStringLiteral("loja@exemplo.com"));
  EXPECT_EQ(VMonitor->text(), QStringLiteral("loja@exemplo.com"));

  // Visiting the CPF page without leaving its box keeps the e-mail key.
  VPages->setCurrentIndex(2);
  Edit("edCPF")->clear();
  // false keeps the focus in the box: its digits are typed but not yet handed over.
  TypeInto("edCPF", QStringLiteral("987"), false);
  EXPECT_EQ(FTab->ChavePix(), QStringLiteral("loja@exemplo.com"));

  // Masked boxes: the mask's literals never reach the key.
  VPages->setCurrentIndex(1);
  ClearAndType("edTelefone", QStringLiteral("11900000000"));
  // displayText() includes the brackets and the hyphen of the mask; the key compared next must
  // hold the digits alone, here with +55 in front.
  EXPECT_EQ(Edit("edTelefone")->displayText(), QStringLiteral("(11)90000-0000"));
  EXPECT_EQ(FTab->ChavePix(), QStringLiteral("+5511900000000"));
  VPages->setCurrentIndex(2);
  ClearAndType("edCPF", QStringLiteral("12345678900"));
  EXPECT_EQ(FTab->ChavePix(), QStringLiteral("12345678900"));
  VPages->setCurrentIndex(3);
  ClearAndType("edCnpj", QStringLiteral("12345678000112"));
  EXPECT_EQ(Edit("edCnpj")->displayText(), QStringLiteral("12.345.678/0001-12"));
  EXPECT_EQ(FTab->ChavePix(), QStringLiteral("12345678000112"));
  // 14 characters of key: 77 - 36 - 7 ("PADARIA" is not loaded here: empty description)
  EXPECT_EQ(FTab->TamChave(), 36);
  // The budget is 77 less TamChave(). A key of 14 characters counts as 36, so 22 are overhead,
  // which fits the 18 characters of "0014br.gov.bcb.pix" plus the 4 of "0114". That leaves 41 for
  // the description.
  EXPECT_EQ(FTab->TextoLivre(), 41);
}

// A random key is the longest one used here: 36 characters plus 22 of overhead leave 77 - 58 = 19
// for the description.
TEST_F(PixTabTest, DescriptionStopsAtTheBudget) {
  Find<QTabWidget>("PagePix")->setCurrentIndex(4);
  const QString VRandom = QStringLiteral("123e4567-e89b-12d3-a456-426614174000");  // 36 characters
  ClearAndType("edChaveAleatoria", VRandom);
  ClearAndType("edDescritivo", QStringLiteral("ABCD"));
  // The four letters typed are already counted, because leaving the box brings the budget up to
  // date.
  EXPECT_EQ(FTab->TextoLivre(), 19 - 4);
  EXPECT_EQ(Find<QLabel>("plTextoLivre")->text(), QStringLiteral("15"));

  // Each key press sees the text before it: the budget shown runs one key behind.
  QLineEdit* VDescription = Edit("edDescritivo");
  VDescription->setFocus();
  // With 17 letters in the box a press sees a budget of 2 and is let in; with 18 it sees 1 and is
  // refused. The label therefore stops at 1 and not at 0.
  QTest::keyClicks(VDescription, QStringLiteral("EFGHIJKLMNOPQRSTUVWXYZ"));
  EXPECT_EQ(VDescription->text(),
            QStringLiteral("ABCDEFGHIJKLMNOPQR"));  // 18: budget 1 refuses the 19th
  EXPECT_EQ(Find<QLabel>("plTextoLivre")->text(), QStringLiteral("1"));
  EXPECT_EQ(VDescription->palette().color(QPalette::Text), QColor(Qt::red));
  // Backspace has to pass even when the budget is used up, or the text could never be shortened
  // again.
  QTest::keyClick(VDescription, Qt::Key_Backspace);
  EXPECT_EQ(VDescription->text(), QStringLiteral("ABCDEFGHIJKLMNOPQ"));
}

TEST_F(PixTabTest, FiltersOfMerchantIdentifierAndCity) {
  QLineEdit* VTxid = Edit("EdTEXID");
  VTxid->clear();
  VTxid->setFocus();
  // Letters and digits pass; hyphen, underscore, space and point do not.
  QTest::keyClicks(VTxid, QStringLiteral("A-_ 1."));
  EXPECT_EQ(VTxid->text(), QStringLiteral("A1"));
  // 25 letters arrive at a box already holding "A1". The first 23 fit and the last two are
  // refused.
  QTest::keyClicks(VTxid, QStringLiteral("BCDEFGHIJKLMNOPQRSTUVWXYZ"));
  EXPECT_EQ(VTxid->text().size(), 25);  // the 26th character is refused
  EXPECT_EQ(Find<QLabel>("plTXID")->text(), QStringLiteral("0"));
  QTest::keyClick(VTxid, Qt::Key_Backspace);  // still accepted at 25
  EXPECT_EQ(VTxid->text().size(), 24);

  // FMax is the length at which typing stops and FRedFrom the length a key press must find in the
  // box to turn the text red.
  const struct {
    const char* FBox;
    const char* FCounter;
    int FMax;
    int FRedFrom;
  } kBoxes[] = {{"edPagador", "plMarchant", 25, 10}, {"edCidade", "plCidade", 15, 10}};
  for (const auto& VBox : kBoxes) {
    SCOPED_TRACE(VBox.FBox);
    QLineEdit* VEdit = Edit(VBox.FBox);
    VEdit->clear();
    VEdit->setFocus();
    // Nine characters are typed, so the last press found eight, still below the limit of ten.
    QTest::keyClicks(VEdit, QString(VBox.FRedFrom - 1, u'x'));
    EXPECT_EQ(VEdit->palette().color(QPalette::Text), QColor(Qt::black));
    QTest::keyClicks(VEdit, QStringLiteral("y"));  // the press saw RedFrom - 1 characters
    QTest::keyClicks(VEdit, QStringLiteral("z"));  // this one saw RedFrom
    EXPECT_EQ(VEdit->palette().color(QPalette::Text), QColor(Qt::red));
    // Forty characters overrun either limit, and the hyphens also show that these boxes accept
    // what the identifier box refuses.
    QTest::keyClicks(VEdit, QString(40, u'-'));
    EXPECT_EQ(VEdit->text().size(), VBox.FMax);
    EXPECT_EQ(Find<QLabel>(VBox.FCounter)->text(), QStringLiteral("0"));
  }
}

TEST_F(PixTabTest, GeneratingTheWorkedExampleSavesADecodablePicture) {
  FillWorkedExample();
  Click("btnGerarPix");

  EXPECT_EQ(Edit("EditResultPix")->text(), kWorkedCode);
  EXPECT_EQ(Edit("EditResultPix2")->text(), kWorkedCode);
  EXPECT_EQ(FTab->CRCPIX(), QStringLiteral("E377"));
  // The doubtful key is said beside both copies of the code, not refused.
  for (const char* VName : {"lblAvisoPix", "lblAvisoPix2"}) {
    const QLabel* VLabel = Find<QLabel>(VName);
    ASSERT_TRUE(VLabel) << VName;
    EXPECT_FALSE(VLabel->isHidden()) << VName;
    EXPECT_EQ(VLabel->text(), QStringLiteral("Atenção: a Chave Pix \"12345678900\" não é um CPF "
                                             "válido (dígitos verificadores)"));
  }
  EXPECT_EQ(FTab->QrCodePix() + FTab->CRCPIX(), kWorkedCode);
  EXPECT_EQ(ShownTexts(),
            (QStringList{QStringLiteral("Não é obrigatório mas não deixe este campo em branco !"),
                         QStringLiteral("Novo PIX criado com sucesso !\nValor do PIX: R$ 1,90")}));

  const QString VFile = FFolder.filePath(QStringLiteral("Qrcode.png"));
  EXPECT_EQ(FTab->FilePixQrCode(), VFile);
  EXPECT_EQ(DecodePng(VFile), kWorkedCode);
  const QImage VPicture(VFile);
  // 121 bytes need version 6 at level L (41 modules) + 8 of quiet zone, 3 pixels each.
  EXPECT_EQ(VPicture.size(), QSize(147, 147));
  EXPECT_EQ(VPicture.pixelColor(0, 0), QColor(Qt::white));
  EXPECT_EQ(DecodePicture(Find<QLabel>("QrCodeImg2")), kWorkedCode);
  for (const char* VName : {"btnSalvarQrCode", "btnSalvarQrCode2", "btnEnviarPix", "cbEnviarPix",
                            "btrnCopyQrCodeCode2", "btrnCopyQrCodeImg2", "btnValidar2"})
    EXPECT_TRUE(Find<QWidget>(VName)->isEnabled()) << VName;
  EXPECT_TRUE(Find<QWidget>("cbEnviarPix")->hasFocus());

  // The colours come from the colour boxes.
  Find<QComboBox>("qrsymbolColor")
      ->setCurrentIndex(Find<QComboBox>("qrsymbolColor")->findText(QStringLiteral("Navy")));
  GDialogs->Clear();
  FTab->GeraPix(false);
  EXPECT_TRUE(GDialogs->Shown().isEmpty());
  const QImage VNavy(VFile);
  bool VHasNavy = false;
  for (int VX = 0; VX < VNavy.width() && !VHasNavy; ++VX)
    VHasNavy = VNavy.pixelColor(VX, 12 + 1) == QColor(Qt::darkBlue);
  EXPECT_TRUE(VHasNavy);

  // A key whose check digits hold leaves no warning behind.
  ClearAndType("edCPF", QStringLiteral("12345678909"));
  FTab->GeraPix(false);
  EXPECT_EQ(FTab->CRCPIX(), QStringLiteral("F95E"));
  for (const char* VName : {"lblAvisoPix", "lblAvisoPix2"})
    EXPECT_TRUE(Find<QLabel>(VName)->isHidden()) << VName;
}

TEST_F(PixTabTest, RefusalsLeaveThePreviousCodeAndFile) {
  // Nothing taken yet: the key is empty.
  Click("btnGerarPix");
  EXPECT_EQ(ShownTexts(), QStringList{QStringLiteral("Chave PIX inválida.")});
  // QrCodeFilePath() names the place where the picture would go, whether or not it exists.
  EXPECT_FALSE(QFileInfo::exists(FTab->QrCodeFilePath()));

  FillWorkedExample();
  Edit("edValorPix")->clear();
  GDialogs->Clear();
  Click("btnGerarPix");
  EXPECT_EQ(ShownTexts(), QStringList{QStringLiteral("Valor PIX inválido.")});
  // An empty amount is caught before anything is built, and the focus goes to the box that needs
  // correcting.
  EXPECT_TRUE(Edit("edValorPix")->hasFocus());

  Edit("edValorPix")->setText(QStringLiteral("1,90"));
  Click("btnGerarPix");
  ASSERT_EQ(Edit("EditResultPix")->text(), kWorkedCode);
  // Keeps the bytes of the good picture, since the later comparison must notice a rewritten file
  // even if it decodes to the same text.
  const QByteArray VBefore = [&] {
    QFile VFile(FTab->QrCodeFilePath());
    return VFile.open(QIODevice::ReadOnly) ? VFile.readAll() : QByteArray();
  }();

  // An amount the builder cannot read: its message, then a picture of "Pix inválido !".
  Edit("edValorPix")->setText(QStringLiteral("1,9x"));
  GDialogs->Clear();
  Click("btnGerarPix");
  ASSERT_FALSE(ShownTexts().isEmpty());
  EXPECT_TRUE(ShownTexts().last().startsWith(QStringLiteral("ocorreu um erro: ")))
      << ShownTexts().last().toStdString();
  // The label changes while both result boxes and the file keep the last good code. Someone
  // copying the text after a refusal gets the older code, not the error text.
  EXPECT_EQ(DecodePicture(Find<QLabel>("QrCodeImg")).toUtf8(),
            QStringLiteral("Pix inválido !").toUtf8());
  EXPECT_EQ(Edit("EditResultPix")->text(), kWorkedCode);
  EXPECT_EQ(Edit("EditResultPix2")->text(), kWorkedCode);
  QFile VAfter(FTab->QrCodeFilePath());
  ASSERT_TRUE(VAfter.open(QIODevice::ReadOnly));
  EXPECT_EQ(VAfter.readAll(), VBefore);
}

TEST_F(PixTabTest, AFolderThatRefusesThePictureIsAnErrorNotASuccess) {
  FillWorkedExample();
  // A directory where the picture should be: the write fails.
  ASSERT_TRUE(QDir(FFolder.path()).mkdir(QStringLiteral("Qrcode.png")));
  Click("btnGerarPix");
  ASSERT_FALSE(GDialogs->Shown().isEmpty());
  // The last dialog is the one that counts, as the hint about the empty field may come before it.
  EXPECT_EQ(GDialogs->Shown().last().FKind, TDialogKind::Error);
  for (const QString& VText : ShownTexts())
    EXPECT_FALSE(VText.startsWith(QStringLiteral("Novo PIX criado com sucesso !")));
  // FilePixQrCode() names a picture that was really written, unlike QrCodeFilePath(), so it must
  // be empty after a failed write.
  EXPECT_TRUE(FTab->FilePixQrCode().isEmpty());
}

TEST_F(PixTabTest, SettingsRoundTripWithDigitsOnlyInTheMaskedBoxes) {
  // No file: the defaults, and the counters from them.
  FTab->LoadConfig();
  EXPECT_EQ(FTab->ChavePix(), QString::fromLatin1(nuntio::kCfgDefaultChavePix));
  EXPECT_EQ(Edit("edChavePixMonitor")->text(), QString::fromLatin1(nuntio::kCfgDefaultChavePix));
  EXPECT_EQ(Edit("edValorPix")->text(), QStringLiteral("1,90"));
  EXPECT_EQ(Find<QLabel>("plTXID")->text(), QStringLiteral("19"));   // 25 - "PED001"
  EXPECT_EQ(Find<QLabel>("plCidade")->text(), QStringLiteral("6"));  // 15 - "SAO PAULO"
  // 55 is 77 less the 22 characters of overhead around the key, and 7 is the length of the default
  // description "PADARIA".
  EXPECT_EQ(FTab->TextoLivre(), 55 - QString::fromLatin1(nuntio::kCfgDefaultChavePix).size() - 7);
  EXPECT_EQ(Edit("edTelefone")->displayText(), QStringLiteral("(11)98765-4321"));

  Find<QTabWidget>("PagePix")->setCurrentIndex(3);
  // Typing also leaves the box, so the CNPJ becomes the current key and is stored under edChavePix
  // below as well as in its own entry.
  ClearAndType("edCnpj", QStringLiteral("11222333000181"));
  ClearAndType("edCidade", QStringLiteral("RIO"));
  FTab->SaveConfig();

  // Reads the file through a separate object, so the values come from disk and not from the tab.
  // Entry names include the colon, and "EdCNPJ:" is spelled differently from the widget edCnpj.
  const TConfigFile VFile(FFolder.path());
  EXPECT_EQ(VFile.readConfigFile(QStringLiteral("EdCNPJ:"), {}), QStringLiteral("11222333000181"));
  EXPECT_EQ(VFile.readConfigFile(QStringLiteral("edTelefone:"), {}), QStringLiteral("11987654321"));
  EXPECT_EQ(VFile.readConfigFile(QStringLiteral("edChavePix:"), {}),
            QStringLiteral("11222333000181"));
  EXPECT_EQ(VFile.readConfigFile(QStringLiteral("edCidade:"), {}), QStringLiteral("RIO"));

  // A longer text in the file than typing allows is shown whole.
  VFile.writeConfigFile(QStringLiteral("edCidade:"), QStringLiteral("SAO JOSE DOS CAMPOS"));
  // A second tab on the same folder acts as the next program start. It belongs to no window, so
  // its widgets are looked up from the tab itself.
  TPixTab VOther(nullptr, FFolder.path());
  VOther.LoadConfig();
  EXPECT_EQ(VOther.ChavePix(), QStringLiteral("11222333000181"));
  EXPECT_EQ(VOther.findChild<QLineEdit*>(QStringLiteral("edCnpj"))->displayText(),
            QStringLiteral("11.222.333/0001-81"));
  EXPECT_EQ(VOther.findChild<QLineEdit*>(QStringLiteral("edCidade"))->text(),
            QStringLiteral("SAO JOSE DOS CAMPOS"));
  // 15 less the 19 characters of the name: the counter goes below zero instead of the stored text
  // being cut.
  EXPECT_EQ(VOther.findChild<QLabel*>(QStringLiteral("plCidade"))->text(), QStringLiteral("-4"));
}

TEST_F(PixTabTest, CopyButtonsAndTheDecoderPage) {
  FillWorkedExample();
  FTab->GeraPix(false);
  GDialogs->Clear();

  Click("btrnCopyQrCodeCode2");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), kWorkedCode);
  // The code is also selected in the first result box, although the button pressed is the one on
  // the other panel.
  EXPECT_EQ(Edit("EditResultPix")->selectedText(), kWorkedCode);

  Click("btrnCopyQrCodeImg");
  const QImage VCopied = QGuiApplication::clipboard()->image();
  // The copied image has the size of the whole label, margins included, so it is decoded again to
  // prove that the code is still readable.
  EXPECT_EQ(VCopied.size(), Find<QLabel>("QrCodeImg")->size());
  const QImage VGrey = VCopied.convertToFormat(QImage::Format_Grayscale8);
  const TDecoded VDecoded = DecodeLuminance(VGrey.constBits(), VGrey.width(), VGrey.height(),
                                            static_cast<int>(VGrey.bytesPerLine()));
  EXPECT_EQ(QString::fromStdString(VDecoded.Bytes), kWorkedCode);
  EXPECT_EQ(
      ShownTexts(),
      (QStringList{
          QStringLiteral("Código Pix Copiado para Área de Transferência"),
          QStringLiteral("Imagem do QrCode copiado com sucesso.\n Cole em seu chat no Whatsapp")}));

  TUrlCatcher VCatcher;
  QDesktopServices::setUrlHandler(QStringLiteral("https"), &VCatcher, "open");
  // The file scheme is caught too, so a file address that got through would land in the list and
  // fail the test rather than open something.
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &VCatcher, "open");
  GlobalCEFApp->IniFile()->WriteString(QString::fromUtf16(nuntio::kSecAddresses),
                                       QStringLiteral("Validador PIX"),
                                       QStringLiteral("https://decoder.example/pix"));
  Click("btnValidar2");
  // Anything but a web address in the setting is not handed to the desktop.
  GlobalCEFApp->IniFile()->WriteString(QString::fromUtf16(nuntio::kSecAddresses),
                                       QStringLiteral("Validador PIX"),
                                       QStringLiteral("file:///bin/sh"));
  Click("btnValidar");
  // Handlers are registered for the whole process, so they are removed before the local catcher
  // goes out of scope.
  QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
  // One entry for two clicks: the https address passed and the file address was dropped.
  EXPECT_EQ(VCatcher.FOpened, QList<QUrl>{QUrl(QStringLiteral("https://decoder.example/pix"))});
}

TEST_F(PixTabTest, SendingWithoutANumberAsksForOne) {
  FillWorkedExample();
  FTab->GeraPix(false);
  GDialogs->Clear();
  // The missing number is noticed before any sending, so this works without a web client behind
  // the tab.
  Click("btnEnviarPix");
  EXPECT_EQ(ShownTexts(), QStringList{QStringLiteral("Informe um númwro para envio do PIX")});
  EXPECT_TRUE(Find<QWidget>("cbEnviarPix")->hasFocus());
}

}  // namespace

int main(int argc, char** argv) {
  TBrowserTestSetup VSetup;
  VSetup.ExeName = QStringLiteral("tnuntio-demo");
  // No page is loaded in these tests, so its script is not needed in the program folder.
  VSetup.CopyPageScript = false;
  VSetup.ApplicationName = QStringLiteral("Demo TNuntio");
  // The expected texts such as "1,90" depend on the decimal comma of this locale.
  VSetup.Locale = QLocale(QLocale::Portuguese, QLocale::Brazil);
  return RunBrowserTests(argc, argv, VSetup, [] { GDialogs = &TestDialogs(); });
}

#include "PixTabTest.moc"
