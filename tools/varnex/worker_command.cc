// varnex worker: works through the request queue that pages append to, one
// search per line, until SIGINT or SIGTERM (or, with --once, until the queue
// is empty).
#include <signal.h>

#include <atomic>
#include <charconv>
#include <cstdio>

#include "frontends/queue_worker.h"
#include "platform/text.h"
#include "results/cache_sweeper.h"
#include "tools/command_line.h"
#include "tools/varnex/cache_options.h"
#include "tools/varnex/commands.h"
#include "tools/varnex/database_options.h"

namespace tools {
namespace {

const std::string kUsage = std::string("varnex worker ") + kDatabaseOptionsUsage +
                           " --server-path DIR --cache DIR [--jobs N] [--keep-done N] [--once] " +
                           kCacheSweepUsage;

// The worker that SIGINT and SIGTERM stop; set while it runs.
std::atomic<varnex::QueueWorker*> running_worker{nullptr};

void StopOnSignal(int) {
  if (varnex::QueueWorker* worker = running_worker.load()) worker->Stop();
}

int CountFrom(const std::string& option, const std::string& text, int least) {
  int count = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (error != std::errc() || end != text.data() + text.size() || count < least) {
    UsageError(option + " needs a whole number of at least " + std::to_string(least) + ", not \"" +
               text + "\"");
  }
  return count;
}

}  // namespace

int RunWorker(const std::vector<std::string>& args) {
  std::set<std::string> value_options = DatabaseOptionNames();
  value_options.insert({"--server-path", "--cache", "--jobs", "--keep-done"});
  AddCacheSweepOptionNames(value_options);
  CommandLine line(args, value_options, {"--once"});
  line.ExpectPositional(0, 0, kUsage);
  auto server_path = line.Value("--server-path");
  auto cache = line.Value("--cache");
  if (!server_path || !cache) UsageError("usage: " + kUsage);

  varnex::QueueWorkerOptions options;
  options.database = DatabaseSettingsFrom(line);
  options.server_path = platform::Utf8ToUtf16(*server_path);
  options.cache_path = platform::Utf8ToUtf16(*cache);
  if (auto jobs = line.Value("--jobs")) options.jobs = CountFrom("--jobs", *jobs, 1);
  if (auto kept = line.Value("--keep-done")) options.kept_done_files = CountFrom("--keep-done", *kept, 0);
  options.once = line.Has("--once");
  options.report = [](const std::string& message) {
    std::fprintf(stderr, "varnex worker: %s\n", message.c_str());
  };
  // Leftover temporary files go at start; old files too when asked.
  varnex::CacheSweeper sweeper(options.cache_path, CacheSweepOptionsFrom(line), options.report);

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

}  // namespace tools
