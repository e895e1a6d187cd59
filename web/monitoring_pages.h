// The answers of the monitoring routes: /healthz (the process is up: 200
// "ok"), /readyz (200 "ready", or 503 "not ready", with ": REASON" where the
// reason may be shown, see readiness.h) and /metrics (the exposition text of
// ServeMetrics). Plain text, never cached. Thread-safe, as their arguments
// are.
#ifndef VARNEX_WEB_MONITORING_PAGES_H_
#define VARNEX_WEB_MONITORING_PAGES_H_

#include <optional>
#include <string>

#include "web/http_message.h"
#include "web/search_front_end.h"
#include "web/serve_metrics.h"

namespace web {

// A plain-text answer that is never cached.
HttpAnswer PlainTextAnswer(int status, std::string body);
HttpAnswer HealthAnswer();
// `not_ready`: none when ready, else why not.
HttpAnswer ReadinessAnswer(const std::optional<std::string>& not_ready, bool with_reason);
HttpAnswer MetricsAnswer(const ServeMetrics& metrics);

}  // namespace web

#endif  // VARNEX_WEB_MONITORING_PAGES_H_
