/*
 * Prunes the cache root once at construction. When an age or size limit is set, it also starts a
 * jthread that waits one SweepInterval between prunes until its stop token fires. Each sweep's
 * removals or failure go to the report callback as one line.
 */
#include "results/cache_sweeper.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "platform/error.h"

namespace varnex {

std::chrono::seconds SweepInterval(const PruneOptions& options) {
  using std::chrono::seconds;
  if (!options.older_than) return seconds(600);
  // Example: older_than of 3000 s gives 300 s; 100 s gives 10 s, which is raised to 60.
  return std::clamp(*options.older_than / 10, seconds(60), seconds(3600));
}

CacheSweeper::CacheSweeper(std::u16string cache_root, PruneOptions options, Report report)
    : cache_root_(std::move(cache_root)), options_(std::move(options)), report_(std::move(report)) {
  Sweep();
  if (!options_.older_than && !options_.max_bytes) return;
  thread_ = std::jthread([this](std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wakeup;
    const std::chrono::seconds interval = SweepInterval(options_);
    for (;;) {
      std::unique_lock lock(mutex);
      // The predicate is always false, so the wait ends only at the interval or on stop.
      wakeup.wait_for(lock, stop, interval, [] { return false; });  // only a stop wakes it early
      if (stop.stop_requested()) return;
      lock.unlock();
      Sweep();
    }
  });
}

CacheSweeper::~CacheSweeper() = default;

void CacheSweeper::Sweep() {
  try {
    const PruneReport result = PruneCache(cache_root_, options_);
    if (result.files + result.temporary_files > 0) report_("cache sweep: " + DescribePrune(result));
  } catch (const platform::Error& error) {
    report_("cache sweep failed: " + error.ToString());
  } catch (const std::exception& error) {
    report_(std::string("cache sweep failed: ") + error.what());
  }
}

}  // namespace varnex
