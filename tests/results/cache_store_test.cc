/*
 * Tests the cache store with two kinds of root: a folder, and a Redis URL whose query sets the key
 * prefix and expiry. Writes go through WriteCacheFiles, with module state set the way a search
 * sets it; reads go through OpenCacheStore's Read and Stamp. The fixture creates the data and
 * keyword folders, resets module state before and after each test, and starts a Redis test server
 * when redis-server is present. Tests that need Redis call SkipWithoutRedis first. The tests check
 * that Redis values match the file bytes, that both entries go in one script, that stamps tell
 * writes apart, and how a restart and a stopped server behave.
 */
#include "results/cache_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/error.h"
#include "platform/redis_client.h"
#include "platform/text.h"
#include "platform/utf16le.h"
#include "results/cache_keys.h"
#include "results/cache_writer.h"
#include "state/module_state.h"
#include "tests/results/file_bytes.h"
#include "tests/results/module_state_helpers.h"
#include "tests/support/redis_test_server.h"
#include "tests/support/temp_dir.h"

namespace varnex {
namespace {

namespace fs = std::filesystem;

// The default texts that WriteAs stores; reads are compared with their Utf16LeFileBytes form.
const std::u16string kResultText = u"中文 title{k}content{k}x.com/a{k}A 1,B 2\r\nsecond{k}c{k}y.com{k}B 1\r\n";
const std::u16string kKeywordText = u"中国人\r\nchina\r\n";

// A folder cache root, and a Redis one when redis-server is installed.
class CacheStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(folder_.path() / "data");
    fs::create_directory(folder_.path() / "keyword");
    // Reset here and in TearDown, so the root, sort and key that one test writes with do not carry
    // over into the next test on this thread.
    ResetModuleState();
    // RedisServerMissing returns a reason only when redis-server is absent, so redis_ stays null
    // then and RedisRoot must not be reached.
    if (!varnex_test::RedisServerMissing()) {
      redis_ = std::make_unique<varnex_test::RedisTestServer>();
    }
  }
  void TearDown() override { ResetModuleState(); }

  void SkipWithoutRedis() {
    if (auto why = varnex_test::RedisServerMissing()) GTEST_SKIP() << *why;
  }

  std::u16string FolderRoot() const { return platform::Utf8ToUtf16(folder_.path().string()); }
  // The default query puts every key under the site: prefix, as the expected keys site:data/...
  // show.
  std::u16string RedisRoot(const std::string& query = "?prefix=site:") const {
    return platform::Utf8ToUtf16(redis_->Url() + query);
  }

  // Writes the two texts for `sort` and `keyword` as a search under `root` does.
  static void WriteAs(const std::u16string& root, const std::u16string& sort,
                      const std::u16string& keyword, const std::u16string& result = kResultText,
                      const std::u16string& words = kKeywordText) {
    // These fields are what WriteCacheFiles reads, so the write lands where a search for this sort
    // and keyword would put it.
    ModuleState& state = State();
    state.CachePath = root;
    state.CurrentSort = sort;
    state.CurrentFolder = KeywordFolder(keyword);
    state.CurrentKey = KeywordKey(keyword);
    WriteCacheFiles(result, words);
  }

  varnex_test::TempDir folder_;
  std::unique_ptr<varnex_test::RedisTestServer> redis_;
};

TEST_F(CacheStoreTest, RedisHoldsTheFilesBytesUnderTheirKeysWithTheExpiry) {
  SkipWithoutRedis();
  WriteAs(FolderRoot(), u"news", u"中国");
  // The same search is written to both roots, so each Redis value can be compared with the
  // matching file.
  WriteAs(RedisRoot("?prefix=site:&expiry=120"), u"news", u"中国");

  platform::RedisClient client(redis_->Address());
  const struct {
    const char* key;
    fs::path file;
  } entries[] = {{"site:data/z/news_{D6D0B9FA}.cah", folder_.path() / "data/z/news_D6D0B9FA.cah"},
                 {"site:keyword/z/{D6D0B9FA}.cah", folder_.path() / "keyword/z/D6D0B9FA.cah"}};
  for (const auto& entry : entries) {
    SCOPED_TRACE(entry.key);
    EXPECT_EQ(client.Command({"GET", entry.key}).text, ReadBytes(entry.file));
    // PTTL gives milliseconds left; expiry=120 bounds it by 120000, and a value above 0 means the
    // key is set to expire.
    long long left = client.Command({"PTTL", entry.key}).integer;
    EXPECT_GT(left, 0);
    EXPECT_LE(left, 120000);
  }
  // Only the result and keyword entries exist after the write.
  EXPECT_EQ(client.Command({"DBSIZE"}).integer, 2);
}

