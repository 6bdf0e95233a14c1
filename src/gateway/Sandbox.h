#pragma once

// Chromium's own sandbox puts every renderer of a bot's browser into new user, PID and
// network namespaces. A container runtime may refuse them (a seccomp profile without
// unshare, a kernel or security module that keeps unprivileged user namespaces off);
// then no bot can start its browser, and the gateway says so as it starts.

#include <QString>

// Empty when this process may make those namespaces; otherwise why not (the
// system's error text). Tried in a child process, which a namespace it made cannot
// outlive, within a bound of two seconds. Call it before any thread is started.
QString SandboxNamespaceRefusal();
