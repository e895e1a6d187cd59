/*
 * Drives the Varnex.Search object end to end against local test engines. Each test fills a rule
 * database with page rules that point at a LocalEngine or RawEngine, configures the object with
 * that database and a cache root, and runs Search. It then checks the requests the engines
 * received, the thread's module state read through State(), and the exact bytes of the result and
 * keyword cache files. Config has to come before Search on the same thread. Some tests call
 * Search::Find directly so they can read the SearchOutcome instead of the files.
 */
#include "search/search.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "platform/automation.h"
#include "platform/automation_c.h"
#include "platform/redis_client.h"
#include "platform/error.h"
#include "platform/text.h"
#include "platform/utf16le.h"
#include "state/module_state.h"
#include "tests/support/local_engine.h"
#include "tests/support/loopback_port.h"
#include "tests/support/raw_engine.h"
#include "tests/support/redis_test_server.h"
#include "tests/support/rule_database.h"
#include "tests/support/temp_dir.h"

namespace varnex {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using varnex_test::EncodePage;
using varnex_test::LocalEngine;
using varnex_test::PageRule;
using varnex_test::ResultPage;
using varnex_test::RuleDatabase;

// Reads the whole file as raw bytes. A missing file gives an empty string, so a comparison with
// expected contents still fails rather than crashing.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The UTF-16LE bytes with byte-order mark of a cache file holding `utf8`.
std::string CacheFileBytes(const std::string& utf8) {
  return platform::Utf16LeFileBytes(platform::Utf8ToUtf16(utf8));
}

// The engines of the collected items, sorted: pages are handled in the order
// they arrive, which no test controls.
std::vector<std::u16string> CollectedEngines() {
  std::vector<std::u16string> engines;
  // Result slots are numbered from 1 through ResultCount, so slot 0 is never read.
  for (int32_t k = 1; k <= State().ResultCount; ++k) engines.push_back(State().ResultEngine[k]);
  std::sort(engines.begin(), engines.end());
  return engines;
}

// Each test gets a fresh temp folder holding rules.db and a cache root whose data and keyword
// subfolders already exist. It also gets one LocalEngine that serves whatever paths the test
// registers.
class SearchTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so dir_ exists before rules_ and cache_ take their
  // paths from it.
  SearchTest() : rules_(dir_.Join("rules.db")), cache_(dir_.path() / "cache") {
    std::filesystem::create_directories(cache_ / "data");
    std::filesystem::create_directories(cache_ / "keyword");
  }

  // Config takes five texts: a database kind, two empty texts, the rule database path and the
  // cache root. The settings go to the thread's module state, as
  // ConfiguredIsSharedByTheObjectsOfAThread shows.
  std::shared_ptr<platform::AutomationObject> Configured() {
    auto search = platform::CreateObject("Varnex.Search");
    search->Invoke("Config", {u"sqlite", u"", u"", platform::Utf8ToUtf16(rules_.path()),
                              platform::Utf8ToUtf16(cache_.string())});
    return search;
  }

  // Runs one search and returns how long it took.
  Clock::duration Run(const std::u16string& sort, const std::u16string& keyword) {
    auto search = Configured();
    // The clock starts after Config, so the returned duration covers the Search call alone.
    auto start = Clock::now();
    search->Invoke("Search", {sort, keyword});
    return Clock::now() - start;
  }

  // The searches in these tests write their result and keyword files in subfolder z. Tests only
  // read these paths, except one that writes earlier files there first.
  std::filesystem::path ResultFile(const std::string& name) const { return cache_ / "data" / "z" / name; }
  std::filesystem::path KeywordFile(const std::string& name) const {
    return cache_ / "keyword" / "z" / name;
  }

  varnex_test::TempDir dir_;
  RuleDatabase rules_;
  std::filesystem::path cache_;
  LocalEngine engine_;
};

// ElementsAre checks both order and count, so adding or reordering a published method breaks this
// test.
TEST_F(SearchTest, PublishesItsMethodsInInterfaceOrder) {
  EXPECT_THAT(platform::CreateObject("Varnex.Search")->MethodNames(),
              ElementsAre("Class_Initialize", "Class_Terminate", "Config", "Search"));
}

