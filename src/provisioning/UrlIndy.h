#pragma once

// A one-shot HTTP GET client with a time limit, made for the page script download.
// Secure addresses only: https with the server's certificate verified against the
// system's trusted roots (TLS 1.2 or later, host name checked). Plain http is
// accepted only for loopback hosts, where tests serve their fixtures; a redirect
// must satisfy the same rule.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

class TUrlIndy final {
 public:
  // Redirects followed, HTTP/1.1, user agent "Mozilla/5.0 (compatible; Test)",
  // TimeOut 10 s, ShowException on.
  TUrlIndy();

  // Time limit of one whole request, in seconds; 0 or less: none.
  int TimeOut = 10;
  // The latest moment a request may end, whatever TimeOut says (one already past fails
  // at once); forever: none.
  QDeadlineTimer Deadline{QDeadlineTimer::Forever};
  // Show a message box (through the dialog service) when a request fails.
  bool ShowException = true;

  // Adds or replaces a request header ("Accept", "Content-Encoding", ...).
  void SetRequestHeader(const QByteArray& PName, const QByteArray& PValue);
  const QByteArray& UserAgent() const { return FUserAgent; }

  // Fetches `PUrl` into a fresh ReturnUrl while the calling thread's events keep being
  // processed. True when the request succeeded and the body holds at least one byte.
  // Any failure (refused address, network or TLS error, HTTP error status, time limit)
  // leaves ReturnUrl empty, sets ErrorString and returns false; with ShowException a
  // box shows "Erro HTTP GET (js.abr) " and the error (warning icon), or
  // Txt_Http_SslLibrariesMissing (error icon) when TLS is not available at all.
  bool GetUrl(const QString& PUrl);

  const QByteArray& ReturnUrl() const { return FReturnUrl; }
  const QString& ErrorString() const { return FErrorString; }

  // The address rule above.
  static bool IsAllowedUrl(const QUrl& PUrl);

 private:
  void ReportError();

  QByteArray FUserAgent;
  QList<QPair<QByteArray, QByteArray>> FHeaders;
  QByteArray FReturnUrl;
  QString FErrorString;
  bool FTlsMissing = false;
};
