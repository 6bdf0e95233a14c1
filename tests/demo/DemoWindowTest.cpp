// The demo's main window driven through its widgets against the simulated web client
// in a real Chromium. The program folder is a temporary one holding the page script,
// the auto-reply picture and the project's decryptor.

#include "demo/Principal.h"
#include "demo/PixTab.h"
#include "BrowserTest.h"

#include "base/DialogService.h"
#include "base/ConsoleLog.h"
#include "base/ExePath.h"
#include "base/IniFile.h"
#include "base/Languages.h"
#include "base/NuntioException.h"
#include "component/Nuntio.h"
#include "component/ShutDownWindow.h"
#include "console/Console.h"
#include "console/DialogServiceWidgets.h"
#include "console/FrmConfigNetWork.h"
#include "console/FrmQRCode.h"
#include "model/Classes.h"
#include "provisioning/ConfigCEF.h"
#include "settings/AdjustNumber.h"
#include "settings/Config.h"

#include "SimPage.h"
#include "SimServer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QWebEnginePage>
#include <QWebEngineView>

// QtTest's QTRY_ macros report to QtTest's log, which GoogleTest never sees; these wait
// the same way and fail the GoogleTest case.
#define WAIT_TRUE(PCondition, PMs) \
  EXPECT_TRUE(QTest::qWaitFor([&] { return bool(PCondition); }, PMs)) << "waited for: " #PCondition
#define WAIT_EQ(PActual, PExpected, PMs)                                         \
  do {                                                                           \
    (void)QTest::qWaitFor([&] { return (PActual) == (PExpected); }, PMs);         \
    EXPECT_EQ(PActual, PExpected);                                               \
  } while (false)

namespace {

TSimServer *GServer = nullptr;
TDialogServiceDouble *GDialogs = nullptr;

QString AppFolder() { return TestRoot() + QStringLiteral("/app"); }

void WriteFile(const QString &PPath, const QByteArray &PData, bool PExecutable = false) {
  QDir().mkpath(QFileInfo(PPath).path());
  QFile VFile(PPath);
  if (!VFile.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(PPath));
  VFile.write(PData);
  VFile.close();
  if (PExecutable) VFile.setPermissions(VFile.permissions() | QFile::ExeOwner | QFile::ExeUser);
}

QByteArray ReadFile(const QString &PPath) {
  QFile VFile(PPath);
  return VFile.open(QIODevice::ReadOnly) ? VFile.readAll() : QByteArray();
}

// The program folder: page script, "Img" picture and the real decryptor.
void PrepareProgramFolder() {
  const QString VApp = AppFolder();
  QDir().mkpath(VApp);
  WriteFile(VApp + QStringLiteral("/js.abr"), ReadFile(QStringLiteral(NUNTIO_SIMULATOR_DIR "/js.abr")));
  WriteFile(VApp + QStringLiteral("/Img/menu.png"), ReadFile(QStringLiteral(NUNTIO_SOURCE_DIR "/src/demo/Img/menu.png")));
  WriteFile(VApp + QStringLiteral("/decryptFile.dll"), ReadFile(QStringLiteral(NUNTIO_DECRYPTOR_EXE)), true);
}

QByteArray Sample(const char *PName) {
  return ReadFile(QStringLiteral(NUNTIO_SIMULATOR_DIR "/media/samples/") + QString::fromLatin1(PName));
}

QString TempFolder() { return AppFolder() + QStringLiteral("/temp"); }

// The files in the work folder, the decryptor's hidden temporary ones included.
QStringList TempFiles(const QStringList &PFilters = {}) {
  return QDir(TempFolder()).entryList(PFilters, QDir::Files | QDir::Hidden, QDir::Name);
}

class DemoWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GDialogs->Clear();
    FWindow = std::make_unique<TfrmPrincipal>(nullptr, AppFolder());
    FWindow->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(FWindow.get()));
  }

  void TearDown() override {
    // Closing is the orderly way out: it ends the session before the window goes.
    if (FWindow && FWindow->isVisible()) {
      GDialogs->SetNextAnswer(TDialogAnswer::Yes);
      FWindow->close();
    }
    FWindow.reset();
    WAIT_TRUE(FrmConsole.isNull(), 15000);
  }

  template <class T>
  T *Find(const char *PName) const {
    T *VWidget = FWindow->findChild<T *>(QString::fromLatin1(PName));
    if (!VWidget) ADD_FAILURE() << "no widget " << PName;
    return VWidget;
  }

  void Click(const char *PName) {
    QAbstractButton *VButton = Find<QAbstractButton>(PName);
    ASSERT_TRUE(VButton);
    VButton->click();
  }

  bool TabVisible(const char *PName) {
    auto *VTabs = Find<QTabWidget>("PageControl1");
    return VTabs->isTabVisible(VTabs->indexOf(Find<QWidget>(PName)));
  }

  // The console's page, where the simulator runs.
  static QWebEnginePage *Page() {
    if (FrmConsole.isNull()) return nullptr;
    auto *VView = FrmConsole->findChild<QWebEngineView *>();
    return VView ? VView->page() : nullptr;
  }

  QVariant RunJs(const QString &PScript) { return SimEval(Page(), PScript); }

  // Arguments of every recorded call of the page function PFn, oldest first.
  QJsonArray CallsOf(const QString &PFn) { return SimCallsOf(Page(), PFn); }


  bool HasCall(const QString &PFn, const QJsonArray &PArgs) {
    for (const QJsonValue &VCall : CallsOf(PFn))
      if (VCall.toArray() == PArgs) return true;
    return false;
  }

  void LogIn() {
    Click("SpeedButton1");
    ASSERT_TRUE(QTest::qWaitFor([] { return !FrmConsole.isNull(); }, 10000));
    // The login QR code is drawn in the page before the phone can scan it.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return RunJs(QStringLiteral("window.__nuntioSim ? __nuntioSim.qrCount() : 0")).toInt() > 0; }, 30000));
    ASSERT_TRUE(RunJs(QStringLiteral("__nuntioSim.scan()")).toBool());
    ASSERT_TRUE(QTest::qWaitFor([&] { return Find<QLabel>("lblStatus")->text() == QStringLiteral("Online"); }, 30000));
  }

  QStringList ShownTexts() const {
    QStringList VTexts;
    for (const TShownDialog &VBox : GDialogs->Shown()) VTexts << VBox.FText;
    return VTexts;
  }

  void ClickRow(QTreeWidget *PList, int PRow, bool PDouble = false) {
    QTreeWidgetItem *VItem = PList->topLevelItem(PRow);
    ASSERT_TRUE(VItem);
    const QPoint VAt = PList->visualItemRect(VItem).center();
    QTest::mouseClick(PList->viewport(), Qt::LeftButton, {}, VAt);
    if (PDouble) QTest::mouseDClick(PList->viewport(), Qt::LeftButton, {}, VAt);
  }

  std::unique_ptr<TfrmPrincipal> FWindow;
};

TEST_F(DemoWindowTest, SettingsGoToTheComponentWithDefaultsForNonNumbers) {
  TNuntio *VNuntio = FWindow->Nuntio();
  // Values applied when the window was created.
  EXPECT_EQ(VNuntio->Config()->AutoDelay(), 30);
  EXPECT_EQ(VNuntio->AjustNumber()->LengthPhone(), 8);
  EXPECT_EQ(VNuntio->FormQrCodeType(), Ft_Http);
  EXPECT_EQ(Find<QComboBox>("ComboBox1")->count(), 4);
  EXPECT_EQ(Find<QComboBox>("ComboBox1")->itemText(2), QStringLiteral("TL_Espanol"));
  for (const char *VPage : {"TabSheet2", "TabSheet3", "TabSheet4", "Pix"}) EXPECT_FALSE(TabVisible(VPage)) << VPage;

  Find<QLineEdit>("Edt_LengDDI")->setText(QStringLiteral("3"));
  Find<QLineEdit>("Edt_LengDDD")->clear();
  Find<QLineEdit>("Edt_LengFone")->clear();
  Find<QLineEdit>("Edt_DDIPDR")->setText(QStringLiteral("x"));  // not an integer
  Find<QLineEdit>("LabeledEdit1")->clear();
  Click("CheckBox4");  // unchecks "Aceitar + 1 Digito" and hands everything over
  EXPECT_EQ(VNuntio->AjustNumber()->LengthDDI(), 3);
  EXPECT_EQ(VNuntio->AjustNumber()->LengthDDD(), 2);
  EXPECT_EQ(VNuntio->AjustNumber()->LengthPhone(), 8);
  EXPECT_EQ(VNuntio->AjustNumber()->DDIDefault(), 55);
  EXPECT_FALSE(VNuntio->AjustNumber()->AllowOneDigitMore());
  EXPECT_EQ(VNuntio->Config()->ControlSendTimeSec(), 8);

  Find<QComboBox>("ComboBox1")->setCurrentIndex(1);
  FWindow->Edt_DDIPDRExit();
  EXPECT_EQ(VNuntio->LanguageNuntio(), TL_English);
}