// Answers `page` once `turn` engines before it have been read to their end
// (the client closed their connection, after it had taken their page), so
// that the pages are handled in turn however the threads are scheduled.
varnex_test::RawEngine::Conversation AnswerInTurn(std::string page, int turn,
                                                  std::atomic<int>& finished) {
  // The page and turn are copied in, but finished is held by reference, so the counter must
  // outlive every engine that uses it.
  return [page = std::move(page), turn, &finished](varnex_test::RawConnection& c) {
    // A connection that sends no request head ends here without answering and without counting as
    // finished.
    if (c.ReadRequestHead().empty()) return;
    while (finished.load() < turn) {
      // Polls every 5 ms until the earlier engines are done. A false Pause ends the conversation
      // unanswered.
      if (!c.Pause(5ms)) return;
    }
    c.Send(varnex_test::PageResponse(page));
    // Holds on until the client closes the connection, and only then counts as finished. That
    // frees the next engine's turn.
    while (c.Pause(1s)) {
    }
    ++finished;
  };
}

TEST_F(SearchTest, EndToEndWritesByteExactCacheFiles) {
  // A answers first, B next, C last, so the items are numbered A, B, C.
  std::atomic<int> finished{0};
  // A serves UTF-8, B GB2312 and C Big5, matching each rule's charset, so all three pages decode
  // to the same Chinese text.
  varnex_test::RawEngine a(AnswerInTurn(
      ResultPage({{"http://www.Example.com/A1", "新闻 <b>一</b>", "第一条"},
                  {"http://news.example.com/Shared?a=1&amp;b=2", "共享", "来自A"}},
                 {"中国新闻", "北京"}),
      0, finished));
  varnex_test::RawEngine b(AnswerInTurn(
      EncodePage(ResultPage({{"http://b.example.com/1", "北京欢迎你", "乙一"},
                             {"http://news.example.com/Shared?a=1&amp;b=2", "共享乙", "来自B"}},
                            {"北京", "上海"}),
                 "gb2312"),
      1, finished));
  varnex_test::RawEngine c(AnswerInTurn(
      EncodePage(ResultPage({{"http://c.example.com/x", "臺灣", "繁體中文"}}), "big5"), 2, finished));
  rules_.Add(PageRule(1, "news", "A", a.Url("/a?q=[keyword]"), "utf-8"));
  rules_.Add(PageRule(2, "news", "B", b.Url("/b?q=[keyword]"), "gb2312"));
  rules_.Add(PageRule(3, "news", "C", c.Url("/c?q=[keyword]"), "big5"));

  Run(u"news", u"中国");

  // Titles lose their tags, so "新闻 <b>一</b>" becomes "新闻 一". URLs lose the scheme, are lowercased
  // and have &amp; unescaped. Each line ends with the engine and the item's position on it. The
  // URL found by A and B appears once, with B's title and text and with both sources, "A 2,B 2".
  EXPECT_EQ(ReadFile(ResultFile("news_D6D0B9FA.cah")),
            CacheFileBytes("新闻 一{k}第一条{k}www.example.com/a1{k}A 1\r\n"
                           "北京欢迎你{k}乙一{k}b.example.com/1{k}B 1\r\n"
                           "臺灣{k}繁體中文{k}c.example.com/x{k}C 1\r\n"
                           "共享乙{k}来自B{k}news.example.com/shared?a=1&b=2{k}A 2,B 2\r\n"));
  // The related words of A and B are merged, and 北京, which both list, is written once.
  EXPECT_EQ(ReadFile(KeywordFile("D6D0B9FA.cah")), CacheFileBytes("中国新闻\r\n北京\r\n上海\r\n"));
}

