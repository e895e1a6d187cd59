#include "frontends/queue_worker.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "frontends/queue_progress.h"
#include "frontends/request_line.h"
#include "platform/automation.h"
#include "platform/error.h"
#include "platform/file_system.h"
#include "platform/queue_file.h"
#include "platform/text.h"

namespace varnex {
namespace {

constexpr const char* kSource = "QueueWorker";
constexpr std::u16string_view kProgressSuffix = u".progress";
constexpr std::u16string_view kRotatedSuffix = u".done";
// How long Run sleeps without news: a safety net while inotify tells of
// changes, the polling interval where it cannot.
constexpr int kWatchedWaitMs = 1000;
constexpr int kPollingWaitMs = 100;

// One search, and every queued line that asked for it.
struct Job {
  Request request;
  std::vector<platform::QueueLine> lines;
};

struct Outcome {
  std::shared_ptr<Job> job;
  std::optional<std::string> error;
};

void Signal(int fd) {
  uint64_t one = 1;
  (void)!::write(fd, &one, sizeof one);
}

// The threads that run the searches. Each thread creates its own search
// object on first use, so each has its own module state. Once `stop` is set
// no job is started any more.
class SearchPool {
 public:
  SearchPool(const QueueWorkerOptions& options, int threads, int wake_fd,
             const std::atomic<bool>& stop)
      : options_(options), wake_fd_(wake_fd), stop_(stop) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Serve(); });
  }

  // Forgets the jobs not started and waits for the running ones.
  ~SearchPool() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
      waiting_.clear();
    }
    job_ready_.notify_all();
    for (auto& thread : threads_) thread.join();
  }

  void Submit(std::shared_ptr<Job> job) {
    {
      std::lock_guard lock(mutex_);
      waiting_.push_back(std::move(job));
    }
    job_ready_.notify_one();
  }

  // The jobs not started yet, which the pool then forgets.
  std::deque<std::shared_ptr<Job>> DropWaiting() {
    std::lock_guard lock(mutex_);
    return std::exchange(waiting_, {});
  }

  // The outcomes of the jobs finished since the last call; with `block`,
  // waits for at least one.
  std::vector<Outcome> TakeOutcomes(bool block) {
    std::unique_lock lock(mutex_);
    if (block) outcome_ready_.wait(lock, [this] { return !outcomes_.empty(); });
    return std::exchange(outcomes_, {});
  }

 private:
  void Serve() {
    std::shared_ptr<platform::AutomationObject> search;
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock lock(mutex_);
        job_ready_.wait(lock, [this] { return closing_ || (!waiting_.empty() && !stop_.load()); });
        if (closing_) return;
        job = std::move(waiting_.front());
        waiting_.pop_front();
      }
      Outcome outcome{job, std::nullopt};
      try {
        if (!search) search = platform::CreateObject(options_.search_prog_id);
        const platform::DatabaseSettings& db = options_.database;
        search->Invoke("Config",
                       {db.server, db.user, db.password, db.database, options_.cache_path});
        search->Invoke("Search", {job->request.sort, job->request.keyword});
      } catch (const platform::Error& error) {
        outcome.error = error.ToString();
      } catch (const std::exception& error) {
        outcome.error = std::string("internal error: ") + error.what();
      }
      {
        std::lock_guard lock(mutex_);
        outcomes_.push_back(std::move(outcome));
      }
      outcome_ready_.notify_all();
      Signal(wake_fd_);
    }
  }

  const QueueWorkerOptions& options_;
  const int wake_fd_;
  const std::atomic<bool>& stop_;
  std::mutex mutex_;
  std::condition_variable job_ready_;
  std::condition_variable outcome_ready_;
  std::deque<std::shared_ptr<Job>> waiting_;
  std::vector<Outcome> outcomes_;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

// Wakes Run when something changes in the queue's folder, through inotify;
// where inotify cannot serve, fd() is -1 and Run polls instead.
class FolderWatch {
 public:
  explicit FolderWatch(const std::string& folder) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (fd_ >= 0 && ::inotify_add_watch(fd_, folder.c_str(),
                                        IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO) < 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~FolderWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

  // Reads the pending events.
  void Drain() {
    alignas(inotify_event) char buffer[4096];
    while (::read(fd_, buffer, sizeof buffer) > 0) {
    }
  }

 private:
  int fd_;
};

// One run of the worker over one queue file.
class QueueRun {
 public:
  QueueRun(const QueueWorkerOptions& options, const std::atomic<bool>& stop, int wake_fd)
      : options_(options),
        stop_(stop),
        wake_fd_(wake_fd),
        queue_path_(QueueFilePath(options.server_path)),
        queue_file_(platform::Utf16ToUtf8(queue_path_)),
        progress_path_(queue_path_ + std::u16string(kProgressSuffix)),
        rotated_file_(platform::Utf16ToUtf8(queue_path_ + std::u16string(kRotatedSuffix))),
        watch_(platform::Utf16ToUtf8(options.server_path)),
        pool_(options, ThreadCount(options.jobs), wake_fd, stop) {}

  void Run() {
    if (!platform::FolderExists(options_.server_path)) {
      throw platform::Error(
          platform::kPathNotFound, kSource,
          "the queue folder " + platform::Utf16ToUtf8(options_.server_path) + " does not exist");
    }
    progress_ = ReadQueueProgress(progress_path_);
    identity_ = progress_.identity;
    read_end_ = progress_.watermark;
    while (!stop_.load()) {
      HandleOutcomes(pool_.TakeOutcomes(false));
      ReadNewLines();
      SaveProgress();
      if (open_lines_.empty()) {
        RotateQueue();
        if (options_.once) break;
      }
      Wait();
    }
    // Stopping: the searches not started stay queued; those under way end.
    for (const auto& job : pool_.DropWaiting()) active_.erase(KeyOf(job->request));
    while (!active_.empty()) HandleOutcomes(pool_.TakeOutcomes(true));
    SaveProgress();
  }

