#include "frontends/queue_worker.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "frontends/fault_backoff.h"
#include "frontends/queue_progress.h"
#include "frontends/redis_queue_run.h"
#include "frontends/search_end_files.h"
#include "frontends/search_pool.h"
#include "frontends/request_line.h"
#include "platform/automation.h"
#include "platform/error.h"
#include "platform/file_descriptor.h"
#include "platform/file_system.h"
#include "platform/line_format.h"
#include "platform/mutex.h"
#include "platform/queue_file.h"
#include "platform/redis_client.h"
#include "platform/text.h"
#include "state/module_state.h"

namespace varnex {
namespace {

constexpr const char* kSource = "QueueWorker";
constexpr std::u16string_view kProgressSuffix = u".progress";
// The names the queue file takes once it is moved aside: to be read to its
// end, when done (with a time stamp), and when damaged (likewise).
constexpr std::string_view kDrainingSuffix = ".draining";
constexpr std::string_view kDoneSuffix = ".done-";
constexpr std::string_view kBadSuffix = ".bad-";
// Damaged queue files kept for a look (keyword.dat.bad-TIME), the newest.
constexpr size_t kKeptBadFiles = 20;
// Lines read and not yet done at most: the reading of a long queue waits for
// searches to end.
constexpr size_t kMaxOpenLines = 4096;
// How long Run sleeps without news: a safety net while inotify tells of
// changes, the polling interval where it cannot.
constexpr int kWatchedWaitMs = 1000;
// How often the end files past their life are removed.
constexpr std::chrono::seconds kEndFileSweepInterval{10};
constexpr int kPollingWaitMs = 100;

// Wakes Run when something changes in the queue's folder, through inotify;
// where inotify cannot serve, fd() is -1 and Run polls instead.
class FolderWatch {
 public:
  explicit FolderWatch(const std::string& folder) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    constexpr uint32_t kChanges = IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO;
    if (fd_.valid() && ::inotify_add_watch(fd_.get(), folder.c_str(), kChanges) < 0) {
      fd_.Close();
    }
  }
  int fd() const { return fd_.get(); }

  // Reads the pending events.
  void Drain() {
    alignas(inotify_event) char buffer[4096];
    while (::read(fd_.get(), buffer, sizeof buffer) > 0) {
    }
  }

 private:
  platform::FileDescriptor fd_;
};

// A UTC time stamp for the names of files moved aside, to the microsecond so
// that names sort as the moves happened: 20261217T075300.123456Z.
std::string TimeStamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          now.time_since_epoch()).count() % 1000000;
  std::tm utc;
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d.%06lldZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<long long>(micros));
  return text;
}

// Whether something stands at `path`, a symbolic link (dangling or not)
// included.
bool PathExists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

}  // namespace

// One run of the worker over the queue folder. The queue file goes through
// three names: keyword.dat while pages append to it; keyword.dat.draining once
// every line read from it is done, moved under the writers' lock, and read to
// its end; keyword.dat.done-TIME when its last line is done. The progress file
// follows the file through the first two (a move keeps its identity), so a
// worker killed at any point resumes where it was. A damaged file is moved to
// keyword.dat.bad-TIME once the lines read from it are done.
class QueueRun : public WorkerRun {
 public:
  explicit QueueRun(QueueWorker& worker)
      : worker_(worker),
        options_(worker.options_),
        stop_(worker.stop_requested_),
        wake_fd_(worker.wake_fd_.get()),
        queue_path_(QueueFilePath(options_.server_path)),
        queue_file_(platform::Utf16ToUtf8(queue_path_)),
        draining_file_(queue_file_ + std::string(kDrainingSuffix)),
        progress_path_(queue_path_ + std::u16string(kProgressSuffix)),
        watch_(platform::Utf16ToUtf8(options_.server_path)),
        ends_folder_(SearchEndFolder(options_.server_path)),
        pool_(options_, ThreadCount(options_.jobs), wake_fd_, stop_, worker.abandon_requested_,
              worker.backlog_, worker.searching_, [this](JobOutcome& outcome) { TellEnd(outcome); }) {}

