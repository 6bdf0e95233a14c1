#pragma once

// The gateway's own web page: a single-page application of plain ES modules and CSS,
// built into the program as Qt resources (:/gateway/web/), served at "/" (index.html)
// and "/ui/<file>". It speaks to the API and the event stream only, with the API key the
// person types in. Every file goes out with a strict Content-Security-Policy (scripts,
// styles, pictures and connections from the gateway itself only, no inline script, no
// eval, no framing, and Trusted Types enforced, so no string can become HTML).

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <string_view>
#include <utility>

#include "gateway/HttpServer.h"

namespace WebPage {

// The headers every page file carries (the server adds nosniff to every answer).
QList<std::pair<QByteArray, QByteArray>> SecurityHeaders();

// The answer for the page file PName ("" for index.html): 200 with its content type and
// the security headers, or 404 for a name that is no file of the page.
THttpResponse File(const QString& PName);

// Whether POrigin (an Origin header) is the gateway's own page: "http://<host>[:port]"
// naming the port PPort and, as host, the address PListen (any loopback name or address
// when PListen is loopback; when PListen is an any-address, a loopback address or one of
// PLocal, the machine's own), and PHost (the request's Host header) naming the same host
// and port. Anything else, a host name pointed at the gateway's address among them, is
// another page's origin.
bool OwnOrigin(std::string_view POrigin, std::string_view PHost, const QHostAddress& PListen,
               quint16 PPort, const QList<QHostAddress>& PLocal);

}  // namespace WebPage
