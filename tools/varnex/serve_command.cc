// varnex serve: the web front end (search page, JSON answer, rule tester)
// and, unless told otherwise, the queue worker that runs the searches, in one
// process. It stops on SIGINT and SIGTERM within about two seconds: the
// listening socket and idle connections close at once, the searches under
// way are given up (they write nothing) and their requests answered 503.
// SIGHUP, which asks a daemon to reopen its log, is logged and ignored: the
// log is standard error, which whoever started the process holds.
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "frontends/queue_worker.h"
#include "frontends/site_engines.h"
#include "platform/error.h"
#include "platform/file_system.h"
#include "platform/redis_client.h"
#include "platform/text.h"
#include "results/cache_sweeper.h"
#include "tools/varnex/commands.h"
#include "tools/varnex/redis_options.h"
#include "tools/varnex/serve_options.h"
#include "web/failure_text.h"
#include "web/search_front_end.h"
#include "web/serve_metrics.h"
#include "web/server_log.h"
#include "web/web_server.h"

namespace tools {
namespace {

// Descriptors kept free of connections: the worker's queue and cache files,
// the catalogue, and each search's engine sockets.
constexpr long kReservedDescriptors = 256;
constexpr long kDescriptorsPerSearch = 8;

bool IsLoopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host.starts_with("127.");
}

// The cache root must exist; its folders data and keyword are made when
// missing, since searches create only the last level below them.
void PrepareCacheRoot(const std::u16string& root) {
  if (!platform::FolderExists(root)) {
    throw platform::Error(platform::kPathNotFound, kServeSource,
                          "the cache folder " + platform::Utf16ToUtf8(root) + " does not exist");
  }
  platform::CreateFolder(root + u"/data");
  platform::CreateFolder(root + u"/keyword");
}

void RequireFolder(const std::u16string& path, const char* option) {
  if (!platform::FolderExists(path)) {
    throw platform::Error(platform::kPathNotFound, kServeSource,
                          std::string(option) + " " + platform::Utf16ToUtf8(path) +
                              " is not a folder");
  }
}

// Raises the descriptor limit to the hard limit and returns the connections
// it leaves room for, besides the reserve that the worker needs.
size_t ConnectionRoom(int jobs) {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
  }
  const long reserve = kReservedDescriptors + kDescriptorsPerSearch * jobs;
  const long room = static_cast<long>(std::min<rlim_t>(limit.rlim_cur, 1 << 30)) - reserve;
  return room > 0 ? static_cast<size_t>(room) : 0;
}

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread and in every
// thread it starts later, so that only SignalWatcher takes them; returns the
// set.
sigset_t BlockStopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

// A thread that waits for SIGINT or SIGTERM and then calls `on_signal`
// (which stops the server and the worker); a SIGHUP meanwhile is logged and
// changes nothing. The destructor ends the wait if
// no signal came and joins the thread, on every path; whatever `on_signal`
// uses must outlive the watcher.
class SignalWatcher {
 public:
  SignalWatcher(sigset_t signals, std::function<void()> on_signal)
      : signals_(signals),
        on_signal_(std::move(on_signal)),
        thread_([this] { Watch(); }) {}

  ~SignalWatcher() {
    ending_ = true;
    pthread_kill(thread_.native_handle(), SIGTERM);  // taken by sigwait, pending or not
    thread_.join();
  }

  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

 private:
  void Watch() {
    int signal_number = 0;
    while (sigwait(&signals_, &signal_number) != 0 || (signal_number == SIGHUP && !ending_)) {
      if (signal_number == SIGHUP) {
        web::LogLine("varnex serve: SIGHUP: the log is standard error, nothing to reopen; serving on");
      }
    }
    try {
      if (!ending_) web::LogLine(std::string("varnex serve: stopping on ") + strsignal(signal_number));
      on_signal_();
    } catch (...) {
      web::LogFailure("varnex serve: stopping", std::current_exception());
    }
  }

  const sigset_t signals_;
  const std::function<void()> on_signal_;
  std::atomic<bool> ending_{false};
  std::thread thread_;  // last: it starts once the members above are ready
};

// Runs the worker on a thread of its own. When Run fails, the failure is
// kept and logged, and the server is stopped: a front end without its worker
// would only time out. The destructor abandons the worker and joins the
// thread, on every path.
class WorkerThread {
 public:
  WorkerThread(varnex::QueueWorker& worker, web::WebServer& server)
      : worker_(worker), server_(server), thread_([this] { Work(); }) {}

  ~WorkerThread() { Join(); }

  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Abandons the worker, waits for its thread, and returns how Run failed
  // (none when it did not).
  std::exception_ptr Join() {
    worker_.Abandon();
    if (thread_.joinable()) thread_.join();
    return failure_;
  }

