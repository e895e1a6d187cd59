// The argument reader and the value rules that every command-line program
// shares: what is an option, a flag or a text, and how numbers, ages and
// byte counts are read.
#include "tools/command_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "platform/error.h"

namespace tools {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The second field names an option's value; "--once" has none, so it is a flag that takes no value
// at all, and the tests below show "--once=yes" refused as an unknown option.
constexpr Option kOptions[] = {
    {"--cache", "DIR", "the cache folder"},
    {"--jobs", "N", "searches at once"},
    {"--once", "", "one pass"},
};

// The usage Error's description that `call` raises; "" when it does not.
template <class F>
std::string UsageFailure(F call) {
  // Only platform::Error is caught; any other exception passes through and fails the test. A
  // failure must carry kInvalidArgument and the source "usage". Returning "" when nothing is
  // thrown makes a missing failure show up as a mismatch against the expected message.
  try {
    call();
  } catch (const platform::Error& error) {
    EXPECT_EQ(error.number(), platform::kInvalidArgument);
    EXPECT_EQ(error.source(), "usage");
    return error.description();
  }
  return "";
}

// Each case is checked three ways: the last --cache value, the --once flag and the positional
// texts in their order. "--cache=" gives an empty value, which reads the same as the "" default
// here.
TEST(CommandLineTest, ReadsOptionsFlagsAndTexts) {
  struct Case {
    std::vector<std::string> args;
    std::string cache;  // "" when not given
    bool once;
    std::vector<std::string> positional;
  };
  const Case cases[] = {
      {{"--cache", "c", "web", "中国"}, "c", false, {"web", "中国"}},
      {{"web", "--cache=c", "--once", "中国"}, "c", true, {"web", "中国"}},
      // A text that begins with one "-" stays a text; so does anything after "--".
      {{"web", "-x", "-中国", "-5", "-"}, "", false, {"web", "-x", "-中国", "-5", "-"}},
      {{"--cache", "a", "--", "--once", "--cache"}, "a", false, {"--once", "--cache"}},
      // The last of an option given twice counts; a value may begin with "-".
      {{"--cache", "a", "--cache", "-b"}, "-b", false, {}},
      {{"--cache="}, "", false, {}},
  };
  // Failures are labelled with the first argument to tell the cases apart.
  for (const Case& c : cases) {
    const CommandLine line(c.args, kOptions);
    EXPECT_EQ(line.ValueOr("--cache", ""), c.cache) << c.args.front();
    EXPECT_EQ(line.Has("--once"), c.once) << c.args.front();
    EXPECT_THAT(line.positional(), ElementsAreArray(c.positional)) << c.args.front();
  }
}

// Values keeps both the "--cache a" and "--cache=b" forms in command-line order, with a positional
// text between them. ValueOr takes the last of those values. A flag that was never given has no
// values.
TEST(CommandLineTest, RepeatedOptionsKeepEveryValue) {
  const CommandLine line({"--cache", "a", "--cache=b", "x", "--cache", "c"}, kOptions);
  EXPECT_THAT(line.Values("--cache"), ElementsAre("a", "b", "c"));
  EXPECT_EQ(line.ValueOr("--cache", ""), "c");
  EXPECT_THAT(line.Values("--once"), ElementsAre());
}

// The unknown-option message names the option without its "=value" part. An option that ends the
// command line has no value to take. ExpectPositional(2, 2, ...) with three texts fails with
// "usage: " before the given usage text.
TEST(CommandLineTest, RefusesUnknownOptionsAndMissingValues) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"--once=yes"}, "unknown option --once"},
      {{"web", "--cache"}, "--cache needs a value"},
  };
  // An init-capture renames args, because a structured binding cannot be captured directly before
  // C++20.
  for (const auto& [args, message] : cases) {
    EXPECT_EQ(UsageFailure([&arguments = args] { CommandLine(arguments, kOptions); }), message);
  }
  const CommandLine line({"a", "b", "c"}, kOptions);
  EXPECT_EQ(UsageFailure([&] { line.ExpectPositional(2, 2, "prog SORT KEYWORD"); }),
            "usage: prog SORT KEYWORD");
}

