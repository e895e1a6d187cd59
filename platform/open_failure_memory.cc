/*
 * Remembers, for each set of settings, the Error of its last failed open, and repeats it without
 * calling the opener until `interval_` has passed. After that, one caller at a time retries while
 * the others keep getting the remembered Error. `mutex_` guards `failures_`; the opener runs
 * outside it. A success erases the entry, and Forget clears every entry.
 */
#include "platform/open_failure_memory.h"

#include <utility>

namespace platform {

namespace {

// The four settings as one key; NUL cannot stand in any of them (a
// connection string refuses it), so the key tells them apart.
std::u16string KeyOf(const DatabaseSettings& settings) {
  std::u16string key = settings.server;
  for (const std::u16string* part : {&settings.user, &settings.password, &settings.database}) {
    key += u'\0';
    key += *part;
  }
  return key;
}

std::string DurationText(std::chrono::steady_clock::duration interval) {
  using std::chrono::duration_cast;
  // Whole seconds print as seconds and anything else as milliseconds: 30 s gives "30 s", 1500 ms
  // gives "1500 ms".
  if (interval % std::chrono::seconds(1) == interval.zero()) {
    return std::to_string(duration_cast<std::chrono::seconds>(interval).count()) + " s";
  }
  return std::to_string(duration_cast<std::chrono::milliseconds>(interval).count()) + " ms";
}

}  // namespace

OpenFailureMemory::OpenFailureMemory(std::chrono::steady_clock::duration interval, Clock clock)
    : interval_(interval), clock_(std::move(clock)) {}

Error OpenFailureMemory::Remembered(const Error& error) const {
  return Error(error.number(), error.source(),
               "database unreachable (remembered for " + DurationText(interval_) +
                   "): " + error.description());
}

std::unique_ptr<DatabaseConnection> OpenFailureMemory::Open(const DatabaseSettings& settings,
                                                            const Opener& opener) {
  const std::u16string key = KeyOf(settings);
  bool retrying = false;
  {
    MutexLock lock(mutex_);
    auto found = failures_.find(key);
    if (found != failures_.end()) {
      Failure& failure = found->second;
      // While a retry is running, other callers get the remembered Error even once the interval
      // has passed.
      if (failure.retrying || clock_() - failure.at < interval_) throw Remembered(failure.error);
      failure.retrying = retrying = true;
    }
  }
  // Whatever ends the attempt, the next caller may try again.
  struct RetryEnd {
    OpenFailureMemory* memory;
    const std::u16string& key;
    bool active;
    // On success the entry is already gone, and on an Error `active` is cleared, so this only
    // matters when the opener throws something other than an Error.
    ~RetryEnd() {
      if (!active) return;
      MutexLock lock(memory->mutex_);
      if (auto found = memory->failures_.find(key); found != memory->failures_.end()) {
        found->second.retrying = false;
      }
    }
  } retry_end{this, key, retrying};

  try {
    // The lock is not held here, so a slow login does not block opens of other settings.
    std::unique_ptr<DatabaseConnection> connection = opener(settings);
    MutexLock lock(mutex_);
    failures_.erase(key);
    return connection;
  } catch (const Error& error) {
    MutexLock lock(mutex_);
    const auto now = clock_();
    // Failures of settings no longer asked for go once they are stale.
    std::erase_if(failures_, [&](const auto& entry) {
      // Entries that are being retried stay, because their RetryEnd still expects to find them.
      return !entry.second.retrying && now - entry.second.at >= interval_;
    });
    // This overwrites any earlier entry with the new time and with `retrying` false, which makes
    // RetryEnd's reset unnecessary.
    failures_.insert_or_assign(key, Failure{error, now, false});
    retry_end.active = false;
    throw;
  }
}

void OpenFailureMemory::Forget() {
  MutexLock lock(mutex_);
  failures_.clear();
}

}  // namespace platform