// What the engine receives, by the rule's charset. The second keyword climbs
// out of a path and holds characters outside the BMP and Latin-1: it stays
// one segment in the path, the emoji is four UTF-8 bytes, é the Latin-1 byte.
TEST_F(SearchTest, UrlCarriesTheKeywordInTheRuleCharset) {
  struct Case {
    const char* charset;
    std::u16string keyword;
    const char* url;     // the rule's URL
    const char* target;  // as it reaches the engine
  };
  // Every [keyword] is replaced, while [Keyword] with a capital K is passed through unchanged.
  const char* query = "/q?w=[keyword]&again=[keyword]&k=[Keyword]";
  const char* path = "/p/[keyword]/end?w=[keyword]";
  const Case cases[] = {
      {"utf-8", u"中国", query, "/q?w=%E4%B8%AD%E5%9B%BD&again=%E4%B8%AD%E5%9B%BD&k=[Keyword]"},
      {"gb2312", u"中国", query, "/q?w=%D6%D0%B9%FA&again=%D6%D0%B9%FA&k=[Keyword]"},
      // 国 is not in Big5: "?".
      {"big5", u"中国", query, "/q?w=%A4%A4%3F&again=%A4%A4%3F&k=[Keyword]"},
      // Latin-1 cannot hold them: their UTF-8 bytes.
      {"iso-8859-1", u"中国", query, "/q?w=%E4%B8%AD%E5%9B%BD&again=%E4%B8%AD%E5%9B%BD&k=[Keyword]"},
      {"UTF-8", u"中国", query, "/q?w=&again=&k=[Keyword]"},
      {"gbk", u"中国", query, "/q?w=&again=&k=[Keyword]"},
      {"", u"中国", query, "/q?w=&again=&k=[Keyword]"},
      {"utf-8", u"../etc\U0001F600é", path, "/p/%2E%2E%2Fetc%F0%9F%98%80%C3%A9/end?w=../etc%F0%9F%98%80%C3%A9"},
      {"iso-8859-1", u"../etc\U0001F600é", path, "/p/%2E%2E%2Fetc%F0%9F%98%80%E9/end?w=../etc%F0%9F%98%80%E9"},
      {"gb2312", u"../etc\U0001F600é", path,
       "/p/%2E%2E%2F%65%74%63%3F%3F%A8%A6/end?w=%2E%2E%2F%65%74%63%3F%3F%A8%A6"},
  };
  // Each case gets its own sort name and rule id, so each Run sends exactly one request and
  // requests[i] lines up with cases[i].
  int64_t id = 0;
  for (const Case& c : cases) {
    std::string sort = "sort" + std::to_string(++id);
    rules_.Add(PageRule(id, sort, "E", engine_.Url(c.url), c.charset));
    Run(platform::Utf8ToUtf16(sort), c.keyword);
  }
  const auto requests = engine_.Requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(requests[i].target, cases[i].target) << cases[i].charset << " " << cases[i].url;
  }
}

TEST_F(SearchTest, EnginesAreAskedAtTheSameTime) {
  // Each engine answers only once all three have been asked: asked one after
  // another, none would ever answer, and the search would find nothing.
  std::atomic<int> asked{0};
  auto all_asked = [&] { return asked.load() == 3; };
  std::vector<std::unique_ptr<varnex_test::RawEngine>> engines;
  for (const char* name : {"A", "B", "C"}) {
    engines.push_back(std::make_unique<varnex_test::RawEngine>(varnex_test::AnswerWhen(
        ResultPage({{std::string("http://x.example/") + name, "t", "c"}}), asked, all_asked)));
    // The id is the vector size right after the push, so the rules get ids 1, 2 and 3.
    rules_.Add(PageRule(static_cast<int64_t>(engines.size()), "news", name, engines.back()->Url("/"),
                        "utf-8"));
  }
  Run(u"news", u"中国");
  // All three engines were asked, which can only happen if the requests overlapped.
  EXPECT_EQ(asked.load(), 3);
  EXPECT_EQ(State().ResultCount, 3);
  EXPECT_TRUE(std::filesystem::exists(ResultFile("news_D6D0B9FA.cah")));
}

