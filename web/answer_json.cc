/*
 * Builds the JSON bodies of /api/search with a JsonWriter: the full answer, a request problem with
 * the length limits, or a bare error message. AnswerToJson reserves an estimated size, then writes
 * the top-level fields, the results, the two text lists and, when present, the per-engine
 * outcomes. Each helper opens and closes its own array, so the writer's nesting stays balanced
 * between calls.
 */
#include "web/answer_json.h"

#include "web/json_writer.h"

namespace web {
namespace {

void WriteTextList(std::string_view key, const std::vector<std::u16string>& texts,
                   JsonWriter& json) {
  json.Key(key).BeginArray();
  for (const auto& text : texts) json.String(text);
  json.EndArray();
}

void WriteResults(const std::vector<ResultItem>& results, JsonWriter& json) {
  json.Key("results").BeginArray();
  for (const ResultItem& item : results) {
    json.BeginObject();
    json.Key("title").String(item.title);
    json.Key("content").String(item.content);
    json.Key("url").String(item.url);
    if (item.link) {
      json.Key("link").String(*item.link);
    } else {
      json.Key("link").Null();
    }
    json.Key("engines").BeginArray();
    for (const EngineHit& hit : item.engines) {
      json.BeginObject();
      json.Key("name").String(hit.name);
      json.Key("position").Int(hit.position);
      json.EndObject();
    }
    json.EndArray();
    json.EndObject();
  }
  json.EndArray();
}

void WriteEngineOutcomes(const std::vector<varnex::EngineOutcome>& outcomes, JsonWriter& json) {
  json.Key("engines").BeginArray();
  for (const varnex::EngineOutcome& outcome : outcomes) {
    json.BeginObject();
    json.Key("name").String(outcome.name);
    json.Key("answered").Bool(outcome.answered);
    json.Key("ms").Int(outcome.ms);
    json.Key("items").Int(outcome.items);
    // failure is written only for an engine that did not answer, and status only when the failure
    // is an HTTP status. suspended_until is written whenever it is set, in local clock form.
    if (!outcome.answered) json.Key("failure").String(varnex::EngineFailureName(outcome.failure));
    if (outcome.failure == varnex::EngineFailure::kHttpStatus) {
      json.Key("status").Int(outcome.status);
    }
    if (outcome.suspended_until) {
      json.Key("suspended_until").String(varnex::LocalClockTime(*outcome.suspended_until));
    }
    json.EndObject();
  }
  json.EndArray();
}

// Room for the answer's text, so that the output grows once or twice at most.
size_t ExpectedSize(const SearchAnswer& answer) {
  // Worked example: one result with a 10-unit title, 50-unit content, 20-unit URL and 2 engines
  // adds 96+10+50+40+64 = 260, for 516 units in all. The function returns 516 + 258 = 774 bytes.
  size_t units = 256;
  for (const ResultItem& item : answer.results) {
    units += 96 + item.title.size() + item.content.size() + 2 * item.url.size() +
             32 * item.engines.size();
  }
  return units + units / 2;  // most text is not ASCII: two or three bytes a unit
}

}  // namespace

std::string AnswerToJson(const SearchAnswer& answer) {
  JsonWriter json;
  json.Reserve(ExpectedSize(answer));
  json.BeginObject();
  json.Key("sort").String(answer.sort);
  json.Key("query").String(answer.query);
  json.Key("found").Bool(answer.found);
  json.Key("from_earlier_cache").Bool(answer.from_earlier_cache);
  // The message sits between the flags and the results, and only when found is false.
  if (!answer.found) json.Key("message").String(kNothingFoundMessage);
  WriteResults(answer.results, json);
  WriteTextList("related", answer.related, json);
  WriteTextList("index_words", answer.index_words, json);
  if (answer.engines) WriteEngineOutcomes(*answer.engines, json);
  json.EndObject();
  return json.Take();
}

std::string ProblemToJson(RequestProblem problem) {
  JsonWriter json;
  json.BeginObject();
  json.Key("error").String(DescribeProblem(problem));
  // Both limits are sent with every problem, whatever its kind.
  json.Key("max_query_length").Int(static_cast<int64_t>(kMaxQueryLength));
  json.Key("max_sort_length").Int(static_cast<int64_t>(kMaxSortLength));
  json.EndObject();
  return json.Take();
}

std::string ErrorToJson(std::string_view message) {
  JsonWriter json;
  json.BeginObject();
  json.Key("error").String(message);
  json.EndObject();
  return json.Take();
}

}  // namespace web
