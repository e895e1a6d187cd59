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

std::vector<std::string> SearchJob::TakeEntries() {
  platform::MutexLock lock(mutex);
  return std::exchange(entries, {});
}

void SearchJob::End(const SearchEnd& end) {
  std::vector<SearchDone> told;
  {
    platform::MutexLock lock(mutex);
    ended = true;
    told = std::move(waiters);
  }
  for (const auto& done : told) done(end);
}

void ReportTo(const QueueWorkerOptions& options, const std::string& message) {
  if (options.report) {
    options.report(message);
  } else {
    std::fprintf(stderr, "%s\n", message.c_str());
  }
}

bool QueueFaults::Attempt(const std::function<void()>& work,
                          const std::function<void(const std::string&)>& report, bool once) {
  try {
    work();
    if (!fault_.empty()) report("the queue works again");
    fault_.clear();
    backoff_.Reset();
    retry_at_ = {};
    return true;
  } catch (const std::exception& error) {
    if (once) throw;
    const auto pause = backoff_.Next();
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
    closing_ = true;
    waiting_.clear();
  }
  job_ready_.SignalAll();
  for (auto& thread : threads_) thread.join();
}

void SearchPool::Submit(std::shared_ptr<SearchJob> job) {
  {
    platform::MutexLock lock(mutex_);
    waiting_.push_back(std::move(job));
    ++backlog_;
    if (idle_ < waiting_.size() && threads_.size() < max_threads_) {
      try {
        threads_.emplace_back([this] { Serve(); });
      } catch (const std::system_error& error) {
        if (threads_.empty()) {
          // No thread would ever take it: the job is not the pool's.
          waiting_.pop_back();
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
  backlog_ -= waiting_.size();
  return std::exchange(waiting_, {});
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
      while (!closing_ && (waiting_.empty() || stop_.load())) job_ready_.Wait(mutex_);
      --idle_;
      if (closing_) return;
      job = std::move(waiting_.front());
      waiting_.pop_front();
      --backlog_;
    }
    job->started = true;
    JobOutcome outcome{job, {}};
    ++searching_;
    try {
      // Callers in the process are told as soon as the items are known.
      const FoundNotice found = [&job, &outcome](const SearchOutcome& known) {
        SearchEnd end;
        end.outcome = known;
        job->End(end);
        outcome.told_early = true;
      };
      outcome.end.outcome = options_.search ? options_.search(job->request, abandon_, found)
                                            : RunSearch(options_, job->request, abandon_, found);
      if (outcome.end.outcome.abandoned) outcome.end.kind = SearchEnd::Kind::kAbandoned;
    } catch (const std::exception& error) {
      outcome.end.kind = SearchEnd::Kind::kFailed;
      outcome.end.error = platform::DescribeException(error);
    }
    --searching_;
    job->End(outcome.end);
    if (finish_) finish_(outcome);
    {
      platform::MutexLock lock(mutex_);
      outcomes_.push_back(std::move(outcome));
    }
    outcome_ready_.SignalAll();
    if (job->run_waits.load()) SignalEvent(wake_fd_);
  }
}

}  // namespace varnex
