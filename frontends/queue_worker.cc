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
#include "search/module_state.h"

namespace varnex {
namespace {

constexpr const char* kSource = "QueueWorker";
constexpr std::u16string_view kProgressSuffix = u".progress";
constexpr std::u16string_view kRotatedSuffix = u".done";
// How long Run sleeps without news: a safety net while inotify tells of
// changes, the polling interval where it cannot.
constexpr int kWatchedWaitMs = 1000;
constexpr int kPollingWaitMs = 100;

// One search, and every queued line and caller in the process that asked
// for it. The lines belong to Run's thread. The callers are told by the
// thread that ends the job, at once; one that comes after that needs a
// search of its own.
struct Job {
  Request request;
  std::vector<platform::QueueLine> lines;

  // Adds a caller; false when the job has ended already.
  bool Join(SearchDone& done) {
    std::lock_guard lock(mutex);
    if (ended) return false;
    waiters.push_back(std::move(done));
    return true;
  }
  // Ends the job for its callers and tells them.
  void End(const SearchEnd& end) {
    std::vector<SearchDone> told;
    {
      std::lock_guard lock(mutex);
      ended = true;
      told = std::move(waiters);
    }
    for (const auto& done : told) done(end);
  }

  std::mutex mutex;
  std::vector<SearchDone> waiters;
  bool ended = false;
};

struct Outcome {
  std::shared_ptr<Job> job;
  SearchEnd end;
};

// What the callers of a search that will not run are told.
const SearchEnd kWillNotRun{SearchEnd::Kind::kAbandoned, {}, {}};

// The default runner: this library's Search on the pool thread.
SearchOutcome RunSearch(const QueueWorkerOptions& options, const Request& request,
                        const std::atomic<bool>& abandon, const FoundNotice& found) {
  thread_local Search search;
  State().KeepDatabaseOpen = true;  // one login per thread, not per search
  const platform::DatabaseSettings& db = options.database;
  search.Config(db.server, db.user, db.password, db.database, options.cache_path);
  return search.Find(request.sort, request.keyword, &abandon, found);
}

void Signal(int fd) {
  uint64_t one = 1;
  (void)!::write(fd, &one, sizeof one);
}

// The threads that run the searches, each with its own module state. A
// thread is started when a job finds none idle, up to `max_threads`; threads
// stay for later jobs. Once `stop` is set no job is started any more.
class SearchPool {
 public:
  SearchPool(const QueueWorkerOptions& options, int max_threads, int wake_fd,
             const std::atomic<bool>& stop, const std::atomic<bool>& abandon,
             std::atomic<size_t>& backlog)
      : options_(options),
        max_threads_(static_cast<size_t>(max_threads)),
        wake_fd_(wake_fd),
        stop_(stop),
        abandon_(abandon),
        backlog_(backlog) {}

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

  // Raises the Error of a thread that cannot be started when no thread is
  // there to take the job.
  void Submit(std::shared_ptr<Job> job) {
    {
      std::lock_guard lock(mutex_);
      waiting_.push_back(std::move(job));
      ++backlog_;
      if (idle_ < waiting_.size() && threads_.size() < max_threads_) {
        try {
          threads_.emplace_back([this] { Serve(); });
        } catch (const std::system_error& error) {
          if (threads_.empty()) throw platform::ErrnoError(error.code().value(), kSource,
                                                         "cannot start a search thread");
        }
      }
    }
    job_ready_.notify_one();
  }

  // The jobs not started yet, which the pool then forgets.
  std::deque<std::shared_ptr<Job>> DropWaiting() {
    std::lock_guard lock(mutex_);
    backlog_ -= waiting_.size();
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
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock lock(mutex_);
        ++idle_;
        job_ready_.wait(lock, [this] { return closing_ || (!waiting_.empty() && !stop_.load()); });
        --idle_;
        if (closing_) return;
        job = std::move(waiting_.front());
        waiting_.pop_front();
        --backlog_;
      }
      Outcome outcome{job, {}};
      try {
        // Callers in the process are told as soon as the items are known.
        const FoundNotice found = [&job](const SearchOutcome& known) {
          SearchEnd end;
          end.outcome = known;
          job->End(end);
        };
        outcome.end.outcome = options_.search ? options_.search(job->request, abandon_, found)
                                              : RunSearch(options_, job->request, abandon_, found);
        if (outcome.end.outcome.abandoned) outcome.end.kind = SearchEnd::Kind::kAbandoned;
      } catch (const platform::Error& error) {
        outcome.end.kind = SearchEnd::Kind::kFailed;
        outcome.end.error = error.ToString();
      } catch (const std::exception& error) {
        outcome.end.kind = SearchEnd::Kind::kFailed;
        outcome.end.error = std::string("internal error: ") + error.what();
      }
      job->End(outcome.end);
      {
        std::lock_guard lock(mutex_);
        outcomes_.push_back(std::move(outcome));
      }
      outcome_ready_.notify_all();
      Signal(wake_fd_);
    }
  }

