#include "ProcessTest.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <signal.h>

QCoreApplication* TestCoreApp() {
  // QCoreApplication refers to argc and argv for as long as it lives, so they are static.
  static int argc = 1;
  static char name[] = "program_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = QCoreApplication::instance() ? QCoreApplication::instance()
                                                              : new QCoreApplication(argc, argv);
  return app;
}

bool PollFor(const std::function<bool()>& PCondition, int PTimeoutMs, int PStepMs) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < PTimeoutMs) {
    if (PCondition()) return true;
    QThread::msleep(PStepMs);
  }
  return PCondition();
}

bool SignalProcess(const QProcess& PProcess, int PSignal) {
  const qint64 VPid = PProcess.state() == QProcess::NotRunning ? 0 : PProcess.processId();
  return VPid > 0 && ::kill(pid_t(VPid), PSignal) == 0;
}