TEST_F(SearchTest, EngineWithoutAUsablePageDoesNotHoldTheSearch) {
  varnex_test::ClosedPort closed;
  const std::string good = ResultPage({{"http://good.example/1", "good", "page"}});
  engine_.Serve("/good", {.body = good});
  engine_.Serve("/missing", {.body = good, .status = 404});
  engine_.Serve("/page", {.body = ResultPage({{"http://bad.example/1", "one", "item"},
                                              {"http://bad.example/2", "two", "items"}},
                                             {"word"})});
  struct Case {
    const char* name;
    std::string url;
    std::string charset;
    std::string word_end;  // inside its own start marker: extraction fails
    std::vector<std::u16string> engines;
  };
  // The extraction error still keeps the two items already read from the bad page, so "bad"
  // appears twice beside "good".
  const Case cases[] = {
      {"status 404", engine_.Url("/missing"), "utf-8", "</span>", {u"good"}},
      {"unknown charset", engine_.Url("/page"), "x-unknown", "</span>", {u"good"}},
      {"refused", closed.Url(), "utf-8", "</span>", {u"good"}},
      {"malformed URL", "no url at all", "utf-8", "</span>", {u"good"}},
      {"extraction error", engine_.Url("/page"), "utf-8", "w\">", {u"bad", u"bad", u"good"}},
  };
  int64_t id = 0;
  for (const Case& c : cases) {
    // The sort name uses id before it is incremented. The first case gets sort0 with rule ids 1
    // and 2, the second gets sort2 with ids 3 and 4.
    std::string sort = "sort" + std::to_string(id);
    varnex_test::RuleRow bad = PageRule(++id, sort, "bad", c.url, c.charset);
    bad.WordEnd = c.word_end;
    rules_.Add(bad);
    rules_.Add(PageRule(++id, sort, "good", engine_.Url("/good"), "utf-8"));
    auto elapsed = Run(platform::Utf8ToUtf16(sort), u"news");
    // Under 2 s shows that a failing engine is dropped at once instead of being waited on until
    // the budget runs out.
    EXPECT_LT(elapsed, 2s) << c.name;
    EXPECT_EQ(CollectedEngines(), c.engines) << c.name;
    // Slot 1 must not be left marked pending once the search has returned.
    EXPECT_EQ(State().RequestPending[1], 0) << c.name;
  }
}

TEST_F(SearchTest, EngineThatNeverAnswersIsGivenUpWhenTheBudgetIsSpent) {
  engine_.Serve("/never", {.never_answers = true});
  engine_.Serve("/good", {.body = ResultPage({{"http://good.example/1", "good", "page"}})});
  rules_.Add(PageRule(1, "news", "never", engine_.Url("/never"), "utf-8"));
  rules_.Add(PageRule(2, "news", "good", engine_.Url("/good"), "utf-8"));
  rules_.Add(PageRule(3, "news", "again", engine_.Url("/good"), "utf-8"));
  auto elapsed = Run(u"news", u"中国");
  // The lower bound shows the search really waited out its budget for /never rather than leaving
  // as soon as the other two answered.
  EXPECT_GE(elapsed, 4900ms);
  // The budget counts waits, which last longer on a busy machine; held by
  // the engine, the search would never end.
  EXPECT_LT(elapsed, 30s);
  // "again" and "good" both fetch /good. Both are collected, and the sorted list hides the order
  // in which they arrived.
  EXPECT_EQ(CollectedEngines(), (std::vector<std::u16string>{u"again", u"good"}));
  // Every slot is cleared, including the one /never held open.
  for (int32_t slot = 1; slot <= 3; ++slot) EXPECT_EQ(State().RequestPending[slot], 0) << slot;
  EXPECT_TRUE(std::filesystem::exists(ResultFile("news_D6D0B9FA.cah")));
}