// Leading zeros are read ("0007" gives 7), and a minus sign is read when the range allows it
// ("-2147483648" gives INT_MIN). A plus sign, spaces, trailing letters, exponents, overflow and
// values out of range all get the same message, which quotes the range and the text.
TEST(CommandLineTest, IntegersHaveOneRule) {
  for (const auto& [text, value] : std::vector<std::pair<std::string, int>>{
           {"1", 1}, {"4096", 4096}, {"0007", 7}}) {
    EXPECT_EQ(ParseInteger("--jobs", text, 1, 4096), value) << text;
  }
  EXPECT_EQ(ParseInteger("ENGINE_ID", "-2147483648", INT_MIN, INT_MAX), INT_MIN);
  for (const std::string text : {"0", "4097", "", " 5", "+5", "5x", "1e3", "99999999999", "-1"}) {
    EXPECT_EQ(UsageFailure([&] { ParseInteger("--jobs", text, 1, 4096); }),
              "--jobs needs a whole number from 1 to 4096, not \"" + text + "\"");
  }
  // IntegerOr applies the ParseInteger rule to the option's value, or returns the default (256)
  // when the option is absent.
  const CommandLine line({"--jobs", "12"}, kOptions);
  EXPECT_EQ(line.IntegerOr("--jobs", 256, 1, 4096), 12);
  EXPECT_EQ(CommandLine({}, kOptions).IntegerOr("--jobs", 256, 1, 4096), 256);
}

// Ages are in seconds: a bare number is seconds, "m" multiplies by 60 and "d" by 86400, so 30m
// gives 1800. Byte counts use powers of 1024: 512K gives 524288. An age past the cap gets its own
// message, but an overflowing byte count ("99999999999T") gets the format message.
TEST(CommandLineTest, AgesAndByteCounts) {
  EXPECT_EQ(ParseAge("--older-than", "90").count(), 90);
  EXPECT_EQ(ParseAge("--older-than", "30m").count(), 1800);
  EXPECT_EQ(ParseAge("--older-than", "7d").count(), 7 * 86400);
  EXPECT_EQ(ParseByteCount("--max-bytes", "512K"), 512u * 1024);
  EXPECT_EQ(ParseByteCount("--max-bytes", "2G"), 2ull << 30);
  for (const std::string text : {"7w", "", "m", "5mm", "-1"}) {
    EXPECT_EQ(UsageFailure([&] { ParseAge("--older-than", text); }),
              "--older-than needs an age such as 90 (seconds), 30m, 12h or 7d, not \"" + text + "\"");
  }
  EXPECT_EQ(UsageFailure([&] { ParseAge("--older-than", "36501d"); }),
            "--older-than needs an age of at most 100 years, not \"36501d\"");
  using std::chrono::milliseconds;
  // The result is in milliseconds. A bare number or "s" means seconds and "ms" means milliseconds.
  // Minutes, fractions, mixed units, signs and spaces fail on format. "0ms", "6s" (6000), "5001ms"
  // and an overflowing "99999999999999999s" fail on range against the 1ms to 5000ms bounds passed
  // in.
  EXPECT_EQ(ParseDuration("--engine-timeout", "2", milliseconds(1), milliseconds(5000)).count(), 2000);
  EXPECT_EQ(ParseDuration("--engine-timeout", "2s", milliseconds(1), milliseconds(5000)).count(), 2000);
  EXPECT_EQ(ParseDuration("--engine-timeout", "1500ms", milliseconds(1), milliseconds(5000)).count(), 1500);
  for (const std::string text : {"", "ms", "s", "2m", "1.5s", "2sms", "-1s", "2 s"}) {
    EXPECT_EQ(UsageFailure([&] { ParseDuration("--engine-timeout", text, milliseconds(1), milliseconds(5000)); }),
              "--engine-timeout needs a time such as 2 (seconds), 2s or 1500ms, not \"" + text + "\"");
  }
  for (const std::string text : {"0ms", "6s", "5001ms", "99999999999999999s"}) {
    EXPECT_EQ(UsageFailure([&] { ParseDuration("--engine-timeout", text, milliseconds(1), milliseconds(5000)); }),
              "--engine-timeout needs a time from 1ms to 5000ms, not \"" + text + "\"");
  }
  EXPECT_EQ(UsageFailure([&] { ParseByteCount("--max-bytes", "99999999999T"); }),
            "--max-bytes needs a number of bytes such as 1048576, 512K, 100M or 2G, not \"99999999999T\"");
}

// Lines are indented by two spaces, and descriptions line up two spaces past the widest
// option-and-value column, which is "--cache DIR" at 11 characters, so 13 in all. A flag shows
// only its name.
TEST(CommandLineTest, HelpListsEveryOptionWithItsValue) {
  EXPECT_EQ(OptionsHelp(kOptions),
            "  --cache DIR  the cache folder\n"
            "  --jobs N     searches at once\n"
            "  --once       one pass\n");
}

}  // namespace
}  // namespace tools