TEST_F(DemoWindowTest, WarningsClearFourSecondsAfterTheLastOne) {
  TNuntio *VNuntio = FWindow->Nuntio();
  auto *VAvisos = Find<QLabel>("Lbl_Avisos");
  ASSERT_TRUE(VNuntio->OnErroAndWarning);
  VNuntio->OnErroAndWarning(VNuntio, QStringLiteral("Número inválido"), QStringLiteral("123"));
  EXPECT_EQ(VAvisos->text(), QStringLiteral("Número inválido -> 123"));
  QTest::qWait(3000);
  VNuntio->OnErroAndWarning(VNuntio, QStringLiteral("Conteúdo vazio"), QStringLiteral("55"));
  QTest::qWait(2500);  // 5.5 s after the first, 2.5 s after the second
  EXPECT_EQ(VAvisos->text(), QStringLiteral("Conteúdo vazio -> 55"));
  WAIT_TRUE(VAvisos->text().isEmpty(), 3000);
}

// "Log Console Active=0" in the settings file keeps the console log off.
TEST_F(DemoWindowTest, TheConsoleLogObeysItsSwitch) {
  const bool VBefore = GlobalCEFApp->LogConsoleActive();
  struct TRestore {
    bool FActive;
    ~TRestore() { GlobalCEFApp->SetLogConsoleActive(FActive); }
  } VRestore{VBefore};
  for (const bool VActive : {false, true}) {
    FWindow.reset();
    GlobalCEFApp->SetLogConsoleActive(VActive);
    FWindow = std::make_unique<TfrmPrincipal>(nullptr, AppFolder());
    EXPECT_EQ(GlobalCEFApp->LogConsoleActive(), VActive);
    EXPECT_EQ(ConsoleLogEnabled(), VActive);
  }
}

// Farsi shows the catalogue's Portuguese texts: the window stays left to right, Qt's own
// buttons speak Portuguese, and no language leaves the window mirrored.
TEST_F(DemoWindowTest, LayoutDirectionFollowsTheLanguageTheCatalogueShows) {
  auto *VLanguage = Find<QComboBox>("ComboBox1");
  const struct {
    int FIndex;
    const char *FCancel;
  } kCases[] = {{3, "Cancelar"}, {2, "Cancelar"}, {3, "Cancelar"}, {1, "Cancel"}, {0, "Cancelar"}};
  for (const auto &VCase : kCases) {
    VLanguage->setCurrentIndex(VCase.FIndex);
    FWindow->Edt_DDIPDRExit();
    QCoreApplication::processEvents();
    EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight) << VCase.FIndex;
    EXPECT_EQ(FWindow->layoutDirection(), Qt::LeftToRight) << VCase.FIndex;
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString::fromUtf8(VCase.FCancel))
        << VCase.FIndex;
  }
}

// Rows show their whole text (and say it in a tooltip), groups their names as the chat
// list tells them; the file dialog offers audio, WebP pictures and every file.
TEST_F(DemoWindowTest, ListsShowWholeTextsAndGroupNamesAndTheFileDialogEveryKind) {
  auto *VContacts = Find<QTreeWidget>("listaContatos");
  const QString VLong = QStringLiteral("5511987654321@c.us Ana Maria de Souza Albuquerque Cavalcanti");
  FWindow->AddContactList(VLong);
  QTreeWidgetItem *VRow = VContacts->topLevelItem(0);
  ASSERT_TRUE(VRow);
  EXPECT_EQ(VRow->toolTip(0), VLong);
  EXPECT_GE(VContacts->columnWidth(0), VContacts->fontMetrics().horizontalAdvance(VLong));

  // A group listed before the chat list told its name, and one listed after.
  auto *VGroups = Find<QTreeWidget>("listaGrupos");
  FWindow->AddGroupList(QStringLiteral("120363000000000001@g.us"));
  const TChatList VChats(QByteArray(R"({"result":[
    {"id":"120363000000000001@g.us","name":"Equipe","isGroup":true,"messages":[]},
    {"id":"120363000000000002@g.us","name":"Vendas","isGroup":true,"messages":[]}]})"));
  FWindow->Nuntio()->OnGetChatList(VChats);
  FWindow->AddGroupList(QStringLiteral("120363000000000002@g.us"));
  ASSERT_EQ(VGroups->topLevelItemCount(), 2);
  EXPECT_EQ(VGroups->topLevelItem(0)->text(0), QStringLiteral("120363000000000001@g.us Equipe"));
  EXPECT_EQ(VGroups->topLevelItem(1)->text(0), QStringLiteral("120363000000000002@g.us Vendas"));
  ClickRow(VGroups, 1);
  EXPECT_EQ(Find<QLabel>("lbl_idGroup")->text(), QStringLiteral("120363000000000002@g.us"));

  const QStringList VFilters = Find<QFileDialog>("OpenDialog1")->nameFilters();
  const auto VOffers = [&](const QString &PFile) {
    for (const QString &VFilter : VFilters) {
      const QString VPatterns = VFilter.section(QLatin1Char('('), -1).section(QLatin1Char(')'), 0, 0);
      for (const QString &VPattern : VPatterns.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        if (QDir::match(VPattern, PFile)) return true;
    }
    return false;
  };
  for (const char *VFile : {"foto.jpg", "foto.webp", "voz.ogg", "musica.mp3", "nota.txt"})
    EXPECT_TRUE(VOffers(QString::fromLatin1(VFile))) << VFile;
  EXPECT_TRUE(VFilters.last().endsWith(QStringLiteral("(*)"))) << VFilters.join(QLatin1Char('|')).toStdString();
}

// The file dialog's name completer leaves no list drawn over the window once it closes.
TEST_F(DemoWindowTest, NoCompleterListStaysAfterTheFileDialog) {
  Find<QComboBox>("ed_num")->setEditText(QStringLiteral("11987654321"));
  auto *VOpen = Find<QFileDialog>("OpenDialog1");
  VOpen->setOption(QFileDialog::DontUseNativeDialog);
  VOpen->setDirectory(AppFolder() + QStringLiteral("/Img"));
  QPointer<QWidget> VPopup;
  QTimer::singleShot(300, VOpen, [VOpen, &VPopup] {
    auto *VName = VOpen->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    if (VName && VName->completer()) {
      VName->setFocus();
      VName->completer()->setCompletionPrefix(QStringLiteral("m"));
      VName->completer()->complete();
      VPopup = VName->completer()->popup();
    }
    QTimer::singleShot(300, VOpen, [VOpen] { VOpen->reject(); });
  });
  Click("btSendTextAndFile");
  ASSERT_TRUE(VPopup);
  QTest::qWait(100);
  EXPECT_FALSE(VPopup->isVisible());
}

// Incoming group messages are shown (never answered nor marked read), the bot's reply
// reads with its line breaks, and a media message says where its file went.
TEST_F(DemoWindowTest, LogsShowGroupMessagesRepliesWithLineBreaksAndMediaPlaces) {
  Find<QCheckBox>("chk_AutoResposta")->setChecked(true);
  const TChatList VChats(QByteArray(R"({"result":[
    {"id":"120363000000000001@g.us","isGroup":true,"messages":[
      {"id":"g1","type":"chat","body":"bom dia grupo","sender":{"pushname":"Bia","isMe":false}}]},
    {"id":"5511987654321@c.us","isGroup":false,"messages":[
      {"id":"m1","type":"image","body":"","sender":{"pushname":"Ana","isMe":false}}]}]})"));
  FWindow->Nuntio()->OnGetUnReadMessages(VChats);
  FWindow->Nuntio()->OnGetUnReadMessages(VChats);  // reported again: shown once
  auto *VMemo = Find<QPlainTextEdit>("memo_unReadMessage");
  const QString VText = VMemo->toPlainText();
  EXPECT_EQ(VText.count(QStringLiteral("bom dia grupo")), 1) << VText.toStdString();
  EXPECT_TRUE(VText.contains(QStringLiteral("Grupo       : 120363000000000001@g.us")));
  // A picture whose download could not start is said so.
  EXPECT_TRUE(VText.contains(QStringLiteral("Mídia não salva"))) << VText.toStdString();

  EXPECT_TRUE(FWindow->VerificaPalavraChave(QStringLiteral("oi"), QStringLiteral("11987654321"), QStringLiteral("Ana")));
  const QString VReply = VMemo->toPlainText();
  EXPECT_FALSE(VReply.contains(QStringLiteral("\\n"))) << VReply.toStdString();
  EXPECT_TRUE(VReply.contains(QStringLiteral("Digite um número:\n\n1"))) << VReply.toStdString();
}

TEST_F(DemoWindowTest, ActionsWhileLoggedOutShowTheErrorAndCallNothing) {
  Click("SpeedButton3");  // disabled: nothing at all
  EXPECT_TRUE(GDialogs->Shown().isEmpty());

  auto *VNumber = Find<QComboBox>("ed_num");
  VNumber->setEditText(QStringLiteral("11987654321"));
  Click("btSendText");
  ASSERT_EQ(GDialogs->Shown().size(), 1);
  EXPECT_EQ(GDialogs->Shown().first().FKind, TDialogKind::Error);
  EXPECT_EQ(GDialogs->Shown().first().FTitle, QStringLiteral("Demo TNuntio"));
  EXPECT_FALSE(GDialogs->Shown().first().FText.isEmpty());
  EXPECT_EQ(VNumber->lineEdit()->selectedText(), QStringLiteral("11987654321"));  // selected again
  EXPECT_TRUE(FWindow->isVisible());
}

