#include "web/json_writer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "platform/text.h"

namespace web {
namespace {

using Json = nlohmann::ordered_json;

std::string Dump(const Json& json) {
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string Written(std::u16string_view text) {
  JsonWriter json;
  json.String(text);
  return json.Take();
}

std::string Written(std::string_view utf8) {
  JsonWriter json;
  json.String(utf8);
  return json.Take();
}

// Every string is written as nlohmann's dump writes it: the escapes, the
// characters left alone, and what becomes of unpaired surrogates.
TEST(JsonWriterTest, WritesUtf16TextAsNlohmannDumps) {
  std::u16string every_ascii;
  for (char16_t c = 0; c < 0x80; ++c) every_ascii += c;
  std::u16string long_mix;  // longer than any buffer, in pieces of every width
  for (int i = 0; i < 300; ++i) long_mix += u"a中\x01\U0001F600\"";
  const std::u16string cases[] = {
      u"",
      every_ascii,
      long_mix,
      u"quote \" backslash \\ slash / </script>",
      u"line\u2028para\u2029 bom\uFEFF nonchar\uFFFF del\u007F c1\u0085",
      u"中文 ÄÖ €",
      u"\U0001F600 emoji, \U0010FFFF last",
      std::u16string(u"nul \0 inside", 12),
      std::u16string(1, char16_t{0xD800}) + u"lone lead",
      u"lone trail" + std::u16string(1, char16_t{0xDC00}),
      std::u16string{char16_t{0xDC00}, char16_t{0xD800}},  // reversed pair
      std::u16string(1, char16_t{0xDBFF}),                 // lead at the very end
  };
  for (const std::u16string& text : cases) {
    EXPECT_EQ(Written(text), Dump(platform::Utf16ToUtf8(text))) << platform::Utf16ToUtf8(text);
  }
}

TEST(JsonWriterTest, WritesUtf8TextAsNlohmannDumpsEvenWhenInvalid) {
  const std::string cases[] = {
      "plain",
      "tab\tcr\rff\fbs\b \x01\x1f\x7f \"\\/",
      "中文 \xE2\x80\xA8",
      "\xC3",              // cut off
      "a\xE4\xB8z",        // cut off inside
      "\xC0\x80",          // overlong NUL
      "\xED\xA0\x80",      // a surrogate
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\x80\xBF lone continuations",
      "\xFF\xFE",
  };
  for (const std::string& text : cases) EXPECT_EQ(Written(text), Dump(text)) << text;
}

TEST(JsonWriterTest, PutsSeparatorsBetweenNestedValues) {
  JsonWriter json;
  json.BeginObject();
  json.Key("a");
  json.BeginArray();
  json.Int(-9223372036854775807 - 1);
  json.BeginObject();
  json.EndObject();
  json.BeginArray();
  json.EndArray();
  json.Null();
  json.Bool(false);
  json.EndArray();
  json.Key("k\"ey");
  json.Bool(true);
  json.EndObject();
  EXPECT_EQ(json.Take(), R"({"a":[-9223372036854775808,{},[],null,false],"k\"ey":true})");
  json.BeginArray();  // starts over after Take
  json.Int(1);
  json.EndArray();
  EXPECT_EQ(json.Take(), "[1]");
}

}  // namespace
}  // namespace web