  ~QueueRun() override {
    worker_.queue_lines_ = 0;
    worker_.oldest_line_read_ = 0;
  }

  void Run() override {
    worker_.AdmitDirectly(this);
    while (!stop_.load()) {
      // Submissions first: one made before a search ended joins it.
      TakeSubmissions();
      StartUnstarted();
      HandleOutcomes(pool_.TakeOutcomes(false));
      if (std::chrono::steady_clock::now() >= faults_.retry_at()) WorkQueueReportingFaults();
      if (options_.once && queue_idle_ && ActiveCount() == 0) break;
      Wait();
    }
    // Stopping: the searches not started stay queued; those under way end.
    // Callers in the process learn that theirs will not.
    Stopping();
  }

  // Ends the run's searches: those not started are dropped, those under way
  // are waited for; every caller waiting is told. Safe to call twice.
  void Stopping() override {
    worker_.RefuseSubmissions(kWillNotRun);
    for (const auto& job : pool_.DropWaiting()) {
      EraseActive(job);
      job->End(kWillNotRun);
    }
    for (const auto& job : std::exchange(unstarted_, {})) {
      EraseActive(job);
      job->End(kWillNotRun);
    }
    while (ActiveCount() > 0) HandleOutcomes(pool_.TakeOutcomes(true));
    if (!started_) return;
    try {
      SaveProgress();
    } catch (const platform::Error& error) {
      if (options_.once) throw;
      Report("the progress cannot be kept: " + error.ToString() +
             "; the requests done since the last save will be searched again");
    }
  }

 private:
  struct LineState {
    uint64_t end;
    bool done;
    std::chrono::steady_clock::time_point read_at;
  };
  using RequestKey = std::pair<std::u16string, std::u16string>;

  static int ThreadCount(int jobs) { return jobs > 0 ? jobs : kDefaultJobs; }
  static RequestKey KeyOf(const Request& request) { return {request.sort, request.keyword}; }

  // The queue's work for one wake-up. A fault (a full or read-only folder, a
  // file that cannot be read) is reported once and tried again after a
  // growing pause; the searches and the submissions go on meanwhile. With
  // `once` the fault ends the run instead.
  void WorkQueueReportingFaults() {
    if (!faults_.Attempt([this] { WorkQueue(); }, [this](const std::string& line) { Report(line); },
                         options_.once)) {
      queue_idle_ = false;
    }
  }

  void WorkQueue() {
    ReportEndFileFailure();
    if (std::chrono::steady_clock::now() >= next_end_file_sweep_) {
      next_end_file_sweep_ = std::chrono::steady_clock::now() + kEndFileSweepInterval;
      RemoveOldSearchEndFiles(ends_folder_);
    }
    if (!started_) Start();
    if (ReadWanted()) ReadNewLines();
    SaveProgress();
    if (open_lines_.empty()) MoveFileOn();
    SaveProgress();
    queue_idle_ = !draining_ && !damage_ && open_lines_.empty() && read_size_ <= 2 &&
                  !queue_may_have_changed_;
  }

  // Picks up where the last run left off.
  void Start() {
    if (!platform::FolderExists(options_.server_path)) {
      throw platform::Error(
          platform::kPathNotFound, kSource,
          "the queue folder " + platform::Utf16ToUtf8(options_.server_path) + " does not exist");
    }
    std::optional<QueueProgress> kept = ReadQueueProgress(progress_path_);
    if (!kept) {
      const std::string progress_file = platform::Utf16ToUtf8(progress_path_);
      const std::string aside = progress_file + std::string(kBadSuffix) + TimeStamp();
      std::filesystem::rename(progress_file, aside);
      Report("the progress file " + progress_file + " was damaged; moved aside to " + aside +
             "; the queue file is worked through from its start");
      kept = QueueProgress{};
      progress_changed_ = true;
    }
    progress_ = *kept;
    identity_ = progress_.identity;
    read_end_ = progress_.watermark;
    // A file moved aside by an earlier run is finished first.
    draining_ = PathExists(draining_file_);
    started_ = true;
  }

