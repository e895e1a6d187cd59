// A site of several machines, as processes on this one: two web nodes
// (`varnex serve --no-worker --redis`) and two workers (`varnex worker
// --redis`) sharing one redis-server of the test's own, searching local
// engines. Requests on both nodes are answered and searched once; a worker
// killed mid-search loses nothing; Redis going away gives 503 and then
// recovers; a bad queue entry goes to the dead letters.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frontends/redis_queue.h"
#include "platform/redis_client.h"
#include "platform/text.h"
#include "results/cache_keys.h"
#include "results/cache_paths.h"
#include "results/cache_store.h"
#include "tests/serve/serve_process.h"
#include "tests/support/local_engine.h"
#include "tests/support/redis_test_cluster.h"
#include "tests/support/redis_test_server.h"
#include "tests/support/rule_database.h"
#include "tests/support/temp_dir.h"

namespace varnex {
namespace {

using namespace std::chrono_literals;
using varnex_test::BodyOf;
using varnex_test::RawClient;
using varnex_test::ServeProcess;
using varnex_test::StatusOf;

// Long enough for any answer here: a guard against a hang, not a measure.
constexpr auto kAnswerLimit = 20s;

class MultiNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = varnex_test::RedisServerMissing()) GTEST_SKIP() << *why;
    varnex_test::RedisServerOptions options;
    options.append_only = true;
    redis_.emplace(options);
    const std::string page = varnex_test::ResultPage({{"http://example.com/1", "One", "First"}});
    // Slow enough that equal requests of both nodes meet while it runs.
    engine_.Serve("/search", {.body = page, .delay = 500ms});
    engine_.Serve("/held", {.body = page, .held = true});
    rules_.Add(varnex_test::PageRule(1, "web", "A", engine_.Url("/search?q=[keyword]"), "utf-8"));
    rules_.Add(varnex_test::PageRule(2, "held", "B", engine_.Url("/held?q=[keyword]"), "utf-8"));
  }

  std::string Program() const { return std::string(VARNEX_BINARY_DIR) + "/tools/varnex"; }

  // A web node on the test's Redis, or on `redis`; returns its port (0 when
  // it did not start).
  int StartNode(const std::string& redis = "") {
    const std::string log = folder_.Join("serve" + std::to_string(nodes_.size()) + ".log");
    nodes_.push_back(std::make_unique<ServeProcess>(
        std::vector<std::string>{Program(), "serve", "--db", rules_.path(), "--redis",
                                 redis.empty() ? redis_->Url() : redis, "--no-worker", "--listen",
                                 "127.0.0.1:0"},
        log));
    return nodes_.back()->AwaitListening();
  }

  ServeProcess& StartWorker(const std::string& redis = "") {
    const std::string log = folder_.Join("worker" + std::to_string(workers_.size()) + ".log");
    workers_.push_back(std::make_unique<ServeProcess>(
        std::vector<std::string>{Program(), "worker", "--db", rules_.path(), "--redis",
                                 redis.empty() ? redis_->Url() : redis, "--jobs", "8"},
        log));
    return *workers_.back();
  }

  static std::string Read(const std::string& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }
  std::string Logs() const {
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
      if (entry.path().extension() == ".log") {
        all += "== " + entry.path().filename().string() + "\n" + Read(entry.path());
      }
    }
    return all;
  }

  static std::string SearchRequest(const std::string& sort, const std::string& keyword) {
    return "GET /api/search?sort=" + sort + "&q=" + keyword + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  }
  // The answer to a GET of `target`.
  static std::string Fetch(int port, const std::string& target) {
    RawClient client(port);
    client.Send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    return client.ReadResponse(kAnswerLimit);
  }

  static std::string Ask(int port, const std::string& sort, const std::string& keyword) {
    RawClient client(port);
    client.Send(SearchRequest(sort, keyword));
    return client.ReadResponse(kAnswerLimit);
  }

  // Requests to the engine for `keyword`.
  size_t Hits(const std::string& keyword) const {
    size_t hits = 0;
    for (const auto& request : engine_.Requests()) {
      hits += request.target.ends_with("q=" + keyword);
    }
    return hits;
  }

  static size_t CountOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
  }

  varnex_test::TempDir folder_;
  varnex_test::LocalEngine engine_;
  varnex_test::RuleDatabase rules_{folder_.Join("rules.db")};
  std::optional<varnex_test::RedisTestServer> redis_;
  std::vector<std::unique_ptr<ServeProcess>> nodes_;
  std::vector<std::unique_ptr<ServeProcess>> workers_;
};

