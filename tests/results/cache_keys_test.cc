#include "results/cache_keys.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/code_page.h"
#include "platform/error.h"
#include "platform/file_system.h"
#include "platform/redis_slots.h"
#include "platform/text.h"
#include "results/cache_paths.h"
#include "tests/support/temp_dir.h"

namespace varnex {
namespace {

using platform::Utf8ToUtf16;

struct KeyCase {
  std::u16string keyword;
  std::u16string key;
  std::u16string folder;
};

TEST(CacheKeysTest, KeyAndFolderOfKeywords) {
  const KeyCase cases[] = {
      {u"中国", u"D6D0B9FA", u"z"},
      {u"国", u"B9FA", u"g"},
      {u"Apple", u"004100700070006C0065", u"a"},
      {u"mp3", u"006D00700033", u"m"},
      {u"3com", u"00330063006F006D", u"3"},
      {u"+x", u"002B0078", u"+"},
      {u"a\tb", u"0061009" u"0062", u"a"},     // a tab is a three-digit group
      {u"\x01", u"001", u"\x01"},
      {u"、号", u"A1A2BAC5", u"@"},            // punctuation below the pinyin table
      {u"澳", u"B0C4", u"a"},                  // last of A
      {u"芭", u"B0C5", u"b"},                  // first of B
      {u"匝", u"D4D1", u"z"},                  // first of Z
      {u"啊", u"B0A1", u"a"},
      {u"驫", u"F351", u"z"},                  // last code of the table
      {u"\x20AC", u"0080", u"\x20AC"},         // the euro sign is the single byte 0x80
      {u"\x0E01", u"003F", u"\x0E01"},         // outside code page 936: "?", folder itself
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.keyword));
    EXPECT_EQ(KeywordKey(c.keyword), c.key);
    EXPECT_EQ(KeywordFolder(c.keyword), c.folder);
  }
}

TEST(CacheKeysTest, FolderAboveThePinyinTableIsEmpty) {
  // Level-2 characters with lead byte D8 are still "Z"; those with lead
  // byte F7, past F3 51, have no initial.
  std::u16string d8 = platform::DecodeCodePage("\xD8\xA1", platform::CodePage::k936);
  std::u16string f7 = platform::DecodeCodePage("\xF7\xA1", platform::CodePage::k936);
  ASSERT_EQ(d8.size(), 1u);
  ASSERT_EQ(f7.size(), 1u);
  EXPECT_EQ(PinyinInitial(d8[0]), u"Z");
  EXPECT_EQ(PinyinInitial(f7[0]), u"");
  EXPECT_EQ(KeywordFolder(f7 + u"x"), u"");
  EXPECT_EQ(KeywordKey(f7), u"F7A1");
}

TEST(CacheKeysTest, OutsideCharacterFolderIsLowerCased) {
  // Ā (U+0100) is not in code page 936: its code reads as "?", so the folder
  // is the character itself, lower-cased.
  EXPECT_EQ(KeywordKey(u"\x0100"), u"003F");
  EXPECT_EQ(KeywordFolder(u"\x0100"), u"\x0101");
  EXPECT_EQ(KeywordFolder(u"XY"), u"x");
}

TEST(CacheKeysTest, EmptyKeyword) {
  EXPECT_EQ(KeywordKey(u""), u"");
  try {
    KeywordFolder(u"");
    FAIL() << "an empty keyword must fail";
  } catch (const platform::Error& error) {
    EXPECT_EQ(error.number(), platform::kInvalidArgument);
    EXPECT_EQ(error.source(), "KeywordFolder");
  }
}

TEST(CacheKeysTest, PinyinInitialRanges) {
  EXPECT_EQ(PinyinInitial(u'中'), u"Z");
  EXPECT_EQ(PinyinInitial(u'、'), u"@");
  EXPECT_EQ(PinyinInitial(u'a'), u"");
  EXPECT_EQ(PinyinInitial(u'1'), u"");
  // One character of each letter's range, first and last.
  const std::u16string firsts = u"啊芭擦搭蛾发噶哈击喀垃妈拿哦啪期然撒塌挖昔压匝";
  const std::u16string lasts = u"澳怖错堕贰咐过祸骏阔络穆诺沤瀑群弱所唾误迅孕驫";
  const std::u16string letters = u"ABCDEFGHJKLMNOPQRSTWXYZ";
  for (size_t i = 0; i < letters.size(); ++i) {
    EXPECT_EQ(PinyinInitial(firsts[i]), std::u16string(1, letters[i])) << i;
    EXPECT_EQ(PinyinInitial(lasts[i]), std::u16string(1, letters[i])) << i;
  }
}

// A keyword has files of its own only when its key names it alone and the
// result file's name fits the file system.
TEST(CacheKeysTest, WhichKeywordsHaveCacheFilesOfTheirOwn) {
  struct Case {
    std::u16string sort;
    std::u16string keyword;
    bool own;
  };
  const Case cases[] = {
      {u"web", u"中国", true},
      {u"web", u"mp3?", true},             // "?" is its own character
      {u"web", u"한국", false},            // outside code page 936: "?"
      {u"web", u"a\U0001F600", false},     // a surrogate pair has no code either
      // web_ + 224 digits + .cah: 232 bytes, and 22 more while it is written
      {u"web", std::u16string(56, u'x'), true},
      {u"web", std::u16string(57, u'x'), false},  // 236 + 22 bytes
      {std::u16string(74, u'新'), u"x", true},    // the Sort counts in UTF-8 bytes: 231
      {std::u16string(75, u'新'), u"x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HasOwnCacheFiles(c.sort, c.keyword), c.own)
        << platform::Utf16ToUtf8(c.sort) << " " << platform::Utf16ToUtf8(c.keyword);
  }
  // The longest result file name that counts as its own can be written.
  varnex_test::TempDir folder;
  const std::string name = "web_" + platform::Utf16ToUtf8(KeywordKey(std::u16string(56, u'x'))) + ".cah";
  EXPECT_NO_THROW(platform::WriteFileAtomically(platform::Utf8ToUtf16(folder.Join(name)), "r"));
}

// Whatever the Sort and the keyword, both keys of a search fall in one Redis
// Cluster slot: the first braces are always the key's.
TEST(CacheKeysTest, RedisKeysOfASearchShareTheKeysHashTag) {
  struct Case {
    std::u16string sort, keyword;
    const char* result;
  } cases[] = {
      {u"web", u"mp3", "p:data/m/web_{006D00700033}.cah"},
      {u"web", u"{x}", "p:data/%7B/web_{007B0078007D}.cah"},
      {u"a{b}%", u"}", "p:data/%7D/a%7Bb%7D%25_{007D}.cah"},
  };
  for (const Case& c : cases) {
    const CacheKeys keys = CacheKeysOf("p:", c.sort, KeywordFolder(c.keyword), KeywordKey(c.keyword));
    EXPECT_EQ(keys.result, c.result);
    EXPECT_EQ(platform::RedisKeySlot(keys.result), platform::RedisKeySlot(keys.keyword)) << keys.keyword;
  }
}

}  // namespace
}  // namespace varnex
