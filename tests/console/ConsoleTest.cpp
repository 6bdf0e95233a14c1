// The browser console against the offline web client in a real Chromium: the login QR
// flow, the page-reached and script-load steps, every command's arguments as the page
// receives them, the close sequence and the kept login; plus the QR window and the
// console's refusals, which need no browser.
#include "console/Console.h"

#include "base/DialogService.h"
#include "base/ExePath.h"
#include "base/IniFile.h"
#include "base/Languages.h"
#include "base/NuntioException.h"
#include "console/FrmQRCode.h"
#include "console/WindowTitle.h"
#include "provisioning/ConfigCEF.h"
#include "BrowserTest.h"
#include "SimServer.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMovie>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <vector>

namespace {

constexpr int kWaitMs = 20000;  // a bound for a loaded machine; the waits end on their event
// The page must receive this contact identifier and the group identifier below character for
// character, so both are shared between the calls and the expected arguments.
const QString kAna = QStringLiteral("5511987654321@c.us");
const QString kGroup = QStringLiteral("120363000000000001@g.us");

// Null until the start callback in main() assigns it. SetWebClient() dereferences it without a
// check, so it may be called only from test bodies, not from static initialisers.
TSimServer* GServer = nullptr;

// An unreadable file gives an empty script and no error here. The trouble then shows only later,
// in the tests that load the script.
QString PageScript() {
  QFile File(QStringLiteral(NUNTIO_SIMULATOR_DIR "/js.abr"));
  return File.open(QIODevice::ReadOnly) ? QString::fromUtf8(File.readAll()) : QString();
}

// The address goes through the runtime settings, not through a console method, so it has to be
// written before Connect(). The query picks the state the simulated client opens in: login=0 shows
// a code, login=1 starts logged in, and no query leaves it to the login the profile has kept.
void SetWebClient(const QString& PQuery) {
  GlobalCEFApp->IniFile()->WriteString(QStringLiteral("Enderecos Web"),
                                       QStringLiteral("Web Client"),
                                       GServer->url().toString() + PQuery);
}

// The owning component as the console sees it, with what it was asked to raise.
class TTestOwner final : public TConsoleOwner {
 public:
  // Set by hand in the tests. No notification advances it, which lets a test hold the owner back
  // and see what the console does meanwhile.
  TStatusType FStatus = Server_Disconnected;
  QString FScript = PageScript();
  // When false, setOwnerForm() throws and the console keeps the owner it had.
  bool FReady = true;
  // Preset steps from 100 %, negative for smaller. The console applies it by the time the page is
  // reached, so a test sets it before Connect().
  int FZoom = 0;
  bool FQrAssigned = false;
  int FAfterJs = 0;
  // Codes in the order they were raised, with repeats kept, so that a code delivered twice shows
  // up as a duplicate.
  QStringList FQrCodes;
  int FContactLists = 0;

  TStatusType Status() const override { return FStatus; }
  // Derived from FStatus, so one assignment moves both answers and they cannot disagree.
  bool Authenticated() const override { return FStatus == Nuntio_Initialized; }
  QString NuntioJSScript() const override { return FScript; }
  bool NuntioJSReady() const override { return FReady; }
  // This value comes back as the single argument of the page's startMonitor call, where the login
  // test checks it.
  int ConfigSecondsMonitor() const override { return 1; }
  int ConfigZoom() const override { return FZoom; }
  void RaiseAfterNuntioJS() override { ++FAfterJs; }
  bool OnGetQrCodeAssigned() const override { return FQrAssigned; }
  void RaiseGetQrCode(QObject*, TResultQRCodeClass* PQrCode) override {
    // Only the text is kept, as a QString of its own, so the list does not depend on how long the
    // passed object lives.
    FQrCodes.append(PQrCode->AQrCode);
  }
  void RaiseGetAllContactList(TRetornoAllContacts*) override { ++FContactLists; }
  void RaiseGetInviteGroup(const QString&) override {}
};

// Records what reaches the notification callback.
struct TNotified {
  // FHeaders and FWithChatList are parallel: the same index is the same notification. Clearing one
  // alone ends that pairing, so look up FWithChatList by a header's position only while both have
  // grown together.
  std::vector<TTypeHeader> FHeaders;
  std::vector<bool> FWithChatList;

