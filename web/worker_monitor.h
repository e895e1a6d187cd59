// The monitoring listener of `varnex worker --metrics-listen HOST:PORT`, on
// the server's own HTTP code (http_server.h): /metrics (the families of
// serve_metrics.h that a worker has: its searches under way, backlog and
// queue, whether it runs, whether its queue can be reached, the cache disk
// of a folder cache, the HTTP requests of this listener, and the engine
// series), /healthz ("ok" while the process runs) and /readyz ("ready"
// while the worker runs and can reach its queue, else 503 "not ready:
// REASON"). Anything else is 404. Nothing is logged.
//
// Bind, then Run on one thread until Stop (from any thread). The worker and
// the functions given must outlive the monitor; they are called on its
// thread.
#ifndef VARNEX_WEB_WORKER_MONITOR_H_
#define VARNEX_WEB_WORKER_MONITOR_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "frontends/queue_worker.h"
#include "search/engine_stats.h"

namespace web {

struct WorkerMonitorOptions {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: any free port
  // The cache folder, whose disk the metrics watch; empty: none (Redis).
  std::string cache_folder;
  // Why the worker's queue cannot be reached now; none: it can.
  std::function<std::optional<std::string>()> queue_down;
  // The engine figures the metrics show.
  std::function<varnex::EngineFigures()> engines;
};

class WorkerMonitor {
 public:
  WorkerMonitor(WorkerMonitorOptions options, const varnex::QueueWorker& worker);
  ~WorkerMonitor();
  WorkerMonitor(const WorkerMonitor&) = delete;
  WorkerMonitor& operator=(const WorkerMonitor&) = delete;

  // Binds the listener; returns its port. Raises an Error when the address
  // cannot be bound.
  int Bind();
  void Run();
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Why the worker is not ready; none when it is.
std::optional<std::string> WorkerNotReadyReason(const varnex::QueueWorkerStatus& status,
                                                const std::optional<std::string>& queue_down);

}  // namespace web

#endif  // VARNEX_WEB_WORKER_MONITOR_H_
