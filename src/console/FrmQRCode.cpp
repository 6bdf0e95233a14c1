/*
 * Swaps two labels, an animation and a code picture, inside one fixed-size window and runs the
 * timer that asks for the next code. ShowForm begins a login; it and the show event both lead to
 * StartPolling, where FShow lets the first call through and turns the second away. Ticks go out
 * through OnTimerGetQrCode, and a picture comes back through SetQrImage followed by SetView, which
 * resizes the window. Until setPodeFechar(true) is called, a confirmed close merely hides the
 * window, so ShowForm can use it again.
 */
#include "console/FrmQRCode.h"

#include "base/DialogService.h"
#include "base/Languages.h"
#include "console/WindowTitle.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMovie>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <algorithm>

// The pictures live in the console library's resources; a static library has to
// register them itself.
static void InitConsoleResources() { Q_INIT_RESOURCE(console); }

namespace {
// SetView tells the labels apart by these object names, so the constructor must assign the same
// constants.
const QString kAnimacaoName = QStringLiteral("Timg_Animacao");
const QString kQrCodeName = QStringLiteral("Timg_QrCode");
const QString kAnimationResource = QStringLiteral(":/nuntio/console/Animacao.gif");

void CentreOnScreen(QWidget* PWindow) {
  QScreen* Screen = PWindow->screen() ? PWindow->screen() : QGuiApplication::primaryScreen();
  if (!Screen) return;
  QRect Frame = PWindow->frameGeometry();
  Frame.moveCenter(Screen->availableGeometry().center());
  PWindow->move(Frame.topLeft());
}
}  // namespace

TFrmQRCode::TFrmQRCode(QWidget* POwner)
    : QWidget(POwner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::WindowStaysOnTopHint) {
  // Must run before the QMovie below opens its ":/" path, which cannot be found until the
  // resources are registered.
  InitConsoleResources();
  setObjectName(QStringLiteral("FrmQRCode"));
  setFixedSize(311, 304);

  FImgQrCode = new QLabel(this);
  FImgQrCode->setObjectName(kQrCodeName);
  FImgQrCode->setAlignment(Qt::AlignCenter);
  FImgQrCode->setGeometry(nuntio::kQrMargin, nuntio::kQrMargin, 311 - 2 * nuntio::kQrMargin,
                          304 - 2 * nuntio::kQrMargin);

  FImgAnimacao = new QLabel(this);
  FImgAnimacao->setObjectName(kAnimacaoName);
  FImgAnimacao->setAlignment(Qt::AlignCenter);
  FMovie = new QMovie(kAnimationResource, QByteArray(), this);
  FMovie->setSpeed(nuntio::kQrAnimationSpeed);
  FMovie->setCacheMode(QMovie::CacheAll);
  FImgAnimacao->setMovie(FMovie);
  FImgAnimacao->setVisible(true);
  FImgQrCode->setVisible(false);
  FMovie->start();

  FTimer = new QTimer(this);
  FTimer->setInterval(nuntio::kQrPollFirstMs);
  connect(FTimer, &QTimer::timeout, this, &TFrmQRCode::PollTick);

  hide();
  // Comes last because SetView uses both labels and reads the frame size of the started movie.
  SetView(FImgAnimacao);
}

TFrmQRCode::~TFrmQRCode() {
  FTimer->stop();
  FTimer->disconnect();
  OnTimerGetQrCode = nullptr;
}

void TFrmQRCode::PollTick() {
  if (OnTimerGetQrCode) OnTimerGetQrCode();
}

void TFrmQRCode::ShowForm(TFormQrCodeType PFormQrCodeType) {
  FFormQrCodeType = PFormQrCodeType;
  // FShow stays true after the timer stops, so without this reset a second login would never start
  // polling.
  FShow = false;
  FTimer->setInterval(nuntio::kQrPollFirstMs);
  if (PFormQrCodeType == Ft_Desktop) {
    CentreOnScreen(this);
    show();
    // An already visible window gets no show event.
    StartPolling();
    return;
  }
  hide();
  StartPolling();
}

