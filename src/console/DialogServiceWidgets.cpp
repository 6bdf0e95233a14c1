#include "console/DialogServiceWidgets.h"

#include "console/WindowTitle.h"

#include <QApplication>
#include <QGridLayout>
#include <QMessageBox>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <utility>

namespace {

// Widgets live on the main thread only; a worker asking for a box waits for it there.
template <class F>
void RunOnMainThread(F&& PWork) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() == app->thread()) {
    PWork();
    return;
  }
  if (app->closingDown()) return;
  QMetaObject::invokeMethod(app, std::forward<F>(PWork), Qt::BlockingQueuedConnection);
}

QString Caption(const QString& PTitle) {
  return PTitle.isEmpty() ? QCoreApplication::applicationName() : PTitle;
}

// A box belongs to the window the person is looking at, so it opens above it; while a
// stay-on-top window (the login QR code) is shown, the box stays on top as well, or it
// would open hidden behind it. Texts are shown as written: much of what the boxes show
// comes from other people (names, statuses, invitations) and is never markup.
QMessageBox::StandardButton RunBox(QMessageBox::Icon PIcon, const QString& PTitle,
                                   const QString& PText, QMessageBox::StandardButtons PButtons,
                                   QMessageBox::StandardButton PDefault) {
  QWidget* parent = QApplication::activeModalWidget();
  if (!parent) parent = QApplication::activeWindow();
  bool onTop = false;
  for (QWidget* window : QApplication::topLevelWidgets())
    onTop = onTop || (window->isVisible() && window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  QMessageBox box(PIcon, Caption(PTitle), PText, PButtons, parent);
  box.setTextFormat(Qt::PlainText);
  box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  if (PDefault != QMessageBox::NoButton) box.setDefaultButton(PDefault);
  if (onTop) box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  // A short text makes a narrow box: a strut across its grid keeps its whole title.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
    grid->addItem(
        new QSpacerItem(nuntio::TitleFitWidth(&box), 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
        grid->rowCount(), 0, 1, std::max(1, grid->columnCount()));
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace

void TDialogServiceWidgets::ShowMessage(TDialogKind PKind, const QString& PTitle,
                                        const QString& PText) {
  RunOnMainThread([&] {
    const QMessageBox::Icon icon = PKind == TDialogKind::Warning ? QMessageBox::Warning
                                   : PKind == TDialogKind::Error ? QMessageBox::Critical
                                                                 : QMessageBox::Information;
    RunBox(icon, PTitle, PText, QMessageBox::Ok, QMessageBox::Ok);
  });
}

TDialogAnswer TDialogServiceWidgets::Confirm(const QString& PTitle, const QString& PText,
                                             TDialogAnswer PDefault) {
  TDialogAnswer answer = PDefault;
  RunOnMainThread([&] {
    const auto button =
        RunBox(QMessageBox::Question, PTitle, PText, QMessageBox::Yes | QMessageBox::No,
               PDefault == TDialogAnswer::Yes ? QMessageBox::Yes : QMessageBox::No);
    answer = button == QMessageBox::Yes ? TDialogAnswer::Yes : TDialogAnswer::No;
  });
  return answer;
}
