/*
 * Runs queued searches on a pool of threads that grows on demand. Submit puts a job in its
 * client's queue and, when idle threads are fewer than waiting jobs, starts another thread up to
 * max_threads_. Serve takes jobs round-robin across clients, runs the search, ends the job for
 * every joined caller, then posts the outcome for TakeOutcomes and the wake descriptor. SearchJob
 * gathers the callers of one search until it ends, and QueueFaults spaces out retries of failing
 * queue work.
 */
#include "frontends/search_pool.h"

#include <unistd.h>

#include <cstdio>
#include <system_error>
#include <utility>

#include "platform/error.h"
#include "search/search.h"
#include "state/module_state.h"

namespace varnex {
namespace {

constexpr const char* kSource = "QueueWorker";

// The default runner: this library's Search on the pool thread.
SearchOutcome RunSearch(const QueueWorkerOptions& options, const Request& request,
                        const std::atomic<bool>& abandon, const FoundNotice& found) {
  // One Search per pool thread, reused across its searches, so its database login lives as long as
  // the thread.
  thread_local Search search;
  State().KeepDatabaseOpen = true;  // one login per thread, not per search
  const platform::DatabaseSettings& db = options.database;
  search.Config(db.server, db.user, db.password, db.database, options.cache_path);
  SearchOptions search_options;
  search_options.abandon = &abandon;
  search_options.found = found;
  search_options.engine_timeout = options.engine_timeout;
  search_options.health = options.engine_health.get();
  search_options.stats = options.engine_stats.get();
  return search.Find(request.sort, request.keyword, search_options);
}

}  // namespace

bool SearchJob::Join(SearchDone& done) {
  platform::MutexLock lock(mutex);
  // Once the job has ended a join is refused, and the caller must answer its own waiter; no waiter
  // is added too late to be told.
  if (ended) return false;
  waiters.push_back(std::move(done));
  return true;
}

bool SearchJob::JoinEntry(const std::string& id) {
  platform::MutexLock lock(mutex);
  if (ended) return false;
  entries.push_back(id);
  return true;
}

std::vector<std::string> SearchJob::EntryIds() {
  platform::MutexLock lock(mutex);
  return entries;
}

std::vector<std::string> SearchJob::TakeEntries() {
  platform::MutexLock lock(mutex);
  return std::exchange(entries, {});
}

void SearchJob::End(const SearchEnd& end) {
  std::vector<SearchDone> told;
  {
    platform::MutexLock lock(mutex);
    ended = true;
    // The waiters are taken under the lock and called outside it. End can run twice (early items,
    // then the final end); the first sets ended, so later joins are refused and callers taken then
    // are not told again.
    told = std::move(waiters);
  }
  for (const auto& done : told) done(end);
}

void ReportTo(const QueueWorkerOptions& options, const std::string& message) {
  if (options.report) {
    options.report(message);
  } else {
    // Without a report callback, messages go to standard error.
    std::fprintf(stderr, "%s\n", message.c_str());
  }
}

bool QueueFaults::Attempt(const std::function<void()>& work,
                          const std::function<void(const std::string&)>& report, bool once) {
  try {
    work();
    // Recovery is reported only after a reported fault; the backoff and the retry time are then
    // reset.
    if (!fault_.empty()) report("the queue works again");
    fault_.clear();
    backoff_.Reset();
    retry_at_ = {};
    return true;
  } catch (const std::exception& error) {
    if (once) throw;
    const auto pause = backoff_.Next();
    // Each distinct error text is reported once, with the first pause; repeats of the same text
    // only move retry_at_ out by the next backoff pause.
    if (platform::DescribeException(error) != fault_) {
      fault_ = platform::DescribeException(error);
      report("the queue cannot be worked now: " + fault_ + "; trying again, first in " +
             std::to_string(pause.count()) + " ms");
    }
    retry_at_ = Clock::now() + pause;
    return false;
  }
}

void SignalEvent(int fd) {
  uint64_t one = 1;
  (void)!::write(fd, &one, sizeof one);
}

SearchPool::SearchPool(const QueueWorkerOptions& options, int max_threads, int wake_fd,
                       const std::atomic<bool>& stop, const std::atomic<bool>& abandon,
                       std::atomic<size_t>& backlog, std::atomic<size_t>& searching,
                       Finish finish)
    : options_(options),
      max_threads_(static_cast<size_t>(max_threads)),
      wake_fd_(wake_fd),
      stop_(stop),
      abandon_(abandon),
      backlog_(backlog),
      searching_(searching),
      finish_(std::move(finish)) {}

SearchPool::~SearchPool() {
  {
    platform::MutexLock lock(mutex_);
    // Setting closing_ and emptying the queues makes each Serve loop return instead of taking more
    // work.
    closing_ = true;
    waiting_.clear();
    turns_.clear();
    waiting_count_ = 0;
  }
  job_ready_.SignalAll();
  JoinEnded();
  // No thread starts or ends now: threads_ is only read.
  std::map<std::thread::id, std::thread> threads;
  {
    platform::MutexLock lock(mutex_);
    // The map is moved out under the lock and joined outside it, since exiting threads need mutex_
    // to leave Serve.
    threads = std::move(threads_);
  }
  for (auto& [id, thread] : threads) thread.join();
  JoinEnded();
}

void SearchPool::JoinEnded() {
  std::vector<std::thread> ended;
  {
    platform::MutexLock lock(mutex_);
    ended = std::exchange(ended_, {});
  }
  for (auto& thread : ended) thread.join();
}

void SearchPool::Submit(std::shared_ptr<SearchJob> job) {
  JoinEnded();
  {
    platform::MutexLock lock(mutex_);
    const std::string client = job->client;
    std::deque<std::shared_ptr<SearchJob>>& queue = waiting_[client];
    // A client enters turns_ only when its queue was empty, so each client with waiting jobs
    // appears there exactly once.
    if (queue.empty()) turns_.push_back(client);
    queue.push_back(std::move(job));
    ++waiting_count_;
    ++backlog_;
    // Example: two idle threads and three waiting jobs start a third thread if max_threads_ allows
    // it.
    if (idle_ < waiting_count_ && threads_.size() < max_threads_) {
      try {
        std::thread thread([this] { Serve(); });
        const std::thread::id id = thread.get_id();
        threads_.emplace(id, std::move(thread));
      } catch (const std::system_error& error) {
        // With other threads alive, the failed start is ignored and the job waits for one of them.
        if (threads_.empty()) {
          // No thread would ever take it: the job is not the pool's.
          queue.pop_back();
          if (queue.empty()) {
            waiting_.erase(client);
            // This client was pushed onto turns_ just above, so it is the last entry.
            turns_.pop_back();
          }
          --waiting_count_;
          --backlog_;
          throw platform::ErrnoError(error.code().value(), kSource, "cannot start a search thread");
        }
      }
    }
  }
  job_ready_.Signal();
}

std::deque<std::shared_ptr<SearchJob>> SearchPool::DropWaiting() {
  platform::MutexLock lock(mutex_);
  std::deque<std::shared_ptr<SearchJob>> dropped;
  while (waiting_count_ > 0) dropped.push_back(TakeNextLocked());
  return dropped;
}

std::shared_ptr<SearchJob> SearchPool::TakeNextLocked() {
  // Requires waiting_count_ > 0. Example: A holds A1, A2 and B holds B1, with turns A, B;
  // successive calls give A1, B1, A2.
  const std::string client = std::move(turns_.front());
  turns_.pop_front();
  auto queue = waiting_.find(client);
  std::shared_ptr<SearchJob> job = std::move(queue->second.front());
  queue->second.pop_front();
  if (queue->second.empty()) {
    waiting_.erase(queue);
  } else {
    turns_.push_back(client);
  }
  --waiting_count_;
  --backlog_;
  return job;
}

std::vector<JobOutcome> SearchPool::TakeOutcomes(bool block) {
  platform::MutexLock lock(mutex_);
  if (block) {
    while (outcomes_.empty()) outcome_ready_.Wait(mutex_);
  }
  return std::exchange(outcomes_, {});
}

void SearchPool::Serve() {
  for (;;) {
    std::shared_ptr<SearchJob> job;
    {
      platform::MutexLock lock(mutex_);
      ++idle_;
      auto idle_until = std::chrono::steady_clock::now() + options_.idle_thread_end;
      // stop_ holds jobs back without ending threads; each wait lasts at most until idle_until, so
      // the thread can decide whether it may end.
      while (!closing_ && (waiting_count_ == 0 || stop_.load())) {
        if (std::chrono::steady_clock::now() < idle_until) {
          job_ready_.WaitFor(mutex_, idle_until - std::chrono::steady_clock::now());
          continue;
        }
        auto self = threads_.find(std::this_thread::get_id());
        // Only threads above kKeptSearchThreads end. A thread cannot join itself, so it parks its
        // handle in ended_ for JoinEnded in Submit or the destructor.
        if (threads_.size() > kKeptSearchThreads && self != threads_.end()) {
          // Idle too long: this thread ends, and its module state and
          // connections go with it.
          --idle_;
          ended_.push_back(std::move(self->second));
          threads_.erase(self);
          return;
        }
        idle_until = std::chrono::steady_clock::now() + options_.idle_thread_end;
      }
      --idle_;
      if (closing_) return;
      job = TakeNextLocked();
    }
    job->started = true;
    JobOutcome outcome;
    outcome.job = job;
    ++searching_;
    try {
      // Callers in the process are told as soon as the items are known.
      const FoundNotice found = [&job, &outcome](const SearchOutcome& known) {
        SearchEnd end;
        end.outcome = known;
        job->End(end);
        outcome.end.outcome = known;
        // told_early records that callers already have the items, so an exception after this point
        // is treated below as a failed cache write.
        outcome.told_early = true;
      };
      outcome.end.outcome = options_.search ? options_.search(job->request, abandon_, found)
                                            : RunSearch(options_, job->request, abandon_, found);
      if (outcome.end.outcome.abandoned) outcome.end.kind = SearchEnd::Kind::kAbandoned;
    } catch (const std::exception& error) {
      if (outcome.told_early) {
        // Only the cache write failed: the items found stand.
        outcome.end.outcome.cached = false;
        outcome.cache_error = platform::DescribeException(error);
      } else {
        outcome.end.kind = SearchEnd::Kind::kFailed;
        outcome.end.error = platform::DescribeException(error);
      }
    }
    --searching_;
    // Ends the job with the final kind and error; callers told early were already taken by the
    // first End.
    job->End(outcome.end);
    if (finish_) finish_(outcome);
    {
      platform::MutexLock lock(mutex_);
      outcomes_.push_back(std::move(outcome));
    }
    outcome_ready_.SignalAll();
    // The descriptor is signalled only for jobs flagged run_waits, after the outcome is posted, so
    // a woken reader finds it through TakeOutcomes.
    if (job->run_waits.load()) SignalEvent(wake_fd_);
  }
}

}  // namespace varnex