// The outcome holds what the cache files hold; a keyword that would share
// its files with others is searched but not cached.
TEST_F(SearchTest, FindGivesTheOutcomeAndCachesOnlyKeywordsWithFilesOfTheirOwn) {
  engine_.Serve("/a", {.body = ResultPage({{"http://a.example/1", "Title", "Text"}}, {"more"})});
  rules_.Add(PageRule(1, "news", "A", engine_.Url("/a?q=[keyword]"), "utf-8"));
  Search search;
  search.Config(u"sqlite", u"", u"", platform::Utf8ToUtf16(rules_.path()),
                platform::Utf8ToUtf16(cache_.string()));

  // Find hands back the same texts that go into the cache files, plus the count of engines it
  // asked.
  SearchOutcome found = search.Find(u"news", u"中国");
  EXPECT_EQ(found.engines, 1);
  EXPECT_TRUE(found.cached);
  EXPECT_EQ(found.result_text, u"Title{k}Text{k}a.example/1{k}A 1\r\n");
  EXPECT_EQ(found.keyword_text, u"more\r\n");
  EXPECT_EQ(ReadFile(ResultFile("news_D6D0B9FA.cah")),
            CacheFileBytes("Title{k}Text{k}a.example/1{k}A 1\r\n"));

  // The engine serves the same page for any keyword, so the result matches. This keyword is not
  // cached, and no file appears under the name it would have shared.
  SearchOutcome foreign = search.Find(u"news", u"한국");
  EXPECT_EQ(foreign.result_text, found.result_text);
  EXPECT_FALSE(foreign.cached);
  EXPECT_FALSE(std::filesystem::exists(cache_ / "data" / "한" / "news_003F003F.cah"));
}

// With a Redis address as its cache root, a search made through the C
// interface leaves the same bytes as the files under the two keys, with the
// address's expiry.
TEST_F(SearchTest, RedisCacheRootGetsTheEntriesThroughTheCInterface) {
  // Skips rather than fails where no Redis server binary is available.
  if (auto why = varnex_test::RedisServerMissing()) GTEST_SKIP() << *why;
  varnex_test::RedisTestServer redis;
  engine_.Serve("/a", {.body = ResultPage({{"http://a.example/1", "Title", "Text"}}, {"more"})});
  rules_.Add(PageRule(1, "news", "A", engine_.Url("/a?q=[keyword]"), "utf-8"));
  // The cache root is a Redis URL with key prefix "site:" and an expiry of 600 seconds.
  const std::string url = redis.Url("site:") + "&expiry=600";

  automation_object* search = nullptr;
  ASSERT_EQ(varnex_create_object("Varnex.Search", &search), 0);
  // The C interface takes its texts as UTF-8.
  automation_value config[5] = {{AUTOMATION_TEXT, 0, "sqlite", nullptr},
                                {AUTOMATION_TEXT, 0, "", nullptr},
                                {AUTOMATION_TEXT, 0, "", nullptr},
                                {AUTOMATION_TEXT, 0, rules_.path().c_str(), nullptr},
                                {AUTOMATION_TEXT, 0, url.c_str(), nullptr}};
  automation_value words[2] = {{AUTOMATION_TEXT, 0, "news", nullptr},
                               {AUTOMATION_TEXT, 0, "中国", nullptr}};
  automation_value result;
  EXPECT_EQ(varnex_invoke(search, "Config", config, 5, &result), 0);
  // On failure the last error's description is printed to explain it.
  EXPECT_EQ(varnex_invoke(search, "Search", words, 2, &result), 0) << varnex_last_error_description();
  varnex_release(search);

  platform::RedisClient client(redis.Address());
  // Each key is the prefix plus the same relative path as the file, with the keyword part wrapped
  // in braces. The value holds the same UTF-16LE bytes a file would.
  EXPECT_EQ(client.Command({"GET", "site:data/z/news_{D6D0B9FA}.cah"}).text,
            CacheFileBytes("Title{k}Text{k}a.example/1{k}A 1\r\n"));
  EXPECT_EQ(client.Command({"GET", "site:keyword/z/{D6D0B9FA}.cah"}).text, CacheFileBytes("more\r\n"));
  for (const char* key : {"site:data/z/news_{D6D0B9FA}.cah", "site:keyword/z/{D6D0B9FA}.cah"}) {
    // PTTL answers in milliseconds. A value above 0 and at most 600000 shows the 600-second expiry
    // was set.
    long long left = client.Command({"PTTL", key}).integer;
    EXPECT_GT(left, 0) << key;
    EXPECT_LE(left, 600000) << key;
  }
  // With a Redis root, nothing is written to the file system.
  EXPECT_FALSE(std::filesystem::exists(cache_ / "data" / "z"));
}

