// Watching a site of several machines, as processes on this one: a worker
// with --metrics-listen serves /metrics, /healthz and /readyz; a web node
// without a worker shows the engine figures of the site's workers, one row
// and series per Sort and engine; a suspension decided by one worker holds
// in another. One redis-server of the test's own, local engines.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/serve/serve_process.h"
#include "tests/support/local_engine.h"
#include "tests/support/metrics_exposition.h"
#include "tests/support/redis_test_server.h"
#include "tests/support/rule_database.h"
#include "tests/support/temp_dir.h"

namespace varnex {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using varnex_test::BodyOf;
using varnex_test::RawClient;
using varnex_test::ServeProcess;
using varnex_test::StatusOf;

// Guards against a hang, not measures.
constexpr auto kAnswerLimit = 20s;
constexpr auto kSettleLimit = 15s;

class SiteEnginesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = varnex_test::RedisServerMissing()) GTEST_SKIP() << *why;
    redis_.emplace();
    const std::string page = varnex_test::ResultPage({{"http://example.com/1", "One", "First"}});
    engine_.Serve("/ok", {.body = page});
    engine_.Serve("/down", {.body = "busy", .status = 503});
    // One engine name in two Sorts, and an engine that is unwell.
    rules_.Add(varnex_test::PageRule(1, "web", "Alpha", engine_.Url("/ok?q=[keyword]"), "utf-8"));
    rules_.Add(varnex_test::PageRule(2, "news", "Alpha", engine_.Url("/ok?q=[keyword]"), "utf-8"));
    rules_.Add(
        varnex_test::PageRule(3, "down", "Omega", engine_.Url("/down?q=[keyword]"), "utf-8"));
  }

  std::string Program() const { return std::string(VARNEX_BINARY_DIR) + "/tools/varnex"; }

  // A web node without a worker, metrics on its port; returns its port.
  int StartNode() {
    node_ = std::make_unique<ServeProcess>(
        std::vector<std::string>{Program(), "serve", "--db", rules_.path(), "--redis",
                                 redis_->Url(), "--no-worker", "--metrics", "--listen",
                                 "127.0.0.1:0", "--search-limit", "0"},
        folder_.Join("serve.log"));
    return node_->AwaitListening();
  }

  // A worker with its monitoring listener; returns the listener's port.
  int StartWorker() {
    const std::string log = folder_.Join("worker" + std::to_string(workers_.size()) + ".log");
    workers_.push_back(std::make_unique<ServeProcess>(
        std::vector<std::string>{Program(), "worker", "--db", rules_.path(), "--redis",
                                 redis_->Url(), "--jobs", "4", "--metrics-listen", "127.0.0.1:0"},
        log));
    return workers_.back()->AwaitListening(30s, "metrics on http://");
  }

  std::string Logs() const {
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
      if (entry.path().extension() != ".log") continue;
      std::ifstream file(entry.path());
      all += "== " + entry.path().filename().string() + "\n" +
             std::string(std::istreambuf_iterator<char>(file), {});
    }
    return all;
  }

  static std::string Fetch(int port, const std::string& target) {
    RawClient client(port);
    client.Send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    return client.ReadResponse(kAnswerLimit);
  }

  static varnex_test::Exposition Metrics(int port) {
    return varnex_test::ParseExposition(BodyOf(Fetch(port, "/metrics")));
  }

  // Waits until `holds` does; whether it did within kSettleLimit.
  static bool Eventually(const std::function<bool()>& holds) {
    const auto deadline = std::chrono::steady_clock::now() + kSettleLimit;
    while (!holds()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

  size_t DownRequests() const {
    size_t count = 0;
    for (const auto& request : engine_.Requests()) count += request.target.starts_with("/down");
    return count;
  }

  varnex_test::TempDir folder_;
  varnex_test::LocalEngine engine_;
  varnex_test::RuleDatabase rules_{folder_.Join("rules.db")};
  std::optional<varnex_test::RedisTestServer> redis_;
  std::unique_ptr<ServeProcess> node_;
  std::vector<std::unique_ptr<ServeProcess>> workers_;
};

TEST_F(SiteEnginesTest, WorkerIsWatchedAndTheNodeShowsItsEnginesBySort) {
  const int monitor = StartWorker();
  ASSERT_GT(monitor, 0) << Logs();
  const int node = StartNode();
  ASSERT_GT(node, 0) << Logs();
  const std::string health = Fetch(monitor, "/healthz");
  EXPECT_EQ(StatusOf(health), 200);
  EXPECT_EQ(BodyOf(health), "ok\n");
  ASSERT_TRUE(Eventually([&] { return StatusOf(Fetch(monitor, "/readyz")) == 200; })) << Logs();
  EXPECT_EQ(BodyOf(Fetch(monitor, "/readyz")), "ready\n");
  EXPECT_EQ(StatusOf(Fetch(monitor, "/search?q=x")), 404);

  for (const char* search : {"/api/search?sort=web&q=one", "/api/search?sort=news&q=two"}) {
    const std::string answer = Fetch(node, search);
    ASSERT_EQ(StatusOf(answer), 200) << answer << Logs();
  }

  // The worker's own metrics: one series per Sort for the one engine name.
  const varnex_test::Exposition worker = Metrics(monitor);
  EXPECT_TRUE(worker.errors.empty()) << varnex_test::DescribeErrors(worker);
  EXPECT_EQ(worker.Value("varnex_engine_requests_total", {{"sort", "web"}, {"engine", "Alpha"}}),
            1);
  EXPECT_EQ(worker.Value("varnex_engine_requests_total", {{"sort", "news"}, {"engine", "Alpha"}}),
            1);
  EXPECT_EQ(worker.Value("varnex_engine_outcomes_total",
                         {{"sort", "news"}, {"engine", "Alpha"}, {"outcome", "answered"}}),
            1);
  EXPECT_EQ(worker.Value("varnex_worker_up"), 1);
  EXPECT_EQ(worker.Value("varnex_queue_up"), 1);
  EXPECT_EQ(worker.Value("varnex_worker_cache_write_failures_total"), 0);
  EXPECT_FALSE(worker.Value("varnex_searches_started_total"));  // a web node's
  EXPECT_EQ(worker.Value("varnex_engine_suspended", {{"engine", "Alpha"}}), 0);
  EXPECT_GE(worker.ValueOr0("varnex_http_requests_total", {{"route", "readyz"}, {"status", "200"}}),
            1);

  // The node without a worker shows them within a few seconds.
  Json stats;
  ASSERT_TRUE(Eventually([&] {
    stats = Json::parse(BodyOf(Fetch(node, "/api/stats")));
    return stats["engines"].size() == 2;
  })) << stats.dump()
      << Logs();
  EXPECT_EQ(stats["kept"], true);
  for (const Json& row : stats["engines"]) {
    EXPECT_EQ(row["name"], "Alpha");
    EXPECT_EQ(row["answers"], 1) << row.dump();
  }
  EXPECT_EQ(stats["engines"][0]["sort"], "news");
  EXPECT_EQ(stats["engines"][1]["sort"], "web");
  EXPECT_NE(BodyOf(Fetch(node, "/stats")).find("every worker of this site"), std::string::npos);
  const varnex_test::Exposition site = Metrics(node);
  EXPECT_TRUE(site.errors.empty()) << varnex_test::DescribeErrors(site);
  EXPECT_EQ(site.Value("varnex_engine_requests_total", {{"sort", "web"}, {"engine", "Alpha"}}), 1);
  EXPECT_EQ(site.Value("varnex_engine_requests_total", {{"sort", "news"}, {"engine", "Alpha"}}), 1);

  // Without Redis the worker is not ready, and still alive.
  redis_->Stop();
  std::string not_ready;
  EXPECT_TRUE(Eventually([&] {
    not_ready = Fetch(monitor, "/readyz");
    return StatusOf(not_ready) == 503;
  })) << not_ready;
  EXPECT_NE(BodyOf(not_ready).find("not ready: the queue cannot be reached"), std::string::npos)
      << not_ready;
  EXPECT_EQ(StatusOf(Fetch(monitor, "/healthz")), 200);
  EXPECT_EQ(Metrics(monitor).Value("varnex_queue_up"), 0);
}

TEST_F(SiteEnginesTest, ASuspensionDecidedByOneWorkerHoldsInAnother) {
  const int node = StartNode();
  ASSERT_GT(node, 0) << Logs();
  const int first = StartWorker();
  ASSERT_GT(first, 0) << Logs();
  // Three failures in a row suspend Omega in the first worker.
  for (const char* keyword : {"a", "b", "c"}) {
    Fetch(node, std::string("/api/search?sort=down&q=") + keyword);
  }
  ASSERT_EQ(DownRequests(), 3u) << Logs();
  EXPECT_EQ(Metrics(first).Value("varnex_engine_suspended", {{"engine", "Omega"}}), 1);
  // Shared within a tick: the node sees it too.
  Json stats;
  ASSERT_TRUE(Eventually([&] {
    stats = Json::parse(BodyOf(Fetch(node, "/api/stats")));
    return stats["engines"].size() == 1 && stats["engines"][0]["suspended"] == true;
  })) << stats.dump()
      << Logs();
  EXPECT_EQ(Metrics(node).Value("varnex_engine_suspended", {{"engine", "Omega"}}), 1);

  // A second worker, which never asked Omega, takes the next search: it
  // skips the engine.
  workers_.front()->Signal(SIGTERM);
  ASSERT_TRUE(workers_.front()->WaitForExit(kAnswerLimit)) << Logs();
  const int second = StartWorker();
  ASSERT_GT(second, 0) << Logs();
  ASSERT_TRUE(Eventually([&] {
    return Metrics(second).ValueOr0("varnex_engine_suspended", {{"engine", "Omega"}}) == 1;
  })) << Logs();
  const Json answer = Json::parse(BodyOf(Fetch(node, "/api/search?sort=down&q=d")));
  ASSERT_EQ(answer["engines"].size(), 1u) << answer.dump();
  EXPECT_EQ(answer["engines"][0]["failure"], "suspended") << answer.dump();
  EXPECT_EQ(DownRequests(), 3u);
  EXPECT_GT(Metrics(second)
                .Value("varnex_engine_suspended_until_seconds", {{"engine", "Omega"}})
                .value_or(0),
            static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count()));
}

}  // namespace
}  // namespace varnex