  // Reading waits while kMaxOpenLines lines are read and not done.
  bool ReadWanted() const {
    return (queue_may_have_changed_ || unread_chunks_) && open_lines_.size() < kMaxOpenLines;
  }

  void ReadNewLines() {
    queue_may_have_changed_ = false;
    made_by_this_read_.clear();
    const std::string& path = draining_ ? draining_file_ : queue_file_;
    platform::QueueContents contents =
        platform::ReadQueueLines(path, identity_, read_end_, /*final=*/draining_);
    unread_chunks_ = false;
    read_size_ = contents.size;
    if (!contents.exists) {
      // A drained file that someone else removed: nothing more to finish.
      if (draining_) FinishFile(false);
      return;
    }
    if (contents.identity != identity_ || contents.offset_reset) {
      // Another file: the offsets kept belong to the old one. Lines of the
      // old file still under way finish first.
      if (!open_lines_.empty()) return;
      progress_ = QueueProgress{contents.identity, 0, {}};
      progress_changed_ = true;
      identity_ = contents.identity;
    }
    const auto now = std::chrono::steady_clock::now();
    for (auto& line : contents.lines) {
      if (open_lines_.size() >= kMaxOpenLines) {
        // The rest of the chunk is read again once searches have ended.
        unread_chunks_ = true;
        AdvanceWatermark();
        return;
      }
      const bool done_before = progress_.done.count(line.offset) != 0;
      open_lines_[line.offset] = LineState{line.end, done_before, now};
      read_end_ = line.end;
      if (!done_before) {
        ++pending_lines_;
        Dispatch(std::move(line));
      }
    }
    read_end_ = contents.end;
    unread_chunks_ = contents.more;
    if (contents.damage != platform::QueueDamage::kNone) {
      damage_ = "the queue file " + path + " is damaged at byte " + std::to_string(contents.end) +
                ": " + platform::DescribeQueueDamage(contents.damage);
    }
    AdvanceWatermark();
  }

  // Every line read is done: a damaged file goes aside as bad, a drained one
  // as done, and the live one is moved to be drained, even when lines came in
  // since the last read; those are read from the moved file.
  void MoveFileOn() {
    if (damage_) {
      const std::string& path = draining_ ? draining_file_ : queue_file_;
      const std::string aside = queue_file_ + std::string(kBadSuffix) + TimeStamp();
      if (platform::MoveQueueAside(path, identity_, aside)) {
        Report(*damage_ + "; moved aside to " + aside + ", and later requests go to a new file");
      }
      FinishFile(false);
      return;
    }
    if (draining_) {
      if (unread_chunks_ || queue_may_have_changed_) return;
      platform::MoveQueueAside(draining_file_, identity_,
                               queue_file_ + std::string(kDoneSuffix) + TimeStamp());
      FinishFile(true);
      return;
    }
    if (read_size_ <= 2 || identity_ == platform::FileIdentity{}) return;
    if (platform::MoveQueueAside(queue_file_, identity_, draining_file_)) {
      draining_ = true;
      draining_in_the_way_ = false;
    } else if (PathExists(draining_file_)) {
      // Not made by this run (put there by hand): it stays until the next
      // start finishes it, and the queue file does not rotate meanwhile.
      if (!draining_in_the_way_) {
        Report("the queue file cannot rotate: " + draining_file_ +
               " is in the way; its requests are searched at the next start");
      }
      draining_in_the_way_ = true;
      return;
    }
    queue_may_have_changed_ = true;  // read the moved file to its end, or the new one
  }

