#pragma once

// The dialog service of the windowed programs: real QMessageBox boxes with the
// application's name as caption when no title is given. Install it once at start:
//   static TDialogServiceWidgets dialogs; InstallDialogService(&dialogs);
// Calls from other threads are carried to the main thread, which they wait for.

#include "base/DialogService.h"

class TDialogServiceWidgets final : public TDialogService {
 public:
  void ShowMessage(TDialogKind PKind, const QString& PTitle, const QString& PText) override;
  TDialogAnswer Confirm(const QString& PTitle, const QString& PText,
                        TDialogAnswer PDefault = TDialogAnswer::No) override;
};
