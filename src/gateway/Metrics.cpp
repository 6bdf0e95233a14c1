#include "gateway/Metrics.h"

namespace Prometheus {

void Family(QByteArray& PText, std::string_view PName, std::string_view PType,
            std::string_view PHelp) {
  PText.append("# HELP ").append(PName.data(), qsizetype(PName.size())).append(' ');
  PText.append(PHelp.data(), qsizetype(PHelp.size())).append('\n');
  PText.append("# TYPE ").append(PName.data(), qsizetype(PName.size())).append(' ');
  PText.append(PType.data(), qsizetype(PType.size())).append('\n');
}

void Sample(QByteArray& PText, std::string_view PName, const TLabels& PLabels, double PValue) {
  PText.append(PName.data(), qsizetype(PName.size()));
  if (!PLabels.empty()) {
    PText.append('{');
    bool VFirst = true;
    for (const auto& [VKey, VValue] : PLabels) {
      if (!VFirst) PText.append(',');
      VFirst = false;
      PText.append(VKey.data(), qsizetype(VKey.size())).append("=\"");
      for (const char c : VValue) {
        if (c == '\\')
          PText.append("\\\\");
        else if (c == '"')
          PText.append("\\\"");
        else if (c == '\n')
          PText.append("\\n");
        else
          PText.append(c);
      }
      PText.append('"');
    }
    PText.append('}');
  }
  // Seventeen significant digits let a double be read back exactly; a whole count such as 42 still
  // prints as 42.
  PText.append(' ').append(QByteArray::number(PValue, 'g', 17)).append('\n');
}

}  // namespace Prometheus

void TRequestMetrics::Count(std::string_view PRoute, std::string_view PMethod, int PStatus) {
  const std::lock_guard VLock(FMutex);
  // A combination seen for the first time enters the map at zero, so its count starts at 1.
  ++FCounts[{std::string(PRoute), std::string(PMethod), PStatus}];
}

void TRequestMetrics::Write(QByteArray& PText) const {
  Prometheus::Family(PText, "tnuntio_gateway_http_connections", "gauge",
                     "Open HTTP connections, WebSockets included (MaxConnections bounds them).");
  Prometheus::Sample(PText, "tnuntio_gateway_http_connections", {}, FConnections.load());
  Prometheus::Family(PText, "tnuntio_gateway_http_requests_active", "gauge",
                     "Requests being handled (MaxRequests bounds them).");
  Prometheus::Sample(PText, "tnuntio_gateway_http_requests_active", {}, FActive.load());
  Prometheus::Family(PText, "tnuntio_gateway_http_requests_waiting", "gauge",
                     "Requests waiting for their turn (MaxQueued bounds them).");
  Prometheus::Sample(PText, "tnuntio_gateway_http_requests_waiting", {}, FWaiting.load());
  Prometheus::Family(PText, "tnuntio_gateway_http_evicted_total", "counter",
                     "Connections without a complete request head closed to make room.");
  Prometheus::Sample(PText, "tnuntio_gateway_http_evicted_total", {}, double(FEvicted.load()));
  Prometheus::Family(PText, "tnuntio_gateway_http_requests_total", "counter",
                     "HTTP requests answered, by route template, method and status.");
  const std::lock_guard VLock(FMutex);
  for (const auto& [VKey, VCount] : FCounts) {
    const auto& [VRoute, VMethod, VStatus] = VKey;
    Prometheus::Sample(
        PText, "tnuntio_gateway_http_requests_total",
        {{"route", VRoute}, {"method", VMethod}, {"status", std::to_string(VStatus)}},
        double(VCount));
  }
}
