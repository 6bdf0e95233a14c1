// Network preferences: the dialog's answers, what is recorded in "Config NetWork",
// the protected password, and a proxy on 127.0.0.1 that must really carry the page's
// requests with the custom header.

#include "console/FrmConfigNetWork.h"

#include "BrowserTest.h"

#include "base/DialogService.h"
#include "base/ExePath.h"
#include "base/IniFile.h"
#include "base/Languages.h"
#include "base/NuntioException.h"
#include "console/Console.h"
#include "provisioning/ConfigCEF.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>

#include <functional>

namespace {

// Stays null until the set-up callback in main points it at the shared double. SetUp and the
// dialog actions dereference it unchecked, so that callback has to run before the first test.
TDialogServiceDouble* GDialogs = nullptr;

// The name is converted from its UTF-16 constant on each call, and Ini() below goes through
// GlobalCEFApp each time, so neither can be used before the application object exists.
QString Sec() { return QString::fromUtf16(nuntio::kSecNetWork); }
TIniFile* Ini() { return GlobalCEFApp->IniFile(); }

// Runs `PAction` on the modal network dialog as soon as it is shown.
void WhenDialogShows(std::function<void(TFrmConfigNetWork*)> PAction) {
  // The poll must be armed before ConfigureNetWork is called, because that call does not return
  // until the dialog is closed. The timer has no parent and goes away only once it has found a
  // dialog, so each call needs a dialog to follow it.
  auto* VTimer = new QTimer;
  VTimer->setInterval(20);
  QObject::connect(VTimer, &QTimer::timeout, [VTimer, PAction] {
    if (auto* VDialog = qobject_cast<TFrmConfigNetWork*>(QApplication::activeModalWidget())) {
      // Stopping comes before the action: the action may run events of its own, and a timer still
      // ticking would then run it a second time on the same dialog. deleteLater is used because
      // this code runs inside the timer's own signal.
      VTimer->stop();
      VTimer->deleteLater();
      PAction(VDialog);
    }
  });
  VTimer->start();
}

// A forward proxy for plain http that answers every request itself and keeps the
// request heads it saw.
class TLoopbackProxy final : public QObject {
 public:
  // Listens on the loopback address without naming a port, so the system picks a free one and
  // Port() is meaningful only after this has returned true. Each connection gets one answer and is
  // then closed.
  bool Start() {
    connect(&FServer, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* VSocket = FServer.nextPendingConnection()) {
        connect(VSocket, &QTcpSocket::readyRead, VSocket, [this, VSocket] {
          // A request head can arrive in several pieces, so bytes are gathered per socket and
          // nothing is answered until the blank line that ends the head has come in.
          QByteArray& VBuffer = FBuffers[VSocket];
          VBuffer += VSocket->readAll();
          if (!VBuffer.contains("\r\n\r\n")) return;
          // The cut is made before the blank line, so the last header has no line end after it.
          // That is why the credentials are looked for twice below: followed by CR LF in the
          // middle, or at the very end.
          const QByteArray VHead = VBuffer.left(VBuffer.indexOf("\r\n\r\n"));
          // Heads are recorded before the credentials are checked, so a refused round is in the
          // list too. Tests that want the accepted one must look for the Proxy-Authorization
          // header.
          FHeads << VHead;
          VBuffer.clear();
          if (!FCredentials.isEmpty() &&
              !VHead.contains("\r\nProxy-Authorization: Basic " + FCredentials.toBase64() +
                              "\r\n") &&
              !VHead.endsWith("\r\nProxy-Authorization: Basic " + FCredentials.toBase64())) {
            // The refusal carries no body and closes the connection, so the browser's second try,
            // now with credentials, arrives on a new socket with a buffer of its own.
            VSocket->write(
                "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
                "realm=\"nuntio\"\r\n"
                "Content-Length: 0\r\nConnection: close\r\n\r\n");
            VSocket->disconnectFromHost();
            return;
          }
          const QByteArray VBody =
              "<html><head><title>via proxy</title></head><body>ok</body></html>";
          VSocket->write(
              "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: "
              "close\r\nContent-Length: " +
              QByteArray::number(VBody.size()) + "\r\n\r\n" + VBody);
          // disconnectFromHost lets the pending bytes go out before it closes, so the answer just
          // written is not cut short. The disconnected signal then deletes the socket.
          VSocket->disconnectFromHost();
        });
        connect(VSocket, &QTcpSocket::disconnected, VSocket, &QObject::deleteLater);
      }
    });
    return FServer.listen(QHostAddress::LocalHost);
  }
  quint16 Port() const { return FServer.serverPort(); }
  QList<QByteArray> FHeads;
  // "user:password" the proxy insists on; empty: no authentication.
  QByteArray FCredentials;

 private:
  QTcpServer FServer;
  QHash<QTcpSocket*, QByteArray> FBuffers;
};

