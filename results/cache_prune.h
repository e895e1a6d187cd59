// Keeping the search cache in bounds: removing cache files by age and by
// total size, and the temporary files that a writer killed midway left.
//
// PruneCache looks in ROOT/data and ROOT/keyword and in the one-character
// folders right below them (the layout of results/cache_paths.h) and removes
// only files whose names the cache writer gives: result files SORT_KEY.cah in
// data, keyword files KEY.cah in keyword (KEY in upper-case hexadecimal), and
// the hidden temporary names that platform::WriteFileAtomically gives them
// while it writes. Anything else is left alone. Symbolic links are neither
// followed nor removed (data or keyword as a link is skipped), so nothing
// outside the cache root is touched; every removal is relative to a folder
// opened without following links.
//
// A cache root that is a redis:// address has nothing to prune: its entries
// expire by themselves (results/cache_store.h); the report is empty.
//
// Errors: a cache root that is missing or not a folder, or that holds
// neither data nor keyword, raises an Error naming it; so does a file that
// cannot be removed (what was removed before stays removed). A file that
// another process removed first is no error.
//
// Threads: no state; prunes may run at once in several threads and processes
// and beside searches. A file rewritten by a search while a prune looks at it
// may go too; the next search of its keyword writes it again.
#ifndef VARNEX_RESULTS_CACHE_PRUNE_H_
#define VARNEX_RESULTS_CACHE_PRUNE_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnex {

// A temporary file younger than this may belong to a writer at work.
inline constexpr std::chrono::seconds kTemporaryFileGrace{60};

struct PruneOptions {
  // Cache files last modified longer ago than this go; none when empty.
  std::optional<std::chrono::seconds> older_than{};
  // Then the oldest cache files go until the rest hold at most this many
  // bytes (their sizes added up); no limit when empty.
  std::optional<uint64_t> max_bytes{};
  // Temporary files last modified longer ago than this go, whatever the
  // options above say.
  std::chrono::seconds temporary_age = kTemporaryFileGrace;
};

struct PruneReport {
  uint64_t files = 0;  // cache files removed
  uint64_t bytes = 0;
  uint64_t temporary_files = 0;  // leftover temporary files removed
  uint64_t temporary_bytes = 0;
  uint64_t kept_files = 0;  // cache files left
  uint64_t kept_bytes = 0;
};

// Prunes the cache under `cache_root` as `options` say, taking `now` as the
// present time.
PruneReport PruneCache(std::u16string_view cache_root, const PruneOptions& options,
                       std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// One line that says what a prune removed, e.g. "removed 12 cache files
// (40960 bytes) and 1 temporary file (512 bytes); 30 files (98304 bytes)
// kept".
std::string DescribePrune(const PruneReport& report);

}  // namespace varnex

#endif  // VARNEX_RESULTS_CACHE_PRUNE_H_