 private:
  void Work() {
    try {
      worker_.Run();
    } catch (...) {
      failure_ = std::current_exception();
      web::LogFailure("varnex serve: the worker stopped", failure_);
    }
    if (!failure_) return;
    try {
      server_.Stop();
    } catch (...) {
      web::LogFailure("varnex serve: cannot stop the server", std::current_exception());
    }
  }

  varnex::QueueWorker& worker_;
  web::WebServer& server_;
  std::exception_ptr failure_;  // read only once the thread has been joined
  std::thread thread_;          // last: it starts once the members above are ready
};

// Raises `failure` as what main reports: the project's Error or another
// standard exception as it is, anything else as an Error.
[[noreturn]] void RaiseFailure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception&) {
    throw;
  } catch (...) {
    throw platform::Error(platform::kDeviceIOError, kServeSource, platform::DescribeException(failure));
  }
}

// Checks the folders, then makes the cache root's folders data and keyword
// when missing; a Redis queue and cache need no folder.
void PrepareFolders(const web::FrontEndSettings& settings) {
  if (!settings.system_path.empty()) RequireFolder(settings.system_path, "--system-path");
  if (platform::IsRedisUrl(settings.server_path)) return;
  RequireFolder(settings.server_path, "--server-path");
  PrepareCacheRoot(settings.cache_path);
}

// Lowers max_connections to what the descriptor limit leaves room for,
// after raising that limit as far as it goes; raises when no room is left.
void FitConnectionsToDescriptors(web::WebServerOptions& server, int jobs) {
  const size_t room = ConnectionRoom(jobs);
  if (room >= server.max_connections) return;
  web::LogLine("varnex serve: the descriptor limit leaves room for " + std::to_string(room) +
               " connections, fewer than --max-connections " + std::to_string(server.max_connections));
  if (room == 0) {
    throw platform::Error(platform::kInvalidArgument, kServeSource,
                          "the descriptor limit leaves no room for connections; raise it "
                          "(ulimit -n) or lower --jobs");
  }
  server.max_connections = room;
}

// The worker of this process, or none with --no-worker.
std::unique_ptr<varnex::QueueWorker> StartWorker(const ServeSettings& settings) {
  if (!settings.with_worker) return nullptr;
  varnex::QueueWorkerOptions options = settings.worker;
  options.report = [](const std::string& text) { web::LogLine("queue: " + text); };
  return std::make_unique<varnex::QueueWorker>(std::move(options));
}

// Loads the segmenter's data, so that a wrong system path ends the start,
// and says when the catalogue has nothing to search, lacks the default Sort
// or cannot be read now (a database server restarting may be back later:
// serve anyway).
void PrepareFrontEnd(web::SearchFrontEnd& front_end, const std::u16string& default_sort) {
  front_end.PrepareSegmenter();
  try {
    const std::vector<std::u16string> sorts = front_end.EnabledSorts();
    if (sorts.empty()) {
      web::LogLine("varnex serve: no rule of the catalogue is enabled");
    } else if (!default_sort.empty() && std::find(sorts.begin(), sorts.end(), default_sort) == sorts.end()) {
      web::LogLine("varnex serve: --default-sort " + platform::Utf16ToUtf8(default_sort) +
                   " is the Sort of no enabled rule; searches without a Sort take " +
                   platform::Utf16ToUtf8(sorts.front()) + " until it is");
    }
  } catch (const platform::Error& error) {
    web::LogLine("varnex serve: the catalogue cannot be read now: " + error.ToString());
  }
}

// Serves on the bound `server` until SIGINT or SIGTERM (or until the worker
// fails), then stops the worker, ends the searches waiting on Redis and joins every thread; raises the worker's
// failure, else the server's.
void ServeUntilStopped(const ServeSettings& settings, varnex::QueueWorker* worker,
                       web::SearchFrontEnd& front_end, web::WebServer& server, int port,
                       const sigset_t& stop_signals) {
  // Every thread is owned by an object that joins it, on every path, an
  // exception included: declared after the server and the worker that they
  // use, they end before them, the watcher first.
  std::optional<WorkerThread> worker_thread;
  if (worker) worker_thread.emplace(*worker, server);
  SignalWatcher watcher(stop_signals, [&] {
    if (worker) worker->Abandon();
    front_end.Abandon();
    server.Stop();
  });

  const std::string& host = settings.server.host;
  const std::string host_in_url = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  std::printf("listening on http://%s:%d/\n", host_in_url.c_str(), port);
  if (server.metrics_port() > 0) {
    const std::string& metrics_host = settings.server.metrics_host;
    const std::string metrics_in_url =
        metrics_host.find(':') != std::string::npos ? "[" + metrics_host + "]" : metrics_host;
    std::printf("metrics on http://%s:%d/metrics\n", metrics_in_url.c_str(), server.metrics_port());
  }
  std::fflush(stdout);
  const std::u16string& queue = settings.front_end.server_path;
  const std::string shared = platform::IsRedisUrl(queue)
                                 ? ", queue and cache in Redis at " +
                                       platform::ParseRedisUrl(platform::Utf16ToUtf8(queue)).ToString()
                                 : "";
  web::LogLine("varnex serve: listening on http://" + host_in_url + ":" + std::to_string(port) +
               "/ (worker " + (worker ? "on" : "off") + shared + ", admin pages " +
               (settings.server.admin_token.empty() ? "off" : "on") + ")");

  std::exception_ptr server_failure;
  try {
    server.Run();
  } catch (...) {
    server_failure = std::current_exception();
  }
  std::exception_ptr worker_failure = worker_thread ? worker_thread->Join() : nullptr;
  web::LogLine("varnex serve: stopped");

  if (worker_failure) RaiseFailure(worker_failure);
  if (server_failure) RaiseFailure(server_failure);
}