  // Forgets the file worked through; the next read begins the one now named
  // keyword.dat. A crash before the progress is saved is harmless: the new
  // file is another file.
  void FinishFile(bool done) {
    progress_ = QueueProgress{};
    progress_changed_ = true;
    identity_ = {};
    read_end_ = 0;
    read_size_ = 0;
    unread_chunks_ = false;
    draining_ = false;
    damage_.reset();
    queue_may_have_changed_ = true;
    if (done) {
      RemoveOldFiles(kDoneSuffix, static_cast<size_t>(std::max(0, options_.kept_done_files)));
    } else {
      RemoveOldFiles(kBadSuffix, kKeptBadFiles);
    }
  }

  // Keeps the newest `keep` of keyword.dat`suffix`TIME.
  void RemoveOldFiles(std::string_view suffix, size_t keep) {
    namespace fs = std::filesystem;
    const std::string prefix = fs::path(queue_file_).filename().string() + std::string(suffix);
    std::vector<fs::path> old;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fs::path(queue_file_).parent_path(), error)) {
      if (entry.path().filename().string().starts_with(prefix)) old.push_back(entry.path());
    }
    if (old.size() <= keep) return;
    std::sort(old.begin(), old.end());  // the names sort by time
    for (size_t i = 0; i + keep < old.size(); ++i) fs::remove(old[i], error);
  }

  void Dispatch(platform::QueueLine line) {
    std::optional<Request> request = ParseRequestLine(line.text);
    if (!request) {
      ReportLine(line.text, "not of the form Sort{k}Keyword");
      MarkDone(line.offset);
      return;
    }
    SearchJob& job = JobFor(std::move(*request));
    job.lines.push_back(std::move(line));
  }

  void TakeSubmissions() {
    for (auto& submission : worker_.TakeSubmissions()) {
      Admit(submission.request, submission.done, submission.client);
    }
  }

  // A page's search, on the page's thread: no wake-up of Run's thread.
  bool AdmitDirect(Request& request, SearchDone& done, std::string& client) override {
    Admit(request, done, client);
    return true;
  }

  // Joins the request to an equal search waiting or under way, or hands a
  // search of its own to the pool. Any thread.
  void Admit(Request& request, SearchDone& done, std::string& client) {
    std::shared_ptr<SearchJob> refused;
    std::string why;
    {
      platform::MutexLock lock(active_mutex_);
      std::shared_ptr<SearchJob>& job = active_[KeyOf(request)];
      if (job && job->Join(done)) return;
      // None under way, or it has just ended: a search of its own.
      job = NewJob(std::move(request));
      job->client = std::move(client);
      job->Join(done);
      job->run_waits = false;  // until a queue line joins it
      try {
        pool_.Submit(job);
        return;
      } catch (const std::exception& error) {
        refused = std::move(job);
        active_.erase(KeyOf(refused->request));
        why = platform::DescribeException(error);
      }
    }
    // No thread to run it: its caller hears so now.
    refused->End({SearchEnd::Kind::kFailed, {}, why});
  }

  // The job of a queue line's `request`: the same request still waiting for
  // a thread or handed over by this read, or a new one handed to the pool. A
  // search begun (or ended) before this read may have begun before the line
  // was written, so the line never rides on it: the new job takes its place.
  // A job the pool cannot take yet (no thread can be started) keeps its lines
  // and is handed over again on every wake-up.
  // Run's thread; the job stays while its lines are not done.
  SearchJob& JobFor(Request request) {
    platform::MutexLock lock(active_mutex_);
    std::shared_ptr<SearchJob>& job = active_[KeyOf(request)];
    if (!job || (job->started.load() && !made_by_this_read_.contains(job.get()))) {
      job = NewJob(std::move(request));
      made_by_this_read_.insert(job.get());
      try {
        pool_.Submit(job);
      } catch (const std::exception& error) {
        if (unstarted_.empty()) {
          Report("queued searches wait: " + platform::DescribeException(error));
        }
        unstarted_.push_back(job);
      }
    }
    // Marked while the lock holds, so that no page's thread sees the job
    // end without the run's thread being told.
    job->run_waits = true;
    return *job;
  }

  // Forgets `job` as the one of its request, unless another took its place.
  void EraseActive(const std::shared_ptr<SearchJob>& job) {
    platform::MutexLock lock(active_mutex_);
    auto active = active_.find(KeyOf(job->request));
    if (active != active_.end() && active->second == job) active_.erase(active);
  }

  size_t ActiveCount() {
    platform::MutexLock lock(active_mutex_);
    return active_.size();
  }

  void StartUnstarted() {
    while (!unstarted_.empty()) {
      try {
        pool_.Submit(unstarted_.front());
      } catch (const std::exception&) {
        return;
      }
      unstarted_.erase(unstarted_.begin());
    }
  }

  static std::shared_ptr<SearchJob> NewJob(Request request) {
    auto job = std::make_shared<SearchJob>();
    job->request = std::move(request);
    return job;
  }

  void HandleOutcomes(const std::vector<JobOutcome>& outcomes) {
    for (const auto& outcome : outcomes) {
      // A job that took the place of this one stays.
      EraseActive(outcome.job);
      // An abandoned search leaves its lines for the next run.
      if (outcome.end.kind == SearchEnd::Kind::kAbandoned) continue;
      if (!outcome.cache_error.empty()) {
        // Its callers had their items; only the cache write failed.
        ++worker_.cache_write_failures_;
        const Request& request = outcome.job->request;
        Report("search " +
               platform::Utf16ToUtf8(request.sort + std::u16string(platform::kFieldSeparator) +
                                     request.keyword) +
               " answered but not cached: " + outcome.cache_error);
      }
      for (const auto& line : outcome.job->lines) {
        if (outcome.end.kind == SearchEnd::Kind::kFailed) ReportLine(line.text, outcome.end.error);
        MarkDone(line.offset);
      }
    }
    AdvanceWatermark();
  }

  void MarkDone(uint64_t offset) {
    auto it = open_lines_.find(offset);
    if (it == open_lines_.end()) return;
    if (!it->second.done) --pending_lines_;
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
    // The first line left is not done: the oldest one waiting.
    worker_.queue_lines_ = pending_lines_;
    worker_.oldest_line_read_ =
        open_lines_.empty() ? 0 : open_lines_.begin()->second.read_at.time_since_epoch().count();
  }

  void SaveProgress() {
    if (!progress_changed_) return;
    WriteQueueProgress(progress_path_, progress_);
    progress_changed_ = false;
  }

  // Sleeps until there is news, or not at all when the queue has work at
  // hand. The queue file is read again only when its folder changed or the
  // wait timed out, not when the news was a search ending or handed over in
  // the process.
  void Wait() {
    int timeout_ms = watch_.fd() >= 0 ? kWatchedWaitMs : kPollingWaitMs;
    const auto now = std::chrono::steady_clock::now();
    if (faults_.retry_at() > now) {
      const auto until_retry =
          std::chrono::ceil<std::chrono::milliseconds>(faults_.retry_at() - now).count();
      timeout_ms = static_cast<int>(std::min<int64_t>(timeout_ms, until_retry));
    } else if (ReadWanted()) {
      timeout_ms = 0;
    }
    pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {watch_.fd(), POLLIN, 0}};
    const int count = watch_.fd() >= 0 ? 2 : 1;
    int ready = ::poll(fds, count, timeout_ms);
    if (ready <= 0 || count == 1) queue_may_have_changed_ = true;
    if (ready > 0 && (fds[0].revents & POLLIN)) {
      uint64_t value;
      (void)!::read(wake_fd_, &value, sizeof value);
    }
    if (count == 2 && ready > 0 && (fds[1].revents & POLLIN)) {
      watch_.Drain();
      queue_may_have_changed_ = true;
    }
  }

  // On the search's thread: the end of a search of queue lines goes to its
  // end file at once, for the front ends that wait for it.
  void TellEnd(JobOutcome& outcome) {
    if (!outcome.job->run_waits.load() || outcome.end.kind == SearchEnd::Kind::kAbandoned) return;
    const Request& request = outcome.job->request;
    try {
      WriteSearchEndFile(ends_folder_,
                         {platform::Utf16ToUtf8(request.sort + std::u16string(platform::kFieldSeparator) +
                                                request.keyword),
                          outcome.end});
    } catch (const std::exception& error) {
      platform::MutexLock lock(end_file_mutex_);
      end_file_failure_ = platform::DescribeException(error);
    }
  }

  // Reports, on Run's thread, that an end file could not be written.
  void ReportEndFileFailure() {
    std::string failure;
    {
      platform::MutexLock lock(end_file_mutex_);
      failure = std::exchange(end_file_failure_, {});
    }
    if (!failure.empty()) {
      Report("the end of a search cannot be told to the pages waiting for it: " + failure +
             "; they answer once their wait is over");
    }
  }

  void ReportLine(const std::u16string& line, const std::string& reason) {
    Report("skipped queue line \"" + platform::Utf16ToUtf8(line) + "\": " + reason);
  }

  void Report(const std::string& message) { ReportTo(options_, message); }

  QueueWorker& worker_;
  const QueueWorkerOptions& options_;
  const std::atomic<bool>& stop_;
  const int wake_fd_;
  const std::u16string queue_path_;
  const std::string queue_file_;
  const std::string draining_file_;
  const std::u16string progress_path_;

  bool started_ = false;
  QueueProgress progress_;
  bool progress_changed_ = false;
  bool queue_may_have_changed_ = true;
  bool queue_idle_ = false;
  platform::FileIdentity identity_;           // the queue file read
  bool draining_ = false;                     // it is keyword.dat.draining
  bool draining_in_the_way_ = false;          // one this run did not make blocks the rotation
  uint64_t read_end_ = 0;                     // where the next read begins
  uint64_t read_size_ = 0;                    // its size at the last read
  bool unread_chunks_ = false;                // the last read stopped at its chunk's end
  std::optional<std::string> damage_;         // it cannot be read on: why
  std::map<uint64_t, LineState> open_lines_;  // read, beyond the watermark
  size_t pending_lines_ = 0;                  // of them, those not done
  // Waiting or under way; pages' threads add to it (Admit).
  platform::Mutex active_mutex_;
  std::map<RequestKey, std::shared_ptr<SearchJob>> active_ GUARDED_BY(active_mutex_);
  std::vector<std::shared_ptr<SearchJob>> unstarted_;  // in active_, the pool could not take
  // The jobs the last read made: begun after each of its lines was written.
  std::set<const SearchJob*> made_by_this_read_;
  QueueFaults faults_;
  FolderWatch watch_;
  const std::string ends_folder_;  // the searches' end files
  std::chrono::steady_clock::time_point next_end_file_sweep_{};
  platform::Mutex end_file_mutex_;
  std::string end_file_failure_ GUARDED_BY(end_file_mutex_);  // the last, not reported yet
  SearchPool pool_;  // last: its threads end before the rest goes
};

