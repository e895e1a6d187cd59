#include "web/answer_json.h"

#include <nlohmann/json.hpp>

#include "platform/text.h"

namespace web {
namespace {

using Json = nlohmann::ordered_json;

std::string Utf8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

Json TextList(const std::vector<std::u16string>& texts) {
  Json list = Json::array();
  for (const auto& text : texts) list.push_back(Utf8(text));
  return list;
}

// Invalid UTF-8 cannot occur (every text comes from UTF-16), but a dump
// must never throw on a page.
std::string Dump(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json EngineOutcomesJson(const std::vector<varnex::EngineOutcome>& outcomes) {
  Json list = Json::array();
  for (const varnex::EngineOutcome& outcome : outcomes) {
    Json engine;
    engine["name"] = Utf8(outcome.name);
    engine["answered"] = outcome.answered;
    engine["ms"] = outcome.ms;
    engine["items"] = outcome.items;
    if (!outcome.answered) engine["failure"] = std::string(varnex::EngineFailureName(outcome.failure));
    if (outcome.failure == varnex::EngineFailure::kHttpStatus) engine["status"] = outcome.status;
    if (outcome.suspended_until) engine["suspended_until"] = varnex::LocalClockTime(*outcome.suspended_until);
    list.push_back(std::move(engine));
  }
  return list;
}

}  // namespace

std::string AnswerToJson(const SearchAnswer& answer) {
  Json json;
  json["sort"] = Utf8(answer.sort);
  json["query"] = Utf8(answer.query);
  json["found"] = answer.found;
  json["from_earlier_cache"] = answer.from_earlier_cache;
  if (!answer.found) json["message"] = kNothingFoundMessage;
  Json results = Json::array();
  for (const ResultItem& item : answer.results) {
    Json engines = Json::array();
    for (const EngineHit& hit : item.engines) {
      engines.push_back(Json{{"name", Utf8(hit.name)}, {"position", hit.position}});
    }
    Json result;
    result["title"] = Utf8(item.title);
    result["content"] = Utf8(item.content);
    result["url"] = Utf8(item.url);
    result["link"] = item.link ? Json(Utf8(*item.link)) : Json(nullptr);
    result["engines"] = std::move(engines);
    results.push_back(std::move(result));
  }
  json["results"] = std::move(results);
  json["related"] = TextList(answer.related);
  json["index_words"] = TextList(answer.index_words);
  if (answer.engines) json["engines"] = EngineOutcomesJson(*answer.engines);
  return Dump(json);
}

std::string ProblemToJson(RequestProblem problem) {
  Json json;
  json["error"] = DescribeProblem(problem);
  json["max_query_length"] = kMaxQueryLength;
  json["max_sort_length"] = kMaxSortLength;
  return Dump(json);
}

std::string ErrorToJson(std::string_view message) {
  Json json;
  json["error"] = std::string(message);
  return Dump(json);
}

}  // namespace web
