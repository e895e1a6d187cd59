// varnex agent, search, test and worker, run as the program.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/queue_file.h"
#include "tests/support/local_engine.h"
#include "tests/support/loopback_port.h"
#include "tests/support/rule_database.h"
#include "tests/support/temp_dir.h"
#include "tests/support/varnex_program.h"

namespace varnex {
namespace {

using Outcome = varnex_test::ProgramOutcome;

class CommandsTest : public ::testing::Test {
 protected:
  // Every test starts from rule 1 of Sort news, whose URL carries the keyword in UTF-8 to a local
  // page with one item and one related keyword. The queue folder and the cache's data and keyword
  // folders exist before any command is given them as --server-path and --cache.
  void SetUp() override {
    engine_.Serve("/a", {.body = varnex_test::ResultPage({{"http://example.com/1", "One", "First"}},
                                                         {"alpha"})});
    rules_.Add(varnex_test::PageRule(1, "news", "A", engine_.Url("/a?q=[keyword]"), "utf-8"));
    std::filesystem::create_directories(folder_.Join("queue"));
    std::filesystem::create_directories(folder_.Join("cache/data"));
    std::filesystem::create_directories(folder_.Join("cache/keyword"));
  }

  // Runs the varnex program with `args`, its output streams captured.
  Outcome Varnex(std::vector<std::string> args) { return varnex_test::RunVarnex(std::move(args), folder_); }

