// varnex serve: the web front end (search page, JSON answer, rule tester)
// and, unless told otherwise, the queue worker that runs the searches, in one
// process. It stops on SIGINT and SIGTERM within about two seconds: the
// listening socket and idle connections close at once, the searches under
// way are given up (they write nothing) and their requests answered 503.
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "frontends/queue_worker.h"
#include "platform/error.h"
#include "platform/file_system.h"
#include "platform/text.h"
#include "results/cache_sweeper.h"
#include "tools/command_line.h"
#include "tools/varnex/cache_options.h"
#include "tools/varnex/database_options.h"
#include "tools/varnex/commands.h"
#include "web/failure_text.h"
#include "web/search_front_end.h"
#include "web/server_log.h"
#include "web/web_server.h"

namespace tools {
namespace {

constexpr char kSource[] = "varnex serve";
constexpr char kUsage[] =
    "varnex serve (--db FILE | --server NAME [--user U] [--database D]) --cache DIR "
    "--server-path DIR [--system-path DIR] [--listen HOST:PORT] [--jobs N] [--threads N] "
    "[--max-age SECONDS] [--max-connections N] [--max-waiting N] [--request-timeout SECONDS] "
    "[--idle-timeout SECONDS] [--no-worker] [--keep-done N] [--admin-token-env NAME] "
    "[--cache-max-age AGE] [--cache-max-bytes N]";

// Descriptors kept free of connections: the worker's queue and cache files,
// the catalogue, and each search's engine sockets.
constexpr long kReservedDescriptors = 256;
constexpr long kDescriptorsPerSearch = 8;

struct ListenAddress {
  std::string host;
  int port = 0;
};

int ParseNumber(const std::string& option, const std::string& text, int min, int max) {
  size_t used = 0;
  int value = 0;
  try {
    value = std::stoi(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != text.size() || value < min || value > max) {
    UsageError(option + " needs a number from " + std::to_string(min) + " to " +
               std::to_string(max) + ", not \"" + text + "\"");
  }
  return value;
}

// "127.0.0.1:8080", "[::1]:8080", "localhost:0" (0: any free port).
ListenAddress ParseListen(const std::string& text) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) UsageError("--listen needs HOST:PORT");
  ListenAddress address;
  address.host = text.substr(0, colon);
  if (address.host.size() > 2 && address.host.front() == '[' && address.host.back() == ']') {
    address.host = address.host.substr(1, address.host.size() - 2);
  }
  address.port = ParseNumber("--listen", text.substr(colon + 1), 0, 65535);
  return address;
}

bool IsLoopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host.starts_with("127.");
}

// The cache root must exist; its folders data and keyword are made when
// missing, since searches create only the last level below them.
void PrepareCacheRoot(const std::u16string& root) {
  if (!platform::FolderExists(root)) {
    throw platform::Error(platform::kPathNotFound, kSource,
                          "the cache folder " + platform::Utf16ToUtf8(root) + " does not exist");
  }
  platform::CreateFolder(root + u"/data");
  platform::CreateFolder(root + u"/keyword");
}

void RequireFolder(const std::u16string& path, const char* option) {
  if (!platform::FolderExists(path)) {
    throw platform::Error(platform::kPathNotFound, kSource,
                          std::string(option) + " " + platform::Utf16ToUtf8(path) +
                              " is not a folder");
  }
}

std::string AdminToken(const CommandLine& line) {
  auto name = line.Value("--admin-token-env");
  if (!name) return "";
  const char* token = std::getenv(name->c_str());
  if (token == nullptr || *token == '\0') {
    throw platform::Error(platform::kInvalidArgument, kSource,
                          "--admin-token-env names " + *name +
                              ", which holds no token; set it or leave the option out");
  }
  return token;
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

// Blocks SIGINT and SIGTERM in the calling thread and in every thread it
// starts later, so that only SignalWatcher takes them; returns the set.
sigset_t BlockStopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

// A thread that waits for SIGINT or SIGTERM and then calls `on_signal`
// (which stops the server and the worker). The destructor ends the wait if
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
    sigwait(&signals_, &signal_number);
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
    throw platform::Error(platform::kDeviceIOError, kSource, web::DescribeFailure(failure));
  }
}

}  // namespace

