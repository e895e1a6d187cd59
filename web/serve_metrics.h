// The metrics of `varnex serve`, in one registry (web/metrics_registry.h):
// HTTP requests by route and status with their time, answers from a fresh
// cache file against new searches, searches started and ended by outcome
// with their time, the worker's searches, backlog and queue (read from the
// worker when the metrics are asked for), whether the cache disk can take
// files, and per engine its requests,
// outcomes by kind, answer time and items per answer.
//
// Every count is a relaxed atomic: the hot path of a cached answer pays a
// few of them and no lock. Engine names and outcome kinds are bounded: a
// kind outside the known set counts as "other", and engines beyond a few
// hundred share one child named "other".
//
// Thread-safe: every member may be called from any number of threads; the
// worker given to WatchWorker must outlive the metrics.
#ifndef VARNEX_WEB_SERVE_METRICS_H_
#define VARNEX_WEB_SERVE_METRICS_H_

#include <array>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "frontends/queue_worker.h"
#include "search/engine_stats.h"
#include "state/engine_outcome.h"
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
  ServeMetrics();
  ServeMetrics(const ServeMetrics&) = delete;
  ServeMetrics& operator=(const ServeMetrics&) = delete;

  // One request answered with `status` after `elapsed`.
  void CountRequest(HttpRoute route, int status, std::chrono::steady_clock::duration elapsed);
  // A search request looked for a fresh cache file: `fresh` when one answered.
  void CountCacheLookup(bool fresh);
  void SearchStarted();
  void SearchEnded(SearchResult result, std::chrono::steady_clock::duration elapsed);

  // One engine's part of a search: `outcome` is one of answered, timeout,
  // http_error, refused, tls, too_large, undecodable, markers; `milliseconds`
  // from its request to its answer (or failure); `items` cut from its page.
  void CountEngine(std::string_view engine, std::string_view outcome, double milliseconds, int items);
  // The same from a search's outcome of one engine; a suspended engine was
  // not asked and counts nothing.
  void CountEngine(const varnex::EngineOutcome& outcome);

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
  Family<Counter>& requests_;
  Family<Histogram>& request_seconds_;
  Family<Counter>& cache_lookups_;
  Family<Counter>& searches_started_;
  Family<Counter>& searches_ended_;
  Family<Histogram>& search_seconds_;
  Family<Counter>& engine_requests_;
  Family<Counter>& engine_outcomes_;
  Family<Histogram>& engine_seconds_;
  Family<Histogram>& engine_items_;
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

// Feeds `metrics` with every engine outcome that `stats` records while it
// lives, and stops at its end. Both must outlive it.
class EngineMetricsFeed {
 public:
  EngineMetricsFeed(varnex::EngineStats& stats, ServeMetrics& metrics);
  ~EngineMetricsFeed();
  EngineMetricsFeed(const EngineMetricsFeed&) = delete;
  EngineMetricsFeed& operator=(const EngineMetricsFeed&) = delete;

 private:
  varnex::EngineStats& stats_;
};

}  // namespace web

#endif  // VARNEX_WEB_SERVE_METRICS_H_
