// Reading the cache files that a search leaves for the pages.
//
// Both files are UTF-16 little-endian text behind the byte-order mark FF FE,
// each line ending with CR LF. A result cache file holds one item a line,
// "title{k}content{k}url{k}engine list", best first; a keyword cache file one
// related keyword a line. Fields are written without escaping, so a title or
// content that itself holds "{k}" gives a line of more fields: the first is
// the title, the last two are the URL and the engine list, and the content is
// everything between. The text is returned as it stands in the file (engine
// text, still untrusted). Pure functions: thread-safe.
#ifndef VARNEX_WEB_CACHE_FILES_H_
#define VARNEX_WEB_CACHE_FILES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace web {

// One engine that returned an item, and the item's position on its page.
struct EngineHit {
  std::u16string name;
  int32_t position = 0;  // 0 when the list gave none
  friend bool operator==(const EngineHit&, const EngineHit&) = default;
};

struct CachedItem {
  std::u16string title;
  std::u16string content;
  std::u16string url;  // lower case, "http://" removed by the search
  std::vector<EngineHit> engines;
};

// "A 2,B 1" -> {A, 2}, {B, 1}. Pairs are "name position" separated by
// commas; a name may hold spaces, and a comma inside a name is kept (the
// piece without a position joins the next one).
std::vector<EngineHit> ParseEngineList(std::u16string_view list);

// The items of a result cache file's bytes; lines of fewer than four fields
// are skipped. Raises an Error when the bytes do not begin with FF FE.
std::vector<CachedItem> ParseResultCache(std::string_view bytes);

// The keywords of a keyword cache file's bytes; empty lines are skipped.
// Raises an Error when the bytes do not begin with FF FE.
std::vector<std::u16string> ParseKeywordCache(std::string_view bytes);

// The same from the text of a file, without its byte-order mark, as a
// search hands it over in the process.
std::vector<CachedItem> ParseResultLines(std::u16string_view text);
std::vector<std::u16string> ParseKeywordLines(std::u16string_view text);

// The whole content of the file at `path` (UTF-8), or nullopt when there is
// no such file. Raises an Error when it cannot be read or is larger than
// `max_bytes`.
std::optional<std::string> ReadCacheFile(const std::string& path, size_t max_bytes = 1 << 22);

}  // namespace web

#endif  // VARNEX_WEB_CACHE_FILES_H_
