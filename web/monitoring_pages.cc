/*
 * Builds the answers of the monitoring routes, each through PlainTextAnswer, so every one carries
 * Cache-Control no-store.
 */
#include "web/monitoring_pages.h"

namespace web {

HttpAnswer PlainTextAnswer(int status, std::string body) {
  HttpAnswer answer;
  answer.status = status;
  answer.content_type = "text/plain; charset=utf-8";
  answer.SetHeader("Cache-Control", "no-store");
  answer.body = std::move(body);
  return answer;
}

HttpAnswer HealthAnswer() { return PlainTextAnswer(200, "ok\n"); }

HttpAnswer ReadinessAnswer(const std::optional<std::string>& not_ready, bool with_reason) {
  if (!not_ready) return PlainTextAnswer(200, "ready\n");
  // The reason is shown only when with_reason is set; otherwise the body is just "not ready".
  return PlainTextAnswer(503, with_reason ? "not ready: " + *not_ready + "\n" : std::string("not ready\n"));
}

HttpAnswer MetricsAnswer(const ServeMetrics& metrics) {
  HttpAnswer answer = PlainTextAnswer(200, metrics.Render());
  // This replaces the plain-text type set by PlainTextAnswer.
  answer.content_type = kMetricsContentType;
  return answer;
}

}  // namespace web
