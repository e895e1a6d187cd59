/*
 * Builds the two cache texts from the calling thread's module state and passes them, with the
 * current Sort, folder and key, to the store that CachePath names. RankedResultText writes four
 * fields per line in RankingWalk order.
 */
#include "results/cache_writer.h"

#include <string>
#include <string_view>

#include "platform/line_format.h"
#include "results/cache_store.h"
#include "results/ranking.h"
#include "state/module_state.h"

namespace varnex {

using platform::kFieldSeparator;
using platform::kLineEnd;

std::u16string RankedResultText() {
  const ModuleState& state = State();
  std::u16string lines;
  for (int32_t k : RankingWalk()) {
    const size_t i = static_cast<size_t>(k);
    lines += state.ResultTitle[i];
    lines += kFieldSeparator;
    lines += state.ResultContent[i];
    lines += kFieldSeparator;
    lines += state.ResultUrl[i];
    lines += kFieldSeparator;
    lines += state.ResultEngineList[i];
    lines += kLineEnd;
  }
  return lines;
}

std::u16string RelatedKeywordText() {
  const ModuleState& state = State();
  std::u16string lines;
  // RelatedWords is read from index 1 through WordCount inclusive, and each word is appended as
  // stored, with no separator added here.
  for (int32_t i = 1; i <= state.WordCount; ++i) lines += state.RelatedWords[static_cast<size_t>(i)];
  return lines;
}

void WriteCache() { WriteCacheFiles(RankedResultText(), RelatedKeywordText()); }

void WriteCacheFiles(const std::u16string& result_text, const std::u16string& keyword_text) {
  ModuleState& state = State();
  // A separator in the Sort would place the file outside its folder.
  if (state.CurrentSort.find_first_of(u"/\\") != std::u16string::npos) return;
  // A store is opened for each write on the calling thread, as that thread's Redis connection
  // requires.
  OpenCacheStore(state.CachePath)
      ->Write(state.CurrentSort, state.CurrentFolder, state.CurrentKey, result_text, keyword_text);
}

}  // namespace varnex
