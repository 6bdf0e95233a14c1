#pragma once

// Process trees as /proc shows them: a program and every process it started (a
// browser's helpers, a supervisor's bots), and the memory they hold together.

#include <QHash>
#include <QList>

namespace ProcessTree {
// Each root followed by all its descendants, keyed by root (an empty list for a root
// that is gone). One pass over /proc serves all roots.
QHash<qint64, QList<qint64>> Trees(const QList<qint64>& PRoots);
// Proportional set size (PSS) summed over each root's tree, in bytes, keyed by root; 0
// for a root that is gone.
QHash<qint64, qint64> PssBytes(const QList<qint64>& PRoots);
}  // namespace ProcessTree
