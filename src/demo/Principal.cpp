/*
 * Builds the demo's main window and ties it to one TNuntio component: buttons call the component,
 * and its answers come back as events that fill the lists, labels and boxes. The constructor lays
 * out the widgets, creates the component, applies its settings, binds the events and then fills
 * the controls. Button actions run under Guard and component events under Handle, so a raised
 * error ends in a message box. Some state lives in the widgets themselves, such as the chosen
 * group in lbl_idGroup; FErrorCount, FIniciando, FDestroying and the queue of unread messages tie
 * calls and events together.
 */
#include "demo/Principal.h"

#include "base/Constant.h"
#include "base/DialogService.h"
#include "base/Diversos.h"
#include "base/ExePath.h"
#include "base/Languages.h"
#include "base/NuntioException.h"
#include "component/Nuntio.h"
#include "console/Console.h"
#include "hostkit/AutoResposta.h"
#include "hostkit/DecryptFile.h"
#include "model/Classes.h"
#include "provisioning/ConfigCEF.h"
#include "provisioning/JS.h"
#include "settings/AdjustNumber.h"
#include "settings/Config.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCompleter>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QTranslator>
#include <QLabel>
#include <QLineEdit>
#include <QFontMetrics>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Addresses of the status bar and the two link buttons live in the runtime settings
// file beside the executable.
QString SiteProduto() { return GlobalCEFApp ? GlobalCEFApp->SiteUrl() : QString(); }
// Read at each click and not when the buttons are built, so an application object that appears
// later is still found; SiteProduto above is read once, for the status bar. The result is empty
// while GlobalCEFApp is null.
QString SiteCursos() { return GlobalCEFApp ? GlobalCEFApp->CoursesUrl() : QString(); }
QString SiteCanal() { return GlobalCEFApp ? GlobalCEFApp->ChannelUrl() : QString(); }

// Splits 0xRRGGBB into its three bytes: 0x25D366 gives red 0x25, green 0xD3 and blue 0x66. Bits
// above the lowest 24 are masked away, so no alpha can be passed this way and the colour is
// opaque.
QColor Rgb(unsigned PValue) { return QColor((PValue >> 16) & 0xFF, (PValue >> 8) & 0xFF, PValue & 0xFF); }

// Labels draw with WindowText and editors with Text, so both roles are set and one helper serves
// lblStatus, Lbl_Avisos and memo_unReadMessage. The palette is copied, changed and set again,
// which leaves the widget's other colours as they are.
void SetTextColor(QWidget *PWidget, const QColor &PColor) {
  QPalette VPalette = PWidget->palette();
  VPalette.setColor(QPalette::WindowText, PColor);
  VPalette.setColor(QPalette::Text, PColor);
  PWidget->setPalette(VPalette);
}

// The pictures of the window are drawn here, so the program carries no image files
// but the auto-reply picture.
QPixmap Badge(const QColor &PColor, const QString &PText, int PSize) {
  // The result is a transparent square with a disc two pixels inside its edges, so the smoothed
  // rim is not cut off. PSize is both width and height in pixels: 16 for the list rows, 32 for the
  // tray, up to 120 on the first page.
  QPixmap VPixmap(PSize, PSize);
  VPixmap.fill(Qt::transparent);
  QPainter VPainter(&VPixmap);
  VPainter.setRenderHint(QPainter::Antialiasing);
  VPainter.setBrush(PColor);
  VPainter.setPen(Qt::NoPen);
  VPainter.drawEllipse(QRectF(2, 2, PSize - 4, PSize - 4));
  VPainter.setPen(Qt::white);
  QFont VFont(QStringLiteral("Tahoma"));
  VFont.setBold(true);
  // The text starts at half of PSize but not under 6 pixels, the floor at which the loop below
  // stops too. With PSize 110 it starts at 55 and loses one pixel at a time until it is at most 82
  // pixels wide (110 * 3 / 4 in whole numbers); with 16 it starts at 8 and has 12 pixels of width.
  // A text still too wide at 6 pixels is drawn as it is.
  VFont.setPixelSize(std::max(6, PSize / 2));
  // Shrink until the text fits the disc.
  while (VFont.pixelSize() > 6 && QFontMetrics(VFont).horizontalAdvance(PText) > PSize * 3 / 4)
    VFont.setPixelSize(VFont.pixelSize() - 1);
  VPainter.setFont(VFont);
  VPainter.drawText(VPixmap.rect(), Qt::AlignCenter, PText);
  return VPixmap;
}

// Sub-objects of a response may be missing; an empty one of the same kind reads as
// "no data".
template <class T>
const T &Ref(const std::unique_ptr<T> &PValue) {
  // One empty T is kept per type and shared by the callers, which is why the result is const. The
  // reference points either at the object behind PValue or at this static, so it must not be used
  // after that object is gone.
  static const T VEmpty;
  return PValue ? *PValue : VEmpty;
}
// The shared pointer is taken by reference and its count is not raised, so the caller's own
// pointer has to stay alive while the result is in use.
template <class T>
const T &Ref(const std::shared_ptr<T> &PValue) {
  static const T VEmpty;
  return PValue ? *PValue : VEmpty;
}

// Column 2 is hidden and holds the caption with "SubItem 2" behind it, as AddRow writes it; the
// click handlers cut their ids out of this text. An empty result means that no row is selected,
// and the callers then return without changing anything.
QString SecondSubItem(QTreeWidget *PList) {
  const QList<QTreeWidgetItem *> VSelected = PList->selectedItems();
  if (VSelected.isEmpty()) return {};
  return VSelected.first()->text(2);
}

// s up to and including its first "@" (everything when there is none).
QString UpToAt(const QString &PText) {
  const qsizetype VAt = PText.indexOf(QLatin1Char('@'));
  return VAt < 0 ? QString() : PText.left(VAt + 1);
}

// A whole value is written without decimals and any other with two: 3.0 gives "3" and 2.5 gives
// "2.50". The cast to qint64 drops the fraction, so the comparison holds just for whole numbers.
QString DecimalText(double PValue) { return QString::number(PValue, 'f', PValue == qint64(PValue) ? 0 : 2); }

}  // namespace

// The order of the steps matters. Widgets come first, because component events write into them.
// The component and its settings are next, and the events are bound after that, so nothing
// reported while the settings are applied reaches this window. FormCreate is last, as it reads the
// component to fill the controls. With an empty PExeFolder, media files and the auto-reply picture
// are handled under the executable's folder.
TfrmPrincipal::TfrmPrincipal(QWidget *parent, const QString &PExeFolder)
    : QMainWindow(parent),
      FExeFolder(PExeFolder.isEmpty() ? TExePath::ExeFolder() : PExeFolder) {
  setObjectName(QStringLiteral("frmPrincipal"));
  // The window hides in the tray while boxes come and go: the last visible window
  // closing must never end the program, which ends on Closed instead.
  QApplication::setQuitOnLastWindowClosed(false);
  BuildWindow();
  // The button handlers were connected before this line and read TNuntio1 when they are clicked,
  // not when they are built. Edt_DDIPDRExit can be called earlier by a focus change and therefore
  // tests for null.
  TNuntio1 = std::make_unique<TNuntio>(this);
  TNuntio1->setObjectName(QStringLiteral("TNuntio1"));
  ApplyStoredSettings();
  BindEvents();
  FormCreate();
}

TfrmPrincipal::~TfrmPrincipal() {
  // From here on events and focus changes must not reach the half-destroyed window.
  FIniciando = true;
  FDestroying = true;
  // Moving the component into a local sets the member to null before destruction starts. An event
  // sent by the dying component is then stopped in Handle, where FDestroying and the null member
  // each suffice. It has to go here, while the widgets that its handlers write to still exist; the
  // base class deletes them afterwards.
  std::unique_ptr<TNuntio> VNuntio = std::move(TNuntio1);
  VNuntio.reset();
  QRCodeBitmap.reset();
}

// Entry for component events, where Guard alone serves the widgets' signals. An event is dropped
// once destruction has begun or the component is gone, because the handlers use TNuntio1 without
// testing it.
void TfrmPrincipal::Handle(const std::function<void()> &PAction) {
  if (FDestroying || !TNuntio1) return;
  Guard(PAction);
}

void TfrmPrincipal::ShowHandlerError(const QString &PText) {
  DialogService().ShowMessage(TDialogKind::Error, QString::fromLatin1(Principal::kAppTitle), PText);
}

// Runs PAction and turns what it throws into a box. TNuntioAbort ends it silently,
// TNuntioException shows its own message and other standard exceptions show their what() text,
// read as UTF-8. Anything not derived from these passes on to the caller. NewButton calls it from
// a lambda that does not capture the window, so this method and ShowHandlerError, which it uses,
// must stay static.
void TfrmPrincipal::Guard(const std::function<void()> &PAction) {
  try {
    PAction();
  } catch (const TNuntioAbort &) {
    // a refused confirmation ends the action without a word
  } catch (const TNuntioException &VError) {
    ShowHandlerError(VError.message());
  } catch (const std::exception &VError) {
    ShowHandlerError(QString::fromUtf8(VError.what()));
  }
}

void TfrmPrincipal::ShowMessage(const QString &PText) {
  DialogService().ShowMessage(TDialogKind::Information, QString::fromLatin1(Principal::kAppTitle), PText);
}

void Principal::NameApplication() {
  // No display name: on X11 Qt appends it to every other window's title ("... — Demo
  // TNuntio"), which the windows' titles never carry and which cuts the short ones.
  QApplication::setApplicationName(QString::fromLatin1(Principal::kAppTitle));
}

// ---------------------------------------------------------------- layout

void TfrmPrincipal::BuildWindow() {
  // The component does not exist yet while this runs, so TNuntio1 may be used here only inside
  // handlers that run later. The pages are created first and added as tabs afterwards: the order
  // of the addTab calls is the order the user sees, and TabSheet1 has to be the first, since
  // FormCreate and FormShow select index 0.
  setWindowTitle(QString::fromLatin1(Principal::kAppTitle));
  setFont(QFont(QStringLiteral("Tahoma"), 8));
  resize(1017, 662);
  // Centres the window on the free area of the primary screen. rect().center() is half the
  // window's size, so subtracting it turns the middle of the screen into the window's top left
  // corner. Without a screen the position is left to the platform.
  if (const QScreen *VScreen = QGuiApplication::primaryScreen())
    move(VScreen->availableGeometry().center() - rect().center());

  auto *VCentral = new QWidget(this);
  auto *VLayout = new QVBoxLayout(VCentral);
  VLayout->setContentsMargins(0, 0, 0, 0);
  VLayout->setSpacing(0);

  PageControl1 = new QTabWidget(VCentral);
  PageControl1->setObjectName(QStringLiteral("PageControl1"));
  TabSheet1 = BuildAutenticacao();
  TabSheet3 = BuildAcoes();
  TabSheet4 = BuildLogs();
  TabSheet2 = BuildGrupos();
  Pix = new QWidget;
  Pix->setObjectName(QStringLiteral("Pix"));
  // The page is empty until InstallPixTab adds the PIX widget. The layout must exist by then, as
  // it is reached through Pix->layout(), which is null on a widget without one. Pnl_PixAtalho is
  // prepared in the same way.
  new QVBoxLayout(Pix);
  PageControl1->addTab(TabSheet1, QStringLiteral("Autenticação / Authentication"));
  PageControl1->addTab(TabSheet3, QStringLiteral("Ações Manuais / Actions"));
  PageControl1->addTab(TabSheet4, QStringLiteral("Logs"));
  PageControl1->addTab(TabSheet2, QStringLiteral("Ações em grupo /  Group actions"));
  PageControl1->addTab(Pix, QStringLiteral("Pix"));
  VLayout->addWidget(PageControl1, 1);

  Lbl_Avisos = new QLabel(QStringLiteral(" "), VCentral);
  Lbl_Avisos->setObjectName(QStringLiteral("Lbl_Avisos"));
  Lbl_Avisos->setContentsMargins(4, 2, 4, 2);
  // Warnings carry values typed or received (numbers, names): shown as written.
  Lbl_Avisos->setTextFormat(Qt::PlainText);
  VLayout->addWidget(Lbl_Avisos);
  setCentralWidget(VCentral);

  auto *VStatusBar = new QStatusBar(this);
  VStatusBar->setObjectName(QStringLiteral("StatusBar1"));
  StatusPanel0 = new QLabel(QStringLiteral("Aplicativo DEMO do componente TNuntio - ") + SiteProduto());
  StatusPanel0->setObjectName(QStringLiteral("StatusBar1Panel0"));
  StatusPanel0->setFixedWidth(640);
  StatusPanel1 = new QLabel(QStringLiteral("Offline"));
  StatusPanel1->setObjectName(QStringLiteral("StatusBar1Panel1"));
  StatusPanel1->setMinimumWidth(50);
  StatusPanel2 = new QLabel(this);
  StatusPanel2->setObjectName(QStringLiteral("StatusBar1Panel2"));
  StatusPanel2->setTextFormat(Qt::PlainText);
  VStatusBar->addWidget(StatusPanel0);
  VStatusBar->addWidget(StatusPanel1);
  VStatusBar->addWidget(StatusPanel2, 1);
  setStatusBar(VStatusBar);

  OpenDialog1 = new QFileDialog(this);
  OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
  // One existing file at a time, which is why the send handler takes just the first selected name.
  OpenDialog1->setFileMode(QFileDialog::ExistingFile);
  OpenDialog1->setNameFilters(
      {QStringLiteral("Imagens (*.jpg *.jpeg *.png *.bmp *.webp *.pdf *.mp4 *.mp3 *.ogg *.rar)"),
       QStringLiteral("Todos os arquivos / All files (*)")});

  // The timer repeats by default; Timer2Timer stops it at its first tick, so a warning is cleared
  // once. Handlers that show a new warning stop and start it, which gives the new text the full
  // kAvisoMs even when the one before was about to be cleared.
  Timer2 = new QTimer(this);
  Timer2->setObjectName(QStringLiteral("Timer2"));
  Timer2->setInterval(Principal::kAvisoMs);
  connect(Timer2, &QTimer::timeout, this, [this] { Timer2Timer(); });

  // Created but not shown: the icon appears in TrayMinimize and is hidden again when the window
  // returns or closes. Its picture also serves as the window's icon.
  TrayIcon1 = new QSystemTrayIcon(Badge(Rgb(Principal::kCorOnline), QStringLiteral("TN"), 32), this);
  TrayIcon1->setObjectName(QStringLiteral("TrayIcon1"));
  TrayIcon1->setToolTip(QString::fromLatin1(Principal::kAppTitle));
  connect(TrayIcon1, &QSystemTrayIcon::activated, this, [this] { TrayIcon1Click(); });
  setWindowIcon(TrayIcon1->icon());
}

