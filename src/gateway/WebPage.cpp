/*
 * Answers requests for the page's files out of the Qt resources and decides whether an Origin
 * header names the page itself. File checks the name and type before it opens anything and
 * attaches SecurityHeaders to what it serves. OwnOrigin runs both Origin and Host through
 * SplitAuthority, so the two are compared in the same form.
 */
#include "gateway/WebPage.h"

#include <QFile>
#include <QRegularExpression>
#include <QUrl>

namespace {

const char kCsp[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'; "
    "require-trusted-types-for 'script'; trusted-types 'none'";

QByteArray ContentType(const QString& PName) {
  if (PName.endsWith(QLatin1String(".html"))) return "text/html; charset=utf-8";
  if (PName.endsWith(QLatin1String(".js"))) return "text/javascript; charset=utf-8";
  if (PName.endsWith(QLatin1String(".css"))) return "text/css; charset=utf-8";
  if (PName.endsWith(QLatin1String(".svg"))) return "image/svg+xml";
  return {};
}

// "host[:port]" of a URL authority or Host header: the host (brackets dropped,
// lower-case) and the port (PDefault when none).
bool SplitAuthority(const QString& PAuthority, QString& PHostOut, int& PPortOut, int PDefault) {
  // The added scheme lets QUrl do the parsing, IPv6 brackets included: "[::1]:8080" gives host
  // "::1" and port 8080. User info or a path, even a lone "/", makes the split fail.
  const QUrl VUrl(QStringLiteral("http://") + PAuthority);
  if (!VUrl.isValid() || VUrl.host().isEmpty() || !VUrl.userInfo().isEmpty() ||
      VUrl.path().size() > 0)
    return false;
  PHostOut = VUrl.host().toLower();
  PPortOut = VUrl.port(PDefault);
  return true;
}

}  // namespace

namespace WebPage {

QList<std::pair<QByteArray, QByteArray>> SecurityHeaders() {
  return {{"Content-Security-Policy", kCsp},
          {"Referrer-Policy", "no-referrer"},
          {"X-Frame-Options", "DENY"}};
}

THttpResponse File(const QString& PName) {
  const QString VName = PName.isEmpty() ? QStringLiteral("index.html") : PName;
  // One plain name of the page's folder: no path, nothing hidden.
  static const QRegularExpression kName(QStringLiteral("\\A[a-z0-9][a-z0-9-]*\\.[a-z]{2,4}\\z"));
  QFile VFile(QStringLiteral(":/gateway/web/") + VName);
  const QByteArray VType = ContentType(VName);
  // The order matters: the name is matched first, so a name with a slash or a leading dot never
  // reaches open().
  if (!kName.match(VName).hasMatch() || VType.isEmpty() || !VFile.open(QIODevice::ReadOnly))
    return ErrorResponse(404, QStringLiteral("not_found"), QStringLiteral("no such file"));
  THttpResponse V;
  V.ContentType = VType;
  V.Body = VFile.readAll();
  V.Headers = SecurityHeaders();
  return V;
}

bool OwnOrigin(std::string_view POrigin, std::string_view PHost, const QHostAddress& PListen,
               quint16 PPort, const QList<QHostAddress>& PLocal) {
  const QString VOrigin = QString::fromUtf8(POrigin.data(), qsizetype(POrigin.size()));
  if (!VOrigin.startsWith(QLatin1String("http://"))) return false;
  QString VHost, VHeaderHost;
  int VPort = 0, VHeaderPort = 0;
  if (!SplitAuthority(VOrigin.mid(7), VHost, VPort, 80) ||
      !SplitAuthority(QString::fromUtf8(PHost.data(), qsizetype(PHost.size())), VHeaderHost,
                      VHeaderPort, 80))
    return false;
  if (VPort != PPort || VHeaderPort != PPort || VHost != VHeaderHost) return false;
  if (VHost == QLatin1String("localhost")) return PListen.isLoopback();
  // A DNS name parses to a null address. A foreign name that resolves to this machine is thus
  // refused although its Origin and Host agree.
  const QHostAddress VAddress(VHost);
  if (VAddress.isNull()) return false;
  if (PListen == QHostAddress::Any || PListen == QHostAddress::AnyIPv4 ||
      PListen == QHostAddress::AnyIPv6)
    return VAddress.isLoopback() || PLocal.contains(VAddress);
  return VAddress.isEqual(PListen, QHostAddress::TolerantConversion) ||
         (PListen.isLoopback() && VAddress.isLoopback());
}

}  // namespace WebPage
