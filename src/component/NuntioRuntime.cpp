#include "component/NuntioRuntime.h"

#include <QCoreApplication>

#include <exception>

#include "console/FrmConfigNetWork.h"
#include "provisioning/ConfigCEF.h"

TNuntioRuntime::TNuntioRuntime() { CreateGlobalCEFApp(); }

TNuntioRuntime::~TNuntioRuntime() { FreeGlobalCEFApp(); }

bool TNuntioRuntime::StartMainProcess() {
  FError.clear();
  try {
    if (!GlobalCEFApp->StartMainProcess()) return false;
  } catch (const std::exception& VError) {
    FError = QString::fromUtf8(VError.what()).trimmed();
    if (FError.isEmpty()) FError = QStringLiteral("the browser runtime did not start");
    return false;
  }
  // The browser's pages share one GL context; Qt wants to know before the application
  // object exists.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  return true;
}

bool TNuntioRuntime::ApplyNetworkSettings() { return ApplyStoredNetworkSettings(); }
