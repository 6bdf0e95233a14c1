/*
 * Builds the page on which a PIX payment code is composed, drawn as a QR picture, saved and sent,
 * plus a smaller copy of its result side for another container of the window. Leaving a key box
 * makes its text the current key, and an event filter formats or limits what is typed in the other
 * boxes. Generating runs from the boxes through the payload builder to checksum, picture and file,
 * and then fills the copy and enables sending. Sending needs a code generated first, because it
 * uses the file that step wrote. Button handlers run inside TfrmPrincipal::Guard, so helpers may
 * report failure by throwing.
 */
#include "demo/PixTab.h"

#include "base/DialogService.h"
#include "base/ExePath.h"
#include "component/Nuntio.h"
#include "demo/Principal.h"
#include "hostkit/ConfigFile.h"
#include "pix/PixBuilder.h"
#include "provisioning/ConfigCEF.h"
#include "qrcode/MQrcode.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImageWriter>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

// The key-press handlers compare with this value to let a deletion through when a box is full;
// otherwise a full box could not be shortened from the keyboard.
constexpr QChar kBackspace = u'\b';

// A red line under a code box; shown only while it has something to say.
QLabel* NewWarningLabel(QWidget* PParent, const QString& PName) {
  auto* VLabel = new QLabel(PParent);
  VLabel->setObjectName(PName);
  VLabel->setWordWrap(true);
  VLabel->setStyleSheet(QStringLiteral("color: #b00000;"));
  VLabel->hide();
  return VLabel;
}

// An empty text hides the label, so passing the current warning, empty or not, also removes the
// one left by an earlier code.
void ShowWarning(QLabel* PLabel, const QString& PText) {
  PLabel->setText(PText);
  PLabel->setVisible(!PText.isEmpty());
}
// Stands for Tab and Shift+Tab alike, so that the amount box can tell a move to another box from a
// character it has to refuse.
constexpr QChar kTab = u'\t';

QString Txt(const char16_t* PText) { return QString::fromUtf16(PText); }

// Keeps ASCII digits and drops the rest, such as the punctuation an input mask leaves in the text:
// "(11) 98765-4321" gives "11987654321". Digits of other scripts are dropped as well.
QString DigitsOnly(const QString& PText) {
  QString VDigits;
  for (QChar VChar : PText)
    if (VChar >= u'0' && VChar <= u'9') VDigits += VChar;
  return VDigits;
}

// The character a key press would insert, as the box's key-press handlers see it;
// a null QChar for keys that insert nothing (arrows, Delete, function keys).
QChar PressedChar(const QKeyEvent* PEvent) {
  // Backspace and Tab are recognised by key code before the text is looked at, because the text of
  // such keys can be empty (Shift+Tab) and would then pass for a key that inserts nothing.
  if (PEvent->key() == Qt::Key_Backspace) return kBackspace;
  if (PEvent->key() == Qt::Key_Tab || PEvent->key() == Qt::Key_Backtab) return kTab;
  const QString VText = PEvent->text();
  return VText.isEmpty() ? QChar() : VText.at(0);
}

// Made without a parent; the grid it is added to hands it to the page. The "99" stands until
// UpdateCounters or a key press writes the real remainder.
QLabel* NewCounter(const QString& PName) {
  auto* VPanel = new QLabel(QStringLiteral("99"));
  VPanel->setObjectName(PName);
  VPanel->setToolTip(QStringLiteral("Restando"));
  VPanel->setAlignment(Qt::AlignCenter);
  VPanel->setMinimumWidth(28);
  // Without this the label does not paint its background and the yellow set in the palette below
  // stays invisible.
  VPanel->setAutoFillBackground(true);
  QPalette VPalette = VPanel->palette();
  VPalette.setColor(QPalette::Window, QColor(Qt::yellow));
  VPalette.setColor(QPalette::WindowText, QColor(Qt::black));
  VPanel->setPalette(VPalette);
  return VPanel;
}

// Works on a copy of the box's own palette, so its other colours are kept; the role is set for the
// active, inactive and disabled states together.
void SetTextColour(QLineEdit* PEdit, bool PRed) {
  QPalette VPalette = PEdit->palette();
  VPalette.setColor(QPalette::Text, PRed ? QColor(Qt::red) : QColor(Qt::black));
  PEdit->setPalette(VPalette);
}

// PresetForShow finds entries by these names, so renaming "Black" or "White" here needs the same
// change there. A combo box selects the first item it receives, so both colour boxes stand at
// Black until that preset runs.
QComboBox* NewColourBox(const QString& PName) {
  auto* VBox = new QComboBox;
  VBox->setObjectName(PName);
  static const struct {
    const char* FName;
    Qt::GlobalColor FColor;
  } kColours[] = {{"Black", Qt::black},      {"Maroon", Qt::darkRed},  {"Green", Qt::darkGreen},
                  {"Olive", Qt::darkYellow}, {"Navy", Qt::darkBlue},   {"Purple", Qt::darkMagenta},
                  {"Teal", Qt::darkCyan},    {"Gray", Qt::darkGray},   {"Silver", Qt::lightGray},
                  {"Red", Qt::red},          {"Lime", Qt::green},      {"Yellow", Qt::yellow},
                  {"Blue", Qt::blue},        {"Fuchsia", Qt::magenta}, {"Aqua", Qt::cyan},
                  {"White", Qt::white}};
  for (const auto& VColour : kColours) {
    QPixmap VSwatch(12, 12);
    VSwatch.fill(VColour.FColor);
    // The colour travels as the item's data, which is what ChosenColour reads; the name and the
    // swatch are for display.
    VBox->addItem(QIcon(VSwatch), QString::fromLatin1(VColour.FName), QColor(VColour.FColor));
  }
  return VBox;
}