// PAction is copied into the connection and runs long after the build method has returned, so a
// lambda passed here must not capture that method's locals by reference. The window is the
// connection's context, and the connection ends with it. The button has no parent yet; it gets one
// from the layout it is added to.
QPushButton *TfrmPrincipal::NewButton(const QString &PName, const QString &PCaption,
                                      const std::function<void()> &PAction) {
  auto *VButton = new QPushButton(PCaption);
  VButton->setObjectName(PName);
  connect(VButton, &QPushButton::clicked, this, [PAction] { Guard(PAction); });
  return VButton;
}

// Rows carry no separate data: their ids are read back from the text of column 2, so the captions,
// AddRow and the click handlers have to be changed together. SingleSelection is what lets the
// handlers take the first selected row as the chosen one.
QTreeWidget *TfrmPrincipal::NewList(const QString &PName) {
  auto *VList = new QTreeWidget;
  VList->setObjectName(PName);
  VList->setColumnCount(3);
  VList->setHeaderHidden(true);
  VList->setRootIsDecorated(false);
  VList->setSelectionBehavior(QAbstractItemView::SelectRows);
  VList->setSelectionMode(QAbstractItemView::SingleSelection);
  VList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  VList->setIconSize(QSize(16, 16));
  // Only the caption is worth reading; the sub-items are where the clicks take
  // their identifiers from.
  VList->setColumnHidden(1, true);
  VList->setColumnHidden(2, true);
  // The caption as wide as its text (scrolled sideways when the list is narrower),
  // never cut off; the hidden sub-items must not stretch instead.
  VList->header()->setStretchLastSection(false);
  VList->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  VList->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  return VList;
}

QWidget *TfrmPrincipal::BuildAutenticacao() {
  auto *VPage = new QWidget;
  VPage->setObjectName(QStringLiteral("TabSheet1"));
  auto *VRow = new QHBoxLayout(VPage);

  // Left panel: start, connection mode, status and logout.
  auto *Panel2 = new QFrame;
  Panel2->setObjectName(QStringLiteral("Panel2"));
  Panel2->setFrameShape(QFrame::StyledPanel);
  Panel2->setFixedWidth(330);
  auto *VLeft = new QVBoxLayout(Panel2);

  SpeedButton1 = new QToolButton;
  SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
  SpeedButton1->setText(QStringLiteral("Iniciar / Start"));
  SpeedButton1->setIcon(Badge(Rgb(Principal::kCorOnline), QStringLiteral("▶"), 48));
  SpeedButton1->setIconSize(QSize(48, 48));
  SpeedButton1->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  connect(SpeedButton1, &QToolButton::clicked, this, [this] { Guard([this] { SpeedButton1Click(); }); });
  VLeft->addWidget(SpeedButton1, 0, Qt::AlignLeft);

  Rdb_FormaConexao = new QGroupBox(QStringLiteral("FormQrCodeType: "));
  Rdb_FormaConexao->setObjectName(QStringLiteral("Rdb_FormaConexao"));
  FFormaConexao = new QButtonGroup(this);
  auto *VRadios = new QVBoxLayout(Rdb_FormaConexao);
  // The position in this list becomes the button's id, and SpeedButton1Click casts that id
  // straight to TFormQrCodeType. The entries must therefore keep the order of the enum.
  const QStringList VItems{QStringLiteral("Ft_Desktop = Formulário Tnuntio"),
                           QStringLiteral("Ft_Http       = Formulário Servidor"),
                           QStringLiteral("Ft_None      = Destino MANUAL")};
  for (int VIndex = 0; VIndex < VItems.size(); ++VIndex) {
    auto *VRadio = new QRadioButton(VItems[VIndex]);
    VRadio->setObjectName(QStringLiteral("Rdb_FormaConexao%1").arg(VIndex));
    FFormaConexao->addButton(VRadio, VIndex);
    VRadios->addWidget(VRadio);
  }
  // Id 1 is the "Ft_Http" entry, the type that ApplyStoredSettings gives to the component, so page
  // and component start out in agreement.
  FFormaConexao->button(1)->setChecked(true);
  VLeft->addWidget(Rdb_FormaConexao);

  lblStatus = new QLabel(QStringLiteral("Offline"));
  lblStatus->setObjectName(QStringLiteral("lblStatus"));
  QFont VStatusFont(QStringLiteral("Tahoma"), 22);
  VStatusFont.setBold(true);
  lblStatus->setFont(VStatusFont);
  lblStatus->setAlignment(Qt::AlignCenter);
  SetTextColor(lblStatus, Rgb(Principal::kCorOffline));
  VLeft->addWidget(lblStatus);

  // The two pictures share one place; only one is visible at a time.
  auto *VPictures = new QWidget;
  auto *VPicturesLayout = new QHBoxLayout(VPictures);
  whatsOn = new QToolButton;
  whatsOn->setObjectName(QStringLiteral("whatsOn"));
  whatsOn->setAutoRaise(true);
  whatsOn->setIcon(Badge(Rgb(Principal::kCorOnline), QStringLiteral("ON"), 110));
  whatsOn->setIconSize(QSize(110, 110));
  whatsOn->setCursor(Qt::PointingHandCursor);
  whatsOn->setVisible(false);
  connect(whatsOn, &QToolButton::clicked, this, [this] { Guard([this] { whatsOnClick(); }); });
  whatsOff = new QLabel;
  whatsOff->setObjectName(QStringLiteral("whatsOff"));
  whatsOff->setPixmap(Badge(QColor(0x9E, 0x9E, 0x9E), QStringLiteral("OFF"), 110));
  VPicturesLayout->addWidget(whatsOn, 0, Qt::AlignCenter);
  VPicturesLayout->addWidget(whatsOff, 0, Qt::AlignCenter);
  VLeft->addWidget(VPictures, 1);

  Label3 = new QLabel;
  Label3->setObjectName(QStringLiteral("Label3"));
  QFont VLabel3Font(QStringLiteral("Tahoma"), 14);
  VLabel3Font.setBold(true);
  Label3->setFont(VLabel3Font);
  Label3->setAlignment(Qt::AlignCenter);
  Label3->setWordWrap(true);
  Label3->setTextFormat(Qt::PlainText);
  Label3->setVisible(false);
  VLeft->addWidget(Label3);

  // In "Ft_None" the host shows the login code itself: it appears here.
  QrCodeManual = new QLabel;
  QrCodeManual->setObjectName(QStringLiteral("QrCodeManual"));
  QrCodeManual->setAlignment(Qt::AlignCenter);
  QrCodeManual->setVisible(false);
  VLeft->addWidget(QrCodeManual);

  SpeedButton3 = new QToolButton;
  SpeedButton3->setObjectName(QStringLiteral("SpeedButton3"));
  SpeedButton3->setText(QStringLiteral("Logout whatsapp"));
  SpeedButton3->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // The enabled state of this button doubles as the record of being online. TNuntio1GetStatus sets
  // it first and then shows or hides the two pictures and the connected number by its isEnabled().
  // It starts disabled, in line with whatsOff being the visible picture.
  SpeedButton3->setEnabled(false);
  connect(SpeedButton3, &QToolButton::clicked, this, [this] { Guard([this] { SpeedButton3Click(); }); });
  VLeft->addWidget(SpeedButton3);
  VRow->addWidget(Panel2);

  // Right panel: settings, number format, links, PIX shortcut.
  auto *Pnl_Config = new QFrame;
  Pnl_Config->setObjectName(QStringLiteral("Pnl_Config"));
  auto *VRight = new QVBoxLayout(Pnl_Config);
  auto *VGroups = new QHBoxLayout;

  auto *Panel3 = new QGroupBox;
  Panel3->setObjectName(QStringLiteral("Panel3"));
  auto *VSettings = new QFormLayout(Panel3);
  // Only digits can be typed, and an empty box is accepted; Edt_DDIPDRExit puts a default in place
  // of an empty text or a number too large for an int. The event filter reports the loss of focus,
  // the moment at which the value goes to the component. The validator belongs to its box and is
  // deleted with it.
  const auto VDigits = [this](const QString &PName) {
    auto *VEdit = new QLineEdit;
    VEdit->setObjectName(PName);
    VEdit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d*")), VEdit));
    VEdit->installEventFilter(this);
    return VEdit;
  };
  LabeledEdit2 = VDigits(QStringLiteral("LabeledEdit2"));
  LabeledEdit1 = VDigits(QStringLiteral("LabeledEdit1"));
  VSettings->addRow(QStringLiteral("Tempo Monitor"), LabeledEdit2);
  VSettings->addRow(QStringLiteral("Tempo Seg."), LabeledEdit1);
  chk_AutoResposta = new QCheckBox(QStringLiteral("Auto Resposta (BOT)"));
  chk_AutoResposta->setObjectName(QStringLiteral("chk_AutoResposta"));
  chk_AutoResposta->installEventFilter(this);
  // The clicked signal, unlike toggled, does not fire on setChecked, so code can set a box without
  // handing the settings over. This box is not among the values that Edt_DDIPDRExit passes on:
  // HandleUnreadMessage reads it directly when a message comes in.
  connect(chk_AutoResposta, &QCheckBox::clicked, this, [this] { Guard([this] { Edt_DDIPDRExit(); }); });
  VSettings->addRow(chk_AutoResposta);
  ComboBox1 = new QComboBox;
  ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
  ComboBox1->installEventFilter(this);
  VSettings->addRow(QStringLiteral("Warning language:"), ComboBox1);
  VGroups->addWidget(Panel3);

  auto *Pnl_FONE = new QGroupBox;
  Pnl_FONE->setObjectName(QStringLiteral("Pnl_FONE"));
  auto *VFone = new QFormLayout(Pnl_FONE);
  Edt_LengDDI = VDigits(QStringLiteral("Edt_LengDDI"));
  Edt_LengDDD = VDigits(QStringLiteral("Edt_LengDDD"));
  Edt_LengFone = VDigits(QStringLiteral("Edt_LengFone"));
  Edt_DDIPDR = VDigits(QStringLiteral("Edt_DDIPDR"));
  VFone->addRow(QStringLiteral("Digitos DDI"), Edt_LengDDI);
  VFone->addRow(QStringLiteral("Digitos DDD"), Edt_LengDDD);
  VFone->addRow(QStringLiteral("Digitos Fone"), Edt_LengFone);
  VFone->addRow(QStringLiteral("DDI Padrão"), Edt_DDIPDR);
  CheckBox4 = new QCheckBox(QStringLiteral("Aceitar + 1 Digito"));
  CheckBox4->setObjectName(QStringLiteral("CheckBox4"));
  CheckBox4->setChecked(true);
  CheckBox4->installEventFilter(this);
  connect(CheckBox4, &QCheckBox::clicked, this, [this] { Guard([this] { Edt_DDIPDRExit(); }); });
  VFone->addRow(CheckBox4);
  VGroups->addWidget(Pnl_FONE);

  Image1 = new QLabel;
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setPixmap(Badge(QColor(0x25, 0x5E, 0x8C), QStringLiteral("TNuntio"), 120));
  VGroups->addWidget(Image1, 0, Qt::AlignCenter);
  VRight->addLayout(VGroups);

  // Holder for the small PIX copy that InstallPixTab may add. It takes the free height of the
  // right panel, so the link buttons stay at the bottom also when nothing is added.
  Pnl_PixAtalho = new QWidget;
  Pnl_PixAtalho->setObjectName(QStringLiteral("Pnl_PixAtalho"));
  new QVBoxLayout(Pnl_PixAtalho);
  VRight->addWidget(Pnl_PixAtalho, 1);

  auto *VLinks = new QHBoxLayout;
  SpeedButton2 = new QToolButton;
  SpeedButton2->setObjectName(QStringLiteral("SpeedButton2"));
  SpeedButton2->setText(QStringLiteral("Cursos do componente / Component video lessons"));
  SpeedButton2->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(SpeedButton2, &QToolButton::clicked, this, [this] { OpenLink(SiteCursos()); });
  SpeedButton4 = new QToolButton;
  SpeedButton4->setObjectName(QStringLiteral("SpeedButton4"));
  SpeedButton4->setText(QStringLiteral("Youtube channel"));
  SpeedButton4->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(SpeedButton4, &QToolButton::clicked, this, [this] { OpenLink(SiteCanal()); });
  VLinks->addWidget(SpeedButton2);
  VLinks->addWidget(SpeedButton4);
  VRight->addLayout(VLinks);
  VRow->addWidget(Pnl_Config, 1);
  return VPage;
}

