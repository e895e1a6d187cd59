/*
 * Turns cache-file items into answer items: character references in the title, content, url and
 * each engine name are decoded, and the link is derived from the decoded url.
 */
#include "web/search_answer.h"

#include <utility>

#include "web/html_text.h"
#include "web/result_link.h"

namespace web {

namespace {

// Decodes the character references in `text`; most engine text has none.
void DecodeReferences(std::u16string& text) {
  // Text without '&' is left as it is, so it is moved on instead of being rebuilt.
  if (text.find(u'&') != std::u16string::npos) text = DecodeCharacterReferences(text);
}

}  // namespace

std::vector<ResultItem> ToResultItems(std::vector<CachedItem> items) {
  std::vector<ResultItem> results;
  results.reserve(items.size());
  for (CachedItem& item : items) {
    ResultItem& result = results.emplace_back();
    DecodeReferences(item.title);
    DecodeReferences(item.content);
    DecodeReferences(item.url);
    result.title = std::move(item.title);
    result.content = std::move(item.content);
    result.url = std::move(item.url);
    // The link is made after decoding, so a scheme written with references is judged by the text
    // it decodes to.
    result.link = LinkForCachedUrl(result.url);
    result.engines = std::move(item.engines);
    for (EngineHit& hit : result.engines) DecodeReferences(hit.name);
  }
  return results;
}

}  // namespace web
