// Entry of the demo program. Every subprocess of the browser runtime runs this same
// executable: StartMainProcess tells them apart and they end here without a window.

#include "demo/Principal.h"

#include "Version.h"

#include "base/NuntioException.h"
#include "console/DialogServiceWidgets.h"
#include "provisioning/ConfigCEF.h"

#include "console/FrmConfigNetWork.h"
#include "demo/PixTab.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

namespace {

// Frees the runtime object when the program unloads, whichever way main ends.
struct TGlobalCEFAppGuard final {
  ~TGlobalCEFAppGuard() { FreeGlobalCEFApp(); }
};

// The last line of defence: an exception that escapes a handler not routed through
// TfrmPrincipal::Guard still ends in the error box instead of ending the program.
class TApplication final : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject *receiver, QEvent *event) override {
    bool VResult = false;
    TfrmPrincipal::Guard([&] { VResult = QApplication::notify(receiver, event); });
    return VResult;
  }
};

}  // namespace

int main(int argc, char *argv[]) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("tnuntio-demo %s\n", TNUNTIO_VERSION_STRING);
    return 0;
  }
  TGlobalCEFAppGuard VFreeRuntime;
  CreateGlobalCEFApp();
  try {
    if (!GlobalCEFApp->StartMainProcess()) return 0;
  } catch (const std::exception &VError) {
    std::fprintf(stderr, "%s\n", VError.what());
    return 1;
  }

  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  TApplication VApp(argc, argv);
  Principal::NameApplication();
  TDialogServiceWidgets VDialogs;
  InstallDialogService(&VDialogs);

  // The stored proxy goes to the browser before its first page.
  ApplyStoredNetworkSettings();

  int VResult = 1;
  TfrmPrincipal::Guard([&] {
    TfrmPrincipal VWindow;
    InstallPixTabs(&VWindow);
    // The program ends when its window closes for good, never because a box closed
    // while the window sits in the tray.
    QObject::connect(&VWindow, &TfrmPrincipal::Closed, &VApp, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    VWindow.show();
    VResult = QApplication::exec();
  });
  InstallDialogService(nullptr);
  return VResult;
}