int RunServe(const std::vector<std::string>& args) {
  // Block the signals before anything else, so that a signal at any moment
  // is taken by the watcher (the threads started later inherit the mask).
  const sigset_t stop_signals = BlockStopSignals();
  // The lines still queued for the log go out on every way out (before
  // main reports a failure).
  struct FlushLogAtEnd {
    ~FlushLogAtEnd() { web::FlushLog(); }
  } flush_log_at_end;
  std::signal(SIGPIPE, SIG_IGN);
  ServeSettings settings = ParseServeSettings(args, kServeCommand.Usage());

  // The start, in order; what is made here ends in reverse order.
  FitConnectionsToDescriptors(settings.server, settings.worker.jobs);
  PrepareFolders(settings.front_end);
  RefuseEvictingRedis(platform::Utf16ToUtf8(settings.front_end.server_path));
  // Leftover temporary files go at start; old files too when asked. Redis
  // entries expire by themselves.
  std::optional<varnex::CacheSweeper> sweeper;
  if (!platform::IsRedisUrl(settings.front_end.cache_path)) {
    sweeper.emplace(settings.front_end.cache_path, settings.sweep, web::LogLine);
  }
  // With Redis, the pages show the engines of every worker of the site, and
  // a worker in the process shares its figures and suspensions with them.
  std::optional<varnex::SiteEngineView> site_engines;
  std::optional<varnex::SiteEngineReporter> site_report;
  if (const std::string queue = platform::Utf16ToUtf8(settings.front_end.server_path); platform::IsRedisUrl(queue)) {
    site_engines.emplace(queue);
    settings.front_end.site_engines = [&site_engines] { return site_engines->Figures(); };
    if (settings.with_worker) site_report.emplace(queue, settings.worker.engine_stats, settings.worker.engine_health);
  }
  std::unique_ptr<varnex::QueueWorker> worker = StartWorker(settings);
  settings.front_end.worker = worker.get();
  web::SearchFrontEnd front_end(settings.front_end);
  PrepareFrontEnd(front_end, settings.server.default_sort);
  web::WebServer server(settings.server, front_end);
  // Whichever way serving ends, the searches still waiting end before the
  // server that answers them goes (declared after it, this ends first).
  struct AbandonWaits {
    web::SearchFrontEnd& front_end;
    ~AbandonWaits() { front_end.Abandon(); }
  } abandon_waits{front_end};
  const int port = server.Bind();
  if (!IsLoopback(settings.server.host)) {
    web::LogLine("varnex serve: listening on " + settings.server.host +
                 ", which is not a loopback address: other hosts can reach this server");
  }
  if (server.metrics_port() > 0 && !IsLoopback(settings.server.metrics_host)) {
    web::LogLine("varnex serve: metrics on " + settings.server.metrics_host +
                 ", which is not a loopback address: other hosts can read them");
  }

  ServeUntilStopped(settings, worker.get(), front_end, server, port, stop_signals);
  return 0;
}

}  // namespace

const Command kServeCommand = {
    "serve",
    "(--db FILE | --server NAME [--user U] [--database D]) (--cache DIR --server-path DIR | "
    "--redis URL [--redis-prefix NAME] [--cache-expiry DURATION] [--claim-idle DURATION]) "
    "[--system-path DIR] [--listen HOST:PORT] [--jobs N] [--threads N] [--max-age SECONDS] "
    "[--max-connections N] [--max-client-connections N] [--max-waiting N] [--request-timeout SECONDS] "
    "[--idle-timeout SECONDS] [--no-worker] [--keep-done N] [--engine-timeout DURATION] "
    "[--no-engine-suspension] [--admin-token-env NAME] [--cache-max-age AGE] [--cache-max-bytes N] "
    "[--metrics | --metrics-listen HOST:PORT] [--search-limit N] [--trusted-proxy ADDR]... "
    "[--default-sort SORT] [--public-url URL]",
    "serve the search page, /api/search, the engine statistics and the rule tester over HTTP, and run the queue "
    "worker (password from VARNEX_DB_PASSWORD)",
    ServeOptions, RunServe};

}  // namespace tools
