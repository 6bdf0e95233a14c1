#pragma once

// What the tests of whole programs share: the one application object Qt's processes,
// timers and network need, made on first use.

#include <functional>

class QCoreApplication;
class QProcess;

// The process's application object; made here (named "program_tests") when none exists.
QCoreApplication* TestCoreApp();

// Polls PCondition every PStepMs, without servicing events, until it holds or
// PTimeoutMs have passed; the last look comes after the time is up.
bool PollFor(const std::function<bool()>& PCondition, int PTimeoutMs, int PStepMs = 200);

// Sends PSignal to PProcess while it runs. A process that has ended has no id (0), and
// kill(0, …) would signal every process of the test's own group, the test runner
// included: nothing is sent then. Returns whether the signal was sent.
bool SignalProcess(const QProcess& PProcess, int PSignal);