// An abandoned search ends without waiting for its engines and writes
// nothing.
TEST_F(SearchTest, AbandonedSearchEndsAtOnceAndWritesNothing) {
  engine_.Serve("/never", {.never_answers = true});
  engine_.Serve("/good", {.body = ResultPage({{"http://good.example/1", "good", "page"}})});
  rules_.Add(PageRule(1, "news", "never", engine_.Url("/never"), "utf-8"));
  rules_.Add(PageRule(2, "news", "good", engine_.Url("/good"), "utf-8"));
  std::atomic<bool> abandon{false};
  std::thread abandoner([&] {
    // Raises the flag only after both engines have been asked, so the search is abandoned while
    // /never still holds it. An ASSERT failure here only leaves this lambda.
    ASSERT_TRUE(engine_.AwaitRequests(2));
    abandon = true;
  });
  Search search;
  search.Config(u"sqlite", u"", u"", platform::Utf8ToUtf16(rules_.path()),
                platform::Utf8ToUtf16(cache_.string()));
  // Find polls the flag passed as its third argument while it waits.
  SearchOutcome outcome = search.Find(u"news", u"中国", &abandon);
  abandoner.join();
  EXPECT_TRUE(outcome.abandoned);
  EXPECT_FALSE(outcome.cached);
  EXPECT_TRUE(outcome.result_text.empty());
  EXPECT_FALSE(std::filesystem::exists(ResultFile("news_D6D0B9FA.cah")));
}

TEST_F(SearchTest, SearchWithoutItemsLeavesEarlierCacheFilesInPlace) {
  std::filesystem::create_directories(cache_ / "data" / "z");
  std::filesystem::create_directories(cache_ / "keyword" / "z");
  // Earlier contents that a new write would replace, so the test can check they survive.
  std::ofstream(ResultFile("news_D6D0B9FA.cah"), std::ios::binary) << "earlier result";
  std::ofstream(KeywordFile("D6D0B9FA.cah"), std::ios::binary) << "earlier words";
  engine_.Serve("/empty", {.body = "<html>no result blocks here</html>"});
  // A "nothing found" marker ahead of a valid block makes the page count as empty, even though it
  // holds an item.
  engine_.Serve("/zero", {.body = "<!--nothing found-->" + ResultPage({{"http://x/1", "t", "c"}})});
  rules_.Add(PageRule(1, "news", "A", engine_.Url("/empty"), "utf-8"));
  rules_.Add(PageRule(2, "news", "B", engine_.Url("/zero"), "utf-8"));
  Run(u"news", u"中国");
  EXPECT_EQ(engine_.Requests().size(), 2u);
  // Both engines were asked, but no items were collected, so neither cache file is touched.
  EXPECT_EQ(State().ResultCount, 0);
  EXPECT_EQ(ReadFile(ResultFile("news_D6D0B9FA.cah")), "earlier result");
  EXPECT_EQ(ReadFile(KeywordFile("D6D0B9FA.cah")), "earlier words");
}

