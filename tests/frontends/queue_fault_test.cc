// The request queue under load and faults: many processes appending at
// once, and the queue worker (the varnex program) killed outright in the
// middle of its work and started again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "frontends/request_line.h"
#include "platform/queue_file.h"
#include "platform/text.h"
#include "results/cache_paths.h"
#include "tests/results/file_bytes.h"
#include "tests/support/local_engine.h"
#include "tests/support/queue_reading.h"
#include "tests/support/rule_database.h"
#include "tests/support/temp_dir.h"

namespace varnex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::DecimalText;
using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

// The keyword of line `line` of writer `writer`: its numbers, then letters
// of the writer's own, more of them on every line, so that two lines that
// ran into each other cannot pass for whole ones.
std::u16string AppendedKeyword(int writer, int line) {
  return DecimalText(line) + u" " +
         std::u16string(1 + line % 61, static_cast<char16_t>(u'一' + writer));
}

// Processes append at the same moment through the writer the page front end
// uses: every line arrives once and whole, behind a single byte-order mark.
TEST(QueueFaultTest, SixtyFourProcessesAppendEveryLineWhole) {
  constexpr int kWriters = 64;
  constexpr int kLinesEach = 1000;
  varnex_test::TempDir folder;
  const std::string path = folder.Join("keyword.dat");

  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int status = 0;
      try {
        for (int i = 0; i < kLinesEach; ++i) {
          platform::AppendQueueLine(path, RequestLine(u"w" + DecimalText(w), AppendedKeyword(w, i)));
        }
      } catch (...) {
        status = 1;
      }
      ::_exit(status);
    }
    writers.push_back(pid);
  }
  for (pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer process " << pid;
  }

  platform::QueueContents contents = varnex_test::ReadWholeQueue(path);
  ASSERT_TRUE(contents.exists);
  EXPECT_EQ(contents.end, fs::file_size(path)) << "bytes behind the last whole line";
  ASSERT_EQ(contents.lines.size(), static_cast<size_t>(kWriters * kLinesEach));
  std::map<std::u16string, int> next_line;  // per writer: lines arrive in its order
  for (const auto& line : contents.lines) {
    std::optional<Request> request = ParseRequestLine(line.text);
    ASSERT_TRUE(request) << Utf16ToUtf8(line.text);
    ASSERT_EQ(request->sort.substr(0, 1), u"w") << Utf16ToUtf8(line.text);
    const int writer = std::stoi(Utf16ToUtf8(request->sort.substr(1)));
    int& expected = next_line[request->sort];
    ASSERT_EQ(request->keyword, AppendedKeyword(writer, expected)) << Utf16ToUtf8(line.text);
    ++expected;
  }
  EXPECT_EQ(next_line.size(), static_cast<size_t>(kWriters));
}

// The result page every engine of the kill test serves, and the cache files
// every one of its searches must leave.
const std::string kPage = varnex_test::ResultPage({{"http://example.com/1", "One", "First"}}, {"alpha"});
const std::string kResultFile = UnicodeBytes(u"One{k}First{k}example.com/1{k}A 1\r\n");
const std::string kKeywordFile = UnicodeBytes(u"alpha\r\n");

// Runs the varnex worker in a process of its own while it lives.
class WorkerProcess {
 public:
  WorkerProcess(std::vector<std::string> args, const std::string& log) {
    std::string program = std::string(VARNEX_BINARY_DIR) + "/tools/varnex";
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~WorkerProcess() {
    if (pid_ > 0) Kill();
  }

  bool started() const { return pid_ > 0; }

  // Ends the process with SIGKILL: no handler, no clean-up.
  void Kill() {
    ::kill(pid_, SIGKILL);
    Wait();
  }

  // Waits for the process to end; its exit status, or -1 when a signal
  // ended it.
  int Wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
};

class WorkerKillTest : public ::testing::Test {
 protected:
  static constexpr int kRequests = 120;

  void SetUp() override {
    // Every search takes a while, so that a kill finds several under way.
    engine_.Serve("/a", {.body = kPage, .delay = 80ms});
    rules_.Add(varnex_test::PageRule(1, "news", "A", engine_.Url("/a?q=[keyword]"), "utf-8"));
    fs::create_directories(folder_.path() / "queue");
    fs::create_directories(folder_.path() / "cache" / "data");
    fs::create_directories(folder_.path() / "cache" / "keyword");
    for (int i = 0; i < kRequests; ++i) {
      platform::AppendQueueLine(folder_.Join("queue/keyword.dat"), RequestLine(u"news", Keyword(i)));
    }
  }

  static std::u16string Keyword(int i) { return u"k" + DecimalText(i); }

  CachePaths PathsOf(int i) const {
    return CachePathsFor(Utf8ToUtf16(folder_.Join("cache")), u"news", Keyword(i));
  }

  std::vector<std::string> Arguments(bool once) const {
    std::vector<std::string> args = {"worker",        "--db",   rules_.path(),
                                     "--server-path", folder_.Join("queue"),
                                     "--cache",       folder_.Join("cache"),
                                     "--jobs",        "4"};
    if (once) args.push_back("--once");
    return args;
  }

  // How many requests have their result file; every cache file under its
  // final name must be whole.
  int CheckCacheFiles() {
    int done = 0;
    for (int i = 0; i < kRequests; ++i) {
      const CachePaths paths = PathsOf(i);
      const fs::path result = Utf16ToUtf8(paths.result_file);
      const fs::path keyword = Utf16ToUtf8(paths.keyword_file);
      if (fs::exists(result)) {
        ++done;
        EXPECT_EQ(ReadBytes(result), kResultFile) << result;
      }
      if (fs::exists(keyword)) {
        EXPECT_EQ(ReadBytes(keyword), kKeywordFile) << keyword;
      }
    }
    return done;
  }

  varnex_test::TempDir folder_;
  varnex_test::LocalEngine engine_;
  varnex_test::RuleDatabase rules_{folder_.Join("rules.db")};
};

// Killed three times part-way through, the worker still searches every
// request once started again, and no cache file is ever seen half-written.
TEST_F(WorkerKillTest, KilledWorkerLosesNoRequestAndLeavesNoPartialFile) {
  const std::string log = folder_.Join("worker.log");
  int done = 0;
  for (int threshold : {15, 45, 75}) {
    WorkerProcess worker(Arguments(/*once=*/false), log);
    ASSERT_TRUE(worker.started());
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while ((done = CheckCacheFiles()) < threshold && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_GE(done, threshold) << ReadBytes(log);
    worker.Kill();
    CheckCacheFiles();
  }
  ASSERT_LT(done, kRequests) << "the kills came too late to find work under way";

  WorkerProcess worker(Arguments(/*once=*/true), log);
  ASSERT_TRUE(worker.started());
  EXPECT_EQ(worker.Wait(), 0) << ReadBytes(log);
  EXPECT_EQ(CheckCacheFiles(), kRequests);
  EXPECT_EQ(ReadBytes(log), "");
  // Everything done: the queue was moved aside.
  EXPECT_FALSE(fs::exists(folder_.path() / "queue" / "keyword.dat"));
  EXPECT_GE(engine_.Requests().size(), static_cast<size_t>(kRequests));
}

}  // namespace
}  // namespace varnex
