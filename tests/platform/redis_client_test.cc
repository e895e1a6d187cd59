/*
 * Tests ParseRedisUrl, RedisAddress and RedisClient. The URL tests check parsing, defaults and a
 * round trip through ToUrl. They check that errors name the problem, and that a password comes
 * only from the environment variable and never shows in URLs, strings or errors. The client tests
 * start real servers through RedisTestServer and are skipped when none can run. They cover
 * binary-safe commands, error replies and database selection. They also cover reconnecting after a
 * restart, logging in by password and user, publish and subscribe, the eviction policy check and
 * following a sentinel failover.
 */
#include "platform/redis_client.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "platform/error.h"
#include "tests/support/loopback_port.h"
#include "tests/support/redis_test_server.h"

namespace {

using platform::Error;
using platform::ParseRedisUrl;
using platform::RedisAddress;
using platform::RedisClient;
using platform::RedisReply;
using namespace std::chrono_literals;

// Sets or clears the password variable for one test.
class PasswordVariable {
 public:
  // A null value unsets the variable, so parsing sees no password. The destructor always unsets
  // it, so nothing carries into the next test.
  explicit PasswordVariable(const char* value) {
    if (value) {
      setenv(platform::kRedisPasswordVariable, value, 1);
    } else {
      unsetenv(platform::kRedisPasswordVariable);
    }
  }
  ~PasswordVariable() { unsetenv(platform::kRedisPasswordVariable); }
};

TEST(RedisUrlTest, ReadsGoodAddresses) {
  PasswordVariable none(nullptr);
  // The cases show the defaults: port 6379, database 0, prefix "varnex:" and expiry 86400. The
  // query parameters override prefix and expiry, and an empty prefix is allowed. An IPv6 host is
  // stored without its brackets.
  struct Case {
    const char* url;
    const char* host;
    int port;
    int database;
    const char* prefix;
    long long expiry;
  } cases[] = {
      {"redis://localhost", "localhost", 6379, 0, "varnex:", 86400},
      {"redis://10.0.0.5:7000", "10.0.0.5", 7000, 0, "varnex:", 86400},
      {"redis://cache.example:6380/3", "cache.example", 6380, 3, "varnex:", 86400},
      {"redis://h:1/", "h", 1, 0, "varnex:", 86400},
      {"redis://[::1]:6390/2", "::1", 6390, 2, "varnex:", 86400},
      {"redis://h/1?prefix=site-b:&expiry=60", "h", 6379, 1, "site-b:", 60},
      {"redis://h?expiry=3600&prefix=", "h", 6379, 0, "", 3600},
      {"redis://h?prefix=a.b_c:D-9", "h", 6379, 0, "a.b_c:D-9", 86400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    RedisAddress address = ParseRedisUrl(c.url);
    EXPECT_EQ(address.host, c.host);
    EXPECT_EQ(address.port, c.port);
    EXPECT_EQ(address.database, c.database);
    EXPECT_EQ(address.key_prefix, c.prefix);
    EXPECT_EQ(address.cache_expiry.count(), c.expiry);
    EXPECT_TRUE(address.password.empty());
    // The URL written back reads as the same address.
    RedisAddress again = ParseRedisUrl(address.ToUrl());
    EXPECT_EQ(again.ToString(), address.ToString());
    EXPECT_EQ(again.key_prefix, address.key_prefix);
    EXPECT_EQ(again.cache_expiry, address.cache_expiry);
  }
  // ToString puts the brackets back around an IPv6 host.
  EXPECT_EQ(ParseRedisUrl("redis://[::1]:6390/2").ToString(), "[::1]:6390/2");
}

TEST(RedisUrlTest, ReadsUsersAndSentinels) {
  PasswordVariable none(nullptr);
  struct Case {
    const char* url;
    const char* user;
    const char* master;
    // For sentinels the default port is 26379. The master name follows the first slash and the
    // database the second; a user comes before "@".
    const char* shown;  // ToString()
  } cases[] = {
      {"redis://site-a@h:7000/2", "site-a", "", "h:7000/2"},
      {"redis-sentinel://s1/main", "", "main", "main via sentinels s1:26379/0"},
      {"redis-sentinel://s1:5000,[::1],s3:5002/main/3?prefix=b:", "", "main",
       "main via sentinels s1:5000,[::1]:26379,s3:5002/3"},
      {"redis-sentinel://worker@s1:5000/main.1", "worker", "main.1", "main.1 via sentinels s1:5000/0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    RedisAddress address = ParseRedisUrl(c.url);
    EXPECT_EQ(address.user, c.user);
    EXPECT_EQ(address.master_name, c.master);
    EXPECT_EQ(address.ToString(), c.shown);
    RedisAddress again = ParseRedisUrl(address.ToUrl());
    EXPECT_EQ(again.ToString(), address.ToString());
    EXPECT_EQ(again.user, address.user);
    EXPECT_EQ(again.key_prefix, address.key_prefix);
  }
  // IsRedisUrl also accepts the sentinel scheme, given as UTF-16 text.
  EXPECT_TRUE(platform::IsRedisUrl(u"redis-sentinel://s/m"));
}

TEST(RedisUrlTest, RefusesBadAddressesSayingWhy) {
  struct Case {
    const char* url;
    const char* says;
  } cases[] = {
      {"http://h:6379", "redis://"},
      {"redis://", "no host"},
      {"redis://:6379", "no host"},
      {"redis://h:0", "port"},
      {"redis://h:65536", "port"},
      {"redis://h:", "port"},
      {"redis://h:12ab", "port"},
      {"redis://h/x", "database"},
      {"redis://h/-1", "database"},
      {"redis://h/100000", "database"},
      {"redis://user:secret@h:6379", "VARNEX_REDIS_PASSWORD"},
      {"redis://:secret@h", "VARNEX_REDIS_PASSWORD"},
      // A password holding what ends a host still never shows.
      {"redis://:secret/x@h:6379", ""},
      {"redis://user:secret#x@h", ""},
      {"redis://user:secret?x@h", ""},
      {"redis://h?prefix={site}", "prefix"},
      {"redis://h?prefix=a%20b", "prefix"},
      {"redis://h?prefix=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "64"},
      {"redis://h?expiry=0", "expiry"},
      {"redis://h?expiry=1d", "expiry"},
      {"redis://h?expiry=5&expiry=6", "twice"},
      {"redis://h?db=2", "unknown parameter"},
      {"redis://h?prefix", "="},
      {"redis://h#x", "fragment"},
      {"redis://[::1", "]"},
      {"redis://us er@h", "user name"},
      {"redis://a,b:1", "host"},
      {"redis-sentinel://s1:26379", "master name"},
      {"redis-sentinel://s1,/m", "no host"},
      {"redis-sentinel://s1/m{x}", "master name"},
      {"redis-sentinel://u:secret@s1/m", "VARNEX_REDIS_PASSWORD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    try {
      ParseRedisUrl(c.url);
      ADD_FAILURE() << "accepted";
    } catch (const Error& error) {
      EXPECT_EQ(error.number(), platform::kInvalidArgument);
      EXPECT_NE(error.description().find(c.says), std::string::npos) << error.description();
      // Checked for every case, including those whose password holds characters that end a host.
      EXPECT_EQ(error.description().find("secret"), std::string::npos) << error.description();
    }
  }
}

TEST(RedisUrlTest, PasswordComesFromTheEnvironmentAndNeverShows) {
  PasswordVariable password("hunter2");
  RedisAddress address = ParseRedisUrl("redis://h:7/1");
  // The password is read from the environment when the URL is parsed.
  EXPECT_EQ(address.password, "hunter2");
  EXPECT_EQ(address.ToUrl().find("hunter2"), std::string::npos);
  EXPECT_EQ(address.ToString().find("hunter2"), std::string::npos);
}

TEST(RedisUrlTest, TellsUrlsFromFolders) {
  EXPECT_TRUE(platform::IsRedisUrl("redis://h"));
  EXPECT_TRUE(platform::IsRedisUrl(u"redis://h:1/2"));
  EXPECT_FALSE(platform::IsRedisUrl("/var/cache/varnex"));
  // A single slash after the scheme is not a URL.
  EXPECT_FALSE(platform::IsRedisUrl(u"redis:/h"));
  EXPECT_FALSE(platform::IsRedisUrl(u""));
}

class RedisClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // RedisServerMissing gives a reason when no server can be started; the test is skipped rather
    // than failed.
    if (auto why = varnex_test::RedisServerMissing()) GTEST_SKIP() << *why;
  }
};

TEST_F(RedisClientTest, CommandsCarryBinaryValues) {
  varnex_test::RedisTestServer server;
  RedisClient client(server.Address());
  // Value and key hold NUL, CR LF, quotes and bytes above 0x7F. The explicit length of 8 keeps
  // everything after the embedded NUL.
  const std::string value("\xFF\xFE" "a\0b\r\n\x80", 8);
  const std::string key("k\0ey \"x\"", 8);
  EXPECT_EQ(client.Command({"SET", key, value}).text, "OK");
  RedisReply got = client.Command({"GET", key});
  EXPECT_EQ(got.type, RedisReply::Type::kString);
  EXPECT_EQ(got.text, value);
  // A missing key is a nil reply, not an error.
  EXPECT_TRUE(client.Command({"GET", "absent"}).is_nil());
  RedisReply count = client.Command({"INCRBY", "n", "41"});
  EXPECT_EQ(count.type, RedisReply::Type::kInteger);
  EXPECT_EQ(count.integer, 41);
  client.Command({"RPUSH", "list", "a", "b"});
  RedisReply list = client.Command({"LRANGE", "list", "0", "-1"});
  ASSERT_EQ(list.type, RedisReply::Type::kArray);
  ASSERT_EQ(list.elements.size(), 2u);
  EXPECT_EQ(list.elements[1].text, "b");
}

TEST_F(RedisClientTest, ErrorRepliesRaiseAtTopLevelOnly) {
  varnex_test::RedisTestServer server;
  RedisClient client(server.Address());
  client.Command({"SET", "s", "text"});
  try {
    // INCR on non-numeric text gets an error reply, which Command raises as kRedisError naming the
    // command.
    client.Command({"INCR", "s"});
    ADD_FAILURE() << "no error";
  } catch (const Error& error) {
    EXPECT_EQ(error.number(), platform::kRedisError);
    EXPECT_EQ(error.source(), "Redis");
    EXPECT_NE(error.description().find("INCR"), std::string::npos) << error.description();
  }
  // Inside a pipeline and a transaction the error is a reply.
  std::vector<RedisReply> replies =
      client.Pipeline({{"MULTI"}, {"SET", "a", "1"}, {"INCR", "s"}, {"SET", "b", "2"}, {"EXEC"}});
  ASSERT_EQ(replies.size(), 5u);
  EXPECT_EQ(replies[0].text, "OK");
  EXPECT_EQ(replies[2].text, "QUEUED");
  ASSERT_EQ(replies[4].type, RedisReply::Type::kArray);
  ASSERT_EQ(replies[4].elements.size(), 3u);
  EXPECT_EQ(replies[4].elements[1].type, RedisReply::Type::kError);
  EXPECT_EQ(client.Command({"GET", "b"}).text, "2");
  // The connection still works after both.
  EXPECT_EQ(client.Command({"PING"}).text, "PONG");
}

TEST_F(RedisClientTest, DatabaseIsSelected) {
  varnex_test::RedisTestServer server;
  RedisAddress three = server.Address();
  three.database = 3;
  // Each client selects its configured database when it connects; SELECT then switches only
  // in_zero's connection.
  RedisClient in_three(three), in_zero(server.Address());
  in_three.Command({"SET", "where", "three"});
  EXPECT_TRUE(in_zero.Command({"GET", "where"}).is_nil());
  EXPECT_EQ(in_zero.Command({"SELECT", "3"}).text, "OK");
  EXPECT_EQ(in_zero.Command({"GET", "where"}).text, "three");
}

TEST_F(RedisClientTest, ServerDownNamesItsAddressAndRecoversAfterRestart) {
  varnex_test::RedisServerOptions options;
  // Append-only persistence lets the key survive the kill and restart.
  options.append_only = true;
  varnex_test::RedisTestServer server(options);
  RedisClient client(server.Address());
  client.Command({"SET", "kept", "yes"});
  server.Kill();
  // The first call finds the old connection dropped and the second finds the port refused; both
  // must name host and port.
  for (int i = 0; i < 2; ++i) {  // a lost connection, then a refused one
    try {
      client.Command({"GET", "kept"});
      ADD_FAILURE() << "no error";
    } catch (const Error& error) {
      EXPECT_EQ(error.number(), platform::kRedisError);
      EXPECT_NE(error.description().find("127.0.0.1:" + std::to_string(server.port())),
                std::string::npos)
          << error.description();
    }
  }
  EXPECT_THROW(client.Pipeline({{"PING"}}), Error);
  server.Start();
  // No reconnect call is needed: the next command after the restart connects again.
  EXPECT_EQ(client.Command({"GET", "kept"}).text, "yes");
}

TEST_F(RedisClientTest, NothingListeningIsAClearError) {
  // A port with nothing listening, so the connect is refused.
  varnex_test::ClosedPort closed;
  RedisAddress address;
  address.host = "127.0.0.1";
  address.port = closed.port();
  RedisClient client(address);
  try {
    client.Command({"PING"});
    ADD_FAILURE() << "no error";
  } catch (const Error& error) {
    EXPECT_EQ(error.number(), platform::kRedisError);
    EXPECT_NE(error.description().find("cannot connect to Redis at 127.0.0.1:" +
                                       std::to_string(closed.port())),
              std::string::npos)
        << error.description();
  }
}

TEST_F(RedisClientTest, LogsInWithThePasswordAndNeverShowsIt) {
  varnex_test::RedisServerOptions options;
  options.password = "s3cret-word";
  varnex_test::RedisTestServer server(options);
  {
    PasswordVariable password("s3cret-word");
    RedisClient client(ParseRedisUrl(server.Url()));
    EXPECT_EQ(client.Command({"PING"}).text, "PONG");
  }
  // A wrong password and no password both fail, and neither word shows in the error.
  for (const char* wrong : {"wrong-word", static_cast<const char*>(nullptr)}) {
    PasswordVariable password(wrong);
    RedisClient client(ParseRedisUrl(server.Url()));
    try {
      client.Command({"PING"});
      ADD_FAILURE() << "no error";
    } catch (const Error& error) {
      EXPECT_EQ(error.number(), platform::kRedisError);
      EXPECT_EQ(error.description().find("wrong-word"), std::string::npos);
      EXPECT_EQ(error.description().find("s3cret"), std::string::npos);
    }
  }
}

TEST_F(RedisClientTest, SubscriberReceivesPublishedMessages) {
  varnex_test::RedisTestServer server;
  RedisClient subscriber(server.Address()), publisher(server.Address());
  subscriber.Subscribe({"SUBSCRIBE", "one", "two"});
  // A short wait with nothing published returns an empty optional rather than raising.
  EXPECT_FALSE(subscriber.ReadPush(20ms).has_value());  // nothing yet
  // PUBLISH returns how many subscribers received the message; here only the subscriber.
  EXPECT_EQ(publisher.Command({"PUBLISH", "two", "hello"}).integer, 1);
  EXPECT_EQ(publisher.Command({"PUBLISH", "one", std::string("\0x", 2)}).integer, 1);
  // Messages come in publish order as arrays of "message", channel and payload, and the payload
  // keeps its NUL.
  std::optional<RedisReply> first = subscriber.ReadPush(5s);
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->elements.size(), 3u);
  EXPECT_EQ(first->elements[0].text, "message");
  EXPECT_EQ(first->elements[1].text, "two");
  EXPECT_EQ(first->elements[2].text, "hello");
  std::optional<RedisReply> second = subscriber.ReadPush(5s);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->elements[2].text, std::string("\0x", 2));
  // A subscribed connection refuses ordinary commands.
  EXPECT_THROW(subscriber.Command({"PING"}), Error);