// With no entry selected the data is an invalid variant, which converts to an invalid QColor, and
// PDefault is used instead.
QColor ChosenColour(const QComboBox* PBox, Qt::GlobalColor PDefault) {
  const QColor VColour = PBox->currentData().value<QColor>();
  return VColour.isValid() ? VColour : QColor(PDefault);
}

}  // namespace

// Strips brackets and hyphens but not spaces, then puts "+55" in front unless the text already
// contains it: "11987654321" becomes "+5511987654321".
QString CleanFoneNumber(const QString& mFone) {
  QString VFone = mFone;
  VFone.remove(u'(').remove(u')').remove(u'-');
  if (!VFone.contains(QStringLiteral("+55"))) VFone.prepend(QStringLiteral("+55"));
  return VFone;
}

static QString SeparadorDecimal() {
  // The locale's separator when it is one the builder reads in every locale; a locale
  // with another one (Persian "٫") gets the comma.
  const QString VPoint = QLocale().decimalPoint();
  return VPoint == QStringLiteral(".") ? VPoint : QStringLiteral(",");
}

// Expects a non-negative amount. The cents are padded to two digits: 1234 gives "12,34" and 5
// gives "0,05", where an unpadded "0,5" would read as fifty cents.
static QString FormataCentavos(qint64 PCents) {
  // Latin digits whatever the locale: the builder and the code read nothing else.
  return QString::number(PCents / 100) + SeparadorDecimal() +
         QStringLiteral("%1").arg(PCents % 100, 2, 10, QLatin1Char('0'));
}

// Key is both input and answer: a null QChar on return tells the caller to discard the key press.
// The box is treated as a row of digits whose last two are cents, so a typed digit enters at the
// right end wherever the cursor stands.
void FormatarComoMoeda(QObject* Componente, QChar& Key) {
  auto* VEdit = qobject_cast<QLineEdit*>(Componente);
  if (!VEdit) return;
  const bool VDigit = Key >= u'0' && Key <= u'9';
  if (!VDigit && Key != kBackspace && Key != kTab) {
    Key = QChar();
    return;
  }
  QString VText = VEdit->text();
  // A digit typed over the whole amount (selected with the mouse or Ctrl+A) starts a
  // new one, as typing over a selection does in any box.
  if (VText.isEmpty() || (VDigit && VEdit->hasSelectedText() && VEdit->selectedText() == VText))
    VText = QStringLiteral("0,00");
  // Appending the digit and then dropping the separators shifts the amount one place: "1,23" and
  // '4' give "1,234", then "1234", shown as "12,34". From an empty box, '5' gives "0,005" after
  // the "0,00" start, that is 5 cents, "0,05".
  if (VDigit) VText += Key;
  VText.remove(u'.').remove(u',').remove(QLocale().decimalPoint());
  VText = VText.trimmed();
  // Digits of any script count by their value (a box filled under another locale).
  bool VOk = !VText.isEmpty() && VText.size() <= 17;
  qint64 VCents = 0;
  for (QChar VChar : VText) {
    const int VValue = VChar.digitValue();
    if (VValue < 0) {
      VOk = false;
      break;
    }
    VCents = VCents * 10 + VValue;
  }
  // Beyond 10^15 cents the amount is past anything a code carries.
  if (VOk && VCents < 1'000'000'000'000'000LL) {
    // Runs for Backspace too, before the box deletes its last character: "12,3" is first rewritten
    // as "1,23" and then loses the 3. A digit that would pass the limit leaves the old amount
    // standing.
    VEdit->setText(FormataCentavos(VCents));
    VEdit->end(false);
  }
  // An accepted digit is already in the text set above, so letting its key press through would
  // insert it twice. Backspace and Tab on a readable amount go on to the box, which carries them
  // out itself.
  if (VDigit || !VOk) Key = QChar();
}

// ---------------------------------------------------------------- construction

TPixTab::TPixTab(QWidget* parent, const QString& PExeFolder)
    : QWidget(parent), FExeFolder(PExeFolder.isEmpty() ? TExePath::ExeFolder() : PExeFolder) {
  setObjectName(QStringLiteral("PixTab"));
  BuildPage();
  BuildShortcut();
}

TPixTab::~TPixTab() {
  // The copy usually lives in another container of the window; it must not outlive the
  // handlers it calls.
  delete FShortcut.data();
}

// Shared by the page and its copy, so both buttons of a pair can name the same handler. The member
// pointer is captured by value because the lambda outlives this call.
QPushButton* TPixTab::NewButton(QWidget* PParent, const QString& PName, const QString& PCaption,
                                void (TPixTab::*PHandler)()) {
  auto* VButton = new QPushButton(PCaption, PParent);
  VButton->setObjectName(PName);
  // With the tab as context object the connection ends when the tab is destroyed. Guard turns an
  // exception from the handler into the error box instead of letting it run into Qt's event code.
  connect(VButton, &QPushButton::clicked, this,
          [this, PHandler] { TfrmPrincipal::Guard([&] { (this->*PHandler)(); }); });
  return VButton;
}

