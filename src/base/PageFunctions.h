#pragma once

// What the command templates need of the page script: the page functions each one
// calls, read from the template's own text, so the list never drifts from the commands.
//
// A page function is named by its path from the page's global scope:
//   "WAPI.sendMessageToID"                   a function of window.WAPI
//   "Store.WapQuery.sendChatstateComposing"  a function of one of the page's modules
//   "startMonitor"                           one of the page script's own globals
//                                            (startMonitor, stopMonitor, getMyNumber,
//                                            SetConsoleMessage)
// Missing names may also be shorter paths ("WAPI", "Store.WapQuery"): what is absent
// takes everything below it along.

#include <QString>
#include <QStringList>

// The page functions `PTemplate` calls, each once, in the order they first appear.
// Browser functions (console.log, setTimeout, ...) are not page functions.
QStringList PageFunctionsOf(const QString& PTemplate);

// The page function a command exists to call, as a host would name the command: the
// first window.WAPI function, else the first of the page script's own globals, else
// empty (a command that does not depend on the page script).
QString CommandNameOf(const QString& PTemplate);

// Every page function the command templates (CommandTemplates()) call, each once.
const QStringList& PageScriptRequirements();

// The names of `PMissing` that take away one of `PNeeded`: an exact name, or a path
// above it ("WAPI" takes "WAPI.sendLocation"). In the order of `PMissing`.
QStringList MissingOf(const QStringList& PNeeded, const QStringList& PMissing);