  RedisClient pattern(server.Address());
  pattern.Subscribe({"PSUBSCRIBE", "site:*"});
  publisher.Command({"PUBLISH", "site:done", "x"});
  std::optional<RedisReply> matched = pattern.ReadPush(5s);
  ASSERT_TRUE(matched.has_value());
  // Pattern messages carry four elements: "pmessage", pattern, channel and payload.
  ASSERT_EQ(matched->elements.size(), 4u);
  EXPECT_EQ(matched->elements[0].text, "pmessage");
  EXPECT_EQ(matched->elements[2].text, "site:done");

  // A lost connection raises; subscribing again works once the server is back.
  server.Kill();
  // Killing the server while subscribed makes ReadPush raise instead of waiting out the time-out.
  EXPECT_THROW(subscriber.ReadPush(5s), Error);
  server.Start();
  subscriber.Subscribe({"SUBSCRIBE", "one"});
  // The publisher's first command after the restart finds its old connection lost; the next one
  // reconnects.
  EXPECT_THROW(publisher.Command({"PING"}), Error);  // its connection was lost too
  EXPECT_EQ(publisher.Command({"PUBLISH", "one", "again"}).integer, 1);
  std::optional<RedisReply> again = subscriber.ReadPush(5s);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->elements[2].text, "again");
}

}  // namespace

