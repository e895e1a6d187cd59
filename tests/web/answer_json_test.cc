#include "web/answer_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace web {
namespace {

using Json = nlohmann::json;

SearchAnswer HostileAnswer() {
  SearchAnswer answer;
  answer.sort = u"web";
  answer.query = u"中国 \"quoted\"";
  answer.found = true;
  answer.from_earlier_cache = true;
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

}  // namespace
}  // namespace web
