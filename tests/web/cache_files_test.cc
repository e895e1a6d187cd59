/*
 * Checks the readers of cache files, whose bytes are FF FE followed by UTF-16LE text in CR LF
 * lines. A result line has four fields separated by "{k}": title, content, address and engine
 * list; ParseEngineList turns the list into names and positions. A keyword file holds one keyword
 * per line. ReadCacheFile gives the raw bytes, an empty optional for a missing file, and throws
 * for a folder or a file over the size limit.
 */
#include "web/cache_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/error.h"
#include "platform/file_system.h"
#include "platform/text.h"
#include "platform/utf16le.h"
#include "tests/support/temp_dir.h"

namespace web {
namespace {

using ::testing::ElementsAre;

// The bytes a cache file holds for `text`: FF FE, then UTF-16LE.
std::string UnicodeFile(std::u16string_view text) { return platform::Utf16LeFileBytes(text); }

TEST(CacheFilesTest, ReadsResultLinesInOrder) {
  auto items = ParseResultCache(UnicodeFile(
      u"中文 title{k}some content{k}same.com{k}A 2,B 1\r\n"
      u"X title{k}x content{k}x.com/a?b=1&c=2{k}A 1\r\n"));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].title, u"中文 title");
  EXPECT_EQ(items[0].content, u"some content");
  EXPECT_EQ(items[0].url, u"same.com");
  EXPECT_THAT(items[0].engines, ElementsAre(EngineHit{u"A", 2}, EngineHit{u"B", 1}));
  EXPECT_EQ(items[1].url, u"x.com/a?b=1&c=2");
}

TEST(CacheFilesTest, ToleratesUnescapedSeparatorsAndOddLines) {
  // With extra separators, the title is the text before the first "{k}", the address and engine
  // list are the last two fields, and the content is everything between. Lines with fewer than
  // four fields and empty lines are skipped, and a last line without CR LF is still read.
  auto items = ParseResultCache(UnicodeFile(
      u"a {k} title{k}the {k} content{k}u.com{k}A 1\r\n"  // "{k}" inside title and content
      u"too{k}few{k}fields\r\n"                           // skipped
      u"\r\n"                                              // skipped
      u"last{k}line{k}v.com{k}B 3"));                      // no CR LF at the end
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].title, u"a ");
  EXPECT_EQ(items[0].content, u" title{k}the {k} content");
  EXPECT_EQ(items[0].url, u"u.com");
  EXPECT_EQ(items[1].title, u"last");
  EXPECT_THAT(items[1].engines, ElementsAre(EngineHit{u"B", 3}));
}

TEST(CacheFilesTest, ReadsKeywords) {
  // Empty lines give no keyword, and a file holding only the byte-order mark gives an empty list.
  EXPECT_THAT(ParseKeywordCache(UnicodeFile(u"中国人\r\nchina\r\n\r\n")),
              ElementsAre(u"中国人", u"china"));
  EXPECT_TRUE(ParseKeywordCache(UnicodeFile(u"")).empty());  // only the byte-order mark
}

TEST(CacheFilesTest, RefusesFilesWithoutByteOrderMark) {
  // No bytes, text with no mark, and FE FF (the mark in big-endian order) each make both parsers
  // throw platform::Error.
  for (std::string bytes : {std::string(), std::string("a{k}b{k}c{k}d\r\n"),
                            std::string("\xFE\xFF\x00\x61", 4)}) {
    EXPECT_THROW(ParseResultCache(bytes), platform::Error);
    EXPECT_THROW(ParseKeywordCache(bytes), platform::Error);
  }
}

TEST(CacheFilesTest, ParsesEngineLists) {
  struct Case {
    std::u16string list;
    std::vector<EngineHit> hits;
  };
  // The position is the number after the last space of an entry; "Big, Fast 3" stays one name
  // despite its comma. With no number the whole text is the name and the position is 0, and a
  // number too large for a position stays part of the name.
  const Case cases[] = {
      {u"A 2,B 1", {{u"A", 2}, {u"B", 1}}},
      {u"Example Search 12", {{u"Example Search", 12}}},  // a name with a space
      {u"Big, Fast 3,C 1", {{u"Big, Fast", 3}, {u"C", 1}}},  // a name with a comma
      {u"A", {{u"A", 0}}},                                // no position
      {u"A 99999999999", {{u"A 99999999999", 0}}},        // no position that fits
      {u"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseEngineList(c.list), c.hits) << platform::Utf16ToUtf8(c.list);
  }
}

TEST(CacheFilesTest, ReadsFilesWrittenByTheSystem) {
  varnex_test::TempDir dir;
  std::string path = dir.Join("web_0041.cah");
  // A missing file gives an empty optional rather than an error.
  EXPECT_FALSE(ReadCacheFile(path).has_value());
  platform::WriteUnicodeTextFile(platform::Utf8ToUtf16(path), u"t{k}c{k}u{k}A 1\r\n");
  auto bytes = ReadCacheFile(path);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(ParseResultCache(*bytes).size(), 1u);
  // A limit of 4 bytes is below the size of the file just written, so the read throws.
  EXPECT_THROW(ReadCacheFile(path, 4), platform::Error);  // larger than allowed
  EXPECT_THROW(ReadCacheFile(dir.path().string()), platform::Error);  // a folder
}

}  // namespace
}  // namespace web