QWidget *TfrmPrincipal::BuildAcoes() {
  auto *VPage = new QWidget;
  VPage->setObjectName(QStringLiteral("TabSheet3"));
  auto *VRow = new QHBoxLayout(VPage);

  auto *groupEnvioMsg = new QGroupBox;
  groupEnvioMsg->setObjectName(QStringLiteral("groupEnvioMsg"));
  groupEnvioMsg->setFixedWidth(290);
  auto *VLeft = new QVBoxLayout(groupEnvioMsg);
  VLeft->addWidget(new QLabel(QStringLiteral("Destino / Destiny")));
  ed_num = new QComboBox;
  ed_num->setObjectName(QStringLiteral("ed_num"));
  ed_num->setEditable(true);
  ed_num->setInsertPolicy(QComboBox::InsertAlphabetically);
  ed_num->setMaxVisibleItems(3);
  // In an editable combo the inner editor receives the typing, so the filter sits there and not on
  // the combo. eventFilter uses its key releases to mirror the number and leaves this box out of
  // the settings hand-over.
  ed_num->lineEdit()->installEventFilter(this);
  connect(ed_num, &QComboBox::editTextChanged, this, [this] { Guard([this] { ed_numChange(); }); });
  connect(ed_num, &QComboBox::activated, this, [this](int PIndex) { Guard([&] { ed_numSelect(PIndex); }); });
  VLeft->addWidget(ed_num);
  CheckBox5 = new QCheckBox(QStringLiteral("Auto Procurar"));
  CheckBox5->setObjectName(QStringLiteral("CheckBox5"));
  connect(CheckBox5, &QCheckBox::clicked, this, [this] { Guard([this] { Edt_DDIPDRExit(); }); });
  VLeft->addWidget(CheckBox5);
  VLeft->addWidget(new QLabel(QStringLiteral("Texto ou contato(sem @c.us) / Text or contact")));
  mem_message = new QPlainTextEdit;
  mem_message->setObjectName(QStringLiteral("mem_message"));
  VLeft->addWidget(mem_message, 1);
  VLeft->addWidget(new QLabel(QStringLiteral("Video Link")));
  ed_videoLink = new QLineEdit;
  ed_videoLink->setObjectName(QStringLiteral("ed_videoLink"));
  VLeft->addWidget(ed_videoLink);

  // Stacked from the bottom up in the design, so listed here top-down reversed.
  // Its handler belongs to the PIX tab, which connects it (PixSendButton()).
  btnEnviarQrCode = new QPushButton(QStringLiteral("Enviar PIX / QrCode"));
  btnEnviarQrCode->setObjectName(QStringLiteral("btnEnviarQrCode"));
  VLeft->addWidget(btnEnviarQrCode);
  VLeft->addWidget(NewButton(QStringLiteral("btIsConnected"), QStringLiteral("Checar conexão / Check connection"), [this] {
    TNuntio1->Auth(true);
    TNuntio1->CheckIsConnected();
  }));
  // What the person typed in the memo, with its line breaks as the component sends them.
  const auto VTexto = [this] { return AutoResposta::TextoParaEnvio(mem_message->toPlainText()); };
  VLeft->addWidget(NewButton(QStringLiteral("btSendText"), QStringLiteral("Enviar Apenas Texto / Send text"), [this, VTexto] {
    SendButton([this, VTexto] {
      if (!Preenchido(ed_num, Txt_Number_Invalid()) || !Preenchido(mem_message, Txt_Content_Empty())) return;
      TNuntio1->Send(ed_num->currentText(), VTexto(), QString());
    });
  }));
  VLeft->addWidget(NewButton(QStringLiteral("btSendTextAndFile"), QStringLiteral("Enviar Texto e Arquivo / Text and file"), [this, VTexto] {
    if (!Preenchido(ed_num, Txt_Number_Invalid())) return;
    // The file is chosen before SendButton is entered, so a cancelled dialog ends the action
    // without Auth or a send. The file name is copied into the inner action, while number and text
    // are read once the dialog is closed.
    const int VChosen = OpenDialog1->exec();
    // The name box's completer may still show its list over the window.
    for (QCompleter *VCompleter : OpenDialog1->findChildren<QCompleter *>())
      if (VCompleter->popup()) VCompleter->popup()->hide();
    if (VChosen != QDialog::Accepted || OpenDialog1->selectedFiles().isEmpty()) return;
    const QString VFile = OpenDialog1->selectedFiles().constFirst();
    SendButton([this, VFile, VTexto] { TNuntio1->SendFile(ed_num->currentText(), VFile, VTexto()); });
  }));
  VLeft->addWidget(NewButton(QStringLiteral("btSendContact"), QStringLiteral("Enviar contato / Send contact"), [this] {
    SendButton([this] {
      // The memo holds the contact's number here and not a message, hence the number warning for
      // both boxes. The name comes from FNameContact, which listaContatosClick sets together with
      // the memo.
      if (!Preenchido(ed_num, Txt_Number_Invalid()) || !Preenchido(mem_message, Txt_Number_Invalid())) return;
      TNuntio1->SendContact(ed_num->currentText(), mem_message->toPlainText().trimmed(), FNameContact);
    });
  }));
  VLeft->addWidget(NewButton(QStringLiteral("btSendLinkWithPreview"), QStringLiteral("Enviar link prévia / Send link preview"), [this, VTexto] {
    SendButton([this, VTexto] {
      if (!Preenchido(ed_num, Txt_Number_Invalid()) || !Preenchido(ed_videoLink, Txt_Content_Empty()) ||
          !Preenchido(mem_message, Txt_Content_Empty()))
        return;
      TNuntio1->SendLinkPreview(ed_num->currentText(), ed_videoLink->text(), VTexto());
    });
  }));
  VLeft->addWidget(NewButton(QStringLiteral("btSendLocation"), QStringLiteral("Enviar localização / Send location"), [this] {
    SendButton([this] {
      if (!Preenchido(ed_num, Txt_Number_Invalid())) return;
      TNuntio1->SendLocation(ed_num->currentText(), QStringLiteral("-70.4078"), QStringLiteral("25.3789"),
                             QStringLiteral("Segue a localização"));
    });
  }));
  VLeft->addWidget(NewButton(QStringLiteral("btCheckNumber"), QStringLiteral("Verificar número / Check number"), [this] {
    TNuntio1->Auth(true);
    if (!Preenchido(ed_num, Txt_Number_Invalid())) return;
    TNuntio1->NewCheckIsValidNumber(ed_num->currentText());
  }));
  btStatusBat = NewButton(QStringLiteral("btStatusBat"), QStringLiteral("Status da Bateria / Battery status"), [this] {
    TNuntio1->Auth(true);
    TNuntio1->GetBatteryStatus();
  });
  VLeft->addWidget(btStatusBat);
  VRow->addWidget(groupEnvioMsg);

  auto *GroupBox2 = new QGroupBox;
  GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
  GroupBox2->setFixedWidth(285);
  auto *VMiddle = new QVBoxLayout(GroupBox2);
  ed_profileData = new QLineEdit;
  ed_profileData->setObjectName(QStringLiteral("ed_profileData"));
  ed_profileData->setPlaceholderText(QStringLiteral("Inf. Desejada Aqui"));
  ed_profileData->setToolTip(QStringLiteral("Inf. Desejada Aqui"));
  VMiddle->addWidget(ed_profileData);
  VMiddle->addWidget(NewButton(QStringLiteral("btSetProfileName"), QStringLiteral("Alterar Nome / Update profile name"), [this] {
    TNuntio1->Auth(true);
    if (!Preenchido(ed_profileData, Txt_Content_Empty())) return;
    TNuntio1->SetProfileName(ed_profileData->text());
  }));
  VMiddle->addWidget(NewButton(QStringLiteral("btSetProfileStatus"), QStringLiteral("Alterar Status / Update profile status"), [this] {
    TNuntio1->Auth(true);
    if (!Preenchido(ed_profileData, Txt_Content_Empty())) return;
    TNuntio1->SetStatus(ed_profileData->text());
  }));
  const auto VBoldLabel = [](const QString &PName, const QString &PText, int PSize) {
    auto *VLabel = new QLabel(PText);
    VLabel->setObjectName(PName);
    QFont VFont(QStringLiteral("Tahoma"), PSize);
    VFont.setBold(true);
    VLabel->setFont(VFont);
    VLabel->setAlignment(Qt::AlignCenter);
    return VLabel;
  };
  lblNumeroConectado = VBoldLabel(QStringLiteral("lblNumeroConectado"), QStringLiteral("55 11 91234-5678"), 14);
  lblNumeroConectado->setVisible(false);
  lblContactNumber = VBoldLabel(QStringLiteral("lblContactNumber"), QStringLiteral("-"), 14);
  lblContactStatus = VBoldLabel(QStringLiteral("lblContactStatus"), QStringLiteral("-"), 8);
  lblContactStatus->setWordWrap(true);
  // What other people wrote (their status) and identifiers are shown as written.
  for (QLabel *VLabel : {lblNumeroConectado, lblContactNumber, lblContactStatus}) {
    VLabel->setTextFormat(Qt::PlainText);
    VLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  }
  VMiddle->addWidget(lblNumeroConectado);
  VMiddle->addWidget(lblContactNumber);
  VMiddle->addWidget(lblContactStatus);
  VMiddle->addStretch(1);
  VMiddle->addWidget(NewButton(QStringLiteral("btGetStatus"), QStringLiteral("Verificar status / Get status"), [this] {
    TNuntio1->Auth(true);
    if (!Preenchido(ed_num, Txt_Number_Invalid())) return;
    // Tells TNuntio1GetStatusMessage where the answer goes: true writes it to lblContactStatus,
    // false opens a box with id and status. The answer comes as an event, so the flag has to be
    // set before the request.
    FStatus = true;
    TNuntio1->GetStatusContact(ed_num->currentText());
  }));
  VMiddle->addWidget(NewButton(QStringLiteral("btGetSeveralStatus"), QStringLiteral("Vários status / Get several Status"), [this] {
    TNuntio1->Auth(true);
    FStatus = false;
    TNuntio1->GetStatusContact(QStringLiteral("551140040001@c.us"));
    TNuntio1->GetStatusContact(QStringLiteral("551140040002@c.us"));
  }));
  VMiddle->addWidget(NewButton(QStringLiteral("btCleanChat"), QStringLiteral("Limpar Conversa / Clean chat"), [this] {
    TNuntio1->Auth(true);
    if (!Preenchido(ed_num, Txt_Number_Invalid())) return;
    // Kept in a local, so the number named in the question is the number that gets cleaned,
    // whatever happens to the box while the question is open.
    const QString VNumber = ed_num->currentText().trimmed();
    if (!Confirma(FormatCatalogueText(Txt_Demo_ConfirmCleanChat(), {VNumber}))) return;
    TNuntio1->CleanALLChat(VNumber);
  }));
  VMiddle->addWidget(NewButton(QStringLiteral("btnTestCheckNumber"), QStringLiteral("Verificar números / Check several Numbers"), [this] {
    TNuntio1->Auth(true);
    TNuntio1->NewCheckIsValidNumber(QStringLiteral("551140040001@c.us"));
    TNuntio1->NewCheckIsValidNumber(QStringLiteral("551140040002@c.us"));
    TNuntio1->NewCheckIsValidNumber(QStringLiteral("551140040003@c.us"));
  }));
  VMiddle->addWidget(NewButton(QStringLiteral("btGetMe"), QStringLiteral("Detalhes do telefone / Get phone details"), [this] {
    TNuntio1->Auth(true);
    TNuntio1->GetMe();
  }));
  VRow->addWidget(GroupBox2);

  auto *VSplitter = new QSplitter(Qt::Horizontal);
  VSplitter->setObjectName(QStringLiteral("Splitter1"));
  auto *VContacts = new QGroupBox;
  VContacts->setObjectName(QStringLiteral("GroupBoxContatos"));
  auto *VContactsLayout = new QVBoxLayout(VContacts);
  VContactsLayout->addWidget(NewButton(QStringLiteral("Button2"), QStringLiteral("Listar Contatos / Contact list"),
                                       [this] { TNuntio1->GetAllContacts(); }));
  listaContatos = NewList(QStringLiteral("listaContatos"));
  connect(listaContatos, &QTreeWidget::itemClicked, this, [this] { Guard([this] { listaContatosClick(); }); });
  connect(listaContatos, &QTreeWidget::itemDoubleClicked, this, [this] { Guard([this] { listaContatosDblClick(); }); });
  VContactsLayout->addWidget(listaContatos);
  auto *VChats = new QGroupBox;
  VChats->setObjectName(QStringLiteral("GroupBoxChats"));
  auto *VChatsLayout = new QVBoxLayout(VChats);
  VChatsLayout->addWidget(NewButton(QStringLiteral("Button3"), QStringLiteral("Listar Chats / Chat list"),
                                    [this] { TNuntio1->GetAllChats(); }));
  listaChats = NewList(QStringLiteral("listaChats"));
  connect(listaChats, &QTreeWidget::itemClicked, this, [this] { Guard([this] { listaChatsClick(); }); });
  connect(listaChats, &QTreeWidget::itemDoubleClicked, this, [this] { Guard([this] { listaChatsDblClick(); }); });
  VChatsLayout->addWidget(listaChats);
  VSplitter->addWidget(VContacts);
  VSplitter->addWidget(VChats);
  VRow->addWidget(VSplitter, 1);
  return VPage;
}