void TPixTab::BuildPage() {
  auto* VMain = new QHBoxLayout(this);

  auto* VLeft = new QVBoxLayout;
  PagePix = new QTabWidget;
  PagePix->setObjectName(QStringLiteral("PagePix"));
  PagePix->setFocusPolicy(Qt::StrongFocus);
  // Makes one tab with a single key box. A null PMask leaves the text free; with a mask, text()
  // also returns the mask's separators, which is why the masked boxes are read through DigitsOnly.
  auto VKeyPage = [this](const QString& PCaption, const QString& PName, const char* PMask) {
    auto* VPage = new QWidget;
    auto* VLayout = new QVBoxLayout(VPage);
    auto* VEdit = new QLineEdit;
    VEdit->setObjectName(PName);
    if (PMask) VEdit->setInputMask(QString::fromLatin1(PMask));
    // The filter reports the loss of focus, the moment at which eventFilter takes this box's text
    // as the key.
    VEdit->installEventFilter(this);
    VLayout->addWidget(VEdit);
    VLayout->addStretch(1);
    PagePix->addTab(VPage, PCaption);
    return VEdit;
  };
  edEmail = VKeyPage(QStringLiteral("E-Mail"), QStringLiteral("edEmail"), nullptr);
  edTelefone =
      VKeyPage(QStringLiteral("Telefone"), QStringLiteral("edTelefone"), nuntio::kPixMaskTelefone);
  edCPF = VKeyPage(QStringLiteral("CPF"), QStringLiteral("edCPF"), nuntio::kPixMaskCPF);
  edCnpj = VKeyPage(QStringLiteral("CNPJ"), QStringLiteral("edCnpj"), nuntio::kPixMaskCNPJ);
  edChaveAleatoria = VKeyPage(Txt(u"Chave Aleatória"), QStringLiteral("edChaveAleatoria"), nullptr);
  VLeft->addWidget(PagePix);

  auto* VFields = new QGridLayout;
  int VRow = 0;
  // Adds one grid row with label, box and optional counter, and moves VRow on, so the order of the
  // calls is the order on screen. A counter has to exist before the call that places it.
  auto VField = [&](const QString& PLabel, const QString& PName, const QString& PHint,
                    QLabel* PCounter) {
    auto* VEdit = new QLineEdit;
    VEdit->setObjectName(PName);
    if (!PHint.isEmpty()) VEdit->setToolTip(PHint);
    VFields->addWidget(new QLabel(PLabel), VRow, 0);
    VFields->addWidget(VEdit, VRow, 1);
    if (PCounter) VFields->addWidget(PCounter, VRow, 2);
    ++VRow;
    return VEdit;
  };
  edChavePixMonitor =
      VField(QStringLiteral("Chave PIX"), QStringLiteral("edChavePixMonitor"), {}, nullptr);
  // The shown key is derived from the key boxes, so it is not typed here. It is more than a
  // display: GeraPix and the Descritivo handlers read the key back from this box.
  edChavePixMonitor->setReadOnly(true);
  edValorPix = VField(QStringLiteral("Valor PIX"), QStringLiteral("edValorPix"), {}, nullptr);
  edValorPix->setAlignment(Qt::AlignRight);
  plTextoLivre = NewCounter(QStringLiteral("plTextoLivre"));
  edDescritivo = VField(QStringLiteral("Descritivo PIX"), QStringLiteral("edDescritivo"),
                        QStringLiteral("(Des. motivo PIX/Estabeleciomento)"), plTextoLivre);
  plMarchant = NewCounter(QStringLiteral("plMarchant"));
  edPagador = VField(QStringLiteral("Merchant"), QStringLiteral("edPagador"),
                     Txt(u"(Opcional - Anônimo/Merchant)"), plMarchant);
  plTXID = NewCounter(QStringLiteral("plTXID"));
  EdTEXID = VField(QStringLiteral("Identificador"), QStringLiteral("EdTEXID"),
                   QStringLiteral("(Opcional - Cod. Prod/SKU)"), plTXID);
  plCidade = NewCounter(QStringLiteral("plCidade"));
  edCidade =
      VField(Txt(u"Praça"), QStringLiteral("edCidade"), Txt(u"(Opcional - Praça)"), plCidade);
  // These five boxes have their key presses checked in eventFilter before they reach the box; a
  // new box with a limit needs an entry here and a branch there.
  for (QLineEdit* VEdit : {edValorPix, edDescritivo, edPagador, EdTEXID, edCidade})
    VEdit->installEventFilter(this);
  VLeft->addLayout(VFields);

  auto* VColours = new QHBoxLayout;
  qrsymbolColor = NewColourBox(QStringLiteral("qrsymbolColor"));
  qrBGColor = NewColourBox(QStringLiteral("qrBGColor"));
  VColours->addWidget(new QLabel(Txt(u"Símbolo")));
  VColours->addWidget(qrsymbolColor);
  VColours->addWidget(new QLabel(QStringLiteral("Background")));
  VColours->addWidget(qrBGColor);
  cbCheckBox = new QCheckBox(QStringLiteral("Esticar QrCode"));
  cbCheckBox->setObjectName(QStringLiteral("cbCheckBox"));
  VColours->addWidget(cbCheckBox);
  VLeft->addLayout(VColours);
  VLeft->addStretch(1);
  VMain->addLayout(VLeft, 1);

  btnGerarPix = NewButton(this, QStringLiteral("btnGerarPix"), QStringLiteral(">>"),
                          &TPixTab::btnGerarPixClick);
  btnGerarPix->setToolTip(Txt(u"Cria Código PIX"));
  VMain->addWidget(btnGerarPix);

  auto* VRight = new QVBoxLayout;
  QrCodeImg = new QLabel;
  QrCodeImg->setObjectName(QStringLiteral("QrCodeImg"));
  QrCodeImg->setAlignment(Qt::AlignCenter);
  QrCodeImg->setMinimumSize(220, 220);
  VRight->addWidget(QrCodeImg, 1);
  VRight->addWidget(new QLabel(Txt(u"Código PIX")));
  EditResultPix = new QLineEdit(QStringLiteral("Faz um pix"));
  EditResultPix->setObjectName(QStringLiteral("EditResultPix"));
  EditResultPix->setReadOnly(true);
  VRight->addWidget(EditResultPix);
  lblValorPix = new QLabel;
  lblValorPix->setObjectName(QStringLiteral("lblValorPix"));
  VRight->addWidget(lblValorPix);
  lblAvisoPix = NewWarningLabel(this, QStringLiteral("lblAvisoPix"));
  VRight->addWidget(lblAvisoPix);
  auto* VActions = new QHBoxLayout;
  btnSalvarQrCode = NewButton(this, QStringLiteral("btnSalvarQrCode"),
                              QStringLiteral("Salvar QrCode"), &TPixTab::btnSalvarQrCodeClick);
  // Disabled until GerQrCodeImage has drawn a picture, since SaveQrCodeFile throws when there is
  // none.
  btnSalvarQrCode->setEnabled(false);
  btrnCopyQrCodeCode = NewButton(this, QStringLiteral("btrnCopyQrCodeCode"), QStringLiteral("TXT"),
                                 &TPixTab::btrnCopyQrCodeCodeClick);
  btrnCopyQrCodeImg = NewButton(this, QStringLiteral("btrnCopyQrCodeImg"), QStringLiteral("QR"),
                                &TPixTab::btrnCopyQrCodeImgClick);
  btnValidar =
      NewButton(this, QStringLiteral("btnValidar"), QStringLiteral("?"), &TPixTab::btnValidarClick);
  for (QPushButton* VButton : {btnSalvarQrCode, btrnCopyQrCodeCode, btrnCopyQrCodeImg, btnValidar})
    VActions->addWidget(VButton);
  VRight->addLayout(VActions);
  VMain->addLayout(VRight, 1);
}

