// The work behind the pages: answering a search, listing the Sorts that have
// enabled rules, the index words of a search text, and the rule tester.
//
// A search is handed over (StartAnswer) and answered from its own outcome
// the moment it ends, whatever it came to; no thread waits for it. It goes
// to the worker in the process; else to the Redis queue; else it is
// appended to the queue file for a worker of its own, whose end file tells
// how it ended (frontends/file_search_waiters.h). The tester is called
// through its C++ class; index words come from one segmenter core that the
// front end owns.
//
// A SearchFrontEnd is shared by all server threads: every member may be
// called from any number of threads at once. Automation objects are made per
// call (Agent, Test), as their apartment threading asks; the segmenter core
// is immutable and shared by all threads.
#ifndef VARNEX_WEB_SEARCH_FRONT_END_H_
#define VARNEX_WEB_SEARCH_FRONT_END_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <functional>
#include <thread>

#include "frontends/engine_tester.h"
#include "frontends/file_search_waiters.h"
#include "frontends/queue_worker.h"
#include "frontends/redis_search_waiters.h"
#include "platform/application_store.h"
#include "platform/database.h"
#include "platform/error.h"
#include "platform/mutex.h"
#include "results/cache_store.h"
#include "segmentation/segmenter_core.h"
#include "web/search_answer.h"

namespace web {

struct FrontEndSettings {
  std::u16string cache_path;   // root of the cache files
  // The folder of the queue file keyword.dat, or a redis:// address: then
  // every search goes through the shared Redis queue, whatever worker
  // runs in this process.
  std::u16string server_path;
  // The folder holding "dictionary"; empty: no index words.
  std::u16string system_path;
  // A result cache file younger than this is answered at once, without
  // queueing a new search; zero queues every request.
  std::chrono::seconds max_age{0};
  platform::DatabaseSettings database;
  // The worker of this process, which outlives the front end; none: the
  // searches go through the queue file (or Redis) to a worker of its own.
  varnex::QueueWorker* worker = nullptr;
  // How long a reading of the enabled Sorts serves before it is read again.
  std::chrono::steady_clock::duration sorts_lifetime = std::chrono::seconds(10);
  // Reads the enabled Sorts; empty: the catalogue's Engine table (another
  // reader serves tests).
  std::function<std::vector<std::u16string>()> read_sorts;
  // What the searches of this process's worker saw of the engines, and
  // which it suspends, for the statistics pages; none: nothing to show.
  std::shared_ptr<const varnex::EngineStats> engine_stats;
  std::shared_ptr<const varnex::EngineHealth> engine_health;
  // The figures of every worker of a site (a Redis queue), which replace
  // the two above on the statistics pages and in the metrics; empty: none.
  // Called from any thread.
  std::function<varnex::EngineFigures()> site_engines;
};

// What the statistics pages and the metrics show of the engines: the site's
// figures when `settings` has them, else this process's own.
varnex::EngineFigures EngineFiguresOf(const FrontEndSettings& settings);

// What a search request came to.
struct SearchReply {
  enum class Kind {
    kAnswer,          // `answer` holds it (found or not)
    kSearchFailed,    // the search could not be run, and no earlier file answers
    kCacheUnreadable, // a cache file could not be read
    kCacheUnwritable, // the cache's disk is full or read-only, and no earlier file answers
    kStopping,        // the server stops: the search was given up
    kQueueUnreachable, // the shared queue (Redis) cannot be reached now
    kQueueFull,        // the shared queue (Redis) is out of memory
    kCacheUnreachable, // the cache on Redis cannot be reached or refused the look-up
  };
  Kind kind = Kind::kAnswer;
  SearchAnswer answer;
};



class SearchFrontEnd {
 public:
  explicit SearchFrontEnd(FrontEndSettings settings);
  ~SearchFrontEnd();
  SearchFrontEnd(const SearchFrontEnd&) = delete;
  SearchFrontEnd& operator=(const SearchFrontEnd&) = delete;

  const FrontEndSettings& settings() const { return settings_; }

  // The Sorts of the enabled rules, in order, as last read from the
  // catalogue (a failure too is kept). The first call reads it; a reading
  // older than `sorts_lifetime` is read again on a thread of its own while
  // the callers go on with the last one, so only the first call ever waits
  // for the database. Raises the database's Error. Whatever a reading
  // raises, nobody is left waiting: a first reading that raises something
  // other than an Error (std::bad_alloc) passes it to its caller and leaves
  // the next caller to read again; a later one keeps the last reading.
  std::vector<std::u16string> EnabledSorts();

  // The answer of a fresh result cache file (younger than max_age), or none.
  // Raises an Error when the file cannot be read.
  std::optional<SearchAnswer> FreshAnswer(const std::u16string& sort, const std::u16string& query);

