// The pieces that both runs of the queue worker share (the run over the
// queue file, and the run over the Redis stream): a search job and the
// requests that joined it, the pool of threads that runs the jobs, and the
// worker's report and failure texts. Internal to the worker.
//
// A job's queue entries belong to the run's thread; its callers are told by
// the thread that ends it. The pool is driven by one run thread; its search
// threads each keep their own module state.
#ifndef VARNEX_FRONTENDS_SEARCH_POOL_H_
#define VARNEX_FRONTENDS_SEARCH_POOL_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frontends/fault_backoff.h"
#include "frontends/queue_worker.h"
#include "platform/mutex.h"
#include "platform/queue_file.h"

namespace varnex {

// One search, and every queued request and caller in the process that
// asked for it. The callers are told by the thread that ends the job, at
// once; one that comes after that needs a search of its own.
struct SearchJob {
  Request request;
  // Who asked first (a key of the client's address; empty for the queue):
  // the pool shares its turns out among them.
  std::string client;
  // The queue file lines that asked for it (the file run).
  std::vector<platform::QueueLine> lines;
  // The Redis run: the request line, and the stream entry whose lease the
  // job holds.
  std::string line;
  std::string lease;

  // Adds a caller; false when the job has ended already.
  bool Join(SearchDone& done);
  // Adds a stream entry that asked for it; false when the job has ended.
  bool JoinEntry(const std::string& id);
  // The stream entries that asked for it; once the job has ended.
  std::vector<std::string> TakeEntries();
  // The stream entries that asked for it so far, while it runs.
  std::vector<std::string> EntryIds();
  // Ends the job for its callers and tells them.
  void End(const SearchEnd& end);

  // Whether the run's thread has to hear at once that the job ended: it
  // has queue lines or stream entries to settle. A job only callers in the
  // process asked for tells them itself; the run's thread then tidies up
  // after it at its next wake-up.
  std::atomic<bool> run_waits{true};
  // A pool thread has taken the job up: a queue line read since may have
  // been written after the search began, so it does not join.
  std::atomic<bool> started{false};

  platform::Mutex mutex;
  std::vector<SearchDone> waiters GUARDED_BY(mutex);
  std::vector<std::string> entries GUARDED_BY(mutex);
  bool ended GUARDED_BY(mutex) = false;
};

struct JobOutcome {
  std::shared_ptr<SearchJob> job;
  SearchEnd end;
  bool told_early = false;  // the callers had the items before the search's end
  // A search that found items whose cache write then failed: why. Its end
  // is still kDone with the items, which are published and answered.
  std::string cache_error;
};

// Idle search threads kept however long they idle.
inline constexpr size_t kKeptSearchThreads = 4;

// What the callers of a search that will not run are told.
inline const SearchEnd kWillNotRun{SearchEnd::Kind::kAbandoned, {}, {}};

// One run of the worker over its queue, which QueueWorker::Run makes, runs,
// and on a failure stops (Stopping may be called twice).
class WorkerRun {
 public:
  virtual ~WorkerRun() = default;
  virtual void Run() = 0;
  virtual void Stopping() = 0;
  // Takes a submission on the submitting thread, joining an equal search or
  // handing a new one straight to the pool, with no wake-up of the run's
  // thread; false when this run takes submissions only on its own thread.
  // Called under the worker's submission lock while it accepts.
  virtual bool AdmitDirect(Request& /*request*/, SearchDone& /*done*/, std::string& /*client*/) {
    return false;
  }
};

// Hands `message` to options.report, or to standard error.
void ReportTo(const QueueWorkerOptions& options, const std::string& message);

// The faults of a queue: the work of one wake-up is attempted; a failure is
// reported once while it lasts (and once more when it is over) and tried
// again after a growing pause, while the searches go on. One owner thread.
class QueueFaults {
 public:
  using Clock = std::chrono::steady_clock;
  // Runs `work`; false when it raised, which is reported through `report`
  // unless the same fault was reported last. With `once`, raises instead.
  bool Attempt(const std::function<void()>& work,
               const std::function<void(const std::string&)>& report, bool once);
  // When the next attempt is due (the past when no fault lasts).
  Clock::time_point retry_at() const { return retry_at_; }

 private:
  std::string fault_;  // reported, not yet over
  FaultBackoff backoff_;
  Clock::time_point retry_at_{};
};

// Adds one to the eventfd `fd`.
void SignalEvent(int fd);

// The threads that run the searches, each with its own module state. Jobs
// waiting for a thread start in turns by client (SearchJob::client). A
// thread is started when a job finds none idle, up to `max_threads`; threads
// stay for later jobs, but beyond kKeptSearchThreads one idle for
// options.idle_thread_end ends, and with it what it holds (its catalogue
// connection, its Redis connections). Once `stop` is set no job is started
// any more.
// `finish`, when given, runs on the search's thread once its callers have
// been told, before the outcome goes to TakeOutcomes (the Redis run
// publishes and acknowledges there); it must not raise.
class SearchPool {
 public:
  using Finish = std::function<void(JobOutcome&)>;
  SearchPool(const QueueWorkerOptions& options, int max_threads, int wake_fd,
             const std::atomic<bool>& stop, const std::atomic<bool>& abandon,
             std::atomic<size_t>& backlog, std::atomic<size_t>& searching,
             Finish finish = nullptr);

  // Forgets the jobs not started and waits for the running ones.
  ~SearchPool();

  // Raises the Error of a thread that cannot be started when no thread is
  // there to take the job; the job is then not taken.
  void Submit(std::shared_ptr<SearchJob> job);

  // The jobs not started yet, which the pool then forgets.
  std::deque<std::shared_ptr<SearchJob>> DropWaiting();


  // The outcomes of the jobs finished since the last call; with `block`,
  // waits for at least one.
  std::vector<JobOutcome> TakeOutcomes(bool block);

 private:
  void Serve();
  // The next job to start: the clients with jobs waiting take turns, each
  // its own jobs in order, so that one client's many searches hold up
  // another's by one at most.
  std::shared_ptr<SearchJob> TakeNextLocked() REQUIRES(mutex_);
  // Joins the threads that ended for being idle.
  void JoinEnded() EXCLUDES(mutex_);

  const QueueWorkerOptions& options_;
  const size_t max_threads_;
  const int wake_fd_;
  const std::atomic<bool>& stop_;
  const std::atomic<bool>& abandon_;
  std::atomic<size_t>& backlog_;
  std::atomic<size_t>& searching_;  // jobs under way
  const Finish finish_;
  platform::Mutex mutex_;
  platform::CondVar job_ready_;
  platform::CondVar outcome_ready_;
  std::map<std::string, std::deque<std::shared_ptr<SearchJob>>> waiting_ GUARDED_BY(mutex_);
  std::deque<std::string> turns_ GUARDED_BY(mutex_);  // the clients of waiting_, next first
  size_t waiting_count_ GUARDED_BY(mutex_) = 0;
  std::vector<JobOutcome> outcomes_ GUARDED_BY(mutex_);
  size_t idle_ GUARDED_BY(mutex_) = 0;
  bool closing_ GUARDED_BY(mutex_) = false;
  // Joined by the destructor, once no thread can add to it; a thread that
  // ends for being idle moves itself to ended_, to be joined by the next
  // Submit.
  std::map<std::thread::id, std::thread> threads_ GUARDED_BY(mutex_);
  std::vector<std::thread> ended_ GUARDED_BY(mutex_);
};

}  // namespace varnex

#endif  // VARNEX_FRONTENDS_SEARCH_POOL_H_
