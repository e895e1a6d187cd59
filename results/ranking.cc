#include "results/ranking.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/text.h"
#include "state/module_state.h"

namespace varnex {
namespace {

// Sorts keys[lo..hi] in descending order and makes the same exchanges in
// order[]. Ties are not kept in order: these exact steps decide them, and the
// cache files depend on that order.
void SortByPosition(std::span<int32_t> keys, std::span<int32_t> order, int32_t lo, int32_t hi) {
  if (hi <= lo) return;
  int32_t i = lo;
  int32_t j = hi;
  const int32_t pivot = keys[static_cast<size_t>(lo + (hi - lo) / 2)];
  while (i <= j) {
    while (i < hi && keys[static_cast<size_t>(i)] > pivot) ++i;
    while (j > lo && pivot > keys[static_cast<size_t>(j)]) --j;
    if (i > j) break;
    std::swap(keys[static_cast<size_t>(i)], keys[static_cast<size_t>(j)]);
    std::swap(order[static_cast<size_t>(i)], order[static_cast<size_t>(j)]);
    ++i;
    --j;
  }
  if (lo < j) SortByPosition(keys, order, lo, j);
  if (i < hi) SortByPosition(keys, order, i, hi);
}

}  // namespace

void BuildEngineLists(int32_t count, std::span<const std::u16string> urls,
                      std::span<const std::u16string> engines, std::span<const int32_t> positions,
                      std::span<std::u16string> lists) {
  // The engine list of every distinct URL, pairs in item order.
  std::unordered_map<std::u16string_view, std::u16string> of_url;
  for (int32_t k = 1; k <= count; ++k) {
    std::u16string& list = of_url[urls[static_cast<size_t>(k)]];
    if (!list.empty()) list += u',';
    list += engines[static_cast<size_t>(k)];
    list += u' ';
    list += platform::DecimalText(positions[static_cast<size_t>(k)]);
  }
  for (int32_t k = 1; k <= count; ++k) lists[static_cast<size_t>(k)] = of_url[urls[static_cast<size_t>(k)]];
}

void BuildEngineLists() {
  ModuleState& state = State();
  BuildEngineLists(state.ResultCount, state.ResultUrl, state.ResultEngine, state.ResultPosition,
                   state.ResultEngineList);
}

std::vector<int32_t> RankingWalk(int32_t count, std::span<int32_t> positions, std::span<int32_t> order,
                                 std::span<const std::u16string> urls) {
  std::vector<int32_t> taken;
  if (count < 1) return taken;

  // Entry 0 (position 0) takes part and ends in entry `count`, below every
  // real position, so walking count-1 down to 0 gives ascending positions.
  SortByPosition(positions, order, 0, count);

  std::vector<std::u16string_view> written_urls;
  for (int32_t entry = count - 1; entry >= 0; --entry) {
    if (static_cast<int32_t>(taken.size()) == kMaxRankedItems) break;
    const int32_t k = order[static_cast<size_t>(entry)];
    std::u16string_view url = urls[static_cast<size_t>(k)];
    if (std::find(written_urls.begin(), written_urls.end(), url) != written_urls.end()) continue;
    taken.push_back(k);
    written_urls.push_back(url);
  }
  return taken;
}

std::vector<int32_t> RankingWalk() {
  ModuleState& state = State();
  return RankingWalk(state.ResultCount, state.ResultPosition, state.ResultOrder, state.ResultUrl);
}

}  // namespace varnex
