#include "web/monitoring_pages.h"

#include "web/readiness.h"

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

HttpAnswer ReadinessAnswer(SearchFrontEnd& front_end) {
  if (std::optional<std::string> reason = NotReadyReason(front_end)) {
    return PlainText(503, "not ready: " + *reason + "\n");
  }
  return PlainText(200, "ready\n");
}

HttpAnswer MetricsAnswer(const ServeMetrics& metrics) {
  HttpAnswer answer = PlainText(200, metrics.Render());
  answer.content_type = kMetricsContentType;
  return answer;
}

}  // namespace web