QueueWorker::QueueWorker(QueueWorkerOptions options)
    : options_(std::move(options)), wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!wake_fd_.valid()) throw platform::ErrnoError(errno, kSource, "cannot create an event");
}

QueueWorker::~QueueWorker() = default;

void QueueWorker::Run() {
  running_ = true;
  struct Ended {
    std::atomic<bool>& running;
    ~Ended() { running = false; }
  } ended{running_};
  FaultBackoff backoff;
  std::string reported;
  for (;;) {
    {
      platform::MutexLock lock(submissions_mutex_);
      accepting_ = true;
      direct_run_ = nullptr;  // the new run offers itself once it runs
    }
    std::unique_ptr<WorkerRun> run;
    try {
      if (platform::IsRedisUrl(options_.server_path)) {
        run = MakeRedisQueueRun(*this);
      } else {
        run = std::make_unique<QueueRun>(*this);
      }
      run->Run();
      return;
    } catch (const std::exception& error) {
      // Whatever failed, no caller is left waiting.
      const std::string what = platform::DescribeException(error);
      SearchEnd refusal{SearchEnd::Kind::kFailed, {}, "the search worker failed: " + what};
      // Callers learn why at once, also while the searches under way end.
      RefuseSubmissions(refusal);
      if (run) {
        try {
          run->Stopping();
        } catch (...) {
        }
      }
      if (options_.once || stop_requested_.load()) throw;
      // Every other failure is tried again after a growing pause; the
      // callers meanwhile learn at once that their searches cannot run.
      const auto pause = backoff.Next();
      if (what != reported) {
        reported = what;
        ReportTo(options_, "the worker stopped: " + what + "; starting again, first in " +
                             std::to_string(pause.count()) + " ms");
      }
      PauseRefusing(pause, refusal);
      if (stop_requested_.load()) return;
    }
  }
}

