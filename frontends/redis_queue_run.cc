#include "frontends/redis_queue_run.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frontends/redis_queue.h"
#include "frontends/search_end_codec.h"
#include "platform/error.h"
#include "platform/mutex.h"
#include "platform/redis_client.h"
#include "platform/redis_thread_clients.h"
#include "platform/text.h"

namespace varnex {
namespace {

using Clock = std::chrono::steady_clock;

// How long one read waits for new entries: also how long a stop may wait.
constexpr std::chrono::milliseconds kReadBlock{200};

// How often the entries of dead consumers are looked for.
std::chrono::milliseconds ClaimInterval(std::chrono::milliseconds takeover_idle) {
  return std::clamp(takeover_idle / 4, std::chrono::milliseconds(50), std::chrono::milliseconds(5000));
}

// Consumers that hold no entry and have not read for this long are removed
// from the group, looked for this often: a live worker reads every few
// seconds.
constexpr std::chrono::minutes kGoneConsumerIdle{60};
constexpr std::chrono::minutes kGoneConsumerCheck{10};

// The work left of a search whose end could not be told to Redis.
struct Unsettled {
  std::string line;
  std::vector<std::string> ids;
  std::string lease;
  std::string completion;  // empty: put the request back instead
};

void Settle(platform::RedisClient& client, const RedisQueueKeys& keys, const Unsettled& work) {
  if (work.completion.empty()) {
    RequeueEntries(client, keys, work.ids, work.line, work.lease);
  } else {
    FinishEntries(client, keys, work.completion, work.ids, work.line, work.lease);
  }
}

}  // namespace

class RedisQueueRun : public WorkerRun {
 public:
  explicit RedisQueueRun(QueueWorker& worker)
      : worker_(worker),
        options_(worker.options_),
        stop_(worker.stop_requested_),
        wake_fd_(worker.wake_fd_.get()),
        address_(platform::ParseRedisUrl(platform::Utf16ToUtf8(options_.server_path))),
        client_(address_),
        keys_(address_.key_prefix),
        consumer_(client_, keys_,
                  {NewConsumerName(), options_.claim_idle, options_.takeover_idle,
                   options_.max_deliveries}),
        jobs_(static_cast<size_t>(options_.jobs > 0 ? options_.jobs : kDefaultJobs)),
        pool_(options_, static_cast<int>(jobs_), wake_fd_, stop_, worker.abandon_requested_,
              worker.backlog_, worker.searching_, [this](JobOutcome& outcome) { Finish(outcome); }) {}

  void Run() override {
    while (!stop_.load()) {
      TakeSubmissions();
      HandleOutcomes(pool_.TakeOutcomes(false));
      if (Clock::now() >= faults_.retry_at()) {
        WorkStreamReportingFaults();
      } else {
        WaitForWake(std::chrono::ceil<std::chrono::milliseconds>(faults_.retry_at() - Clock::now()));
      }
      if (options_.once && stream_idle_ && running_ == 0 && !HasUnsettled()) break;
    }
    Stopping();
  }

  void Stopping() override {
    worker_.RefuseSubmissions(kWillNotRun);
    for (const auto& job : pool_.DropWaiting()) {
      Forget(job);
      --running_;
      job->End(kWillNotRun);
      AddUnsettled({job->line, job->TakeEntries(), job->lease, ""});
    }
    // Entries read but not handled go back too; one that is no request is
    // left for the dead letters of whoever takes it over.
    for (const Held& held : std::exchange(held_, {})) {
      EntryCheck check = CheckEntry(held.entry);
      if (check.request) AddUnsettled({check.line, {held.entry.id}, "", ""});
    }
    while (running_ > 0) HandleOutcomes(pool_.TakeOutcomes(true));
    try {
      SettleAll();
      if (group_ready_) consumer_.Leave();
    } catch (const std::exception& error) {
      if (options_.once) throw;
      Report("requests under way could not be given back: " + platform::DescribeException(error) +
             "; another worker takes them over within a second");
    }
  }

 private:
  // A Redis fault is reported once and tried again after a growing pause;
  // with `once` it ends the run instead.
  void WorkStreamReportingFaults() {
    if (!faults_.Attempt([this] { WorkStream(); }, [this](const std::string& line) { Report(line); },
                         options_.once)) {
      stream_idle_ = false;
    }
  }

