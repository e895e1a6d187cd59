/*
 * Checks that engine summaries built by EngineStats come back the same after EncodeEngineSummaries
 * and then DecodeEngineSummaries, and that decoding a damaged or foreign report returns what it
 * can read without raising.
 */
#include "frontends/engine_summary_codec.h"

#include <gtest/gtest.h>

namespace varnex {
namespace {

TEST(EngineSummaryCodecTest, ReadsBackWhatItWrote) {
  EngineStats stats;
  EngineOutcome answered;
  answered.sort = u"新闻";
  answered.name = u"Alpha \"A\"";
  answered.answered = true;
  answered.ms = 140;
  answered.items = 7;
  stats.Record(answered);
  EngineOutcome failed = answered;
  failed.answered = false;
  failed.failure = EngineFailure::kTimeout;
  failed.ms = 5000;
  stats.Record(failed);

  // Both outcomes have the same Sort and name, so they fold into one summary: 2 requests, 1
  // answer, and seconds_sum of 0.140 + 5.000 = 5.14.
  const std::vector<EngineSummary> written = stats.Summaries();
  const std::vector<EngineSummary> read = DecodeEngineSummaries(EncodeEngineSummaries(written));
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].sort, u"新闻");
  EXPECT_EQ(read[0].name, u"Alpha \"A\"");
  EXPECT_EQ(read[0].requests, 2);
  EXPECT_EQ(read[0].answers, 1);
  EXPECT_EQ(read[0].failures, written[0].failures);
  EXPECT_EQ(read[0].seconds_buckets, written[0].seconds_buckets);
  EXPECT_DOUBLE_EQ(read[0].seconds_sum, 5.14);
  EXPECT_EQ(read[0].items_buckets, written[0].items_buckets);
  EXPECT_EQ(read[0].recent_ms, std::vector<int32_t>{140});
}

// A report of another version, or damaged: what can be read, and nothing
// raised.
TEST(EngineSummaryCodecTest, TakesWhatItCanOfABadReport) {
  // None of these gives a summary: empty or broken text, null, an object where a list belongs, and
  // list entries that are not objects, have a name that is not a string, or have no name.
  for (const char* text :
       {"", "{", "null", "{\"name\": \"A\"}", "[1, \"A\", {\"name\": 5}, {\"sort\": \"web\"}]"}) {
    EXPECT_TRUE(DecodeEngineSummaries(text).empty()) << text;
  }
  const std::vector<EngineSummary> odd = DecodeEngineSummaries(
      R"([{"name": "A", "requests": -4, "answers": "many", "failures": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12],
           "recent_ms": [1, -2, 3.5, 4294967296, 5], "seconds": [1], "items_sum": -1}])");
  ASSERT_EQ(odd.size(), 1u);
  // Negative or non-numeric counts read as 0, and recent_ms keeps only values that are whole,
  // non-negative and within int32, which here are 1 and 5.
  EXPECT_EQ(odd[0].requests, 0);
  EXPECT_EQ(odd[0].answers, 0);
  EXPECT_EQ(odd[0].failures[static_cast<size_t>(EngineFailure::kOther)], 10);
  EXPECT_EQ(odd[0].recent_ms, (std::vector<int32_t>{1, 5}));
  EXPECT_EQ(odd[0].seconds_buckets[0], 1);
  EXPECT_EQ(odd[0].items_sum, 0);
}

}  // namespace
}  // namespace varnex