TEST_F(MultiNodeTest, SearchesAskedOnBothNodesAreAnsweredAndSearchedOnce) {
  const int ports[2] = {StartNode(), StartNode()};
  ASSERT_TRUE(ports[0] > 0 && ports[1] > 0) << Logs();
  StartWorker();
  StartWorker();

  const std::vector<std::string> keywords = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta"};
  // Every keyword on both nodes at once.
  std::vector<std::unique_ptr<RawClient>> clients;
  for (const auto& keyword : keywords) {
    for (int port : ports) {
      clients.push_back(std::make_unique<RawClient>(port));
      clients.back()->Send(SearchRequest("web", keyword));
    }
  }
  for (size_t i = 0; i < clients.size(); ++i) {
    const std::string response = clients[i]->ReadResponse(kAnswerLimit);
    SCOPED_TRACE(keywords[i / 2] + " on node " + std::to_string(i % 2));
    EXPECT_EQ(StatusOf(response), 200) << response << Logs();
    EXPECT_NE(BodyOf(response).find("http://example.com/1"), std::string::npos) << response;
  }
  for (const auto& keyword : keywords) EXPECT_EQ(Hits(keyword), 1u) << keyword << "\n" << Logs();
}

TEST_F(MultiNodeTest, AWorkerKilledMidSearchLosesNoRequest) {
  const int port = StartNode();
  ASSERT_GT(port, 0) << Logs();
  ServeProcess& doomed = StartWorker();

  RawClient page(port);
  page.Send(SearchRequest("held", "orphan"));
  ASSERT_TRUE(engine_.AwaitRequests(1)) << Logs();
  // The first worker dies with the search under way; the second takes the
  // request over once its heartbeat has been missing for a second, within
  // the page's wait.
  doomed.Signal(SIGKILL);
  doomed.WaitForExit(10s);
  StartWorker();
  engine_.Release("/held");

  const std::string response = page.ReadResponse(kAnswerLimit);
  EXPECT_EQ(StatusOf(response), 200) << response << Logs();
  EXPECT_NE(BodyOf(response).find("http://example.com/1"), std::string::npos) << response << Logs();
  EXPECT_EQ(Hits("orphan"), 2u);
}

