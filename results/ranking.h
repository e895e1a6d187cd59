// Merging and ranking of the items that a search collected.
//
// Merging removes nothing: BuildEngineLists gives every item the list of all
// engines that returned the same URL, each with its position ("A 2,B 1").
// RankingWalk orders the items by their position on their own engine's page,
// best first, and keeps the first item of every URL, at most 50; the cache
// writer writes one line per item it yields.
//
// Both work on the calling thread's module state (State()) and must only be
// called on the thread that runs the search.
#ifndef VARNEX_RESULTS_RANKING_H_
#define VARNEX_RESULTS_RANKING_H_

#include <cstdint>
#include <vector>

namespace varnex {

// Most items a cache write takes.
inline constexpr int32_t kMaxRankedItems = 50;

// Fills ResultEngineList(k) for every item k = 1..ResultCount.
void BuildEngineLists();

// Sorts ResultPosition and ResultOrder (entries 0..ResultCount, entry 0 the
// sentinel holding 0) in place and returns the item numbers taken, in the
// order their lines are written: ascending by position, one item per distinct
// URL, at most kMaxRankedItems. Afterwards entry k of the two sorted lists no
// longer belongs to item k.
std::vector<int32_t> RankingWalk();

}  // namespace varnex

#endif  // VARNEX_RESULTS_RANKING_H_