  const QueueWorkerOptions& options_;
  const size_t max_threads_;
  const int wake_fd_;
  const std::atomic<bool>& stop_;
  const std::atomic<bool>& abandon_;
  std::atomic<size_t>& backlog_;
  std::mutex mutex_;
  std::condition_variable job_ready_;
  std::condition_variable outcome_ready_;
  std::deque<std::shared_ptr<Job>> waiting_;
  std::vector<Outcome> outcomes_;
  size_t idle_ = 0;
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

}  // namespace

// One run of the worker over one queue file.
class QueueRun {
 public:
  explicit QueueRun(QueueWorker& worker)
      : worker_(worker),
        options_(worker.options_),
        stop_(worker.stop_requested_),
        wake_fd_(worker.wake_fd_),
        queue_path_(QueueFilePath(options_.server_path)),
        queue_file_(platform::Utf16ToUtf8(queue_path_)),
        progress_path_(queue_path_ + std::u16string(kProgressSuffix)),
        rotated_file_(platform::Utf16ToUtf8(queue_path_ + std::u16string(kRotatedSuffix))),
        watch_(platform::Utf16ToUtf8(options_.server_path)),
        pool_(options_, ThreadCount(options_.jobs), wake_fd_, stop_, worker.abandon_requested_,
              worker.backlog_) {}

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
      // Submissions first: one made before a search ended joins it.
      TakeSubmissions();
      HandleOutcomes(pool_.TakeOutcomes(false));
      if (queue_may_have_changed_) ReadNewLines();
      SaveProgress();
      if (open_lines_.empty()) {
        RotateQueue();
        if (options_.once) break;
      }
      Wait();
    }
    // Stopping: the searches not started stay queued; those under way end.
    // Callers in the process learn that theirs will not.
    Stopping();
  }

  // Ends the run's searches: those not started are dropped, those under way
  // are waited for; every caller waiting is told. Safe to call twice.
  void Stopping() {
    worker_.RefuseSubmissions();
    for (const auto& job : pool_.DropWaiting()) {
      active_.erase(KeyOf(job->request));
      job->End(kWillNotRun);
    }
    while (!active_.empty()) HandleOutcomes(pool_.TakeOutcomes(true));
    SaveProgress();
  }

 private:
  struct LineState {
    uint64_t end;
    bool done;
  };
  using RequestKey = std::pair<std::u16string, std::u16string>;

  static int ThreadCount(int jobs) { return jobs > 0 ? jobs : kDefaultJobs; }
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
    JobFor(std::move(*request)).lines.push_back(std::move(line));
  }

  void TakeSubmissions() {
    for (auto& submission : worker_.TakeSubmissions()) {
      std::shared_ptr<Job>& job = active_[KeyOf(submission.request)];
      if (job && job->Join(submission.done)) continue;
      // None under way, or it has just ended: a search of its own.
      job = NewJob(std::move(submission.request));
      job->Join(submission.done);
      pool_.Submit(job);
    }
  }

  // The job of `request`: the same request waiting or under way, or a new
  // one handed to the pool.
  Job& JobFor(Request request) {
    std::shared_ptr<Job>& job = active_[KeyOf(request)];
    if (!job) {
      job = NewJob(std::move(request));
      pool_.Submit(job);
    }
    return *job;
  }

  static std::shared_ptr<Job> NewJob(Request request) {
    auto job = std::make_shared<Job>();
    job->request = std::move(request);
    return job;
  }

  void HandleOutcomes(const std::vector<Outcome>& outcomes) {
    for (const auto& outcome : outcomes) {
      // A job that took the place of this one stays.
      auto active = active_.find(KeyOf(outcome.job->request));
      if (active != active_.end() && active->second == outcome.job) active_.erase(active);
      // An abandoned search leaves its lines for the next run.
      if (outcome.end.kind == SearchEnd::Kind::kAbandoned) continue;
      for (const auto& line : outcome.job->lines) {
        if (outcome.end.kind == SearchEnd::Kind::kFailed) Report(line.text, outcome.end.error);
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

  // Sleeps until there is news. The queue file is read again only when its
  // folder changed or the wait timed out, not when the news was a search
  // ending or handed over in the process.
  void Wait() {
    pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {watch_.fd(), POLLIN, 0}};
    const int count = watch_.fd() >= 0 ? 2 : 1;
    int ready = ::poll(fds, count, count == 2 ? kWatchedWaitMs : kPollingWaitMs);
    queue_may_have_changed_ = ready <= 0 || count == 1;
    if (ready > 0 && (fds[0].revents & POLLIN)) {
      uint64_t value;
      (void)!::read(wake_fd_, &value, sizeof value);
    }
    if (count == 2 && ready > 0 && (fds[1].revents & POLLIN)) {
      watch_.Drain();
      queue_may_have_changed_ = true;
    }
  }

  void Report(const std::u16string& line, const std::string& reason) {
    std::string message = "skipped queue line \"" + platform::Utf16ToUtf8(line) + "\": " + reason;
    if (options_.report) {
      options_.report(message);
    } else {
      std::fprintf(stderr, "%s\n", message.c_str());
    }
  }

  QueueWorker& worker_;
  const QueueWorkerOptions& options_;
  const std::atomic<bool>& stop_;
  const int wake_fd_;
  const std::u16string queue_path_;
  const std::string queue_file_;
  const std::u16string progress_path_;
  const std::string rotated_file_;

  QueueProgress progress_;
  bool progress_changed_ = false;
  bool queue_may_have_changed_ = true;
  platform::FileIdentity identity_;                    // the queue file read
  uint64_t read_end_ = 0;                              // where the next read begins
  std::map<uint64_t, LineState> open_lines_;           // read, beyond the watermark
  std::map<RequestKey, std::shared_ptr<Job>> active_;  // waiting or under way
  FolderWatch watch_;
  SearchPool pool_;  // last: its threads end before the rest goes
};

QueueWorker::QueueWorker(QueueWorkerOptions options)
    : options_(std::move(options)), wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (wake_fd_ < 0) throw platform::ErrnoError(errno, kSource, "cannot create an event");
}

