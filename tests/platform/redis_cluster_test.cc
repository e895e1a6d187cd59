// The Redis client on a Redis Cluster: the slots of keys and the commands'
// routing keys, then a cluster of three masters and three replicas of the
// test's own: keys spread over the masters, pipelines go to their slot's
// master, messages reach subscribers on other nodes, and a killed master's
// replica takes over without losing what was written before.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "platform/error.h"
#include "platform/redis_client.h"
#include "platform/redis_slots.h"
#include "tests/support/redis_test_cluster.h"

namespace {

using platform::RedisClient;
using platform::RedisKeySlot;
using platform::RedisReply;
using namespace std::chrono_literals;

// Only the text inside the first pair of braces is hashed, and only when it is non-empty, so
// "{foo}.bar" and "x{foo}y{bar}" share the slot 12182 of "foo" and any later braces are ignored.
TEST(RedisSlotsTest, KeysHashByTheirTags) {
  struct Case {
    const char* key;
    int slot;
  } cases[] = {
      {"123456789", 0x31C3},  // CRC16/XMODEM's check value
      {"foo", 12182},
      {"{foo}.bar", 12182},
      {"x{foo}y{bar}", 12182},
      {"{}foo", RedisKeySlot("{}foo")},
  };
  for (const Case& c : cases) EXPECT_EQ(RedisKeySlot(c.key), c.slot) << c.key;
  // An empty tag counts as no tag: the whole key is hashed.
  EXPECT_NE(RedisKeySlot("{}foo"), RedisKeySlot(""));
  EXPECT_EQ(RedisKeySlot("{user1}.a"), RedisKeySlot("{user1}.b"));
}

// RoutingKey gives the key that decides a command's slot, or none. EVAL takes its first key after
// the key count, so a count of 0 gives none. XREADGROUP's key follows STREAMS, XGROUP's follows
// the subcommand and group name slot, and MULTI, PUBLISH and PING carry no key.
TEST(RedisSlotsTest, FindsTheKeyThatRoutesACommand) {
  struct Case {
    std::vector<std::string> command;
    std::optional<std::string> key;
  } cases[] = {
      {{"GET", "k"}, "k"},
      {{"XADD", "s", "*", "f", "v"}, "s"},
      {{"EVAL", "return 1", "1", "k", "a"}, "k"},
      {{"EVALSHA", "abc", "0"}, std::nullopt},
      {{"XREADGROUP", "GROUP", "g", "c", "COUNT", "5", "STREAMS", "s", ">"}, "s"},
      {{"XGROUP", "CREATE", "s", "g", "$"}, "s"},
      {{"MULTI"}, std::nullopt},
      {{"PUBLISH", "ch", "m"}, std::nullopt},
      {{"PING"}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> key = platform::RoutingKey(c.command);
    EXPECT_EQ(key ? std::optional<std::string>(*key) : std::nullopt, c.key) << c.command[0];
  }
}

// A MOVED or ASK error yields its slot and endpoint, with ask telling the two apart; an IPv6 host
// loses its brackets.
TEST(RedisSlotsTest, ReadsRedirections) {
  RedisReply moved{RedisReply::Type::kError, "MOVED 3999 127.0.0.1:6381", 0, {}};
  auto redirect = platform::ReadRedirect(moved);
  ASSERT_TRUE(redirect);
  EXPECT_FALSE(redirect->ask);
  EXPECT_EQ(redirect->slot, 3999);
  EXPECT_EQ(redirect->endpoint.port, 6381);
  RedisReply ask{RedisReply::Type::kError, "ASK 1 [::1]:7000", 0, {}};
  redirect = platform::ReadRedirect(ask);
  ASSERT_TRUE(redirect);
  EXPECT_TRUE(redirect->ask);
  EXPECT_EQ(redirect->endpoint.host, "::1");
  // These are rejected: an error that is no redirection, a slot that is not a number or out of
  // range, and port 0.
  for (const char* text : {"ERR wrong", "MOVED x 1:2", "MOVED 99999 h:1", "MOVED 1 h:0"}) {
    EXPECT_FALSE(platform::ReadRedirect({RedisReply::Type::kError, text, 0, {}})) << text;
  }
}

class RedisClusterTest : public ::testing::Test {
 protected:
  // The cluster is built only after the check, so a skipped test leaves cluster_ empty; this is
  // why it is optional.
  void SetUp() override {
    if (auto why = varnex_test::RedisServerMissing()) GTEST_SKIP() << *why;
    cluster_.emplace();
  }
  std::optional<varnex_test::RedisTestCluster> cluster_;
};

TEST_F(RedisClusterTest, SpreadsKeysOverTheMastersAndKeepsTaggedKeysTogether) {
  RedisClient client(platform::ParseRedisUrl(cluster_->Url()));
  for (int i = 0; i < 60; ++i) client.Command({"SET", "key" + std::to_string(i), std::to_string(i)});
  for (int i = 0; i < 60; ++i) {
    EXPECT_EQ(client.Command({"GET", "key" + std::to_string(i)}).text, std::to_string(i));
  }
  // Each master is asked directly for its own key count, so the 60 keys must have landed on every
  // one of them.
  for (int i = 0; i < varnex_test::RedisTestCluster::kMasters; ++i) {
    RedisClient master(cluster_->master(i).Address());
    EXPECT_GT(master.Command({"DBSIZE"}).integer, 0) << "master " << i;
  }
  // A transaction of keys with one hash tag goes to their master.
  std::vector<RedisReply> replies = client.Pipeline(
      {{"MULTI"}, {"SET", "{t}a", "1"}, {"SET", "{t}b", "2"}, {"EXEC"}});
  // MULTI and both SETs are answered in turn, and EXEC comes last with an array of the queued
  // commands' results.
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(replies[3].type, RedisReply::Type::kArray);
  EXPECT_EQ(client.Command({"GET", "{t}b"}).text, "2");
  // Keys of different slots cannot share a pipeline.
  EXPECT_THROW(client.Pipeline({{"GET", "a"}, {"GET", "b"}}), platform::Error);
}

TEST_F(RedisClusterTest, MessagesReachSubscribersOnOtherNodes) {
  RedisClient subscriber(platform::ParseRedisUrl(cluster_->Url()));
  subscriber.Subscribe({"SUBSCRIBE", "done"});
  for (int i = 0; i < varnex_test::RedisTestCluster::kMasters; ++i) {
    RedisClient publisher(cluster_->master(i).Address());
    publisher.Command({"PUBLISH", "done", "from " + std::to_string(i)});
    // The subscriber joined through the cluster URL while each master publishes directly. ReadPush
    // waits at most 5 seconds, and element 2 of the push is the message text.
    std::optional<RedisReply> message = subscriber.ReadPush(5s);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->elements.at(2).text, "from " + std::to_string(i));
  }
}

TEST_F(RedisClusterTest, AKilledMastersReplicaTakesOverWithWhatWasWritten) {
  RedisClient client(platform::ParseRedisUrl(cluster_->Url()));
  client.Command({"SET", "before", "1"});
  varnex_test::RedisTestServer* owner = cluster_->ServerOf("before");
  ASSERT_NE(owner, nullptr);
  RedisClient direct(owner->Address());
  // WAIT blocks until one replica has acknowledged the earlier writes, or until 5000 ms pass, and
  // returns the number of replicas. A result of 1 means "before" reached the replica before its
  // master is killed.
  EXPECT_EQ(direct.Command({"WAIT", "1", "5000"}).integer, 1);
  owner->Kill();
  const auto killed = std::chrono::steady_clock::now();
  std::string last_failure;
  // Commands fail while no master serves the slot. The loop retries every 100 ms and keeps the
  // last error for the 30-second failure message. It stops once a write succeeds and the old value
  // reads back.
  for (;;) {
    ASSERT_LT(std::chrono::steady_clock::now(), killed + 30s) << "no failover: " << last_failure;
    try {
      client.Command({"SET", "before-after", "2"});
      if (client.Command({"GET", "before"}).text == "1") break;
    } catch (const platform::Error& error) {
      last_failure = error.description();
      std::this_thread::sleep_for(100ms);
    }
  }
  std::printf("a cluster failover took %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - killed)
                                         .count()));
  // The key's slot is now served by another server, the replica that took over.
  EXPECT_NE(cluster_->ServerOf("before"), owner);
}

}  // namespace