  void WorkStream() {
    if (!group_ready_) {
      consumer_.EnsureGroup();
      group_ready_ = true;
    }
    SettleAll();
    if (Clock::now() >= next_heartbeat_) {
      next_heartbeat_ = Clock::now() + std::min(kHeartbeat, options_.takeover_idle / 4);
      consumer_.Renew(HeldIds());
    }
    if (running_ >= jobs_) {
      // Every thread is busy: what is read now would only wait, and grow old.
      WaitForWake(std::min(kHeartbeat, options_.takeover_idle / 4));
      return;
    }
    bool found = false;
    if (!options_.once && Clock::now() >= next_consumer_check_) {
      next_consumer_check_ = Clock::now() + kGoneConsumerCheck;
      if (long long removed = consumer_.ForgetIdleConsumers(kGoneConsumerIdle)) {
        Report("removed " + std::to_string(removed) +
               " consumers of workers gone for an hour from the group");
      }
    }
    // Entries read before a fault of the connection come first.
    found = DispatchHeld() || found;
    if (running_ < jobs_ && (options_.once || Clock::now() >= next_claim_)) {
      next_claim_ = Clock::now() + ClaimInterval(options_.takeover_idle);
      found = DispatchBatch(consumer_.ClaimIdle(jobs_ - running_)) || found;
    }
    if (running_ < jobs_) {
      const auto block = options_.once ? std::chrono::milliseconds(0) : kReadBlock;
      found = DispatchBatch(consumer_.ReadNew(jobs_ - running_, block)) || found;
    }
    stream_idle_ = !found;
  }

  // The entries this worker holds: those of its searches under way and
  // those read and not handled yet.
  std::vector<std::string> HeldIds() {
    std::vector<std::string> ids;
    for (const auto& [line, job] : active_) {
      std::vector<std::string> own = job->EntryIds();
      ids.insert(ids.end(), own.begin(), own.end());
    }
    for (const Held& held : held_) ids.push_back(held.entry.id);
    return ids;
  }

  // Handles the entries of one read; true when there were any.
  bool DispatchBatch(std::vector<StreamEntry> entries) {
    const auto now = Clock::now();
    for (auto& entry : entries) held_.push_back({std::move(entry), now});
    return DispatchHeld() || !entries.empty();
  }

  // Handles the entries read and not handled yet, each on its own: the
  // failure of one (a command Redis refuses for it) is reported, and that
  // entry stays pending, to be taken over after the idle time and so
  // counted as a delivery; the others go on at once. When the connection
  // fails, the entries not handled yet are kept here and handled at the
  // next attempt, without being delivered again; raises then. An entry kept
  // longer than the idle time is left to whoever takes it over.
  bool DispatchHeld() {
    bool any = false;
    while (!held_.empty()) {
      Held held = std::move(held_.front());
      held_.pop_front();
      if (Clock::now() - held.read_at >= options_.claim_idle) continue;
      any = true;
      try {
        Dispatch(held.entry);
      } catch (const std::exception& error) {
        Report("queue entry " + held.entry.id + " could not be handled: " +
               platform::DescribeException(error) + "; it is taken over again within a second");
        if (!client_.connected()) throw;  // the others wait for the connection
      }
    }
    return any;
  }

  void Dispatch(const StreamEntry& entry) {
    if (entry.deliveries > options_.max_deliveries) {
      DeadLetter(entry, "delivered " + std::to_string(entry.deliveries) +
                            " times without being finished");
      return;
    }
    EntryCheck check = CheckEntry(entry);
    if (!check.request) {
      DeadLetter(entry, check.reason);
      return;
    }
    if (auto active = active_.find(check.line);
        active != active_.end() && active->second->JoinEntry(entry.id)) {
      return;
    }
    // Another worker searches it now: its completion answers this entry too.
    if (!consumer_.TakeLease(check.line, entry.id)) {
      consumer_.Acknowledge({entry.id});
      return;
    }
    std::shared_ptr<SearchJob>& job = active_[check.line];
    job = std::make_shared<SearchJob>();
    job->request = std::move(*check.request);
    job->line = check.line;
    job->lease = entry.id;
    job->JoinEntry(entry.id);
    Start(job);
  }

  void DeadLetter(const StreamEntry& entry, const std::string& reason) {
    consumer_.DeadLetter(entry, reason);
    const std::string shown = entry.request ? "\"" + entry.request->substr(0, 200) + "\"" : "";
    Report("moved queue entry " + entry.id + " " + shown + " to " + keys_.dead + ": " + reason);
  }

  // In-process callers join an equal search under way, or start one; it
  // has no entries and no lease.
  void TakeSubmissions() {
    for (auto& submission : worker_.TakeSubmissions()) {
      const std::string line = platform::Utf16ToUtf8(submission.request.sort) + "{k}" +
                               platform::Utf16ToUtf8(submission.request.keyword);
      std::shared_ptr<SearchJob>& job = active_[line];
      if (job && job->Join(submission.done)) continue;
      job = std::make_shared<SearchJob>();
      job->request = std::move(submission.request);
      job->line = line;
      job->client = std::move(submission.client);
      job->Join(submission.done);
      Start(job);
    }
  }