TEST_F(RedisClientTest, LogsInAsTheUserOfTheAddress) {
  varnex_test::RedisTestServer server;
  platform::RedisClient admin(server.Address());
  // Creates user site-a with password pass-a, all keys and all commands, through a client that
  // logs in by default.
  admin.Command({"ACL", "SETUSER", "site-a", "on", ">pass-a", "~*", "+@all"});
  PasswordVariable password("pass-a");
  // The user comes from the URL and the password from the environment.
  RedisClient client(ParseRedisUrl("redis://site-a@127.0.0.1:" + std::to_string(server.port())));
  EXPECT_EQ(client.Command({"ACL", "WHOAMI"}).text, "site-a");
}

TEST_F(RedisClientTest, TellsAPolicyThatWouldEvictTheQueue) {
  varnex_test::RedisTestServer server;
  RedisClient client(server.Address());
  for (const char* policy : {"noeviction", "volatile-lru", "volatile-ttl"}) {
    client.Command({"CONFIG", "SET", "maxmemory-policy", policy});
    // Policies that spare keys without an expiry give no risk.
    EXPECT_EQ(client.EvictionRisk(), std::nullopt) << policy;
  }
  client.Command({"CONFIG", "SET", "maxmemory-policy", "allkeys-lru"});
  // For allkeys-lru the message names both the current policy and volatile-lru.
  std::optional<std::string> risk = client.EvictionRisk();
  ASSERT_TRUE(risk);
  EXPECT_NE(risk->find("allkeys-lru"), std::string::npos) << *risk;
  EXPECT_NE(risk->find("volatile-lru"), std::string::npos) << *risk;
}