TEST_F(DemoWindowTest, ListRowsAndAnswersShownWithoutASession) {
  // Short contact texts get the country code in front; rows carry their sub-items.
  FWindow->AddContactList(QStringLiteral("1234@c.us A"));
  FWindow->AddContactList(QStringLiteral("5511987654321@c.us Ana"));
  auto *VContacts = Find<QTreeWidget>("listaContatos");
  ASSERT_EQ(VContacts->topLevelItemCount(), 2);
  EXPECT_EQ(VContacts->topLevelItem(0)->text(0), QStringLiteral("551234@c.us A"));
  EXPECT_EQ(VContacts->topLevelItem(1)->text(0), QStringLiteral("5511987654321@c.us Ana"));
  EXPECT_EQ(VContacts->topLevelItem(1)->text(1), QStringLiteral("5511987654321@c.us AnaSubItem 1"));

  // Participants come as a JSON array in a text; anything else empties the list.
  TNuntio *VNuntio = FWindow->Nuntio();
  auto *VMembers = Find<QTreeWidget>("listaParticipantes");
  TClassAllGroupContacts VParticipants;
  VParticipants.result = QStringLiteral("[\"5511987654321@c.us\",\"5521912345678@c.us\"]");
  VNuntio->OnGetAllGroupContacts(VParticipants);
  EXPECT_EQ(VMembers->topLevelItemCount(), 2);
  VParticipants.result = QStringLiteral("{\"result\":1}");
  VNuntio->OnGetAllGroupContacts(VParticipants);
  EXPECT_EQ(VMembers->topLevelItemCount(), 0);

  // Before any "Verificar status" each status answer is a box of its own.
  TResponseStatusMessage VStatus;
  VStatus.id = QStringLiteral("5511987654321@c.us");
  VStatus.status = QStringLiteral("Disponível");
  VNuntio->OnGetStatusMessage(VStatus);
  VNuntio->OnGetStatusMessage(VStatus);
  EXPECT_EQ(ShownTexts(), QStringList(2, QStringLiteral("5511987654321@c.us - Disponível")));

  // The own details never show the server token, even without phone or status parts.
  GDialogs->Clear();
  TGetMeClass VMe;
  VMe.serverToken = QStringLiteral("1@SEGREDO-DO-SERVIDOR");
  VMe.pushname = QStringLiteral("Loja");
  VNuntio->OnGetMe(VMe);
  ASSERT_EQ(GDialogs->Shown().size(), 1);
  EXPECT_FALSE(GDialogs->Shown().first().FText.contains(QStringLiteral("SEGREDO")));
  EXPECT_TRUE(GDialogs->Shown().first().FText.contains(QStringLiteral("Pushname: Loja\nServerToken: ****")));
  EXPECT_TRUE(GDialogs->Shown().first().FText.endsWith(QStringLiteral("Phone NuntioWorkin: false")));
}

TEST_F(DemoWindowTest, StrangersTextsAreShownAsWrittenAndQtSpeaksTheCatalogueLanguage) {
  // Texts that come from other people or from the page are never read as markup.
  TNuntio *VNuntio = FWindow->Nuntio();
  const QString VMarkup = QStringLiteral("<b>Ocupado</b> <img src=x>");
  for (const char *VName : {"lblContactStatus", "lblNumeroConectado", "lblContactNumber", "lbl_idGroup", "Lbl_Avisos"})
    EXPECT_EQ(Find<QLabel>(VName)->textFormat(), Qt::PlainText) << VName;
  VNuntio->OnErroAndWarning(VNuntio, VMarkup, VMarkup);
  EXPECT_EQ(Find<QLabel>("Lbl_Avisos")->text(), VMarkup + QStringLiteral(" -> ") + VMarkup);

  // Qt's own buttons follow the language chosen for the catalogue.
  auto *VLanguage = Find<QComboBox>("ComboBox1");
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancelar"));
  const struct {
    int FIndex;
    const char *FCancel;
    const char *FYes;
  } kLanguages[] = {{1, "Cancel", "&Yes"}, {2, "Cancelar", "&Sí"}, {0, "Cancelar", "&Sim"}};
  for (const auto &VCase : kLanguages) {
    VLanguage->setCurrentIndex(VCase.FIndex);
    FWindow->Edt_DDIPDRExit();
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString::fromUtf8(VCase.FCancel)) << VCase.FIndex;
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "&Yes"), QString::fromUtf8(VCase.FYes)) << VCase.FIndex;
  }

  // "Ft_None": the host shows the login code it receives.
  auto *VManual = Find<QLabel>("QrCodeManual");
  ASSERT_TRUE(VManual);
  TResultQRCodeClass VCode;
  VCode.AQrCodeImage = QImage(50, 50, QImage::Format_RGB32);
  VCode.AQrCodeImage.fill(Qt::black);
  VNuntio->SetFormQrCodeType(Ft_Http);
  VNuntio->OnGetQrCode(VNuntio, VCode);
  EXPECT_FALSE(VManual->isVisible());
  VNuntio->SetFormQrCodeType(Ft_None);
  VNuntio->OnGetQrCode(VNuntio, VCode);
  EXPECT_TRUE(VManual->isVisible());
  EXPECT_FALSE(VManual->pixmap().isNull());
}

TEST_F(DemoWindowTest, LogsKeepAHistoryNewestFirst) {
  const QByteArray VJson = R"({"result":[{"id":"5511987654321@c.us","isGroup":false,"messages":[
    {"id":"m1","type":"chat","body":"primeira","sender":{"pushname":"Ana","isMe":false}},
    {"id":"m2","type":"chat","body":"segunda","sender":{"pushname":"Ana","isMe":false}}]}]})";
  const TChatList VChats(VJson);
  FWindow->Nuntio()->OnGetUnReadMessages(VChats);
  auto *VMemo = Find<QPlainTextEdit>("memo_unReadMessage");
  const QString VText = VMemo->toPlainText();
  ASSERT_TRUE(VText.contains(QStringLiteral("primeira"))) << VText.toStdString();
  ASSERT_TRUE(VText.contains(QStringLiteral("segunda")));
  EXPECT_LT(VText.indexOf(QStringLiteral("segunda")), VText.indexOf(QStringLiteral("primeira")));

  for (int VIndex = 0; VIndex < 600; ++VIndex) FWindow->AddLog(QStringLiteral("entrada %1").arg(VIndex));
  const QString VAll = VMemo->toPlainText();
  EXPECT_TRUE(VAll.startsWith(QStringLiteral("entrada 599")));
  EXPECT_EQ(VAll.count(QStringLiteral("entrada ")), 500);
  EXPECT_FALSE(VAll.contains(QStringLiteral("primeira")));
}

