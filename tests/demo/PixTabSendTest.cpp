// The PIX tab inside the demo's main window, sending its code through the component
// to the simulated web client in a real Chromium.

#include "demo/PixTab.h"
#include "BrowserTest.h"

#include "base/DialogService.h"
#include "base/ExePath.h"
#include "component/Nuntio.h"
#include "console/Console.h"
#include "demo/Principal.h"
#include "provisioning/ConfigCEF.h"

#include "QRDecode.h"
#include "SimPage.h"
#include "SimServer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace {

// Drives the demo window from button click to arrival: a test fills the tab's widgets, generates a
// code, presses a send button, then checks both the dialogs shown and the sendImage calls recorded
// in the simulated page. GDialogs stands between the tests and real message boxes; it stays null
// until main's callback sets it, so it is usable only inside running tests. A delivery test must
// log in first, generate second and send third, because the send button is disabled before a code
// exists. Dialog records pile up across steps, hence the Clear calls just before the action being
// measured.
TDialogServiceDouble* GDialogs = nullptr;

// Each field is a two-digit id, a two-digit length and the value: "5404" followed by "1.90" is
// field 54 with four characters. The amount has a point here although the box takes a comma. The
// last four characters are the checksum, so changing anything before them needs a new one.
const QString kWorkedCode = QStringLiteral(
    "00020126330014br.gov.bcb.pix01111234567890952040000530398654041.905802BR5913Fulano De Tal"
    "6009SAO PAULO62070503***6304F95E");

QString AppFolder() { return TestRoot() + QStringLiteral("/app"); }

// A file that cannot be opened gives the same empty array as an empty file, so callers that need
// content have to check for that.
QByteArray ReadFile(const QString& PPath) {
  QFile VFile(PPath);
  return VFile.open(QIODevice::ReadOnly) ? VFile.readAll() : QByteArray();
}

class PixTabSendTest : public ::testing::Test {
 protected:
  // The settings file is removed before the window and tab are built, because closing the window
  // writes it and the values of one test would otherwise become the starting values of the next.
  void SetUp() override {
    GDialogs->Clear();
    QFile::remove(AppFolder() + QStringLiteral("/Tnuntio.cfg"));
    FWindow = std::make_unique<TfrmPrincipal>(nullptr, AppFolder());
    FTab = InstallPixTabs(FWindow.get());
    FWindow->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(FWindow.get()));
  }

  void TearDown() override {
    if (FWindow && FWindow->isVisible()) {
      // Closing asks a question, so the answer has to be queued before close(). A test that
      // already closed the window skips this branch.
      GDialogs->SetNextAnswer(TDialogAnswer::Yes);
      FWindow->close();
    }
    FWindow.reset();
    // The console can outlive the window for a moment. Waiting until it is gone lets the next test
    // start without one, which LogIn relies on when it waits for FrmConsole to appear.
    QTRY_VERIFY_WITH_TIMEOUT(FrmConsole.isNull(), 15000);
  }

  template <class T>
  T* Find(const char* PName) const {
    // ADD_FAILURE records the missing name but does not stop the test, and the caller still
    // receives null.
    T* VWidget = FWindow->findChild<T*>(QString::fromLatin1(PName));
    if (!VWidget) ADD_FAILURE() << "no widget " << PName;
    return VWidget;
  }

  static QWebEnginePage* Page() {
    // Null means either that no console is open or that it holds no web view yet.
    if (FrmConsole.isNull()) return nullptr;
    auto* VView = FrmConsole->findChild<QWebEngineView*>();
    return VView ? VView->page() : nullptr;
  }

  QVariant RunJs(const QString& PScript) { return SimEval(Page(), PScript); }

  QJsonArray CallsOf(const QString& PFn) { return SimCallsOf(Page(), PFn); }


  void LogIn() {
    // Login goes through the window's own button. The page script is asked for its QR count with a
    // fallback of 0, since the simulator object may not exist while the page is loading; scan()
    // makes sense only once a QR code has been drawn.
    Find<QAbstractButton>("SpeedButton1")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!FrmConsole.isNull(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(
        RunJs(QStringLiteral("window.__nuntioSim ? __nuntioSim.qrCount() : 0")).toInt() > 0, 30000);
    ASSERT_TRUE(RunJs(QStringLiteral("__nuntioSim.scan()")).toBool());
    // The label is the last thing to change, so waiting for it means the window itself has learned
    // of the login, not just the page.
    QTRY_COMPARE_WITH_TIMEOUT(Find<QLabel>("lblStatus")->text(), QStringLiteral("Online"), 30000);
  }

  void GenerateWorkedExample() {
    auto* VPages = Find<QTabWidget>("PagePix");
    // Index 2 is the page that holds the CPF box.
    VPages->setCurrentIndex(2);
    auto* VCpf = Find<QLineEdit>("edCPF");
    VCpf->setText(QStringLiteral("12345678909"));
    // setText moves no focus, so the exit handler that takes the key from the box is called by
    // hand.
    FTab->edCPFExit();
    Find<QLineEdit>("edValorPix")->setText(QStringLiteral("1,90"));
    // Description and identifier are emptied because loaded settings may have filled them; without
    // an identifier the code carries "***" in field 62, as kWorkedCode expects.
    Find<QLineEdit>("edDescritivo")->clear();
    Find<QLineEdit>("EdTEXID")->clear();
    Find<QLineEdit>("edPagador")->setText(QStringLiteral("Fulano De Tal"));
    Find<QLineEdit>("edCidade")->setText(QStringLiteral("SAO PAULO"));
    Find<QPushButton>("btnGerarPix")->click();
  }

  // Texts come in the order shown, so comparing the whole list also proves that no further dialog
  // appeared.
  QStringList ShownTexts() const {
    QStringList VTexts;
    for (const TShownDialog& VBox : GDialogs->Shown()) VTexts << VBox.FText;
    return VTexts;
  }

  std::unique_ptr<TfrmPrincipal> FWindow;
  TPixTab* FTab = nullptr;
};

