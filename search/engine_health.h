// EngineHealth: which engines are suspended. Only what says that an engine
// is unwell counts against it: no connection (refused, unreachable, a failed
// TLS handshake), a time-out, a 5xx status or 429. Anything else the engine
// answers (a page, with or without items, a 4xx to one keyword, a page its
// rule cannot read) is that keyword's outcome and ends the count; outcomes
// that say nothing either way ("other", "suspended") change nothing.
//
// An engine that was unwell `failures_to_suspend` times in a row is not
// asked for a pause that starts at `first_pause` and doubles with each
// further failure in a row, up to `longest_pause`. When the pause is over,
// one search tries it (Admit says kTrial) while the others still skip it,
// and that trial's outcome decides: unwell, and the next pause begins;
// answered, and the engine is asked again by all. A trial that ends without
// an outcome (its search abandoned) is given back with EndTrial, and the
// next search tries instead. Engines are told apart by their name (the
// rule's Engine column), so the rules of one engine in several Sorts share
// its health, as they share its server.
//
// Failures that end while the engine is suspended (requests sent before the
// suspension began) do not lengthen the pause.
//
// Several processes (the workers of a site) share their suspensions through
// TakeChanges and ApplyShared (frontends/site_engines.h): once Share is
// called, the pauses begun here and the engines found well again are kept
// for TakeChanges, and ApplyShared brings in a pause that another process
// began (the engine is then skipped here too until it ends, and tried by a
// trial after it) or ends one that another process's trial ended. The clock
// is injected for tests. One object serves all searches of a process: every member may be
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

// Whether `outcome` says that its engine is unwell: no connection, a
// time-out, a 5xx status or 429.
bool SaysEngineUnwell(const EngineOutcome& outcome);

class EngineHealth {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit EngineHealth(SuspensionPolicy policy = {}, Clock clock = std::chrono::steady_clock::now);
  EngineHealth(const EngineHealth&) = delete;
  EngineHealth& operator=(const EngineHealth&) = delete;

  // What a search does with an engine now.
  struct Admission {
    enum class Kind {
      kAsk,    // ask it
      kTrial,  // ask it as the one trial after its pause; Record(outcome, true) or EndTrial follows
      kSkip,   // do not ask it: it is suspended, or another search is trying it
    };
    Kind kind = Kind::kAsk;
    // For kSkip: when (by the wall clock) it may be asked again; now while
    // a trial is under way.
    std::optional<std::chrono::system_clock::time_point> until;
  };
  Admission Admit(std::u16string_view engine);

  // When `engine` is suspended now (its pause is not over, or a search is
  // trying it), the time (by the wall clock) it will be asked again; none
  // when it may be asked. Changes nothing.
  std::optional<std::chrono::system_clock::time_point> SuspendedUntil(std::u16string_view engine) const;

  // Counts how a request to the engine ended (see above); `trial` says that
  // it was the trial Admit handed out, whose outcome decides. Outcomes of
  // engines not asked (kSuspended) change nothing.
  void Record(const EngineOutcome& outcome, bool trial = false);

  // Gives back a trial that ends without an outcome: the next search tries.
  void EndTrial(std::u16string_view engine);

  // The engines suspended now, by name (a search trying one included).
  std::map<std::u16string, std::chrono::system_clock::time_point> Suspended() const;

  // Keeps the changes for TakeChanges from now on.
  void Share();
  // What changed since the last call: per engine, the pause begun here
  // (its length from now) or, for zero, that the engine answered again.
  std::map<std::u16string, std::chrono::milliseconds> TakeChanges();
  // What the other processes say of `engine`: suspended for `left` more
  // (extends the pause here, never shortens it), or, for zero or less, not
  // suspended (a pause that came from them, or that this process shared,
  // ends here too, and the next search here is the trial).
  void ApplyShared(std::u16string_view engine, std::chrono::milliseconds left);

 private:
  struct Entry {
    int failures_in_row = 0;
    std::chrono::steady_clock::time_point until{};
    bool trial = false;  // a search is trying it
    bool shared = false;  // its pause is known to the other processes
  };
  void NoteChange(const std::u16string& engine, std::chrono::milliseconds pause) REQUIRES(mutex_);
  std::chrono::system_clock::time_point WallTime(std::chrono::steady_clock::time_point until,
                                                 std::chrono::steady_clock::time_point now) const;
  // Counts one failure in a row and begins the pause it earns, if any;
  // returns that pause, or zero.
  std::chrono::milliseconds CountFailure(Entry& entry, std::chrono::steady_clock::time_point now) const;

  const SuspensionPolicy policy_;
  const Clock clock_;
  mutable platform::Mutex mutex_;
  std::map<std::u16string, Entry, std::less<>> entries_ GUARDED_BY(mutex_);
  bool sharing_ GUARDED_BY(mutex_) = false;
  std::map<std::u16string, std::chrono::milliseconds> changes_ GUARDED_BY(mutex_);
};

}  // namespace varnex

#endif  // VARNEX_SEARCH_ENGINE_HEALTH_H_