TEST_F(DemoWindowTest, GroupsLeftOrDeletedLeaveNoStaleRowsAndIconsTellPeopleFromGroups) {
  ASSERT_NO_FATAL_FAILURE(LogIn());
  // The browser's window has a name and a place of its own.
  ASSERT_FALSE(FrmConsole.isNull());
  EXPECT_FALSE(FrmConsole->windowTitle().isEmpty());
  EXPECT_NE(FrmConsole->pos(), FWindow->pos());

  auto *VTabs = Find<QTabWidget>("PageControl1");
  VTabs->setCurrentWidget(Find<QWidget>("TabSheet2"));
  auto *VGroups = Find<QTreeWidget>("listaGrupos");
  auto *VAdmins = Find<QTreeWidget>("listaAdministradores");
  auto *VMembers = Find<QTreeWidget>("listaParticipantes");
  auto *VGroupLabel = Find<QLabel>("lbl_idGroup");
  const auto VRowOf = [](QTreeWidget *PList, const QString &PId) {
    for (int VRow = 0; VRow < PList->topLevelItemCount(); ++VRow)
      if (PList->topLevelItem(VRow)->text(0).startsWith(PId)) return VRow;
    return -1;
  };

  for (const char *VButton : {"Button11", "Button12"}) {
    Click("Button5");
    // After the first group is left the page may list none: a row stands in for it.
    if (!QTest::qWaitFor([&] { return VGroups->topLevelItemCount() > 0; }, 10000))
      FWindow->AddGroupList(QStringLiteral("120363000000000002@g.us"));
    // A row after the one picked, which must not inherit its highlight.
    FWindow->AddGroupList(QStringLiteral("120363000000000099@g.us"));
    ClickRow(VGroups, 0);
    const QString VGroup = VGroupLabel->text();
    ASSERT_TRUE(VGroup.endsWith(QStringLiteral("@g.us"))) << VGroup.toStdString();
    if (!QTest::qWaitFor([&] { return VAdmins->topLevelItemCount() > 0 && VMembers->topLevelItemCount() > 0; }, 10000)) {
      FWindow->AddGroupAdmins(QStringLiteral("5531998765432@c.us"));
      FWindow->AddGroupContacts(QStringLiteral("5531998765432@c.us"));
    }
    if (QString::fromLatin1(VButton) == QLatin1String("Button12")) {
      // Deleting asks first; "No" leaves the group and its selection as they are.
      GDialogs->Clear();
      GDialogs->SetNextAnswer(TDialogAnswer::No);
      Click(VButton);
      ASSERT_EQ(GDialogs->Shown().size(), 1);
      EXPECT_EQ(GDialogs->Shown().first().FKind, TDialogKind::Confirmation);
      EXPECT_TRUE(GDialogs->Shown().first().FText.contains(VGroup)) << GDialogs->Shown().first().FText.toStdString();
      EXPECT_EQ(VGroupLabel->text(), VGroup);
      EXPECT_NE(VRowOf(VGroups, VGroup), -1);
      GDialogs->SetNextAnswer(TDialogAnswer::Yes);
    }
    Click(VButton);
    EXPECT_EQ(VRowOf(VGroups, VGroup), -1) << VButton;
    // Nothing stays highlighted once the label says no group is picked.
    EXPECT_TRUE(VGroups->selectedItems().isEmpty()) << VButton;
    EXPECT_EQ(VGroups->currentItem(), nullptr) << VButton;
    EXPECT_EQ(VAdmins->topLevelItemCount(), 0) << VButton;
    EXPECT_EQ(VMembers->topLevelItemCount(), 0) << VButton;
    EXPECT_EQ(VGroupLabel->text(), QStringLiteral("Grupos / Groups")) << VButton;
    const QString VCall = QString::fromLatin1(VButton) == QLatin1String("Button11") ? QStringLiteral("leaveGroup")
                                                                                    : QStringLiteral("deleteConversation");
    WAIT_TRUE(HasCall(VCall, {VGroup}), 15000);
  }

  // A refused participant number stays in its box with the group name.
  Find<QLineEdit>("edt_nomeGrupo")->setText(QStringLiteral("Equipe"));
  Find<QLineEdit>("edt_foneParticipante")->setText(QStringLiteral("5411987654321"));
  Click("Button4");
  EXPECT_EQ(Find<QLineEdit>("edt_nomeGrupo")->text(), QStringLiteral("Equipe"));
  EXPECT_EQ(Find<QLineEdit>("edt_foneParticipante")->text(), QStringLiteral("5411987654321"));
  // The number as the hint writes it is accepted, and the boxes empty.
  Find<QLineEdit>("edt_foneParticipante")->setText(QStringLiteral("5511987654321"));
  Click("Button4");
  EXPECT_TRUE(Find<QLineEdit>("edt_nomeGrupo")->text().isEmpty());

  // Icons: a person's row never shows the group picture, a group's always does.
  const auto VIcon = [](QTreeWidgetItem *PItem) { return PItem->icon(0).pixmap(16, 16).toImage(); };
  FWindow->AddGroupList(QStringLiteral("120363000000000002@g.us"));
  const QImage VGroupIcon = VIcon(VGroups->topLevelItem(VGroups->topLevelItemCount() - 1));
  VTabs->setCurrentWidget(Find<QWidget>("TabSheet3"));
  Click("Button2");
  Click("Button3");
  auto *VContacts = Find<QTreeWidget>("listaContatos");
  auto *VChats = Find<QTreeWidget>("listaChats");
  WAIT_TRUE(VContacts->topLevelItemCount() > 0 && VChats->topLevelItemCount() > 0, 10000);
  EXPECT_NE(VIcon(VContacts->topLevelItem(0)), VGroupIcon);
  bool VSawPersonChat = false;
  for (int VRow = 0; VRow < VChats->topLevelItemCount(); ++VRow) {
    QTreeWidgetItem *VItem = VChats->topLevelItem(VRow);
    const bool VIsGroup = VItem->text(0).endsWith(QStringLiteral("@g.us"));
    VSawPersonChat = VSawPersonChat || !VIsGroup;
    EXPECT_EQ(VIcon(VItem) == VGroupIcon, VIsGroup) << VItem->text(0).toStdString();
  }
  EXPECT_TRUE(VSawPersonChat);
}

