// varnex worker: works through the request queue that pages append to, one
// search per line, until SIGINT or SIGTERM (or, with --once, until the queue
// is empty).
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <thread>

#include "frontends/queue_worker.h"
#include "frontends/site_engines.h"
#include "platform/redis_client.h"
#include "platform/text.h"
#include "results/cache_sweeper.h"
#include "tools/command_line.h"
#include "tools/varnex/cache_options.h"
#include "tools/varnex/commands.h"
#include "tools/varnex/database_options.h"
#include "tools/varnex/redis_options.h"
#include "tools/varnex/serve_options.h"
#include "tools/varnex/worker_options.h"
#include "web/worker_monitor.h"

namespace tools {
namespace {

// The worker that SIGINT and SIGTERM stop; set while it runs.
std::atomic<varnex::QueueWorker*> running_worker{nullptr};

void StopOnSignal(int) {
  if (varnex::QueueWorker* worker = running_worker.load()) worker->Stop();
}

std::vector<Option> WorkerOptions() {
  static constexpr Option kOnce[] = {
      {"--once", "", "work through what is queued, then end"},
      {"--metrics-listen", "HOST:PORT",
       "serve /metrics (Prometheus text format), /healthz and /readyz on this address (port 0: any free port)"},
  };
  return JoinOptions(
      {kDatabaseOptions, kWorkerOptions, kRedisOptions, kCacheExpiryOption, kClaimIdleOption, kOnce, kCacheSweepOptions});
}

// The monitoring listener beside the worker, on a thread of its own, from
// its start to the end of the scope, on every path.
class MonitorThread {
 public:
  MonitorThread(web::WorkerMonitorOptions options, const varnex::QueueWorker& worker) : monitor_(std::move(options), worker) {}
  ~MonitorThread() {
    monitor_.Stop();
    if (thread_.joinable()) thread_.join();
  }
  MonitorThread(const MonitorThread&) = delete;
  MonitorThread& operator=(const MonitorThread&) = delete;

  int Start() {
    const int port = monitor_.Bind();
    thread_ = std::thread([this] { monitor_.Run(); });
    return port;
  }

 private:
  web::WorkerMonitor monitor_;
  std::thread thread_;
};

// What the monitor of `options` watches.
web::WorkerMonitorOptions MonitorOptions(const std::string& listen, const varnex::QueueWorkerOptions& options,
                                         const varnex::SiteEngineReporter* reporter) {
  web::WorkerMonitorOptions monitor;
  ParseListen("--metrics-listen", listen, monitor.host, monitor.port);
  if (reporter != nullptr) {
    monitor.queue_down = [reporter] { return reporter->Down(); };
  } else {
    monitor.cache_folder = platform::Utf16ToUtf8(options.cache_path);
    monitor.queue_down = [folder = platform::Utf16ToUtf8(options.server_path)]() -> std::optional<std::string> {
      if (::access(folder.c_str(), W_OK | X_OK) != 0) return std::string("the queue folder is missing or not writable");
      return std::nullopt;
    };
  }
  monitor.engines = [stats = options.engine_stats, health = options.engine_health] {
    varnex::EngineFigures figures;
    figures.kept = stats != nullptr;
    if (stats) figures.rules = stats->Summaries();
    if (health) figures.suspended = health->Suspended();
    return figures;
  };
  return monitor;
}

int RunWorker(const std::vector<std::string>& args) {
  const CommandLine line = kWorkerCommand.Parse(args);
  line.ExpectPositional(0, 0, kWorkerCommand.Usage());
  varnex::QueueWorkerOptions options = QueueWorkerOptionsFrom(line, kWorkerCommand.Usage());
  options.once = line.Has("--once");
  options.report = [](const std::string& message) {
    std::fprintf(stderr, "varnex worker: %s\n", message.c_str());
  };
  // Leftover temporary files go at start; old files too when asked. Redis
  // entries expire by themselves.
  std::optional<varnex::CacheSweeper> sweeper;
  if (!platform::IsRedisUrl(options.cache_path)) {
    sweeper.emplace(options.cache_path, CacheSweepOptionsFrom(line), options.report);
  }

  RefuseEvictingRedis(platform::Utf16ToUtf8(options.server_path));
  // With Redis, the engine figures and suspensions are shared with the site.
  std::optional<varnex::SiteEngineReporter> reporter;
  if (platform::IsRedisUrl(options.server_path)) {
    reporter.emplace(platform::Utf16ToUtf8(options.server_path), options.engine_stats, options.engine_health);
  }
  const auto listen = line.Value("--metrics-listen");
  std::optional<web::WorkerMonitorOptions> monitor_options;
  if (listen) monitor_options = MonitorOptions(*listen, options, reporter ? &*reporter : nullptr);
  varnex::QueueWorker worker(std::move(options));
  std::optional<MonitorThread> monitor;
  if (monitor_options) {
    const std::string host = monitor_options->host;
    const int port = monitor.emplace(std::move(*monitor_options), worker).Start();
    const std::string host_in_url = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    std::printf("metrics on http://%s:%d/metrics\n", host_in_url.c_str(), port);
    std::fflush(stdout);
  }
  running_worker = &worker;
  // The first signal asks for a clean stop; a second one ends the program.
  struct sigaction action = {};
  action.sa_handler = StopOnSignal;
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  struct Restore {
    ~Restore() {
      signal(SIGINT, SIG_DFL);
      signal(SIGTERM, SIG_DFL);
      running_worker = nullptr;
    }
  } restore;
  worker.Run();
  return 0;
}

}  // namespace

const Command kWorkerCommand = {
    "worker",
    "(--db FILE | --server NAME [--user U] [--database D]) (--server-path DIR --cache DIR | "
    "--redis URL [--redis-prefix NAME] [--cache-expiry DURATION] [--claim-idle DURATION]) "
    "[--jobs N] [--keep-done N] [--engine-timeout DURATION] [--no-engine-suspension] [--once] "
    "[--cache-max-age AGE] [--cache-max-bytes N] [--metrics-listen HOST:PORT]",
    "work through DIR/keyword.dat (or the Redis queue), one search per line, up to N at once (default 256), "
    "until SIGINT or SIGTERM, or with --once until the queue is empty; keeps the newest "
    "N finished queue files (default 20)",
    WorkerOptions, RunWorker};

}  // namespace tools