void TFrmQRCode::StartPolling() {
  if (FShow) return;
  // Set before the tick, so a handler that shows the window and thereby re-enters StartPolling
  // returns at once instead of recursing.
  FShow = true;
  PollTick();
  FTimer->setInterval(nuntio::kQrPollMs);
  FTimer->start();
}

bool TFrmQRCode::Polling() const { return FShow && FTimer->isActive(); }

void TFrmQRCode::showEvent(QShowEvent* PEvent) {
  QWidget::showEvent(PEvent);
  StartPolling();
}

void TFrmQRCode::hideEvent(QHideEvent* PEvent) {
  QWidget::hideEvent(PEvent);
  // Window mode polls only for the visible window; the other modes fetch codes hidden.
  if (FFormQrCodeType == Ft_Desktop) FTimer->stop();
}

// Answering No leaves the window and its polling untouched. Yes stops and hides first, so the
// callback runs with the window already gone from the screen.
void TFrmQRCode::closeEvent(QCloseEvent* PEvent) {
  if (!FPodeFechar) {
    const TDialogAnswer Answer =
        DialogService().Confirm(windowTitle(), Txt_QrCode_CancelLogin(), TDialogAnswer::No);
    if (Answer == TDialogAnswer::No) {
      PEvent->ignore();
      return;
    }
    FTimer->stop();
    hide();
    if (CLoseForm) CLoseForm();
  }
  FTimer->stop();
  hide();
  // Read again because the callback may have changed the flag; an ignored event keeps the window
  // object alive, though hidden.
  if (FPodeFechar)
    PEvent->accept();
  else
    PEvent->ignore();
}

// Leaves the window size alone; SetView has to follow, since it measures the pixmap stored here.
void TFrmQRCode::SetQrImage(const QImage& PImage) {
  FImgQrCode->setPixmap(QPixmap::fromImage(PImage));
}

void TFrmQRCode::SetView(QLabel* PImage) {
  const QString Name = PImage ? PImage->objectName() : QString();
  const bool Animation = Name.compare(kAnimacaoName, Qt::CaseInsensitive) == 0;
  FImgAnimacao->setVisible(Animation);
  FImgQrCode->setVisible(!Animation);

  QLabel* Shown = nullptr;
  QSize Picture;
  if (!Animation) {
    Shown = FImgQrCode;
    setWindowTitle(Txt_QrCode_PointPhone());
    Picture = FImgQrCode->pixmap().size();
  } else {
    Shown = FImgAnimacao;
    setWindowTitle(Txt_QrCode_Loading());
    FImgQrCode->clear();
    Picture = FMovie->frameRect().size();
    if (Picture.isEmpty()) Picture = FMovie->currentPixmap().size();
  }
  // With no picture or frame to measure, 281 x 274 is assumed, giving a 301 x 294 window unless
  // the title needs more width.
  if (Picture.isEmpty()) Picture = QSize(311 - 3 * nuntio::kQrMargin, 304 - 3 * nuntio::kQrMargin);

  // The window follows the picture: picture, one margin inside the label, one around it;
  // never narrower than its whole title, the picture then centred across it.
  const QSize Label(Picture.width() + nuntio::kQrMargin, Picture.height() + nuntio::kQrMargin);
  // The title has to be set by now, as the width depends on it. A 264 px picture gives a 274 px
  // label: a title needing 400 px puts Left at 63, a short one gives width 284 and Left 10.
  const int Width = std::max(Label.width() + nuntio::kQrMargin, nuntio::TitleFitWidth(this));
  const int Left = std::max(nuntio::kQrMargin, (Width - Label.width()) / 2);
  Shown->setGeometry(QRect(QPoint(Left, nuntio::kQrMargin), Label));
  Shown->setAlignment(Qt::AlignCenter);
  setFixedSize(Width, Label.height() + nuntio::kQrMargin);
}