TEST_F(DemoWindowTest, SessionRunsEveryActionAndFillsTheLists) {
  EXPECT_EQ(Find<QLabel>("lblStatus")->text(), QStringLiteral("Offline"));
  EXPECT_FALSE(Find<QToolButton>("SpeedButton3")->isEnabled());

  ASSERT_NO_FATAL_FAILURE(LogIn());
  auto *VStatus = Find<QLabel>("lblStatus");
  EXPECT_EQ(VStatus->palette().color(QPalette::WindowText), QColor(0x11, 0xAE, 0x00));
  EXPECT_EQ(Find<QLabel>("StatusBar1Panel1")->text(), QStringLiteral("Online"));
  EXPECT_EQ(Find<QLabel>("StatusBar1Panel2")->text(), QStringLiteral("Script da página 1.0.0"));
  EXPECT_TRUE(Find<QToolButton>("SpeedButton3")->isEnabled());
  EXPECT_TRUE(Find<QToolButton>("whatsOn")->isVisible());
  EXPECT_FALSE(Find<QLabel>("whatsOff")->isVisible());
  for (const char *VPage : {"TabSheet2", "TabSheet3", "TabSheet4", "Pix"}) EXPECT_TRUE(TabVisible(VPage)) << VPage;
  WAIT_TRUE(!Find<QLabel>("lblNumeroConectado")->text().isEmpty(), 10000);

  auto *VTabs = Find<QTabWidget>("PageControl1");
  VTabs->setCurrentWidget(Find<QWidget>("TabSheet3"));
  auto *VNumber = Find<QComboBox>("ed_num");
  auto *VMessage = Find<QPlainTextEdit>("mem_message");
  const QString VChat = QStringLiteral("5511987654321@c.us");

  // Each send button delivers its operation to the page.
  VNumber->setEditText(QStringLiteral("11987654321"));
  // Typed over two lines: the recipient gets a line break, never a literal "<br>".
  VMessage->setPlainText(QStringLiteral("Olá \"mundo\"\n\\ fim"));
  Click("btSendText");
  WAIT_TRUE(HasCall(QStringLiteral("sendMessageToID"), {VChat, QStringLiteral("Olá \"mundo\"\n\\ fim")}), 10000);

  Click("btSendLocation");
  WAIT_TRUE(HasCall(QStringLiteral("sendLocation"),
                                   {VChat, QStringLiteral("-70.4078"), QStringLiteral("25.3789"),
                                    QStringLiteral("Segue a localização")}),
                           10000);

  Find<QLineEdit>("ed_videoLink")->setText(QStringLiteral("https://example.org/video"));
  Click("btSendLinkWithPreview");
  WAIT_TRUE(HasCall(QStringLiteral("sendLinkWithAutoPreview"),
                                   {VChat, QStringLiteral("https://example.org/video"), VMessage->toPlainText()}),
                           10000);

  // Text and file: cancelling the dialog calls nothing; choosing a file sends it.
  const int VImagesBefore = CallsOf(QStringLiteral("sendImage")).size();
  auto *VOpen = Find<QFileDialog>("OpenDialog1");
  // Qt's own dialog, so the test can choose the file whatever the desktop offers.
  VOpen->setOption(QFileDialog::DontUseNativeDialog);
  QTimer::singleShot(300, VOpen, [VOpen] { VOpen->reject(); });
  Click("btSendTextAndFile");
  EXPECT_FALSE(VOpen->isVisible());
  QTest::qWait(300);
  EXPECT_EQ(CallsOf(QStringLiteral("sendImage")).size(), VImagesBefore);
  const QString VPicture = AppFolder() + QStringLiteral("/Img/menu.png");
  QTimer::singleShot(300, VOpen, [VOpen, VPicture] {
    // Typed into the file name box, as a person would.
    if (auto *VName = VOpen->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))) VName->setText(VPicture);
    static_cast<QDialog *>(VOpen)->done(QDialog::Accepted);
  });
  Click("btSendTextAndFile");
  WAIT_TRUE(CallsOf(QStringLiteral("sendImage")).size() == VImagesBefore + 1, 10000)
      << Find<QLabel>("Lbl_Avisos")->text().toStdString() << " | " << ShownTexts().join(QLatin1Char('|')).toStdString();
  const QJsonArray VImage = CallsOf(QStringLiteral("sendImage")).last().toArray();
  EXPECT_EQ(VImage[3].toString(), QStringLiteral("Olá \"mundo\"\n\\ fim"));
  EXPECT_TRUE(VImage[0].toString().startsWith(QStringLiteral("data:image/png;base64,")));
  EXPECT_EQ(VImage[1].toString(), VChat);

  Find<QLineEdit>("ed_profileData")->setText(QStringLiteral("Loja da Ana"));
  Click("btSetProfileName");
  Click("btSetProfileStatus");
  // Clearing a chat asks first, in the catalogue's language; "No" clears nothing.
  GDialogs->Clear();
  GDialogs->SetNextAnswer(TDialogAnswer::No);
  Click("btCleanChat");
  ASSERT_EQ(GDialogs->Shown().size(), 1);
  EXPECT_EQ(GDialogs->Shown().first().FText, FormatCatalogueText(Txt_Demo_ConfirmCleanChat(), {VNumber->currentText()}));
  QTest::qWait(500);
  EXPECT_FALSE(HasCall(QStringLiteral("clearChat"), {VChat}));
  GDialogs->SetNextAnswer(TDialogAnswer::Yes);
  Click("btCleanChat");
  WAIT_TRUE(HasCall(QStringLiteral("setMyName"), {QStringLiteral("Loja da Ana")}), 10000);
  EXPECT_TRUE(HasCall(QStringLiteral("setMyStatus"), {QStringLiteral("Loja da Ana")}));
  EXPECT_TRUE(HasCall(QStringLiteral("clearChat"), {VChat}));

  // Answers: boxes, labels and the battery button.
  Click("btCheckNumber");
  WAIT_TRUE(ShownTexts().contains(VChat + QStringLiteral(" é um numero Válido")), 10000);
  Click("btIsConnected");
  WAIT_TRUE(ShownTexts().contains(QStringLiteral("Conectado / Connected")), 10000);
  Click("btGetStatus");
  WAIT_TRUE(Find<QLabel>("lblContactStatus")->text() != QStringLiteral("-"), 10000);
  Click("btStatusBat");
  WAIT_TRUE(Find<QPushButton>("btStatusBat")->text().startsWith(QStringLiteral("Status da bateria (")), 10000);
  GDialogs->Clear();
  Click("btGetMe");
  WAIT_TRUE(!GDialogs->Shown().isEmpty(), 10000);
  const QStringList VMe = GDialogs->Shown().first().FText.split(QLatin1Char('\n'));
  ASSERT_GE(VMe.size(), 17);
  EXPECT_EQ(VMe[6], QStringLiteral("ServerToken: ********************"));
  const QString VToken = RunJs(QStringLiteral("(window.Store && Store.Me && Store.Me.serverToken) || ''")).toString();
  if (!VToken.isEmpty()) EXPECT_FALSE(GDialogs->Shown().first().FText.contains(VToken));

  // Contacts: a click prepares "Enviar contato", a double-click picks the recipient.
  Click("Button2");
  auto *VContacts = Find<QTreeWidget>("listaContatos");
  WAIT_TRUE(VContacts->topLevelItemCount() >= 3, 10000);
  int VAna = -1;
  for (int VRow = 0; VRow < VContacts->topLevelItemCount(); ++VRow)
    if (VContacts->topLevelItem(VRow)->text(0) == QStringLiteral("5511987654321@c.us Ana")) VAna = VRow;
  ASSERT_GE(VAna, 0);
  EXPECT_EQ(VContacts->topLevelItem(VAna)->text(2), QStringLiteral("5511987654321@c.us AnaSubItem 2"));
  ClickRow(VContacts, VAna);
  EXPECT_EQ(VMessage->toPlainText(), QStringLiteral("5511987654321"));
  EXPECT_EQ(FWindow->NameContact(), QStringLiteral("Ana"));
  VNumber->setEditText(QStringLiteral("21912345678"));
  Click("btSendContact");
  WAIT_TRUE(!CallsOf(QStringLiteral("sendVCard")).isEmpty(), 10000);
  const QJsonArray VCard = CallsOf(QStringLiteral("sendVCard")).last().toArray();
  EXPECT_EQ(VCard[0].toString(), QStringLiteral("5521912345678@c.us"));
  EXPECT_TRUE(VCard[1].toString().contains(QStringLiteral("FN:Ana"))) << VCard[1].toString().toStdString();
  ClickRow(VContacts, VAna, true);
  EXPECT_EQ(VNumber->currentText(), VChat);
  EXPECT_EQ(Find<QLabel>("lblContactNumber")->text(), VChat);

  // Chats: a double-click takes the id from the component's chat list.
  Click("Button3");
  auto *VChats = Find<QTreeWidget>("listaChats");
  WAIT_TRUE(VChats->topLevelItemCount() > 0, 10000);
  EXPECT_TRUE(VChats->topLevelItem(0)->text(0).startsWith(QLatin1Char('(')));
  VNumber->setEditText(QString());
  ClickRow(VChats, 0, true);
  ASSERT_TRUE(FWindow->Nuntio()->GetChat(0));
  EXPECT_EQ(VNumber->currentText(), FWindow->Nuntio()->GetChat(0)->id);

  // The picture of the README: online, on the actions page with both lists filled.
  const QString VShot = qEnvironmentVariable("NUNTIO_DEMO_SCREENSHOT");
  if (!VShot.isEmpty()) {
    QTest::qWait(300);
    FWindow->grab().save(VShot);
  }

  // Groups: the click stores the group id and lists its members.
  VTabs->setCurrentWidget(Find<QWidget>("TabSheet2"));
  Click("Button5");
  auto *VGroups = Find<QTreeWidget>("listaGrupos");
  WAIT_TRUE(VGroups->topLevelItemCount() > 0, 10000);
  ClickRow(VGroups, 0);
  EXPECT_EQ(Find<QLabel>("lbl_idGroup")->text(), QStringLiteral("120363000000000001@g.us"));
  auto *VAdmins = Find<QTreeWidget>("listaAdministradores");
  auto *VMembers = Find<QTreeWidget>("listaParticipantes");
  WAIT_TRUE(VAdmins->topLevelItemCount() > 0 && VMembers->topLevelItemCount() >= 3, 10000);
  ClickRow(VAdmins, 0);
  EXPECT_EQ(Find<QLineEdit>("ed_idParticipant")->text(), QStringLiteral("5511900000001@c.us"));
  Find<QLineEdit>("ed_idParticipant")->setText(QStringLiteral("31998765432"));
  Click("Button6");
  WAIT_TRUE(HasCall(QStringLiteral("addParticipant"),
                                   {QStringLiteral("120363000000000001@g.us"), QStringLiteral("5531998765432@c.us")}),
                           10000);
  GDialogs->Clear();
  Click("Button19");
  WAIT_TRUE(!GDialogs->Shown().isEmpty(), 10000);
  EXPECT_TRUE(HasCall(QStringLiteral("getGroupInviteLink"), {QStringLiteral("120363000000000001@g.us")}));

  // Logout asks first, then ends the session and hides the pages again.
  GDialogs->SetNextAnswer(TDialogAnswer::No);
  Click("SpeedButton3");
  QTest::qWait(1000);
  EXPECT_EQ(Find<QLabel>("lblStatus")->text(), QStringLiteral("Online"));
  GDialogs->SetNextAnswer(TDialogAnswer::Yes);
  Click("SpeedButton3");
  WAIT_EQ(Find<QLabel>("lblStatus")->text(), QStringLiteral("Offline"), 20000);
  EXPECT_EQ(Find<QLabel>("lblStatus")->palette().color(QPalette::WindowText), QColor(0xFF, 0x94, 0x28));
  EXPECT_FALSE(TabVisible("TabSheet3"));
  EXPECT_FALSE(Find<QToolButton>("SpeedButton3")->isEnabled());
}