void QueueWorker::PauseRefusing(std::chrono::milliseconds pause, const SearchEnd& refusal) {
  const auto until = std::chrono::steady_clock::now() + pause;
  for (auto now = std::chrono::steady_clock::now(); now < until && !stop_requested_.load();
       now = std::chrono::steady_clock::now()) {
    pollfd wake{wake_fd_.get(), POLLIN, 0};
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    if (::poll(&wake, 1, static_cast<int>(left)) > 0) {
      uint64_t value;
      (void)!::read(wake_fd_.get(), &value, sizeof value);
    }
    for (auto& submission : TakeSubmissions()) submission.done(refusal);
  }
}

void QueueWorker::AdmitDirectly(WorkerRun* run) {
  platform::MutexLock lock(submissions_mutex_);
  if (accepting_) direct_run_ = run;
}

void QueueWorker::Stop() {
  stop_requested_.store(true);
  SignalEvent(wake_fd_.get());
}

void QueueWorker::Abandon() {
  abandon_requested_.store(true);
  Stop();
}

void QueueWorker::Submit(Request request, SearchDone done, std::string client) {
  SearchEnd refusal;
  {
    platform::MutexLock lock(submissions_mutex_);
    if (accepting_ && direct_run_ != nullptr && direct_run_->AdmitDirect(request, done, client)) return;
    if (accepting_) {
      submissions_.push_back(Submission{std::move(request), std::move(done), std::move(client)});
      ++backlog_;
      SignalEvent(wake_fd_.get());
      return;
    }
    // A copy: Run may set another refusal once the lock is let go.
    refusal = refusal_;
  }
  done(refusal);
}

