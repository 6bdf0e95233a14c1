#include "console/DialogServiceWidgets.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <thread>

#include <gtest/gtest.h>

namespace {

// Presses `PButton` on the next message box that opens, and records its text.
void AnswerNextBox(QMessageBox::StandardButton PButton, QString* PText) {
  auto* poll = new QTimer(qApp);
  QObject::connect(poll, &QTimer::timeout, [=] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    *PText = box->text();
    box->button(PButton)->click();
    poll->deleteLater();
  });
  poll->start(10);
}

}  // namespace

TEST(TDialogServiceWidgets, AnswersComeFromTheBoxAndWorkersWaitForTheMainThread) {
  int argc = 1;
  char name[] = "dialogs";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  TDialogServiceWidgets dialogs;

  QString text;
  AnswerNextBox(QMessageBox::Yes, &text);
  EXPECT_EQ(dialogs.Confirm("title", "Proceed?"), TDialogAnswer::Yes);
  EXPECT_EQ(text, "Proceed?");

  AnswerNextBox(QMessageBox::No, &text);
  EXPECT_EQ(dialogs.Confirm("title", "Again?", TDialogAnswer::Yes), TDialogAnswer::No);

  // A worker's box is shown by the main thread; the worker gets the answer.
  TDialogAnswer workerAnswer = TDialogAnswer::No;
  bool done = false;
  AnswerNextBox(QMessageBox::Yes, &text);
  std::thread worker([&] {
    workerAnswer = dialogs.Confirm("title", "From a worker?");
    QMetaObject::invokeMethod(&app, [&] { done = true; }, Qt::QueuedConnection);
  });
  while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  worker.join();
  EXPECT_EQ(workerAnswer, TDialogAnswer::Yes);
  EXPECT_EQ(text, "From a worker?");

  AnswerNextBox(QMessageBox::Ok, &text);
  dialogs.ShowMessage(TDialogKind::Warning, QString(), "Careful");
  EXPECT_EQ(text, "Careful");

  // Beside a stay-on-top window (the login QR code) the box belongs to the active
  // window, stays on top itself and shows other people's text as written.
  QWidget main;
  main.show();
  QWidget qr(nullptr, Qt::Window | Qt::WindowStaysOnTopHint);
  qr.show();
  QApplication::setActiveWindow(&main);
  QWidget* parent = nullptr;
  bool onTop = false;
  Qt::TextFormat format = Qt::AutoText;
  auto* poll = new QTimer(&app);
  QObject::connect(poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    parent = box->parentWidget();
    onTop = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    format = box->textFormat();
    box->button(QMessageBox::Ok)->click();
    poll->deleteLater();
  });
  poll->start(10);
  dialogs.ShowMessage(TDialogKind::Information, "title", "<b>status</b>");
  EXPECT_EQ(parent, &main);
  EXPECT_TRUE(onTop);
  EXPECT_EQ(format, Qt::PlainText);
}
