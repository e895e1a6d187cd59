/*
 * Ends the waits of searches queued through Redis from completions published there. Wait puts the
 * caller's callback in the wait table and, for a line not yet waiting, hands it to the sender
 * thread through to_send_. The listener thread keeps the subscription, ends waits as completions
 * arrive and times out overdue ones. Both threads share link_, closing_, the table and the send
 * list under mutex_, and wake each other through changed_. Callbacks always run with mutex_
 * released.
 */
#include "frontends/redis_search_waiters.h"

#include <utility>

#include "frontends/fault_backoff.h"
#include "frontends/search_end_codec.h"
#include "frontends/search_pool.h"
#include "platform/error.h"

namespace varnex {
namespace {

using Clock = std::chrono::steady_clock;

// How long the listener waits for a message before it looks at the clock.
constexpr std::chrono::milliseconds kListenSlice{100};

}  // namespace

RedisSearchWaiters::RedisSearchWaiters(platform::RedisAddress address,
                                       std::function<void(const std::string&)> log,
                                       std::chrono::milliseconds budget)
    : address_(std::move(address)),
      keys_(address_.key_prefix),
      log_(std::move(log)),
      budget_(budget),
      listener_([this] { Listen(); }),
      sender_([this] { Send(); }) {}

RedisSearchWaiters::~RedisSearchWaiters() { Abandon(); }

// A second call blocks on abandon_mutex_ until the first returns, then finds both threads already
// joined and no wait left.
void RedisSearchWaiters::Abandon() {
  platform::MutexLock abandoning(abandon_mutex_);
  {
    platform::MutexLock lock(mutex_);
    closing_ = true;
  }
  changed_.SignalAll();
  if (listener_.joinable()) listener_.join();
  if (sender_.joinable()) sender_.join();
  // Runs after the joins, so no thread adds or ends a wait meanwhile; later calls to Wait are
  // refused because closing_ is set.
  EndAll(kWillNotRun);
}

void RedisSearchWaiters::Wait(const std::string& request_line, SearchDone done) {
  SearchEnd refusal;
  {
    platform::MutexLock lock(mutex_);
    if (closing_) {
      refusal = kWillNotRun;
    } else if (link_ == Link::kDown) {
      refusal = Unreachable();
    } else {
      // Only a line not already waiting is sent; an equal request joins the entry with its own
      // deadline, now plus budget_.
      if (waiting_.Add(request_line, std::move(done), Clock::now() + budget_)) {
        to_send_.push_back(request_line);
        changed_.SignalAll();
      }
      return;
    }
  }
  done(refusal);
}

size_t RedisSearchWaiters::Waiting() const {
  platform::MutexLock lock(mutex_);
  return waiting_.size();
}

std::optional<std::string> RedisSearchWaiters::DownReason() const {
  platform::MutexLock lock(mutex_);
  if (link_ != Link::kDown) return std::nullopt;
  return down_reason_;
}

SearchEnd RedisSearchWaiters::Unreachable() const {
  return SearchEnd{SearchEnd::Kind::kUnreachable, {},
                   "the search queue (Redis at " + address_.ToString() +
                       ") cannot be reached: " + down_reason_};
}

void RedisSearchWaiters::Listen() {
  platform::RedisClient client(address_);
  FaultBackoff backoff;
  for (;;) {
    try {
      client.Subscribe({"SUBSCRIBE", keys_.done});
      bool was_down;
      {
        platform::MutexLock lock(mutex_);
        was_down = link_ == Link::kDown;
        link_ = Link::kUp;
      }
      changed_.SignalAll();
      if (was_down) log_("the search queue (Redis at " + address_.ToString() + ") works again");
      backoff.Reset();
      for (;;) {
        {
          platform::MutexLock lock(mutex_);
          // Checked every pass, so Abandon waits about one kListenSlice (100 ms) for this thread
          // to return.
          if (closing_) return;
        }
        // Only a push whose first element is "message" is read, with its payload in the third; a
        // payload DecodeSearchEnd rejects is skipped.
        if (std::optional<platform::RedisReply> message = client.ReadPush(kListenSlice)) {
          if (message->elements.size() >= 3 && message->elements[0].text == "message") {
            if (auto completion = DecodeSearchEnd(message->elements[2].text)) {
              End(completion->request_line, completion->end);
            }
          }
        }
        // Runs after every read, message or not, so deadlines are checked about every 100 ms.
        EndOverdue();
      }
    } catch (const std::exception& error) {
      client.Disconnect();
      LinkDown(platform::DescribeException(error));
    }
    // Waiting on changed_ rather than sleeping lets Abandon cut the backoff short.
    const auto until = Clock::now() + backoff.Next();
    {
      platform::MutexLock lock(mutex_);
      while (!closing_ && Clock::now() < until) changed_.WaitFor(mutex_, until - Clock::now());
      if (closing_) return;
    }
  }
}

void RedisSearchWaiters::Send() {
  platform::RedisClient client(address_);
  for (;;) {
    std::vector<std::string> lines;
    {
      platform::MutexLock lock(mutex_);
      while (!closing_ && (to_send_.empty() || link_ != Link::kUp)) changed_.Wait(mutex_);
      if (closing_) return;
      lines = std::exchange(to_send_, {});
    }
    try {
      for (const auto& line : lines) {
        // A connection the server closed while idle (its client time-out, a
        // restart) shows only when used: one more try on a new one tells.
        const bool was_connected = client.connected();
        try {
          EnqueueRequest(client, keys_, line);
        } catch (const platform::Error&) {
          // Retries once only when a connection that existed before this call is gone after it;
          // other errors pass on.
          if (!was_connected || client.connected()) throw;
          EnqueueRequest(client, keys_, line);
        }
      }
    } catch (const std::exception& error) {
      // A Redis out of memory answers, but takes no request: it is full, not
      // away.
      const std::string why = platform::DescribeException(error);
      // Example: an error text containing "OOM " ends this batch with kQueueFull, and any other
      // text with kUnreachable; the link state is left as it is.
      const bool full = why.find("OOM ") != std::string::npos;
      SearchEnd failed{full ? SearchEnd::Kind::kQueueFull : SearchEnd::Kind::kUnreachable, {},
                       "the search cannot be queued in Redis at " + address_.ToString() +
                           (full ? " (it is full): " : ": ") + why};
      log_(failed.error);
      for (const auto& line : lines) End(line, failed);
    }
  }
}

void RedisSearchWaiters::End(const std::string& line, const SearchEnd& end) {
  std::vector<SearchDone> callers;
  {
    platform::MutexLock lock(mutex_);
    callers = waiting_.Take(line);
  }
  for (const auto& done : callers) done(end);
}

void RedisSearchWaiters::EndAll(const SearchEnd& end) {
  std::vector<SearchDone> ended;
  {
    platform::MutexLock lock(mutex_);
    ended = waiting_.TakeAll();
    // to_send_ is cleared too, so the sender queues nothing for waits already ended.
    to_send_.clear();
  }
  for (const auto& done : ended) done(end);
}

void RedisSearchWaiters::EndOverdue() {
  std::vector<SearchDone> overdue;
  {
    // A line whose pages have all given up is forgotten: its completion,
    // if one still comes, finds nobody.
    std::vector<std::string> forgotten;
    platform::MutexLock lock(mutex_);
    overdue = waiting_.TakeOverdue(Clock::now(), &forgotten);
  }
  if (overdue.empty()) return;
  const SearchEnd late{SearchEnd::Kind::kFailed, {},
                       "no worker ended the search within " + std::to_string(budget_.count()) +
                           " ms"};
  for (const auto& done : overdue) done(late);
}

void RedisSearchWaiters::LinkDown(const std::string& why) {
  bool newly;
  SearchEnd end;
  {
    platform::MutexLock lock(mutex_);
    // A reconnect that fails again with the same reason is not logged again; a new reason is.
    newly = link_ != Link::kDown || down_reason_ != why;
    link_ = Link::kDown;
    down_reason_ = why;
    end = Unreachable();
  }
  if (newly) log_(end.error + "; searches answer 503 until it is back");
  // Every wait ends at once, and Wait refuses new ones until the listener subscribes again.
  EndAll(end);
}

}  // namespace varnex
