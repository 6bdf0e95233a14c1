#pragma once

#include <QString>

class TDialogServiceDouble;

// The temporary program folder of the test process (ends with '/').
QString TestProgramFolder();
// The dialog double installed for the whole run.
TDialogServiceDouble& TestDialogs();

#include <QString>
#include <ostream>

// Readable QString values in test failure messages.
inline std::ostream& operator<<(std::ostream& os, const QString& s) {
  return os << s.toStdString();
}
