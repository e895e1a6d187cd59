// The answer to one search request, as the search page and the JSON answer
// show it. Texts are plain text: the character references that engines write
// are already decoded, and every renderer escapes what it writes. A plain
// value type.
#ifndef VARNEX_WEB_SEARCH_ANSWER_H_
#define VARNEX_WEB_SEARCH_ANSWER_H_

#include <optional>
#include <string>
#include <vector>

#include "state/engine_outcome.h"
#include "web/cache_files.h"

namespace web {

struct ResultItem {
  std::u16string title;
  std::u16string content;
  std::u16string url;                  // as cached: without "http://"
  std::optional<std::u16string> link;  // http(s) target, or none
  std::vector<EngineHit> engines;
};

struct SearchAnswer {
  std::u16string sort;
  std::u16string query;
  // A result cache file was found; false when none appeared within the wait
  // (no engine answered, or nothing was found).
  bool found = false;
  // The file read was written by an earlier search, not by the one that
  // this request queued.
  bool from_earlier_cache = false;
  std::vector<ResultItem> results;
  std::vector<std::u16string> related;      // related keywords
  std::vector<std::u16string> index_words;  // of the search text, when the segmenter is set up
  // How each engine did, when this request's own search ran in this
  // process; none for an answer from a fresh cache file or through Agent.
  std::optional<std::vector<varnex::EngineOutcome>> engines;
};

// The answer's items from cache-file items: references decoded, links made.
// Texts without a reference are moved, not copied.
std::vector<ResultItem> ToResultItems(std::vector<CachedItem> items);

}  // namespace web

#endif  // VARNEX_WEB_SEARCH_ANSWER_H_
