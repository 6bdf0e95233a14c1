#include "console/DialogServiceWidgets.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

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

}  // namespace

void TDialogServiceWidgets::ShowMessage(TDialogKind PKind, const QString& PTitle,
                                        const QString& PText) {
  RunOnMainThread([&] {
    const QString caption = Caption(PTitle);
    switch (PKind) {
      case TDialogKind::Warning:
        QMessageBox::warning(nullptr, caption, PText);
        break;
      case TDialogKind::Error:
        QMessageBox::critical(nullptr, caption, PText);
        break;
      default:
        QMessageBox::information(nullptr, caption, PText);
        break;
    }
  });
}

TDialogAnswer TDialogServiceWidgets::Confirm(const QString& PTitle, const QString& PText,
                                             TDialogAnswer PDefault) {
  TDialogAnswer answer = PDefault;
  RunOnMainThread([&] {
    const auto button =
        QMessageBox::question(nullptr, Caption(PTitle), PText, QMessageBox::Yes | QMessageBox::No,
                              PDefault == TDialogAnswer::Yes ? QMessageBox::Yes : QMessageBox::No);
    answer = button == QMessageBox::Yes ? TDialogAnswer::Yes : TDialogAnswer::No;
  });
  return answer;
}
