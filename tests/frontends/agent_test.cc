#include "frontends/agent.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>

#include "platform/error.h"
#include "platform/file_system.h"
#include "platform/text.h"
#include "results/cache_paths.h"
#include "state/module_state.h"
#include "tests/results/file_bytes.h"
#include "tests/support/temp_dir.h"

namespace varnex {
namespace {

using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;
using varnex_test::TempDir;
using Clock = std::chrono::steady_clock;

class AgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    agent_ = platform::CreateObject("Varnex.Agent");
    agent_->Invoke("OnStartPage", {platform::Variant()});
    agent_->Invoke("Config",
                   {Utf8ToUtf16(server_.path().string()), Utf8ToUtf16(cache_.path().string())});
  }

  std::string QueuePath() const { return server_.Join("keyword.dat"); }

  // Puts the result cache file of `sort` and `keyword` in place, as an earlier
  // search would have left it.
  void PlaceCacheFile(std::u16string_view sort, std::u16string_view keyword) {
    CachePaths paths = CachePathsFor(Utf8ToUtf16(cache_.path().string()), sort, keyword);
    std::filesystem::create_directories(Utf16ToUtf8(paths.result_folder));
    platform::WriteUnicodeTextFile(paths.result_file, u"");
  }

  // Calls Agent and returns how long it took.
  Clock::duration Call(std::u16string sort, std::u16string keyword) {
    auto start = Clock::now();
    agent_->Invoke("Agent", {std::move(sort), std::move(keyword)});
    return Clock::now() - start;
  }

  TempDir server_;
  TempDir cache_;
  std::shared_ptr<platform::AutomationObject> agent_;
};

TEST_F(AgentTest, PublishesItsMethodsInInterfaceOrder) {
  EXPECT_EQ(agent_->MethodNames(),
            (std::vector<std::string>{"OnStartPage", "OnEndPage", "Config", "Agent"}));
}

// The first call creates the queue with its byte-order mark, later calls only
// append; a cache file already present ends the wait at the first test.
TEST_F(AgentTest, QueuesLinesAndFindsPresentCacheFile) {
  PlaceCacheFile(u"news", u"中国");
  PlaceCacheFile(u"mp3", u"a b");
  // The exact path waited for: CACHE/data/z/news_D6D0B9FA.cah.
  ASSERT_TRUE(std::filesystem::exists(cache_.Join("data/z/news_D6D0B9FA.cah")));

  auto first = Call(u"news", u"中国");
  auto second = Call(u"mp3", u"a b");

  EXPECT_EQ(ReadBytes(QueuePath()), UnicodeBytes(u"news{k}中国\r\nmp3{k}a b\r\n"));
  for (auto elapsed : {first, second}) {
    EXPECT_GE(elapsed, std::chrono::milliseconds(510));
    EXPECT_LT(elapsed, std::chrono::milliseconds(2000));
  }
}

TEST_F(AgentTest, WaitsAboutFiveAndAHalfSecondsWhenNoCacheFileAppears) {
  auto elapsed = Call(u"news", u"中国");
  EXPECT_GE(elapsed, std::chrono::milliseconds(5510));
  // 501 tests and their pauses, which last longer on a busy machine.
  EXPECT_LT(elapsed, std::chrono::seconds(30));
  EXPECT_EQ(ReadBytes(QueuePath()), UnicodeBytes(u"news{k}中国\r\n"));
}

// What the reader could not take apart again is refused before anything is
// queued.
TEST_F(AgentTest, RefusesRequestsThatAreNotOneQueueLine) {
  const struct {
    std::u16string sort;
    std::u16string keyword;
    const char* reason;
  } cases[] = {
      {u"news{k}forged", u"x", "{k}"},  {u"news\r\nmp3", u"x", "line break"},
      {u"news\n", u"x", "line break"},  {u"news", u"x\r\nmp3{k}forged", "line break"},
      {u"news", u"x\ry", "line break"}, {u"news", u"", "empty"},
  };
  for (const auto& c : cases) {
    auto start = Clock::now();
    try {
      agent_->Invoke("Agent", {c.sort, c.keyword});
      ADD_FAILURE() << "accepted " << Utf16ToUtf8(c.sort) << " / " << Utf16ToUtf8(c.keyword);
    } catch (const platform::Error& error) {
      EXPECT_EQ(error.number(), platform::kInvalidArgument);
      EXPECT_NE(error.description().find(c.reason), std::string::npos) << error.description();
    }
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(400));
  }
  EXPECT_FALSE(std::filesystem::exists(QueuePath()));
}

TEST_F(AgentTest, DoesNothingUntilConfiguredOnThisPage) {
  // A new page clears Configured, so Agent neither queues nor waits.
  agent_->Invoke("OnEndPage", {});
  agent_->Invoke("OnStartPage", {platform::Variant()});
  EXPECT_EQ(State().Configured, 0);
  EXPECT_LT(Call(u"news", u"中国"), std::chrono::milliseconds(100));
  EXPECT_FALSE(std::filesystem::exists(QueuePath()));

  // Config sets it for every object of the thread.
  auto other = platform::CreateObject("Varnex.Agent");
  other->Invoke("Config",
                {Utf8ToUtf16(server_.path().string()), Utf8ToUtf16(cache_.path().string())});
  EXPECT_EQ(State().Configured, 1);
  EXPECT_EQ(State().ServerPath, Utf8ToUtf16(server_.path().string()));
}

TEST_F(AgentTest, MissingServerFolderIsAnErrorAndQueuesNothing) {
  agent_->Invoke("Config",
                 {Utf8ToUtf16(server_.Join("missing")), Utf8ToUtf16(cache_.path().string())});
  try {
    Call(u"news", u"中国");
    ADD_FAILURE() << "no error";
  } catch (const platform::Error& error) {
    EXPECT_EQ(error.number(), platform::kFileNotFound);
    EXPECT_NE(error.description().find("keyword.dat"), std::string::npos);
  }
}

// Pages of many processes queue at the same moment: every request ends up
// as one whole line.
TEST_F(AgentTest, SixteenProcessesAppendSixteenWholeLines) {
  constexpr int kProcesses = 16;
  const std::u16string padding(40, u'字');  // the cache file name stays short enough
  for (int i = 0; i < kProcesses; ++i) {
    PlaceCacheFile(u"news", padding + platform::DecimalText(i));
  }
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(gate[1]);
      char byte;
      (void)!::read(gate[0], &byte, 1);  // all start when the gate closes
      int status = 0;
      try {
        agent_->Invoke("Agent", {u"news", padding + platform::DecimalText(i)});
      } catch (...) {
        status = 1;
      }
      ::_exit(status);
    }
    children.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  for (pid_t pid : children) {
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  std::string bytes = ReadBytes(QueuePath());
  ASSERT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  std::set<std::string> expected;
  for (int i = 0; i < kProcesses; ++i) {
    expected.insert(
        UnicodeBytes(u"news{k}" + padding + platform::DecimalText(i) + u"\r\n").substr(2));
  }
  std::set<std::string> found;
  size_t position = 2;
  const std::string line_end = UnicodeBytes(u"\r\n").substr(2);
  while (position < bytes.size()) {
    size_t end = bytes.find(line_end, position);
    while (end != std::string::npos && (end - position) % 2 != 0)
      end = bytes.find(line_end, end + 1);
    ASSERT_NE(end, std::string::npos);
    found.insert(bytes.substr(position, end + 4 - position));
    position = end + 4;
  }
  EXPECT_EQ(found, expected);
}

}  // namespace
}  // namespace varnex