void TPixTab::BuildShortcut() {
  // Created without a parent so that the host can place it in a container of its own; until then
  // nothing but this tab owns it, and the destructor deletes it.
  auto* VPanel = new QWidget;
  VPanel->setObjectName(QStringLiteral("PixShortcut"));
  FShortcut = VPanel;
  auto* VLayout = new QVBoxLayout(VPanel);
  QrCodeImg2 = new QLabel(VPanel);
  QrCodeImg2->setObjectName(QStringLiteral("QrCodeImg2"));
  QrCodeImg2->setAlignment(Qt::AlignCenter);
  QrCodeImg2->setMinimumSize(120, 120);
  QrCodeImg2->setScaledContents(false);
  VLayout->addWidget(QrCodeImg2, 1);
  EditResultPix2 = new QLineEdit(QStringLiteral("Faz um pix"), VPanel);
  EditResultPix2->setObjectName(QStringLiteral("EditResultPix2"));
  EditResultPix2->setReadOnly(true);
  VLayout->addWidget(EditResultPix2);
  lblValorPix2 = new QLabel(VPanel);
  lblValorPix2->setObjectName(QStringLiteral("lblValorPix2"));
  VLayout->addWidget(lblValorPix2);
  lblAvisoPix2 = NewWarningLabel(VPanel, QStringLiteral("lblAvisoPix2"));
  VLayout->addWidget(lblAvisoPix2);
  auto* VActions = new QHBoxLayout;
  btnSalvarQrCode2 = NewButton(VPanel, QStringLiteral("btnSalvarQrCode2"),
                               QStringLiteral("Salvar QrCode"), &TPixTab::btnSalvarQrCodeClick);
  btrnCopyQrCodeCode2 = NewButton(VPanel, QStringLiteral("btrnCopyQrCodeCode2"),
                                  QStringLiteral("TXT"), &TPixTab::btrnCopyQrCodeCodeClick);
  btrnCopyQrCodeImg2 = NewButton(VPanel, QStringLiteral("btrnCopyQrCodeImg2"), QStringLiteral("QR"),
                                 &TPixTab::btrnCopyQrCodeImgClick);
  btnValidar2 = NewButton(VPanel, QStringLiteral("btnValidar2"), QStringLiteral("?"),
                          &TPixTab::btnValidarClick);
  for (QPushButton* VButton :
       {btnSalvarQrCode2, btrnCopyQrCodeCode2, btrnCopyQrCodeImg2, btnValidar2})
    VActions->addWidget(VButton);
  VLayout->addLayout(VActions);
  auto* VSendRow = new QHBoxLayout;
  VSendRow->addWidget(new QLabel(QStringLiteral("Enviar para o Whats Abaixo "), VPanel));
  VSendRow->addWidget(new QLabel(QStringLiteral("Ex: 5511987654321"), VPanel));
  VLayout->addLayout(VSendRow);
  cbEnviarPix = new QComboBox(VPanel);
  cbEnviarPix->setObjectName(QStringLiteral("cbEnviarPix"));
  cbEnviarPix->setEditable(true);
  // A number confirmed with Enter joins the list in alphabetical order, so it can be picked again
  // for a later code.
  cbEnviarPix->setInsertPolicy(QComboBox::InsertAlphabetically);
  VLayout->addWidget(cbEnviarPix);
  btnEnviarPix = NewButton(VPanel, QStringLiteral("btnEnviarPix"), QStringLiteral("Enviar PIX"),
                           &TPixTab::btnEnviarPixClick);
  VLayout->addWidget(btnEnviarPix);
  // The copy has nothing to show or send yet. GeraPix enables the same eight controls, so a
  // control added to this list belongs in that one too. The element type is spelled out because
  // the pointers are of different classes.
  for (QWidget* VControl : std::initializer_list<QWidget*>{
           QrCodeImg2, EditResultPix2, btnSalvarQrCode2, btrnCopyQrCodeCode2, btrnCopyQrCodeImg2,
           btnValidar2, cbEnviarPix, btnEnviarPix})
    VControl->setEnabled(false);
}

void TPixTab::SetMainSendButton(QPushButton* PButton) {
  // Drops the old button's connections to this tab first; setting the same button twice would
  // otherwise send twice per click. A null PButton just detaches the current one.
  if (btnEnviarQrCode) disconnect(btnEnviarQrCode, nullptr, this, nullptr);
  btnEnviarQrCode = PButton;
  if (PButton)
    connect(PButton, &QPushButton::clicked, this,
            [this] { TfrmPrincipal::Guard([this] { btnEnviarQrCodeClick(); }); });
}