  // folder_ is declared before rules_ because members are built in declaration order, and rules_
  // takes its database path from folder_.
  varnex_test::TempDir folder_;
  varnex_test::LocalEngine engine_;
  varnex_test::RuleDatabase rules_{folder_.Join("rules.db")};
};

TEST_F(CommandsTest, WorkerThenAgentFindsTheCacheFile) {
  const std::string queue = folder_.Join("queue"), cache = folder_.Join("cache");
  // One well-formed line and one without the {k} separator: the worker searches the first, names
  // the second on its error stream, and still exits 0.
  platform::AppendQueueLine(queue + "/keyword.dat", u"news{k}中国");
  platform::AppendQueueLine(queue + "/keyword.dat", u"no separator");
  Outcome worker = Varnex({"worker", "--db", rules_.path(), "--server-path", queue, "--cache",
                           cache, "--jobs", "2", "--once"});
  EXPECT_EQ(worker.status, 0);
  EXPECT_EQ(worker.err,
            "varnex worker: skipped queue line \"no separator\": not of the form Sort{k}Keyword\n");

  // The cache file is there from the worker's search: found at the first test.
  Outcome agent = Varnex({"agent", "--server-path", queue, "--cache", cache, "news", "中国"});
  EXPECT_EQ(agent.status, 0);
  // The path printed is the one the agent tests wait for: the Sort, an underscore, then the
  // keyword's GB2312 bytes in hexadecimal (D6D0 for 中, B9FA for 国), under data/z.
  EXPECT_EQ(agent.out, cache + "/data/z/news_D6D0B9FA.cah\n");
  EXPECT_EQ(agent.err, "");
}

TEST_F(CommandsTest, AgentWithoutCacheFileExitsTwoSilently) {
  Outcome agent = Varnex({"agent", "--server-path", folder_.Join("queue"), "--cache",
                          folder_.Join("cache"), "news", "web"});
  // Status 2 with both streams empty means the request was queued but its cache file never
  // appeared within the wait.
  EXPECT_EQ(agent.status, 2);
  EXPECT_EQ(agent.out, "");
  EXPECT_EQ(agent.err, "");
}

// A keyword.dat that is a symbolic link is neither appended to nor created
// through: the page's request fails, naming the link as damage.
TEST_F(CommandsTest, AgentRefusesASymbolicLinkedQueueFile) {
  const std::string queue = folder_.Join("queue"), target = folder_.Join("elsewhere.txt");
  // The link points at a file that does not exist, so the last check shows the agent neither wrote
  // through the link nor created its target.
  std::filesystem::create_symlink(target, queue + "/keyword.dat");
  Outcome agent = Varnex({"agent", "--server-path", queue, "--cache", folder_.Join("cache"), "news", "x"});
  EXPECT_EQ(agent.status, 1);
  EXPECT_NE(agent.err.find("symbolic link"), std::string::npos) << agent.err;
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(CommandsTest, TestPrintsTheReportOrTheError) {
  Outcome found = Varnex({"test", "--db", rules_.path(), "1", "中国"});
  EXPECT_EQ(found.status, 0);
  // Only the start of the output is pinned: the one item's title, summary and link joined by <br>,
  // then the related keyword.
  EXPECT_TRUE(found.out.starts_with("One<br>First<br>example.com/1<br><br><br><br>alpha<br>\n")) << found.out;

  Outcome unknown = Varnex({"test", "--db", rules_.path(), "9", "中国"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "varnex: Varnex.Test (5): no engine rule has the ID 9\n");

  // An ENGINE_ID that is not a whole number is refused, and the message names the argument.
  Outcome bad_id = Varnex({"test", "--db", rules_.path(), "1x", "中国"});
  EXPECT_EQ(bad_id.status, 1);
  EXPECT_NE(bad_id.err.find("ENGINE_ID"), std::string::npos);
}

// The exit status tells a search that found nothing apart from one that
// could not search: 0 when an engine answered (with items or none), 1 when
// the Sort has no rule or cannot be a Sort, 2 when every engine failed.
TEST_F(CommandsTest, SearchExitStatusSaysWhatWentWrong) {
  // Nothing listens on this port, so rule 2 fails with refused; rule 3 gets a 503, so every engine
  // of Sort dead fails.
  varnex_test::ClosedPort nobody;
  engine_.Serve("/down", {.body = "down", .status = 503});
  rules_.Add(varnex_test::PageRule(2, "dead", "Refusing", nobody.Url(), "utf-8"));
  rules_.Add(varnex_test::PageRule(3, "dead", "Failing", engine_.Url("/down"), "utf-8"));
  rules_.Add(varnex_test::PageRule(4, "half", "Failing", engine_.Url("/down"), "utf-8"));
  // Sort half has one failing engine and one that answers with a page without items, which still
  // counts as an answer and exits 0.
  rules_.Add(varnex_test::PageRule(5, "half", "Empty", engine_.Url("/none"), "utf-8"));
  engine_.Serve("/none", {.body = "<html>nothing</html>"});
  auto search = [&](const std::string& sort) {
    return Varnex({"search", "--db", rules_.path(), "--cache", folder_.Join("cache"), sort, "中国"});
  };

  Outcome found = search("news");
  EXPECT_EQ(found.status, 0);
  EXPECT_EQ(found.err, "");
  Outcome half = search("half");
  EXPECT_EQ(half.status, 0) << half.err;

  Outcome dead = search("dead");
  EXPECT_EQ(dead.status, 2);
  // Each failed engine gives one line on the error stream, with the reason as the search reports
  // it.
  EXPECT_EQ(dead.err,
            "varnex search: engine Refusing failed: refused\n"
            "varnex search: engine Failing failed: http_status 503\n");

  Outcome no_rule = search("sports");
  EXPECT_EQ(no_rule.status, 1);
  EXPECT_EQ(no_rule.err, "varnex search: the Sort \"sports\" has no enabled rule\n");

  for (const char* sort : {"../news", "a\\b"}) {
    Outcome separator = search(sort);
    EXPECT_EQ(separator.status, 1) << sort;
    EXPECT_NE(separator.err.find("holds a path separator"), std::string::npos) << separator.err;
  }
}

// Rules that find nothing, each for a reason of its own, and one that finds
// items: what the tester says and how it exits.
TEST_F(CommandsTest, TestTellsWhyARuleFindsNothing) {
  const std::string items = varnex_test::ResultPage({{"http://example.com/1", "One", "First"}}, {"alpha"});
  const struct {
    const char* name;
    varnex_test::EnginePage page;
    void (*change)(varnex_test::RuleRow&);
    int status;
    std::vector<std::string> lines;  // each must stand in the output
  } cases[] = {
      {"the engine answers 503", {.body = items, .status = 503}, nullptr, 2,
       {"engine: failed (http_status): status 503\n", "verdict: engine failed: failed (http_status): status 503\n"}},
      {"the no-results marker matches", {.body = items + "<!--nothing found-->"}, nullptr, 1,
       {"no-results marker (ZeroHTML): matched\n", "items: 0\n",
        "verdict: no items: the no-results marker (ZeroHTML) is on the page\n"}},
      {"the block marker is not on the page", {.body = items},
       [](varnex_test::RuleRow& rule) { rule.CycBorder = "<div class=\"result\">"; }, 1,
       {"block marker (CycBorder): not found\n", "first marker that found nothing: CycBorder\n",
        "verdict: no items: the block marker (CycBorder) is not on the page\n"}},
      {"the title's start marker matches nothing", {.body = items},
       [](varnex_test::RuleRow& rule) { rule.TitleStart = "<b>"; }, 1,
       {"block marker (CycBorder): found, 1 block read\n", "fields cut: 1 link, 0 titles, 1 summary\n",
        "first marker that found nothing: TitleStart\n", "verdict: no items: the marker TitleStart found nothing\n"}},
      {"the summary's end marker is not on the page", {.body = items},
       [](varnex_test::RuleRow& rule) { rule.ContentEnd = "</table>"; }, 1,
       {"first marker that found nothing: ContentEnd\n", "verdict: no items: the marker ContentEnd found nothing\n"}},
      {"the markers cannot cut a field", {.body = items},
       [](varnex_test::RuleRow& rule) { rule.URLEnd = "href"; }, 1,
       {"marker error: ", "verdict: no items: the markers cannot cut a field: "}},
      {"items found", {.body = items}, nullptr, 0,
       {"engine: answered with status 200", "block marker (CycBorder): found, 1 block read\n", "items: 1\n",
        "related keywords: 1\n", "first marker that found nothing: none\n",
        "verdict: items found: 1 item, 1 related keyword\n"}},
  };
  // IDs start at 10 so no case meets rule 1 from SetUp; each case gets its own served path and
  // rule, edited by change before it is stored.
  int id = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/case" + std::to_string(id);
    engine_.Serve(path, c.page);
    varnex_test::RuleRow rule = varnex_test::PageRule(id, "news", "E", engine_.Url(path + "?q=[keyword]"), "utf-8");
    if (c.change) c.change(rule);
    rules_.Add(rule);
    Outcome test = Varnex({"test", "--db", rules_.path(), std::to_string(id), "中国"});
    // The tester's status gives the verdict: 0 when items are found, 1 when there are none, 2 when
    // the engine failed, as the cases list it.
    EXPECT_EQ(test.status, c.status);
    for (const std::string& line : c.lines) EXPECT_NE(test.out.find(line), std::string::npos) << line << "\n" << test.out;
    // Even a failing engine is reported on the standard output, so the error stream stays empty in
    // every case.
    EXPECT_EQ(test.err, "");
    ++id;
  }
}

}  // namespace
}  // namespace varnex
