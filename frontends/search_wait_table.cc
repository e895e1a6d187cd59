/*
 * Keeps, per request line, the callers waiting for it, each with its own deadline. Add tells
 * whether a line is new, and the Take methods move the callbacks out and drop the emptied lines,
 * so the owner can run the callbacks after releasing its lock.
 */
#include "frontends/search_wait_table.h"

#include <algorithm>
#include <utility>

namespace varnex {

bool SearchWaitTable::Add(const std::string& line, SearchDone done, Clock::time_point deadline) {
  // try_emplace leaves an existing line's callers in place, so only the first Add for a line
  // returns true.
  auto [waiting, first] = lines_.try_emplace(line);
  waiting->second.push_back({std::move(done), deadline});
  return first;
}

std::vector<SearchDone> SearchWaitTable::Take(const std::string& line) {
  std::vector<SearchDone> taken;
  auto waiting = lines_.find(line);
  if (waiting == lines_.end()) return taken;
  for (auto& caller : waiting->second) taken.push_back(std::move(caller.done));
  lines_.erase(waiting);
  return taken;
}

std::vector<SearchDone> SearchWaitTable::TakeAll() {
  std::vector<SearchDone> taken;
  for (auto& [line, callers] : lines_) {
    for (auto& caller : callers) taken.push_back(std::move(caller.done));
  }
  lines_.clear();
  return taken;
}

std::vector<SearchDone> SearchWaitTable::TakeOverdue(Clock::time_point now,
                                                     std::vector<std::string>* forgotten) {
  std::vector<SearchDone> overdue;
  for (auto waiting = lines_.begin(); waiting != lines_.end();) {
    std::vector<Caller>& callers = waiting->second;
    // stable_partition keeps the callers still in time at the front, in their order. A deadline
    // equal to now counts as overdue: deadlines 5 and 10 at now 5 move the first one out.
    auto still = std::stable_partition(callers.begin(), callers.end(),
                                       [now](const Caller& caller) { return caller.deadline > now; });
    for (auto caller = still; caller != callers.end(); ++caller) overdue.push_back(std::move(caller->done));
    callers.erase(still, callers.end());
    if (!callers.empty()) {
      ++waiting;
      continue;
    }
    forgotten->push_back(waiting->first);
    waiting = lines_.erase(waiting);
  }
  return overdue;
}

}  // namespace varnex
