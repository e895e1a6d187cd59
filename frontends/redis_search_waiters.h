// RedisSearchWaiters: the web node's side of the Redis queue. It queues a
// search in the shared stream and calls back when a worker on any machine
// has ended it, from the completions published on PREFIX{queue}:done.
//
// One listener thread holds the subscription (made again after a lost
// connection) and ends the waits; one sender thread appends the requests. A
// request is queued only while the subscription stands, so no completion
// can come before anyone listens. Equal requests waiting at once are queued
// once and all told by the one completion. A wait ends with the completion;
// with kFailed once its own wait budget is over (counted from its own Wait,
// also when it joined an equal wait); with kUnreachable at once (or as soon
// as it shows) while Redis cannot be reached, until it can again; with
// kAbandoned at Abandon, or when the object is destroyed.
//
// Wait and Waiting may be called from any thread; the callbacks run on the
// listener or sender thread, or on the caller's, and must be quick.
#ifndef VARNEX_FRONTENDS_REDIS_SEARCH_WAITERS_H_
#define VARNEX_FRONTENDS_REDIS_SEARCH_WAITERS_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "frontends/queue_worker.h"
#include "frontends/redis_queue.h"
#include "frontends/search_wait_table.h"
#include "platform/mutex.h"
#include "platform/redis_client.h"

namespace varnex {

// How long a page waits for its search, as Agent does.
inline constexpr std::chrono::milliseconds kSearchWaitBudget{5500};

class RedisSearchWaiters {
 public:
  // `log` receives a line when Redis goes away and when it is back.
  RedisSearchWaiters(platform::RedisAddress address, std::function<void(const std::string&)> log,
                     std::chrono::milliseconds budget = kSearchWaitBudget);
  ~RedisSearchWaiters();
  RedisSearchWaiters(const RedisSearchWaiters&) = delete;
  RedisSearchWaiters& operator=(const RedisSearchWaiters&) = delete;

  // Queues `request_line` (Sort{k}Keyword, UTF-8), or joins an equal one
  // waiting, and calls `done` once.
  void Wait(const std::string& request_line, SearchDone done);

  // Ends every wait with kAbandoned, and every later one at once; stops the
  // threads. For a server that stops: the callbacks then run while what
  // they answer through still exists. Called again, or by the destructor,
  // it does nothing more.
  void Abandon() EXCLUDES(mutex_);

  // Searches waiting for their end.
  size_t Waiting() const;

  // Why Redis cannot be reached now, or nothing while the subscription
  // stands (or is still being made at start).
  std::optional<std::string> DownReason() const;

 private:
  enum class Link { kStarting, kUp, kDown };

  void Listen();
  void Send();
  // Ends every wait with `end`; End the waits of one request line.
  void EndAll(const SearchEnd& end) EXCLUDES(mutex_);
  void End(const std::string& line, const SearchEnd& end) EXCLUDES(mutex_);
  void EndOverdue() EXCLUDES(mutex_);
  void LinkDown(const std::string& why) EXCLUDES(mutex_);
  SearchEnd Unreachable() const REQUIRES(mutex_);

  const platform::RedisAddress address_;
  const RedisQueueKeys keys_;
  const std::function<void(const std::string&)> log_;
  const std::chrono::milliseconds budget_;

  mutable platform::Mutex mutex_;
  platform::CondVar changed_;
  bool closing_ GUARDED_BY(mutex_) = false;
  Link link_ GUARDED_BY(mutex_) = Link::kStarting;
  std::string down_reason_ GUARDED_BY(mutex_);
  SearchWaitTable waiting_ GUARDED_BY(mutex_);
  std::vector<std::string> to_send_ GUARDED_BY(mutex_);
  // The listener and sender: last, so they start once the rest is ready.
  platform::Mutex abandon_mutex_;  // one Abandon at a time
  std::thread listener_;
  std::thread sender_;
};

}  // namespace varnex

#endif  // VARNEX_FRONTENDS_REDIS_SEARCH_WAITERS_H_