// Every test starts with no recorded dialogs, no section in the ini file and default settings in
// force. Erasing the section matters most: several tests take its mere existence as the sign that
// the dialog has written something.
class NetWorkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GDialogs->Clear();
    Ini()->EraseSection(Sec());
    ASSERT_TRUE(ApplyNetWorkSettings(TNetWorkSettings{}));
  }
};

TEST_F(NetWorkTest, DialogCarriesTheCatalogueTextsAndTheDesignValues) {
  TFrmConfigNetWork VDialog;
  EXPECT_EQ(VDialog.windowTitle(), Txt_Net_LanSettings());
  EXPECT_EQ(VDialog.size(), QSize(450, 412));
  EXPECT_TRUE(VDialog.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(VDialog.PrtocolLbl->text(), Txt_Net_Protocol());
  EXPECT_EQ(VDialog.ProxyByPassListLbl->text(), Txt_Net_ProxyBypass());
  EXPECT_EQ(VDialog.BntOk->text(), Txt_Net_Save());
  EXPECT_EQ(VDialog.BntCancel->text(), Txt_Net_Cancel());
  EXPECT_EQ(VDialog.ProxyTypeCbx->count(), 5);
  EXPECT_EQ(VDialog.ProxyTypeCbx->itemText(4), QStringLiteral("PAC script"));
  EXPECT_EQ(VDialog.ProxySchemeCb->itemText(2), QStringLiteral("SOCKS5"));
  EXPECT_EQ(VDialog.ProxyPasswordEdt->echoMode(), QLineEdit::Password);
  EXPECT_EQ(VDialog.ProxyPortEdt->maxLength(), 5);
  EXPECT_EQ(VDialog.MaxConnectionsPerProxyEdt->minimum(), 7);
  EXPECT_EQ(VDialog.MaxConnectionsPerProxyEdt->maximum(), 99);
  // Digits only in the port box.
  VDialog.ProxyPortEdt->clear();
  // The keys are sent one by one, so the box refuses "a" and "-" singly and keeps the rest: 8, 0,
  // 8.
  QTest::keyClicks(VDialog.ProxyPortEdt, QStringLiteral("8a0-8"));
  EXPECT_EQ(VDialog.ProxyPortEdt->text(), QStringLiteral("808"));
}

TEST_F(NetWorkTest, CancelAndNoChangeNothing) {
  WhenDialogShows([](TFrmConfigNetWork* PDialog) {
    PDialog->ProxyServerEdt->setText(QStringLiteral("proxy.invalid"));
    // The focus is put elsewhere first, so that finding it on the type list afterwards proves the
    // refusal moved it there.
    PDialog->ProxyServerEdt->setFocus();
    // "No" keeps the dialog open, the focus on the type list; then cancel. The widget
    // the dialog makes current, not hasFocus(): that also needs the window to be active.
    GDialogs->SetNextAnswer(TDialogAnswer::No);
    PDialog->BntOk->click();
    EXPECT_TRUE(PDialog->isVisible());
    EXPECT_EQ(PDialog->focusWidget(), PDialog->ProxyTypeCbx);
    PDialog->BntCancel->click();
  });
  // True here means that nothing failed, not that anything was saved: cancelling and closing the
  // window both return it.
  EXPECT_TRUE(ConfigureNetWork(nullptr));
  EXPECT_FALSE(Ini()->SectionExists(Sec()));
  EXPECT_TRUE(CurrentNetWorkSettings().FProxyServer.isEmpty());
  // One dialog in all: the save button asked for confirmation and the cancel button asked nothing.
  ASSERT_EQ(GDialogs->Shown().size(), 1);
  EXPECT_EQ(GDialogs->Shown().first().FText, Txt_Net_ConfirmApply());

  WhenDialogShows([](TFrmConfigNetWork* PDialog) { PDialog->close(); });
  EXPECT_TRUE(ConfigureNetWork(nullptr));
  EXPECT_FALSE(Ini()->SectionExists(Sec()));
}

TEST_F(NetWorkTest, ConfirmingUnchangedWritesTheDefaultsInOrder) {
  WhenDialogShows([](TFrmConfigNetWork* PDialog) {
    // The answer is queued before the click because the question is asked while click() is still
    // running.
    GDialogs->SetNextAnswer(TDialogAnswer::Yes);
    PDialog->BntOk->click();
  });
  EXPECT_TRUE(ConfigureNetWork(nullptr));
  // ReadSection gives the key names in the order they stand in the file, so this comparison fixes
  // the order of writing as well as the set of keys.
  EXPECT_EQ(Ini()->ReadSection(Sec()),
            (QStringList{QStringLiteral("ProxyType"), QStringLiteral("ProxyServer"),
                         QStringLiteral("ProxyPort"), QStringLiteral("ProxyUsername"),
                         QStringLiteral("ProxyPassword"), QStringLiteral("ProxyScriptURL"),
                         QStringLiteral("ProxyByPassList"), QStringLiteral("CustomHeaderName"),
                         QStringLiteral("CustomHeaderValue"),
                         QStringLiteral("MaxConnectionsPerProxy"), QStringLiteral("ProxyScheme")}));
  EXPECT_EQ(Ini()->ReadString(Sec(), QStringLiteral("ProxyType"), {}), QStringLiteral("2"));
  EXPECT_EQ(Ini()->ReadString(Sec(), QStringLiteral("ProxyPort"), {}), QStringLiteral("80"));
  EXPECT_EQ(Ini()->ReadString(Sec(), QStringLiteral("MaxConnectionsPerProxy"), {}),
            QStringLiteral("32"));
  EXPECT_EQ(Ini()->ReadString(Sec(), QStringLiteral("ProxyScheme"), {}), QStringLiteral("0"));
}

TEST_F(NetWorkTest, APortThatIsNotANumberStopsBeforeWriting) {
  WhenDialogShows([](TFrmConfigNetWork* PDialog) {
    PDialog->ProxyTypeCbx->setCurrentIndex(nuntio::kProxyFixedServers);
    PDialog->ProxyServerEdt->setText(QStringLiteral("proxy.invalid"));
    PDialog->ProxyPortEdt->clear();
    GDialogs->SetNextAnswer(TDialogAnswer::Yes);
    PDialog->BntOk->click();
  });
  // The exception leaves through ConfigureNetWork to its caller. By then the dialog's values are
  // already the current settings, as the last two checks show, while the ini file has not been
  // touched.
  EXPECT_THROW(ConfigureNetWork(nullptr), TNuntioException);
  EXPECT_FALSE(Ini()->SectionExists(Sec()));
  EXPECT_EQ(CurrentNetWorkSettings().FProxyType, nuntio::kProxyFixedServers);
  EXPECT_EQ(CurrentNetWorkSettings().FProxyServer, QStringLiteral("proxy.invalid"));
}

TEST_F(NetWorkTest, WhatTheBrowserCannotDoIsAFailureNotASuccess) {
  WhenDialogShows([](TFrmConfigNetWork* PDialog) {
    PDialog->ProxyTypeCbx->setCurrentIndex(nuntio::kProxyFixedServers);
    PDialog->ProxySchemeCb->setCurrentIndex(nuntio::kProxySchemeSocks4);
    PDialog->ProxyServerEdt->setText(QStringLiteral("127.0.0.1"));
    GDialogs->SetNextAnswer(TDialogAnswer::Yes);
    PDialog->BntOk->click();
  });
  // The unsupported scheme comes back as false rather than as an exception, nothing is recorded,
  // and the process is not left with an HTTP proxy in place of the one asked for.
  EXPECT_FALSE(ConfigureNetWork(nullptr));
  EXPECT_FALSE(Ini()->SectionExists(Sec()));
  EXPECT_NE(QNetworkProxy::applicationProxy().type(), QNetworkProxy::HttpProxy);
}

TEST_F(NetWorkTest, PasswordIsStoredProtectedAndAPlainOneReadsUnchanged) {
  const QString VSecret = QStringLiteral("s3nh@ forte");
  const QString VStored = ProtectProxyPassword(VSecret);
  EXPECT_TRUE(VStored.startsWith(QString::fromLatin1(nuntio::kProtectedPasswordMark)));
  EXPECT_FALSE(VStored.contains(VSecret));
  EXPECT_NE(ProtectProxyPassword(VSecret), VStored);  // a fresh nonce each time
  EXPECT_EQ(UnprotectProxyPassword(VStored), VSecret);
  // The mask keeps only the rights of group and others; comparing with an empty set means that
  // none of them may be granted on the key file.
  EXPECT_EQ(QFileInfo(NetWorkKeyFile()).permissions() &
                (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
            QFile::Permissions());
  for (const QString& VPlain : {QStringLiteral("plain"), QStringLiteral(""),
                                QStringLiteral("sb1:not base64!"), QStringLiteral("sb1:AAAA")})
    EXPECT_EQ(UnprotectProxyPassword(VPlain), VPlain) << VPlain.toStdString();
  // Tampered text does not open.
  QString VTampered = VStored;
  // The replacement always differs from what was there: "A" becomes "B" and anything else becomes
  // "A". Base64 padding takes at most the last two characters, so the third from the end is not
  // padding.
  VTampered[VTampered.size() - 3] = VTampered[VTampered.size() - 3] == u'A' ? u'B' : u'A';
  EXPECT_EQ(UnprotectProxyPassword(VTampered), VTampered);

  // The start-up step takes a hand-written plain password as it stands.
  Ini()->WriteString(Sec(), QStringLiteral("ProxyType"), QStringLiteral("3"));
  Ini()->WriteString(Sec(), QStringLiteral("ProxyServer"), QStringLiteral("127.0.0.1"));
  Ini()->WriteString(Sec(), QStringLiteral("ProxyPort"), QStringLiteral("3128"));
  Ini()->WriteString(Sec(), QStringLiteral("ProxyUsername"), QStringLiteral("ana"));
  Ini()->WriteString(Sec(), QStringLiteral("ProxyPassword"), QStringLiteral("texto claro"));
  ASSERT_TRUE(ApplyStoredNetworkSettings());
  EXPECT_EQ(CurrentNetWorkSettings().FProxyPassword, QStringLiteral("texto claro"));
  EXPECT_EQ(QNetworkProxy::applicationProxy().password(), QStringLiteral("texto claro"));
  EXPECT_EQ(QNetworkProxy::applicationProxy().port(), 3128);
  // Same key, now holding the sealed text: the start-up step must open it, so the current settings
  // show the secret and not what the file contains.
  Ini()->WriteString(Sec(), QStringLiteral("ProxyPassword"), VStored);
  ASSERT_TRUE(ApplyStoredNetworkSettings());
  EXPECT_EQ(CurrentNetWorkSettings().FProxyPassword, VSecret);
}

TEST_F(NetWorkTest, TheConfiguredProxyCarriesThePageWithTheCustomHeader) {
  TLoopbackProxy VProxy;
  ASSERT_TRUE(VProxy.Start());
  const QString VPassword = QStringLiteral("segredo-123");
  VProxy.FCredentials = "ana:segredo-123";
  // The action captures locals by reference, which holds because it runs inside the
  // ConfigureNetWork call below, while they are still alive.
  WhenDialogShows([&](TFrmConfigNetWork* PDialog) {
    PDialog->ProxyTypeCbx->setCurrentIndex(nuntio::kProxyFixedServers);
    PDialog->ProxySchemeCb->setCurrentIndex(nuntio::kProxySchemeHttp);
    PDialog->ProxyServerEdt->setText(QStringLiteral("127.0.0.1"));
    PDialog->ProxyPortEdt->setText(QString::number(VProxy.Port()));
    PDialog->ProxyUsernameEdt->setText(QStringLiteral("ana"));
    PDialog->ProxyPasswordEdt->setText(VPassword);
    PDialog->HeaderNameEdt->setText(QStringLiteral("X-Nuntio-Test"));
    PDialog->HeaderValueEdt->setText(QStringLiteral("valor 42"));
    PDialog->MaxConnectionsPerProxyEdt->setValue(12);
    GDialogs->SetNextAnswer(TDialogAnswer::Yes);
    PDialog->BntOk->click();
  });
  ASSERT_TRUE(ConfigureNetWork(nullptr));

  const QString VWritten = Ini()->ReadString(Sec(), QStringLiteral("ProxyPassword"), {});
  EXPECT_FALSE(VWritten.isEmpty());
  EXPECT_FALSE(VWritten.contains(VPassword));
  EXPECT_EQ(UnprotectProxyPassword(VWritten), VPassword);
  EXPECT_EQ(Ini()->ReadString(Sec(), QStringLiteral("ProxyPort"), {}),
            QString::number(VProxy.Port()));
  EXPECT_EQ(Ini()->ReadString(Sec(), QStringLiteral("MaxConnectionsPerProxy"), {}),
            QStringLiteral("12"));

  // The host name is not resolvable: only a proxy can bring this page.
  QWebEnginePage VPage(ConsoleProfile());
  bool VLoaded = false;
  // VLoaded becomes true only on a successful load, so the wait below runs into its 30 seconds if
  // the proxy is not used.
  QObject::connect(&VPage, &QWebEnginePage::loadFinished, [&](bool POk) { VLoaded = POk; });
  VPage.load(QUrl(QStringLiteral("http://nuntio-proxy.invalid/index.html")));
  QTRY_VERIFY_WITH_TIMEOUT(VLoaded, 30000);
  EXPECT_EQ(VPage.title(), QStringLiteral("via proxy"));
  // The page's own request, in the round the proxy accepted (after asking for the
  // credentials of the dialog).
  QByteArray VHead;
  // A request sent through a proxy names the full address in its first line. If several heads
  // match, the last one wins.
  for (const QByteArray& VSeen : VProxy.FHeads)
    if (VSeen.startsWith("GET http://nuntio-proxy.invalid/index.html HTTP/1.1") &&
        VSeen.contains("Proxy-Authorization"))
      VHead = VSeen;
  ASSERT_FALSE(VHead.isEmpty()) << VProxy.FHeads.join("\n---\n").toStdString();
  EXPECT_TRUE(VHead.contains("\r\nX-Nuntio-Test: valor 42")) << VHead.toStdString();

  // Back to no proxy, with the browser running: the next load no longer reaches it.
  ASSERT_TRUE(ApplyNetWorkSettings(TNetWorkSettings{nuntio::kProxyDirect}));
  const qsizetype VSeen = VProxy.FHeads.size();
  // A flag of its own is needed here: VLoaded is still true from the first page and the second
  // load is expected to fail, so waiting for VLoaded would prove nothing.
  bool VFinished = false;
  QObject::connect(&VPage, &QWebEnginePage::loadFinished, [&](bool POk) {
    VFinished = true;
    VLoaded = POk;
  });
  VPage.load(QUrl(QStringLiteral("http://nuntio-proxy.invalid/second.html")));
  QTRY_VERIFY_WITH_TIMEOUT(VFinished, 30000);
  EXPECT_FALSE(VLoaded);
  EXPECT_EQ(VProxy.FHeads.size(), VSeen) << VProxy.FHeads.last().toStdString();
}

}  // namespace

int main(int argc, char** argv) {
  // Switches the standard folders to their test locations before anything asks for a path.
  QStandardPaths::setTestModeEnabled(true);
  TBrowserTestSetup VSetup;
  VSetup.CopyPageScript = false;
  return RunBrowserTests(
      argc, argv, VSetup,
      [] {
        TTranslatorNuntio().SetTranslator(TL_Portugues_BR);
        GDialogs = &TestDialogs();
      },
      [] { QFile::remove(NetWorkKeyFile()); });
}
