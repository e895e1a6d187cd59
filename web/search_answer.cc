#include "web/search_answer.h"

#include "web/html_text.h"
#include "web/result_link.h"

namespace web {

std::vector<ResultItem> ToResultItems(const std::vector<CachedItem>& items) {
  std::vector<ResultItem> results;
  results.reserve(items.size());
  for (const CachedItem& item : items) {
    ResultItem result;
    result.title = DecodeCharacterReferences(item.title);
    result.content = DecodeCharacterReferences(item.content);
    result.url = DecodeCharacterReferences(item.url);
    result.link = LinkForCachedUrl(result.url);
    for (const EngineHit& hit : item.engines) {
      result.engines.push_back({DecodeCharacterReferences(hit.name), hit.position});
    }
    results.push_back(std::move(result));
  }
  return results;
}

}  // namespace web
