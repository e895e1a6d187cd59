/*
 * Runs the extraction core with the rule of a slot and appends what it yields to the calling
 * thread's module state. RuleOfSlot checks the slot and picks its rule. ModuleStateSink numbers
 * each item from ResultCount on, gives it its position on this page and grows every result list so
 * that entry k exists. Keywords go to RelatedWords with a line end, skipped when IsKnownWord
 * already finds them. A sink lives for one call, so page positions restart with each page.
 */
#include "results/result_extraction.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/line_format.h"
#include "state/module_state.h"

namespace varnex {
namespace {

using platform::kLineEnd;

// Sets entry k of a result list, growing the list when it is shorter.
template <typename T>
void SetEntry(std::vector<T>& list, int32_t k, T value) {
  // Growing to k + 1 makes index k valid; entries skipped in between stay default-constructed.
  // With a list of size 3 and k = 5, the list becomes size 6.
  if (list.size() <= static_cast<size_t>(k)) list.resize(static_cast<size_t>(k) + 1);
  list[static_cast<size_t>(k)] = std::move(value);
}

const EngineRecord& RuleOfSlot(int32_t slot, const char* source) {
  if (slot < 1 || slot > kSlotCount) {
    throw platform::Error(platform::kSubscriptOutOfRange, source,
                          "Subscript out of range: slot " + std::to_string(slot) + " is not 1..10");
  }
  return State().Engine[static_cast<size_t>(slot)];
}

// Appends what a page yields to the result lists and RelatedWords of the
// calling thread's module state.
class ModuleStateSink : public ExtractionSink {
 public:
  explicit ModuleStateSink(const std::u16string& engine) : state_(State()), engine_(engine) {}

  void Item(std::u16string url, std::u16string title, std::u16string content) override {
    // ResultCount counts the items of the whole search, so k == 1 only when the count was 0 before
    // this item.
    const int32_t k = ++state_.ResultCount;
    if (k == 1) {
      // A new search: entry 0 is the sentinel of the ranking sort again.
      SetEntry(state_.ResultPosition, 0, 0);
      SetEntry(state_.ResultOrder, 0, 0);
    }
    SetEntry(state_.ResultOrder, k, k);
    SetEntry(state_.ResultEngine, k, engine_);
    SetEntry(state_.ResultEngineList, k, std::u16string());
    // on_page_ starts at 0 for each sink, so a page's first item gets position 1, its second 2,
    // and so on; the ranking sorts by these positions.
    SetEntry(state_.ResultPosition, k, ++on_page_);
    SetEntry(state_.ResultUrl, k, std::move(url));
    SetEntry(state_.ResultTitle, k, std::move(title));
    SetEntry(state_.ResultContent, k, std::move(content));
  }

  // The core asks this before every keyword try, so keywords stop for the whole search once
  // WordCount reaches kMaxWords (50).
  bool WantsKeyword() const override { return state_.WordCount < kMaxWords; }

  void Keyword(std::u16string word) override {
    // The core may hand the same keyword more than once, so repeats are dropped here.
    if (IsKnownWord(word)) return;
    const int32_t n = ++state_.WordCount;
    // Stored with the line end; IsKnownWord strips it again before comparing.
    word += kLineEnd;
    SetEntry(state_.RelatedWords, n, std::move(word));
  }

 private:
  ModuleState& state_;
  // A reference to the rule's Engine string, which must outlive the sink; ExtractResults and
  // ExtractWords keep the sink only for their own call.
  const std::u16string& engine_;
  int32_t on_page_ = 0;  // items of this page so far
};

}  // namespace

void ExtractResults(int32_t slot, const std::u16string& text) {
  const EngineRecord& rule = RuleOfSlot(slot, "ExtractResults");
  ModuleStateSink sink(rule.Engine);
  ExtractPage(rule, text, sink);
}

void ExtractWords(int32_t slot, const std::u16string& text, int32_t from) {
  const EngineRecord& rule = RuleOfSlot(slot, "ExtractWords");
  ModuleStateSink sink(rule.Engine);
  ExtractKeywords(rule, text, from, sink);
}

bool IsKnownWord(std::u16string_view word) {
  const ModuleState& state = State();
  for (int32_t i = 1; i <= state.WordCount; ++i) {
    std::u16string_view known = state.RelatedWords[static_cast<size_t>(i)];
    // Only one trailing line end is removed before the exact comparison.
    if (known.ends_with(kLineEnd)) known.remove_suffix(kLineEnd.size());
    if (known == word) return true;
  }
  return false;
}

}  // namespace varnex
