// varnex worker: works through the request queue that pages append to, one
// search per line, until SIGINT or SIGTERM (or, with --once, until the queue
// is empty).
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <optional>

#include "frontends/queue_worker.h"
#include "platform/redis_client.h"
#include "platform/text.h"
#include "results/cache_sweeper.h"
#include "tools/command_line.h"
#include "tools/varnex/cache_options.h"
#include "tools/varnex/commands.h"
#include "tools/varnex/database_options.h"
#include "tools/varnex/redis_options.h"
#include "tools/varnex/worker_options.h"

namespace tools {
namespace {

// The worker that SIGINT and SIGTERM stop; set while it runs.
std::atomic<varnex::QueueWorker*> running_worker{nullptr};

void StopOnSignal(int) {
  if (varnex::QueueWorker* worker = running_worker.load()) worker->Stop();
}

std::vector<Option> WorkerOptions() {
  static constexpr Option kOnce[] = {{"--once", "", "work through what is queued, then end"}};
  return JoinOptions(
      {kDatabaseOptions, kWorkerOptions, kRedisOptions, kCacheExpiryOption, kClaimIdleOption, kOnce, kCacheSweepOptions});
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
  varnex::QueueWorker worker(std::move(options));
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
    "[--cache-max-age AGE] [--cache-max-bytes N]",
    "work through DIR/keyword.dat (or the Redis queue), one search per line, up to N at once (default 256), "
    "until SIGINT or SIGTERM, or with --once until the queue is empty; keeps the newest "
    "N finished queue files (default 20)",
    WorkerOptions, RunWorker};

}  // namespace tools