QWidget *TfrmPrincipal::BuildLogs() {
  auto *VPage = new QWidget;
  VPage->setObjectName(QStringLiteral("TabSheet4"));
  auto *VLayout = new QVBoxLayout(VPage);
  chk_apagarMsg = new QCheckBox(QStringLiteral("Apagar mensagens após receber"));
  chk_apagarMsg->setObjectName(QStringLiteral("chk_apagarMsg"));
  chk_apagarMsg->installEventFilter(this);
  VLayout->addWidget(chk_apagarMsg);

  auto *VRow = new QHBoxLayout;
  memo_unReadMessage = new QPlainTextEdit(QStringLiteral("..."));
  memo_unReadMessage->setObjectName(QStringLiteral("memo_unReadMessage"));
  memo_unReadMessage->setFrameShape(QFrame::NoFrame);
  memo_unReadMessage->setFont(QFont(QStringLiteral("Tahoma"), 16));
  SetTextColor(memo_unReadMessage, QColor(0xFF, 0x80, 0x40));
  VRow->addWidget(memo_unReadMessage, 1);

  auto *VPicture = new QVBoxLayout;
  ed_profilePicThumbURL = new QLineEdit;
  ed_profilePicThumbURL->setObjectName(QStringLiteral("ed_profilePicThumbURL"));
  ed_profilePicThumbURL->setToolTip(QStringLiteral("ProfilePicThumbURL"));
  ed_profilePicThumbURL->setPlaceholderText(QStringLiteral("ProfilePicThumbURL"));
  VPicture->addWidget(ed_profilePicThumbURL);
  VPicture->addWidget(NewButton(QStringLiteral("Button1"), QStringLiteral("Get profile image"), [this] {
    TNuntio1->Auth(true);
    if (!ed_profilePicThumbURL->text().isEmpty()) TNuntio1->getProfilePicThumb(ed_profilePicThumbURL->text());
  }));
  Image2 = new QLabel;
  Image2->setObjectName(QStringLiteral("Image2"));
  Image2->setScaledContents(true);
  Image2->setFixedSize(240, 240);
  VPicture->addWidget(Image2);
  VPicture->addStretch(1);
  VRow->addLayout(VPicture);
  VLayout->addLayout(VRow, 1);
  return VPage;
}

QWidget *TfrmPrincipal::BuildGrupos() {
  auto *VPage = new QWidget;
  VPage->setObjectName(QStringLiteral("TabSheet2"));
  auto *VRow = new QHBoxLayout(VPage);
  const auto VEdit = [](const QString &PName) {
    auto *VLine = new QLineEdit;
    VLine->setObjectName(PName);
    return VLine;
  };

  auto *VLeft = new QVBoxLayout;
  auto *VNew = new QGroupBox(QStringLiteral("Novo grupo / New group"));
  VNew->setObjectName(QStringLiteral("GroupBoxNovoGrupo"));
  auto *VNewLayout = new QVBoxLayout(VNew);
  VNewLayout->addWidget(new QLabel(QStringLiteral("Nome do grupo / Group name")));
  edt_nomeGrupo = VEdit(QStringLiteral("edt_nomeGrupo"));
  VNewLayout->addWidget(edt_nomeGrupo);
  VNewLayout->addWidget(new QLabel(QStringLiteral("Fone do participante / Participant phone")));
  edt_foneParticipante = VEdit(QStringLiteral("edt_foneParticipante"));
  VNewLayout->addWidget(edt_foneParticipante);
  VNewLayout->addWidget(NewButton(QStringLiteral("Button4"), QStringLiteral("Criar grupo / Create group"), [this] {
    TNuntio1->Auth(true);
    // TNuntio1ErroAndWarning raises FErrorCount at each report, so an unchanged count after the
    // call means that no error was reported while it ran. A report that comes later is not seen by
    // this test. The buttons for joining, leaving and deleting a group use the same comparison.
    const int VErrors = FErrorCount;
    TNuntio1->createGroup(edt_nomeGrupo->text(), edt_foneParticipante->text());
    // A refused name or number stays in its box to be corrected.
    if (FErrorCount != VErrors) return;
    edt_nomeGrupo->clear();
    edt_foneParticipante->clear();
  }));
  VLeft->addWidget(VNew);
  VLeft->addWidget(new QLabel(QStringLiteral("Entrar em grupo via link convite / Join group via link invitation")));
  edt_groupInviteLink = VEdit(QStringLiteral("edt_groupInviteLink"));
  VLeft->addWidget(edt_groupInviteLink);
  // Builds a button for a component call that needs nothing but the group's id. PCall points to a
  // TNuntio method, so the login and group checks are written once for all buttons made here.
  // GrupoEscolhido makes sure that the label holds an id ending in "@g.us" before its text is
  // passed on.
  const auto VGroupAction = [this](const QString &PName, const QString &PCaption,
                                   void (TNuntio::*PCall)(const QString &)) {
    return NewButton(PName, PCaption, [this, PCall] {
      TNuntio1->Auth(true);
      if (!GrupoEscolhido()) return;
      (TNuntio1.get()->*PCall)(lbl_idGroup->text());
    });
  };
  VLeft->addWidget(NewButton(QStringLiteral("Button10"), QStringLiteral("Entrar no grupo / Join group"), [this] {
    TNuntio1->Auth(true);
    const QString VLink = edt_groupInviteLink->text().trimmed();
    if (!ConviteValido(VLink)) {
      Avisa(edt_groupInviteLink, FormatCatalogueText(Txt_Demo_InviteLinkInvalid(), {VLink}));
      return;
    }
    // The count is taken after the link was checked and just before the call, so a link refused by
    // ConviteValido leaves the selection and the list alone.
    const int VErrors = FErrorCount;
    TNuntio1->GroupJoinViaLink(VLink);
    if (FErrorCount != VErrors) return;
    // The group picked before is not the one joined; the new list shows the joined one.
    GrupoSelecaoLimpa();
    TNuntio1->GetAllGroups();
  }));
  // Serves the two calls after which the account no longer has the group. PAsk adds a question
  // that names the group, used for deleting. The id is copied first, because GrupoSaiu resets the
  // label it was read from. The row is removed just when the call reported no error, so a refused
  // request keeps the group in view.
  const auto VGroupGone = [this](const QString &PName, const QString &PCaption,
                                 void (TNuntio::*PCall)(const QString &), bool PAsk) {
    return NewButton(PName, PCaption, [this, PCall, PAsk] {
      TNuntio1->Auth(true);
      if (!GrupoEscolhido()) return;
      const QString VGroup = lbl_idGroup->text();
      if (PAsk && !Confirma(FormatCatalogueText(Txt_Demo_ConfirmDeleteGroup(), {GrupoNome(VGroup)}))) return;
      const int VErrors = FErrorCount;
      (TNuntio1.get()->*PCall)(VGroup);
      if (FErrorCount == VErrors) GrupoSaiu(VGroup);
    });
  };
  VLeft->addWidget(VGroupGone(QStringLiteral("Button11"), QStringLiteral("Sair do grupo / Leave the group"), &TNuntio::GroupLeave, false));
  VLeft->addWidget(NewButton(QStringLiteral("Button5"), QStringLiteral("Listar grupos / Group list"), [this] {
    TNuntio1->Auth(true);
    // A null GetChat(0) is taken to mean that no chat list has come yet, so a second request is
    // made just in that case. The two answers may arrive in either order: AddGroupList uses the
    // names known by then, and TNuntio1GetChatList adds names to rows already there.
    TNuntio1->GetAllGroups();
    // The groups' names come with the chat list.
    if (!TNuntio1->GetChat(0)) TNuntio1->GetAllChats();
  }));
  VLeft->addWidget(VGroupGone(QStringLiteral("Button12"), QStringLiteral("Deletar grupo / Delete group"), &TNuntio::GroupDelete, true));
  VLeft->addStretch(1);
  VRow->addLayout(VLeft);

  auto *VGroups = new QVBoxLayout;
  // This label is the store of the chosen group and not just a caption. listaGruposClick writes
  // the id into it, the group buttons read it, and the caption set here lacks the "@g.us" ending,
  // which GrupoEscolhido takes as "none chosen".
  lbl_idGroup = new QLabel(QStringLiteral("Grupos / Groups"));
  lbl_idGroup->setObjectName(QStringLiteral("lbl_idGroup"));
  lbl_idGroup->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lbl_idGroup->setTextFormat(Qt::PlainText);
  VGroups->addWidget(lbl_idGroup);
  listaGrupos = NewList(QStringLiteral("listaGrupos"));
  connect(listaGrupos, &QTreeWidget::itemClicked, this, [this] { Guard([this] { listaGruposClick(); }); });
  VGroups->addWidget(listaGrupos);
  VRow->addLayout(VGroups, 1);

  auto *VMembers = new QVBoxLayout;
  VMembers->addWidget(new QLabel(QStringLiteral("Administradores / Administrators")));
  // Both member lists share one handler and pass themselves to it, because the row must be read
  // from the list that was clicked. The other one may still have a selection of its own.
  listaAdministradores = NewList(QStringLiteral("listaAdministradores"));
  connect(listaAdministradores, &QTreeWidget::itemClicked, this,
          [this] { Guard([this] { listaParticipantesClick(listaAdministradores); }); });
  VMembers->addWidget(listaAdministradores);
  lbl_idParticipant = new QLabel(QStringLiteral("Participantes / Participants"));
  lbl_idParticipant->setObjectName(QStringLiteral("lbl_idParticipant"));
  VMembers->addWidget(lbl_idParticipant);
  listaParticipantes = NewList(QStringLiteral("listaParticipantes"));
  connect(listaParticipantes, &QTreeWidget::itemClicked, this,
          [this] { Guard([this] { listaParticipantesClick(listaParticipantes); }); });
  VMembers->addWidget(listaParticipantes);
  VRow->addLayout(VMembers, 1);

  auto *VActions = new QVBoxLayout;
  VActions->addWidget(new QLabel(QStringLiteral("Fone do participante / Participant phone")));
  ed_idParticipant = VEdit(QStringLiteral("ed_idParticipant"));
  VActions->addWidget(ed_idParticipant);
  // The group is checked before the participant, so a person who gave neither is told about the
  // group first. The group id comes from the label; the participant is the text of
  // ed_idParticipant, typed or put there by a click in a member list.
  const auto VMemberAction = [this](const QString &PName, const QString &PCaption,
                                    void (TNuntio::*PCall)(const QString &, const QString &)) {
    return NewButton(PName, PCaption, [this, PCall] {
      TNuntio1->Auth(true);
      if (!GrupoEscolhido() || !Preenchido(ed_idParticipant, Txt_Number_Invalid())) return;
      (TNuntio1.get()->*PCall)(lbl_idGroup->text(), ed_idParticipant->text());
    });
  };
  VActions->addWidget(VMemberAction(QStringLiteral("Button6"), QStringLiteral("Adicionar participante / Add"), &TNuntio::GroupAddParticipant));
  VActions->addWidget(VMemberAction(QStringLiteral("Button7"), QStringLiteral("Remover participante / Remove"), &TNuntio::GroupRemoveParticipant));
  VActions->addWidget(VMemberAction(QStringLiteral("Button8"), QStringLiteral("Promover ADM / Promote ADM"), &TNuntio::GroupPromoteParticipant));
  VActions->addWidget(VMemberAction(QStringLiteral("Button9"), QStringLiteral("Despromover ADM / Demote ADM"), &TNuntio::GroupDemoteParticipant));
  VActions->addWidget(VGroupAction(QStringLiteral("Button19"), QStringLiteral("Link convite / Get group invite"), &TNuntio::GetGroupInviteLink));
  VActions->addWidget(VGroupAction(QStringLiteral("btnRemoveGroupLink"), QStringLiteral("Remover convite / Remove invite"), &TNuntio::GroupRemoveInviteLink));
  VActions->addStretch(1);
  VRow->addLayout(VActions);
  return VPage;
}

