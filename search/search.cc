/*
 * Runs one metasearch on the calling thread's module state. Find stores the sort and keyword keys,
 * clears the counters, loads the Sort's rules, creates the requests and sends one for each
 * admitted slot, then waits for all of them and releases the requests. Trials sits between the
 * slots and an optional EngineHealth: it marks skipped slots as suspended and gives back trials
 * that were never recorded. After the wait, an abandoned search returns early. Otherwise the
 * outcomes are reported, and when items were found the ranked and keyword texts are built, handed
 * to `found`, then written to the cache.
 */
#include "search/search.h"

#include <memory>
#include <utility>

#include "results/cache_keys.h"
#include "results/cache_paths.h"
#include "results/cache_writer.h"
#include "results/ranking.h"
#include "search/concurrent_fetch.h"
#include "search/engine_catalogue.h"
#include "search/engine_health.h"
#include "search/engine_stats.h"
#include "search/rule_request.h"
#include "search/waiting.h"
#include "state/module_state.h"

namespace varnex {
namespace {

// The engines a search tries after their pause, by slot. Trials whose
// outcome was not recorded (the search was abandoned, or failed) are given
// back when it goes, so that the next search tries.
class Trials {
 public:
  explicit Trials(EngineHealth* health) : health_(health) {}
  // Gives back each slot still marked open, a trial TakeOutcomes never recorded because Find left
  // early. It reads the engine name from the current state, so the slots must still hold their
  // engines when Trials goes.
  ~Trials() {
    if (health_ == nullptr) return;
    for (int32_t slot = 1; slot <= kSlotCount; ++slot) {
      if (open_[slot]) health_->EndTrial(State().Engine[slot].Engine);
    }
  }
  Trials(const Trials&) = delete;
  Trials& operator=(const Trials&) = delete;

  // Whether `slot` is asked: false when `health` says to skip its engine
  // (the slot is then marked as not asked).
  bool Admit(int32_t slot) {
    if (health_ == nullptr) return true;
    ModuleState& state = State();
    const EngineHealth::Admission admission = health_->Admit(state.Engine[slot].Engine);
    // A trial is still asked, so it falls through to the return below; only kSkip stops the slot.
    if (admission.kind == EngineHealth::Admission::Kind::kTrial) open_[slot] = true;
    if (admission.kind != EngineHealth::Admission::Kind::kSkip) return true;
    // No request or handler will touch a skipped slot, so its outcome is filled here; clearing
    // RequestPending keeps WaitForResponses from waiting on it.
    state.RequestPending[slot] = 0;
    EngineOutcome& outcome = state.EngineOutcomes[slot];
    outcome = EngineOutcome();
    outcome.name = state.Engine[slot].Engine;
    outcome.failure = EngineFailure::kSuspended;
    outcome.suspended_until = admission.until;
    return false;
  }

  // The outcomes of the search's slots, told to the health (each trial's
  // as the trial's) and to `stats`.
  std::vector<EngineOutcome> TakeOutcomes(EngineStats* stats) {
    ModuleState& state = State();
    std::vector<EngineOutcome> outcomes;
    for (int32_t slot = 1; slot <= state.EngineCount; ++slot) {
      EngineOutcome outcome = state.EngineOutcomes[slot];
      // A slot neither answered nor given a failure is reported as kOther, so no outcome counts as
      // neither.
      if (!outcome.answered && outcome.failure == EngineFailure::kNone) outcome.failure = EngineFailure::kOther;
      outcome.sort = state.CurrentSort;
      // std::exchange clears the open mark as it passes it to Record, so the destructor does not
      // end this trial a second time.
      if (health_ != nullptr) health_->Record(outcome, std::exchange(open_[slot], false));
      if (stats != nullptr) stats->Record(outcome);
      outcomes.push_back(std::move(outcome));
    }
    return outcomes;
  }