// What can be checked before sending is checked, and said in a box; a join shows the new
// group list instead of the group picked before.
TEST_F(DemoWindowTest, MissingInputIsSaidBeforeSendingAndAJoinLeavesNoStaleGroup) {
  ASSERT_NO_FATAL_FAILURE(LogIn());
  auto *VTabs = Find<QTabWidget>("PageControl1");
  VTabs->setCurrentWidget(Find<QWidget>("TabSheet3"));
  auto *VNumber = Find<QComboBox>("ed_num");
  auto *VMessage = Find<QPlainTextEdit>("mem_message");
  const auto VWarned = [&](const char *PButton, const QString &PText) {
    GDialogs->Clear();
    Click(PButton);
    ASSERT_EQ(GDialogs->Shown().size(), 1) << PButton;
    EXPECT_EQ(GDialogs->Shown().first().FKind, TDialogKind::Warning) << PButton;
    EXPECT_EQ(GDialogs->Shown().first().FText, PText) << PButton;
  };
  VNumber->setEditText(QString());
  VMessage->setPlainText(QStringLiteral("olá"));
  VWarned("btSendText", Txt_Number_Invalid());
  // Asked before the file dialog opens; a dialog that opens all the same is closed.
  auto *VOpen = Find<QFileDialog>("OpenDialog1");
  VOpen->setOption(QFileDialog::DontUseNativeDialog);
  QTimer::singleShot(2000, VOpen, [VOpen] { VOpen->reject(); });
  VWarned("btSendTextAndFile", Txt_Number_Invalid());
  VNumber->setEditText(QStringLiteral("11987654321"));
  VMessage->setPlainText(QStringLiteral("  \n "));
  VWarned("btSendText", Txt_Content_Empty());
  Find<QLineEdit>("ed_profileData")->clear();
  VWarned("btSetProfileName", Txt_Content_Empty());
  VWarned("btSetProfileStatus", Txt_Content_Empty());

  VTabs->setCurrentWidget(Find<QWidget>("TabSheet2"));
  for (const char *VButton : {"Button12", "Button11", "Button19", "btnRemoveGroupLink", "Button6"})
    VWarned(VButton, Txt_Demo_NoGroupSelected());
  const QString VBadLink = QStringLiteral("isto não é um convite");
  Find<QLineEdit>("edt_groupInviteLink")->setText(VBadLink);
  VWarned("Button10", FormatCatalogueText(Txt_Demo_InviteLinkInvalid(), {VBadLink}));
  QTest::qWait(500);
  for (const char *VCall : {"sendMessageToID", "setMyName", "setMyStatus", "deleteConversation", "leaveGroup",
                            "getGroupInviteLink", "revokeGroupInviteLink", "joinGroupViaLink"})
    EXPECT_TRUE(CallsOf(QString::fromLatin1(VCall)).isEmpty()) << VCall;

  // A group picked, its invite link taken, then joined through it: the page's new list
  // is asked for and the previous group's label, members and highlight are gone.
  auto *VGroups = Find<QTreeWidget>("listaGrupos");
  Click("Button5");
  WAIT_TRUE(VGroups->topLevelItemCount() > 0, 10000);
  ClickRow(VGroups, 0);
  auto *VMembers = Find<QTreeWidget>("listaParticipantes");
  WAIT_TRUE(VMembers->topLevelItemCount() > 0, 10000);
  GDialogs->Clear();
  Click("Button19");
  WAIT_TRUE(!GDialogs->Shown().isEmpty(), 10000);
  ASSERT_FALSE(GDialogs->Shown().isEmpty());
  const QString VLink = GDialogs->Shown().first().FText;
  ASSERT_TRUE(VLink.startsWith(QStringLiteral("http"))) << VLink.toStdString();
  const int VListsBefore = CallsOf(QStringLiteral("getAllGroups")).size();
  Find<QLineEdit>("edt_groupInviteLink")->setText(VLink);
  Click("Button10");
  WAIT_TRUE(HasCall(QStringLiteral("joinGroupViaLink"), {VLink}), 10000);
  EXPECT_EQ(Find<QLabel>("lbl_idGroup")->text(), QStringLiteral("Grupos / Groups"));
  EXPECT_EQ(VMembers->topLevelItemCount(), 0);
  EXPECT_EQ(Find<QTreeWidget>("listaAdministradores")->topLevelItemCount(), 0);
  EXPECT_TRUE(VGroups->selectedItems().isEmpty());
  WAIT_TRUE(CallsOf(QStringLiteral("getAllGroups")).size() > VListsBefore, 10000);
}

TEST_F(DemoWindowTest, IncomingGreetingGetsTheMenuAndOthersAreSkipped) {
  struct TRestore {
    bool FActive;
    ~TRestore() { GlobalCEFApp->SetLogConsoleActive(FActive); }
  } VRestore{GlobalCEFApp->LogConsoleActive()};
  GlobalCEFApp->SetLogConsoleActive(true);
  ASSERT_NO_FATAL_FAILURE(LogIn());
  Find<QCheckBox>("chk_AutoResposta")->setChecked(true);

  // Skipped: a group message and an own message.
  RunJs(QStringLiteral("__nuntioSim.deliver('chat', '120363000000000001@g.us', 'bom dia grupo')"));
  RunJs(QStringLiteral("__nuntioSim.deliver('chat', '5521912345678@c.us', 'oi de mim', {fromMe: true})"));
  // Skipped too: a captionless video and sticker, whose body is the page's Base64
  // thumbnail (in which "HI" turns up).
  RunJs(QStringLiteral("__nuntioSim.deliver('video', '5511987654321@c.us')"));
  RunJs(QStringLiteral("__nuntioSim.deliver('sticker', '5511987654321@c.us')"));
  RunJs(QStringLiteral("__nuntioSim.deliver('chat', '5511987654321@c.us', 'bom dia')"));
  WAIT_TRUE(!CallsOf(QStringLiteral("sendImage")).isEmpty(), 20000);
  // Longer than the component's random delay of a send, so a reply to the video or the
  // sticker would have come by now.
  QTest::qWait(3000);
  const QJsonArray VReplies = CallsOf(QStringLiteral("sendImage"));
  ASSERT_EQ(VReplies.size(), 1);
  const QJsonArray VReply = VReplies.first().toArray();
  EXPECT_TRUE(VReply[0].toString().startsWith(QStringLiteral("data:image/png;base64,")));
  EXPECT_EQ(VReply[1].toString(), QStringLiteral("5511987654321@c.us"));
  EXPECT_EQ(VReply[2].toString(), QStringLiteral("menu.png"));
  // The page turns the escaped breaks of the menu into real ones.
  EXPECT_TRUE(VReply[3].toString().contains(QStringLiteral("Olá *Ana")));
  EXPECT_TRUE(VReply[3].toString().contains(QStringLiteral("Consultar CEP")));
  EXPECT_TRUE(HasCall(QStringLiteral("sendSeen"), {QStringLiteral("5511987654321@c.us")}));
  EXPECT_FALSE(HasCall(QStringLiteral("sendSeen"), {QStringLiteral("120363000000000001@g.us")}));

  const QString VMemo = Find<QPlainTextEdit>("memo_unReadMessage")->toPlainText();
  EXPECT_TRUE(VMemo.contains(QStringLiteral("Chat Id     : 5511987654321@c.us"))) << VMemo.toStdString();
  EXPECT_TRUE(VMemo.contains(QStringLiteral("Tipo mensagem: chat")));
  // The group message is shown, never answered nor marked read.
  EXPECT_EQ(VMemo.count(QStringLiteral("bom dia grupo")), 1) << VMemo.toStdString();

  // The page reports the unread group chat on every tick (one a second): once nothing
  // else changes, the console log does not grow with it. How many distinct reports come
  // before that depends on where the ticks fall among the deliveries, the reads and the
  // reply, so the count is first awaited steady over several ticks (a log that grew on
  // every tick never would be). Each hour's file starts with whole entries, so the count
  // is taken in the file of the hour, and taken again should the hour turn meanwhile.
  const QDir VFolder(GlobalCEFApp->LogConsole());
  const auto VFileNow = [] { return ConsoleLogFileName(QDateTime::currentDateTime()); };
  const auto VLogged = [&](const QString &VFile) {
    return ReadFile(VFolder.filePath(VFile)).count("bom dia grupo");
  };
  const auto VLogText = [&](const QString &VFile) {
    return ReadFile(VFolder.filePath(VFile)).right(20000).toStdString();
  };
  bool VMeasured = false;
  for (int VTry = 0; VTry < 2 && !VMeasured; ++VTry) {
    const QString VFile = VFileNow();
    int VSettled = -1;
    QElapsedTimer VSteady;
    QElapsedTimer VBound;
    VBound.start();
    while (VBound.elapsed() < 30000) {
      const int VNow = VLogged(VFile);
      if (VNow != VSettled) {
        VSettled = VNow;
        VSteady.start();
      } else if (VSteady.elapsed() >= 3500) {
        break;
      }
      QTest::qWait(250);
    }
    ASSERT_LT(VBound.elapsed(), 30000) << "the log never stopped growing\n" << VLogText(VFile);
    QTest::qWait(6000);
    if (VFileNow() != VFile) continue;
    EXPECT_GT(VSettled, 0) << VLogText(VFile);
    EXPECT_EQ(VLogged(VFile), VSettled) << VLogText(VFile);
    VMeasured = true;
  }
  EXPECT_TRUE(VMeasured);
}

// Ana writes on while the demo answers her (each answer marks her chat read): every
// message is shown, none is marked read unseen. Before the read step took in what was
// unread first, some of them (4 of 20 in one run) never reached the window.
TEST_F(DemoWindowTest, MessagesArrivingWhileTheDemoAnswersAreAllShown) {
  ASSERT_NO_FATAL_FAILURE(LogIn());
  Find<QCheckBox>("chk_AutoResposta")->setChecked(true);
  constexpr int kCount = 20;
  for (int VN = 0; VN < kCount; ++VN) {
    RunJs(QStringLiteral("__nuntioSim.deliver('chat', '5511987654321@c.us', 'bom dia %1')").arg(VN));
    QTest::qWait(150);
  }
  const auto VMissing = [&] {
    QSet<QString> VShown;
    auto VIt = QRegularExpression(QStringLiteral("bom dia (\\d+)"))
                   .globalMatch(Find<QPlainTextEdit>("memo_unReadMessage")->toPlainText());
    while (VIt.hasNext()) VShown.insert(VIt.next().captured(1));
    QStringList VLost;
    for (int VN = 0; VN < kCount; ++VN)
      if (!VShown.contains(QString::number(VN))) VLost << QString::number(VN);
    return VLost;
  };
  WAIT_TRUE(VMissing().isEmpty(), 20000);
  EXPECT_EQ(VMissing().join(u' ').toStdString(), "");
}

