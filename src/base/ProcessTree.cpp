/*
 * Reads process parentage and memory from /proc. Trees makes one map from parents to children and
 * walks it from each root; PssBytes then adds up the memory of the processes in each tree.
 * Processes may end between these reads, so one whose file cannot be opened is skipped or counts
 * as 0.
 */
#include "base/ProcessTree.h"

#include <QDir>
#include <QFile>

namespace ProcessTree {

namespace {

// The children of every process, from the parent field of /proc/<pid>/stat (the field
// after the command's closing parenthesis: the command may hold blanks and parentheses).
QHash<qint64, QList<qint64>> ChildrenByParent() {
  QHash<qint64, QList<qint64>> VChildren;
  const QStringList VEntries =
      QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& VEntry : VEntries) {
    bool VOk = false;
    const qint64 VPid = VEntry.toLongLong(&VOk);
    if (!VOk) continue;
    QFile VStat(QStringLiteral("/proc/%1/stat").arg(VPid));
    if (!VStat.open(QIODevice::ReadOnly)) continue;
    const QByteArray VText = VStat.readAll();
    const qsizetype VEnd = VText.lastIndexOf(')');
    if (VEnd < 0) continue;
    // Skips the parenthesis and the blank, leaving the state as field 0 and the parent as field 1:
    // "7 (a b) S 3 ..." gives parent 3.
    const QList<QByteArray> VFields = VText.mid(VEnd + 2).split(' ');
    if (VFields.size() > 1) VChildren[VFields[1].toLongLong()] << VPid;
  }
  return VChildren;
}

qint64 PssOf(qint64 PPid) {
  QFile VFile(QStringLiteral("/proc/%1/smaps_rollup").arg(PPid));
  if (!VFile.open(QIODevice::ReadOnly)) return 0;
  // The kernel gives the figure in kB, so "Pss: 12 kB" becomes 12288 bytes.
  for (const QByteArray& VLine : VFile.readAll().split('\n'))
    if (VLine.startsWith("Pss:"))
      return VLine.mid(4).trimmed().split(' ').value(0).toLongLong() * 1024;
  return 0;
}

}  // namespace

QHash<qint64, QList<qint64>> Trees(const QList<qint64>& PRoots) {
  QHash<qint64, QList<qint64>> VTrees;
  if (PRoots.isEmpty()) return VTrees;
  const QHash<qint64, QList<qint64>> VChildren = ChildrenByParent();
  for (const qint64 VRoot : PRoots) {
    QList<qint64>& VTree = VTrees[VRoot];
    if (!QFile::exists(QStringLiteral("/proc/%1").arg(VRoot))) continue;
    VTree << VRoot;
    // The list grows while it is walked, so appended children are visited in turn and bring in
    // their own children.
    for (qsizetype i = 0; i < VTree.size(); ++i) VTree += VChildren.value(VTree[i]);
  }
  return VTrees;
}

QHash<qint64, qint64> PssBytes(const QList<qint64>& PRoots) {
  QHash<qint64, qint64> VResult;
  const QHash<qint64, QList<qint64>> VTrees = Trees(PRoots);
  for (auto It = VTrees.begin(); It != VTrees.end(); ++It) {
    qint64 VTotal = 0;
    for (const qint64 VPid : It.value()) VTotal += PssOf(VPid);
    VResult.insert(It.key(), VTotal);
  }
  return VResult;
}

}  // namespace ProcessTree