  int Count(TTypeHeader PHeader) const {
    return int(std::count(FHeaders.begin(), FHeaders.end(), PHeader));
  }
  bool Has(TTypeHeader PHeader) const { return Count(PHeader) > 0; }
};

// A fresh console registered as FrmConsole, wired to `POwner` and `PNotified`.
TFrmConsole* NewConsole(TTestOwner& POwner, TNotified& PNotified) {
  auto* Console = new TFrmConsole();
  // The previous pointer is overwritten, not freed, so an earlier console must already be gone.
  // CloseConsole() works on this global rather than on a parameter.
  FrmConsole = Console;
  Console->setOwnerForm(&POwner);
  // The recorder is captured by reference and the owner is passed by address, so both must outlive
  // the console. The tests declare them first and close or delete the console before they return.
  Console->OnNotificationCenter = [&PNotified](TTypeHeader PHeader, const QString&,
                                               TClassBase* PObj) {
    PNotified.FHeaders.push_back(PHeader);
    // The cast gives null both for a null object and for another payload type, so the flag is true
    // only when a chat list really came along.
    PNotified.FWithChatList.push_back(dynamic_cast<TChatList*>(PObj) != nullptr);
  };
  return Console;
}

// Runs `PCode` in the console's page and returns its value.
QVariant Js(TFrmConsole* PConsole, const QString& PCode) {
  QVariant Value;
  bool Done = false;
  // The page answers asynchronously, so the wait below runs the event loop. Timers, notifications
  // and page loads therefore go on during a Js() call, and state read before it may have changed
  // after it.
  PConsole->Page()->runJavaScript(PCode, [&](const QVariant& PResult) {
    Value = PResult;
    Done = true;
  });
  QTest::qWaitFor([&] { return Done; }, kWaitMs);
  // Without an answer in time this is an invalid QVariant, which reads as 0, false or an empty
  // string. Polling callers rely on that while a page is still loading.
  return Value;
}

QJsonArray CallsOf(TFrmConsole* PConsole, const QString& PFn) {
  // The function name is encoded as JSON through a one-element array, because QJsonDocument writes
  // only arrays and objects. Dropping the first and last characters turns ["sendSeen"] into
  // "sendSeen", quotes included, ready to stand as a script argument.
  const QString Text =
      Js(PConsole,
         QStringLiteral("JSON.stringify(__nuntioSim.callsOf(%1))")
             .arg(QString::fromUtf8(QJsonDocument(QJsonArray{PFn}).toJson(QJsonDocument::Compact))
                      .mid(1)
                      .chopped(1)))
          .toString();
  // One inner array per recorded call, holding that call's arguments. An empty or unreadable
  // answer parses to a null document and so gives an empty array, the same as no calls.
  return QJsonDocument::fromJson(Text.toUtf8()).array();
}

bool WaitCalls(TFrmConsole* PConsole, const QString& PFn, int PCount) {
  // Succeeds on at least PCount calls, not exactly that many. Where an extra call would be wrong,
  // the test compares the size from CallsOf() afterwards.
  return QTest::qWaitFor([&] { return CallsOf(PConsole, PFn).size() >= PCount; }, kWaitMs);
}

// Closes the console through its close sequence and waits until it is freed.
void CloseConsole(TNotified& PNotified) {
  if (!FrmConsole) return;
  // Posting lets the close start from the event loop and not inside this call. postEvent() takes
  // ownership of the event, which is why it is created with new and not deleted here.
  QCoreApplication::postEvent(FrmConsole, new QEvent(QEvent::Type(FrmConsole_Browser_Direto)));
  // Both conditions are needed: Th_Destroy is the last notification, and a null FrmConsole shows
  // that the object itself has gone. Leaving earlier could let the console outlive the owner and
  // recorder it refers to.
  QTest::qWaitFor([&] { return PNotified.Has(Th_Destroy) && !FrmConsole; }, 3 * kWaitMs);
  // A console that never reached its browser's end is freed here.
  if (FrmConsole) {
    FrmConsole->ForceBrowserDestroy();
    QTest::qWaitFor([&] { return !FrmConsole; }, kWaitMs);
  }
}

// Connects a console to the login page and waits until the page shows its code.
TFrmConsole* ConnectLoginPage(TTestOwner& POwner, TNotified& PNotified) {
  SetWebClient(QStringLiteral("?login=0"));
  TFrmConsole* Console = NewConsole(POwner, PNotified);
  Console->Connect();
  // Until the simulator object exists in the page the script yields no number, toInt() gives 0 and
  // the wait simply asks again.
  const bool Shown = QTest::qWaitFor(
      [&] { return Js(Console, QStringLiteral("__nuntioSim.qrCount()")).toInt() > 0; }, kWaitMs);
  // Null means the code did not appear in time, so callers assert on the result before using it.
  return Shown ? Console : nullptr;
}

// Connects a console to a logged-in page and loads the page script.
TFrmConsole* ConnectLoggedIn(TTestOwner& POwner, TNotified& PNotified) {
  SetWebClient(QStringLiteral("?login=1"));
  TFrmConsole* Console = NewConsole(POwner, PNotified);
  Console->Connect();
  // As the component does: the page reached makes the owner Server_Connected.
  if (!QTest::qWaitFor([&] { return PNotified.Has(Th_Connected); }, kWaitMs)) return nullptr;
  // The order matters: the script step waits for this status, so Th_Initializing cannot be
  // expected until it is set.
  POwner.FStatus = Server_Connected;
  if (!QTest::qWaitFor([&] { return PNotified.Has(Th_Initializing); }, 2 * kWaitMs)) return nullptr;
  // Loading the script makes calls of its own, such as startMonitor. Forgetting them lets the
  // tests count from zero.
  Js(Console, QStringLiteral("__nuntioSim.clearCalls()"));
  return Console;
}

// ---------------------------------------------------------------------------
// QR window

TEST(ConsoleQrWindow, PollsAtOnceHiddenInEventModeAndAsksBeforeClosing) {
  TDialogServiceDouble Dialogs;
  // Puts the double in place of the real dialogs for this scope. Declared before the window, it is
  // also destroyed after it, so a question asked during the window's teardown would still meet the
  // double.
  TScopedDialogService Scoped(Dialogs);
  TFrmQRCode Window;
  int Polls = 0;
  int Closed = 0;
  Window.OnTimerGetQrCode = [&] { ++Polls; };
  Window.CLoseForm = [&] { ++Closed; };

  ASSERT_TRUE(Window.Timg_Animacao()->movie());
  EXPECT_TRUE(Window.Timg_Animacao()->movie()->isValid()) << "the waiting animation is a resource";
  // QMovie speed is a percentage, so 400 plays the animation at four times its normal rate.
  EXPECT_EQ(Window.Timg_Animacao()->movie()->speed(), 400);
  EXPECT_FALSE(Window.FTimerGetQrCode()->isActive());

  // Ft_None is the event mode: the window stays hidden yet still drives the polling, because its
  // timer is what asks for codes.
  Window.ShowForm(Ft_None);
  EXPECT_FALSE(Window.isVisible());
  EXPECT_EQ(Polls, 1) << "the first code is asked for at once";
  EXPECT_TRUE(Window.FTimerGetQrCode()->isActive());
  EXPECT_EQ(Window.FTimerGetQrCode()->interval(), 2000);

  Window.ShowForm(Ft_Desktop);
  ASSERT_TRUE(Window.isVisible());
  // The second poll comes from ShowForm() itself, which asks at once on each showing and does not
  // leave it to the two-second timer.
  EXPECT_EQ(Polls, 2);

  // Answering No must leave the login as it was: window still open, timer still running and the
  // close callback not called.
  Dialogs.SetNextAnswer(TDialogAnswer::No);
  Window.close();
  EXPECT_TRUE(Window.isVisible());
  EXPECT_TRUE(Window.FTimerGetQrCode()->isActive());
  EXPECT_EQ(Closed, 0);

  // Yes hides the window, stops the timer and calls CLoseForm once. A timer left running would go
  // on asking for codes for an abandoned login.
  Dialogs.SetNextAnswer(TDialogAnswer::Yes);
  Window.close();
  EXPECT_FALSE(Window.isVisible());
  EXPECT_FALSE(Window.FTimerGetQrCode()->isActive());
  EXPECT_EQ(Closed, 1);
  // One question for each close() call. ShowForm() asked nothing.
  ASSERT_EQ(Dialogs.Shown().size(), 2);
  EXPECT_EQ(Dialogs.Shown().at(0).FText, Txt_QrCode_CancelLogin());
}

TEST(ConsoleQrWindow, SetViewSwitchesPictureAndCaption) {
  TFrmQRCode Window;
  QImage Code(200, 200, QImage::Format_RGB32);
  Code.fill(Qt::black);
  Window.SetQrImage(Code);
  Window.SetView(Window.Timg_QrCode());
  // isVisibleTo() answers whether the label would show if the window did. The window is never
  // shown here, so isVisible() would be false for both labels.
  EXPECT_TRUE(Window.Timg_QrCode()->isVisibleTo(&Window));
  EXPECT_FALSE(Window.Timg_Animacao()->isVisibleTo(&Window));
  EXPECT_EQ(Window.windowTitle(), Txt_QrCode_PointPhone());
  EXPECT_EQ(Window.Timg_QrCode()->pixmap().size(), QSize(200, 200)) << "showing the code keeps it";
  // The window fits the code and its margins, widened only to keep its whole title, the
  // code then centred across it.
  EXPECT_EQ(Window.size(), QSize(std::max(220, nuntio::TitleFitWidth(&Window)), 220));
  // QRect::center() rounds to whole pixels, so an even width inside an odd one, or the reverse,
  // can be off by one.
  EXPECT_LE(std::abs(Window.Timg_QrCode()->geometry().center().x() - Window.rect().center().x()),
            1);

  // This label is not part of the window. Only its object name selects the view, so SetView() must
  // match by name and not by pointer.
  QLabel Other;
  Other.setObjectName(QStringLiteral("TIMG_ANIMACAO"));
  Window.SetView(&Other);
  EXPECT_TRUE(Window.Timg_Animacao()->isVisibleTo(&Window)) << "names compare without case";
  EXPECT_FALSE(Window.Timg_QrCode()->isVisibleTo(&Window));
  EXPECT_EQ(Window.windowTitle(), Txt_QrCode_Loading());
  EXPECT_TRUE(Window.Timg_QrCode()->pixmap().isNull()) << "the animation clears the code";
}

// ---------------------------------------------------------------------------
// Console without a browser

TEST(ConsoleOffline, RefusesWithoutConnectionAndChecksItsOwner) {
  TTestOwner Owner;
  TNotified Notified;
  TFrmConsole* Console = NewConsole(Owner, Notified);

  // A refused owner must not replace the current one, which the check of OwnerForm() after the
  // throw confirms.
  TTestOwner NotReady;
  NotReady.FReady = false;
  EXPECT_THROW(Console->setOwnerForm(&NotReady), TNuntioException);
  EXPECT_EQ(Console->OwnerForm(), &Owner);

  // True only for a TNuntioException carrying the not-connected text. Another message, or no
  // exception, gives false, and an exception of another type escapes and fails the test.
  auto RaisesNotConnected = [](const std::function<void()>& PCall) {
    try {
      PCall();
    } catch (const TNuntioException& E) {
      return E.message() == Txt_Console_NotConnected();
    }
    return false;
  };
  EXPECT_TRUE(RaisesNotConnected([&] { Console->GroupLeave(kGroup); }))
      << "checked before building";
  EXPECT_TRUE(RaisesNotConnected([&] { Console->GetBatteryLevel(); })) << "checked by ExecuteJS";
  EXPECT_TRUE(RaisesNotConnected([&] { Console->Send(kAna, QStringLiteral("oi")); }));
  EXPECT_TRUE(RaisesNotConnected([&] { Console->GetAllContacts(false); }));
  EXPECT_TRUE(RaisesNotConnected([&] { Console->GetAllChats(); }));
  EXPECT_FALSE(Console->GettingContact()) << "a request that never left does not block the next";
  EXPECT_FALSE(Console->GettingChats());

  Owner.FQrAssigned = false;
  // Caught by hand because the message matters as well as the type. ADD_FAILURE covers the case
  // where nothing is thrown.
  try {
    Console->StartQrCode(Ft_None, false);
    ADD_FAILURE() << "event-only mode needs OnGetQrCode";
  } catch (const TNuntioException& E) {
    EXPECT_EQ(E.message(), Txt_Console_QrCodeEventMissing());
  }
  EXPECT_FALSE(Notified.Has(Th_ConnectingFt_Desktop)) << "raised before any notification";

  // Disconnecting a console that was never connected must be harmless to the caller.
  EXPECT_NO_THROW(Console->DisConnect());

  // Abandoning the login in the QR window stops the browser.
  TDialogServiceDouble Dialogs;
  TScopedDialogService Scoped(Dialogs);
  // The QR window can be opened without a browser, so abandoning the login is testable here.
  // Closing it with Yes must travel from the window's callback to the console and come out as
  // Th_Abort.
  Console->StartQrCode(Ft_Desktop, false);
  EXPECT_TRUE(Notified.Has(Th_ConnectingFt_Desktop));
  ASSERT_TRUE(Console->FormQrCode()->isVisible());
  Dialogs.SetNextAnswer(TDialogAnswer::Yes);
  Console->FormQrCode()->close();
  EXPECT_FALSE(Console->FormQrCode()->isVisible());
  EXPECT_TRUE(Notified.Has(Th_Abort));
  ASSERT_TRUE(Console->FormQrCode()) << "the QR window lives on";

  // Status bar and its memory hint.
  Console->show();
  EXPECT_EQ(Console->findChild<QLabel*>(QStringLiteral("Lbl_Caption"))->text(),
            Txt_Console_Caption());
  auto* Versao = Console->findChild<QLabel*>(QStringLiteral("lbl_Versao"));
  EXPECT_EQ(Versao->text(), QStringLiteral("V. 3.3.0.0"));
  // The hint is filled in when the pointer enters the picture. sendEvent() handles the event
  // before it returns, so the tooltip can be read straight away.
  QEvent Enter(QEvent::Enter);
  QCoreApplication::sendEvent(Console->findChild<QLabel*>(QStringLiteral("Img_Brasil")), &Enter);
  // The hint's lines are joined by carriage returns, so four parts mean four lines. The first and
  // last are checked.
  const QStringList Hint = Versao->toolTip().split(u'\r');
  ASSERT_EQ(Hint.size(), 4) << Versao->toolTip().toStdString();
  EXPECT_TRUE(Hint[0].startsWith(Txt_Memory_Used()) && Hint[0].endsWith(QStringLiteral(" Mb")));
  // Removes the label in front and the three characters of " Mb" behind. A label followed by "57
  // Mb" leaves 57, and text that is not a number would read as 0 and fail.
  EXPECT_GT(Hint[0].mid(Txt_Memory_Used().size()).chopped(3).toInt(), 0);
  EXPECT_TRUE(Hint[3].startsWith(Txt_Memory_Load()) && Hint[3].endsWith(QStringLiteral(" %")));

  // Minimising hides the window.
  Console->showMinimized();
  // Hiding may follow the state change a moment later, so it is waited for and not read at once.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !Console->isVisible(); }, 2000));

  // With no browser created, the console can be deleted directly. Even then it reports Th_Destroy
  // and clears FrmConsole, the two signs CloseConsole() waits for.
  delete Console;
  EXPECT_TRUE(Notified.Has(Th_Destroy));
  EXPECT_FALSE(FrmConsole);
}

TEST(ConsoleOffline, RecordedRuntimeErrorSilencesAllButTheCheckedOperations) {
  TTestOwner Owner;
  TNotified Notified;
  TFrmConsole* Console = NewConsole(Owner, Notified);
  // The flag sits in the shared runtime settings, not in this console, so it affects every console
  // made until those settings are replaced.
  GlobalCEFApp->SetError();
  EXPECT_NO_THROW(Console->Connect());
  EXPECT_FALSE(Notified.Has(Th_Connecting)) << "nothing is reported";
  // The same call throws on an unconnected console when no error is recorded. ExecuteJS() must
  // therefore look at the error before the connection, while GroupLeave() below checks the
  // connection itself before it gets that far.
  EXPECT_NO_THROW(Console->GetBatteryLevel());
  EXPECT_NO_THROW(Console->ExecuteJS(QStringLiteral("1"), true));
  EXPECT_THROW(Console->GroupLeave(kGroup), TNuntioException) << "the connection is checked first";
  // The console goes before the settings are freed, so it never runs without them.
  delete Console;

  // The error is sticky for the process: start the runtime settings afresh.
  FreeGlobalCEFApp();
  // Later tests write the client address through GlobalCEFApp, so it has to exist again and carry
  // no error.
  ASSERT_TRUE(CreateGlobalCEFApp()->StartMainProcess());
  EXPECT_FALSE(GlobalCEFApp->ErrorInt());
}

// ---------------------------------------------------------------------------
// Console with a browser

// Web addresses a page asked to open in a new window.
QList<QUrl> GOpened;
// QDesktopServices calls its handler by slot name on a QObject, so a lambda will not do. The
// Q_OBJECT macro in a .cpp file is also why the generated moc file is included at the end.
class TUrlSink final : public QObject {
  Q_OBJECT
 public slots:
  void Open(const QUrl& PUrl) { GOpened.append(PUrl); }
};

TEST(ConsoleSession, QrLoginReachesThePageAndLoadsTheScriptOnlyForAConnectedOwner) {
  TTestOwner Owner;
  Owner.FZoom = -3;
  TNotified Notified;
  SetWebClient(QStringLiteral("?login=0"));
  TFrmConsole* Console = NewConsole(Owner, Notified);

  Console->Connect();
  // Conectado() is true as soon as Connect() returns, well before the page has loaded, so it says
  // nothing about the login.
  ASSERT_TRUE(Console->Conectado());
  ASSERT_FALSE(Notified.FHeaders.empty());
  EXPECT_EQ(Notified.FHeaders.front(), Th_Connecting);
  EXPECT_TRUE(Console->TimerMonitoring()->isActive());
  EXPECT_NO_THROW(Console->Connect()) << "a connected console only resumes monitoring";

  // Page mode: the console window itself shows the page; one read of the code, answered
  // under the page-mode name.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return Js(Console, QStringLiteral("__nuntioSim.qrCount()")).toInt() > 0; }, kWaitMs));
  Console->StartQrCode(Ft_Http, true);
  EXPECT_TRUE(Notified.Has(Th_ConnectingFt_HTTP));
  EXPECT_TRUE(Console->isVisible());
  EXPECT_FALSE(Console->FormQrCode()->isVisible());
  // The answer to a read of the code is a notification of its own and arrives later, hence the
  // wait.
  ASSERT_TRUE(QTest::qWaitFor([&] { return Notified.Has(Th_GetQrCodeWEB); }, kWaitMs));
  Console->hide();

  // Window mode shows the QR window, which receives the code.
  Console->StartQrCode(Ft_Desktop, false);
  EXPECT_TRUE(Console->FormQrCode()->isVisible());
  EXPECT_TRUE(Console->FormQrCode()->Polling());
  // The label becomes visible only when a code replaces the waiting animation, so its visibility
  // is proof that one arrived.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return Console->FormQrCode()->Timg_QrCode()->isVisible(); }, kWaitMs));
  Console->StopQrCode(Ft_Desktop);
  EXPECT_FALSE(Console->FormQrCode()->isVisible());
  EXPECT_TRUE(Console->Conectado()) << "only page mode disconnects when the login stops";

  Owner.FQrCodes.clear();
  // The page still shows the code that window mode has read, and an identical code is not raised
  // twice. Forgetting the last code first lets event mode receive it as new.
  ClearLastQrcodeCtr();
  Owner.FQrAssigned = true;
  Console->StartQrCode(Ft_None, false);
  EXPECT_TRUE(Notified.Has(Th_ConnectingFt_Desktop));
  EXPECT_FALSE(Console->FormQrCode()->isVisible()) << "event-only mode shows no window";

  // The login code arrives; polling it again changes nothing until the page renews it.
  const auto CodeShown = [&] {
    const QString Drawn =
        Js(Console,
           QStringLiteral(R"(document.getElementsByTagName("canvas")[0].toDataURL("image/png"))"))
            .toString();
    // The raised code is compared with what the canvas holds at this moment, so the same check
    // serves before and after the page renews its code.
    return !Owner.FQrCodes.isEmpty() && Owner.FQrCodes.last() == Drawn;
  };
  ASSERT_TRUE(QTest::qWaitFor(CodeShown, kWaitMs));
  EXPECT_TRUE(Owner.FQrCodes.last().startsWith(QStringLiteral("data:image/png;base64,")));
  EXPECT_FALSE(Console->FormQrCode()->Timg_QrCode()->pixmap().isNull())
      << "the QR window holds the code";
  const int Delivered = Owner.FQrCodes.size();
  // A poll is answered with Th_GetQrCodeWEB even when the code is unchanged. Counting these
  // answers shows that the three polls have really come back before the test concludes that
  // nothing changed.
  const int Web = Notified.Count(Th_GetQrCodeWEB);
  // The cache key changes when a label is given a newly built pixmap, even one with the same
  // picture, so an equal key means the image was not set again.
  const qint64 Shown = Console->FormQrCode()->Timg_QrCode()->pixmap().cacheKey();
  for (int I = 0; I < 3; ++I) Console->QrCodePoll();
  // At least three, because the QR window's own timer may add polls during the wait.
  ASSERT_TRUE(QTest::qWaitFor([&] { return Notified.Count(Th_GetQrCodeWEB) >= Web + 3; }, kWaitMs));
  EXPECT_EQ(Owner.FQrCodes.size(), Delivered) << "an identical code is not raised again";
  EXPECT_EQ(Console->FormQrCode()->Timg_QrCode()->pixmap().cacheKey(), Shown) << "nor shown again";

  Js(Console, QStringLiteral("__nuntioSim.renewQr()"));
  Console->QrCodePoll();
  ASSERT_TRUE(QTest::qWaitFor(CodeShown, kWaitMs));
  EXPECT_EQ(Owner.FQrCodes.size(), Delivered + 1);
  // removeDuplicates() returns how many entries it removed, so 0 means that no code was raised
  // twice.
  EXPECT_EQ(Owner.FQrCodes.removeDuplicates(), 0) << "each code is raised once";

  // The page is not reached before the scan, and the script waits for the owner.
  EXPECT_FALSE(Notified.Has(Th_Connected));
  // The page number stays below 4 while the code is showing and stands at 20 once the page is
  // reached.
  EXPECT_LT(Console->PaginaId(), 4);
  // There is no event to wait for when something must not happen, so the console simply gets time
  // in which a wrong step would show.
  QTest::qWait(1500);
  EXPECT_EQ(Js(Console, QStringLiteral("typeof window.WAPI")).toString(),
            QStringLiteral("undefined"));

  // A popup goes to the user's browser for web addresses only, and never opens here.
  TUrlSink Sink;
  // Handlers are set for the refused schemes as well. An address let through by mistake then lands
  // in GOpened, where the comparison finds it, and does not start a program on the machine.
  for (const char* Scheme : {"http", "https", "mailto", "ftp"})
    QDesktopServices::setUrlHandler(QString::fromLatin1(Scheme), &Sink, "Open");
  GOpened.clear();
  // The closing 1 gives the script a plain value to return in place of a window object.
  Js(Console,
     QStringLiteral(
         "window.open('https://example.invalid/help'); window.open('mailto:a@example.invalid'); "
         "window.open('ftp://example.invalid/f'); 1"));
  QTest::qWait(500);
  EXPECT_EQ(GOpened, QList<QUrl>{QUrl(QStringLiteral("https://example.invalid/help"))});
  // The sink is a local object, so its handlers must be removed before it goes out of scope.
  for (const char* Scheme : {"http", "https", "mailto", "ftp"})
    QDesktopServices::unsetUrlHandler(QString::fromLatin1(Scheme));

  // Nothing the page offers is saved.
  QList<QWebEngineDownloadRequest*> Downloads;
  // The console is the context object, so the connection ends with it. The lambda writes to a
  // local list, which must not be reached after the test returns.
  QObject::connect(ConsoleProfile(), &QWebEngineProfile::downloadRequested, Console,
                   [&](QWebEngineDownloadRequest* PDownload) { Downloads.append(PDownload); });
  Js(Console, QStringLiteral("var a = document.createElement('a'); a.href = 'data:text/plain,oi'; "
                             "a.download = 'x.txt'; "
                             "document.body.appendChild(a); a.click(); 1"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Downloads.isEmpty(); }, kWaitMs));
  // The request must first appear and then end as cancelled. Checking only that no file was
  // written would also pass if the click had done nothing.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return Downloads.first()->state() == QWebEngineDownloadRequest::DownloadCancelled; },
      kWaitMs));

  ASSERT_TRUE(Js(Console, QStringLiteral("__nuntioSim.scan()")).toBool());
  ASSERT_TRUE(QTest::qWaitFor([&] { return Notified.Has(Th_Connected); }, kWaitMs));
  EXPECT_EQ(Console->PaginaId(), 20);
  // From 100 % the preset steps are 90, 80 and 75, so three steps out is 0.75.
  EXPECT_NEAR(Console->Page()->zoomFactor(), 0.75, 0.001) << "the owner's zoom, three steps out";
  QTest::qWait(1500);
  EXPECT_EQ(Owner.FAfterJs, 0) << "the owner never reached Server_Connected";
  EXPECT_FALSE(Notified.Has(Th_Initializing));

  // Changing the field is enough. Nothing calls the console, so it must be looking at the owner's
  // status repeatedly, and its connect timer stops once the script is in.
  Owner.FStatus = Server_Connected;
  ASSERT_TRUE(QTest::qWaitFor([&] { return Notified.Has(Th_Initializing); }, kWaitMs));
  EXPECT_EQ(Owner.FAfterJs, 1);
  EXPECT_EQ(Notified.Count(Th_Connected), 1);
  EXPECT_FALSE(Console->TimerConnect()->isActive());
  const QJsonArray Monitor = CallsOf(Console, QStringLiteral("startMonitor"));
  ASSERT_EQ(Monitor.size(), 1);
  EXPECT_EQ(Monitor.at(0).toArray(), (QJsonArray{1}));

  // The page monitor's own report reaches dispatch.
  Js(Console, QStringLiteral("__nuntioSim.deliver('chat', '%1', 'bom dia')").arg(kAna));
  ASSERT_TRUE(QTest::qWaitFor([&] { return Notified.Has(Th_GetUnreadMessages); }, kWaitMs));
  // The position of the first such notification is also its index in FWithChatList, which tells
  // whether a chat list came with it.
  const auto At =
      std::find(Notified.FHeaders.begin(), Notified.FHeaders.end(), Th_GetUnreadMessages);
  EXPECT_TRUE(Notified.FWithChatList[At - Notified.FHeaders.begin()]);

  CloseConsole(Notified);
}