  // For a caller that reads the cache entries itself (the event loops'
  // Redis look-up): whether a fresh entry could answer `sort` and `query`
  // (max_age set and the keyword has entries of its own), and the answer of
  // the entries read, when the result entry is fresh.
  bool LooksUpFresh(const std::u16string& sort, const std::u16string& query) const;
  std::optional<SearchAnswer> FreshAnswerOf(const std::u16string& sort, const std::u16string& query,
                                            const std::optional<varnex::CacheEntry>& result,
                                            const std::optional<varnex::CacheEntry>& keyword);

  // Searches handed over and not ended: with the worker in the process,
  // those no thread has taken up yet; otherwise those waiting for their end.

  // With the queue on Redis: why it cannot be reached now, or nothing.
  // Without: nothing.
  std::optional<std::string> SharedQueueDown() const;
  size_t Backlog() const;

  // Hands the search to the Redis queue, the worker, or the queue file,
  // and calls `done` once with how it ended, on the worker's or the queue
  // listener's thread (or at once on the caller's); ReplyFor
  // then makes the reply (on a thread of the caller's choosing: it parses
  // the outcome and may read an earlier cache file). `sort` and `query` must
  // have passed CheckSearchRequest.
  // `client` names who asks, for the worker's turns (QueueWorker::Submit).
  void StartAnswer(const std::u16string& sort, const std::u16string& query,
                   std::function<void(varnex::SearchEnd)> done, std::string client = {});
  SearchReply ReplyFor(const std::u16string& sort, const std::u16string& query,
                       const varnex::SearchEnd& end);
  // ReplyFor in two steps, for a caller that reads the cache entries
  // itself: whether the reply needs the earlier entries of `sort` and
  // `query` (the search brought nothing new), and the reply from those
  // entries (none: there are none).
  bool WantsEarlierEntry(const std::u16string& sort, const std::u16string& query,
                         const varnex::SearchEnd& end);
  SearchReply ReplyFromEntries(const std::u16string& sort, const std::u16string& query,
                               const varnex::SearchEnd& end,
                               const std::optional<varnex::CacheEntry>& result,
                               const std::optional<varnex::CacheEntry>& keyword);

  // For a server that stops: the searches waiting on the Redis queue or the
  // queue file end at once as abandoned, and later ones too, so that every
  // callback runs while the server it answers through still stands. Nothing
  // for the worker in the process (its own Abandon ends those).
  // Thread-safe.
  void Abandon();

  // The index words of `query`; empty without a system path. Raises the
  // segmenter's Error.
  std::vector<std::u16string> IndexWords(const std::u16string& query);

  // Loads the segmenter's data, so that a wrong system path shows at start
  // rather than at the first search. No-op without one.
  void PrepareSegmenter();

  // The rule tester's report for rule `engine_id` and `keyword`, with its
  // explanation. Raises Test's Error.
  varnex::Test::Explained RunTest(int32_t engine_id, const std::u16string& keyword);

 private:
  // The reply of an end that needs no cache entry, or none.
  std::optional<SearchReply> ReplyWithoutEntries(const std::u16string& sort, const std::u16string& query,
                                                 const varnex::SearchEnd& end);
  // The segmenter core, loaded by the first call that needs it (a failed
  // load raises, and the next call tries again).
  std::shared_ptr<const lexsplit::SegmenterCore> Segmenter();
  struct SortsReading {
    std::vector<std::u16string> sorts;
    std::optional<platform::Error> error;
  };
  SortsReading ReadSorts();
  // Reads the Sorts and keeps the reading; raises what ReadSorts raises.
  // Clears sorts_refreshing_ and wakes the waiters on every path.
  void RefreshSorts() EXCLUDES(sorts_mutex_);
  // Starts a refresh on sorts_refresher_.
  void StartRefresherLocked() REQUIRES(sorts_mutex_);

  const FrontEndSettings settings_;
  std::shared_ptr<platform::ApplicationStore> application_;
  // With a Redis queue: the searches waiting for their completion.
  std::unique_ptr<varnex::RedisSearchWaiters> waiters_;
  // With the queue file and no worker in the process: the same for it.
  std::unique_ptr<varnex::FileSearchWaiters> file_waiters_;
  // The segmenter core once loaded; the mutex makes one thread load it (the
  // core itself is read without it).
  platform::Mutex segmenter_mutex_;
  std::atomic<std::shared_ptr<const lexsplit::SegmenterCore>> segmenter_;

  // The last reading of the catalogue (a list or an error), and whether a
  // thread is reading it again.
  platform::Mutex sorts_mutex_;
  platform::CondVar sorts_refreshed_;
  std::optional<std::vector<std::u16string>> sorts_ GUARDED_BY(sorts_mutex_);
  std::optional<platform::Error> sorts_error_ GUARDED_BY(sorts_mutex_);
  std::chrono::steady_clock::time_point sorts_read_ GUARDED_BY(sorts_mutex_){};
  bool sorts_refreshing_ GUARDED_BY(sorts_mutex_) = false;
  std::thread sorts_refresher_ GUARDED_BY(sorts_mutex_);
};

}  // namespace web

#endif  // VARNEX_WEB_SEARCH_FRONT_END_H_