  // A job the pool cannot take is forgotten and its callers told; its
  // entry stays pending, to be taken over after the idle time.
  void Start(const std::shared_ptr<SearchJob>& job) {
    try {
      pool_.Submit(job);
    } catch (const std::exception& error) {
      Forget(job);
      job->End({SearchEnd::Kind::kFailed, {}, platform::DescribeException(error)});
      throw;
    }
    ++running_;
  }

  void Forget(const std::shared_ptr<SearchJob>& job) {
    auto active = active_.find(job->line);
    if (active != active_.end() && active->second == job) active_.erase(active);
  }

  void HandleOutcomes(const std::vector<JobOutcome>& outcomes) {
    for (const auto& outcome : outcomes) {
      --running_;
      Forget(outcome.job);
      if (!outcome.cache_error.empty()) {
        ++worker_.cache_write_failures_;
        Report("search answered but not cached \"" + outcome.job->line + "\": " +
               outcome.cache_error);
      }
      if (outcome.end.kind != SearchEnd::Kind::kFailed) continue;
      Report("search failed \"" + outcome.job->line + "\": " + outcome.end.error);
    }
  }

  // On the search's thread: the completion, then the acknowledgement, on
  // that thread's own connection; an abandoned search's request goes back.
  void Finish(JobOutcome& outcome) {
    SearchJob& job = *outcome.job;
    Unsettled work{job.line, job.TakeEntries(), job.lease, ""};
    if (work.ids.empty() && work.lease.empty()) return;
    if (outcome.end.kind != SearchEnd::Kind::kAbandoned) {
      work.completion = EncodeSearchEnd({job.line, outcome.end});
    }
    try {
      // The search thread's own connection, which its cache write used.
      Settle(platform::ThreadRedisClient(address_), keys_, work);
    } catch (const std::exception&) {
      AddUnsettled(std::move(work));  // Run's thread tries again, and reports
      SignalEvent(wake_fd_);
    }
  }

  void AddUnsettled(Unsettled work) {
    if (work.ids.empty() && work.lease.empty()) return;
    platform::MutexLock lock(unsettled_mutex_);
    unsettled_.push_back(std::move(work));
  }

  bool HasUnsettled() {
    platform::MutexLock lock(unsettled_mutex_);
    return !unsettled_.empty();
  }

  // Tells Redis the ends that could not be told. One that Redis refuses
  // is reported and left: its entries stay pending for another worker to
  // take over. At a fault of the connection, raises, keeping it and the
  // rest.
  void SettleAll() {
    std::vector<Unsettled> work;
    {
      platform::MutexLock lock(unsettled_mutex_);
      work = std::exchange(unsettled_, {});
    }
    size_t done = 0;
    try {
      for (; done < work.size(); ++done) {
        try {
          Settle(client_, keys_, work[done]);
        } catch (const std::exception& error) {
          if (!client_.connected()) throw;
          Report("the end of \"" + work[done].line + "\" could not be told: " +
                 platform::DescribeException(error) + "; its entries are taken over within a second");
        }
      }
    } catch (...) {
      platform::MutexLock lock(unsettled_mutex_);
      unsettled_.insert(unsettled_.begin(), std::make_move_iterator(work.begin() + done),
                        std::make_move_iterator(work.end()));
      throw;
    }
  }

  void WaitForWake(std::chrono::milliseconds limit) {
    pollfd wake{wake_fd_, POLLIN, 0};
    if (::poll(&wake, 1, static_cast<int>(std::max<int64_t>(0, limit.count()))) > 0) {
      uint64_t value;
      (void)!::read(wake_fd_, &value, sizeof value);
    }
  }

  void Report(const std::string& message) { ReportTo(options_, message); }

  QueueWorker& worker_;
  const QueueWorkerOptions& options_;
  const std::atomic<bool>& stop_;
  const int wake_fd_;
  const platform::RedisAddress address_;
  platform::RedisClient client_;  // Run's thread's connection
  const RedisQueueKeys keys_;
  RedisQueueConsumer consumer_;
  const size_t jobs_;

  // An entry read and not handled yet, and when it was read.
  struct Held {
    StreamEntry entry;
    Clock::time_point read_at;
  };

  bool group_ready_ = false;
  std::deque<Held> held_;  // read before a fault of the connection
  bool stream_idle_ = false;
  size_t running_ = 0;  // jobs handed to the pool whose outcome is not handled yet
  std::map<std::string, std::shared_ptr<SearchJob>> active_;  // by request line
  QueueFaults faults_;
  Clock::time_point next_claim_{};
  Clock::time_point next_heartbeat_{};
  Clock::time_point next_consumer_check_{};
  platform::Mutex unsettled_mutex_;
  std::vector<Unsettled> unsettled_ GUARDED_BY(unsettled_mutex_);
  SearchPool pool_;  // last: its threads end before the rest goes
};

std::unique_ptr<WorkerRun> MakeRedisQueueRun(QueueWorker& worker) {
  return std::make_unique<RedisQueueRun>(worker);
}

}  // namespace varnex
