/*
 * Finds the page functions that command templates call by matching calls in their text with one
 * regular expression. PageFunctionsOf does the scan; CommandNameOf picks one name from it,
 * PageScriptRequirements unites the scans of the command templates, and MissingOf compares such
 * names with a list of absent ones.
 */
#include "base/PageFunctions.h"

#include "base/Constant.h"

#include <QRegularExpression>

namespace {

// A call of a page function, optionally through "window.": WAPI.<f>(, Store.<module>.<f>(
// or one of the page script's globals. Not preceded by a name or a dot, so
// "x.getMyNumber(" or "myWAPI.f(" are not taken.
const QRegularExpression& PageCall() {
  // Group 1 is a WAPI function, groups 2 and 3 are a Store module and its function, group 4 is a
  // bare global; a match fills just one of these alternatives.
  static const QRegularExpression kCall(QStringLiteral(
      R"((?<![\w$.])(?:window\.)?(?:WAPI\.([A-Za-z_$][\w$]*)|Store\.([A-Za-z_$][\w$]*)\.([A-Za-z_$][\w$]*)|(startMonitor|stopMonitor|getMyNumber|SetConsoleMessage))\s*\()"));
  return kCall;
}

}  // namespace

QStringList PageFunctionsOf(const QString& PTemplate) {
  QStringList Names;
  auto It = PageCall().globalMatch(PTemplate);
  while (It.hasNext()) {
    const QRegularExpressionMatch Match = It.next();
    QString Name;
    if (Match.hasCaptured(1))
      Name = QStringLiteral("WAPI.") + Match.captured(1);
    else if (Match.hasCaptured(2))
      Name = QStringLiteral("Store.") + Match.captured(2) + u'.' + Match.captured(3);
    else
      Name = Match.captured(4);
    if (!Names.contains(Name)) Names << Name;
  }
  return Names;
}

QString CommandNameOf(const QString& PTemplate) {
  const QStringList Names = PageFunctionsOf(PTemplate);
  const QString Wapi = QStringLiteral("WAPI.");
  // WAPI names win wherever they stand: a template calling getMyNumber( and then WAPI.f( gives
  // "f".
  for (const QString& Name : Names)
    if (Name.startsWith(Wapi)) return Name.mid(Wapi.size());
  for (const QString& Name : Names)
    if (!Name.contains(u'.')) return Name;
  return QString();
}

const QStringList& PageScriptRequirements() {
  static const QStringList kRequirements = [] {
    QStringList All;
    for (const QString* Template : CommandTemplates())
      for (const QString& Name : PageFunctionsOf(*Template))
        if (!All.contains(Name)) All << Name;
    return All;
  }();
  return kRequirements;
}

QStringList MissingOf(const QStringList& PNeeded, const QStringList& PMissing) {
  QStringList Found;
  for (const QString& Missing : PMissing) {
    // The added dot keeps "Store.Wap" from taking "Store.WapQuery.f" along.
    const QString Above = Missing + u'.';
    for (const QString& Needed : PNeeded) {
      if (Needed == Missing || Needed.startsWith(Above)) {
        Found << Missing;
        break;
      }
    }
  }
  return Found;
}
