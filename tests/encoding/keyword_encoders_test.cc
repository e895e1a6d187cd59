#include "encoding/keyword_encoders.h"

#include <gtest/gtest.h>

#include "platform/text.h"

namespace varnex {
namespace {

struct EncodeCase {
  std::u16string keyword;
  std::u16string utf8;
  std::u16string gb2312;
  std::u16string big5;
};

TEST(KeywordEncodersTest, ThreeForms) {
  const EncodeCase cases[] = {
      {u"中a", u"%E4%B8%ADa", u"%D6%D0%61", u"%A4%A4%61"},
      {u"a b", u"a b", u"%61%20%62", u"%61%20%62"},
      {u"", u"", u"", u""},
      {u"\t", u"%09", u"%09", u"%09"},
      {u"中文 ab", u"%E4%B8%AD%E6%96%87 ab", u"%D6%D0%CE%C4%20%61%62", u"%A4%A4%A4%E5%20%61%62"},
      {u"测试", u"%E6%B5%8B%E8%AF%95", u"%B2%E2%CA%D4", u"%3F%3F"},  // simplified: not in Big5
      {u"測試", u"%E6%B8%AC%E8%A9%A6", u"%9C%79%D4%87", u"%B4%FA%B8%D5"},
      // What would change the URL around the keyword is escaped in every form.
      {u"&+#?=%;", u"%26%2B%23%3F%3D%25%3B", u"%26%2B%23%3F%3D%25%3B", u"%26%2B%23%3F%3D%25%3B"},
      {u"-._~!$'()*,/:@[]", u"-._~!$'()*,/:@[]", u"%2D%2E%5F%7E%21%24%27%28%29%2A%2C%2F%3A%40%5B%5D",
       u"%2D%2E%5F%7E%21%24%27%28%29%2A%2C%2F%3A%40%5B%5D"},
      {u"é", u"%C3%A9", u"%A8%A6", u"%3F"},
      {u"\x0E01", u"%E0%B8%81", u"%3F", u"%3F"},
      // A character above U+FFFF is one four-byte UTF-8 sequence, not one
      // per surrogate; a lone surrogate is U+FFFD.
      {u"\U0001F600", u"%F0%9F%98%80", u"%3F%3F", u"%3F%3F"},
      {u"a\U00010348b", u"a%F0%90%8D%88b", u"%61%3F%3F%62", u"%61%3F%3F%62"},
      {std::u16string(u"\xD83D") + u"x", u"%EF%BF%BDx", u"%3F%78", u"%3F%78"},
      {std::u16string(u"\xDE00"), u"%EF%BF%BD", u"%3F", u"%3F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.keyword));
    EXPECT_EQ(EncodeUtf8(c.keyword), c.utf8);
    EXPECT_EQ(EncodeGb2312(c.keyword), c.gb2312);
    EXPECT_EQ(EncodeBig5(c.keyword), c.big5);
  }
}

// An ISO-8859-1 keyword stays one value of the URL: what would end it, add
// a parameter, start the fragment or read as a space is escaped; a character
// Latin-1 holds goes as its byte, one it cannot hold as UTF-8; the rest of
// ASCII goes as it is.
TEST(KeywordEncodersTest, Iso88591EscapesOnlyWhatChangesTheUrl) {
  struct Case {
    std::u16string keyword;
    std::u16string form;
  };
  const Case cases[] = {
      {u"", u""},
      {u"abc XYZ 09", u"abc%20XYZ%2009"},
      {u"a&injected=1#", u"a%26injected%3D1%23"},
      {u"100%", u"100%25"},
      {u"%41", u"%2541"},
      {u"c++?", u"c%2B%2B%3F"},
      {u"a;b", u"a%3Bb"},
      {std::u16string(u"\0\t\r\n\x1F\x7F", 6), u"%00%09%0D%0A%1F%7F"},
      {u"café 中国", u"caf%E9%20%E4%B8%AD%E5%9B%BD"},
      {u"\u00A0\u00FF\u0080", u"%A0%FF%80"},
      {u"\u0100\U0001F600", u"%C4%80%F0%9F%98%80"},
      {u"-._~!$'()*,/:@[]\"<>\\^`{|}", u"-._~!$'()*,/:@[]\"<>\\^`{|}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.keyword));
    EXPECT_EQ(EncodeIso88591(c.keyword), c.form);
    EXPECT_EQ(KeywordForm(u"iso-8859-1", c.keyword), c.form);
  }
  EXPECT_EQ(FillKeyword(u"http://e/?q=[keyword]&lang=en",
                        KeywordForm(u"iso-8859-1", u"a&lang=xx#")),
            u"http://e/?q=a%26lang%3Dxx%23&lang=en");
}

TEST(KeywordEncodersTest, FormByCharset) {
  EXPECT_EQ(KeywordForm(u"utf-8", u"中国"), u"%E4%B8%AD%E5%9B%BD");
  EXPECT_EQ(KeywordForm(u"gb2312", u"中国"), u"%D6%D0%B9%FA");
  EXPECT_EQ(KeywordForm(u"big5", u"中"), u"%A4%A4");
  EXPECT_EQ(KeywordForm(u"iso-8859-1", u"中国"), u"%E4%B8%AD%E5%9B%BD");
  for (const char16_t* other : {u"UTF-8", u"gbk", u"", u" utf-8", u"Big5"}) {
    EXPECT_EQ(KeywordForm(other, u"中国"), u"") << platform::Utf16ToUtf8(other);
  }
}

TEST(KeywordEncodersTest, FillKeywordReplacesEveryExactPlaceholder) {
  EXPECT_EQ(FillKeyword(u"http://e/?q=[keyword]&r=[keyword]", u"X"), u"http://e/?q=X&r=X");
  EXPECT_EQ(FillKeyword(u"http://e/?q=[Keyword]", u"X"), u"http://e/?q=[Keyword]");
  EXPECT_EQ(FillKeyword(u"http://e/?q=[keyword]", u""), u"http://e/?q=");
  EXPECT_EQ(FillKeyword(u"[keyword][keyword]", u"[keyword]"), u"[keyword][keyword]");
}

// In the path (before "?" or "#"), "/", "\" and "." of every form are
// escaped, so that a keyword cannot climb out of its segment; in the query
// and the fragment they go as the form has them.
TEST(KeywordEncodersTest, PathPlaceholderKeepsTheKeywordOneSegment) {
  struct Case {
    std::u16string url_template;
    std::u16string charset;
    std::u16string keyword;
    std::u16string url;
  };
  const Case cases[] = {
      {u"http://e/s/[keyword]/end", u"utf-8", u"../../etc", u"http://e/s/%2E%2E%2F%2E%2E%2Fetc/end"},
      {u"http://e/s/[keyword]/end", u"iso-8859-1", u"..\\x", u"http://e/s/%2E%2E%5Cx/end"},
      {u"http://e/s/[keyword]/end", u"gb2312", u"../", u"http://e/s/%2E%2E%2F/end"},
      {u"http://e/s/[keyword]", u"utf-8", u"node.js 中", u"http://e/s/node%2Ejs %E4%B8%AD"},
      {u"http://e/s?q=[keyword]", u"utf-8", u"../a.b/c\\", u"http://e/s?q=../a.b/c\\"},
      {u"http://e/s#[keyword]", u"utf-8", u"a/b", u"http://e/s#a/b"},
      {u"http://e/[keyword]?q=[keyword]", u"utf-8", u"a/.", u"http://e/a%2F%2E?q=a/."},
      {u"http://[keyword].example/", u"utf-8", u"evil.test/", u"http://evil%2Etest%2F.example/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.url_template + u" " + c.keyword));
    EXPECT_EQ(FillKeyword(c.url_template, KeywordForm(c.charset, c.keyword)), c.url);
  }
}

}  // namespace
}  // namespace varnex