TEST_F(DemoWindowTest, IncomingMediaEndDecryptedInTempAndATamperedOneLeavesNoFile) {
  QDir(TempFolder()).removeRecursively();
  ASSERT_NO_FATAL_FAILURE(LogIn());
  const struct {
    const char *FType, *FFilter, *FSample;
  } VCases[] = {{"image", "*.jpg", "image.jpg"}, {"ptt", "*.mp3", "ptt.ogg"}, {"document", "*.pdf", "document.pdf"}};
  for (const auto &VCase : VCases) {
    RunJs(QStringLiteral("__nuntioSim.deliver('%1', '5521912345678@c.us')").arg(QString::fromLatin1(VCase.FType)));
    const QStringList VFilter{QString::fromLatin1(VCase.FFilter)};
    WAIT_EQ(TempFiles(VFilter).size(), 1, 30000);
    if (TempFiles(VFilter).size() != 1) continue;
    EXPECT_EQ(ReadFile(TempFolder() + QLatin1Char('/') + TempFiles(VFilter).first()), Sample(VCase.FSample))
        << VCase.FType;
  }
  EXPECT_EQ(TempFiles({QStringLiteral("*.enc")}).size(), 3);
  // Each entry of the Logs page says where its file went.
  const QString VMemo = Find<QPlainTextEdit>("memo_unReadMessage")->toPlainText();
  for (const char *VFilter : {"*.jpg", "*.mp3", "*.pdf"})
    for (const QString &VFile : TempFiles({QString::fromLatin1(VFilter)}))
      EXPECT_TRUE(VMemo.contains(QStringLiteral("Mídia salva em: ") +
                                 QDir::toNativeSeparators(TempFolder() + QLatin1Char('/') + VFile)))
          << VFile.toStdString() << "\n" << VMemo.toStdString();

  // One flipped byte in the served document: its MAC matches no key, nothing is written.
  QByteArray VTampered = ReadFile(QStringLiteral(NUNTIO_SIMULATOR_DIR "/media/document.enc"));
  ASSERT_GT(VTampered.size(), 20);
  VTampered[VTampered.size() / 2] = char(VTampered[VTampered.size() / 2] ^ 0x01);
  GServer->setPathBody(QStringLiteral("/media/document.enc"), VTampered);
  RunJs(QStringLiteral("__nuntioSim.deliver('document', '5521912345678@c.us')"));
  WAIT_EQ(TempFiles({QStringLiteral("*.enc")}).size(), 4, 30000);
  // The decryptor runs detached: give it ample time to finish before looking.
  QTest::qWait(4000);
  GServer->setPathBody(QStringLiteral("/media/document.enc"), {});
  EXPECT_EQ(TempFiles().size(), 7) << TempFiles().join(QLatin1Char(' ')).toStdString();
  EXPECT_EQ(TempFiles({QStringLiteral("*.pdf")}).size(), 1);
}

TEST_F(DemoWindowTest, MessageReportedAgainDuringASlowDownloadIsSavedAndAnsweredOnce) {
  QDir(TempFolder()).removeRecursively();
  ASSERT_NO_FATAL_FAILURE(LogIn());
  Find<QCheckBox>("chk_AutoResposta")->setChecked(true);
  // The picture's download is held longer than a monitor interval (3 s), and the page
  // reports the message on every tick until its chat is marked read.
  const QString VPath = QStringLiteral("/media/image.enc");
  GServer->setPathDelay(VPath, 7000);
  GServer->clearRequestLog();
  RunJs(QStringLiteral("__nuntioSim.deliver('image', '5511987654321@c.us', 'oi, segue a foto')"));
  WAIT_TRUE(!CallsOf(QStringLiteral("sendImage")).isEmpty(), 60000);
  GServer->setPathDelay(VPath, 0);
  // Reports queued meanwhile are handled by now; a further tick must add nothing.
  QTest::qWait(5000);
  EXPECT_EQ(GServer->requestedPaths().count(VPath), 1);
  EXPECT_EQ(CallsOf(QStringLiteral("sendImage")).size(), 1);
  EXPECT_EQ(TempFiles({QStringLiteral("*.jpg")}).size(), 1);
  EXPECT_EQ(TempFiles({QStringLiteral("*.enc")}).size(), 1);
}

TEST_F(DemoWindowTest, ClosingAsksAndShutsDownBeforeSaving) {
  ASSERT_NO_FATAL_FAILURE(LogIn());
  TNuntio *VNuntio = FWindow->Nuntio();
  int VSaves = 0;
  TStatusType VStatusAtSave = Nuntio_Initialized;
  FWindow->InstallPixTab(nullptr, nullptr, {}, [&] {
    ++VSaves;
    VStatusAtSave = VNuntio->Status();
  });

  GDialogs->SetNextAnswer(TDialogAnswer::No);
  FWindow->close();
  EXPECT_TRUE(FWindow->isVisible() || !FWindow->isHidden());
  EXPECT_EQ(VSaves, 0);
  EXPECT_EQ(VNuntio->Status(), Nuntio_Initialized);

  GDialogs->SetNextAnswer(TDialogAnswer::Yes);
  EXPECT_TRUE(FWindow->close());
  EXPECT_EQ(VSaves, 1);
  EXPECT_EQ(VStatusAtSave, Nuntio_Destroy);
  EXPECT_FALSE(FWindow->isVisible());
}


// The mode switch of a stopped start: Ft_Desktop, then Ft_Http and Start again logs in.
TEST_F(DemoWindowTest, SwitchingFromDesktopToHttpThenStartLogsIn) {
  Click("Rdb_FormaConexao0");
  Click("SpeedButton1");
  ASSERT_TRUE(QTest::qWaitFor([] { return FrmConsole && FrmConsole->FormQrCode()->isVisible(); }, 30000));
  Click("Rdb_FormaConexao1");
  ASSERT_NO_FATAL_FAILURE(LogIn());
  EXPECT_EQ(FWindow->Nuntio()->Status(), Nuntio_Initialized);
  EXPECT_TRUE(Find<QAbstractButton>("SpeedButton3")->isEnabled());
}

// The tray: a box closed while the window is hidden never ends the program, and the
// window back from the tray keeps the PIX fields as typed.
TEST_F(DemoWindowTest, TrayKeepsTheProgramRunningAndTheTypedPixFields) {
  // A program starts with Qt's rule (the last window closed ends it); the window
  // must set its own.
  FWindow.reset();
  QApplication::setQuitOnLastWindowClosed(true);
  FWindow = std::make_unique<TfrmPrincipal>(nullptr, AppFolder());
  InstallPixTabs(FWindow.get());
  FWindow->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(FWindow.get()));
  auto *VCity = Find<QLineEdit>("edCidade");
  ASSERT_TRUE(VCity);
  VCity->setText(QStringLiteral("CAMPINAS DIGITADA"));

  FWindow->TrayMinimize();
  ASSERT_FALSE(FWindow->isVisible());
  auto *VBox = new QMessageBox(QMessageBox::Information, QStringLiteral("Demo"),
                               QStringLiteral("Conexão foi finalizada pelo celular"));
  VBox->setAttribute(Qt::WA_DeleteOnClose);
  VBox->show();
  QTimer::singleShot(300, VBox, &QWidget::close);
  QTimer::singleShot(2000, qApp, [] { QCoreApplication::exit(42); });
  const int VCode = QApplication::exec();
  const bool VQuitRule = QApplication::quitOnLastWindowClosed();
  QApplication::setQuitOnLastWindowClosed(false);
  EXPECT_EQ(VCode, 42) << "the program ended when the box closed";
  EXPECT_FALSE(VQuitRule);

  FWindow->TrayIcon1Click();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(FWindow.get()));
  EXPECT_EQ(VCity->text(), QStringLiteral("CAMPINAS DIGITADA"));
}