TEST_F(SearchTest, BadInputFailsWithAClearError) {
  std::string missing = dir_.Join("missing.db");
  struct Case {
    const char* name;
    std::u16string database;
    std::u16string keyword;
    int32_t number;
    std::string text;
  };
  // An empty keyword fails with kInvalidArgument and an empty expected text, which HasSubstr
  // always matches. A missing database fails with kDatabaseError, and the description names its
  // path.
  const Case cases[] = {
      {"empty keyword", platform::Utf8ToUtf16(missing), u"", platform::kInvalidArgument, ""},
      {"missing database", platform::Utf8ToUtf16(missing), u"中国", platform::kDatabaseError, missing},
  };
  for (const Case& c : cases) {
    auto search = platform::CreateObject("Varnex.Search");
    search->Invoke("Config", {u"sqlite", u"", u"pw", c.database, u"/nonexistent"});
    try {
      search->Invoke("Search", {u"news", c.keyword});
      ADD_FAILURE() << c.name << ": no error";
    } catch (const platform::Error& error) {
      EXPECT_EQ(error.number(), c.number) << c.name;
      EXPECT_THAT(error.description(), HasSubstr(c.text)) << c.name;
    }
    // Neither case creates the database file, so a failed open leaves the folder as it was.
    EXPECT_FALSE(std::filesystem::exists(missing)) << c.name;
  }
}

TEST_F(SearchTest, ConfiguredIsSharedByTheObjectsOfAThread) {
  engine_.Serve("/a", {.body = ResultPage({{"http://x/1", "t", "c"}})});
  rules_.Add(PageRule(1, "news", "A", engine_.Url("/a"), "utf-8"));

  auto fresh = platform::CreateObject("Varnex.Search");
  // Without Config on this thread, Search sends no request at all.
  fresh->Invoke("Search", {u"news", u"中国"});  // before Config: nothing at all
  EXPECT_EQ(engine_.Requests().size(), 0u);

  auto first = Configured();
  auto second = platform::CreateObject("Varnex.Search");  // clears Configured
  first->Invoke("Search", {u"news", u"中国"});
  EXPECT_EQ(engine_.Requests().size(), 0u);

  second->Invoke("Config", {u"sqlite", u"", u"", platform::Utf8ToUtf16(rules_.path()),
                            platform::Utf8ToUtf16(cache_.string())});
  // first was configured before second reset the thread, yet it searches because of the Config
  // that second just made.
  first->Invoke("Search", {u"news", u"中国"});  // the settings given on the thread count
  EXPECT_EQ(engine_.Requests().size(), 1u);

  // Class_Initialize on any object clears the thread's settings again, so second's own Config no
  // longer counts.
  first->Invoke("Class_Initialize", {});
  second->Invoke("Search", {u"news", u"中国"});
  EXPECT_EQ(engine_.Requests().size(), 1u);
}

TEST_F(SearchTest, ThreadsHaveTheirOwnModuleState) {
  // The 100 ms delays make the two workers' searches overlap in time.
  engine_.Serve("/one", {.body = ResultPage({{"http://x/1", "t", "c"}}), .delay = 100ms});
  engine_.Serve("/two", {.body = ResultPage({{"http://y/1", "t", "c"}, {"http://y/2", "t", "c"}}),
                         .delay = 100ms});
  rules_.Add(PageRule(1, "one", "A", engine_.Url("/one"), "utf-8"));
  rules_.Add(PageRule(2, "two", "B", engine_.Url("/two"), "utf-8"));
  // Configures the main thread only. The workers below start with unconfigured state of their own.
  Configured();  // this thread only

  int32_t counts[2] = {-1, -1};
  int32_t configured_at_start[2] = {-1, -1};
  std::u16string server_at_start[2];
  // Each worker records its state before running, then runs with its own Config and reads its own
  // ResultCount.
  auto work = [&](int index, std::u16string sort) {
    configured_at_start[index] = State().Configured;
    server_at_start[index] = State().ServerName;
    Run(sort, u"中国");
    counts[index] = State().ResultCount;
  };
  std::thread one(work, 0, u"one");
  std::thread two(work, 1, u"two");
  one.join();
  two.join();
  EXPECT_THAT(configured_at_start, ElementsAre(0, 0));
  EXPECT_EQ(server_at_start[0], u"");
  EXPECT_THAT(counts, ElementsAre(1, 2));
  EXPECT_TRUE(std::filesystem::exists(ResultFile("one_D6D0B9FA.cah")));
  EXPECT_TRUE(std::filesystem::exists(ResultFile("two_D6D0B9FA.cah")));
}

}  // namespace
}  // namespace varnex
