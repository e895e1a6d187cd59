// OpenFailureMemory: remembers for a while, per connection settings, that a
// database could not be opened, so that a dead server costs one login
// time-out per interval instead of one per caller.
//
// For `interval` after a failed open, Open with the same settings (all four
// of them, the password included) raises at once the remembered failure:
// the same number and source, the description "database unreachable
// (remembered for N s): " followed by the original one, which never holds a
// password. After the interval one caller tries again; while it does, the
// others still get the remembered failure. An open that succeeds forgets the
// failure.
//
// Thread-safe: one object serves every thread of the process. The opener
// runs outside the lock, so opens with other settings never wait on it.
#ifndef VARNEX_PLATFORM_OPEN_FAILURE_MEMORY_H_
#define VARNEX_PLATFORM_OPEN_FAILURE_MEMORY_H_

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/database.h"
#include "platform/error.h"
#include "platform/mutex.h"

namespace platform {

class OpenFailureMemory {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Opener = std::function<std::unique_ptr<DatabaseConnection>(const DatabaseSettings&)>;

  explicit OpenFailureMemory(std::chrono::steady_clock::duration interval,
                             Clock clock = &std::chrono::steady_clock::now);

  OpenFailureMemory(const OpenFailureMemory&) = delete;
  OpenFailureMemory& operator=(const OpenFailureMemory&) = delete;

  // `opener`(settings), unless a failure with these settings is remembered:
  // then that failure. Whatever `opener` raises reaches the caller; an Error
  // is remembered.
  std::unique_ptr<DatabaseConnection> Open(const DatabaseSettings& settings, const Opener& opener);

  // Forgets every remembered failure.
  void Forget();

 private:
  struct Failure {
    Error error;
    std::chrono::steady_clock::time_point at;
    bool retrying = false;  // one caller is trying again
  };

  Error Remembered(const Error& error) const;

  const std::chrono::steady_clock::duration interval_;
  const Clock clock_;
  Mutex mutex_;
  std::map<std::u16string, Failure> failures_ GUARDED_BY(mutex_);  // by settings, all four
};

}  // namespace platform

#endif  // VARNEX_PLATFORM_OPEN_FAILURE_MEMORY_H_
