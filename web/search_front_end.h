// The work behind the pages: answering a search through Agent and the cache
// files, listing the Sorts that have enabled rules, the index words of a
// search text, and the rule tester. Everything is reached by ProgID
// ("Varnex.Agent", "Varnex.Test", "Varnex.WordSegmentation"), so the web code
// links neither library's internals and the segmenter's library need only be
// loaded in the process.
//
// A SearchFrontEnd is shared by all server threads: every member may be
// called from any number of threads at once. Automation objects are made per
// call (Agent, Test) or kept one per thread (the configured segmenter), as
// their apartment threading asks.
#ifndef VARNEX_WEB_SEARCH_FRONT_END_H_
#define VARNEX_WEB_SEARCH_FRONT_END_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/application_store.h"
#include "platform/automation.h"
#include "platform/database.h"
#include "platform/error.h"
#include "web/search_answer.h"

namespace web {

struct FrontEndSettings {
  std::u16string cache_path;   // root of the cache files
  std::u16string server_path;  // folder of the queue file keyword.dat
  // The folder holding "dictionary"; empty: no index words.
  std::u16string system_path;
  // A result cache file younger than this is answered at once, without
  // queueing a new search; zero queues every request.
  std::chrono::seconds max_age{0};
  platform::DatabaseSettings database;
};

class SearchFrontEnd {
 public:
  explicit SearchFrontEnd(FrontEndSettings settings);
  ~SearchFrontEnd();
  SearchFrontEnd(const SearchFrontEnd&) = delete;
  SearchFrontEnd& operator=(const SearchFrontEnd&) = delete;

  const FrontEndSettings& settings() const { return settings_; }

  // The Sorts of the enabled rules, in order; read from the catalogue at most
  // every few seconds (a failure too is kept that long). Raises the
  // database's Error.
  std::vector<std::u16string> EnabledSorts();

  // Queues the search (unless a fresh cache file answers it) through Agent,
  // waits, and reads the cache files. `sort` and `query` must have passed
  // CheckSearchRequest. Raises Agent's Error when the request cannot be
  // queued, and an Error when a cache file cannot be read.
  SearchAnswer Answer(const std::u16string& sort, const std::u16string& query);

  // The index words of `query`; empty without a system path. Raises the
  // segmenter's Error.
  std::vector<std::u16string> IndexWords(const std::u16string& query);

  // Configures a segmenter on the calling thread, so that a wrong system
  // path shows at start rather than at the first search. No-op without one.
  void PrepareSegmenter();

  // The rule tester's report for rule `engine_id` and `keyword`. Raises
  // Test's Error.
  std::u16string RunTest(int32_t engine_id, const std::u16string& keyword);

 private:
  std::shared_ptr<platform::AutomationObject> SegmenterOfThisThread();

  const FrontEndSettings settings_;
  const uint64_t id_;  // tells this front end's per-thread objects apart
  std::shared_ptr<platform::ApplicationStore> application_;

  // The last reading of the catalogue (a list or an error), and whether a
  // thread is reading it again.
  std::mutex sorts_mutex_;
  std::condition_variable sorts_refreshed_;
  std::optional<std::vector<std::u16string>> sorts_;
  std::optional<platform::Error> sorts_error_;
  std::chrono::steady_clock::time_point sorts_read_{};
  bool sorts_refreshing_ = false;
};

}  // namespace web

#endif  // VARNEX_WEB_SEARCH_FRONT_END_H_
