// CacheSweeper: keeps the search cache of a long-running program in bounds.
// It prunes the cache (results/cache_prune.h) once when it is made, which
// also removes the temporary files that a killed writer left, and then, when
// given an age or size limit, again at every SweepInterval on a thread of its
// own until it goes.
//
// Failure: a sweep that fails (the cache folder unreadable, a file that
// cannot be removed) is reported and tried again at the next interval; it
// never stops the program. The destructor stops the thread and joins it.
//
// Threads: make and destroy it on one thread; the report callback is called
// from the constructor's thread for the first sweep and from the sweeper's
// own thread afterwards.
#ifndef VARNEX_RESULTS_CACHE_SWEEPER_H_
#define VARNEX_RESULTS_CACHE_SWEEPER_H_

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "results/cache_prune.h"

namespace varnex {

// How often a sweep runs: a tenth of the age limit, at least a minute and at
// most an hour; ten minutes with only a size limit.
std::chrono::seconds SweepInterval(const PruneOptions& options);

class CacheSweeper {
 public:
  using Report = std::function<void(const std::string&)>;

  // Sweeps `cache_root` now, then periodically when `options` set
  // older_than or max_bytes. `report` gets one line for each sweep that
  // removed something and for each that failed.
  CacheSweeper(std::u16string cache_root, PruneOptions options, Report report);
  ~CacheSweeper();
  CacheSweeper(const CacheSweeper&) = delete;
  CacheSweeper& operator=(const CacheSweeper&) = delete;

 private:
  void Sweep();

  const std::u16string cache_root_;
  const PruneOptions options_;
  const Report report_;
  std::jthread thread_;  // stopped and joined by its destructor
};

}  // namespace varnex

#endif  // VARNEX_RESULTS_CACHE_SWEEPER_H_
