#pragma once

// The waiting window TNuntio::ShutDown shows while the session ends: an activity
// indicator and the catalogue's shut-down texts. It refuses to close until the
// component says the console is gone.

#include <QDialog>

#include <functional>

namespace nuntio {

class TShutDownWindow final : public QDialog {
 public:
  // PCanClose: whether a close (by the person or the program) may go through now.
  explicit TShutDownWindow(std::function<bool()> PCanClose);

 protected:
  void closeEvent(QCloseEvent* e) override;
  void reject() override;

 private:
  std::function<bool()> FCanClose;
};

}  // namespace nuntio
