/*
 * Checks the text helpers used to put engine text into pages: decoding character references, HTML
 * escaping, the two combined, and percent-encoding of query values. Each test compares fixed
 * inputs with exact outputs, with UTF-16 and UTF-8 conversions done by platform text helpers.
 */
#include "web/html_text.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"

namespace web {
namespace {

// Each input is decoded exactly once. Code points that are invalid or too large become U+FFFD.
// Malformed references stay exactly as written.
TEST(HtmlTextTest, DecodesTheReferencesEnginesWrite) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"a &amp; b", "a & b"},
      {"&quot;x&quot; &lt;b&gt; &apos;", "\"x\" <b> '"},
      {"&#20013;&#x56FD;&#X56fd;", "中国国"},
      {"&#20013 and &#x4E2D", "中 and 中"},          // numeric without ";"
      {"&amp;lt;", "&lt;"},                            // decoded once only
      {"&nbsp;&copy;&hellip;&mdash;", "\u00A0©…—"},
      {"&unknown; &amp &;", "&unknown; &amp &;"},      // named needs ";" and a known name
      {"&#0; &#xD800; &#x110000; &#99999999999;", "\uFFFD \uFFFD \uFFFD \uFFFD"},
      {"&#150;&#128;", "\u2013\u20AC"},                // Windows-1252 range, as browsers read it
      {"&#x1F600;", "\U0001F600"},                     // beyond the BMP: a surrogate pair
      {"&#; &#x; & # ;", "&#; &#x; & # ;"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::Utf16ToUtf8(DecodeCharacterReferences(platform::Utf8ToUtf16(c.in))), c.out)
        << c.in;
  }
}

// Quotes and apostrophes are escaped as well as angle brackets and ampersands, so output is safe
// inside attributes. A NUL becomes U+FFFD and non-ASCII text is left alone.
TEST(HtmlTextTest, EscapesEverythingThatCouldBecomeMarkup) {
  EXPECT_EQ(EscapeHtml("<script>alert('x')</script>"),
            "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;");
  EXPECT_EQ(EscapeHtml("\" onerror=\"x & y"), "&quot; onerror=&quot;x &amp; y");
  EXPECT_EQ(EscapeHtml(std::string("a\0b", 3)), "a\uFFFDb");
  EXPECT_EQ(EscapeHtml("中文"), "中文");
}

// Decoding comes first and escaping second, so an "&amp;" in the input comes out as "&amp;" again,
// never as a bare "&".
TEST(HtmlTextTest, EngineTextIsDecodedThenEscaped) {
  // A reference that decodes to markup must still arrive as text.
  EXPECT_EQ(EngineTextToHtml(u"&lt;script&gt;alert(1)&lt;/script&gt;"),
            "&lt;script&gt;alert(1)&lt;/script&gt;");
  EXPECT_EQ(EngineTextToHtml(u"<img src=x onerror=alert(1)//"),
            "&lt;img src=x onerror=alert(1)//");
  EXPECT_EQ(EngineTextToHtml(u"Tom &amp; Jerry &#20013;"), "Tom &amp; Jerry 中");
}

// Only unreserved ASCII is left as it is. Everything else is encoded byte by byte from UTF-8, in
// upper-case hex.
TEST(HtmlTextTest, PercentEncodesQueryValues) {
  EXPECT_EQ(PercentEncode("a b&c=d/中"), "a%20b%26c%3Dd%2F%E4%B8%AD");
  EXPECT_EQ(PercentEncode("AZaz09-._~"), "AZaz09-._~");
}

}  // namespace
}  // namespace web