// A fresh program folder is seeded to run offline; with "Ft_Desktop" the page and its
// control bar stay hidden, so the seeded address must let the phone scan by itself.
TEST_F(DemoWindowTest, SeededOfflineSettingsLogInWithTheDesktopQrAndNoManualScan) {
  QTemporaryDir VSeedDir;
  ASSERT_TRUE(VSeedDir.isValid());
  QProcess VSeed;
  VSeed.start(QStringLiteral(NUNTIO_CMAKE_COMMAND),
              {QStringLiteral("-DBIN=") + VSeedDir.path(),
               QStringLiteral("-DSRC=" NUNTIO_SOURCE_DIR), QStringLiteral("-P"),
               QStringLiteral(NUNTIO_SOURCE_DIR "/cmake/SeedProgramFolder.cmake")});
  ASSERT_TRUE(VSeed.waitForFinished(60000)) << "the seeding script did not end";
  ASSERT_EQ(VSeed.exitCode(), 0) << VSeed.readAllStandardError().toStdString();
  const QString VSection = QString::fromUtf16(nuntio::kSecAddresses);
  const QString VSeeded = TIniFile(VSeedDir.filePath(QString::fromLatin1(nuntio::kConfigFileName)))
                              .ReadString(VSection, QStringLiteral("Web Client"), QString());
  ASSERT_TRUE(VSeeded.startsWith(QStringLiteral("file://"))) << VSeeded.toStdString();

  const QString VBefore = GlobalCEFApp->WebClientUrl();
  GlobalCEFApp->UpdateIniFile(VSection, QStringLiteral("Web Client"), VSeeded);
  struct TRestore {
    QString FSection, FUrl;
    ~TRestore() { GlobalCEFApp->UpdateIniFile(FSection, QStringLiteral("Web Client"), FUrl); }
  } VRestore{VSection, VBefore};

  Click("Rdb_FormaConexao0");
  Click("SpeedButton1");
  // The login view is reached and its code shown in the demo's QR window...
  ASSERT_TRUE(QTest::qWaitFor(
      [] {
        return FrmConsole && FrmConsole->FormQrCode()->isVisible() &&
               FrmConsole->FormQrCode()->windowTitle() == Txt_QrCode_PointPhone();
      },
      60000));
  EXPECT_EQ(FWindow->Nuntio()->FormQrCodeType(), Ft_Desktop);
  EXPECT_FALSE(FrmConsole->isVisible()) << "the page is hidden in this mode";
  // ...and, nobody scanning, the session comes up and the code window goes.
  WAIT_EQ(Find<QLabel>("lblStatus")->text(), QStringLiteral("Online"), 60000);
  EXPECT_EQ(FWindow->Nuntio()->Status(), Nuntio_Initialized);
  WAIT_TRUE(!FrmConsole || !FrmConsole->FormQrCode()->isVisible(), 15000);
  EXPECT_TRUE(GDialogs->Shown().isEmpty());
}

// Window managers draw a title in a bold font beside the window's icon and buttons, and
// cut what does not fit. The room those take, at most.
constexpr int kTitleBarChrome = 140;

// The title as an X11 window manager receives it: Qt appends the application's display
// name, when the program set one, to every title that does not already end with it.
QString TitleAsShown(const QWidget* PWindow) {
  const QString VName = QCoreApplication::applicationName();
  QCoreApplication::setApplicationName(VName + QStringLiteral("-probe"));
  const bool VDisplayNameSet =
      QGuiApplication::applicationDisplayName() != QCoreApplication::applicationName();
  QCoreApplication::setApplicationName(VName);
  QString VTitle = PWindow->windowTitle();
  const QString VDisplay = QGuiApplication::applicationDisplayName();
  if (VDisplayNameSet && !VTitle.endsWith(VDisplay))
    VTitle = VTitle.isEmpty() ? VDisplay : VTitle + QStringLiteral(" \u2014 ") + VDisplay;
  return VTitle.isEmpty() ? VName : VTitle;
}

// The narrowest the window can be: fixed windows have one width, the others the minimum
// their layout or their own limit gives.
int NarrowestWidth(const QWidget* PWindow) {
  return std::max(PWindow->minimumWidth(), PWindow->minimumSizeHint().width());
}

void ExpectWholeTitle(const QWidget* PWindow, const QString& PWhat, const QString& PLanguage) {
  ASSERT_TRUE(PWindow);
  QFont VBold = QApplication::font();
  VBold.setBold(true);
  const QString VTitle = TitleAsShown(PWindow);
  const int VNeeded = QFontMetrics(VBold).horizontalAdvance(VTitle) + kTitleBarChrome;
  EXPECT_GE(NarrowestWidth(PWindow), VNeeded)
      << PWhat.toStdString() << " in " << PLanguage.toStdString() << ": \"" << VTitle.toStdString()
      << "\" is " << VNeeded - kTitleBarChrome << " px wide, the window can be "
      << NarrowestWidth(PWindow) << " px";
  EXPECT_GE(PWindow->width(), VNeeded) << PWhat.toStdString() << " in " << PLanguage.toStdString();
}

// Runs PShow, which opens a modal box through the dialog service, and checks that box's
// title; the box is answered with its escape button. Bounded: a box that never comes
// ends the wait, and one left open is closed.
void ExpectBoxTitleFits(const std::function<void()>& PShow, const QString& PWhat,
                        const QString& PLanguage) {
  bool VSeen = false;
  QElapsedTimer VSince;
  VSince.start();
  QTimer VWatch;
  VWatch.setInterval(20);
  QObject::connect(&VWatch, &QTimer::timeout, [&] {
    auto* VBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (VBox && VBox->isVisible()) {
      VSeen = true;
      ExpectWholeTitle(VBox, PWhat, PLanguage);
      VBox->reject();
    } else if (VSince.elapsed() > 10000 && QApplication::activeModalWidget()) {
      QApplication::activeModalWidget()->close();
    }
  });
  VWatch.start();
  PShow();
  VWatch.stop();
  EXPECT_TRUE(VSeen) << PWhat.toStdString() << " in " << PLanguage.toStdString() << ": no box";
}

// Every window the demo shows keeps its whole title in every language of the catalogue:
// a fixed window is wide enough, a resizable one cannot be made narrower than that.
TEST_F(DemoWindowTest, EveryWindowShowsItsWholeTitleInEveryLanguage) {
  Principal::NameApplication();
  ASSERT_NO_FATAL_FAILURE(LogIn());  // the browser window, named by the demo, resizable now
  ASSERT_TRUE(FrmConsole);
  EXPECT_EQ(FrmConsole->windowTitle(), QStringLiteral("Demo TNuntio - Navegador / Browser"));

  TDialogServiceWidgets VBoxes;
  auto* VLanguage = Find<QComboBox>("ComboBox1");
  QImage VCode(264, 264, QImage::Format_RGB32);  // the size the page draws its code
  VCode.fill(Qt::black);
  for (int VIndex = 0; VIndex < VLanguage->count(); ++VIndex) {
    VLanguage->setCurrentIndex(VIndex);
    FWindow->Edt_DDIPDRExit();
    const QString VName = VLanguage->currentText();

    ExpectWholeTitle(FWindow.get(), QStringLiteral("main window"), VName);
    ExpectWholeTitle(FrmConsole.data(), QStringLiteral("browser window"), VName);
    {
      TFrmQRCode VQr(nullptr);
      VQr.show();
      VQr.SetView(VQr.Timg_Animacao());
      EXPECT_EQ(VQr.windowTitle(), Txt_QrCode_Loading());
      ExpectWholeTitle(&VQr, QStringLiteral("QR window, waiting"), VName);
      VQr.SetQrImage(VCode);
      VQr.SetView(VQr.Timg_QrCode());
      EXPECT_EQ(VQr.windowTitle(), Txt_QrCode_PointPhone());
      ExpectWholeTitle(&VQr, QStringLiteral("QR window, code shown"), VName);
      // The code stays whole and inside the window.
      EXPECT_TRUE(VQr.rect().contains(VQr.Timg_QrCode()->geometry())) << VName.toStdString();
      EXPECT_GE(VQr.Timg_QrCode()->width(), VCode.width());

      TFrmConfigNetWork VNet(nullptr);
      VNet.show();
      ExpectWholeTitle(&VNet, QStringLiteral("network dialog"), VName);

      nuntio::TShutDownWindow VShutDown([] { return true; });
      VShutDown.show();
      ExpectWholeTitle(&VShutDown, QStringLiteral("shut-down window"), VName);

      // The boxes, through the program's own dialog service: the demo's own (its title,
      // one of its shortest texts) and the component's and console's questions.
      TDialogService* VDouble = InstallDialogService(&VBoxes);
      ExpectBoxTitleFits(
          [] {
            DialogService().ShowMessage(TDialogKind::Information,
                                        QString::fromLatin1(Principal::kAppTitle),
                                        QStringLiteral("Whatsapp Invalid"));
          },
          QStringLiteral("demo message box"), VName);
      ExpectBoxTitleFits(
          [&] { DialogService().Confirm(VQr.windowTitle(), Txt_QrCode_CancelLogin()); },
          QStringLiteral("cancel-login question"), VName);
      ExpectBoxTitleFits([] { DialogService().Confirm(QString(), Txt_Net_ConfirmApply()); },
                         QStringLiteral("network question"), VName);
      ExpectBoxTitleFits(
          [] {
            DialogService().Confirm(QCoreApplication::applicationName(), Txt_ShutDown_Confirm());
          },
          QStringLiteral("shut-down question"), VName);
      InstallDialogService(VDouble);
      VQr.setPodeFechar(true);
    }
  }
}
}  // namespace

int main(int argc, char **argv) {
  TBrowserTestSetup VSetup;
  VSetup.ExeName = QStringLiteral("tnuntio-demo");
  VSetup.CopyPageScript = false;
  VSetup.PrepareProgramFolder = PrepareProgramFolder;
  // A fresh login view for every window: the profile may remember the last scan.
  VSetup.SimulatorPage = QStringLiteral("index.html?login=0");
  VSetup.ApplicationName = QStringLiteral("Demo TNuntio");
  VSetup.QuitOnLastWindowClosed = false;
  return RunBrowserTests(argc, argv, VSetup, [] {
    GServer = TestSimServer();
    GDialogs = &TestDialogs();
  });
}
