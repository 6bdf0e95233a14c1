// The demo's main window driven through its widgets against the simulated web client
// in a real Chromium. The program folder is a temporary one holding the page script,
// the auto-reply picture and a stand-in decryptor that records its arguments.

#include "demo/Principal.h"
#include "demo/PixTab.h"
#include "BrowserTest.h"

#include "base/DialogService.h"
#include "base/ExePath.h"
#include "base/NuntioException.h"
#include "component/Nuntio.h"
#include "console/Console.h"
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
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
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

// The program folder: page script, "Img" picture and a decryptor that records its
// arguments (one per line) in "<folder>/calls/<output name>.args".
void PrepareProgramFolder() {
  const QString VApp = AppFolder();
  QDir().mkpath(VApp);
  WriteFile(VApp + QStringLiteral("/js.abr"), ReadFile(QStringLiteral(NUNTIO_SIMULATOR_DIR "/js.abr")));
  WriteFile(VApp + QStringLiteral("/Img/menu.png"), ReadFile(QStringLiteral(NUNTIO_SOURCE_DIR "/src/demo/Img/menu.png")));
  WriteFile(VApp + QStringLiteral("/decryptFile.dll"),
            "#!/bin/sh\n"
            "calls=\"$(dirname \"$0\")/calls\"; name=$(basename \"$4\")\n"
            "mkdir -p \"$calls\"\n"
            "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$calls/$name.tmp\"\n"
            "mv \"$calls/$name.tmp\" \"$calls/$name.args\"\n",
            true);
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

  QStringList DecryptorArgs() const {
    QStringList VAll;
    for (const QFileInfo &VFile : QDir(AppFolder() + QStringLiteral("/calls")).entryInfoList({QStringLiteral("*.args")}))
      VAll << QString::fromUtf8(ReadFile(VFile.filePath())).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return VAll;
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

TEST_F(DemoWindowTest, SessionRunsEveryActionAndFillsTheLists) {
  EXPECT_EQ(Find<QLabel>("lblStatus")->text(), QStringLiteral("Offline"));
  EXPECT_FALSE(Find<QToolButton>("SpeedButton3")->isEnabled());

  ASSERT_NO_FATAL_FAILURE(LogIn());
  auto *VStatus = Find<QLabel>("lblStatus");
  EXPECT_EQ(VStatus->palette().color(QPalette::WindowText), QColor(0x11, 0xAE, 0x00));
  EXPECT_EQ(Find<QLabel>("StatusBar1Panel1")->text(), QStringLiteral("Online"));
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
  VMessage->setPlainText(QStringLiteral("Olá \"mundo\" \\ fim"));
  Click("btSendText");
  WAIT_TRUE(HasCall(QStringLiteral("sendMessageToID"), {VChat, QStringLiteral("Olá \"mundo\" \\ fim")}), 10000);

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
  EXPECT_TRUE(VImage[0].toString().startsWith(QStringLiteral("data:image/png;base64,")));
  EXPECT_EQ(VImage[1].toString(), VChat);

  Find<QLineEdit>("ed_profileData")->setText(QStringLiteral("Loja da Ana"));
  Click("btSetProfileName");
  Click("btSetProfileStatus");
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

  // Logout ends the session and hides the pages again.
  Click("SpeedButton3");
  WAIT_EQ(Find<QLabel>("lblStatus")->text(), QStringLiteral("Offline"), 20000);
  EXPECT_EQ(Find<QLabel>("lblStatus")->palette().color(QPalette::WindowText), QColor(0xFF, 0x94, 0x28));
  EXPECT_FALSE(TabVisible("TabSheet3"));
  EXPECT_FALSE(Find<QToolButton>("SpeedButton3")->isEnabled());
}

TEST_F(DemoWindowTest, IncomingGreetingGetsTheMenuAndMediaGoesToTheDecryptor) {
  ASSERT_NO_FATAL_FAILURE(LogIn());
  Find<QCheckBox>("chk_AutoResposta")->setChecked(true);

  // Skipped: a group message and an own message.
  RunJs(QStringLiteral("__nuntioSim.deliver('chat', '120363000000000001@g.us', 'bom dia grupo')"));
  RunJs(QStringLiteral("__nuntioSim.deliver('chat', '5521912345678@c.us', 'oi de mim', {fromMe: true})"));
  RunJs(QStringLiteral("__nuntioSim.deliver('chat', '5511987654321@c.us', 'bom dia')"));
  WAIT_TRUE(!CallsOf(QStringLiteral("sendImage")).isEmpty(), 20000);
  QTest::qWait(500);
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
  EXPECT_FALSE(VMemo.contains(QStringLiteral("grupo")));

  // A voice note: downloaded from the page's media address and handed over whole.
  RunJs(QStringLiteral("__nuntioSim.deliver('ptt', '5521912345678@c.us')"));
  WAIT_TRUE(DecryptorArgs().size() == 6, 20000);
  const QStringList VArgs = DecryptorArgs();
  EXPECT_EQ(VArgs[0], QStringLiteral("--in"));
  EXPECT_TRUE(VArgs[1].startsWith(AppFolder() + QStringLiteral("/temp/")) && VArgs[1].endsWith(QStringLiteral(".enc")));
  EXPECT_EQ(VArgs[2], QStringLiteral("--out"));
  EXPECT_EQ(VArgs[3], VArgs[1].chopped(3) + QStringLiteral("mp3"));
  EXPECT_EQ(VArgs[4], QStringLiteral("--key"));
  EXPECT_FALSE(VArgs[5].isEmpty());
  EXPECT_FALSE(ReadFile(VArgs[1]).isEmpty());
  EXPECT_TRUE(Find<QPlainTextEdit>("memo_unReadMessage")->toPlainText().contains(QStringLiteral("Tipo mensagem: ptt")));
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
