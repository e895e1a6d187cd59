// SearchWaitTable: the pages waiting for queued searches, by request line,
// each with a deadline of its own (a page that joins an equal search
// already waiting does not inherit the first page's). The front ends that
// wait on the Redis queue and on the queue file keep theirs in one.
//
// Not thread-safe: the owner's mutex guards it. The callbacks it hands back
// are to be called once that mutex is let go.
#ifndef VARNEX_FRONTENDS_SEARCH_WAIT_TABLE_H_
#define VARNEX_FRONTENDS_SEARCH_WAIT_TABLE_H_

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "frontends/queue_worker.h"

namespace varnex {

class SearchWaitTable {
 public:
  using Clock = std::chrono::steady_clock;

  // Adds a page waiting for `line` until `deadline`; true when it is the
  // first of its line (the line is to be queued).
  bool Add(const std::string& line, SearchDone done, Clock::time_point deadline);

  // The pages waiting for `line`, which the table then forgets.
  std::vector<SearchDone> Take(const std::string& line);
  // Every page waiting; the table is then empty.
  std::vector<SearchDone> TakeAll();
  // The pages whose deadline is not after `now`; a line left without pages
  // is forgotten and its name added to `*forgotten`.
  std::vector<SearchDone> TakeOverdue(Clock::time_point now, std::vector<std::string>* forgotten);

  bool Has(const std::string& line) const { return lines_.count(line) != 0; }
  // Lines waited for.
  size_t size() const { return lines_.size(); }

 private:
  struct Caller {
    SearchDone done;
    Clock::time_point deadline;
  };
  std::map<std::string, std::vector<Caller>> lines_;
};

}  // namespace varnex

#endif  // VARNEX_FRONTENDS_SEARCH_WAIT_TABLE_H_
