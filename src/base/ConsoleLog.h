#pragma once

// The console log: every console line, every parsed response and the versions of
// each accepted page script, appended to one file per hour in the log folder. The
// runtime settings object (TCEFConfig) hands its LogConsole folder in while its
// LogConsoleActive is on, and an empty folder when it is off or freed.

#include <QDateTime>
#include <QString>

// Appends one entry to "ConsoleMessage" + yymmdd_HH + ".log". With an empty header
// the entry is CR LF "[" stamp "]  " value; otherwise CR LF "[" stamp " - " header
// "]  " CR LF value. A header of exactly "CONSOLE" gets an empty line before it.
// A value equal to the last one written under the same header in the same file is not
// written again; the next different value of that header is preceded by a short entry
// saying how often it came. Written in 7-bit ASCII ('?' for anything else); the values of "serverToken",
// "mediaKey" and "AQrCode" are masked, also inside JSON carried as a string. The
// file is created readable by its owner only. Any thread; entries never interleave;
// never throws; does nothing while the log folder is empty.
void LogAdd(const QString& PValue, const QString& PHeader = QString());

// Sets the folder LogAdd writes into (ending in '/'); empty switches logging off.
// Any thread.
void SetConsoleLogFolder(const QString& PFolder);
// Whether LogAdd currently writes, so callers can skip building costly entries.
bool ConsoleLogEnabled();

// The same entry as LogAdd would append at `PNow`, before the ASCII conversion.
// Exposed for tests.
QString ConsoleLogEntry(const QString& PValue, const QString& PHeader, const QDateTime& PNow);
// The file name LogAdd uses at `PNow`, without folder.
QString ConsoleLogFileName(const QDateTime& PNow);
