// Merging and ranking of the items that a search collected.
//
// Merging removes nothing: BuildEngineLists gives every item the list of all
// engines that returned the same URL, each with its position ("A 2,B 1").
// RankingWalk orders the items by their position on their own engine's page,
// best first, and keeps the first item of every URL, at most 50; the cache
// writer writes one line per item it yields.
//
// The forms with arguments are pure: they read and change only the lists
// they are given, which are indexed as a search holds them (entry k belongs
// to item k = 1..count, entry 0 to none), and may be called on any thread.
// The forms without arguments run them on the result lists of the calling
// thread's module state (State()) and must only be called on the thread that
// runs the search.
#ifndef VARNEX_RESULTS_RANKING_H_
#define VARNEX_RESULTS_RANKING_H_

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace varnex {

// Most items a cache write takes.
inline constexpr int32_t kMaxRankedItems = 50;

// Sets lists[k], for every item k = 1..count, to the engine list of urls[k]:
// "engine position" of every item with that URL, in item order, joined by
// ",". Each list passed holds at least count + 1 entries.
void BuildEngineLists(int32_t count, std::span<const std::u16string> urls,
                      std::span<const std::u16string> engines, std::span<const int32_t> positions,
                      std::span<std::u16string> lists);

// Fills ResultEngineList(k) for every item k = 1..ResultCount.
void BuildEngineLists();

// Sorts positions and order (entries 0..count, entry 0 the sentinel holding
// 0) in place and returns the item numbers taken, in the order their lines
// are written: ascending by position, one item per distinct URL (urls[k] is
// the URL of item k), at most kMaxRankedItems. Afterwards entry k of the two
// sorted lists no longer belongs to item k.
std::vector<int32_t> RankingWalk(int32_t count, std::span<int32_t> positions, std::span<int32_t> order,
                                 std::span<const std::u16string> urls);

// RankingWalk on ResultPosition, ResultOrder and ResultUrl with ResultCount
// items.
std::vector<int32_t> RankingWalk();

}  // namespace varnex

#endif  // VARNEX_RESULTS_RANKING_H_