// Both keys go in one script, so no reader finds a result entry without its
// keyword entry: the server counts one script of two SETs a write.
TEST_F(CacheStoreTest, RedisWritesBothEntriesInOneStep) {
  SkipWithoutRedis();
  platform::RedisClient client(redis_->Address());
  // RESETSTAT zeroes the command counters, so the counts below cover only the two writes.
  client.Command({"CONFIG", "RESETSTAT"});
  WriteAs(RedisRoot(), u"news", u"中国");
  WriteAs(RedisRoot(), u"web", u"abc");
  const std::string stats = client.Command({"INFO", "commandstats"}).text;
  // Two writes give two EVAL calls and four SETs: each write is one script running two SETs.
  for (const char* line : {"cmdstat_eval:calls=2,", "cmdstat_set:calls=4,"}) {
    EXPECT_NE(stats.find(line), std::string::npos) << line << " in\n" << stats;
  }
}

TEST_F(CacheStoreTest, BothStoresReadWhatWasWrittenAndTellWritesApart) {
  SkipWithoutRedis();  // the folder half runs elsewhere too, but the table is one
  // The same checks run on both roots, so the folder and Redis stores must agree.
  for (const std::u16string& root : {FolderRoot(), RedisRoot()}) {
    SCOPED_TRACE(platform::Utf16ToUtf8(root));
    auto store = OpenCacheStore(root);
    // Before any write, Read and Stamp return empty results rather than raising.
    EXPECT_FALSE(store->Read(CacheEntryKind::kResult, u"news", u"中国").has_value());
    EXPECT_FALSE(store->Stamp(CacheEntryKind::kKeyword, u"news", u"中国").has_value());

    // Taken before the write; the checks below allow two seconds of slack either way around the
    // written time.
    const auto before = std::chrono::system_clock::now();
    WriteAs(root, u"news", u"中国");
    auto result = store->Read(CacheEntryKind::kResult, u"news", u"中国");
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->bytes, platform::Utf16LeFileBytes(kResultText));
    // The keyword entry belongs to the keyword, whatever the Sort.
    auto words = store->Read(CacheEntryKind::kKeyword, u"other", u"中国");
    ASSERT_TRUE(words.has_value());
    EXPECT_EQ(words->bytes, platform::Utf16LeFileBytes(kKeywordText));

    // Stamp gives a size and a write time without the bytes, and SameWrite must match it with the
    // stamp that Read returned.
    auto stamp = store->Stamp(CacheEntryKind::kResult, u"news", u"中国");
    ASSERT_TRUE(stamp.has_value());
    EXPECT_EQ(stamp->size, result->bytes.size());
    EXPECT_TRUE(SameWrite(*stamp, result->stamp));
    EXPECT_GE(stamp->written, before - std::chrono::seconds(2));
    EXPECT_LE(stamp->written, std::chrono::system_clock::now() + std::chrono::seconds(2));

    // A second write with other text must give a stamp that SameWrite tells apart from the first.
    WriteAs(root, u"news", u"中国", u"new{k}c{k}u{k}A 1\r\n");
    auto again = store->Stamp(CacheEntryKind::kResult, u"news", u"中国");
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(SameWrite(*stamp, *again));
  }
}

TEST_F(CacheStoreTest, RedisDownIsAClearErrorAndARestartIsOvercome) {
  SkipWithoutRedis();
  // The server is replaced with one that has append_only set, so the entry written before Kill is
  // still there after Start.
  redis_.reset();
  varnex_test::RedisServerOptions options;
  options.append_only = true;
  redis_ = std::make_unique<varnex_test::RedisTestServer>(options);
  WriteAs(RedisRoot(), u"news", u"中国");
  auto store = OpenCacheStore(RedisRoot());
  ASSERT_TRUE(store->Read(CacheEntryKind::kResult, u"news", u"中国").has_value());

  // A restart between two reads: the thread's connection was closed, and
  // the read goes through on a new one.
  redis_->Kill();
  redis_->Start();
  EXPECT_TRUE(store->Read(CacheEntryKind::kResult, u"news", u"中国").has_value());

  redis_->Stop();
  const std::string where = "127.0.0.1:" + std::to_string(redis_->port());
  for (int kind = 0; kind < 2; ++kind) {
    try {
      if (kind == 0) {
        store->Read(CacheEntryKind::kResult, u"news", u"中国");
      } else {
        WriteAs(RedisRoot(), u"news", u"中国");
      }
      // Reached only when the call did not raise.
      ADD_FAILURE() << "no error";
    } catch (const platform::Error& error) {
      EXPECT_EQ(error.number(), platform::kRedisError);
      EXPECT_NE(error.description().find(where), std::string::npos) << error.description();
    }
  }
}

}  // namespace
}  // namespace varnex