// The page reached is reported from inside the browser's title callback, and the owner
// may serve events there a while (the component's notifications do): long enough for the
// connect timer to run the page script and check it meanwhile. The browser delivers no
// answer while its own callback is on the stack, so that check must not run there.
TEST(ConsoleSession, ThePageScriptCheckIsAnsweredWhenTheScriptStartsAsTheConnectionIsReported) {
  TTestOwner Owner;
  TNotified Notified;
  SetWebClient(QStringLiteral("?login=1"));
  TFrmConsole* Console = NewConsole(Owner, Notified);
  QElapsedTimer Reported;
  Console->OnNotificationCenter = [&](TTypeHeader PHeader, const QString&, TClassBase*) {
    Notified.FHeaders.push_back(PHeader);
    if (PHeader != Th_Connected) return;
    Owner.FStatus = Server_Connected;
    Reported.start();
    SleepNoFreeze(nuntio::kConsoleConnectTimerMs + 500);
  };
  Console->Connect();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Notified.Has(Th_Initializing); }, 3 * kWaitMs));
  EXPECT_LT(Reported.elapsed(), nuntio::kConsoleConnectTimerMs + 4000)
      << "the page script check waited for an answer that could not come";
  EXPECT_EQ(Owner.FAfterJs, 1);
  EXPECT_EQ(Console->PageScriptMissing(), QStringList());
  std::cout << "[ connect ] page reached to script checked: " << Reported.elapsed() << " ms\n";
  CloseConsole(Notified);
}

