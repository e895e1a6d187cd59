// The front end's answers from a cache kept on Redis: a fresh entry answers
// at once, and a server that is down is a clear Error, not "nothing found".
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/error.h"
#include "platform/text.h"
#include "results/cache_keys.h"
#include "results/cache_store.h"
#include "tests/support/redis_test_server.h"
#include "web/search_front_end.h"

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

}  // namespace
}  // namespace web
