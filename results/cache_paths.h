// Where the cache files of a Sort and keyword live under the cache root.
//
//   result file:  ROOT/data/FOLDER/SORT_KEY.cah
//   keyword file: ROOT/keyword/FOLDER/KEY.cah
//
// FOLDER and KEY are KeywordFolder and KeywordKey of the keyword. Paths are
// plain concatenations with "/" as the separator: an empty FOLDER gives two
// separators in a row, which names a file directly inside data/ (keyword/).
// The search writes these files and the front ends poll and read them, so
// both build the paths here. Pure functions: thread-safe.
#ifndef VARNEX_RESULTS_CACHE_PATHS_H_
#define VARNEX_RESULTS_CACHE_PATHS_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace varnex {

inline constexpr char16_t kPathSeparator = u'/';

struct CachePaths {
  std::u16string result_folder;   // ROOT/data/FOLDER
  std::u16string result_file;     // ROOT/data/FOLDER/SORT_KEY.cah
  std::u16string keyword_folder;  // ROOT/keyword/FOLDER
  std::u16string keyword_file;    // ROOT/keyword/FOLDER/KEY.cah
};

// From the folder and key already computed.
CachePaths CachePathsOf(std::u16string_view cache_root, std::u16string_view sort,
                        std::u16string_view folder, std::u16string_view key);

// From the keyword; an empty keyword raises KeywordFolder's invalid-argument
// Error.
CachePaths CachePathsFor(std::u16string_view cache_root, std::u16string_view sort,
                         std::u16string_view keyword);

// The keys of the same two entries on a Redis server: the key prefix, then
// the file's path below the root with KEY in braces, so that both keys of a
// keyword fall in one Redis Cluster slot and are written in one transaction.
//
//   result entry:  PREFIXdata/FOLDER/SORT_{KEY}.cah
//   keyword entry: PREFIXkeyword/FOLDER/{KEY}.cah
//
// UTF-8, as Redis keys are bytes. A "{", "}" or "%" of the Sort or the folder
// is written %7B, %7D or %25, so that the first braces are always the key's
// (a keyword beginning with "{" has the folder "{").
struct CacheKeys {
  std::string result;
  std::string keyword;
};
CacheKeys CacheKeysOf(std::string_view prefix, std::u16string_view sort, std::u16string_view folder,
                      std::u16string_view key);

// The longest file name, in bytes of UTF-8, that the file systems take.
inline constexpr size_t kMaxFileNameBytes = 255;

// Whether `sort` and `keyword` have cache files that are theirs alone. Not
// when a unit of the keyword has no code-page-936 code: the key spells it as
// "?" (3F), like "?" itself and every other such unit, so 한국 and 한미 would
// share one file. Not when the result file's name, or the longer one it has
// while it is written, passes kMaxFileNameBytes (the key grows by four
// digits a character). Such a search is not cached:
// the search writes no file for it and no page reads one.
bool HasOwnCacheFiles(std::u16string_view sort, std::u16string_view keyword);

}  // namespace varnex

#endif  // VARNEX_RESULTS_CACHE_PATHS_H_