// One row: an operation and the call the page must record for it.
struct TOperationCase {
  // Shown by SCOPED_TRACE when a row fails, since many rows share the same page function.
  const char* FName;
  // The rows' lambdas capture the test's local texts by reference, so they may run only while that
  // test is running.
  std::function<void(TFrmConsole*)> FRun;
  QString FFn;
  // The complete argument list in order. The arrays are compared whole, so a missing, extra or
  // reordered argument fails the row.
  QJsonArray FArgs;
};

TEST(ConsoleSession, EveryOperationDeliversExactlyItsArguments) {
  TTestOwner Owner;
  TNotified Notified;
  TFrmConsole* Console = ConnectLoggedIn(Owner, Notified);
  ASSERT_TRUE(Console);

  // Texts as a person types them, and values crafted to leave their string literal.
  const QString Text =
      QStringLiteral("Diga \"olá\" 😀\r\nlinha 2\nlinha 3\r fim \\o/ C:\\pasta 'aspas'");
  // Three line-break rules in one text: "\r\n" becomes "\n", a lone "\n" becomes "<br>" and a lone
  // "\r" disappears. Thus "\r\nlinha 2\nlinha 3\r fim" arrives as "\nlinha 2<br>linha 3 fim".
  // Quotes, backslashes and the emoji stay as typed.
  const QString TextSeen =
      QStringLiteral("Diga \"olá\" 😀\nlinha 2<br>linha 3 fim \\o/ C:\\pasta 'aspas'");
  // Pasted unescaped between double quotes, this would end the string and the call and then set
  // __pwned. Properly encoded, it arrives as ordinary text.
  const QString Evil = QStringLiteral("x\"); window.__pwned = 1; (\"");
  // Here a backslash stands before the quote. Escaping the quote but not the backslash would give
  // two backslashes and a bare quote, which ends the string again.
  const QString EvilTail = QStringLiteral("x\\\"); window.__pwned = 2; //");
  // U+2028 and U+2029 count as line ends in JavaScript, and older language versions did not allow
  // them raw inside a string literal. The final apostrophe covers single-quoted strings.
  const QString EvilLine = QStringLiteral("x\u2028window.__pwned = 3;\u2029'");
  // Used as a recipient, this looks like a marker for the message body. It must arrive untouched:
  // filling in one value must not rescan another that was already inserted.
  const QString Placeholder = QStringLiteral("<#MSG_CORPO#>");
  const QString Vcard = QStringLiteral(
      "BEGIN:VCARD\nVERSION:3.0\nN:;0;;;\nFN:%1\nTEL;type=CELL;waid=%2:%2\nEND:VCARD");
  // The line breaks inside the base64 data are dropped on the way, so the page receives one
  // unbroken string.
  const QString Png = QStringLiteral("data:image/png;base64,iVBORw0KGgo\r\nAAAANSUhEUg\r\nAAAAE=");
  // Payloads large enough to travel to the page in pieces, as text and as bytes.
  const QByteArray BigData = QByteArray(2'500'000, '\x5a').toBase64();
  const QString BigPrefix = QStringLiteral("data:application/octet-stream;base64,");
  // Both large rows expect this same string, whichever overload sent it. 2,500,000 bytes become
  // 3,333,336 base64 characters, so a lost, repeated or swapped piece would break the comparison.
  const QString BigSeen = BigPrefix + QString::fromLatin1(BigData);
  // The same data with one line break after the first 1000 characters, so the removal of breaks is
  // tested on a large payload too.
  const QString BigText = BigPrefix + QString::fromLatin1(BigData.left(1000)) +
                          QStringLiteral("\r\n") + QString::fromLatin1(BigData.mid(1000));

  const std::vector<TOperationCase> Cases = {
      {"Send", [&](TFrmConsole* C) { C->Send(kAna, Text); }, "sendMessageToID", {kAna, TextSeen}},
      {"Send evil", [&](TFrmConsole* C) { C->Send(Evil, Evil); }, "sendMessageToID", {Evil, Evil}},
      {"Send tail",
       [&](TFrmConsole* C) { C->Send(EvilTail, EvilTail); },
       "sendMessageToID",
       {EvilTail, EvilTail}},
      {"Send separators",
       [&](TFrmConsole* C) { C->Send(EvilLine, EvilLine); },
       "sendMessageToID",
       {EvilLine, EvilLine}},
      {"Send placeholder",
       [&](TFrmConsole* C) { C->Send(Placeholder, QStringLiteral("corpo")); },
       "sendMessageToID",
       {Placeholder, QStringLiteral("corpo")}},
      {"SendBase64",
       [&](TFrmConsole* C) {
         // The page gets the bare file name, so "/tmp/pasta/foto.png" arrives as "foto.png". The
         // caption follows the same line-break rules as a message.
         C->SendBase64(Png, kAna, QStringLiteral("/tmp/pasta/foto.png"), Text);
       },
       "sendImage",
       {QStringLiteral("data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAE="), kAna,
        QStringLiteral("foto.png"), TextSeen}},
      {"SendBase64 drive",
       [&](TFrmConsole* C) {
         // Backslash paths are cut in the same way on any platform, leaving a name that still
         // contains a quote. The data argument is passed on even though it is not a data address.
         C->SendBase64(Evil, kAna, QStringLiteral("C:\\dados\\a\".png"), Evil);
       },
       "sendImage",
       {Evil, kAna, QStringLiteral("a\".png"), Evil}},
      {"SendBase64 large text",
       [&](TFrmConsole* C) { C->SendBase64(BigText, kAna, QStringLiteral("dados.bin"), Evil); },
       "sendImage",
       {BigSeen, kAna, QStringLiteral("dados.bin"), Evil}},
      {"SendBase64 large bytes",
       [&](TFrmConsole* C) {
         // This overload takes the prefix and the base64 bytes separately, and the page must see
         // them joined.
         C->SendBase64(BigPrefix, BigData, kAna, QStringLiteral("dados.bin"), Text);
       },
       "sendImage",
       {BigSeen, kAna, QStringLiteral("dados.bin"), TextSeen}},
      {"SendContact",
       [&](TFrmConsole* C) { C->SendContact(kAna, QStringLiteral("5521912345678"), Evil); },
       "sendVCard",
       {kAna, Vcard.arg(Evil, QStringLiteral("5521912345678"))}},
      {"SendContact line breaks",
       [&](TFrmConsole* C) {
         // A vCard is made of lines, so a break inside a name or number would add a line of its
         // own. The control characters and the line separator are removed, and the injected TEL
         // text stays part of the name.
         C->SendContact(kAna, QStringLiteral("5521\r\n912345678\t"),
                        QStringLiteral("Ana\nTEL;type=CELL;waid=5599:5599\u2028\u0085"));
       },
       "sendVCard",
       {kAna, Vcard.arg(QStringLiteral("AnaTEL;type=CELL;waid=5599:5599"),
                        QStringLiteral("5521912345678"))}},
      {"SendContact composing",
       [&](TFrmConsole* C) {
         // One SendContact() makes two page calls. The rows above check the card, and this one
         // checks the composing state, which carries the contact's number.
         C->SendContact(kAna, QStringLiteral("5521912345678"), QStringLiteral("Bruno"));
       },
       "sendChatstateComposing",
       {QStringLiteral("5521912345678")}},
      {"SendLinkPreview",
       [&](TFrmConsole* C) { C->SendLinkPreview(kAna, Evil, Text); },
       "sendLinkWithAutoPreview",
       {kAna, Evil, TextSeen}},
      {"SendLocation",
       [&](TFrmConsole* C) { C->SendLocation(kAna, QStringLiteral("-23.5"), Evil, Text); },
       "sendLocation",
       {kAna, QStringLiteral("-23.5"), Evil, TextSeen}},
      {"CheckIsValidNumber",
       [&](TFrmConsole* C) { C->CheckIsValidNumber(Evil); },
       "isValidNumber",
       {Evil}},
      {"NewCheckIsValidNumber",
       [&](TFrmConsole* C) { C->NewCheckIsValidNumber(EvilTail); },
       "checkNumberStatus",
       {EvilTail}},
      {"CreateGroup",
       [&](TFrmConsole* C) { C->CreateGroup(Evil, kAna); },
       "createGroup",
       {Evil, kAna}},
      {"GroupAddParticipant",
       [&](TFrmConsole* C) { C->GroupAddParticipant(kGroup, Evil); },
       "addParticipant",
       {kGroup, Evil}},
      {"GroupRemoveParticipant",
       [&](TFrmConsole* C) { C->GroupRemoveParticipant(kGroup, kAna); },
       "removeParticipant",
       {kGroup, kAna}},
      {"GroupPromoteParticipant",
       [&](TFrmConsole* C) { C->GroupPromoteParticipant(kGroup, kAna); },
       "promoteParticipant",
       {kGroup, kAna}},
      {"GroupDemoteParticipant",
       [&](TFrmConsole* C) { C->GroupDemoteParticipant(kGroup, kAna); },
       "demoteParticipant",
       {kGroup, kAna}},
      {"GroupLeave trimmed",
       [&](TFrmConsole* C) {
         // Identifiers lose surrounding blanks and tabs before they are sent.
         C->GroupLeave(QStringLiteral("  ") + kGroup + QStringLiteral(" \t"));
       },
       "leaveGroup",
       {kGroup}},
      {"GroupDelete", [&](TFrmConsole* C) { C->GroupDelete(Evil); }, "deleteConversation", {Evil}},
      {"GroupJoinViaLink",
       [&](TFrmConsole* C) { C->GroupJoinViaLink(EvilLine); },
       "joinGroupViaLink",
       {EvilLine}},
      {"listGroupContacts",
       [&](TFrmConsole* C) { C->listGroupContacts(Evil); },
       "getGroupParticipantIDs",
       {Evil}},
      {"listGroupAdmins",
       [&](TFrmConsole* C) { C->listGroupAdmins(kGroup); },
       "getGroupAdmins",
       {kGroup}},
      {"getGroupInviteLink",
       [&](TFrmConsole* C) { C->getGroupInviteLink(kGroup); },
       "getGroupInviteLink",
       {kGroup}},
      {"revokeGroupInviteLink",
       [&](TFrmConsole* C) { C->revokeGroupInviteLink(Evil); },
       "revokeGroupInviteLink",
       {Evil}},
      {"setNewName", [&](TFrmConsole* C) { C->setNewName(Evil); }, "setMyName", {Evil}},
      {"setNewStatus",
       [&](TFrmConsole* C) { C->setNewStatus(QStringLiteral("Olá 😀 \\ \"x\"")); },
       "setMyStatus",
       {QStringLiteral("Olá 😀 \\ \"x\"")}},
      {"getStatus", [&](TFrmConsole* C) { C->getStatus(kAna); }, "getStatus", {kAna}},
      {"CleanChat", [&](TFrmConsole* C) { C->CleanChat(Evil); }, "clearChat", {Evil}},
      {"fGetMe", [&](TFrmConsole* C) { C->fGetMe(); }, "getMe", {}},
      {"ReadMessages", [&](TFrmConsole* C) { C->ReadMessages(Evil); }, "sendSeen", {Evil}},
      {"DeleteMessages",
       [&](TFrmConsole* C) { C->DeleteMessages(kAna); },
       "deleteConversation",
       {kAna}},
      {"GetProfilePicThumbURL",
       [&](TFrmConsole* C) { C->GetProfilePicThumbURL(Evil); },
       "teste",
       {Evil}},
      {"GetAllGroups", [&](TFrmConsole* C) { C->GetAllGroups(false); }, "getAllGroups", {}},
      {"GetUnreadMessages",
       [&](TFrmConsole* C) { C->GetUnreadMessages(); },
       "getUnreadMessages",
       {QStringLiteral("True"), QStringLiteral("True"), QStringLiteral("True")}},
      {"GetBatteryLevel", [&](TFrmConsole* C) { C->GetBatteryLevel(); }, "getBatteryLevel", {}},
      {"GetMyNumber", [&](TFrmConsole* C) { C->GetMyNumber(); }, "getMyNumber", {}},
      {"CheckDelivered", [&](TFrmConsole* C) { C->CheckDelivered(); }, "getDelivered", {}},
      {"CheckIsConnected", [&](TFrmConsole* C) { C->CheckIsConnected(); }, "isConnected", {}},
      {"ISLoggedin", [&](TFrmConsole* C) { C->ISLoggedin(); }, "isLoggedIn", {}},
  };
  for (const TOperationCase& Case : Cases) {
    SCOPED_TRACE(Case.FName);
    // Several rows use the same page function, so the record is emptied first. Index 0 below then
    // belongs to this row and not to an earlier one.
    Js(Console, QStringLiteral("__nuntioSim.clearCalls()"));
    Case.FRun(Console);
    ASSERT_TRUE(WaitCalls(Console, Case.FFn, 1));
    EXPECT_EQ(CallsOf(Console, Case.FFn).at(0).toArray(), Case.FArgs);
  }
  // Checked once after all the rows: had a crafted value run as script anywhere, the variable
  // would exist.
  EXPECT_EQ(Js(Console, QStringLiteral("typeof window.__pwned")).toString(),
            QStringLiteral("undefined"));

  // Zoom in Chromium's preset steps.
  const std::vector<std::pair<int, double>> Zooms = {{-1, 0.9}, {-3, 0.75}, {-3, 0.75}, {0, 1.0},
                                                     {-5, 0.5}, {-9, 0.25}, {2, 1.0}};
  // Steps count from 100 % and not from the current zoom, so -3 twice gives 0.75 both times.
  // Values past the ends are held there: -9 stops at 0.25 and 2 stays at 1.0.
  for (const auto& [Steps, Factor] : Zooms) {
    Console->SetZoom(Steps);
    EXPECT_NEAR(Console->Page()->zoomFactor(), Factor, 0.001) << Steps;
  }

  // Monitoring: the logged-in check on every tick, the battery on every 19th, and only
  // when asked for.
  Owner.FStatus = Nuntio_Initialized;
  Js(Console, QStringLiteral("__nuntioSim.clearCalls()"));
  // The tick handler is called directly, so nineteen ticks need no nineteen timer intervals.
  for (int I = 0; I < 19; ++I) Console->TimerMonitoringTick();
  ASSERT_TRUE(WaitCalls(Console, QStringLiteral("isLoggedIn"), 19));
  // Meaningful only after the wait above: with all nineteen login checks recorded, a battery
  // request from the same ticks would be there as well.
  EXPECT_EQ(CallsOf(Console, QStringLiteral("getBatteryLevel")).size(), 0);
  Console->setMonitorLowBattry(true);
  for (int I = 0; I < 18; ++I) Console->TimerMonitoringTick();
  // 19 earlier checks plus these 18 make 37, and the battery has still not been asked for.
  ASSERT_TRUE(WaitCalls(Console, QStringLiteral("isLoggedIn"), 37));
  EXPECT_EQ(CallsOf(Console, QStringLiteral("getBatteryLevel")).size(), 0);
  // Tick 38 in all, the second multiple of 19, and also the 19th since battery monitoring was
  // switched on.
  Console->TimerMonitoringTick();
  EXPECT_TRUE(WaitCalls(Console, QStringLiteral("getBatteryLevel"), 1)) << "the 19th tick asks";
  EXPECT_TRUE(Console->TimerMonitoring()->isActive());
  Owner.FStatus = Server_Connected;

  // Reading and deleting is two commands with the same trimmed identifier.
  Js(Console, QStringLiteral("__nuntioSim.clearCalls()"));
  Console->ReadMessagesAndDelete(QStringLiteral(" ") + kAna + QStringLiteral(" "));
  // Waits for the deletion, the second of the two commands, so that the read mark sent before it
  // can be compared without a wait of its own.
  ASSERT_TRUE(WaitCalls(Console, QStringLiteral("deleteConversation"), 1));
  // The whole call list is compared, which checks both that there was a single call and that its
  // argument was trimmed.
  EXPECT_EQ(CallsOf(Console, QStringLiteral("sendSeen")), (QJsonArray{QJsonArray{kAna}}));
  EXPECT_EQ(CallsOf(Console, QStringLiteral("deleteConversation")), (QJsonArray{QJsonArray{kAna}}));

  // Pending flags: one contacts request until released, one chats request until answered.
  Js(Console, QStringLiteral("__nuntioSim.clearCalls()"));
  Console->GetAllContacts(false);
  // Dropped, because the first request is still pending.
  Console->GetAllContacts(false);
  ASSERT_TRUE(WaitCalls(Console, QStringLiteral("getAllContacts"), 1));
  ASSERT_TRUE(QTest::qWaitFor([&] { return Owner.FContactLists > 0; }, kWaitMs));
  Console->GetAllContacts(false);
  // A request that should be held back gives no signal, so a short pause leaves it time to appear.
  QTest::qWait(300);
  EXPECT_EQ(CallsOf(Console, QStringLiteral("getAllContacts")).size(), 1)
      << "the answer does not release";
  // Passing true is what releases the pending request. It also reports Th_Initialized, and the
  // call after it can then reach the page.
  Console->GetAllContacts(true);
  EXPECT_TRUE(Notified.Has(Th_Initialized));
  Console->GetAllContacts(false);
  EXPECT_TRUE(WaitCalls(Console, QStringLiteral("getAllContacts"), 2));

  Console->GetAllChats();
  // Held back like the second contacts request, but here the answer itself clears the flag, so the
  // later call goes out without a separate release.
  Console->GetAllChats();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Notified.Has(Th_GetAllChats); }, kWaitMs));
  EXPECT_EQ(CallsOf(Console, QStringLiteral("getAllChats")).size(), 1);
  ASSERT_TRUE(Console->ChatList());
  EXPECT_FALSE(Console->GettingChats());
  Console->GetAllChats();
  EXPECT_TRUE(WaitCalls(Console, QStringLiteral("getAllChats"), 2));

  CloseConsole(Notified);
}

