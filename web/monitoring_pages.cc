#include "web/monitoring_pages.h"


namespace web {
namespace {

HttpAnswer PlainText(int status, std::string body) {
  HttpAnswer answer;
  answer.status = status;
  answer.content_type = "text/plain; charset=utf-8";
  answer.SetHeader("Cache-Control", "no-store");
  answer.body = std::move(body);
  return answer;
}

}  // namespace

HttpAnswer HealthAnswer() { return PlainText(200, "ok\n"); }

HttpAnswer ReadinessAnswer(const std::optional<std::string>& not_ready, bool with_reason) {
  if (!not_ready) return PlainText(200, "ready\n");
  return PlainText(503, with_reason ? "not ready: " + *not_ready + "\n" : std::string("not ready\n"));
}

HttpAnswer MetricsAnswer(const ServeMetrics& metrics) {
  HttpAnswer answer = PlainText(200, metrics.Render());
  answer.content_type = kMetricsContentType;
  return answer;
}

}  // namespace web