TEST_F(MultiNodeTest, RedisAwayGives503AndTheSiteRecoversWithItsWorkKept) {
  const int port = StartNode();
  ASSERT_GT(port, 0) << Logs();
  StartWorker();
  ASSERT_EQ(StatusOf(Ask(port, "web", "kept")), 200) << Logs();

  // A page waiting when Redis goes away is answered 503, saying why.
  RawClient page(port);
  page.Send(SearchRequest("held", "waiting"));
  ASSERT_TRUE(engine_.AwaitRequests(2)) << Logs();
  redis_->Stop();
  const std::string response = page.ReadResponse(kAnswerLimit);
  EXPECT_EQ(StatusOf(response), 503) << response;
  EXPECT_NE(BodyOf(response).find("cannot be reached"), std::string::npos) << response;
  EXPECT_NE(Ask(port, "web", "meanwhile").find("cannot be reached"), std::string::npos);
  const std::string not_ready = Fetch(port, "/readyz");
  EXPECT_EQ(StatusOf(not_ready), 503) << not_ready;
  EXPECT_EQ(BodyOf(not_ready), "not ready\n") << not_ready;
  // The reason goes to the log (written by a thread of its own: give it a moment).
  for (int i = 0; i < 100 && Logs().find("not ready: redis cannot be reached") == std::string::npos; ++i) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_NE(Logs().find("not ready: redis cannot be reached"), std::string::npos) << Logs();

  // Back with its append-only file: the cache entry written before is there,
  // and new searches are answered again.
  redis_->Start();
  engine_.Release("/held");
  int status = 0;
  for (int i = 0; i < 200 && status != 200; ++i) {
    status = StatusOf(Ask(port, "web", "after"));
    if (status != 200) std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(status, 200) << Logs();
  EXPECT_EQ(StatusOf(Fetch(port, "/readyz")), 200) << Logs();
  const auto store = OpenCacheStore(platform::Utf8ToUtf16(redis_->Url()));
  EXPECT_TRUE(store->Read(CacheEntryKind::kResult, u"web", u"kept"))
      << "the cache entry written before the restart";
  EXPECT_NE(Logs().find("works again"), std::string::npos) << Logs();
}

TEST_F(MultiNodeTest, ABadQueueEntryGoesToTheDeadLettersAndIsReported) {
  ServeProcess& worker = StartWorker();
  platform::RedisClient client(redis_->Address());
  const RedisQueueKeys keys("varnex:");
  EnqueueRequest(client, keys, "not a request");
  long long dead = 0;
  for (int i = 0; i < 200 && dead == 0; ++i) {
    dead = client.Command({"XLEN", keys.dead}).integer;
    if (dead == 0) std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(dead, 1);
  worker.Signal(SIGTERM);
  ASSERT_TRUE(worker.WaitForExit(10s)) << Logs();
  EXPECT_NE(Logs().find("not a request"), std::string::npos) << Logs();
  EXPECT_NE(Logs().find("{queue}:dead"), std::string::npos) << Logs();
}

// A Redis that may evict any key could drop the queue and its consumer
// group: neither a web node nor a worker starts on it, and both say what to
// set.
TEST_F(MultiNodeTest, AnEvictingRedisIsRefusedAtStart) {
  platform::RedisClient client(redis_->Address());
  client.Command({"CONFIG", "SET", "maxmemory-policy", "allkeys-lru"});
  nodes_.push_back(std::make_unique<ServeProcess>(
      std::vector<std::string>{Program(), "serve", "--db", rules_.path(), "--redis", redis_->Url(),
                               "--no-worker", "--listen", "127.0.0.1:0"},
      folder_.Join("serve.log")));
  StartWorker();
  for (ServeProcess* process : {nodes_.back().get(), workers_.back().get()}) {
    std::optional<int> status = process->WaitForExit(kAnswerLimit);
    ASSERT_TRUE(status) << Logs();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << Logs();
  }
  const std::string logs = Logs();
  EXPECT_EQ(CountOf(logs, "maxmemory-policy allkeys-lru"), 2u) << logs;
  EXPECT_NE(logs.find("volatile-lru"), std::string::npos) << logs;
}

// The site on a Redis Cluster of three masters with a replica each: searches
// work, their cache entries are read back, and when the master holding the
// queue is killed, its replica takes over and the site searches again.
TEST_F(MultiNodeTest, ASiteOnARedisClusterOutlivesAKilledMaster) {
  varnex_test::RedisTestCluster cluster;
  const int port = StartNode(cluster.Url());
  ASSERT_GT(port, 0) << Logs();
  StartWorker(cluster.Url());
  for (const char* keyword : {"one", "two", "three"}) {
    const std::string response = Ask(port, "web", keyword);
    ASSERT_EQ(StatusOf(response), 200) << response << Logs();
    EXPECT_NE(BodyOf(response).find("http://example.com/1"), std::string::npos) << response;
  }
  // Both cache entries of a search are on the cluster, in one slot.
  platform::RedisClient client(platform::ParseRedisUrl(cluster.Url()));
  const CacheKeys keys = CacheKeysOf("varnex:", u"web", KeywordFolder(u"two"), KeywordKey(u"two"));
  EXPECT_EQ(client.Command({"EXISTS", keys.result}).integer, 1);
  EXPECT_EQ(client.Command({"EXISTS", keys.keyword}).integer, 1);

  varnex_test::RedisTestServer* queue_master = cluster.ServerOf("varnex:{queue}:requests");
  ASSERT_NE(queue_master, nullptr);
  queue_master->Kill();
  int status = 0;
  for (int i = 0; i < 300 && status != 200; ++i) {
    status = StatusOf(Ask(port, "web", "after" + std::to_string(i)));
    if (status != 200) std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(status, 200) << Logs();
  EXPECT_NE(cluster.ServerOf("varnex:{queue}:requests"), queue_master);
}

// A Redis out of memory that takes no new request is full, not away: the
// page hears which, and the site searches again once there is room.
TEST_F(MultiNodeTest, AFullRedisIsToldApartFromOneThatIsAway) {
  const int port = StartNode();
  ASSERT_GT(port, 0) << Logs();
  StartWorker();
  ASSERT_EQ(StatusOf(Ask(port, "web", "before")), 200) << Logs();
  platform::RedisClient client(redis_->Address());
  client.Command({"CONFIG", "SET", "maxmemory-policy", "noeviction"});
  client.Command({"CONFIG", "SET", "maxmemory", "1"});
  const std::string full = Ask(port, "web", "full");
  EXPECT_EQ(StatusOf(full), 503) << full;
  EXPECT_NE(BodyOf(full).find("the search queue is full now; try again shortly"), std::string::npos) << full;
  client.Command({"CONFIG", "SET", "maxmemory", "0"});
  EXPECT_EQ(StatusOf(Ask(port, "web", "after")), 200) << Logs();
}

}  // namespace
}  // namespace varnex
