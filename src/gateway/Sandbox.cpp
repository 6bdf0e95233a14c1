#include "gateway/Sandbox.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

QString SandboxNamespaceRefusal() {
  const pid_t VChild = ::fork();
  if (VChild < 0)
    return QStringLiteral("fork: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
  if (VChild == 0) {
    // Only async-signal-safe calls here.
    const int VResult = ::unshare(CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET);
    ::_exit(VResult == 0 ? 0 : (errno & 0x7f) + 1);
  }
  int VStatus = 0;
  for (int VWaited = 0;; ++VWaited) {
    const pid_t V = ::waitpid(VChild, &VStatus, WNOHANG);
    if (V == VChild) break;
    if (V < 0 && errno != EINTR) return QStringLiteral("the namespace check was lost");
    if (VWaited >= 2000) {
      ::kill(VChild, SIGKILL);
      ::waitpid(VChild, &VStatus, 0);
      return QStringLiteral("the namespace check did not end within 2 s");
    }
    const timespec VStep{0, 1000000};
    ::nanosleep(&VStep, nullptr);
  }
  if (!WIFEXITED(VStatus)) return QStringLiteral("the namespace check was killed");
  const int VCode = WEXITSTATUS(VStatus);
  if (VCode == 0) return QString();
  return QStringLiteral("unshare(user, pid, net): %1")
      .arg(QString::fromLocal8Bit(std::strerror(VCode - 1)));
}