// Either widget may be null and is then left out; the layouts give the others a parent inside this
// window, which then owns them. The callbacks are kept for later: FormShow runs the load once and
// FormClose runs the save. The call has to come before the window is first shown if that first
// show is to load the fields.
void TfrmPrincipal::InstallPixTab(QWidget *PPixPage, QWidget *PPixShortcut, std::function<void()> PLoadConfig,
                                  std::function<void()> PSaveConfig) {
  if (PPixPage) Pix->layout()->addWidget(PPixPage);
  if (PPixShortcut) Pnl_PixAtalho->layout()->addWidget(PPixShortcut);
  FPixLoadConfig = std::move(PLoadConfig);
  FPixSaveConfig = std::move(PSaveConfig);
}

// ---------------------------------------------------------------- lifecycle

void TfrmPrincipal::ApplyStoredSettings() {
  // Loaded() is called last, when the values are in place. The phone length 8 and the prefix 55
  // equal the fallbacks in Edt_DDIPDRExit, so leaving those two boxes empty keeps both settings.
  // FormCreate later reads the monitor seconds back into LabeledEdit2.
  TNuntio1->NuntioJS()->SetAutoUpdate(false);
  TNuntio1->NuntioJS()->SetAutoUpdateTimeOut(20);
  TNuntio1->Config()->SetAutoDelay(30);
  TNuntio1->Config()->SetReceiveAttachmentAuto(false);
  TNuntio1->Config()->SetZoom(0);
  TNuntio1->Config()->SetSecondsMonitor(1);
  TNuntio1->Config()->SetShowRandom(false);
  TNuntio1->AjustNumber()->SetLengthPhone(8);
  TNuntio1->AjustNumber()->SetDDIDefault(55);
  TNuntio1->SetFormQrCodeType(Ft_Http);
  TNuntio1->Loaded();
}

void TfrmPrincipal::BindEvents() {
  // The inner lambdas capture the event's arguments by reference. That holds because Handle runs
  // them before it returns; a handler that needs something for longer, such as an unread message,
  // must keep its own copy.
  TNuntio *V = TNuntio1.get();
  // Every handler runs under Guard: an error it raises becomes a box instead of
  // unwinding through the component that delivered the event.
  V->OnGetAllContactList = [this](const TRetornoAllContacts &P) { Handle([&] { TNuntio1GetAllContactList(P); }); };
  V->OnGetAllGroupList = [this](const TRetornoAllGroups &P) { Handle([&] { TNuntio1GetAllGroupList(P); }); };
  V->OnGetAllGroupAdmins = [this](const TRetornoAllGroupAdmins &P) { Handle([&] { TNuntio1GetAllGroupAdmins(P); }); };
  V->OnGetQrCode = [this](QObject *, const TResultQRCodeClass &P) { Handle([&] { TNuntio1GetQrCode(P); }); };
  V->OnGetChatList = [this](const TChatList &P) { Handle([&] { TNuntio1GetChatList(P); }); };
  V->OnGetUnReadMessages = [this](const TChatList &P) { Handle([&] { TNuntio1GetUnReadMessages(P); }); };
  V->OnGetAllGroupContacts = [this](const TClassAllGroupContacts &P) { Handle([&] { TNuntio1GetAllGroupContacts(P); }); };
  // A status event without a sender is ignored. The other events bound here do not look at their
  // sender.
  V->OnGetStatus = [this](QObject *PSender) {
    if (PSender) Handle([this] { TNuntio1GetStatus(); });
  };
  V->OnGetBatteryLevel = [this](QObject *) { Handle([this] { TNuntio1GetBatteryLevel(); }); };
  V->OnIsConnected = [this](QObject *, bool P) { Handle([&] { TNuntio1IsConnected(P); }); };
  V->OnLowBattery = [this](QObject *) { Handle([this] { TNuntio1LowBattery(); }); };
  V->OnGetCheckIsValidNumber = [this](QObject *, const QString &PNumber, bool PValid) {
    Handle([&] { TNuntio1GetCheckIsValidNumber(PNumber, PValid); });
  };
  V->OnGetProfilePicThumb = [this](QObject *, const QString &P) { Handle([&] { TNuntio1GetProfilePicThumb(P); }); };
  V->OnGetMyNumber = [this](QObject *) { Handle([this] { TNuntio1GetMyNumber(); }); };
  V->OnDisconnectedBrute = [this](QObject *) { Handle([this] { TNuntio1DisconnectedBrute(); }); };
  V->OnErroAndWarning = [this](QObject *, const QString &PError, const QString &PInfo) {
    Handle([&] { TNuntio1ErroAndWarning(PError, PInfo); });
  };
  V->OnGetStatusMessage = [this](const TResponseStatusMessage &P) { Handle([&] { TNuntio1GetStatusMessage(P); }); };
  V->OnGetInviteGroup = [this](const QString &P) { Handle([&] { TNuntio1GetInviteGroup(P); }); };
  V->OnGetMe = [this](const TGetMeClass &P) { Handle([&] { TNuntio1GetMe(P); }); };
  V->OnNewGetNumber = [this](const TReturnCheckNumber &P) { Handle([&] { TNuntio1NewGetNumber(P); }); };
}

void TfrmPrincipal::FormCreate() {
  PageControl1->setCurrentIndex(0);
  // While this flag is up, Edt_DDIPDRExit returns at once, so half-filled controls cannot be
  // written back to the component. The local struct lowers it however the method is left, by an
  // exception too; otherwise the settings would never be handed over again.
  FIniciando = true;
  struct TResetIniciando {
    bool &FFlag;
    ~TResetIniciando() { FFlag = false; }
  } VReset{FIniciando};

  // Items are added in the order of the enum, so an item's index is its TLanguageNuntio value. The
  // line after the loop selects by that value, and Edt_DDIPDRExit casts the index back.
  for (int VIndex = 0; VIndex < nuntio::kLanguageNuntioCount; ++VIndex)
    ComboBox1->addItem(LanguageNuntioName(static_cast<TLanguageNuntio>(VIndex)).toString());
  ComboBox1->setCurrentIndex(static_cast<int>(TNuntio1->LanguageNuntio()));
  AplicaTraducaoQt(TNuntio1->LanguageNuntio());
  // The other pages stay hidden until TNuntio1GetStatus finds the component online.
  SetPagesVisible(false);
  chk_apagarMsg->setChecked(TNuntio1->Config()->AutoDelete());
  LabeledEdit1->setText(QString::number(TNuntio1->Config()->ControlSendTimeSec()));
  LabeledEdit2->setText(QString::number(TNuntio1->Config()->SecondsMonitor()));
}

void TfrmPrincipal::showEvent(QShowEvent *event) {
  QMainWindow::showEvent(event);
  // A spontaneous show comes from the window system, for instance when a minimised window is
  // restored, and must not change the page. A show asked for by the program runs FormShow each
  // time, the return from the tray included, so FormShow has to guard its own one-time step.
  if (!event->spontaneous()) Guard([this] { FormShow(); });
}

void TfrmPrincipal::FormShow() {
  PageControl1->setCurrentIndex(0);
  if (!QRCodeBitmap) QRCodeBitmap = std::make_unique<QPixmap>();
  // Only once: a window back from the tray keeps what was typed, and the code it shows.
  if (FPixLoadConfig && !FPixLoaded) {
    // Set before the call, so a load that raises an error is not tried again at the next show.
    FPixLoaded = true;
    FPixLoadConfig();
  }
}

void TfrmPrincipal::closeEvent(QCloseEvent *event) {
  // Stays false when FormClose raises an error: Guard shows the error and the event is ignored.
  bool VClose = false;
  Guard([&] { VClose = FormClose(); });
  if (VClose)
    event->accept();
  else
    event->ignore();
}

// Returns whether the window may close. The flag makes a repeated close answer true at once, so
// the shutdown, the saving and Closed are not run twice. It is set after the confirmation, because
// a "No" must leave the window fully usable and the question open for the next attempt.
bool TfrmPrincipal::FormClose() {
  if (FClosing) return true;
  try {
    TNuntio1->ShutDown(true);
  } catch (const TNuntioAbort &) {
    return false;  // "No" at the confirmation keeps the window open
  } catch (...) {
    // The session could not close cleanly: the program ends all the same, with its
    // settings saved, instead of staying hidden.
  }
  FClosing = true;
  if (FPixSaveConfig) FPixSaveConfig();
  TrayIcon1->hide();
  // Closed is sent from the next turn of the event loop, when closeEvent has accepted its event.
  // Sent directly, it would reach its receiver in the middle of the close.
  QTimer::singleShot(0, this, [this] { emit Closed(); });
  return true;
}

void TfrmPrincipal::SetPagesVisible(bool PVisible) {
  // TabSheet1 is not in the list: it holds the start button and has to stay reachable while
  // offline. A hidden tab keeps its page, so lists and typed text are still there when it is shown
  // again.
  for (QWidget *VPage : {TabSheet2, TabSheet3, TabSheet4, Pix})
    PageControl1->setTabVisible(PageControl1->indexOf(VPage), PVisible);
}

bool TfrmPrincipal::eventFilter(QObject *watched, QEvent *event) {
  // The filter is installed on the settings controls and on the editor of ed_num, so a loss of
  // focus anywhere but in that editor can mean a changed setting. Key releases in the editor copy
  // the number to lblContactNumber and reset the status shown under it. Text set by code causes no
  // key event, which is why the double-click handlers update the label themselves.
  if (event->type() == QEvent::FocusOut && watched != ed_num->lineEdit()) {
    // Leaving any control of the settings groups hands the settings over.
    Guard([this] { Edt_DDIPDRExit(); });
  } else if (event->type() == QEvent::KeyRelease && watched == ed_num->lineEdit()) {
    lblContactNumber->setText(ed_num->currentText());
    lblContactStatus->setText(QStringLiteral("-"));
  }
  // The event is passed on and not consumed, so the boxes still handle their keys and focus
  // changes as usual.
  return QMainWindow::eventFilter(watched, event);
}

void TfrmPrincipal::changeEvent(QEvent *event) {
  QMainWindow::changeEvent(event);
  // Without a system tray the window simply stays minimised, since hiding it would leave no way to
  // bring it back. The hiding waits for the next turn of the event loop, so that the state change
  // is finished first.
  if (event->type() == QEvent::WindowStateChange && isMinimized() && QSystemTrayIcon::isSystemTrayAvailable())
    QTimer::singleShot(0, this, [this] { TrayMinimize(); });
}

void TfrmPrincipal::TrayMinimize() {
  hide();
  TrayIcon1->show();
  TrayIcon1->showMessage(QString::fromLatin1(Principal::kAppTitle),
                         QStringLiteral("O TNuntio continua em execução / TNuntio keeps running"));
}

void TfrmPrincipal::TrayIcon1Click() {
  // The icon is shown just while the window is hidden. The window went away minimised, so
  // showNormal is needed to clear that state, and the last two calls bring it to the front.
  TrayIcon1->hide();
  showNormal();
  raise();
  activateWindow();
}

