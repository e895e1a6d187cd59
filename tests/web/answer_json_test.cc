/*
 * Checks the JSON writers of answers and errors: AnswerToJson, ProblemToJson and ErrorToJson. The
 * answers are parsed back and checked field by field, including decoded entity references, links
 * made from addresses and the message for an empty answer. AnswerAsTree builds the same document
 * with nlohmann::ordered_json and dumps it, and the streaming test requires AnswerToJson to give
 * identical text for answers full of controls, lone surrogates, every engine failure kind and
 * numbers at the ends of their range. The exact error texts are also pinned.
 */
#include "web/answer_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/text.h"

namespace web {
namespace {

using Json = nlohmann::json;
using namespace std::string_literals;

SearchAnswer HostileAnswer() {
  SearchAnswer answer;
  answer.sort = u"web";
  answer.query = u"中国 \"quoted\"";
  answer.found = true;
  answer.from_earlier_cache = true;
  // Each entry gives title, content, url and engine hits. The first carries entity references, a
  // quote, a backslash and \x01; the second has a javascript: address.
  answer.results = ToResultItems({
      {u"&lt;b&gt;\"T\"\\ \x01", u"C &#20013;", u"x.com/a", {{u"A", 2}, {u"B", 1}}},
      {u"Evil", u"c", u"javascript:alert(1)", {{u"C", 1}}},
  });
  answer.related = {u"相关", u"a\"b"};
  answer.index_words = {u"中国"};
  return answer;
}

TEST(AnswerJsonTest, CarriesEveryPartAsPlainText) {
  Json json = Json::parse(AnswerToJson(HostileAnswer()));
  EXPECT_EQ(json["sort"], "web");
  EXPECT_EQ(json["query"], "中国 \"quoted\"");
  EXPECT_EQ(json["found"], true);
  EXPECT_EQ(json["from_earlier_cache"], true);
  EXPECT_FALSE(json.contains("message"));
  ASSERT_EQ(json["results"].size(), 2u);
  const Json& first = json["results"][0];
  EXPECT_EQ(first["title"], "<b>\"T\"\\ \x01");  // references decoded, then JSON-escaped
  EXPECT_EQ(first["content"], "C 中");
  EXPECT_EQ(first["url"], "x.com/a");
  EXPECT_EQ(first["link"], "http://x.com/a");
  EXPECT_EQ(first["engines"], Json::parse(R"([{"name":"A","position":2},{"name":"B","position":1}])"));
  EXPECT_TRUE(json["results"][1]["link"].is_null());
  EXPECT_EQ(json["related"], Json::parse(R"(["相关","a\"b"])"));
  EXPECT_EQ(json["index_words"], Json::parse(R"(["中国"])"));
}

TEST(AnswerJsonTest, SaysWhyNothingWasFound) {
  SearchAnswer answer;
  answer.sort = u"web";
  answer.query = u"x";
  // A default answer has found false, so message is present and results is an empty array.
  Json json = Json::parse(AnswerToJson(answer));
  EXPECT_EQ(json["found"], false);
  EXPECT_EQ(json["message"], std::string(kNothingFoundMessage));
  EXPECT_TRUE(json["results"].empty());
}

TEST(AnswerJsonTest, ErrorsNameTheLimits) {
  Json json = Json::parse(ProblemToJson(RequestProblem::kQueryTooLong));
  EXPECT_EQ(json["error"], "the query is longer than 100 characters");
  EXPECT_EQ(json["max_query_length"], 100);
  EXPECT_EQ(Json::parse(ErrorToJson("a \"b\""))["error"], "a \"b\"");
}

// How the answer was written before it was streamed: a tree, dumped. The
// streamed text must stay the same, byte for byte.
std::string AnswerAsTree(const SearchAnswer& answer) {
  using Tree = nlohmann::ordered_json;
  // ordered_json keeps keys in insertion order, so the order here fixes the expected text: sort,
  // query, found, from_earlier_cache, message only when nothing was found, results, related,
  // index_words, and engines only when set.
  auto utf8 = [](std::u16string_view text) { return platform::Utf16ToUtf8(text); };
  auto text_list = [&](const std::vector<std::u16string>& texts) {
    Tree list = Tree::array();
    for (const auto& text : texts) list.push_back(utf8(text));
    return list;
  };
  Tree json;
  json["sort"] = utf8(answer.sort);
  json["query"] = utf8(answer.query);
  json["found"] = answer.found;
  json["from_earlier_cache"] = answer.from_earlier_cache;
  if (!answer.found) json["message"] = kNothingFoundMessage;
  Tree results = Tree::array();
  for (const ResultItem& item : answer.results) {
    Tree engines = Tree::array();
    for (const EngineHit& hit : item.engines) {
      engines.push_back(Tree{{"name", utf8(hit.name)}, {"position", hit.position}});
    }
    Tree result;
    result["title"] = utf8(item.title);
    result["content"] = utf8(item.content);
    result["url"] = utf8(item.url);
    result["link"] = item.link ? Tree(utf8(*item.link)) : Tree(nullptr);
    result["engines"] = std::move(engines);
    results.push_back(std::move(result));
  }
  json["results"] = std::move(results);
  json["related"] = text_list(answer.related);
  json["index_words"] = text_list(answer.index_words);
  if (answer.engines) {
    Tree list = Tree::array();
    for (const varnex::EngineOutcome& outcome : *answer.engines) {
      Tree engine;
      engine["name"] = utf8(outcome.name);
      engine["answered"] = outcome.answered;
      engine["ms"] = outcome.ms;
      engine["items"] = outcome.items;
      // failure is written only for an engine that did not answer, status only for kHttpStatus,
      // and suspended_until only when it holds a time.
      if (!outcome.answered) {
        engine["failure"] = std::string(varnex::EngineFailureName(outcome.failure));
      }
      if (outcome.failure == varnex::EngineFailure::kHttpStatus) engine["status"] = outcome.status;
      if (outcome.suspended_until) {
        engine["suspended_until"] = varnex::LocalClockTime(*outcome.suspended_until);
      }
      list.push_back(std::move(engine));
    }
    json["engines"] = std::move(list);
  }
  return json.dump(-1, ' ', false, Tree::error_handler_t::replace);
}

// Every kind of engine outcome, with hostile names.
std::vector<varnex::EngineOutcome> EveryOutcome() {
  // One outcome per failure kind from 0 to kEngineFailureCount - 1, answered only for kNone. ms is
  // kind * 1000 - 1, so kind 0 gives -1; items is 10 when answered, otherwise kind % 3. Names
  // carry a quote, a tab and U+2028.
  std::vector<varnex::EngineOutcome> outcomes;
  for (int kind = 0; kind < varnex::kEngineFailureCount; ++kind) {
    varnex::EngineOutcome outcome;
    outcome.failure = static_cast<varnex::EngineFailure>(kind);
    outcome.answered = outcome.failure == varnex::EngineFailure::kNone;
    outcome.name = u"Engine \"" + platform::Utf8ToUtf16(std::to_string(kind)) + u"\"\t\u2028";
    outcome.ms = kind * 1000 - 1;
    outcome.items = outcome.answered ? 10 : kind % 3;
    if (outcome.failure == varnex::EngineFailure::kHttpStatus) outcome.status = 503;
    if (outcome.failure == varnex::EngineFailure::kSuspended) {
      outcome.suspended_until = std::chrono::system_clock::from_time_t(1700000000);
    }
    outcomes.push_back(outcome);
  }
  // The last outcome pushes ms and items to the extremes of int32.
  varnex::EngineOutcome extremes;  // answered, yet with figures at the ends of their range
  extremes.answered = true;
  extremes.ms = INT32_MAX;
  extremes.items = INT32_MIN;
  outcomes.push_back(extremes);
  return outcomes;
}

TEST(AnswerJsonTest, StreamsTheSameTextAsTheTreeDid) {
  std::vector<SearchAnswer> answers;
  answers.push_back(HostileAnswer());
  answers.emplace_back();  // nothing at all, not even a query

  SearchAnswer controls;
  controls.sort = u"we/b";
  // The s suffix makes a std::u16string of the whole literal, so the leading NUL and the rest are
  // kept rather than ending the text at the first character.
  controls.query = u"\0\x01\x1f\x7f\b\f\n\r\t \u2028\u2029 \\ / \""s;
  controls.found = true;
  std::u16string every_control;
  // Every C0 control from 0 to 0x1F goes into one title.
  for (char16_t c = 0; c < 0x20; ++c) every_control += c;
  // The second title has a valid surrogate pair followed by a lone high surrogate (D83D) and x;
  // its content is a lone low surrogate (DE00). Engines include a name with a comma and an empty
  // name at position 0.
  controls.results = ToResultItems({
      {every_control, u"</script><!-- &amp;amp; &#0; &#xD800; &#128;", u"a.com/\"x\"", {}},
      {u"\U0001F600" + std::u16string(1, char16_t{0xD83D}) + u"x",
       std::u16string(1, char16_t{0xDE00}), u"data:text/html,<b>", {{u"A, B", 7}, {u"", 0}}},
      {u"", u"", u"", {}},
  });
  controls.related = {u"", u"\"", std::u16string(1, char16_t{0xDFFF})};
  controls.engines = EveryOutcome();
  answers.push_back(controls);

  SearchAnswer not_found;
  not_found.sort = u"news";
  not_found.query = u"中国 人";
  not_found.index_words = {u"中国", u"人"};
  // An empty but present engine list must be written as an empty array, unlike the other answers,
  // which leave engines unset and so get no key.
  not_found.engines = std::vector<varnex::EngineOutcome>{};  // an empty list still shows
  answers.push_back(not_found);

  for (const SearchAnswer& answer : answers) {
    EXPECT_EQ(AnswerToJson(answer), AnswerAsTree(answer)) << platform::Utf16ToUtf8(answer.query);
  }
}

TEST(AnswerJsonTest, ErrorsStayTheSameText) {
  // The key order is error, max_query_length, max_sort_length, with no spaces.
  EXPECT_EQ(ProblemToJson(RequestProblem::kQueryTooLong),
            R"({"error":"the query is longer than 100 characters",)"
            R"("max_query_length":100,"max_sort_length":50})");
  // The quote and newline are JSON-escaped, and the invalid byte \xFF becomes U+FFFD (EF BF BD).
  EXPECT_EQ(ErrorToJson("a \"b\"\n\xFF"), "{\"error\":\"a \\\"b\\\"\\n\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace web