// Chromium keeps the page's console lines for its developer tools: a long session's
// protocol lines must not pile up there.
TEST(ConsoleSession, ClearsThePageConsoleAsLinesAreTakenIn) {
  TTestOwner Owner;
  TNotified Notified;
  TFrmConsole* Console = ConnectLoginPage(Owner, Notified);
  ASSERT_TRUE(Console);
  // The page's own clear function is wrapped so that it counts and still does its work. The
  // counter lives in the page, where Js() can read it.
  Js(Console,
     QStringLiteral("window.__clears = 0; const clear = console.clear;"
                    "console.clear = function () { ++window.__clears; clear.call(console); };"
                    "true"));
  // Whatever the count stood at, two rounds of lines reach the clearing twice.
  Js(Console, QStringLiteral("for (let i = 0; i < %1; ++i) console.log('line ' + i); true")
                  .arg(2 * nuntio::kConsoleClearEvery));
  // With clearing every N lines and k lines already counted, 2N more pass the marks N and 2N, so
  // at least two clears follow whatever k was.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return Js(Console, QStringLiteral("window.__clears")).toInt() >= 2; }, kWaitMs));
  CloseConsole(Notified);
}

TEST(ConsoleSession, CloseSequenceNotifiesInOrderAndTheLoginSurvivesReopeningTheProfile) {
  TTestOwner Owner;
  TNotified Notified;
  TFrmConsole* Console = ConnectLoginPage(Owner, Notified);
  ASSERT_TRUE(Console);
  ASSERT_TRUE(Js(Console, QStringLiteral("__nuntioSim.scan()")).toBool());
  ASSERT_TRUE(QTest::qWaitFor([&] { return Notified.Has(Th_Connected); }, kWaitMs));

  // Drops what the connection reported, so that the comparison below covers the close sequence
  // alone.
  Notified.FHeaders.clear();
  CloseConsole(Notified);
  EXPECT_FALSE(FrmConsole);
  // Compared as a whole list, so a repeated, missing or additional notification fails as surely as
  // a wrong order.
  const std::vector<TTypeHeader> Expected = {Th_Disconnecting, Th_Disconnected, Th_Destroying,
                                             Th_Destroy};
  EXPECT_EQ(Notified.FHeaders, Expected);

  // Closing and reopening the program's profile keeps the login: the page is reached
  // without a scan.
  QTest::qWait(200);
  // A web profile must outlive its pages, so it is deleted only after the console has gone. The
  // next console has to open the profile anew, with just what was stored to tell it about the
  // login.
  delete ConsoleProfile();
  QTest::qWait(500);
  // With no login parameter the simulator is not told which state to show, so only the kept login
  // can bring the page up.
  SetWebClient(QString());
  // A recorder of its own, because the first one already went through a connection and its entries
  // must not count for the second.
  TNotified Again;
  Console = NewConsole(Owner, Again);
  Console->Connect();
  EXPECT_TRUE(QTest::qWaitFor([&] { return Again.Has(Th_Connected); }, kWaitMs));
  EXPECT_TRUE(Js(Console, QStringLiteral("__nuntioSim.state().loggedIn")).toBool());

  // Logging out forgets the login and brings the code back.
  Console->Logout();
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        // Logging out may leave the page between two loads. The typeof check gives false while the
        // simulator object is absent, so the wait goes on without a script error.
        return Js(Console,
                  QStringLiteral("typeof __nuntioSim === 'object' && __nuntioSim.qrCount() > 0"))
            .toBool();
      },
      kWaitMs));
  EXPECT_FALSE(Js(Console, QStringLiteral("__nuntioSim.state().loggedIn")).toBool());
  CloseConsole(Again);
}

}  // namespace

// The start callback needs to run before the tests, which use GServer and the translated texts.
// The last callback deletes the web profile while the application still exists, since a profile
// should not be left to outlive it.
int main(int argc, char** argv) {
  TBrowserTestSetup LSetup;
  // The tests' owner hands the script to the console from PageScript(), so no copy has to be set
  // up for it.
  LSetup.CopyPageScript = false;
  LSetup.SimulatorPage = QStringLiteral("index.html");
  return RunBrowserTests(
      argc, argv, LSetup,
      [] {
        TTranslatorNuntio().SetTranslator(TL_Portugues_BR);
        GServer = TestSimServer();
      },
      [] { delete ConsoleProfile(); });
}

#include "ConsoleTest.moc"