TEST_F(PixTabSendTest, BothPlacesAreInstalledAndLoadTheirSettings) {
  EXPECT_TRUE(Find<QWidget>("Pix")->isAncestorOf(FTab));
  EXPECT_TRUE(Find<QWidget>("Pnl_PixAtalho")->isAncestorOf(Find<QWidget>("cbEnviarPix")));
  EXPECT_EQ(Find<QComboBox>("qrsymbolColor")->currentText(), QStringLiteral("Black"));
  EXPECT_EQ(Find<QComboBox>("qrBGColor")->currentText(), QStringLiteral("White"));
  EXPECT_EQ(Find<QLineEdit>("edValorPix")->text(), QStringLiteral("1,90"));
  // Sending stays disabled until a code has been generated.
  EXPECT_FALSE(Find<QWidget>("btnEnviarPix")->isEnabled());

  // Generating switches to the first page; closing stores the fields.
  auto* VTabs = Find<QTabWidget>("PageControl1");
  // The tab is moved to the PIX page first so that index 0 afterwards can only come from
  // generating.
  VTabs->setCurrentWidget(Find<QWidget>("Pix"));
  GenerateWorkedExample();
  EXPECT_EQ(VTabs->currentIndex(), 0);
  EXPECT_EQ(Find<QLineEdit>("EditResultPix2")->text(), kWorkedCode);
  GDialogs->SetNextAnswer(TDialogAnswer::Yes);
  ASSERT_TRUE(FWindow->close());
  EXPECT_TRUE(QString::fromUtf8(ReadFile(AppFolder() + QStringLiteral("/Tnuntio.cfg")))
                  .contains(QStringLiteral("EditResultPix: ") + kWorkedCode));
}

TEST_F(PixTabSendTest, NotLoggedInSendsNothingAndShowsTheError) {
  GenerateWorkedExample();
  // Drops the dialogs of the generation, so the count of one below belongs to the send attempt
  // alone.
  GDialogs->Clear();
  auto* VNumber = Find<QComboBox>("cbEnviarPix");
  VNumber->setEditText(QStringLiteral("11987654321"));
  Find<QPushButton>("btnEnviarPix")->click();
  ASSERT_EQ(GDialogs->Shown().size(), 1);
  EXPECT_EQ(GDialogs->Shown().first().FKind, TDialogKind::Error);
  EXPECT_FALSE(ShownTexts().contains(QStringLiteral("Pix enviado com sucesso !")));
  // The refused number stays in the box and selected, ready to be typed over.
  EXPECT_EQ(VNumber->lineEdit()->selectedText(), QStringLiteral("11987654321"));
}

