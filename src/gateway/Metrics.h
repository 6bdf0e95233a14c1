#pragma once

// /metrics in the Prometheus text format (version 0.0.4): the request counters, which
// the HTTP server's I/O thread counts, and the writer of metric families.

#include <QByteArray>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

// Requests answered, by route template ("unmatched" for none), method and status; and
// the server's crowd as it stands. Safe to use from any thread.
class TRequestMetrics final {
 public:
  void Count(std::string_view PRoute, std::string_view PMethod, int PStatus);
  // Open connections (WebSockets included) go up or down by PDelta.
  void Connections(int PDelta) { FConnections += PDelta; }
  // Requests with the handler and requests waiting for a place, now.
  void Requests(int PActive, int PWaiting) {
    FActive = PActive;
    FWaiting = PWaiting;
  }
  // A connection that had sent no complete request head was closed to make room.
  void Evicted() { ++FEvicted; }
  // Appends the families "tnuntio_gateway_http_requests_total",
  // "tnuntio_gateway_http_connections", "tnuntio_gateway_http_requests_active",
  // "tnuntio_gateway_http_requests_waiting" and "tnuntio_gateway_http_evicted_total".
  void Write(QByteArray& PText) const;

 private:
  std::atomic<int> FConnections{0}, FActive{0}, FWaiting{0};
  std::atomic<quint64> FEvicted{0};
  mutable std::mutex FMutex;
  std::map<std::tuple<std::string, std::string, int>, quint64> FCounts;
};

namespace Prometheus {
using TLabels = std::vector<std::pair<std::string_view, std::string>>;
// The "# HELP" and "# TYPE" lines of a family.
void Family(QByteArray& PText, std::string_view PName, std::string_view PType,
            std::string_view PHelp);
// One sample line; label values are escaped (backslash, double quote, line break).
void Sample(QByteArray& PText, std::string_view PName, const TLabels& PLabels, double PValue);
}  // namespace Prometheus
