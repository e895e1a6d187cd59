// The web front end's reading of the cache files that searches leave:
// ReadCacheFile, ParseResultCache and ParseKeywordCache over the input, then
// the answer made of them (ToResultItems: character references decoded,
// links made) as the search page and the JSON answer show it.
//
// Input: the bytes of a cache file, read both as a result cache file and as
// a keyword cache file. Besides the sanitizers, it checks that the page
// carries exactly the markup of an answer of the same shape made of
// harmless texts (no engine text adds a tag or breaks out of an attribute),
// that every link is http(s), and that the JSON answer parses.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/error.h"
#include "web/answer_json.h"
#include "web/cache_files.h"
#include "web/search_answer.h"
#include "web/search_page.h"

namespace {

using fuzz::Require;

// `answer` with every engine text replaced by a harmless one, keeping the
// shape (items, engines, positions, which items have links, keywords).
web::SearchAnswer Harmless(const web::SearchAnswer& answer) {
  web::SearchAnswer harmless = answer;
  for (web::ResultItem& item : harmless.results) {
    item.title = u"t";
    item.content = u"c";
    item.url = u"u";
    if (item.link) item.link = u"http://u";
    for (web::EngineHit& hit : item.engines) hit.name = u"e";
  }
  for (auto& keyword : harmless.related) keyword = u"k";
  return harmless;
}

// The markup of a page: its "<", ">" and quote characters, in order.
std::string Markup(const std::string& page) {
  std::string markup;
  std::copy_if(page.begin(), page.end(), std::back_inserter(markup),
               [](char c) { return c == '<' || c == '>' || c == '"' || c == '\''; });
  return markup;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string file = fuzz::ScratchFolder() + "/news_D6D0B9FA.cah";
  const std::string_view bytes = fuzz::BytesOf(data, size);
  fuzz::WriteWholeFile(file, bytes);
  std::optional<std::string> read = web::ReadCacheFile(file);
  Require(read && *read == bytes, "ReadCacheFile gives the file's bytes");

  const bool marked = size >= 2 && bytes.substr(0, 2) == "\xFF\xFE";
  web::SearchAnswer answer;
  answer.sort = u"news";
  answer.query = u"q";
  answer.found = true;
  try {
    answer.results = web::ToResultItems(web::ParseResultCache(bytes));
    answer.related = web::ParseKeywordCache(bytes);
    Require(marked, "a file without the byte-order mark is refused");
  } catch (const platform::Error& error) {
    Require(!marked && error.source() == "CacheFile", "only a file without the mark is refused");
    return 0;
  }
  for (const web::ResultItem& item : answer.results) {
    if (!item.link) continue;
    Require(item.link->starts_with(u"http://") || item.link->starts_with(u"https://"),
            "a link is http or https");
  }

  const web::SearchForm form{{u"news"}, u"news", u"q"};
  const std::string page = web::RenderSearchPage(web::Language::kEnglish, form, &answer);
  const web::SearchAnswer harmless = Harmless(answer);
  Require(Markup(page) == Markup(web::RenderSearchPage(web::Language::kEnglish, form, &harmless)),
          "engine text adds no markup to the search page");

  const nlohmann::json json = nlohmann::json::parse(web::AnswerToJson(answer), nullptr, false);
  Require(!json.is_discarded() && json["results"].size() == answer.results.size() &&
              json["related"].size() == answer.related.size(),
          "the JSON answer parses and holds every item and keyword");
  return 0;
}
