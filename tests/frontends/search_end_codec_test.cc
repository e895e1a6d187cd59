/*
 * Round-trip tests of the search-end codec: EncodeSearchEnd turns a SearchEndMessage into bytes
 * and DecodeSearchEnd reads them back, giving an empty result for malformed bytes. Found builds
 * one full message, and each test varies it, encodes, decodes and compares field by field. The
 * malformed cases show the framing: a "varnex-search-end 1" header, then named fields, each a byte
 * length on its own line followed by the value and a line end.
 */
#include "frontends/search_end_codec.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace varnex {
namespace {

// The baseline message each test starts from; its texts hold line ends and digits so that a
// length-based framing, not line splitting, is exercised.
SearchEndMessage Found() {
  SearchEndMessage message;
  message.request_line = "web{k}中国";
  message.end.kind = SearchEnd::Kind::kDone;
  message.end.outcome.engines = 3;
  message.end.outcome.cached = true;
  // Line ends and digits in the texts must not confuse the framing.
  message.end.outcome.result_text = u"http://a/1\t标题\r\n12 34\n\r\n";
  message.end.outcome.keyword_text = u"中国\r\n";
  return message;
}

TEST(SearchEndCodecTest, EveryKindAndTextComesBackAsSent) {
  for (auto kind : {SearchEnd::Kind::kDone, SearchEnd::Kind::kFailed,
                    SearchEnd::Kind::kAbandoned, SearchEnd::Kind::kUnreachable}) {
    SearchEndMessage sent = Found();
    sent.end.kind = kind;
    // Only the failed kind carries an error, and that error holds a line end of its own; the other
    // kinds check that an empty error survives.
    sent.end.error = kind == SearchEnd::Kind::kFailed ? "catalogue (1001): gone\nreally" : "";
    auto read = DecodeSearchEnd(EncodeSearchEnd(sent));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->request_line, sent.request_line);
    EXPECT_EQ(read->end.kind, kind);
    EXPECT_EQ(read->end.error, sent.end.error);
    EXPECT_EQ(read->end.outcome.engines, 3);
    EXPECT_TRUE(read->end.outcome.cached);
    EXPECT_EQ(read->end.outcome.result_text, sent.end.outcome.result_text);
    EXPECT_EQ(read->end.outcome.keyword_text, sent.end.outcome.keyword_text);
  }
}

// How each engine did travels too, names with line ends and all.
TEST(SearchEndCodecTest, EngineOutcomesComeBackAsSent) {
  SearchEndMessage sent = Found();
  EngineOutcome answered{u"Alpha", true, 120, 10, EngineFailure::kNone, 0, std::nullopt, u""};
  EngineOutcome refused{u"Be\nta 2", false, 3, 0, EngineFailure::kHttpStatus, 503, std::nullopt, u""};
  EngineOutcome suspended{u"Gamma", false, 0, 0, EngineFailure::kSuspended, 0,
                          std::chrono::system_clock::time_point(std::chrono::milliseconds(1766000000123)), u""};
  sent.end.outcome.engine_outcomes = {answered, refused, suspended};
  auto read = DecodeSearchEnd(EncodeSearchEnd(sent));
  ASSERT_TRUE(read);
  const auto& outcomes = read->end.outcome.engine_outcomes;
  ASSERT_EQ(outcomes.size(), 3u);
  for (size_t i = 0; i < outcomes.size(); ++i) {
    const EngineOutcome& want = sent.end.outcome.engine_outcomes[i];
    EXPECT_EQ(outcomes[i].name, want.name);
    EXPECT_EQ(outcomes[i].answered, want.answered);
    EXPECT_EQ(outcomes[i].ms, want.ms);
    EXPECT_EQ(outcomes[i].items, want.items);
    EXPECT_EQ(outcomes[i].failure, want.failure);
    EXPECT_EQ(outcomes[i].status, want.status);
    EXPECT_EQ(outcomes[i].suspended_until, want.suspended_until);
  }
}

TEST(SearchEndCodecTest, FieldsItDoesNotKnowAreSkipped) {
  std::string bytes = EncodeSearchEnd(Found());
  // An unknown field name with a valid length of 5 covering "a b c" and a line end, appended after
  // a complete message.
  bytes += "engine-outcomes 5\na b c\n";
  auto read = DecodeSearchEnd(bytes);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->request_line, "web{k}中国");
}

TEST(SearchEndCodecTest, MalformedMessagesGiveNothing) {
  const std::string good = EncodeSearchEnd(Found());
  const std::string cases[] = {
      "",
      "hello",
      "varnex-search-end 2\nrequest 3\nabc\nkind 4\ndone\n",  // another version
      "varnex-search-end 1\nkind 4\ndone\n",                  // no request
      "varnex-search-end 1\nrequest 3\nabc\nkind 4\nwhat\n",  // unknown kind
      "varnex-search-end 1\nrequest 9\nabc\n",                // length past the end
      "varnex-search-end 1\nrequest x\nabc\n",                // length not a number
      "varnex-search-end 1\nrequest 2\nabc\n",                // no line end after the value
      good.substr(0, good.size() - 1),                        // cut short
  };
  for (const auto& bytes : cases) {
    // Streaming the bytes names the case that decoded when it should not have.
    EXPECT_FALSE(DecodeSearchEnd(bytes)) << bytes;
  }
}

}  // namespace
}  // namespace varnex