// ---------------------------------------------------------------- first page

void TfrmPrincipal::Edt_DDIPDRExit() {
  // Hands the settings to the component as a group, whichever control was left or clicked. Focus
  // changes can call it before the component exists or while FormCreate fills the controls, and it
  // then has to do nothing.
  if (FIniciando || !TNuntio1) return;
  // toInt fails for an empty text and for a number beyond the int range; the default is used then,
  // while the box keeps its text. "12" in LabeledEdit1 gives 12 and an empty box gives 8.
  // FormCreate does not fill the four phone boxes, so untouched they yield 2, 2, 8 and 55.
  const auto VInt = [](const QString &PText, int PDefault) {
    bool VOk = false;
    const int VValue = PText.trimmed().toInt(&VOk);
    return VOk ? VValue : PDefault;
  };
  TNuntioConfig *VConfig = TNuntio1->Config();
  VConfig->SetAutoDelete(chk_apagarMsg->isChecked());
  VConfig->SetControlSendTimeSec(static_cast<qint16>(VInt(LabeledEdit1->text(), 8)));
  VConfig->SetSecondsMonitor(VInt(LabeledEdit2->text(), 3));
  TNuntioAdjusteNumber *VAdjust = TNuntio1->AjustNumber();
  VAdjust->SetLengthDDI(VInt(Edt_LengDDI->text(), 2));
  VAdjust->SetLengthDDD(VInt(Edt_LengDDD->text(), 2));
  VAdjust->SetLengthPhone(VInt(Edt_LengFone->text(), 8));
  VAdjust->SetDDIDefault(VInt(Edt_DDIPDR->text(), 55));
  VAdjust->SetAllowOneDigitMore(CheckBox4->isChecked());
  // Index -1 means that nothing is selected and there is no value to cast. Qt's own texts are
  // switched after the component, by the language that the component then reports.
  if (ComboBox1->currentIndex() >= 0) {
    TNuntio1->SetLanguageNuntio(static_cast<TLanguageNuntio>(ComboBox1->currentIndex()));
    AplicaTraducaoQt(TNuntio1->LanguageNuntio());
  }
}

void TfrmPrincipal::SpeedButton1Click() {
  // Auth(false) asks for the login, and a false answer starts one with the chosen form.
  // checkedId() is -1 when no radio button is checked, which max turns into 0. With a login
  // already there the start is skipped and the form is merely shown if it was hidden.
  // ArrumaNavegador comes last, because the browser window may exist by then.
  if (!TNuntio1->Auth(false)) {
    TNuntio1->SetFormQrCodeType(static_cast<TFormQrCodeType>(std::max(0, FFormaConexao->checkedId())));
    TNuntio1->FormQrCodeStart(true);
  }
  if (!TNuntio1->FormQrCodeShowing()) TNuntio1->SetFormQrCodeShowing(true);
  ArrumaNavegador();
}

void TfrmPrincipal::ArrumaNavegador() {
  // The browser's window gets a name and its own place beside this one (or below it
  // when the screen has no room at the side), so neither hides the other.
  TFrmConsole *VConsole = FrmConsole.data();
  // The mark is stored on the browser window itself, so each such window is placed once and then
  // left where the user moves it; a newly created one carries no mark and is placed again.
  // TNuntio1GetStatus calls this too, since the window may not exist yet at the first click.
  if (!VConsole || VConsole->property("nuntioPlaced").toBool()) return;
  VConsole->setProperty("nuntioPlaced", true);
  VConsole->setWindowTitle(QStringLiteral("Demo TNuntio - Navegador / Browser"));
  const QRect VMine = frameGeometry();
  const QScreen *VScreen = screen() ? screen() : QGuiApplication::primaryScreen();
  const QRect VArea = VScreen ? VScreen->availableGeometry() : QRect();
  // Starts 8 pixels to the right of this window. Example: this window spans x 0 to 1016, the
  // browser is 1000 wide and the screen ends at 1919. Then x is 1024, and 1024 + 1000 passes 1919,
  // so x becomes 1919 - 1000 = 919 and y moves to 60 below this window's top. The last test keeps
  // the left 120 pixels of this window uncovered, even if the browser then reaches past the
  // screen.
  QPoint VPlace(VMine.right() + 8, VMine.top());
  if (VArea.isValid() && VPlace.x() + VConsole->width() > VArea.right())
    VPlace = QPoint(std::max(VArea.left(), VArea.right() - VConsole->width()), VMine.top() + 60);
  if (VArea.isValid() && VPlace.x() < VMine.left() + 120) VPlace.setX(VMine.left() + 120);
  VConsole->move(VPlace);
}

void TfrmPrincipal::SpeedButton3Click() {
  // Without a login, or with "No" at the question, neither call below is made and the session
  // stays as it is.
  if (!TNuntio1->Auth(true)) return;
  if (!Confirma(Txt_Demo_ConfirmLogout())) return;
  TNuntio1->Logtout();
  TNuntio1->Disconnect();
}

void TfrmPrincipal::whatsOnClick() {
  if (!TNuntio1->FormQrCodeShowing()) TNuntio1->SetFormQrCodeShowing(true);
}

void TfrmPrincipal::OpenLink(const QString &PUrl) {
  // QUrl gives the scheme in lower case, so an address typed with "HTTPS" passes as well. An empty
  // address has no scheme, and a click then does nothing.
  const QUrl VUrl(PUrl);
  // Only web pages go to the system's browser; a setting cannot make it run a file.
  if (VUrl.scheme() == QLatin1String("http") || VUrl.scheme() == QLatin1String("https"))
    QDesktopServices::openUrl(VUrl);
}

void TfrmPrincipal::TNuntio1GetStatus() {
  // The display is worked out afresh from the component's present status, not from the change that
  // led to it. Nuntio_Initialized alone counts as online. The last part acts on the component in
  // turn: it may stop, show or reload the login form.
  const bool VOnline = TNuntio1->Status() == Nuntio_Initialized;
  // A failure while switching the tabs is swallowed, so that the labels and buttons below still
  // get the new state.
  try {
    SetPagesVisible(VOnline);
  } catch (...) {
  }
  SpeedButton3->setEnabled(VOnline);
  lblStatus->setText(VOnline ? QStringLiteral("Online") : QStringLiteral("Offline"));
  SetTextColor(lblStatus, Rgb(VOnline ? Principal::kCorOnline : Principal::kCorOffline));
  StatusPanel1->setText(lblStatus->text());
  ShowPageScriptFit();
  whatsOn->setVisible(SpeedButton3->isEnabled());
  lblNumeroConectado->setVisible(SpeedButton3->isEnabled());
  whatsOff->setVisible(!SpeedButton3->isEnabled());

  // The login code stays shown only while a login is pending.
  const TStatusType VNow = TNuntio1->Status();
  if (VNow != Server_Connecting && VNow != Server_ConnectingReaderCode && VNow != Server_ConnectingNoPhone &&
      VNow != Server_TimeOut)
    QrCodeManual->setVisible(false);
  Label3->setVisible(false);
  // Server_Connected shows no text. For the other states the component's own wording is used, and
  // an empty wording leaves the label hidden, as set one line above.
  Label3->setText(TNuntio1->Status() == Server_Connected ? QString() : TNuntio1->StatusToStr());
  if (!Label3->text().isEmpty()) Label3->setVisible(true);

  ArrumaNavegador();
  // With the phone missing, the reaction depends on the form: Ft_Desktop is stopped, while the
  // other types get theirs shown if it is hidden. After Server_TimeOut the code is reloaded,
  // except for Ft_Desktop. The status is asked of the component again here and not taken from
  // VNow.
  if (TNuntio1->Status() == Server_ConnectingNoPhone) {
    if (TNuntio1->FormQrCodeType() == Ft_Desktop)
      TNuntio1->FormQrCodeStop();
    else if (!TNuntio1->FormQrCodeShowing())
      TNuntio1->SetFormQrCodeShowing(true);
  } else if (TNuntio1->Status() == Server_TimeOut && TNuntio1->FormQrCodeType() != Ft_Desktop) {
    TNuntio1->FormQrCodeReloader();
  }
}

void TfrmPrincipal::TNuntio1ErroAndWarning(const QString &PError, const QString &PInfo) {
  // The group buttons read this counter before and after a call. Just the difference has a
  // meaning, so it is never set back.
  ++FErrorCount;
  Timer2->stop();
  Lbl_Avisos->setText(PError + QStringLiteral(" -> ") + PInfo);
  SetTextColor(Lbl_Avisos, Qt::black);
  Timer2->start();
  // A later check of the page script reports itself here.
  ShowPageScriptFit();
}

void TfrmPrincipal::ShowPageScriptFit() {
  // The panel is empty until a check has been made. After it the panel shows the script's version
  // and, if something is missing, the names behind it, as in "Script da página 1.0 - faltam: a,
  // b".
  const TPageScriptFit VFit = TNuntio1->PageScriptFit();
  QString VText;
  if (VFit.FChecked) {
    VText = QStringLiteral("Script da página ") + VFit.FVersion;
    if (!VFit.FMissing.isEmpty()) VText += QStringLiteral(" - faltam: ") + VFit.FMissing.join(QStringLiteral(", "));
  }
  StatusPanel2->setText(VText);
}

void TfrmPrincipal::TNuntio1LowBattery() {
  Timer2->stop();
  Lbl_Avisos->setText(QStringLiteral("Alarme de BATERIA.  Você está com ") +
                      QString::number(TNuntio1->BatteryLevel()) + QStringLiteral("%"));
  SetTextColor(Lbl_Avisos, Qt::red);
  Timer2->start();
}

void TfrmPrincipal::Timer2Timer() {
  Lbl_Avisos->clear();
  Timer2->stop();
}

void TfrmPrincipal::TNuntio1GetBatteryLevel() {
  // This text starts no timer: it stays in Lbl_Avisos until another text replaces it or a timer
  // already running clears it. The button's caption keeps the level beyond that.
  const QString VLevel = QString::number(TNuntio1->BatteryLevel());
  Lbl_Avisos->setText(QStringLiteral("O telefone ") + TNuntio1->MyNumber() + QStringLiteral(" está com ") + VLevel +
                      QStringLiteral("% de bateria"));
  btStatusBat->setText(QStringLiteral("Status da bateria (") + VLevel + QStringLiteral("%)"));
}

void TfrmPrincipal::TNuntio1GetMyNumber() { lblNumeroConectado->setText(TNuntio1->MyNumber()); }

void TfrmPrincipal::TNuntio1IsConnected(bool PConnected) {
  ShowMessage(PConnected ? QStringLiteral("Conectado / Connected") : QStringLiteral("Desconectado / Not connected"));
}

void TfrmPrincipal::TNuntio1DisconnectedBrute() { ShowMessage(QStringLiteral("Conexão foi finalizada pelo celular")); }

// ---------------------------------------------------------------- actions and lists

void TfrmPrincipal::SendButton(const std::function<void()> &PAction) {
  // The recipient is selected and focused again whether or not the send worked.
  struct TRefocus {
    // Done in a destructor, so it happens also when Auth or PAction raises an error, before Guard
    // shows it, and when PAction returns early at an empty box. With the whole number selected,
    // the next one can be typed over it.
    QComboBox *FCombo;
    ~TRefocus() {
      FCombo->lineEdit()->selectAll();
      FCombo->setFocus();
    }
  } VRefocus{ed_num};
  TNuntio1->Auth(true);
  PAction();
}

void TfrmPrincipal::AddRow(QTreeWidget *PList, const QString &PText, int PImage) {
  // Picture 0 is a person ("C", contato), 2 a chat; a row naming a group shows the
  // group picture ("G", grupo) in either list.
  static const QPixmap VContact = Badge(QColor(0x25, 0xD3, 0x66), QStringLiteral("C"), 16);
  static const QPixmap VGroup = Badge(QColor(0x25, 0x5E, 0x8C), QStringLiteral("G"), 16);
  static const QPixmap VChat = Badge(QColor(0x34, 0xB7, 0xF1), QStringLiteral("C"), 16);
  // Giving PList as parent appends the item to the list, which then owns it. The hidden columns
  // repeat the caption with a marker behind it. The click handlers cut the text at its "@" and so
  // depend on the id coming before the name in contact, group and member rows.
  auto *VItem = new QTreeWidgetItem(PList, {PText, PText + QStringLiteral("SubItem 1"), PText + QStringLiteral("SubItem 2")});
  const bool VIsGroup = PText.contains(QStringLiteral("@g.us"));
  VItem->setIcon(0, VIsGroup ? VGroup : PImage == 2 ? VChat : VContact);
  VItem->setToolTip(0, PText);
}