 private:
  EngineHealth* const health_;
  // Indexed by slot from 1, entry 0 unused: true while the slot holds a trial not yet recorded.
  bool open_[kSlotCount + 1] = {};
};

}  // namespace

void Search::Class_Initialize() { State().Configured = 0; }

void Search::Class_Terminate() {}

void Search::Config(const std::u16string& ServerName, const std::u16string& DBUsername,
                    const std::u16string& DBPassword, const std::u16string& DBName,
                    const std::u16string& CachePath) {
  CheckThread();
  ModuleState& state = State();
  state.Configured = 1;
  state.ServerName = ServerName;
  state.DBUsername = DBUsername;
  state.DBPassword = DBPassword;
  state.DBName = DBName;
  state.CachePath = CachePath;
}

void Search::Run(const std::u16string& Sort, const std::u16string& Keyword) { Find(Sort, Keyword); }

SearchOutcome Search::Find(const std::u16string& Sort, const std::u16string& Keyword,
                           const std::atomic<bool>* abandon,
                           const std::function<void(const SearchOutcome&)>& found) {
  SearchOptions options;
  options.abandon = abandon;
  options.found = found;
  return Find(Sort, Keyword, options);
}

SearchOutcome Search::Find(const std::u16string& Sort, const std::u16string& Keyword,
                           const SearchOptions& options) {
  const std::atomic<bool>* abandon = options.abandon;
  const auto& found = options.found;
  CheckThread();
  SearchOutcome outcome;
  ModuleState& state = State();
  // Unconfigured: the empty outcome, with the state left as it was.
  if (state.Configured == 0) return outcome;
  state.CurrentSort = Sort;
  state.CurrentFolder = KeywordFolder(Keyword);
  state.CurrentKey = KeywordKey(Keyword);
  ResetSearchState();
  LoadEngines(Sort);
  CreateRequests();
  // Created before the sends, so an error from a send, the wait or the cache write still ends the
  // open trials through the destructor.
  Trials trials(options.health);
  for (int32_t slot = 1; slot <= state.EngineCount; ++slot) {
    if (trials.Admit(slot)) SendRequest(slot, RuleUrl(state.Engine[slot], Keyword));
  }
  WaitForResponses(abandon, options.engine_timeout);
  ReleaseRequests();
  outcome.engines = state.EngineCount;
  // Checked after the wait, so a search abandoned by now is dropped even if its engines finished;
  // its outcomes are not reported and the destructor gives its trials back.
  if (abandon != nullptr && abandon->load()) {
    outcome.abandoned = true;
    return outcome;
  }
  outcome.engine_outcomes = trials.TakeOutcomes(options.stats);
  if (state.ResultCount > 0) {
    BuildEngineLists();
    outcome.result_text = RankedResultText();
    outcome.keyword_text = RelatedKeywordText();
    // A keyword that shares its file with others, or whose file name is too
    // long, is answered from this outcome only.
    outcome.cached = HasOwnCacheFiles(Sort, Keyword);
    // `found` runs before the disk write, so an error of WriteCacheFiles reaches the caller only
    // after `found` has seen the outcome.
    if (found) found(outcome);
    if (outcome.cached) WriteCacheFiles(outcome.result_text, outcome.keyword_text);
  }
  return outcome;
}

const platform::MethodTable& Search::Methods() const {
  static const platform::MethodTable table = platform::MethodTable()
                                                 .Add("Class_Initialize", &Search::Class_Initialize)
                                                 .Add("Class_Terminate", &Search::Class_Terminate)
                                                 .Add("Config", &Search::Config)
                                                 .Add("Search", &Search::Run);
  return table;
}

void ResetSearchState() {
  ModuleState& state = State();
  state.EngineCount = 0;
  state.ResultCount = 0;
  state.WordCount = 0;
  state.ResultPosition[0] = 0;
  state.ResultOrder[0] = 0;
}

namespace {

// Each creation makes a new Search; its data is the thread's module state, not the object's.
platform::ClassRegistration registration("Varnex.Search", [] { return std::make_shared<Search>(); });

}  // namespace

}  // namespace varnex
