/*
 * Builds every metric family in the constructor and looks up, ahead of time, the children that
 * request and search counting touch. Counting then skips the family lookup; request counters for
 * statuses 100 to 599 are cached on first use. When `front_end` is false, the search families are
 * built in a second registry that is never rendered, so the counting calls still have targets.
 * Figures owned elsewhere (dropped log lines, the worker, queue reachability, the cache disk,
 * engine figures) are not pushed in. They are read by hooks and writers that the registry runs
 * when it renders.
 */
#include "web/serve_metrics.h"

#include "platform/storage_state.h"
#include "platform/text.h"
#include "web/engine_metrics.h"
#include "web/server_log.h"

#include <algorithm>
#include <utility>

namespace web {
namespace {

using Seconds = std::chrono::duration<double>;

// The reasons of readiness.h by how they begin, and their names here.
constexpr std::pair<std::string_view, std::string_view> kReadinessKinds[] = {
    {"the catalogue", "catalogue"}, {"the cache folder", "cache_folder"},
    {"the cache disk", "cache_disk"}, {"redis", "redis"},  {"the search worker", "worker"},
};

// These names become the `outcome` label values. The return after the switch covers a value
// outside the four enumerators.
std::string_view ResultName(SearchResult result) {
  switch (result) {
    case SearchResult::kFound: return "found";
    case SearchResult::kNothing: return "nothing";
    case SearchResult::kFailed: return "failed";
    case SearchResult::kAbandoned: return "abandoned";
  }
  return "failed";
}

// The histogram buckets are in seconds, so 1500 ms becomes 1.5.
double InSeconds(std::chrono::steady_clock::duration elapsed) {
  return std::chrono::duration_cast<Seconds>(elapsed).count();
}

}  // namespace

// Members are built in declaration order, so both registries exist before any family is added to
// them, and the families exist before the cached children below are looked up.
ServeMetrics::ServeMetrics(bool front_end)
    : requests_(registry_.AddCounter("varnex_http_requests_total",
                                     "HTTP requests answered, by route and status.",
                                     {"route", "status"})),
      request_seconds_(registry_.AddHistogram(
          "varnex_http_request_duration_seconds",
          "Time from a request's first byte to its answer being written, by route.",
          {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10}, {"route"})),
      cache_lookups_((front_end ? registry_ : unshown_).AddCounter(
          "varnex_page_cache_lookups_total",
          "Search requests by whether a fresh result cache file answered them (hit) or a new "
          "search was needed (miss).",
          {"result"})),
      searches_started_((front_end ? registry_ : unshown_).AddCounter(
          "varnex_searches_started_total",
          "Searches handed to the worker (or queued through Agent) for a request.")),
      searches_ended_((front_end ? registry_ : unshown_).AddCounter("varnex_searches_ended_total",
                                           "Searches started for a request that ended, by outcome.",
                                           {"outcome"})),
      search_seconds_((front_end ? registry_ : unshown_).AddHistogram(
          "varnex_search_duration_seconds", "Time from handing a search over to its end.",
          {0.05, 0.1, 0.25, 0.5, 1, 2, 3, 4, 5.5, 8, 15, 30})),
      worker_up_(registry_.AddGauge("varnex_worker_up",
                                    "1 while the worker of the process runs, 0 otherwise.")),
      worker_searching_(registry_.AddGauge("varnex_worker_searches_running",
                                           "Searches under way in the worker.")),
      worker_backlog_(registry_.AddGauge("varnex_worker_backlog",
                                         "Searches waiting for a worker thread.")),
      queue_lines_(registry_.AddGauge("varnex_queue_lines_pending",
                                      "Lines read from the queue file and not yet done.")),
      queue_oldest_age_(registry_.AddGauge(
          "varnex_queue_oldest_line_age_seconds",
          "Time since the oldest pending queue line was read; 0 when none is pending.")),
      ready_(registry_.AddGauge("varnex_ready",
                                "1 when /readyz last found the server ready, 0 when not.")),
      not_ready_(registry_.AddGauge(
          "varnex_not_ready",
          "1 for the reason /readyz last found the server not ready: catalogue, cache_folder, "
          "cache_disk, redis, worker, other.",
          {"reason"})),
      log_dropped_(registry_.AddCounter(
          "varnex_log_lines_dropped_total",
          "Log lines dropped because the log's reader did not keep up.")),
      fresh_hits_(&cache_lookups_.With({"hit"})),
      fresh_misses_(&cache_lookups_.With({"miss"})),
      started_(&searches_started_.With({})),
      search_histogram_(&search_seconds_.With({})) {
  // Filling one histogram per route here lets CountRequest index by route without a family lookup.
  // This relies on every route value being below kHttpRouteCount.
  for (size_t route = 0; route < kHttpRouteCount; ++route) {
    request_histograms_[route] = &request_seconds_.With({RouteName(static_cast<HttpRoute>(route))});
  }
  // The hook captures this child by reference, and the child lives in registry_.
  Counter& dropped = log_dropped_.With({});
  // Hooks run under the registry's lock, one render at a time.
  registry_.OnRender([&dropped] {
    const uint64_t total = DroppedLogLines();
    // The log's total only grows, so the counter adds the difference. For example, a counter at 5
    // and a total of 8 adds 3.
    if (total > dropped.Value()) dropped.Add(total - dropped.Value());
  });
  // ended_ is indexed by the enum's value, and its four slots match the four outcomes.
  for (SearchResult result : {SearchResult::kFound, SearchResult::kNothing, SearchResult::kFailed,
                              SearchResult::kAbandoned}) {
    ended_[static_cast<size_t>(result)] = &searches_ended_.With({ResultName(result)});
  }
}

Counter& ServeMetrics::RequestCounter(HttpRoute route, int status) {
  // Statuses 100 to 599 map to slots 0 to 499; for example, 404 goes to slot 304. Any other status
  // is looked up in the family on every call.
  const int slot = status - kLowestStatus;
  if (slot < 0 || slot >= kStatusCount) return requests_.With({RouteName(route), std::to_string(status)});
  std::atomic<Counter*>& cached =
      request_counters_[static_cast<size_t>(route)][static_cast<size_t>(slot)];
  // The release store pairs with this acquire load, so a thread that reads a stored pointer also
  // sees the counter it points to.
  Counter* counter = cached.load(std::memory_order_acquire);
  if (counter == nullptr) {
    counter = &requests_.With({RouteName(route), std::to_string(status)});
    cached.store(counter, std::memory_order_release);
  }
  return *counter;
}

// `route` must be below kHttpRouteCount, since both arrays are indexed by it unchecked.
void ServeMetrics::CountRequest(HttpRoute route, int status, std::chrono::steady_clock::duration elapsed) {
  RequestCounter(route, status).Add();
  request_histograms_[static_cast<size_t>(route)]->Observe(InSeconds(elapsed));
}

// When the process is not a front end, these children sit in the unshown registry, so the call
// still counts but never appears.
void ServeMetrics::CountCacheLookup(bool fresh) { (fresh ? fresh_hits_ : fresh_misses_)->Add(); }

void ServeMetrics::SearchStarted() { started_->Add(); }

void ServeMetrics::SearchEnded(SearchResult result, std::chrono::steady_clock::duration elapsed) {
  ended_[static_cast<size_t>(result)]->Add();
  search_histogram_->Observe(InSeconds(elapsed));
}

void ServeMetrics::WatchQueue(std::function<bool()> reachable) {
  Gauge& up = registry_.AddGauge("varnex_queue_up", "1 while the worker's queue (Redis) can be reached, 0 otherwise.")
                  .With({});
  // `reachable` is called once per render, under the registry's lock.
  registry_.OnRender([reachable = std::move(reachable), &up] { up.Set(reachable() ? 1 : 0); });
}

void ServeMetrics::WatchEngines(std::function<varnex::EngineFigures()> figures) {
  // This appends text from fresh figures on each render instead of keeping families of its own.
  registry_.AddWriter([figures = std::move(figures)](std::string& out) { AppendEngineMetrics(out, figures()); });
}

// The five children are looked up once here, and the hook holds references to them and to
// `worker`. One Status call per render feeds them all.
void ServeMetrics::WatchWorker(const varnex::QueueWorker& worker) {
  Gauge& up = worker_up_.With({});
  Gauge& searching = worker_searching_.With({});
  Gauge& backlog = worker_backlog_.With({});
  Gauge& lines = queue_lines_.With({});
  Gauge& oldest = queue_oldest_age_.With({});
  Counter& unwritten = registry_
                           .AddCounter("varnex_worker_cache_write_failures_total",
                                       "Searches that found items whose cache write failed (their items "
                                       "were answered all the same).")
                           .With({});
  registry_.OnRender([&worker, &up, &searching, &backlog, &lines, &oldest, &unwritten] {
    const varnex::QueueWorkerStatus status = worker.Status();
    up.Set(status.running ? 1 : 0);
    searching.Set(static_cast<double>(status.searching));
    backlog.Set(static_cast<double>(status.backlog));
    lines.Set(static_cast<double>(status.queue_lines));
    oldest.Set(InSeconds(status.oldest_line_age));
    // The worker's count only grows: the counter follows it.
    if (status.cache_write_failures > unwritten.Value()) {
      unwritten.Add(status.cache_write_failures - unwritten.Value());
    }
  });
}

void ServeMetrics::WatchCacheStorage(std::string folder) {
  Gauge& problem = registry_
                       .AddGauge("varnex_cache_storage_problem",
                                 "1 while the cache folder's disk is full or read-only (searches are then "
                                 "answered from the worker but not cached), 0 otherwise.")
                       .With({});
  // The cache folder's file system is checked anew on each render.
  registry_.OnRender([folder = std::move(folder), &problem] {
    problem.Set(platform::StorageProblem(folder) ? 1 : 0);
  });
}

// Each reason gauge is set on every call, so at most one is 1. If several prefixes matched, the
// last in kReadinessKinds would win. For example, "redis: connection refused" gives kind "redis".
// When the server is ready, the kind stays empty and every reason, "other" included, is set to 0.
void ServeMetrics::SetReadiness(const std::optional<std::string>& not_ready) {
  ready_.With({}).Set(not_ready ? 0 : 1);
  std::string_view kind;
  if (not_ready) {
    kind = "other";
    for (auto [start, name] : kReadinessKinds) {
      if (not_ready->starts_with(start)) kind = name;
    }
  }
  for (auto [start, name] : kReadinessKinds) not_ready_.With({name}).Set(name == kind ? 1 : 0);
  not_ready_.With({"other"}).Set(kind == "other" ? 1 : 0);
}

}  // namespace web