int RunServe(const std::vector<std::string>& args) {
  // Block the signals before anything else, so that a signal at any moment
  // is taken by the watcher (the threads started later inherit the mask).
  const sigset_t stop_signals = BlockStopSignals();
  std::signal(SIGPIPE, SIG_IGN);

  std::set<std::string> options = DatabaseOptionNames();
  options.insert({"--cache", "--server-path", "--system-path", "--listen", "--jobs", "--threads",
                  "--max-age", "--admin-token-env", "--max-connections", "--max-waiting",
                  "--request-timeout", "--idle-timeout", "--keep-done"});
  AddCacheSweepOptionNames(options);
  CommandLine line(args, options, {"--no-worker"});
  line.ExpectPositional(0, 0, kUsage);
  auto cache = line.Value("--cache");
  auto server_path = line.Value("--server-path");
  if (!cache || !server_path) UsageError(std::string("usage: ") + kUsage);

  web::FrontEndSettings settings;
  settings.database = DatabaseSettingsFrom(line);
  settings.cache_path = platform::Utf8ToUtf16(*cache);
  settings.server_path = platform::Utf8ToUtf16(*server_path);
  settings.system_path = platform::Utf8ToUtf16(line.ValueOr("--system-path", ""));
  settings.max_age =
      std::chrono::seconds(ParseNumber("--max-age", line.ValueOr("--max-age", "0"), 0, 86400 * 365));
  ListenAddress address = ParseListen(line.ValueOr("--listen", "127.0.0.1:8080"));
  const int default_threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  int jobs = ParseNumber("--jobs", line.ValueOr("--jobs", std::to_string(varnex::kDefaultJobs)), 1,
                         4096);
  int threads = ParseNumber("--threads", line.ValueOr("--threads", std::to_string(default_threads)),
                            1, 256);
  bool with_worker = !line.Has("--no-worker");

  web::WebServerOptions server_options;
  server_options.host = address.host;
  server_options.port = address.port;
  server_options.threads = threads;
  server_options.admin_token = AdminToken(line);
  server_options.max_connections = static_cast<size_t>(
      ParseNumber("--max-connections", line.ValueOr("--max-connections", "10000"), 1, 1000000));
  server_options.max_waiting = static_cast<size_t>(
      ParseNumber("--max-waiting", line.ValueOr("--max-waiting", "1024"), 0, 1000000));
  server_options.request_timeout = std::chrono::seconds(
      ParseNumber("--request-timeout", line.ValueOr("--request-timeout", "10"), 1, 3600));
  server_options.idle_timeout = std::chrono::seconds(
      ParseNumber("--idle-timeout", line.ValueOr("--idle-timeout", "15"), 1, 3600));
  // Without a worker here, Agent holds a blocking thread per search.
  server_options.blocking_threads = with_worker ? 4 : 64;
  const size_t room = ConnectionRoom(jobs);
  if (room < server_options.max_connections) {
    web::LogLine("varnex serve: the descriptor limit leaves room for " + std::to_string(room) +
                 " connections, fewer than --max-connections " +
                 std::to_string(server_options.max_connections));
    if (room == 0) {
      throw platform::Error(platform::kInvalidArgument, kSource,
                            "the descriptor limit leaves no room for connections; raise it "
                            "(ulimit -n) or lower --jobs");
    }
    server_options.max_connections = room;
  }

  PrepareCacheRoot(settings.cache_path);
  // Leftover temporary files go at start; old files too when asked.
  varnex::CacheSweeper sweeper(settings.cache_path, CacheSweepOptionsFrom(line), web::LogLine);
  RequireFolder(settings.server_path, "--server-path");
  if (!settings.system_path.empty()) RequireFolder(settings.system_path, "--system-path");

  std::optional<varnex::QueueWorker> worker;
  if (with_worker) {
    varnex::QueueWorkerOptions worker_options;
    worker_options.database = settings.database;
    worker_options.cache_path = settings.cache_path;
    worker_options.server_path = settings.server_path;
    worker_options.jobs = jobs;
    worker_options.kept_done_files =
        ParseNumber("--keep-done", line.ValueOr("--keep-done", std::to_string(varnex::kDefaultKeptDoneFiles)),
                    0, 1000000);
    worker_options.report = [](const std::string& text) { web::LogLine("queue: " + text); };
    worker.emplace(std::move(worker_options));
    settings.worker = &*worker;
  }

  web::SearchFrontEnd front_end(settings);
  front_end.PrepareSegmenter();
  // A catalogue that cannot be read now may be back later (a database
  // server restarting): say so, and serve.
  try {
    if (front_end.EnabledSorts().empty()) {
      web::LogLine("varnex serve: no rule of the catalogue is enabled");
    }
  } catch (const platform::Error& error) {
    web::LogLine("varnex serve: the catalogue cannot be read now: " + error.ToString());
  }

  web::WebServer server(server_options, front_end);
  int port = server.Bind();
  if (!IsLoopback(address.host)) {
    web::LogLine("varnex serve: listening on " + address.host +
                 ", which is not a loopback address: other hosts can reach this server");
  }

  // From here on every thread is owned by an object that joins it, on every
  // path, an exception included: declared after the server and the worker
  // that they use, they end before them, the watcher first.
  std::optional<WorkerThread> worker_thread;
  if (worker) worker_thread.emplace(*worker, server);
  SignalWatcher watcher(stop_signals, [&] {
    if (worker) worker->Abandon();
    server.Stop();
  });

  std::string host_in_url = address.host.find(':') != std::string::npos
                                ? "[" + address.host + "]" : address.host;
  std::printf("listening on http://%s:%d/\n", host_in_url.c_str(), port);
  std::fflush(stdout);
  web::LogLine("varnex serve: listening on http://" + host_in_url + ":" + std::to_string(port) +
               "/ (worker " + (with_worker ? "on" : "off") + ", admin pages " +
               (server_options.admin_token.empty() ? "off" : "on") + ")");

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
  return 0;
}

}  // namespace tools