void TfrmPrincipal::GrupoSaiu(const QString &PGroup) {
  // The group is gone for this account: its row, its members and the selection go.
  for (int VIndex = listaGrupos->topLevelItemCount() - 1; VIndex >= 0; --VIndex)
    if (UpToAt(listaGrupos->topLevelItem(VIndex)->text(0)) + QStringLiteral("g.us") == PGroup)
      delete listaGrupos->takeTopLevelItem(VIndex);
  GrupoSelecaoLimpa();
}

// Setting the label back to its caption is what deselects the group for the buttons, since
// GrupoEscolhido tests the label and not the list. The member lists are emptied with it because
// they show the group just left. FGroupNames is kept, so a later list can still show the names.
void TfrmPrincipal::GrupoSelecaoLimpa() {
  listaGrupos->clearSelection();
  listaGrupos->setCurrentItem(nullptr);
  listaParticipantes->clear();
  listaAdministradores->clear();
  lbl_idGroup->setText(QStringLiteral("Grupos / Groups"));
}

bool TfrmPrincipal::GrupoEscolhido() {
  if (lbl_idGroup->text().endsWith(QStringLiteral("@g.us"))) return true;
  Avisa(listaGrupos, Txt_Demo_NoGroupSelected());
  return false;
}

QString TfrmPrincipal::GrupoNome(const QString &PGroup) const {
  const QString VName = FGroupNames.value(PGroup);
  return VName.isEmpty() ? PGroup : VName + QStringLiteral(" (") + PGroup + QLatin1Char(')');
}

// Checks the form only; whether the invite exists is not asked here. Query and fragment are cut
// first, then trailing slashes: a link ending in "/AbC123/?x=1" shrinks to "/AbC123/" and then to
// "/AbC123", and "AbC123" is tested. If a slash is left, the text must be an http or https address
// with a host, so "host/AbC123" fails for want of a scheme. Empty text fails too, as the pattern
// asks for at least one character.
bool TfrmPrincipal::ConviteValido(const QString &PLink) {
  // A link ("https://host/<code>") or the bare code: the code is what the page joins by.
  QString VCode = PLink.section(QLatin1Char('?'), 0, 0).section(QLatin1Char('#'), 0, 0);
  while (VCode.endsWith(QLatin1Char('/'))) VCode.chop(1);
  if (VCode.contains(QLatin1Char('/'))) {
    const QUrl VUrl(VCode, QUrl::StrictMode);
    if (!VUrl.isValid() || (VUrl.scheme() != QLatin1String("https") && VUrl.scheme() != QLatin1String("http")) ||
        VUrl.host().isEmpty())
      return false;
    VCode = VCode.section(QLatin1Char('/'), -1);
  }
  static const QRegularExpression VPattern(QStringLiteral("^[A-Za-z0-9_-]+$"));
  return VPattern.match(VCode).hasMatch();
}

void TfrmPrincipal::Avisa(QWidget *PBox, const QString &PText) {
  DialogService().ShowMessage(TDialogKind::Warning, QString::fromLatin1(Principal::kAppTitle), PText);
  if (PBox) PBox->setFocus();
}

bool TfrmPrincipal::Preenchido(QWidget *PBox, const QString &PText) {
  // Reads the text of the three kinds of box that the window uses; a widget of another kind would
  // count as empty. Blanks alone count as empty as well. On failure the warning has been shown and
  // the box focused when this returns, so callers just have to leave.
  QString VValue;
  if (auto *VCombo = qobject_cast<QComboBox *>(PBox)) VValue = VCombo->currentText();
  else if (auto *VLine = qobject_cast<QLineEdit *>(PBox)) VValue = VLine->text();
  else if (auto *VMemo = qobject_cast<QPlainTextEdit *>(PBox)) VValue = VMemo->toPlainText();
  if (!VValue.trimmed().isEmpty()) return true;
  Avisa(PBox, PText);
  return false;
}

bool TfrmPrincipal::Confirma(const QString &PText) {
  // Only Yes counts as consent; any other answer from the dialog service is a refusal. The
  // question stands before logging out, cleaning a chat and deleting a group.
  return DialogService().Confirm(QString::fromLatin1(Principal::kAppTitle), PText, TDialogAnswer::No) ==
         TDialogAnswer::Yes;
}

void TfrmPrincipal::AddContactList(const QString &PText) {
  AddRow(listaContatos, PText.size() < 12 ? QStringLiteral("55") + PText : PText, 0);
}

void TfrmPrincipal::AddChatList(const QString &PText) {
  AddRow(listaChats, PText.size() < 12 ? QStringLiteral("55") + PText : PText, 2);
}

void TfrmPrincipal::AddGroupList(const QString &PText) {
  // The id first, as the clicks read it, then the name when a chat list told it.
  const QString VName = FGroupNames.value(PText.trimmed());
  AddRow(listaGrupos, VName.isEmpty() ? PText : PText + QLatin1Char(' ') + VName, 0);
}
void TfrmPrincipal::AddGroupAdmins(const QString &PText) { AddRow(listaAdministradores, PText, 0); }
void TfrmPrincipal::AddGroupContacts(const QString &PText) { AddRow(listaParticipantes, PText, 0); }

void TfrmPrincipal::TNuntio1GetAllContactList(const TRetornoAllContacts &PContacts) {
  listaContatos->clear();
  for (const auto &VContact : PContacts.Result) {
    const auto &VItem = Ref(VContact);
    // Id, one blank, then the name: listaContatosClick relies on exactly this layout when it takes
    // the caption apart.
    AddContactList(VItem.id + QLatin1Char(' ') + VItem.name);
  }
}

void TfrmPrincipal::TNuntio1GetChatList(const TChatList &PChats) {
  listaChats->clear();
  for (const auto &VChat : PChats.Result) {
    // A missing chat still gets a row, with the empty values from Ref. Row numbers thus stay equal
    // to the places in the reported list, on which listaChatsDblClick depends when it asks GetChat
    // for the row's number. Skipping or sorting rows here would make it pick another chat.
    const auto &VItem = Ref(VChat);
    AddChatList(QLatin1Char('(') + DecimalText(VItem.unreadCount) + QStringLiteral(") ") + VItem.Name +
                QStringLiteral(" - ") + VItem.id);
    if (VItem.isGroup && !VItem.Name.isEmpty()) FGroupNames.insert(VItem.id, VItem.Name);
  }
  // Group rows listed before their names were known get them now.
  for (int VRow = 0; VRow < listaGrupos->topLevelItemCount(); ++VRow) {
    QTreeWidgetItem *VItem = listaGrupos->topLevelItem(VRow);
    const QString VId = VItem->text(0);
    // The whole caption is looked up, so just a row that still shows its bare id is found. A row
    // with the name already behind the id gives no match and is skipped, which keeps the name from
    // being added twice.
    const QString VName = FGroupNames.value(VId);
    if (VName.isEmpty()) continue;
    const QString VCaption = VId + QLatin1Char(' ') + VName;
    VItem->setText(0, VCaption);
    // The hidden columns have to follow the caption, because SecondSubItem reads column 2 and not
    // what is on screen.
    VItem->setText(1, VCaption + QStringLiteral("SubItem 1"));
    VItem->setText(2, VCaption + QStringLiteral("SubItem 2"));
    VItem->setToolTip(0, VCaption);
  }
}

void TfrmPrincipal::TNuntio1GetAllGroupList(const TRetornoAllGroups &PGroups) {
  listaGrupos->clear();
  for (const QString &VId : PGroups.Numbers) AddGroupList(VId);
}

void TfrmPrincipal::TNuntio1GetAllGroupAdmins(const TRetornoAllGroupAdmins &PAdmins) {
  listaAdministradores->clear();
  for (const QString &VId : PAdmins.Numbers) AddGroupAdmins(VId);
}

void TfrmPrincipal::TNuntio1GetAllGroupContacts(const TClassAllGroupContacts &PContacts) {
  // The members come as one text holding a JSON array of ids. The list is cleared even when the
  // text is no array, so that members of a group shown before do not stay on view. Entries that
  // are not strings are skipped.
  const QJsonDocument VDocument = QJsonDocument::fromJson(PContacts.result.toUtf8());
  listaParticipantes->clear();
  if (!VDocument.isArray()) return;
  for (const QJsonValue &VValue : VDocument.array())
    if (VValue.isString()) AddGroupContacts(VValue.toString());
}

void TfrmPrincipal::TNuntio1NewGetNumber(const TReturnCheckNumber &PCheck) {
  ShowMessage(PCheck.id + (PCheck.valid ? QStringLiteral(" é um numero Válido") : QStringLiteral(" é um numero INVÁLIDO")));
}

void TfrmPrincipal::TNuntio1GetCheckIsValidNumber(const QString &PNumber, bool PValid) {
  ShowMessage(PValid ? QStringLiteral("Whatsapp Valid -") + PNumber : QStringLiteral("Whatsapp Invalid"));
}

void TfrmPrincipal::TNuntio1GetStatusMessage(const TResponseStatusMessage &PStatus) {
  if (FStatus)
    lblContactStatus->setText(PStatus.status);
  else
    ShowMessage(PStatus.id + QStringLiteral(" - ") + PStatus.status);
}

void TfrmPrincipal::TNuntio1GetInviteGroup(const QString &PInvite) { ShowMessage(PInvite); }

void TfrmPrincipal::TNuntio1GetMe(const TGetMeClass &PMe) {
  // Both parts may be absent from the answer. Ref then supplies empty ones, and the box still
  // shows all its lines.
  const auto &VPhone = Ref(PMe.phone);
  const auto &VStatus = Ref(PMe.status);
  QStringList VLines;
  VLines << QStringLiteral("Battery: ") + QString::number(PMe.battery) << QStringLiteral("LC: ") + PMe.lc
         << QStringLiteral("LG: ") + PMe.lg << QStringLiteral("Locate: ") + PMe.locate
         << (PMe.plugged ? QStringLiteral("Plugged: true") : QStringLiteral("Plugged: false"))
         << QStringLiteral("Pushname: ") + PMe.pushname
         // The token would let anyone act as this account: it is never shown.
         << QStringLiteral("ServerToken: ********************")
         << QStringLiteral("Status: ") + VStatus.status << QStringLiteral("Me: ") + PMe.me
         << QStringLiteral("Phone Device_Manufacturer:  ") + VPhone.device_manufacturer
         << QStringLiteral("Phone Device Model: ") + VPhone.device_model << QStringLiteral("Phone MCC: ") + VPhone.mcc
         << QStringLiteral("Phone MNC: ") + VPhone.mnc
         << QStringLiteral("Phone OS Builder Number: ") + VPhone.os_build_number
         << QStringLiteral("Phone OS Version: ") + VPhone.os_version
         << QStringLiteral("Phone wa Version: ") + VPhone.wa_version
         << (VPhone.NuntioWorking ? QStringLiteral("Phone NuntioWorkink: true") : QStringLiteral("Phone NuntioWorkin: false"));
  ShowMessage(VLines.join(QLatin1Char('\n')));
}

void TfrmPrincipal::TNuntio1GetProfilePicThumb(const QString &PBase64) {
  // Decoding is done off the main thread; the picture is set back on it. The
  // connection dies with the window, so a late result goes nowhere.
  auto VBytes = std::make_shared<QByteArray>();
  // The byte array is shared by the worker and the slot below, so it lives until both are done
  // with it. No lock is needed: the worker has finished writing when finished is sent, and the
  // slot runs after that on the window's thread. The text is captured as a copy, because PBase64
  // need not outlive this handler.
  QThread *VWorker = QThread::create([VBytes, VText = PBase64.toLatin1()] { *VBytes = QByteArray::fromBase64(VText); });
  connect(VWorker, &QThread::finished, this, [this, VBytes] {
    QPixmap VPicture;
    // Data that is not a picture leaves the pixmap null, and setting that empties Image2.
    VPicture.loadFromData(*VBytes);
    Image2->setPixmap(VPicture);
  });
  // The worker has no parent. It is deleted after it has finished, independently of the window.
  connect(VWorker, &QThread::finished, VWorker, &QObject::deleteLater);
  VWorker->start();
}

void TfrmPrincipal::listaChatsClick() {
  if (listaChats->selectedItems().isEmpty()) return;
  lblContactStatus->setText(QStringLiteral("-"));
}

void TfrmPrincipal::listaChatsDblClick() {
  const QList<QTreeWidgetItem *> VSelected = listaChats->selectedItems();
  if (VSelected.isEmpty()) return;
  // The row's number picks the chat, not its caption. The id then reaches ed_num with whatever
  // domain it has, unlike in listaContatosDblClick, which writes "c.us" itself.
  const TChatClass *VChat = TNuntio1->GetChat(listaChats->indexOfTopLevelItem(VSelected.first()));
  if (!VChat) return;
  ed_num->setEditText(VChat->id);
  lblContactNumber->setText(ed_num->currentText());
}

