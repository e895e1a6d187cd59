// The metrics of `varnex serve`, in one registry (web/metrics_registry.h):
// HTTP requests by route and status with their time, answers from a fresh
// cache file against new searches, searches started and ended by outcome
// with their time, the worker's searches, backlog and queue (read from the
// worker when the metrics are asked for), whether the cache disk can take
// files, and per Sort and engine its requests, outcomes by kind, answer
// time, items per answer and suspension (web/engine_metrics.h, read from
// the engine figures when the metrics are asked for).
//
// Every count is a relaxed atomic: the hot path of a cached answer pays a
// few of them and no lock.
//
// Thread-safe: every member may be called from any number of threads; the
// worker given to WatchWorker must outlive the metrics, and the source given
// to WatchEngines may be called from any thread.
#ifndef VARNEX_WEB_SERVE_METRICS_H_
#define VARNEX_WEB_SERVE_METRICS_H_

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "frontends/queue_worker.h"
#include "search/engine_stats.h"
#include "web/http_route.h"
#include "web/metrics_registry.h"

namespace web {

// How a search that the front end started ended.
enum class SearchResult {
  kFound,      // the search found items
  kNothing,    // every engine answered or failed, and none had an item
  kFailed,     // the search could not run (catalogue, cache disk, ...)
  kAbandoned,  // the server stopped before it ended
};

class ServeMetrics {
 public:
  // `front_end`: the process answers pages, and its metrics show the
  // families of the searches it hands over (fresh-cache hits, searches
  // started and ended); a worker's alone leave them out.
  explicit ServeMetrics(bool front_end = true);
  ServeMetrics(const ServeMetrics&) = delete;
  ServeMetrics& operator=(const ServeMetrics&) = delete;

  // One request answered with `status` after `elapsed`.
  void CountRequest(HttpRoute route, int status, std::chrono::steady_clock::duration elapsed);
  // A search request looked for a fresh cache file: `fresh` when one answered.
  void CountCacheLookup(bool fresh);
  void SearchStarted();
  void SearchEnded(SearchResult result, std::chrono::steady_clock::duration elapsed);

  // Looks each time whether the queue can be reached (varnex_queue_up).
  // Once at most.
  void WatchQueue(std::function<bool()> reachable);
  // Writes the engine series from what `figures` gives each time the
  // metrics are rendered. Once at most.
  void WatchEngines(std::function<varnex::EngineFigures()> figures);

  // Reads the worker's figures each time the metrics are rendered.
  void WatchWorker(const varnex::QueueWorker& worker);
  // Looks each time whether the file system of the cache `folder` is full
  // or read-only (varnex_cache_storage_problem). Once at most.
  void WatchCacheStorage(std::string folder);

  // What readiness last found: none when ready, else the reason (of
  // readiness.h), counted by its kind: catalogue, cache_folder, cache_disk,
  // redis, worker, other.
  void SetReadiness(const std::optional<std::string>& not_ready);

  // The exposition text (kMetricsContentType).
  std::string Render() const { return registry_.Render(); }

 private:
  static constexpr int kLowestStatus = 100;
  static constexpr int kStatusCount = 500;  // 100..599

  Counter& RequestCounter(HttpRoute route, int status);

  MetricsRegistry registry_;
  // The families that do not apply, never rendered.
  MetricsRegistry unshown_;
  Family<Counter>& requests_;
  Family<Histogram>& request_seconds_;
  Family<Counter>& cache_lookups_;
  Family<Counter>& searches_started_;
  Family<Counter>& searches_ended_;
  Family<Histogram>& search_seconds_;
  Family<Gauge>& worker_up_;
  Family<Gauge>& worker_searching_;
  Family<Gauge>& worker_backlog_;
  Family<Gauge>& queue_lines_;
  Family<Gauge>& queue_oldest_age_;
  Family<Gauge>& ready_;
  Family<Gauge>& not_ready_;
  Family<Counter>& log_dropped_;

  // The children of the hot path, found once.
  std::array<std::array<std::atomic<Counter*>, kStatusCount>, kHttpRouteCount> request_counters_{};
  std::array<Histogram*, kHttpRouteCount> request_histograms_{};
  Counter* fresh_hits_;
  Counter* fresh_misses_;
  Counter* started_;
  std::array<Counter*, 4> ended_{};
  Histogram* search_histogram_;
};

}  // namespace web

#endif  // VARNEX_WEB_SERVE_METRICS_H_
