// varnex cache prune and the cache sweep of varnex worker, run as the
// programs: what is removed, the line that says so, and the errors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/redis_client.h"
#include "platform/text.h"
#include "platform/utf16le.h"
#include "tests/support/redis_test_server.h"
#include "tests/support/rule_database.h"
#include "tests/support/temp_dir.h"
#include "tests/support/varnex_program.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using varnex_test::RunVarnex;

class CacheCommandTest : public ::testing::Test {
 protected:
  CacheCommandTest() {
    fs::create_directories(cache_ / "data/z");
    fs::create_directories(cache_ / "keyword/z");
  }

  // Writes `size` bytes to `name` below the cache, last modified `age` ago.
  void Lay(const std::string& name, std::chrono::seconds age, size_t size = 10) {
    std::ofstream(cache_ / name, std::ios::binary) << std::string(size, 'x');
    fs::last_write_time(cache_ / name, fs::file_time_type::clock::now() - age);
  }

  bool Exists(const std::string& name) const { return fs::exists(cache_ / name); }

  varnex_test::TempDir folder_;
  const fs::path cache_ = folder_.path() / "cache";
};

TEST_F(CacheCommandTest, PruneRemovesOldFilesAndSaysWhat) {
  using std::chrono::hours;
  Lay("data/z/web_D6D0B9FA.cah", hours(48), 100);
  Lay("keyword/z/D6D0B9FA.cah", hours(48), 20);
  Lay("data/z/web_B1B1.cah", hours(5), 100);
  Lay("data/z/web_C1C1.cah", hours(1), 100);
  Lay("data/z/.web_C1C1.cah.tmp-0123456789abcdef", hours(1), 7);
  Lay("data/z/readme.txt", hours(48));

  auto pruned = RunVarnex({"cache", "prune", "--cache", cache_.string(), "--older-than", "1d",
                           "--max-bytes", "150"}, folder_);
  EXPECT_EQ(pruned.status, 0) << pruned.err;
  EXPECT_EQ(pruned.out,
            "removed 3 cache files (220 bytes) and 1 temporary file (7 bytes); 1 cache file (100 bytes) "
            "kept\n");
  EXPECT_EQ(pruned.err, "");
  EXPECT_TRUE(Exists("data/z/web_C1C1.cah"));
  EXPECT_TRUE(Exists("data/z/readme.txt"));
  EXPECT_FALSE(Exists("data/z/web_B1B1.cah"));
}

TEST_F(CacheCommandTest, PruneErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::string missing = folder_.Join("missing");
  const Case cases[] = {
      {{"--cache", missing, "--older-than", "7d"},
       "varnex: PruneCache (53): cannot open the cache folder " + missing + ": No such file or directory\n"},
      {{"--cache", cache_.string(), "--older-than", "7w"},
       "varnex: usage (5): --older-than needs an age such as 90 (seconds), 30m, 12h or 7d, not \"7w\"\n"},
      {{"--cache", cache_.string(), "--older-than", "7d", "--max-bytes", "-1"},
       "varnex: usage (5): --max-bytes needs a number of bytes such as 1048576, 512K, 100M or 2G, not \"-1\"\n"},
      {{"--cache", cache_.string()},
       "varnex: usage (5): varnex cache prune needs --older-than AGE\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"cache", "prune"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto failed = RunVarnex(args, folder_);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, c.error);
  }
}

// varnex cache get prints a cached result as UTF-8 lines, from a folder or
// from Redis, and says so on stderr with status 1 when there is none.
TEST_F(CacheCommandTest, GetPrintsTheCachedLinesFromAFolderOrRedis) {
  const std::string stored = platform::Utf16LeFileBytes(u"标题{k}内容{k}a.example/1{k}A 1\r\nB{k}c{k}b.example{k}B 2\r\n");
  const std::string printed = "标题{k}内容{k}a.example/1{k}A 1\nB{k}c{k}b.example{k}B 2\n";
  std::ofstream(cache_ / "data/z/news_D6D0B9FA.cah", std::ios::binary) << stored;
  std::vector<std::vector<std::string>> places = {{"--cache", cache_.string()}};

  std::unique_ptr<varnex_test::RedisTestServer> redis;
  if (!varnex_test::RedisServerMissing()) {
    redis = std::make_unique<varnex_test::RedisTestServer>();
    platform::RedisClient(redis->Address()).Command({"SET", "site:data/z/news_{D6D0B9FA}.cah", stored});
    places.push_back({"--redis", redis->Url(), "--redis-prefix", "site:"});
  }
  for (const auto& place : places) {
    SCOPED_TRACE(place[1]);
    std::vector<std::string> args = {"cache", "get"};
    args.insert(args.end(), place.begin(), place.end());
    args.insert(args.end(), {"news", "中国"});
    auto got = RunVarnex(args, folder_);
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, printed);

    args.back() = "美国";
    auto missing = RunVarnex(args, folder_);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_THAT(missing.err, HasSubstr("no cached result for news 美国"));
  }
  if (!redis) GTEST_SKIP() << *varnex_test::RedisServerMissing();

  // A server that is down is its Error, naming it.
  redis->Stop();
  auto down = RunVarnex({"cache", "get", "--redis", redis->Url(), "news", "中国"}, folder_);
  EXPECT_EQ(down.status, 1);
  EXPECT_THAT(down.err, HasSubstr("Redis (1005): cannot connect to Redis at 127.0.0.1:" +
                                  std::to_string(redis->port())));
  // Nothing to prune there: entries expire by themselves.
  auto prune = RunVarnex({"cache", "prune", "--redis", redis->Url(), "--older-than", "1d"}, folder_);
  EXPECT_EQ(prune.status, 0) << prune.err;
  EXPECT_THAT(prune.out, HasSubstr("expire by themselves"));
}

// A worker starts by removing the temporary files that a killed writer
// left, but not one that a writer in another process may be writing now.
TEST_F(CacheCommandTest, WorkerRemovesLeftoverTemporaryFilesAtStart) {
  Lay("data/z/.web_D6D0.cah.tmp-0123456789abcdef", std::chrono::minutes(10));
  Lay("keyword/z/.D6D0.cah.tmp-0123456789abcdef", std::chrono::seconds(0));
  Lay("data/z/web_D6D0.cah", std::chrono::hours(1000));  // no age limit given: kept
  varnex_test::RuleDatabase rules(folder_.Join("rules.db"));
  fs::create_directory(folder_.path() / "server");
  const std::vector<std::string> worker = {"worker", "--db", rules.path(), "--server-path",
                                           folder_.Join("server"), "--cache", cache_.string(), "--once"};

  auto done = RunVarnex(worker, folder_);
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_THAT(done.err, HasSubstr("cache sweep: removed 0 cache files (0 bytes) and 1 temporary file"));
  EXPECT_FALSE(Exists("data/z/.web_D6D0.cah.tmp-0123456789abcdef"));
  EXPECT_TRUE(Exists("keyword/z/.D6D0.cah.tmp-0123456789abcdef"));
  EXPECT_TRUE(Exists("data/z/web_D6D0.cah"));

  // With an age limit the old cache file goes too; a limit below a minute
  // would take files away before their pages read them.
  std::vector<std::string> with_age = worker;
  with_age.insert(with_age.end(), {"--cache-max-age", "7d"});
  done = RunVarnex(with_age, folder_);
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_FALSE(Exists("data/z/web_D6D0.cah"));
  with_age.back() = "30s";
  done = RunVarnex(with_age, folder_);
  EXPECT_EQ(done.status, 1);
  EXPECT_THAT(done.err, HasSubstr("--cache-max-age needs at least a minute"));
}

}  // namespace