// The name is fixed, so a new code overwrites the picture of the one before, and a file sent later
// holds whatever was saved last.
QString TPixTab::QrCodeFilePath() const {
  return QDir(FExeFolder).filePath(QString::fromLatin1(nuntio::kPixQrCodeFileName));
}

void TPixTab::ShowMessage(const QString& PText) {
  DialogService().ShowMessage(TDialogKind::Information, QString::fromLatin1(Principal::kAppTitle),
                              PText);
}

// ---------------------------------------------------------------- settings

void TPixTab::PresetForShow() {
  // If a name is not found the index becomes -1, no entry is selected, and ChosenColour falls back
  // to black on white.
  qrsymbolColor->setCurrentIndex(qrsymbolColor->findText(QStringLiteral("Black")));
  qrBGColor->setCurrentIndex(qrBGColor->findText(QStringLiteral("White")));
  PagePix->setCurrentIndex(0);
}

void TPixTab::LoadConfig() {
  using namespace nuntio;
  const TConfigFile VFile(FExeFolder);
  auto VRead = [&](const char* PKey, const char* PDefault) {
    return VFile.readConfigFile(QString::fromLatin1(PKey), QString::fromUtf8(PDefault));
  };
  // The key is restored from its own entry rather than from one of the key boxes, because the file
  // does not record which box it came from.
  mChavePix = VRead(kCfgChavePix, kCfgDefaultChavePix);
  edChavePixMonitor->setText(mChavePix);
  edValorPix->setText(VRead(kCfgValorPix, kCfgDefaultValorPix));
  edDescritivo->setText(VRead(kCfgDescritivo, kCfgDefaultDescritivo));
  edPagador->setText(VRead(kCfgPagador, kCfgDefaultPagador));
  EdTEXID->setText(VRead(kCfgTEXID, kCfgDefaultTEXID));
  edCidade->setText(VRead(kCfgCidade, kCfgDefaultCidade));
  // This brings back the text of the last code, not its picture or mFilePixQrCode; in a new
  // session EnviaPix therefore still asks for a code to be generated.
  EditResultPix->setText(VRead(kCfgResultPix, kCfgDefaultResultPix));
  edEmail->setText(VRead(kCfgEmail, kCfgDefaultEmail));
  edTelefone->setText(VRead(kCfgTelefone, kCfgDefaultTelefone));
  edCPF->setText(VRead(kCfgCPF, kCfgDefaultCPF));
  edCnpj->setText(VRead(kCfgCNPJ, kCfgDefaultCNPJ));
  edChaveAleatoria->setText(VRead(kCfgChaveAleatoria, kCfgDefaultChaveAleatoria));
  // Setting text from code raises no key press, so the counters have to be brought up to date
  // here, after the boxes they measure are filled.
  UpdateCounters();
}

void TPixTab::SaveConfig() {
  using namespace nuntio;
  const TConfigFile VFile(FExeFolder);
  auto VWrite = [&](const char* PKey, const QString& PValue) {
    VFile.writeConfigFile(QString::fromLatin1(PKey), PValue);
  };
  // Saves the key as it was taken, before trimming; the display box holds the trimmed form.
  VWrite(kCfgChavePix, mChavePix);
  VWrite(kCfgValorPix, edValorPix->text());
  VWrite(kCfgDescritivo, edDescritivo->text());
  VWrite(kCfgPagador, edPagador->text());
  VWrite(kCfgCidade, edCidade->text());
  VWrite(kCfgResultPix, EditResultPix->text());
  VWrite(kCfgTEXID, EdTEXID->text());
  VWrite(kCfgEmail, edEmail->text());
  // The three masked boxes are stored as bare digits. On loading, the input mask puts the
  // separators back around them.
  VWrite(kCfgTelefone, DigitsOnly(edTelefone->text()));
  VWrite(kCfgCPF, DigitsOnly(edCPF->text()));
  VWrite(kCfgCNPJ, DigitsOnly(edCnpj->text()));
  VWrite(kCfgChaveAleatoria, edChaveAleatoria->text());
}

void TPixTab::UpdateCounters() {
  plTXID->setText(QString::number(nuntio::kPixTxidMax - EdTEXID->text().size()));
  plMarchant->setText(QString::number(nuntio::kPixMerchantMax - edPagador->text().size()));
  plCidade->setText(QString::number(nuntio::kPixCityMax - edCidade->text().size()));
  // The description counter depends on the key as well as on the text, so it goes through the
  // shared calculation instead of a plain limit minus length.
  CalcChaveLivre(mChavePix.trimmed(), edDescritivo->text());
}

// ---------------------------------------------------------------- the key and its budget

void TPixTab::CalcChaveLivre(const QString& Chave, const QString& Livre) {
  edChavePixMonitor->setText(Chave);
  // Key and description share one budget: a phone key such as "+5511987654321" (14 characters)
  // leaves three fewer for the description than an 11-digit CPF. The result is not clamped and
  // goes below zero when the two together are too long.
  mTamChave = Chave.size() + nuntio::kPixTemplateFixed;
  mTextoLivre = nuntio::kPixTemplateBudget - mTamChave - Livre.size();
  plTextoLivre->setText(QString::number(mTextoLivre));
}

// The box left last supplies the key. The stored key, the displayed key and the remaining room
// change together here, so handlers should call this rather than set mChavePix themselves.
void TPixTab::TakeKey(const QString& PKey) {
  mChavePix = PKey;
  CalcChaveLivre(mChavePix.trimmed(), edDescritivo->text());
}

void TPixTab::edEmailExit() { TakeKey(edEmail->text()); }
// The mask's punctuation goes first and the country prefix is added after, because DigitsOnly
// would remove its plus sign: "(11) 98765-4321" ends as "+5511987654321".
void TPixTab::edTelefoneExit() { TakeKey(CleanFoneNumber(DigitsOnly(edTelefone->text()))); }
void TPixTab::edCPFExit() { TakeKey(DigitsOnly(edCPF->text())); }
void TPixTab::edCnpjExit() { TakeKey(DigitsOnly(edCnpj->text())); }
void TPixTab::edChaveAleatoriaExit() { TakeKey(edChaveAleatoria->text()); }
// The key stays the one displayed; taking it again recounts the room with the finished
// description, including the last character typed.
void TPixTab::edDescritivoExit() { TakeKey(edChavePixMonitor->text()); }