// A master, its replica and one sentinel: the client finds the master through
// the sentinel, and after the master is killed it finds the promoted replica,
// with what was written before the failover still there.
TEST_F(RedisClientTest, FollowsAFailoverThroughTheSentinel) {
  varnex_test::RedisTestServer master;
  varnex_test::RedisServerOptions replica_options;
  replica_options.replica_of = master.port();
  varnex_test::RedisTestServer replica(replica_options);
  RedisClient replica_client(replica.Address());
  const auto linked_by = std::chrono::steady_clock::now() + 20s;
  // Polls the replica's replication status for up to 20 s until its link to the master is up.
  while (replica_client.Command({"INFO", "replication"}).text.find("master_link_status:up") ==
         std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), linked_by) << "the replica never linked";
    std::this_thread::sleep_for(20ms);
  }
  varnex_test::RedisServerOptions sentinel_options;
  sentinel_options.sentinel_of = master.port();
  varnex_test::RedisTestServer sentinel(sentinel_options);

  PasswordVariable none(nullptr);
  RedisClient client(ParseRedisUrl(sentinel.Url()));
  client.Command({"SET", "before", "1"});
  EXPECT_EQ(client.Command({"ROLE"}).elements[0].text, "master");
  // WAIT returns how many replicas acknowledged; 1 means "before" reached the replica ahead of the
  // failover.
  EXPECT_EQ(client.Command({"WAIT", "1", "5000"}).integer, 1);
  // The sentinel must know the replica before the master goes.
  const auto known_by = std::chrono::steady_clock::now() + 20s;
  RedisClient sentinel_client(sentinel.Address());
  // The sentinel knows the master under the name "master"; the loop waits up to 20 s for it to
  // list a replica.
  while (sentinel_client.Command({"SENTINEL", "replicas", "master"}).elements.empty()) {
    ASSERT_LT(std::chrono::steady_clock::now(), known_by) << "the sentinel never saw the replica";
    std::this_thread::sleep_for(50ms);
  }

  master.Kill();
  const auto killed = std::chrono::steady_clock::now();
  std::string last_failure;
  for (;;) {
    // Retries every 100 ms for up to 30 s after the kill, keeping the last error for the failure
    // message.
    ASSERT_LT(std::chrono::steady_clock::now(), killed + 30s) << "no failover: " << last_failure;
    try {
      client.Command({"SET", "after", "2"});
      break;
    } catch (const Error& error) {
      last_failure = error.description();
      std::this_thread::sleep_for(100ms);
    }
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - killed);
  // The printed time is for information only; nothing is asserted on it.
  std::printf("failover through the sentinel took %lld ms\n", static_cast<long long>(took.count()));
  replica_client.Disconnect();  // the promotion closed the clients' connections
  EXPECT_EQ(replica_client.Command({"ROLE"}).elements[0].text, "master");
  EXPECT_EQ(client.Command({"GET", "before"}).text, "1");
  // "after" was written through the sentinel client, so finding it on the old replica shows the
  // client followed the promotion.
  EXPECT_EQ(replica_client.Command({"GET", "after"}).text, "2");
}
