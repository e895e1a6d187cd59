// EngineHealth: which engines are suspended. An engine whose requests
// failed `failures_to_suspend` times in a row is not asked for a pause that
// starts at `first_pause` and doubles with each further failure in a row, up
// to `longest_pause`; when the pause is over it is asked again, and one
// answer ends the count. Engines are told apart by their name (the rule's
// Engine column), so the rules of one engine in several Sorts share its
// health, as they share its server.
//
// Failures that end while the engine is suspended (requests sent before the
// suspension began) do not lengthen the pause. The clock is injected for
// tests. One object serves all searches of a process: every member may be
// called from any thread at once. It raises nothing.
#ifndef VARNEX_SEARCH_ENGINE_HEALTH_H_
#define VARNEX_SEARCH_ENGINE_HEALTH_H_

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mutex.h"
#include "state/engine_outcome.h"

namespace varnex {

struct SuspensionPolicy {
  int failures_to_suspend = 3;
  std::chrono::milliseconds first_pause = std::chrono::seconds(30);
  std::chrono::milliseconds longest_pause = std::chrono::minutes(10);
};

class EngineHealth {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit EngineHealth(SuspensionPolicy policy = {}, Clock clock = std::chrono::steady_clock::now);
  EngineHealth(const EngineHealth&) = delete;
  EngineHealth& operator=(const EngineHealth&) = delete;

  // When `engine` is suspended now, the time (by the wall clock) it will be
  // asked again; none when it may be asked.
  std::optional<std::chrono::system_clock::time_point> SuspendedUntil(std::u16string_view engine) const;

  // Counts how a request to the engine ended: an answer ends its count of
  // failures, a failure adds one. Outcomes of engines not asked (kSuspended)
  // change nothing.
  void Record(const EngineOutcome& outcome);

  // The engines suspended now, by name.
  std::map<std::u16string, std::chrono::system_clock::time_point> Suspended() const;

 private:
  struct Entry {
    int failures_in_row = 0;
    std::chrono::steady_clock::time_point until{};
  };
  std::chrono::system_clock::time_point WallTime(std::chrono::steady_clock::time_point until,
                                                 std::chrono::steady_clock::time_point now) const;

  const SuspensionPolicy policy_;
  const Clock clock_;
  mutable platform::Mutex mutex_;
  std::map<std::u16string, Entry, std::less<>> entries_ GUARDED_BY(mutex_);
};

}  // namespace varnex

#endif  // VARNEX_SEARCH_ENGINE_HEALTH_H_
