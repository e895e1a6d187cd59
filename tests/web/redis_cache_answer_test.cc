// The front end on Redis: a fresh cache entry answers at once (also through
// the server's event loops), a server that is down or silent is a clear
// Error and a 503 to come back, not "nothing found", and a search still
// waiting when the server stops is answered before the server goes.
#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/error.h"
#include "platform/text.h"
#include "results/cache_keys.h"
#include "results/cache_store.h"
#include "tests/support/loopback_port.h"
#include "tests/support/redis_test_server.h"
#include "web/search_front_end.h"
#include "web/web_server.h"

namespace web {
namespace {

using namespace std::chrono_literals;

TEST(RedisCacheAnswerTest, FreshEntryAnswersAndAServerDownIsAnError) {
  if (auto why = varnex_test::RedisServerMissing()) GTEST_SKIP() << *why;
  varnex_test::RedisTestServer redis;
  const std::u16string root = platform::Utf8ToUtf16(redis.Url("site:"));
  varnex::OpenCacheStore(root)->Write(u"news", varnex::KeywordFolder(u"中国"), varnex::KeywordKey(u"中国"),
                                      u"T{k}C{k}a.example/1{k}A 1\r\n", u"中国人\r\n");
  FrontEndSettings settings;
  settings.cache_path = root;
  settings.max_age = 60s;
  SearchFrontEnd front_end(settings);

  std::optional<SearchAnswer> answer = front_end.FreshAnswer(u"news", u"中国");
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->found);
  EXPECT_TRUE(answer->from_earlier_cache);
  ASSERT_EQ(answer->results.size(), 1u);
  EXPECT_EQ(answer->results[0].url, u"a.example/1");
  EXPECT_EQ(answer->related, std::vector<std::u16string>{u"中国人"});
  EXPECT_FALSE(front_end.FreshAnswer(u"web", u"中国").has_value());

  redis.Stop();
  try {
    front_end.FreshAnswer(u"news", u"中国");
    ADD_FAILURE() << "no error";
  } catch (const platform::Error& error) {
    EXPECT_EQ(error.number(), platform::kRedisError);
    EXPECT_NE(error.description().find("127.0.0.1:" + std::to_string(redis.port())), std::string::npos)
        << error.description();
  }
}

// A Redis that takes connections and never answers holds up the searches
// that look at the cache, not the event loop: a probe is answered meanwhile,
// and the search gets 503 with Retry-After at the Redis time-out.
TEST(RedisCacheAnswerTest, ARedisThatDoesNotAnswerHoldsUpNoEventLoop) {
  int silent_port = 0;
  const int silent = varnex_test::BindLoopbackPort(/*listen_too=*/true, &silent_port);
  FrontEndSettings settings;
  settings.cache_path = platform::Utf8ToUtf16("redis://127.0.0.1:" + std::to_string(silent_port));
  settings.max_age = 60s;
  settings.read_sorts = [] { return std::vector<std::u16string>{u"web"}; };
  SearchFrontEnd front_end(settings);
  WebServerOptions options;
  options.port = 0;
  options.threads = 1;
  WebServer server(options, front_end);
  const int port = server.Bind();
  std::thread run([&] { server.Run(); });

  auto search = std::async(std::launch::async, [port] {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(20, 0);
    return client.Get("/api/search?q=x&sort=web");
  });
  std::this_thread::sleep_for(200ms);  // the search waits on the silent Redis
  httplib::Client probe("127.0.0.1", port);
  probe.set_read_timeout(1, 0);  // well inside the Redis command time-out
  httplib::Result health = probe.Get("/healthz");
  ASSERT_TRUE(health) << "the probe waited behind the search";
  EXPECT_EQ(health->status, 200);
  httplib::Result searched = search.get();
  ASSERT_TRUE(searched);
  EXPECT_EQ(searched->status, 503);
  EXPECT_EQ(searched->get_header_value("Retry-After"), "1");
  EXPECT_NE(searched->body.find("try again shortly"), std::string::npos) << searched->body;
  server.Stop();
  run.join();
  ::close(silent);
}

// Through the server's event loops: a fresh entry answers with its items,
// and once Redis is gone the look-up answers 503 "try again shortly".
TEST(RedisCacheAnswerTest, TheEventLoopsAnswerFromRedisAndAskToComeBackWhenItIsGone) {
  if (auto why = varnex_test::RedisServerMissing()) GTEST_SKIP() << *why;
  varnex_test::RedisTestServer redis;
  const std::u16string root = platform::Utf8ToUtf16(redis.Url("site:"));
  varnex::OpenCacheStore(root)->Write(u"web", varnex::KeywordFolder(u"中国"), varnex::KeywordKey(u"中国"),
                                      u"T{k}C{k}a.example/1{k}A 1\r\n", u"中国人\r\n");
  FrontEndSettings settings;
  settings.cache_path = root;
  settings.max_age = 60s;
  settings.read_sorts = [] { return std::vector<std::u16string>{u"web"}; };
  SearchFrontEnd front_end(settings);
  WebServerOptions options;
  options.port = 0;
  options.threads = 2;
  WebServer server(options, front_end);
  const int port = server.Bind();
  std::thread run([&] { server.Run(); });
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(10, 0);
  const std::string target = "/api/search?sort=web&q=%E4%B8%AD%E5%9B%BD";
  for (int i = 0; i < 3; ++i) {  // on either loop, on a connection kept or new
    httplib::Result found = client.Get(target);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->status, 200);
    EXPECT_NE(found->body.find("\"found\":true"), std::string::npos) << found->body;
    EXPECT_NE(found->body.find("a.example/1"), std::string::npos) << found->body;
    EXPECT_NE(found->body.find("中国人"), std::string::npos) << found->body;
  }

  redis.Stop();
  httplib::Result gone = client.Get(target);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, 503);
  EXPECT_EQ(gone->get_header_value("Retry-After"), "1");
  EXPECT_NE(gone->body.find("try again shortly"), std::string::npos) << gone->body;
  server.Stop();
  run.join();
}

TEST(RedisCacheAnswerTest, ASearchWaitingWhenTheServerStopsIsAnsweredFirst) {
  if (auto why = varnex_test::RedisServerMissing()) GTEST_SKIP() << *why;
  varnex_test::RedisTestServer redis;
  FrontEndSettings settings;
  settings.cache_path = platform::Utf8ToUtf16(redis.Url("site:"));
  settings.server_path = settings.cache_path;
  settings.read_sorts = [] { return std::vector<std::u16string>{u"web"}; };
  auto front_end = std::make_unique<SearchFrontEnd>(settings);
  WebServerOptions options;
  options.port = 0;
  auto server = std::make_unique<WebServer>(options, *front_end);
  const int port = server->Bind();
  std::thread run([&] { server->Run(); });
  // No worker takes it: the search waits.
  auto answer = std::async(std::launch::async, [port] {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(20, 0);
    return client.Get("/api/search?q=nobody&sort=web");
  });
  for (int i = 0; i < 500 && front_end->Backlog() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(front_end->Backlog(), 1u);

  front_end->Abandon();  // as serve does on a stop signal, before the server stops
  httplib::Result result = answer.get();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 503);
  server->Stop();
  run.join();
  // The order in which serve's objects go: the server first.
  server.reset();
  front_end.reset();
}

}  // namespace
}  // namespace web
