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

  varnex_test::TempDir folder_;
  varnex_test::LocalEngine engine_;
  varnex_test::RuleDatabase rules_{folder_.Join("rules.db")};
};

TEST_F(CommandsTest, WorkerThenAgentFindsTheCacheFile) {
  const std::string queue = folder_.Join("queue"), cache = folder_.Join("cache");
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
  EXPECT_EQ(agent.out, cache + "/data/z/news_D6D0B9FA.cah\n");
  EXPECT_EQ(agent.err, "");
}

TEST_F(CommandsTest, AgentWithoutCacheFileExitsTwoSilently) {
  Outcome agent = Varnex({"agent", "--server-path", folder_.Join("queue"), "--cache",
                          folder_.Join("cache"), "news", "web"});
  EXPECT_EQ(agent.status, 2);
  EXPECT_EQ(agent.out, "");
  EXPECT_EQ(agent.err, "");
}

// A keyword.dat that is a symbolic link is neither appended to nor created
// through: the page's request fails, naming the link as damage.
TEST_F(CommandsTest, AgentRefusesASymbolicLinkedQueueFile) {
  const std::string queue = folder_.Join("queue"), target = folder_.Join("elsewhere.txt");
  std::filesystem::create_symlink(target, queue + "/keyword.dat");
  Outcome agent = Varnex({"agent", "--server-path", queue, "--cache", folder_.Join("cache"), "news", "x"});
  EXPECT_EQ(agent.status, 1);
  EXPECT_NE(agent.err.find("symbolic link"), std::string::npos) << agent.err;
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(CommandsTest, TestPrintsTheReportOrTheError) {
  Outcome found = Varnex({"test", "--db", rules_.path(), "1", "中国"});
  EXPECT_EQ(found.status, 0);
  EXPECT_EQ(found.out, "One<br>First<br>example.com/1<br><br><br><br>alpha<br>\n");

  Outcome unknown = Varnex({"test", "--db", rules_.path(), "9", "中国"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "varnex: Varnex.Test (5): no engine rule has the ID 9\n");

  Outcome bad_id = Varnex({"test", "--db", rules_.path(), "1x", "中国"});
  EXPECT_EQ(bad_id.status, 1);
  EXPECT_NE(bad_id.err.find("ENGINE_ID"), std::string::npos);
}

// The exit status tells a search that found nothing apart from one that
// could not search: 0 when an engine answered (with items or none), 1 when
// the Sort has no rule or cannot be a Sort, 2 when every engine failed.
TEST_F(CommandsTest, SearchExitStatusSaysWhatWentWrong) {
  varnex_test::ClosedPort nobody;
  engine_.Serve("/down", {.body = "down", .status = 503});
  rules_.Add(varnex_test::PageRule(2, "dead", "Refusing", nobody.Url(), "utf-8"));
  rules_.Add(varnex_test::PageRule(3, "dead", "Failing", engine_.Url("/down"), "utf-8"));
  rules_.Add(varnex_test::PageRule(4, "half", "Failing", engine_.Url("/down"), "utf-8"));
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

}  // namespace
}  // namespace varnex
