// QueueWorker: works through the request queue file that Agent appends to,
// running one search per line on a pool of threads, and runs the searches
// that a caller in the same process hands it directly (Submit), telling that
// caller when each has ended.
//
// Each pool thread has its own module state. A search mostly waits for its
// engines, so the pool grows with the work, one thread per search under way,
// up to `jobs` threads; requests beyond wait for a thread.
// The worker records beside the queue file (keyword.dat.progress) how far it
// has got, so a restarted worker neither repeats nor skips a request, and
// once every line is done it moves the queue aside (keyword.dat.done) under
// the writers' lock, losing no line appended meanwhile. A line that is not
// of the form Sort{k}Keyword, or whose search fails, is reported and counted
// as done. How each search of queue lines ended is written beside the queue
// for the front ends that wait for it (search_end_files.h). Requests equal
// to one already waiting join it and are searched once, whether they came
// from the queue file or from Submit; a search under way is joined by Submit
// only, as a queue line read now may have been written after that search
// began.
//
// Run blocks its thread until the work is over; Stop and Abandon may be
// called from any thread, and from a signal handler; Submit, Backlog and
// Status from any thread. One worker per queue file at a time.
#ifndef VARNEX_FRONTENDS_QUEUE_WORKER_H_
#define VARNEX_FRONTENDS_QUEUE_WORKER_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frontends/request_line.h"
#include "platform/database.h"
#include "platform/file_descriptor.h"
#include "platform/mutex.h"
#include "search/engine_health.h"
#include "search/engine_stats.h"
#include "search/search.h"

namespace varnex {

class WorkerRun;

// How a search handed to Submit ended.
struct SearchEnd {
  enum class Kind {
    kDone,       // `outcome` holds what it found (possibly nothing)
    kFailed,     // `error` says why (the catalogue, the cache files, ...)
    kAbandoned,  // the worker stopped before the search could end
    kUnreachable,  // the shared queue (Redis) could not be reached; `error` says why
    kQueueFull,    // the shared queue (Redis) is out of memory and takes no request
  };
  Kind kind = Kind::kDone;
  SearchOutcome outcome;
  std::string error;
};
using SearchDone = std::function<void(const SearchEnd&)>;

// Runs one search on the calling pool thread. `abandon` turns true when the
// worker is abandoned; the search should then end soon. `found` may be
// called with the outcome before the search's last work (the cache write),
// which tells the callers in the process at once.
using FoundNotice = std::function<void(const SearchOutcome&)>;
using SearchRunner = std::function<SearchOutcome(
    const Request& request, const std::atomic<bool>& abandon, const FoundNotice& found)>;

// Searches under way at most, by default: they mostly wait for engines.
inline constexpr int kDefaultJobs = 256;
inline constexpr int kDefaultKeptDoneFiles = 20;

struct QueueWorkerOptions {
  // The settings handed to every search's Config.
  platform::DatabaseSettings database;
  std::u16string cache_path;
  // The folder of keyword.dat.
  std::u16string server_path;
  // Searches run at the same time at most; 0 means kDefaultJobs.
  int jobs = 0;
  // Work through what is queued, then return instead of waiting for more.
  bool once = false;
  // Runs the searches; empty: this library's Search, configured with
  // `database` and `cache_path` (another runner serves tests).
  SearchRunner search;
  // Receives one line (UTF-8, no line end) per skipped request and per
  // fault of the queue (reported once, and once more when it is over);
  // standard error when empty. Called on Run's thread.
  std::function<void(const std::string&)> report;
  // Queue files worked through that are kept (keyword.dat.done-TIME).
  int kept_done_files = kDefaultKeptDoneFiles;
  // With a Redis queue (server_path a redis:// address): how long the lease
  // of a request under way lives (longer than the longest search, so that
  // no equal request is searched beside it), how long an entry may go
  // without its worker's heartbeat before another worker takes it over, and
  // how often an entry may be delivered before it goes to the dead letters.
  std::chrono::milliseconds claim_idle{60000};
  std::chrono::milliseconds takeover_idle{1000};
  int max_deliveries = 5;
  // For the default runner: each engine's time limit (none: the search's
  // whole wait), the suspension of failing engines (none: never), and the
  // statistics its searches feed (none: not kept).
  std::optional<std::chrono::milliseconds> engine_timeout;
  std::shared_ptr<EngineHealth> engine_health;
  std::shared_ptr<EngineStats> engine_stats;
  // A search thread idle this long ends, a few being kept.
  std::chrono::milliseconds idle_thread_end{std::chrono::minutes(1)};
};

// What the worker is doing, for monitoring.
struct QueueWorkerStatus {
  // Run is working: it has not ended, nor is it pausing after a failure.
  bool running = false;
  // While Run pauses after a failure: what failed.
  std::string failure;
  size_t searching = 0;  // searches under way
  size_t backlog = 0;    // searches that no thread has taken up yet
  // Lines read from the queue file and not yet done, and how long ago the
  // oldest of them was read (zero when there is none). Lines not read yet
  // (beyond the few thousand read ahead) are not known; a Redis queue
  // reports none here.
  size_t queue_lines = 0;
  std::chrono::steady_clock::duration oldest_line_age{};
  // Searches that found items whose cache write failed, since the start:
  // their items were answered (and, with Redis, published) all the same.
  uint64_t cache_write_failures = 0;
};

class QueueWorker {
 public:
  explicit QueueWorker(QueueWorkerOptions options);
  ~QueueWorker();
  QueueWorker(const QueueWorker&) = delete;
  QueueWorker& operator=(const QueueWorker&) = delete;

