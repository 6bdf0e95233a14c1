#pragma once

// TestProgramFolder() and TestDialogs() come from the shared browser test support.
#include "base/DialogService.h"
#include "BrowserTest.h"

#include <QString>
#include <ostream>

// Readable QString values in test failure messages.
inline std::ostream& operator<<(std::ostream& os, const QString& s) {
  return os << s.toStdString();
}
