#pragma once

// The login QR code window: a waiting animation until the console hands it a code
// picture, then the picture. It owns the poll timer whose tick makes the console read
// the code from the page; the console creates it, binds the tick and the close
// callback, and decides the mode.

#include "base/Constant.h"

#include <QImage>
#include <QWidget>

#include <functional>

class QLabel;
class QMovie;
class QTimer;

namespace nuntio {
// Poll interval right after ShowForm (ms) and once polling runs (ms).
inline constexpr int kQrPollFirstMs = 300;
inline constexpr int kQrPollMs = 2000;
// Margin around the shown picture (px) and the animation's speed (percent).
inline constexpr int kQrMargin = 10;
inline constexpr int kQrAnimationSpeed = 400;
}  // namespace nuntio

class TFrmQRCode final : public QWidget {
  Q_OBJECT

 public:
  // Hidden, showing the animation, poll timer stopped at 300 ms. `POwner` (the console)
  // owns the window; it stays a window of its own, always on top.
  explicit TFrmQRCode(QWidget* POwner = nullptr);
  ~TFrmQRCode() override;

  // Starts a login in mode `PFormQrCodeType`: Ft_Desktop shows the window (showing starts
  // polling); the other modes keep it hidden and start polling at once. Polling runs
  // one tick immediately, then one every 2000 ms.
  void ShowForm(TFormQrCodeType PFormQrCodeType);

  // Shows the picture label `PImage` (found by its objectName: "Timg_Animacao", compared
  // without case, shows the animation and clears the QR picture; anything else,
  // nullptr included, shows the QR picture) and fits the window around it.
  void SetView(QLabel* PImage);

  // Puts `PImage` into Timg_QrCode (does not show it; call SetView(Timg_QrCode())).
  void SetQrImage(const QImage& PImage);

  bool PodeFechar() const { return FPodeFechar; }
  void setPodeFechar(bool PValue) { FPodeFechar = PValue; }

  // Called after the user confirmed closing the window.
  std::function<void()> CLoseForm;
  // The poll timer's tick handler (the console's QR poll); also run directly when
  // polling starts.
  std::function<void()> OnTimerGetQrCode;

  QTimer* FTimerGetQrCode() const { return FTimer; }
  QLabel* Timg_QrCode() const { return FImgQrCode; }
  QLabel* Timg_Animacao() const { return FImgAnimacao; }
  TFormQrCodeType FormQrCodeType() const { return FFormQrCodeType; }
  // The login code is awaited: polling has been started since the last ShowForm and its
  // timer still runs (it is stopped at login, when the window hides in window mode, and
  // when the console closes).
  bool Polling() const;

 protected:
  void showEvent(QShowEvent* PEvent) override;
  void hideEvent(QHideEvent* PEvent) override;
  void closeEvent(QCloseEvent* PEvent) override;

 private:
  void StartPolling();
  void PollTick();

  bool FShow = false;
  bool FPodeFechar = false;
  TFormQrCodeType FFormQrCodeType = Ft_Desktop;
  QTimer* FTimer = nullptr;
  QLabel* FImgQrCode = nullptr;
  QLabel* FImgAnimacao = nullptr;
  QMovie* FMovie = nullptr;
};
