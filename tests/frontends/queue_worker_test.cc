#include "frontends/queue_worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "frontends/queue_progress.h"
#include "frontends/search_pool.h"
#include "platform/automation.h"
#include "platform/error.h"
#include "platform/queue_file.h"
#include "platform/text.h"
#include "platform/file_system.h"
#include "results/cache_paths.h"
#include "tests/results/file_bytes.h"
#include "tests/support/local_engine.h"
#include "tests/support/rule_database.h"
#include "tests/support/small_filesystem.h"
#include "tests/support/temp_dir.h"

namespace varnex {
namespace {

using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;
using namespace std::chrono_literals;
using Searched = std::vector<std::pair<std::u16string, std::u16string>>;

// What the recording search class saw, shared by all its objects. The
// keyword "fail" fails; the keyword "slow" holds its search until released.
struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  Searched started;
  bool slow_released = false;

  void Reset() {
    std::lock_guard lock(mutex);
    started.clear();
    slow_released = false;
  }
  Searched Started() {
    std::lock_guard lock(mutex);
    return started;
  }
  bool AwaitStarted(size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 5s, [&] { return started.size() >= count; });
  }
  void ReleaseSlow() {
    {
      std::lock_guard lock(mutex);
      slow_released = true;
    }
    changed.notify_all();
  }
};
Recorder recorder;

// The stand-in search runner: records what it is asked and finds nothing.
SearchOutcome RecordingSearch(const Request& request, const std::atomic<bool>&,
                              const FoundNotice&) {
  std::unique_lock lock(recorder.mutex);
  recorder.started.emplace_back(request.sort, request.keyword);
  recorder.changed.notify_all();
  if (request.keyword == u"fail") throw platform::Error(1234, "Test.RecordingSearch", "no luck");
  if (request.keyword == u"slow") recorder.changed.wait(lock, [] { return recorder.slow_released; });
  return {};
}

class QueueWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override { recorder.Reset(); }

  QueueWorkerOptions Options(int jobs, bool once) {
    QueueWorkerOptions options;
    options.server_path = Utf8ToUtf16(server_.path().string());
    options.cache_path = Utf8ToUtf16(cache_.path().string());
    options.jobs = jobs;
    options.once = once;
    options.search = RecordingSearch;
    options.report = [this](const std::string& line) {
      std::lock_guard lock(reports_mutex_);
      reports_.push_back(line);
    };
    return options;
  }

  void Queue(std::initializer_list<std::u16string> lines) {
    for (const auto& line : lines) platform::AppendQueueLine(QueuePath(), line);
  }

  std::string QueuePath() const { return server_.Join("keyword.dat"); }
  // The files of the queue folder whose names begin with `prefix`.
  std::vector<std::string> FilesNamed(const std::string& prefix) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(server_.path())) {
      if (entry.path().filename().string().starts_with(prefix)) {
        names.push_back(entry.path().filename().string());
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  QueueProgress Progress() const {
    return ReadQueueProgress(Utf8ToUtf16(QueuePath()) + u".progress").value();
  }

  varnex_test::TempDir server_;
  varnex_test::TempDir cache_;
  std::mutex reports_mutex_;
  std::vector<std::string> reports_;
};

// Bad lines and failing searches are reported and skipped; equal requests
// queued together are searched once; the worked-through queue is moved aside.
TEST_F(QueueWorkerTest, OnceWorksThroughTheQueueAndReportsWhatItSkips) {
  Queue({u"news{k}中国", u"no separator", u"news{k}fail", u"mp3{k}x{k}y", u"news{k}中国"});
  QueueWorker worker(Options(2, true));
  worker.Run();

  Searched started = recorder.Started();
  std::sort(started.begin(), started.end());
  EXPECT_EQ(started, (Searched{{u"mp3", u"x{k}y"}, {u"news", u"fail"}, {u"news", u"中国"}}));
  ASSERT_EQ(reports_.size(), 2u);
  std::sort(reports_.begin(), reports_.end());
  EXPECT_EQ(reports_[0],
            "skipped queue line \"news{k}fail\": Test.RecordingSearch (1234): no luck");
  EXPECT_EQ(reports_[1], "skipped queue line \"no separator\": not of the form Sort{k}Keyword");

  EXPECT_FALSE(std::filesystem::exists(QueuePath()));
  EXPECT_EQ(FilesNamed("keyword.dat.done-").size(), 1u);
  EXPECT_EQ(Progress(), QueueProgress{});
}

// Stopping lets the search under way finish and leaves the rest queued; the
// next run takes up exactly what is left.
TEST_F(QueueWorkerTest, RestartNeitherRepeatsNorSkips) {
  Queue({u"s{k}a", u"s{k}slow", u"s{k}c"});
  QueueWorker first(Options(1, false));
  std::thread run([&] { first.Run(); });
  ASSERT_TRUE(recorder.AwaitStarted(2));
  first.Stop();  // "c" must not start, however late the worker notices
  recorder.ReleaseSlow();
  run.join();
  EXPECT_EQ(recorder.Started(), (Searched{{u"s", u"a"}, {u"s", u"slow"}}));
  EXPECT_TRUE(std::filesystem::exists(QueuePath()));

  Queue({u"s{k}d"});
  recorder.Reset();
  QueueWorker second(Options(1, true));
  second.Run();
  EXPECT_EQ(recorder.Started(), (Searched{{u"s", u"c"}, {u"s", u"d"}}));
  EXPECT_TRUE(reports_.empty());
}

// Searches end out of order; the progress file names the lines behind the
// watermark that are done, and only the others run after a restart.
TEST_F(QueueWorkerTest, LinesDoneOutOfOrderAreNotSearchedAgain) {
  Queue({u"s{k}1", u"s{k}2", u"s{k}3", u"s{k}4"});
  platform::QueueContents queued = platform::ReadQueueLines(QueuePath(), {}, 0);
  ASSERT_EQ(queued.lines.size(), 4u);
  WriteQueueProgress(Utf8ToUtf16(QueuePath()) + u".progress",
                     QueueProgress{queued.identity, queued.lines[0].end, {queued.lines[2].offset}});

  QueueWorker worker(Options(1, true));
  worker.Run();
  EXPECT_EQ(recorder.Started(), (Searched{{u"s", u"2"}, {u"s", u"4"}}));
}

TEST_F(QueueWorkerTest, WaitsForNewLinesUntilStopped) {
  QueueWorker worker(Options(2, false));
  std::thread run([&] { worker.Run(); });
  std::this_thread::sleep_for(100ms);
  Queue({u"news{k}late"});
  EXPECT_TRUE(recorder.AwaitStarted(1));
  // Once done, the queue is moved aside while the worker goes on waiting.
  for (int i = 0; i < 200 && std::filesystem::exists(QueuePath()); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(std::filesystem::exists(QueuePath()));
  Queue({u"news{k}later"});
  EXPECT_TRUE(recorder.AwaitStarted(2));

  auto stop = std::chrono::steady_clock::now();
  worker.Stop();
  run.join();
  EXPECT_LT(std::chrono::steady_clock::now() - stop, 1s);
  EXPECT_EQ(recorder.Started(), (Searched{{u"news", u"late"}, {u"news", u"later"}}));
}

TEST_F(QueueWorkerTest, MissingQueueFolderIsAnError) {
  QueueWorkerOptions options = Options(1, true);
  options.server_path += u"/missing";
  QueueWorker worker(options);
  EXPECT_THROW(worker.Run(), platform::Error);
}

// A queue file that cannot be read is moved aside and reported, and the
// work goes on with a new file; a last line without its end is searched.
TEST_F(QueueWorkerTest, DamagedQueueFilesAreMovedAsideAndTheWorkGoesOn) {
  const std::string first = UnicodeBytes(u"s{k}1\r\n");
  const struct {
    const char* name;
    std::string bytes;
    Searched searched;
    bool moved_aside;
    const char* damaged_at = "";
  } cases[] = {
      {"no byte-order mark", "s{k}1\r\n", {}, true, "damaged at byte 0:"},
      // The whole lines before a stray byte are searched.
      {"a stray byte", first + "!", {{u"s", u"1"}}, true, "damaged at byte 16:"},
      {"a stray byte before a line", first + "!" + UnicodeBytes(u"s{k}2\r\n").substr(2), {{u"s", u"1"}},
       true, "damaged at byte 16:"},
      {"an endless line",
       first + UnicodeBytes(std::u16string(platform::kMaxQueueLineBytes, u'x')).substr(2),
       {{u"s", u"1"}}, true},
      {"a last line without its end", first + UnicodeBytes(u"s{k}2").substr(2),
       {{u"s", u"1"}, {u"s", u"2"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : std::filesystem::directory_iterator(server_.path())) {
      std::filesystem::remove_all(entry.path());
    }
    recorder.Reset();
    reports_.clear();
    platform::WriteFileAtomically(Utf8ToUtf16(QueuePath()), c.bytes);
    QueueWorker(Options(1, true)).Run();
    EXPECT_EQ(recorder.Started(), c.searched);
    EXPECT_EQ(FilesNamed("keyword.dat.bad-").size(), c.moved_aside ? 1u : 0u);
    if (c.moved_aside) {
      ASSERT_EQ(reports_.size(), 1u);
      EXPECT_NE(reports_[0].find("is damaged"), std::string::npos) << reports_[0];
      EXPECT_NE(reports_[0].find(c.damaged_at), std::string::npos) << reports_[0];
      EXPECT_NE(reports_[0].find("moved aside to " + QueuePath() + ".bad-"), std::string::npos);
    } else {
      EXPECT_TRUE(reports_.empty());
    }

    Queue({u"s{k}later"});
    recorder.Reset();
    QueueWorker(Options(1, true)).Run();
    EXPECT_EQ(recorder.Started(), (Searched{{u"s", u"later"}}));
  }
}

// A symbolic link in the place of the queue file or its progress file is
// never followed: the link is moved aside as damaged, and what it points at
// is neither searched nor changed.
TEST_F(QueueWorkerTest, SymbolicLinkedQueueFilesAreMovedAsideUnread) {
  varnex_test::TempDir elsewhere;
  const std::string target = elsewhere.Join("keyword.dat");
  platform::AppendQueueLine(target, u"s{k}secret");
  const std::string before = ReadBytes(target);
  std::filesystem::create_symlink(target, QueuePath());
  QueueWorker(Options(1, true)).Run();
  EXPECT_TRUE(recorder.Started().empty());
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_NE(reports_[0].find("symbolic link"), std::string::npos) << reports_[0];
  const std::vector<std::string> bad = FilesNamed("keyword.dat.bad-");
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_TRUE(std::filesystem::is_symlink(server_.Join(bad[0])));
  EXPECT_EQ(ReadBytes(target), before);

  // The next line goes to a file of the queue's own.
  reports_.clear();
  Queue({u"s{k}later"});
  std::filesystem::remove(QueuePath() + ".progress");
  std::filesystem::create_symlink(target, QueuePath() + ".progress");
  QueueWorker(Options(1, true)).Run();
  EXPECT_EQ(recorder.Started(), (Searched{{u"s", u"later"}}));
  EXPECT_EQ(FilesNamed("keyword.dat.progress.bad-").size(), 1u);
  EXPECT_EQ(ReadBytes(target), before);
}

// A queue line read while an equal search is under way does not ride on it
// (the search may have begun before the line was written): it is searched
// again. Equal lines of one read are searched once.
TEST_F(QueueWorkerTest, ALineNeverRidesOnASearchBegunBeforeItWasRead) {
  Queue({u"s{k}slow", u"s{k}slow"});
  QueueWorker worker(Options(2, false));
  std::thread run([&] { worker.Run(); });
  ASSERT_TRUE(recorder.AwaitStarted(1));
  Queue({u"s{k}slow"});
  for (int i = 0; i < 500 && worker.Status().queue_lines < 3; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(worker.Status().queue_lines, 3u);
  recorder.ReleaseSlow();
  EXPECT_TRUE(recorder.AwaitStarted(2));
  for (int i = 0; i < 500 && worker.Status().queue_lines > 0; ++i) std::this_thread::sleep_for(10ms);
  worker.Stop();
  run.join();
  EXPECT_EQ(recorder.Started(), (Searched{{u"s", u"slow"}, {u"s", u"slow"}}));
  EXPECT_TRUE(reports_.empty());
}

// A damaged progress file is moved aside and reported, and the queue file
// is worked through from its start.
TEST_F(QueueWorkerTest, DamagedProgressFileIsMovedAsideAndTheQueueReadFromItsStart) {
  Queue({u"s{k}1", u"s{k}2"});
  platform::WriteFileAtomically(Utf8ToUtf16(QueuePath()) + u".progress", "varnex-queue-progress 1\nfile x");
  QueueWorker(Options(1, true)).Run();
  EXPECT_EQ(recorder.Started(), (Searched{{u"s", u"1"}, {u"s", u"2"}}));
  EXPECT_EQ(FilesNamed("keyword.dat.progress.bad-").size(), 1u);
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_NE(reports_[0].find("was damaged"), std::string::npos) << reports_[0];
}

// Pages append all the time: the queue file is still moved aside whenever
// every line read is done, and every line is searched exactly once.
TEST_F(QueueWorkerTest, QueueRotatesUnderSteadyTrafficAndSearchesEveryLineOnce) {
  QueueWorker worker(Options(4, false));
  std::thread run([&] { worker.Run(); });
  int lines = 0;
  auto append = [&] {
    Queue({u"s{k}" + platform::DecimalText(lines++)});
    std::this_thread::sleep_for(1ms);
  };
  // Lines come in every millisecond until the file has been moved aside
  // and finished once, then a while longer.
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (FilesNamed("keyword.dat.done-").empty() && std::chrono::steady_clock::now() < give_up) {
    append();
  }
  EXPECT_FALSE(FilesNamed("keyword.dat.done-").empty()) << "never rotated while lines came in";
  for (int i = 0; i < 100; ++i) append();
  EXPECT_TRUE(recorder.AwaitStarted(lines));
  // The last file is moved aside, read to its end and finished; on a busy
  // machine that takes a while after the last search began.
  for (int i = 0; i < 1000 && (std::filesystem::exists(QueuePath()) ||
                               std::filesystem::exists(QueuePath() + ".draining"));
       ++i) {
    std::this_thread::sleep_for(10ms);
  }
  worker.Stop();
  run.join();

  std::map<std::u16string, int> searched;
  for (const auto& [sort, keyword] : recorder.Started()) ++searched[keyword];
  EXPECT_EQ(searched.size(), static_cast<size_t>(lines));
  for (const auto& [keyword, count] : searched) EXPECT_EQ(count, 1) << Utf16ToUtf8(keyword);
  EXPECT_FALSE(std::filesystem::exists(QueuePath() + ".draining"));
  EXPECT_TRUE(reports_.empty());
}

// Only the newest finished queue files are kept.
TEST_F(QueueWorkerTest, KeepsTheNewestFinishedQueueFiles) {
  QueueWorkerOptions options = Options(1, true);
  options.kept_done_files = 2;
  for (int i = 0; i < 4; ++i) {
    Queue({u"s{k}" + platform::DecimalText(i)});
    QueueWorker(options).Run();
  }
  EXPECT_EQ(FilesNamed("keyword.dat.done-").size(), 2u);
  EXPECT_EQ(recorder.Started().size(), 4u);

  // Damaged files moved aside are kept too, the newest twenty.
  for (int i = 10; i < 40; ++i) {
    platform::WriteFileAtomically(
        Utf8ToUtf16(QueuePath() + ".bad-20000101T0000" + std::to_string(i) + ".000000Z"), "old");
  }
  platform::WriteFileAtomically(Utf8ToUtf16(QueuePath()), "no byte-order mark\r\n");
  QueueWorker(options).Run();
  std::vector<std::string> bad = FilesNamed("keyword.dat.bad-");
  ASSERT_EQ(bad.size(), 20u);
  EXPECT_EQ(std::filesystem::file_size(server_.Join(bad.back())), 20u) << "the file just moved aside stays";
  EXPECT_EQ(FilesNamed("keyword.dat.done-").size(), 2u);
}

// A keyword.dat.draining that the running worker did not make is reported
// and left for the next start; the worker goes on with the queue file
// without spinning.
TEST_F(QueueWorkerTest, AForeignDrainingFileIsLeftForTheNextStart) {
  QueueWorker worker(Options(1, false));
  std::thread run([&] { worker.Run(); });
  // Once a first file is worked through and rotated, the worker is past its
  // start, where a draining file would count as an earlier run's.
  Queue({u"s{k}first"});
  ASSERT_TRUE(recorder.AwaitStarted(1));
  for (int i = 0; i < 250 && FilesNamed("keyword.dat.done-").empty(); ++i) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(FilesNamed("keyword.dat.done-").size(), 1u);
  platform::AppendQueueLine(QueuePath() + ".draining", u"s{k}old");
  Queue({u"s{k}new"});
  ASSERT_TRUE(recorder.AwaitStarted(2));
  Queue({u"s{k}newer"});
  ASSERT_TRUE(recorder.AwaitStarted(3));
  const std::clock_t before = std::clock();
  std::this_thread::sleep_for(1000ms);
  const double cpu_seconds = double(std::clock() - before) / CLOCKS_PER_SEC;
  worker.Stop();
  run.join();
  EXPECT_LT(cpu_seconds, 0.5) << "the worker spins";
  EXPECT_EQ(recorder.Started(), (Searched{{u"s", u"first"}, {u"s", u"new"}, {u"s", u"newer"}}));
  {
    std::lock_guard lock(reports_mutex_);
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_NE(reports_[0].find("is in the way"), std::string::npos) << reports_[0];
  }

  // The next start finishes it first (and, its progress being of the other
  // file, works through keyword.dat from its start again).
  recorder.Reset();
  QueueWorker(Options(1, true)).Run();
  ASSERT_FALSE(recorder.Started().empty());
  EXPECT_EQ(recorder.Started().front(), (std::pair<std::u16string, std::u16string>{u"s", u"old"}));
}

// A long queue is read only as far as the searches keep up: at most 4,096
// lines are held waiting, however much is queued.
TEST_F(QueueWorkerTest, ALongQueueIsReadAsTheSearchesEnd) {
  {
    std::string bytes = "\xFF\xFE";
    const std::string line = UnicodeBytes(u"s{k}slow\r\n").substr(2);
    for (int i = 0; i < 10000; ++i) bytes += line;
    platform::WriteFileAtomically(Utf8ToUtf16(QueuePath()), bytes);
  }
  QueueWorker worker(Options(2, false));
  std::thread run([&] { worker.Run(); });
  ASSERT_TRUE(recorder.AwaitStarted(1));
  for (int i = 0; i < 250 && worker.Status().queue_lines < 4096; ++i) std::this_thread::sleep_for(20ms);
  std::this_thread::sleep_for(1500ms);  // the worker wakes and looks at the file meanwhile
  EXPECT_EQ(worker.Status().queue_lines, 4096u);

  recorder.ReleaseSlow();
  for (int i = 0; i < 500 && worker.Status().queue_lines > 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(worker.Status().queue_lines, 0u) << "every line done in the end";
  worker.Stop();
  run.join();
}

// A queue folder that turns full or read-only under the worker: the fault
// is reported once, the worker tries again after a pause, and goes on by
// itself when the disk is back; no request is lost or searched twice.
TEST_F(QueueWorkerTest, FullOrReadOnlyQueueFolderIsReportedOnceAndOutlived) {
  for (const bool read_only : {true, false}) {
    SCOPED_TRACE(read_only ? "read-only" : "full");
    varnex_test::SmallFilesystem disk;
    if (!disk.mounted()) GTEST_SKIP() << "this test needs the right to mount a file system";
    recorder.Reset();
    {
      std::lock_guard lock(reports_mutex_);
      reports_.clear();
    }
    QueueWorkerOptions options = Options(2, false);
    options.server_path = Utf8ToUtf16(disk.path().string());
    const std::string queue = disk.Join("keyword.dat");
    platform::AppendQueueLine(queue, u"s{k}1");
    if (read_only) {
      ASSERT_TRUE(disk.SetReadOnly(true));
    } else {
      disk.Fill();
    }
    auto reported = [&](const std::string& text) {
      std::lock_guard lock(reports_mutex_);
      return std::count_if(reports_.begin(), reports_.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
      });
    };
    auto await_report = [&](const std::string& text) {
      for (int i = 0; i < 500 && reported(text) == 0; ++i) std::this_thread::sleep_for(10ms);
      return reported(text) > 0;
    };

    QueueWorker worker(options);
    std::thread run([&] { worker.Run(); });
    EXPECT_TRUE(await_report("the queue cannot be worked now"));
    std::this_thread::sleep_for(1600ms);  // two more tries, neither reported again
    if (read_only) {
      ASSERT_TRUE(disk.SetReadOnly(false));
    } else {
      disk.Free();
    }
    EXPECT_TRUE(await_report("the queue works again"));
    platform::AppendQueueLine(queue, u"s{k}2");
    EXPECT_TRUE(recorder.AwaitStarted(2));
    worker.Stop();
    run.join();
    EXPECT_EQ(reported("the queue cannot be worked now"), 1);
    EXPECT_EQ(recorder.Started(), (Searched{{u"s", u"1"}, {u"s", u"2"}}));
  }
}

// With the real search and local engines: queued requests become result
// cache files, and a page's Agent call sees its file long before its wait
// runs out.
TEST_F(QueueWorkerTest, QueuedRequestsBecomeCacheFiles) {
  varnex_test::LocalEngine engine;
  engine.Serve("/a",
               {.body = varnex_test::ResultPage({{"http://example.com/1", "One", "First"},
                                                 {"http://example.com/2", "Two", "Second"}})});
  varnex_test::RuleDatabase rules(server_.Join("rules.db"));
  rules.Add(varnex_test::PageRule(1, "news", "A", engine.Url("/a?q=[keyword]"), "utf-8"));

  // The cache root holds its two folders, as an installation sets it up.
  std::filesystem::create_directory(cache_.Join("data"));
  std::filesystem::create_directory(cache_.Join("keyword"));
  QueueWorkerOptions options = Options(2, false);
  options.search = nullptr;  // the real search
  options.database = {u"sqlite", u"", u"", Utf8ToUtf16(rules.path())};
  QueueWorker worker(options);
  std::thread run([&] { worker.Run(); });

  auto agent = platform::CreateObject("Varnex.Agent");
  agent->Invoke("OnStartPage", {platform::Variant()});
  agent->Invoke("Config", {options.server_path, options.cache_path});
  for (std::u16string keyword : {u"中国", u"web"}) {
    auto start = std::chrono::steady_clock::now();
    agent->Invoke("Agent", {u"news", keyword});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_TRUE(std::filesystem::exists(
        Utf16ToUtf8(CachePathsFor(options.cache_path, u"news", keyword).result_file)))
        << Utf16ToUtf8(keyword);
  }
  worker.Stop();
  run.join();
  EXPECT_TRUE(reports_.empty()) << (reports_.empty() ? "" : reports_.front());
}

// Search threads idle beyond their time end, a few being kept, and what
// each held (here a thread-local object) goes with it.
TEST_F(QueueWorkerTest, IdleSearchThreadsEndAboveAFewKept) {
  static std::atomic<int> released{0};
  struct Held {
    ~Held() { ++released; }
  };
  constexpr int kThreads = 8;
  static std::atomic<int> under_way{0};
  released = 0;
  under_way = 0;
  QueueWorkerOptions options = Options(kThreads, false);
  options.idle_thread_end = 100ms;
  options.search = [](const Request&, const std::atomic<bool>&, const FoundNotice&) {
    thread_local Held held;
    (void)held;
    // Every search waits for all the others: one thread each.
    ++under_way;
    for (int i = 0; i < 500 && under_way.load() < kThreads; ++i) std::this_thread::sleep_for(10ms);
    return SearchOutcome{};
  };
  QueueWorker worker(options);
  std::thread run([&] { worker.Run(); });
  std::atomic<int> ended{0};
  for (int i = 0; i < kThreads; ++i) {
    worker.Submit({u"s", std::u16string(1, static_cast<char16_t>(u'a' + i))},
                  [&](const SearchEnd&) { ++ended; });
  }
  for (int i = 0; i < 500 && ended.load() < kThreads; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(ended.load(), kThreads);
  const int expected = kThreads - static_cast<int>(kKeptSearchThreads);
  for (int i = 0; i < 300 && released.load() < expected; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(released.load(), expected);
  worker.Stop();
  run.join();
  EXPECT_EQ(released.load(), kThreads);
}

// With every thread busy, the searches waiting start in turns by client:
// one client's many searches hold up another's by one at most.
TEST_F(QueueWorkerTest, WaitingSearchesStartInTurnsByClient) {
  QueueWorker worker(Options(1, false));
  std::thread run([&] { worker.Run(); });
  std::atomic<int> ended{0};
  auto count = [&](const SearchEnd&) { ++ended; };
  worker.Submit({u"s", u"slow"}, count, "a");
  ASSERT_TRUE(recorder.AwaitStarted(1));  // the one thread is busy now
  for (const char16_t* keyword : {u"a1", u"a2", u"a3"}) worker.Submit({u"s", keyword}, count, "a");
  worker.Submit({u"s", u"b1"}, count, "b");
  for (int i = 0; i < 500 && worker.Backlog() < 4; ++i) std::this_thread::sleep_for(10ms);
  // The backlog counts them once submitted; Run's thread, woken at once,
  // hands them to the pool a moment later.
  std::this_thread::sleep_for(300ms);
  recorder.ReleaseSlow();
  ASSERT_TRUE(recorder.AwaitStarted(5));
  for (int i = 0; i < 500 && ended.load() < 5; ++i) std::this_thread::sleep_for(10ms);
  worker.Stop();
  run.join();
  EXPECT_EQ(recorder.Started(),
            (Searched{{u"s", u"slow"}, {u"s", u"a1"}, {u"s", u"b1"}, {u"s", u"a2"}, {u"s", u"a3"}}));
}

}  // namespace
}  // namespace varnex