  // Works through the queue until Stop is called or, with `once`, until the
  // queue is empty. Stopping lets the searches under way finish; requests not
  // yet started stay in the queue for the next run. A fault of the queue
  // folder or its files is reported and tried again after a growing pause
  // while the searches go on; any other failure restarts the work the same
  // way, the submissions meanwhile failing at once with its description.
  // With `once`, a fault instead raises its Error (after the searches under
  // way have finished).
  void Run();

  // Asks Run to finish. Async-signal-safe.
  void Stop();

  // Asks Run to finish soon: as Stop, and the searches under way are given
  // up within a few milliseconds. They write nothing, and their queue lines
  // stay for the next run. Async-signal-safe.
  void Abandon();

  // Searches `request` and calls `done` once when it has ended: on the
  // thread that ran the search, on Run's thread when the search is dropped
  // at a stop, or at once on the caller's thread when Run has ended. An
  // equal search waiting or under way is joined instead of started again.
  // `done` must be quick: hand the work on. With the queue file, the caller's
  // thread itself joins the request to an equal search or hands it to a
  // search thread, without waking Run's thread; `done` then runs on the
  // caller's thread too when no search thread can be started. `client`
  // names who asks (a key of its address): searches waiting for a thread
  // start in turns by client, so that one client's many searches hold up
  // another's by one at most; the queue's own lines take their turns as one
  // more client.
  void Submit(Request request, SearchDone done, std::string client = {});

  // Searches handed over or read from the queue that no thread has taken
  // up yet.
  size_t Backlog() const;

  // What the worker is doing now: each figure read on its own, without
  // waiting for the work.
  QueueWorkerStatus Status() const;

 private:
  friend class QueueRun;
  friend class RedisQueueRun;
  friend class WorkerRun;
  struct Submission {
    Request request;
    SearchDone done;
    std::string client;
  };
  std::vector<Submission> TakeSubmissions();
  // Submit answers at once, with `refusal`, from now on; the submissions
  // waiting are told so too. A refusal already in force stays (the first
  // says why).
  void RefuseSubmissions(const SearchEnd& refusal);
  // Waits `pause` or until Stop, refusing the submissions meanwhile.
  void PauseRefusing(std::chrono::milliseconds pause, const SearchEnd& refusal);

  // Lets `run` take submissions on the submitting thread from now on, until
  // submissions are refused or Run starts again.
  void AdmitDirectly(WorkerRun* run);

  QueueWorkerOptions options_;
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> abandon_requested_{false};
  platform::FileDescriptor wake_fd_;  // an eventfd that interrupts Run's wait

  mutable platform::Mutex submissions_mutex_;
  std::vector<Submission> submissions_ GUARDED_BY(submissions_mutex_);
  bool accepting_ GUARDED_BY(submissions_mutex_) = true;
  // The run that takes submissions on the submitting thread, or none.
  WorkerRun* direct_run_ GUARDED_BY(submissions_mutex_) = nullptr;
  // What Submit answers while not accepting.
  SearchEnd refusal_ GUARDED_BY(submissions_mutex_);
  std::atomic<size_t> backlog_{0};
  // For Status: Run is under way; searches running; queue lines read and
  // not done, and when the oldest of them was read (steady-clock ticks, 0:
  // none).
  std::atomic<bool> running_{false};
  std::atomic<size_t> searching_{0};
  std::atomic<size_t> queue_lines_{0};
  std::atomic<int64_t> oldest_line_read_{0};
  std::atomic<uint64_t> cache_write_failures_{0};
};

}  // namespace varnex

#endif  // VARNEX_FRONTENDS_QUEUE_WORKER_H_