bool TPixTab::edDescritivoKeyPress(QChar Key) {
  // Runs before the key reaches the box, so the room left is that of the text without the new
  // character.
  TakeKey(edChavePixMonitor->text());
  // Returning true discards the key. Typing stops while one character of room remains, and a
  // negative remainder blocks it as well; Backspace still passes so the text can be shortened.
  if (mTextoLivre <= 1 && Key != kBackspace) return true;
  // Compares the length written with the room left less five. With 40 characters for the
  // description, 17 written leave 23 and stay black (17 is not above 18), while 18 leave 22 and
  // turn red (18 is above 17).
  SetTextColour(edDescritivo, edDescritivo->text().size() > mTextoLivre - 5);
  return false;
}

bool TPixTab::LimitedKeyPress(QLineEdit* PEdit, QLabel* PCounter, QChar Key, int PMax,
                              int PRedFrom) {
  // The length is taken before the key acts. With PRedFrom 10 the text therefore turns red on the
  // key press that finds ten characters already there.
  const int VLength = PEdit->text().size();
  PCounter->setText(QString::number(PMax - VLength));
  if (VLength >= PMax && Key != kBackspace) return true;
  SetTextColour(PEdit, VLength >= PRedFrom && VLength <= PMax);
  return false;
}

bool TPixTab::eventFilter(QObject* watched, QEvent* event) {
  // Handled for the key boxes and the description; the event then goes on, as the box needs it
  // too. Where a clicked button takes the focus, this runs before the click handler, so the
  // generate button finds the current key.
  if (event->type() == QEvent::FocusOut) {
    TfrmPrincipal::Guard([&] {
      if (watched == edEmail)
        edEmailExit();
      else if (watched == edTelefone)
        edTelefoneExit();
      else if (watched == edCPF)
        edCPFExit();
      else if (watched == edCnpj)
        edCnpjExit();
      else if (watched == edChaveAleatoria)
        edChaveAleatoriaExit();
      else if (watched == edDescritivo)
        edDescritivoExit();
    });
    return QWidget::eventFilter(watched, event);
  }
  if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
  const auto* VKeyEvent = static_cast<QKeyEvent*>(event);
  // Selecting and copying the amount stay the box's own; they change no digit.
  if (watched == edValorPix &&
      (VKeyEvent->matches(QKeySequence::SelectAll) || VKeyEvent->matches(QKeySequence::Copy)))
    return QWidget::eventFilter(watched, event);
  QChar VKey = PressedChar(VKeyEvent);
  // Has to come before the checks below: FormatarComoMoeda would leave a null character null,
  // which reads as a discard, and the arrow keys and Delete would stop working in the amount box.
  if (VKey.isNull()) return QWidget::eventFilter(watched, event);
  bool VDiscard = false;
  if (watched == edValorPix) {
    FormatarComoMoeda(edValorPix, VKey);
    // FormatarComoMoeda has cleared VKey if it used up or refused the key.
    VDiscard = VKey.isNull();
  } else if (watched == edDescritivo) {
    VDiscard = edDescritivoKeyPress(VKey);
  } else if (watched == edPagador) {
    VDiscard = LimitedKeyPress(edPagador, plMarchant, VKey, nuntio::kPixMerchantMax, 10);
  } else if (watched == EdTEXID) {
    // Written as ranges because QChar's own letter test would also admit accented letters and
    // other scripts. A refused character skips LimitedKeyPress, so counter and colour stay as they
    // are.
    const bool VAccepted = VKey == kBackspace || (VKey >= u'0' && VKey <= u'9') ||
                           (VKey >= u'A' && VKey <= u'Z') || (VKey >= u'a' && VKey <= u'z');
    VDiscard = !VAccepted || LimitedKeyPress(EdTEXID, plTXID, VKey, nuntio::kPixTxidMax, 18);
  } else if (watched == edCidade) {
    VDiscard = LimitedKeyPress(edCidade, plCidade, VKey, nuntio::kPixCityMax, 10);
  }
  // True ends the event here and the box does not see the key; otherwise the base class answers
  // and the box handles it normally.
  return VDiscard || QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------- generating

QString TPixTab::MontaPixRapido(const QString& pmChave, const QString& pmDescritivo,
                                const QString& pmValorPix, const QString& pmTXID,
                                const QString& pmMerchant, const QString& pmCidade) {
  const TPixPayloadResult VResult =
      BuildPixPayload(pmChave, pmDescritivo, pmValorPix, pmTXID, pmMerchant, pmCidade);
  // Stored before the result is checked, so that amount and warning belong to this attempt even
  // when it fails. GeraPix displays them.
  mValorCodigo = VResult.FAmount;
  mAvisoCodigo = VResult.FWarning.isEmpty() ? QString()
                                            : QStringLiteral("Atenção: ") + VResult.FWarning;
  // The message is shown here, so the caller need not report again; GeraPix takes an empty return
  // as the sign to stop. The focus moves to the key tabs just when the missing key is the reason.
  if (!VResult.ok()) {
    ShowMessage(VResult.FError);
    if (VResult.FKeyMissing) PagePix->setFocus();
  }
  return VResult.FPayload;
}

void TPixTab::btnGerarPixClick() {
  if (mChavePix.isEmpty()) {
    ShowMessage(Txt(u"Chave PIX inválida."));
    PagePix->setFocus();
    return;
  }
  if (edValorPix->text().isEmpty()) {
    ShowMessage(Txt(u"Valor PIX inválido."));
    edValorPix->setFocus();
    return;
  }
  // Unlike the two checks above this one is advice: there is no return, and the code is generated
  // with the empty description once the message is closed.
  if (edDescritivo->text().isEmpty()) {
    ShowMessage(Txt(u"Não é obrigatório mas não deixe este campo em branco !"));
    edDescritivo->setFocus();
  }
  GeraPix(true);
}

void TPixTab::GeraPix(bool mAviso) {
  QrCodeImg->setScaledContents(cbCheckBox->isChecked());
  mQrCodePix = MontaPixRapido(edChavePixMonitor->text(), edDescritivo->text(), edValorPix->text(),
                              EdTEXID->text(), edPagador->text(), edCidade->text());
  // A refused payload draws the picture of a fixed text, so the previous code's picture does not
  // pass for the new one, and stops before the file is written or the copy is filled.
  if (mQrCodePix.isEmpty()) {
    ShowWarning(lblAvisoPix, {});
    GerQrCodeImage(Txt(nuntio::kPixInvalido));
    return;
  }
  // The checksum covers the complete payload and is appended last, so a later change to mQrCodePix
  // would need it computed again.
  mCRCPIX = PixCrcText(Crc16(mQrCodePix, 0x1021, 0xFFFF));
  EditResultPix->setText(mQrCodePix + mCRCPIX);
  // The amount as the code carries it, so a mistyped amount is seen before sending.
  const QString VValor = QStringLiteral("Valor do PIX: R$ ") +
                         QString(mValorCodigo).replace(u'.', SeparadorDecimal());
  lblValorPix->setText(VValor);
  ShowWarning(lblAvisoPix, mAvisoCodigo);
  GerQrCodeImage(EditResultPix->text());
  // Follows the drawing because it writes FPicture. If it throws, the steps below are skipped: the
  // copy is not updated, sending is not enabled and no success is announced.
  SaveQrCodeFile();
  mFilePixQrCode = QrCodeFilePath();

  if (FShortcut) {
    // The first page is the one holding the copy, wherever the host placed it.
    for (QWidget* VChild = FShortcut; VChild && VChild->parentWidget();
         VChild = VChild->parentWidget()) {
      // A QTabWidget keeps its pages in an inner stack, so a page's grandparent is the tab widget.
      // Climbing from the panel, the first ancestor that is a page of such a widget is brought to
      // the front; indexOf rules out widgets that merely sit at that depth.
      if (auto* VTabs = qobject_cast<QTabWidget*>(VChild->parentWidget()->parentWidget());
          VTabs && VTabs->indexOf(VChild) >= 0) {
        VTabs->setCurrentWidget(VChild);
        break;
      }
    }
    QrCodeImg2->setPixmap(QPixmap::fromImage(FPicture));
    EditResultPix2->setText(EditResultPix->text());
    lblValorPix2->setText(VValor);
    ShowWarning(lblAvisoPix2, mAvisoCodigo);
    for (QWidget* VControl : std::initializer_list<QWidget*>{
             QrCodeImg2, EditResultPix2, btnSalvarQrCode2, btnEnviarPix, cbEnviarPix,
             btrnCopyQrCodeCode2, btrnCopyQrCodeImg2, btnValidar2})
      VControl->setEnabled(true);
    cbEnviarPix->setFocus();
  }
  if (btnEnviarQrCode) btnEnviarQrCode->setEnabled(true);
  // Comes last, when file, copy and buttons are ready for use as the box closes. With mAviso false
  // a code is made without this message; errors are still shown.
  if (mAviso) ShowMessage(QStringLiteral("Novo PIX criado com sucesso !\n") + VValor);
}

void TPixTab::GerQrCodeImage(const QString& mText) {
  TQRCode VQRCode;
  VQRCode.SetAutoVersion(true);
  VQRCode.SetPxmag(3);
  VQRCode.SetEmode(2);
  // The colours are read at drawing time, so a different choice in the boxes shows up with the
  // next generated code.
  VQRCode.SetSymbolColor(ChosenColour(qrsymbolColor, Qt::black));
  VQRCode.SetBackColor(ChosenColour(qrBGColor, Qt::white));
  VQRCode.SetCode(mText.toUtf8());
  // copy() gives FPicture pixels of its own, independent of the local encoder object. Saving,
  // copying and the second picture box all use this image.
  FPicture = VQRCode.Bitmap().copy();
  QrCodeImg->setPixmap(QPixmap::fromImage(FPicture));
  btnSalvarQrCode->setEnabled(true);
}

void TPixTab::SaveQrCodeFile() {
  // Throws on failure, with the path in the message, so code after a call can take the file as
  // written. A missing picture is tested before writing because the writer would have no useful
  // error text for it.
  QImageWriter VWriter(QrCodeFilePath(), "png");
  if (FPicture.isNull() || !VWriter.write(FPicture))
    throw std::runtime_error(
        QStringLiteral("%1: %2")
            .arg(QDir::toNativeSeparators(QrCodeFilePath()),
                 FPicture.isNull() ? QStringLiteral("no picture") : VWriter.errorString())
            .toStdString());
}

// ---------------------------------------------------------------- actions

void TPixTab::btnSalvarQrCodeClick() {
  SaveQrCodeFile();
  ShowMessage(QStringLiteral("Imagem do QrCode salva na pasta do programa"));
}

void TPixTab::btrnCopyQrCodeCodeClick() {
  EditResultPix->selectAll();
  // Both TXT buttons lead here and copy from the main box, whose text GeraPix also puts into the
  // copy.
  QGuiApplication::clipboard()->setText(EditResultPix->text());
  ShowMessage(Txt(u"Código Pix Copiado para Área de Transferência"));
}

void TPixTab::btrnCopyQrCodeImgClick() {
  try {
    const QSize VSize = QrCodeImg->size();
    if (VSize.isEmpty()) throw std::runtime_error("the picture box has no size");
    QImage VBitmap(VSize, QImage::Format_RGB32);
    // A new QImage has undefined pixels, so the part the code does not cover must be painted.
    VBitmap.fill(Qt::white);
    {
      // The inner block ends the painter before the image is handed to the clipboard; an image
      // should not be shared while a painter is still active on it.
      QPainter VCanvas(&VBitmap);
      // Drawn unscaled from the top left corner: a code smaller than the box gets white to its
      // right and below, a larger one is cut at the box's size.
      VCanvas.drawImage(0, 0, FPicture);
    }
    QClipboard* VClipboard = QGuiApplication::clipboard();
    VClipboard->clear();
    VClipboard->setImage(VBitmap);
    ShowMessage(
        QStringLiteral("Imagem do QrCode copiado com sucesso.\n Cole em seu chat no Whatsapp"));
  } catch (const std::exception& VError) {
    ShowMessage(QStringLiteral("Erro: ") + QString::fromUtf8(VError.what()));
  }
}

void TPixTab::btnValidarClick() {
  // Without the runtime object the address is empty, has no scheme, and the click does nothing.
  // QUrl lowers the scheme's case, so "HTTPS" matches too.
  const QUrl VUrl(GlobalCEFApp ? GlobalCEFApp->PixValidatorUrl() : QString());
  // The address comes from a settings file: only web addresses are handed to the desktop.
  if (VUrl.scheme() == QLatin1String("http") || VUrl.scheme() == QLatin1String("https"))
    QDesktopServices::openUrl(VUrl);
}

bool TPixTab::EnviaPix(const QString& PNumber) {
  if (!FNuntio) return false;
  FNuntio->Auth(true);
  // The path is empty until a code has been generated in this session, and the file may have been
  // removed since, so both are checked before sending.
  if (mFilePixQrCode.isEmpty() || !QFileInfo(mFilePixQrCode).isFile()) {
    ShowMessage(QStringLiteral("Nenhum PIX gerado: crie o código (>>) antes de enviar."));
    return false;
  }
  // SendFile refuses a bad number or file through the component's error event and
  // returns normally: listen to that event for the call's duration.
  QString VRefusal;
  // Puts the previous handler back on return and on an exception alike. Being declared after
  // VRefusal it is destroyed first, so the temporary handler is gone before the string it refers
  // to.
  struct TRestore {
    TNuntio* FNuntio;
    TOnErroInternal FPrevious;
    ~TRestore() { FNuntio->OnErroAndWarning = FPrevious; }
  } VRestore{FNuntio, FNuntio->OnErroAndWarning};
  FNuntio->OnErroAndWarning = [&VRefusal, VPrevious = VRestore.FPrevious](
                                  QObject* PSender, const QString& PError, const QString& PInfo) {
    // The first error is kept as the reason shown to the user; later ones still reach the previous
    // handler.
    if (VRefusal.isEmpty()) VRefusal = PError;
    if (VPrevious) VPrevious(PSender, PError, PInfo);
  };
  FNuntio->SendFile(PNumber, mFilePixQrCode, EditResultPix->text());
  if (!VRefusal.isEmpty()) {
    DialogService().ShowMessage(TDialogKind::Warning, QString::fromLatin1(Principal::kAppTitle),
                                QStringLiteral("Pix não enviado: ") + VRefusal);
    return false;
  }
  // Means that no error was reported while SendFile ran. An error raised after it returns goes to
  // the restored handler and does not change this answer.
  return true;
}

void TPixTab::btnEnviarPixClick() {
  if (cbEnviarPix->currentText().isEmpty()) {
    cbEnviarPix->setFocus();
    ShowMessage(QStringLiteral("Informe um númwro para envio do PIX"));
    return;
  }
  // The destructor runs after the result message has closed, and also if sending throws, leaving
  // the number selected so that typing replaces it.
  struct TSelectAfter {
    QComboBox* FBox;
    ~TSelectAfter() {
      FBox->lineEdit()->selectAll();
      FBox->setFocus();
    }
  } VSelect{cbEnviarPix};
  if (EnviaPix(cbEnviarPix->currentText())) ShowMessage(QStringLiteral("Pix enviado com sucesso !"));
}

void TPixTab::btnEnviarQrCodeClick() {
  // The recipient box belongs to the main window and could be destroyed while a message box is
  // open; the guarded pointer then reads as null, and the destructor below leaves it alone.
  QPointer<QComboBox> VNumber = Fed_num;
  struct TSelectAfter {
    QPointer<QComboBox>& FBox;
    ~TSelectAfter() {
      if (!FBox) return;
      if (FBox->lineEdit()) FBox->lineEdit()->selectAll();
      FBox->setFocus();
    }
  } VSelect{VNumber};
  if (EnviaPix(VNumber ? VNumber->currentText() : QString()))
    ShowMessage(QStringLiteral("Pix enviado com sucesso !"));
}

// ---------------------------------------------------------------- the window

TPixTab* InstallPixTabs(TfrmPrincipal* PWindow) {
  auto* VTab = new TPixTab(PWindow);
  // The component, the recipient box and the send button are connected before the window receives
  // the page, so its callbacks and clicks find them set.
  VTab->SetNuntio(PWindow->Nuntio());
  VTab->SetMainRecipient(PWindow->RecipientCombo());
  VTab->SetMainSendButton(PWindow->PixSendButton());
  PWindow->InstallPixTab(
      VTab, VTab->Shortcut(),
      [VTab, VFirstShow = true]() mutable {
        // The flag lives in the mutable lambda: the first call sets colours and first tab before
        // loading, later calls load the file again but keep the colours the user chose.
        if (VFirstShow) VTab->PresetForShow();
        VFirstShow = false;
        VTab->LoadConfig();
      },
      [VTab] { VTab->SaveConfig(); });
  return VTab;
}
