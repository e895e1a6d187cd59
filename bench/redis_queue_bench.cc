// The queue on Redis, against local engines (one fast_engine process) that
// answer after 100 ms and a redis-server of the benchmark's own:
//
//   BM_RedisWorkers/N   N `varnex worker --redis` processes (each --jobs J)
//                       work through a stream of distinct requests; counters
//                       searches_per_s, redis_ops_per_search (INFO
//                       commandstats calls over the run, per search, the
//                       calls inside the scripts included: the reads,
//                       leases, cache writes, completions, acks) and
//                       redis_sent_per_search (the commands the workers
//                       send: those calls less the ones only the scripts
//                       make); the XADD of each request (one a page) and the
//                       benchmark's own XLEN polls are not counted
//   BM_PageLatency/R    one `varnex serve` with its worker in the process,
//                       the queue and cache in folders (R=0) or on Redis
//                       (R=1); one page request at a time, each a new
//                       keyword; counters p50_ms and p99_ms
//
//   build/bench/redis_queue_bench
//
// Environment:
//   VARNEX_BENCH_SEARCHES   requests in the stream (default 2000)
//   VARNEX_BENCH_JOBS       --jobs of each worker (default 32)
//   VARNEX_BENCH_REQUESTS   page requests per latency run (default 200)
//   VARNEX_PROGRAM          the varnex program (default: the one of this build)
//
// Failure: no redis-server, or a program that does not start, skips the
// benchmark with a message. Threads: the benchmark's own; the rest are
// processes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/child_process.h"
#include "frontends/redis_queue.h"
#include "platform/redis_client.h"
#include "tests/serve/serve_process.h"
#include "tests/support/redis_test_server.h"
#include "tests/support/rule_database.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using varnex_bench::Child;
using varnex_bench::Clock;

constexpr int kEngineDelayMs = 100;

// The engine and the catalogue of one rule that asks it.
struct Site {
  varnex_test::TempDir dir;
  std::optional<Child> engine;
  std::optional<varnex_test::RuleDatabase> rules;

  // An error text, or empty when the site is up.
  std::string Start() {
    try {
      engine.emplace(std::vector<std::string>{(varnex_bench::ProgramFolder() / "fast_engine").string(),
                                              "--port", "0", "--delay-ms", std::to_string(kEngineDelayMs),
                                              "--threads", "4"},
                     dir.Join("engine.log"));
      const std::string port = engine->WaitForLine("port ");
      rules.emplace(dir.Join("rules.db"));
      rules->Add(varnex_test::PageRule(1, "web", "A", "http://127.0.0.1:" + port + "/a/search?q=[keyword]",
                                       "utf-8"));
    } catch (const std::exception& error) {
      return error.what();
    }
    return "";
  }
};

// The calls of every command so far, from INFO commandstats: all of them,
// and those a client sends (not the ones that only the system's scripts
// make), without the benchmark's XLEN and INFO.
struct CommandCalls {
  long long all = 0;
  long long sent = 0;
};
CommandCalls CountCalls(platform::RedisClient& client) {
  static const std::vector<std::string> kOnlyInScripts = {
      "cmdstat_set:", "cmdstat_get:", "cmdstat_del:", "cmdstat_publish:", "cmdstat_xack:",
      "cmdstat_xdel:", "cmdstat_xpending:", "cmdstat_xclaim:", "cmdstat_pexpire:"};
  std::istringstream info(client.Command({"INFO", "commandstats"}).text);
  CommandCalls calls;
  for (std::string line; std::getline(info, line);) {
    const size_t at = line.find("calls=");
    if (!line.starts_with("cmdstat_") || at == std::string::npos) continue;
    if (line.starts_with("cmdstat_xlen:") || line.starts_with("cmdstat_info:")) continue;
    const long long count = std::stoll(line.substr(at + 6));
    calls.all += count;
    const bool scripted = std::any_of(kOnlyInScripts.begin(), kOnlyInScripts.end(),
                                      [&](const std::string& name) { return line.starts_with(name); });
    if (!scripted) calls.sent += count;
  }
  return calls;
}

