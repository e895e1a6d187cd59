/*
 * Serves a worker's monitoring endpoints on one small HTTP listener. Impl builds the listener from
 * the options and sends each request through Answer, and every answered request is counted by
 * route in the monitor's own ServeMetrics. From construction on, those metrics watch the worker
 * and, when given, the engines, the cache folder and the queue. Readiness joins the worker's
 * status with the queue probe through WorkerNotReadyReason, and Bind, Run and Stop just forward to
 * the listener.
 */
#include "web/worker_monitor.h"

#include "web/http_route.h"
#include "web/http_server.h"
#include "web/monitoring_pages.h"
#include "web/serve_metrics.h"

namespace web {
namespace {

HttpServerOptions ListenerOptions(const WorkerMonitorOptions& options) {
  HttpServerOptions http;
  http.host = options.host;
  http.port = options.port;
  // One event-loop thread and at most 64 connections serve this listener; every answer carries
  // nosniff.
  http.threads = 1;
  http.max_connections = 64;
  http.default_headers = {{"X-Content-Type-Options", "nosniff"}};
  return http;
}

}  // namespace

std::optional<std::string> WorkerNotReadyReason(const varnex::QueueWorkerStatus& status,
                                                const std::optional<std::string>& queue_down) {
  // The worker's state is checked before the queue, so a stopped worker is reported even while the
  // queue is also down. A non-empty failure marks a worker that is restarting.
  if (!status.running) {
    return status.failure.empty() ? "the search worker is not running"
                                  : "the search worker failed and is starting again";
  }
  if (queue_down) return "the queue cannot be reached: " + *queue_down;
  return std::nullopt;
}

// options and metrics are declared before http, so they exist before the listener whose callbacks
// reach them through this.
struct WorkerMonitor::Impl {
  Impl(WorkerMonitorOptions options, const varnex::QueueWorker& worker)
      : options(std::move(options)),
        worker(worker),
        http(
            ListenerOptions(this->options),
            [this](HttpRequest request, Responder respond) { respond(Answer(request)); },
            [this](const HttpRequest& request, int status,
                   std::chrono::steady_clock::duration elapsed) {
              metrics.CountRequest(RouteOf(request.path), status, elapsed);
            }) {
    metrics.WatchWorker(worker);
    if (this->options.engines) metrics.WatchEngines(this->options.engines);
    if (!this->options.cache_folder.empty()) metrics.WatchCacheStorage(this->options.cache_folder);
    if (this->options.queue_down) {
      // The queue counts as up exactly when queue_down gives no reason.
      metrics.WatchQueue([down = this->options.queue_down] { return !down().has_value(); });
    }
  }

  HttpAnswer Answer(const HttpRequest& request) {
    // HEAD is handled as GET; any other method gets 404, even on a known route.
    const bool read = request.method == "GET" || request.method == "HEAD";
    const HttpRoute route = RouteOf(request.path);
    if (read && route == HttpRoute::kHealth) return HealthAnswer();
    if (read && route == HttpRoute::kReady) {
      // The reason is shown: this listener is the operator's, as serve's
      // metrics listener is.
      const std::optional<std::string> reason = WorkerNotReadyReason(
          worker.Status(), options.queue_down ? options.queue_down() : std::nullopt);
      return ReadinessAnswer(reason, true);
    }
    if (read && route == HttpRoute::kMetrics) return MetricsAnswer(metrics);
    return PlainTextAnswer(404, "no such address\n");
  }

  const WorkerMonitorOptions options;
  const varnex::QueueWorker& worker;
  ServeMetrics metrics{/*front_end=*/false};
  HttpServer http;
};

WorkerMonitor::WorkerMonitor(WorkerMonitorOptions options, const varnex::QueueWorker& worker)
    : impl_(std::make_unique<Impl>(std::move(options), worker)) {}

WorkerMonitor::~WorkerMonitor() = default;

int WorkerMonitor::Bind() { return impl_->http.Bind(); }

void WorkerMonitor::Run() { impl_->http.Run(); }

void WorkerMonitor::Stop() { impl_->http.Stop(); }

}  // namespace web