QueueWorker::~QueueWorker() { ::close(wake_fd_); }

void QueueWorker::Run() {
  {
    std::lock_guard lock(submissions_mutex_);
    accepting_ = true;
  }
  std::optional<QueueRun> run;
  try {
    run.emplace(*this);
    run->Run();
  } catch (...) {
    // Whatever failed, no caller is left waiting.
    if (run) {
      try {
        run->Stopping();
      } catch (...) {
      }
    }
    RefuseSubmissions();
    throw;
  }
}

void QueueWorker::Stop() {
  stop_requested_.store(true);
  Signal(wake_fd_);
}

void QueueWorker::Abandon() {
  abandon_requested_.store(true);
  Stop();
}

void QueueWorker::Submit(Request request, SearchDone done) {
  {
    std::lock_guard lock(submissions_mutex_);
    if (accepting_) {
      submissions_.push_back(Submission{std::move(request), std::move(done)});
      ++backlog_;
      Signal(wake_fd_);
      return;
    }
  }
  done(kWillNotRun);
}

size_t QueueWorker::Backlog() const { return backlog_.load(); }

std::vector<QueueWorker::Submission> QueueWorker::TakeSubmissions() {
  std::lock_guard lock(submissions_mutex_);
  backlog_ -= submissions_.size();
  return std::exchange(submissions_, {});
}

void QueueWorker::RefuseSubmissions() {
  {
    std::lock_guard lock(submissions_mutex_);
    accepting_ = false;
  }
  for (auto& submission : TakeSubmissions()) submission.done(kWillNotRun);
}

}  // namespace varnex