void BM_RedisWorkers(benchmark::State& state) {
  if (auto why = varnex_test::RedisServerMissing()) {
    state.SkipWithError(why->c_str());
    return;
  }
  const int searches = varnex_bench::EnvInt("VARNEX_BENCH_SEARCHES", 2000);
  const int jobs = varnex_bench::EnvInt("VARNEX_BENCH_JOBS", 32);
  Site site;
  if (std::string error = site.Start(); !error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  varnex_test::RedisTestServer redis;
  platform::RedisClient client(redis.Address());
  const varnex::RedisQueueKeys keys("varnex:");
  double seconds = 0;
  long long operations = 0, sent = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::vector<std::string>> adds;
    for (int i = 0; i < searches; ++i) {
      adds.push_back({"XADD", keys.requests, "*", "request",
                      "web{k}r" + std::to_string(round) + "k" + std::to_string(i)});
    }
    client.Pipeline(adds);
    ++round;
    const CommandCalls calls_before = CountCalls(client);
    state.ResumeTiming();

    const auto start = Clock::now();
    std::vector<std::unique_ptr<Child>> workers;
    for (int i = 0; i < state.range(0); ++i) {
      workers.push_back(std::make_unique<Child>(
          std::vector<std::string>{varnex_bench::VarnexProgram(), "worker", "--db", site.rules->path(),
                                   "--redis", redis.Url(), "--jobs", std::to_string(jobs)},
          site.dir.Join("worker.log")));
    }
    // Done when every entry is acknowledged (and so removed).
    while (client.Command({"XLEN", keys.requests}).integer > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double elapsed = varnex_bench::Ms(Clock::now() - start) / 1e3;
    state.SetIterationTime(elapsed);
    seconds += elapsed;

    state.PauseTiming();
    const CommandCalls calls_after = CountCalls(client);
    operations += calls_after.all - calls_before.all;
    sent += calls_after.sent - calls_before.sent;
    workers.clear();
    state.ResumeTiming();
  }
  const double total = static_cast<double>(searches) * static_cast<double>(state.iterations());
  state.counters["searches_per_s"] = total / seconds;
  state.counters["redis_ops_per_search"] = static_cast<double>(operations) / total;
  state.counters["redis_sent_per_search"] = static_cast<double>(sent) / total;
}
BENCHMARK(BM_RedisWorkers)->Arg(1)->Arg(2)->Arg(4)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PageLatency(benchmark::State& state) {
  const bool on_redis = state.range(0) == 1;
  if (auto why = varnex_test::RedisServerMissing(); why && on_redis) {
    state.SkipWithError(why->c_str());
    return;
  }
  const int requests = varnex_bench::EnvInt("VARNEX_BENCH_REQUESTS", 200);
  Site site;
  if (std::string error = site.Start(); !error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::optional<varnex_test::RedisTestServer> redis;
  std::vector<std::string> args = {varnex_bench::VarnexProgram(), "serve", "--db", site.rules->path(),
                                   "--listen", "127.0.0.1:0"};
  if (on_redis) {
    redis.emplace();
    args.insert(args.end(), {"--redis", redis->Url()});
  } else {
    fs::create_directories(site.dir.Join("cache"));
    fs::create_directories(site.dir.Join("queue"));
    args.insert(args.end(), {"--cache", site.dir.Join("cache"), "--server-path", site.dir.Join("queue")});
  }
  std::optional<Child> serve;
  int port = 0;
  try {
    serve.emplace(args, site.dir.Join("serve.log"));
    port = std::stoi(serve->WaitForLine("listening on http://127.0.0.1:"));
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
    return;
  }
  std::vector<double> latencies;
  int errors = 0;
  int round = 0;
  for (auto _ : state) {
    for (int i = 0; i < requests; ++i) {
      const std::string keyword = "p" + std::to_string(round) + "k" + std::to_string(i);
      const auto start = Clock::now();
      varnex_test::RawClient page(port);
      page.Send("GET /api/search?sort=web&q=" + keyword + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
      const std::string response = page.ReadResponse(std::chrono::seconds(10));
      latencies.push_back(varnex_bench::Ms(Clock::now() - start));
      if (varnex_test::StatusOf(response) != 200) ++errors;
    }
    ++round;
  }
  std::sort(latencies.begin(), latencies.end());
  auto at = [&](double share) { return latencies[static_cast<size_t>(share * (latencies.size() - 1))]; };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p99_ms"] = at(0.99);
  state.counters["errors"] = errors;
}
BENCHMARK(BM_PageLatency)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
