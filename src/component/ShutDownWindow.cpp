/*
 * Shows a small, always-on-top waiting dialog with a turning spinner beside a text, and lets it
 * close only when a callback agrees. The spinner runs on its own timer and needs the event loop to
 * keep turning. Both ways out, a close event and a reject, ask the same callback at that moment,
 * so no answer is stored here.
 */
#include "component/ShutDownWindow.h"

#include "base/Languages.h"
#include "console/WindowTitle.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include <algorithm>

namespace nuntio {

namespace {

// The spinning indicator of the shutdown window.
class TActivityIndicator final : public QWidget {
 public:
  explicit TActivityIndicator(QWidget* AParent) : QWidget(AParent) {
    setFixedSize(48, 48);
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this] {
      // Twelve steps of 30 degrees at 80 ms each make one turn in 960 ms; the modulo takes 330
      // back to 0.
      FAngle = (FAngle + 30) % 360;
      update();
    });
    timer->start(80);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(width() / 2.0, height() / 2.0);
    p.rotate(FAngle);
    for (int i = 0; i < 12; ++i) {
      QColor c = palette().color(QPalette::WindowText);
      // Opacity climbs from 0.15 at spoke 0 to 1.0 at spoke 11, so the brightest spoke leads the
      // clockwise turn.
      c.setAlphaF(0.15 + 0.85 * i / 11.0);
      p.setPen(QPen(c, 4, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(0, -12, 0, -20);
      p.rotate(30);
    }
  }

 private:
  int FAngle = 0;
};

}  // namespace

// PCanClose must hold a callable, since it is invoked without a check for an empty function.
TShutDownWindow::TShutDownWindow(std::function<bool()> PCanClose)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowStaysOnTopHint),
      FCanClose(std::move(PCanClose)) {
  setObjectName(QStringLiteral("FrmShutDown"));
  // Whether the application ends after a shutdown is the host's decision: closing this
  // window, even as the last one shown, never quits the application on its own.
  setAttribute(Qt::WA_QuitOnClose, false);
  setWindowTitle(Txt_ShutDown_Caption());
  // Wider than its design only where a language's caption needs it.
  setFixedSize(std::max(298, TitleFitWidth(this)), 124);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* panel = new QWidget(this);
  panel->setFixedWidth(81);
  auto* panelLayout = new QHBoxLayout(panel);
  panelLayout->addWidget(new TActivityIndicator(panel), 0, Qt::AlignCenter);
  auto* label = new QLabel(Txt_ShutDown_Label(), this);
  label->setObjectName(QStringLiteral("Lbl_ShutDown"));
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  label->setMargin(8);
  QFont font = label->font();
  font.setPointSize(10);
  label->setFont(font);
  layout->addWidget(panel);
  layout->addWidget(label, 1);
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

void TShutDownWindow::closeEvent(QCloseEvent* e) {
  // QDialog::closeEvent calls the virtual reject() on a visible dialog, so one close can ask
  // FCanClose twice.
  if (FCanClose())
    QDialog::closeEvent(e);
  else
    e->ignore();
}

void TShutDownWindow::reject() {
  // Escape arrives here without a close event, so the check is needed here too.
  if (FCanClose()) QDialog::reject();
}

}  // namespace nuntio