size_t QueueWorker::Backlog() const { return backlog_.load(); }

QueueWorkerStatus QueueWorker::Status() const {
  QueueWorkerStatus status;
  {
    platform::MutexLock lock(submissions_mutex_);
    status.running = running_.load() && accepting_;
    if (running_.load() && !accepting_) status.failure = refusal_.error;
  }
  status.searching = searching_.load();
  status.backlog = backlog_.load();
  status.queue_lines = queue_lines_.load();
  status.cache_write_failures = cache_write_failures_.load();
  if (const int64_t read = oldest_line_read_.load(); read != 0) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    status.oldest_line_age = std::chrono::steady_clock::duration(std::max<int64_t>(0, now - read));
  }
  return status;
}

std::vector<QueueWorker::Submission> QueueWorker::TakeSubmissions() {
  platform::MutexLock lock(submissions_mutex_);
  backlog_ -= submissions_.size();
  return std::exchange(submissions_, {});
}

void QueueWorker::RefuseSubmissions(const SearchEnd& refusal) {
  SearchEnd told;
  {
    platform::MutexLock lock(submissions_mutex_);
    if (accepting_) {
      accepting_ = false;
      refusal_ = refusal;
    }
    direct_run_ = nullptr;
    told = refusal_;
  }
  for (auto& submission : TakeSubmissions()) submission.done(told);
}

}  // namespace varnex
