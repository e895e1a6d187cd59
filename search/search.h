// Search (ProgID "Varnex.Search"): one whole metasearch on the caller's
// thread. Config gives the database and cache settings; Search(Sort, Keyword)
// loads the enabled rules of the Sort, asks every engine at once with the
// keyword in the rule's charset, collects the result items while it waits,
// and writes the result and keyword cache files when it found any item.
//
//   auto search = platform::CreateObject("Varnex.Search");
//   search->Invoke("Config", {u"sqlite", u"", u"", u"rules.db", u"/var/cache/varnex"});
//   search->Invoke("Search", {u"news", u"中国"});
//
// A Search object holds no data of its own: all of it is the module state of
// its thread (state/module_state.h), shared with the other Varnex objects of
// that thread. Use an object only on the thread that created it; searches on
// different threads do not interfere.
#ifndef VARNEX_SEARCH_SEARCH_H_
#define VARNEX_SEARCH_SEARCH_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/automation.h"
#include "state/engine_outcome.h"

namespace varnex {

class EngineHealth;
class EngineStats;

// What one search came to, for a caller in this process that answers from
// it rather than from the cache files.
struct SearchOutcome {
  int32_t engines = 0;  // rules asked
  // The texts of the two cache files (lines with CR LF, no byte-order
  // mark); empty when nothing was found.
  std::u16string result_text;
  std::u16string keyword_text;
  // The cache files were written: something was found and the keyword has
  // files of its own (results/cache_paths.h, HasOwnCacheFiles).
  bool cached = false;
  // The search was given up before its engines were done; nothing was
  // written and nothing else of it counts.
  bool abandoned = false;
  // How each rule's engine did, in rule order (empty when abandoned).
  std::vector<EngineOutcome> engine_outcomes;
};

// What a caller in this process may add to a search; the published method
// runs with none of it.
struct SearchOptions {
  // Gives the search up (see Search::Find).
  const std::atomic<bool>* abandon = nullptr;
  // Told of a search that found items before its cache files are written.
  std::function<void(const SearchOutcome&)> found;
  // An engine not done this long after its request was sent counts as
  // failed (timeout); none: the search's whole wait.
  std::optional<std::chrono::milliseconds> engine_timeout;
  // Engines it suspends (or another search is trying after their pause) are
  // not asked, and count as failed (suspended) at once; an engine it hands
  // this search as the trial after a pause is asked; it is told how every
  // engine asked did. None: no engine is skipped.
  EngineHealth* health = nullptr;
  // Told every engine's outcome of a search that ran to its end.
  EngineStats* stats = nullptr;
};

class Search : public platform::AutomationObject {
 public:
  Search() { Class_Initialize(); }
  ~Search() override { Class_Terminate(); }

  std::string_view ProgId() const override { return "Varnex.Search"; }

  // Runs when the object is created: Configured = 0.
  void Class_Initialize();
  // Runs when the object is released: nothing.
  void Class_Terminate();
  // Stores the five settings as given and sets Configured = 1.
  void Config(const std::u16string& ServerName, const std::u16string& DBUsername,
              const std::u16string& DBPassword, const std::u16string& DBName,
              const std::u16string& CachePath);
  // Published as "Search": runs one search of `Sort` for `Keyword`. Does
  // nothing while Configured is 0. Errors (an empty keyword, the database, the
  // wait, the cache files) end the search and reach the caller; what goes
  // wrong in one engine's request only costs that engine's items.
  void Run(const std::u16string& Sort, const std::u16string& Keyword);

  // Run, with its outcome. Does nothing and returns an empty outcome while
  // Configured is 0. When `abandon` becomes true the wait ends within 100 ms,
  // and the outcome is marked abandoned with nothing written. A keyword
  // without cache files of its own is searched but not cached. `found`, when
  // given, receives the outcome of a search that found items before its
  // cache files are written (`cached` then says they will be), so that a
  // caller answering from it need not wait for the disk. Raises what Run
  // raises; an error of the cache write comes after `found`.
  SearchOutcome Find(const std::u16string& Sort, const std::u16string& Keyword,
                     const std::atomic<bool>* abandon = nullptr,
                     const std::function<void(const SearchOutcome&)>& found = nullptr);
  // Find, with an engine time limit, suspension and statistics as
  // `options` asks.
  SearchOutcome Find(const std::u16string& Sort, const std::u16string& Keyword, const SearchOptions& options);

 protected:
  const platform::MethodTable& Methods() const override;
};

// EngineCount, ResultCount and WordCount = 0, and the ranking sentinel (entry
// 0 of ResultPosition and ResultOrder) = 0. Nothing else is cleared.
void ResetSearchState();

}  // namespace varnex

#endif  // VARNEX_SEARCH_SEARCH_H_
