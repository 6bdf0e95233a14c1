#pragma once

// Test-side access to the simulator page inside a real browser page: run a script and
// wait for its value, and read the page's record of command calls.

#include <QJsonArray>
#include <QString>
#include <QVariant>

class QWebEnginePage;

// Runs PScript in PPage and waits up to PTimeoutMs (servicing events) for its value.
// An invalid QVariant when the page is null or the value did not come in time; a late
// value lands in state the callback owns, never in a finished caller's frame.
QVariant SimEval(QWebEnginePage* PPage, const QString& PScript, int PTimeoutMs = 15000);

// Arguments of every recorded call of the page function PFunction, oldest first
// (an empty array when the page or its record is not there).
QJsonArray SimCallsOf(QWebEnginePage* PPage, const QString& PFunction);