 private:
  struct LineState {
    uint64_t end;
    bool done;
  };
  using RequestKey = std::pair<std::u16string, std::u16string>;

  static int ThreadCount(int jobs) {
    if (jobs > 0) return jobs;
    return std::max(1u, std::thread::hardware_concurrency());
  }
  static RequestKey KeyOf(const Request& request) { return {request.sort, request.keyword}; }

  void ReadNewLines() {
    platform::QueueContents contents = platform::ReadQueueLines(queue_file_, identity_, read_end_);
    if (!contents.exists) return;
    if (contents.identity != identity_ || contents.offset_reset) {
      // Another file: the offsets kept belong to the old one. Lines of the
      // old file still under way finish first.
      if (!open_lines_.empty()) return;
      progress_ = QueueProgress{contents.identity, 0, {}};
      progress_changed_ = true;
      identity_ = contents.identity;
    }
    for (auto& line : contents.lines) {
      const bool done_before = progress_.done.count(line.offset) != 0;
      open_lines_[line.offset] = LineState{line.end, done_before};
      if (!done_before) Dispatch(std::move(line));
    }
    read_end_ = contents.end;
    AdvanceWatermark();
  }

  void Dispatch(platform::QueueLine line) {
    std::optional<Request> request = ParseRequestLine(line.text);
    if (!request) {
      Report(line.text, "not of the form Sort{k}Keyword");
      MarkDone(line.offset);
      return;
    }
    std::shared_ptr<Job>& job = active_[KeyOf(*request)];
    if (job) {  // the same request is waiting or under way: it serves this line too
      job->lines.push_back(std::move(line));
      return;
    }
    job = std::make_shared<Job>(Job{std::move(*request), {}});
    job->lines.push_back(std::move(line));
    pool_.Submit(job);
  }

  void HandleOutcomes(const std::vector<Outcome>& outcomes) {
    for (const auto& outcome : outcomes) {
      active_.erase(KeyOf(outcome.job->request));
      for (const auto& line : outcome.job->lines) {
        if (outcome.error) Report(line.text, *outcome.error);
        MarkDone(line.offset);
      }
    }
    AdvanceWatermark();
  }

  void MarkDone(uint64_t offset) {
    auto it = open_lines_.find(offset);
    if (it == open_lines_.end()) return;
    it->second.done = true;
    progress_.done.insert(offset);
    progress_changed_ = true;
  }

  // Moves the watermark over the leading lines that are done.
  void AdvanceWatermark() {
    while (!open_lines_.empty() && open_lines_.begin()->second.done) {
      progress_.watermark = open_lines_.begin()->second.end;
      progress_.done.erase(open_lines_.begin()->first);
      open_lines_.erase(open_lines_.begin());
      progress_changed_ = true;
    }
  }

  void SaveProgress() {
    if (!progress_changed_) return;
    WriteQueueProgress(progress_path_, progress_);
    progress_changed_ = false;
  }

  // Every line read is done: move the queue file aside, unless a line came
  // in since the last read. A crash between the move and the progress write
  // is harmless, as the new queue file is another file.
  void RotateQueue() {
    if (read_end_ <= 2 || identity_ == platform::FileIdentity{}) return;
    if (!platform::RotateQueueIfUnchanged(queue_file_, identity_, read_end_, rotated_file_)) {
      return;
    }
    progress_ = QueueProgress{};
    identity_ = {};
    read_end_ = 0;
    WriteQueueProgress(progress_path_, progress_);
    progress_changed_ = false;
  }

  void Wait() {
    pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {watch_.fd(), POLLIN, 0}};
    const int count = watch_.fd() >= 0 ? 2 : 1;
    int ready = ::poll(fds, count, count == 2 ? kWatchedWaitMs : kPollingWaitMs);
    if (ready > 0 && (fds[0].revents & POLLIN)) {
      uint64_t value;
      (void)!::read(wake_fd_, &value, sizeof value);
    }
    if (count == 2 && ready > 0 && (fds[1].revents & POLLIN)) watch_.Drain();
  }

  void Report(const std::u16string& line, const std::string& reason) {
    std::string message = "skipped queue line \"" + platform::Utf16ToUtf8(line) + "\": " + reason;
    if (options_.report) {
      options_.report(message);
    } else {
      std::fprintf(stderr, "%s\n", message.c_str());
    }
  }

  const QueueWorkerOptions& options_;
  const std::atomic<bool>& stop_;
  const int wake_fd_;
  const std::u16string queue_path_;
  const std::string queue_file_;
  const std::u16string progress_path_;
  const std::string rotated_file_;

  QueueProgress progress_;
  bool progress_changed_ = false;
  platform::FileIdentity identity_;                    // the queue file read
  uint64_t read_end_ = 0;                              // where the next read begins
  std::map<uint64_t, LineState> open_lines_;           // read, beyond the watermark
  std::map<RequestKey, std::shared_ptr<Job>> active_;  // waiting or under way
  FolderWatch watch_;
  SearchPool pool_;  // last: its threads end before the rest goes
};

}  // namespace

QueueWorker::QueueWorker(QueueWorkerOptions options)
    : options_(std::move(options)), wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (wake_fd_ < 0) throw platform::ErrnoError(errno, kSource, "cannot create an event");
}

QueueWorker::~QueueWorker() { ::close(wake_fd_); }

void QueueWorker::Run() {
  QueueRun run(options_, stop_requested_, wake_fd_);
  run.Run();
}

void QueueWorker::Stop() {
  stop_requested_.store(true);
  Signal(wake_fd_);
}

}  // namespace varnex