void TfrmPrincipal::listaContatosClick() {
  const QString VText = SecondSubItem(listaContatos);
  if (VText.isEmpty()) return;
  const qsizetype VAt = VText.indexOf(QLatin1Char('@'));
  mem_message->setPlainText(VAt < 0 ? QString() : VText.left(VAt));
  QString VName = VAt < 0 ? QString() : VText.mid(VAt + 6);
  FNameContact = VName.remove(QStringLiteral("Subitem 2"), Qt::CaseInsensitive);
  lblContactStatus->setText(QStringLiteral("-"));
}

void TfrmPrincipal::listaContatosDblClick() {
  const QString VText = SecondSubItem(listaContatos);
  if (VText.isEmpty()) return;
  ed_num->setEditText(UpToAt(VText) + QStringLiteral("c.us"));
  lblContactNumber->setText(ed_num->currentText());
}

void TfrmPrincipal::listaGruposClick() {
  const QString VText = SecondSubItem(listaGrupos);
  if (VText.isEmpty()) return;
  // The label is set first, as it is both the stored choice and the argument of the request below.
  // The members come back as events that fill the lists beside this one.
  lbl_idGroup->setText(UpToAt(VText) + QStringLiteral("g.us"));
  if (TNuntio1->Auth(true)) TNuntio1->listGroupContacts(lbl_idGroup->text());
}

void TfrmPrincipal::listaParticipantesClick(QTreeWidget *PList) {
  const QString VText = SecondSubItem(PList);
  if (VText.isEmpty()) return;
  ed_idParticipant->setText(UpToAt(VText) + QStringLiteral("c.us"));
}

void TfrmPrincipal::ed_numChange() {
  if (!CheckBox5->isChecked() || !FAutoCompleteOn) return;
  // No search source is attached: the drop-down is emptied, the typed text kept.
  FAutoCompleteOn = false;
  // clear() and setEditText() would each report a changed text and call this handler again; the
  // flag and the signal blocker both prevent that. The typed text is saved first because clear()
  // empties the editor too. The cursor is put at the end, so that typing goes on there.
  const QString VText = ed_num->currentText();
  const QSignalBlocker VBlock(ed_num);
  ed_num->clear();
  ed_num->setEditText(VText);
  ed_num->lineEdit()->setCursorPosition(VText.size());
  FAutoCompleteOn = true;
}

void TfrmPrincipal::ed_numSelect(int PIndex) {
  if (!CheckBox5->isChecked() || PIndex < 0) return;
  // setEditText reports a changed text, and ed_numChange would then empty the list from which the
  // entry was just chosen. The flag keeps it out for that moment.
  FAutoCompleteOn = false;
  ed_num->setEditText(ed_num->itemText(PIndex));
  FAutoCompleteOn = true;
}

// ---------------------------------------------------------------- incoming messages

void TfrmPrincipal::TNuntio1GetUnReadMessages(const TChatList &PChats) {
  // Null chats and messages are left out here, so the loop further down can dereference both. The
  // queue holds shared pointers, which keep each chat and message alive after PChats is gone.
  for (const auto &VChat : PChats.Result)
    if (VChat)
      for (const auto &VMessage : VChat->messages)
        if (VMessage) FUnreadQueue.emplace_back(VChat, VMessage);
  // The handler waits while window messages go on (SleepNoFreeze), so a new report can
  // arrive inside it: its messages join the queue that the running handler works off.
  if (FHandlingUnread) return;
  FHandlingUnread = true;
  try {
    // The window may have begun to go and the component may have been removed during a wait in the
    // previous round, so both are asked again before each message. Messages are taken from the
    // front and thus handled in the order reported.
    while (!FUnreadQueue.empty() && !FDestroying && TNuntio1) {
      // Copied and removed before the handling starts. Reports that come in meanwhile append to
      // the same queue, and the copies keep the two objects alive until the handling ends.
      const auto [VChat, VMessage] = FUnreadQueue.front();
      FUnreadQueue.pop_front();
      HandleUnreadMessage(*VChat, *VMessage);
    }
  } catch (...) {
    // A failed action ends the handling of this report, as it would without the queue.
    FUnreadQueue.clear();
    // Lowered before the error is passed on to Handle, whose Guard shows it. If it stayed up,
    // later reports would be queued and never handled.
    FHandlingUnread = false;
    throw;
  }
  FUnreadQueue.clear();
  FHandlingUnread = false;
}

void TfrmPrincipal::HandleUnreadMessage(const TChatClass &VChat, const TMessagesClass &VMessage) {
  // The account's own messages leave here before FHandledMessages is asked, so they take no place
  // in that record. Both references stay valid through the waits below, because the caller holds
  // shared pointers to the chat and the message.
  const auto &VSender = Ref(VMessage.sender);
  if (VSender.isMe) return;
  // The page reports a message until its chat is marked read; a report made before that
  // (while this handler was downloading or waiting) must not save or answer it again.
  // Group chats are never marked read: the record keeps them from being shown each tick.
  if (!FHandledMessages.First(VMessage.id)) return;
  if (VChat.isGroup) {
    // Shown only: no media saved, no mark read, no auto-reply.
    AddLog(QStringList{QStringLiteral("Grupo       : ") + VChat.id,
                       QStringLiteral("Nome Contato: ") + VSender.pushname.trimmed(),
                       QStringLiteral("Tipo mensagem: ") + VMessage.type,
                       AutoResposta::CorpoParaMemo(VMessage.body)}
               .join(QStringLiteral("\r\n")));
    return;
  }

  QString VMidia;
  // An empty extension stands for a message type without media: nothing is downloaded and the
  // entry names no file. An extension together with an empty VMidia is what the log reports as a
  // failed download.
  const QString VExtension = AutoResposta::ExtensaoMidia(VMessage.type);
  if (!VExtension.isEmpty()) {
    // Blocks without running window messages (bounded by the limits); the decryptor's
    // output lands in "temp" once it has checked and decrypted the whole file.
    const TNuntioDecryptFile VDecrypt(FExeFolder, MediaLimitsFromConfig(FExeFolder));
    VMidia = VDecrypt.download(VMessage.deprecatedMms3Url, VMessage.mediaKey, VExtension, VChat.id);
  }
  // Window messages run during this wait, so the window may start to go or the component vanish.
  // Both are tested before the labels, the log and the component are used again.
  SleepNoFreeze(100);
  if (FDestroying || !TNuntio1) return;

  QStringList VEntry{QStringLiteral("Nome Contato: ") + VSender.pushname.trimmed(),
                     QStringLiteral("Chat Id     : ") + VChat.id,
                     QStringLiteral("Tipo mensagem: ") + VMessage.type};
  // The decryptor writes the file once it has checked the whole download.
  if (!VMidia.isEmpty())
    VEntry << QStringLiteral("Mídia salva em: ") + QDir::toNativeSeparators(VMidia);
  else if (!VExtension.isEmpty())
    VEntry << QStringLiteral("Mídia não salva (download falhou)");
  VEntry << AutoResposta::CorpoParaMemo(VMessage.body);
  AddLog(VEntry.join(QStringLiteral("\r\n")));

  const QString VPhone = AutoResposta::NumeroResposta(VChat.id);
  const QString VContact = VSender.pushname;
  // Placed in the box that Button1 reads, so the sender's picture can be fetched with one click. A
  // chat without contact data empties the box.
  ed_profilePicThumbURL->setText(Ref(VChat.contact).profilePicThumb);
  // Asked for before the auto-reply is tried, so an error in the reply does not keep the request
  // to mark the chat as read from being made.
  TNuntio1->ReadMessages(VChat.id);
  if (chk_AutoResposta->isChecked())
    VerificaPalavraChave(AutoResposta::TextoEscrito(VMessage.type, VMessage.body, VMessage.Caption),
                         VPhone, VContact, QString());
}

bool TfrmPrincipal::VerificaPalavraChave(const QString &PMessage, const QString &PPhone, const QString &PContact,
                                         const QString &PUnused) {
  Q_UNUSED(PUnused);
  // False means that no keyword was found and nothing was sent. Otherwise the menu is made out for
  // the contact, kept in Fmensagem and sent along with the picture from the "Img" folder under
  // FExeFolder. The log gets the text as MenuParaMemo returns it, not the string that was sent.
  if (AutoResposta::PalavraChaveEncontrada(PMessage).isEmpty()) return false;
  Fmensagem = AutoResposta::MontaMensagem(PContact);
  const QString VPicture =
      QDir(FExeFolder).filePath(QStringLiteral("Img/") + QString::fromLatin1(Principal::kImagemAutoResposta));
  TNuntio1->SendFile(PPhone, VPicture, Fmensagem);
  AddLog(QStringLiteral("Resposta do BOT para ") + PPhone + QStringLiteral(":\r\n") +
         AutoResposta::MenuParaMemo(Fmensagem));
  return true;
}

void TfrmPrincipal::AddLog(const QString &PEntry) {
  // The newest entry stands on top, and the oldest are dropped from the end once kLogEntriesMax is
  // passed. The memo is written anew from the list at each call, so text put into the memo
  // directly is lost with the next entry. An empty line separates the entries.
  FLogEntries.prepend(PEntry);
  while (FLogEntries.size() > Principal::kLogEntriesMax) FLogEntries.removeLast();
  memo_unReadMessage->setPlainText(FLogEntries.join(QStringLiteral("\n\n")));
}

void TfrmPrincipal::TNuntio1GetQrCode(const TResultQRCodeClass &PQrCode) {
  // Just Ft_None needs the code on this page, so for the other form types the event is ignored.
  if (TNuntio1->FormQrCodeType() != Ft_None) return;
  // Three sources are tried in turn, each one only while there is no picture yet: the ready image,
  // its encoded bytes and the text form. In a text such as "data:image/png;base64,iVBO" what
  // follows the comma is decoded; without a comma that source is skipped. If none yields a
  // picture, the one shown before stays.
  QImage VImage = PQrCode.AQrCodeImage;
  if (VImage.isNull() && !PQrCode.AQrCodeImageStream.isEmpty()) VImage.loadFromData(PQrCode.AQrCodeImageStream);
  if (VImage.isNull()) {
    const qsizetype VComma = PQrCode.AQrCode.indexOf(QLatin1Char(','));
    if (VComma >= 0) VImage.loadFromData(QByteArray::fromBase64(PQrCode.AQrCode.mid(VComma + 1).toLatin1()));
  }
  if (VImage.isNull()) return;
  // FastTransformation copies whole pixels and blends none, which keeps the edges of the code's
  // squares sharp. The aspect ratio is kept, so the squares are not stretched.
  QrCodeManual->setPixmap(QPixmap::fromImage(VImage).scaled(220, 220, Qt::KeepAspectRatio, Qt::FastTransformation));
  QrCodeManual->setVisible(true);
}

void TfrmPrincipal::AplicaTraducaoQt(TLanguageNuntio PLanguage) {
  // Qt's own texts (the buttons of the boxes) and the layout direction follow the
  // language the catalogue shows, which for Farsi is Portuguese: a Farsi translation
  // of Qt would mirror a window whose every text reads left to right.
  static QTranslator *VTranslator = nullptr;
  // Taken out of the application before it is deleted, so Qt is not left with a pointer to a dead
  // translator. The pointer is static because the next change of language has to find the one
  // installed now.
  if (VTranslator) {
    QCoreApplication::removeTranslator(VTranslator);
    delete VTranslator;
    VTranslator = nullptr;
  }
  QLocale VShown;
  switch (PLanguage) {
    case TL_English: VShown = QLocale(QLocale::English, QLocale::UnitedStates); break;
    case TL_Espanol: VShown = QLocale(QLocale::Spanish, QLocale::Spain); break;
    default: VShown = QLocale(QLocale::Portuguese, QLocale::Brazil); break;
  }
  // Set explicitly, so that no translator loaded later decides it.
  QGuiApplication::setLayoutDirection(VShown.textDirection());
  // Qt's built-in texts are English, so no file is needed. The translator of the language before
  // was already removed above.
  if (VShown.language() == QLocale::English) return;  // Qt's own texts
  // Owned locally until the file has loaded. If no file is found, the object is freed, no
  // translator is installed and Qt's texts appear in English, with the layout direction already
  // set. For Brazil the name sought is "qtbase_pt_BR", with shorter forms such as "qtbase_pt" to
  // fall back on.
  auto VLoaded = std::make_unique<QTranslator>();
  if (!VLoaded->load(VShown, QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    return;
  VTranslator = VLoaded.release();
  QCoreApplication::installTranslator(VTranslator);
}
