// Throughput of `varnex worker --once`: searches per second over a queue of
// 10,000 lines, each a keyword of its own, against three local engines (one
// fast_engine process, paths /a /b /c) that answer at once, with the cache
// on a disk. The time runs from the worker's start to its end: reading the
// queue, the searches, the cache files and the progress file.
//
//   VARNEX_BENCH_FOLDER=/var/tmp build/bench/worker_bench
//   VARNEX_PROGRAM=/other/build/tools/varnex build/bench/worker_bench   (another build)
//
//   BM_WorkerOnce   searches_per_s, and errors: a worker that failed, or a
//                   result cache file missing at the end
//
// Environment:
//   VARNEX_BENCH_FOLDER     where the queue and the cache go (default /var/tmp);
//                           a memory file system is refused, since the point is
//                           what the disk costs
//   VARNEX_BENCH_LINES      queue lines (default 10000)
//   VARNEX_WORKER_OPTIONS   more options for varnex worker, split on spaces
//   VARNEX_PROGRAM          the varnex program (default: the one of this build)
//
// Failure: a program that does not start skips the benchmark with a message.
// Threads: the benchmark's own; the worker and the engine are processes.
#include <benchmark/benchmark.h>
#include <linux/magic.h>
#include <sys/vfs.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/child_process.h"
#include "platform/file_system.h"
#include "platform/text.h"
#include "results/cache_paths.h"
#include "tests/support/rule_database.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using varnex_bench::Child;
using varnex_bench::Clock;

fs::path BenchParent() {
  const char* folder = std::getenv("VARNEX_BENCH_FOLDER");
  return folder != nullptr ? fs::path(folder) : fs::path("/var/tmp");
}

bool OnMemoryFileSystem(const fs::path& folder) {
  struct statfs info;
  return statfs(folder.c_str(), &info) == 0 && info.f_type == TMPFS_MAGIC;
}

std::u16string Keyword(int line) { return u"key" + platform::DecimalText(line); }

void BM_WorkerOnce(benchmark::State& state) {
  const int lines = varnex_bench::EnvInt("VARNEX_BENCH_LINES", 10000);
  if (OnMemoryFileSystem(BenchParent())) {
    state.SkipWithError(("VARNEX_BENCH_FOLDER " + BenchParent().string() + " is a memory file system").c_str());
    return;
  }
  varnex_test::TempDir dir(BenchParent());
  std::optional<Child> engine;
  std::string port;
  try {
    engine.emplace(std::vector<std::string>{(varnex_bench::ProgramFolder() / "fast_engine").string(), "--port",
                                            "0", "--delay-ms", "0", "--threads", "2"},
                   dir.Join("engine.log"));
    port = engine->WaitForLine("port ");
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
    return;
  }
  varnex_test::RuleDatabase rules(dir.Join("rules.db"));
  for (int i = 0; i < 3; ++i) {
    const std::string url = "http://127.0.0.1:" + port + "/" + static_cast<char>('a' + i) + "/search?q=[keyword]";
    rules.Add(varnex_test::PageRule(i + 1, "web", std::string(1, static_cast<char>('A' + i)), url, "utf-8"));
  }
  std::u16string queue;
  for (int line = 0; line < lines; ++line) queue += u"web{k}" + Keyword(line) + u"\r\n";

  int errors = 0;
  double seconds = 0;
  for (auto _ : state) {
    // A fresh queue, progress and cache for each run.
    state.PauseTiming();
    fs::remove_all(dir.path() / "server");
    fs::remove_all(dir.path() / "cache");
    fs::create_directories(dir.path() / "server");
    fs::create_directories(dir.path() / "cache/data");
    fs::create_directories(dir.path() / "cache/keyword");
    platform::WriteUnicodeTextFile(platform::Utf8ToUtf16(dir.Join("server/keyword.dat")), queue);
    std::vector<std::string> args = {varnex_bench::VarnexProgram(), "worker", "--db", rules.path(),
                                     "--server-path", dir.Join("server"), "--cache", dir.Join("cache"),
                                     "--once"};
    for (std::string& option : varnex_bench::SplitOnSpaces(std::getenv("VARNEX_WORKER_OPTIONS"))) {
      args.push_back(option);
    }
    state.ResumeTiming();

    const auto start = Clock::now();
    Child worker(args, dir.Join("worker.log"));
    const int status = worker.Wait();
    const double elapsed = varnex_bench::Ms(Clock::now() - start) / 1e3;
    state.SetIterationTime(elapsed);
    seconds += elapsed;

    state.PauseTiming();
    if (status != 0) ++errors;
    const std::u16string root = platform::Utf8ToUtf16(dir.Join("cache"));
    for (int line = 0; line < lines; line += 97) {
      if (!fs::exists(platform::Utf16ToUtf8(varnex::CachePathsFor(root, u"web", Keyword(line)).result_file))) {
        ++errors;
      }
    }
    state.ResumeTiming();
  }
  state.counters["searches_per_s"] = static_cast<double>(lines) * static_cast<double>(state.iterations()) / seconds;
  state.counters["errors"] = errors;
}
BENCHMARK(BM_WorkerOnce)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