TEST_F(PixTabSendTest, BothSendButtonsDeliverThePictureWithTheCodeAsCaption) {
  LogIn();
  GenerateWorkedExample();
  // For a person to look at, online: NUNTIO_PIX_SCREENSHOT=<folder> saves both pages.
  if (const QString VShots = qEnvironmentVariable("NUNTIO_PIX_SCREENSHOT"); !VShots.isEmpty()) {
    // Gives the window time to paint before it is grabbed.
    QTest::qWait(300);
    FWindow->grab().save(VShots + QStringLiteral("/pix-first-page.png"));
    auto* VTabs = Find<QTabWidget>("PageControl1");
    VTabs->setCurrentWidget(Find<QWidget>("Pix"));
    QTest::qWait(300);
    FWindow->grab().save(VShots + QStringLiteral("/pix-page.png"));
    VTabs->setCurrentIndex(0);
  }
  const QString VPicture = AppFolder() + QStringLiteral("/Qrcode.png");
  // The same bytes serve twice: decoded here to prove the picture holds the code, and encoded
  // below as the exact data URI the page must receive.
  const QByteArray VPng = ReadFile(VPicture);
  ASSERT_FALSE(VPng.isEmpty());
  const QImage VGrey = QImage::fromData(VPng).convertToFormat(QImage::Format_Grayscale8);
  // The stride is passed apart from the width because QImage pads each line to four bytes: a
  // picture 147 pixels wide has lines of 148 bytes.
  EXPECT_EQ(QString::fromStdString(DecodeLuminance(VGrey.constBits(), VGrey.width(), VGrey.height(),
                                                   static_cast<int>(VGrey.bytesPerLine()))
                                       .Bytes),
            kWorkedCode);
  const QString VDataUri =
      QStringLiteral("data:image/png;base64,") + QString::fromLatin1(VPng.toBase64());

  GDialogs->Clear();
  Find<QComboBox>("cbEnviarPix")->setEditText(QStringLiteral("11987654321"));
  Find<QPushButton>("btnEnviarPix")->click();
  EXPECT_EQ(ShownTexts(), QStringList{QStringLiteral("Pix enviado com sucesso !")});
  // The success dialog is there as soon as click() returns, while the call reaches the page later
  // and has to be polled for. Waiting for it before the second send also fixes the order of the
  // two calls.
  QTRY_COMPARE_WITH_TIMEOUT(CallsOf(QStringLiteral("sendImage")).size(), 1, 15000);

  Find<QComboBox>("ed_num")->setEditText(QStringLiteral("21912345678"));
  Find<QPushButton>("btnEnviarQrCode")->click();
  QTRY_COMPARE_WITH_TIMEOUT(CallsOf(QStringLiteral("sendImage")).size(), 2, 15000);
  EXPECT_EQ(Find<QComboBox>("ed_num")->lineEdit()->selectedText(), QStringLiteral("21912345678"));

  const QJsonArray VCalls = CallsOf(QStringLiteral("sendImage"));
  const QStringList VChats{QStringLiteral("5511987654321@c.us"),
                           QStringLiteral("5521912345678@c.us")};
  for (int VIndex = 0; VIndex < 2; ++VIndex) {
    const QJsonArray VArgs = VCalls[VIndex].toArray();
    // Stops before the indexing below if the call has fewer than four arguments: picture, chat,
    // file name and caption.
    ASSERT_GE(VArgs.size(), 4);
    EXPECT_EQ(VArgs[0].toString(), VDataUri);
    EXPECT_EQ(VArgs[1].toString(), VChats[VIndex]);
    EXPECT_EQ(QFileInfo(VArgs[2].toString()).fileName(), QStringLiteral("Qrcode.png"));
    EXPECT_EQ(VArgs[3].toString(), kWorkedCode);
  }
}

TEST_F(PixTabSendTest, OnlyASendTheComponentTookReportsSuccess) {
  LogIn();
  auto* VNumber = Find<QComboBox>("cbEnviarPix");
  const QString VSuccess = QStringLiteral("Pix enviado com sucesso !");

  // Before any code: nothing to send, no success.
  GDialogs->Clear();
  VNumber->setEditText(QStringLiteral("5511987654321"));
  // The handler is called directly because click() does nothing on a button that is still
  // disabled.
  FTab->btnEnviarPixClick();
  EXPECT_FALSE(ShownTexts().contains(VSuccess));
  EXPECT_EQ(GDialogs->Shown().size(), 1);

  // A number the component refuses: its reason, no success, nothing sent.
  GenerateWorkedExample();
  GDialogs->Clear();
  // Thirteen digits like a full number, but beginning with 54 instead of 55.
  VNumber->setEditText(QStringLiteral("5411987654321"));
  Find<QPushButton>("btnEnviarPix")->click();
  EXPECT_FALSE(ShownTexts().contains(VSuccess));
  ASSERT_EQ(GDialogs->Shown().size(), 1);
  EXPECT_TRUE(GDialogs->Shown().first().FText.contains(QStringLiteral("Número inválido")))
      << GDialogs->Shown().first().FText.toStdString();

  // The number as the hint shows it, country code included, is sent.
  GDialogs->Clear();
  VNumber->setEditText(QStringLiteral("5511987654321"));
  Find<QPushButton>("btnEnviarPix")->click();
  EXPECT_EQ(ShownTexts(), QStringList{VSuccess});
  // The count runs from login, so exactly one call also shows that the two earlier attempts sent
  // nothing. The number already had its 55 and must not get a second one.
  QTRY_COMPARE_WITH_TIMEOUT(CallsOf(QStringLiteral("sendImage")).size(), 1, 15000);
  EXPECT_EQ(CallsOf(QStringLiteral("sendImage")).first().toArray()[1].toString(),
            QStringLiteral("5511987654321@c.us"));
}

}  // namespace

int main(int argc, char** argv) {
  TBrowserTestSetup VSetup;
  VSetup.ExeName = QStringLiteral("tnuntio-demo");
  // login=0 makes the page start logged out, which is why LogIn has to scan.
  VSetup.SimulatorPage = QStringLiteral("index.html?login=0");
  VSetup.ApplicationName = QStringLiteral("Demo TNuntio");
  // Tests close the main window and go on, so the last closed window must not end the application.
  VSetup.QuitOnLastWindowClosed = false;
  VSetup.Locale = QLocale(QLocale::Portuguese, QLocale::Brazil);
  return RunBrowserTests(argc, argv, VSetup, [] { GDialogs = &TestDialogs(); });
}
