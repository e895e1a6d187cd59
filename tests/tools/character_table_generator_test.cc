#include "tools/data/character_table_generator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unordered_set>

#include "platform/code_page.h"
#include "tests/support/temp_dir.h"

namespace tools {
namespace {

std::u16string Decode(const std::string& table) { return platform::DecodeCodePage(table, platform::CodePage::k936); }

// Checks the shape both files must share: the same length, line breaks at
// the same places, lines of at most 50 characters, double-byte characters
// otherwise; returns the Big5 table's characters in order, by position.
void ExpectParallel(const CharacterTables& tables) {
  ASSERT_EQ(tables.big5.size(), tables.gb2312.size());
  std::u16string big5 = Decode(tables.big5);
  std::u16string gb2312 = Decode(tables.gb2312);
  ASSERT_EQ(big5.size(), gb2312.size());
  size_t characters = 0, line = 0;
  for (size_t p = 0; p < big5.size(); ++p) {
    if (big5[p] == u'\r' || big5[p] == u'\n') {
      ASSERT_EQ(gb2312[p], big5[p]) << p;
      line = 0;
      continue;
    }
    ASSERT_LT(platform::Cp936Code(big5[p]), 0) << p;
    ASSERT_LT(platform::Cp936Code(gb2312[p]), 0) << p;
    ASSERT_NE(big5[p], gb2312[p]) << p;
    ASSERT_LT(line++, 50u) << p;
    ++characters;
  }
  EXPECT_EQ(characters, tables.pairs);
  EXPECT_GT(tables.big5.size(), 1000u);
}

// The simplified form that the tables give `traditional`, or 0 when the
// Big5 table does not list it.
char16_t Simplified(const CharacterTables& tables, char16_t traditional) {
  std::u16string big5 = Decode(tables.big5);
  size_t p = big5.find(traditional);
  return p == std::u16string::npos ? 0 : Decode(tables.gb2312)[p];
}

TEST(CharacterTableGeneratorTest, PairsTraditionalWithSimplifiedAtTheSamePosition) {
  CharacterTables tables = BuildCharacterTables(u"測國中测a測");
  ExpectParallel(tables);
  EXPECT_EQ(tables.pairs, 2u);
  // 測 (9C 79 in code page 936) and 國 (87 F8), then 测 (B2 E2) and 国 (B9 FA).
  EXPECT_EQ(tables.big5.substr(0, 6), "\x9C\x79\x87\xF8\r\n");
  EXPECT_EQ(tables.gb2312.substr(0, 6), "\xB2\xE2\xB9\xFA\r\n");
  EXPECT_EQ(Simplified(tables, u'中'), 0);  // simplified already
  EXPECT_EQ(Simplified(tables, u'测'), 0);
}

TEST(CharacterTableGeneratorTest, NothingToPairGivesEmptyTables) {
  CharacterTables tables = BuildCharacterTables(u"中国abc");
  EXPECT_EQ(tables.pairs, 0u);
  EXPECT_EQ(tables.big5, "");
  EXPECT_EQ(tables.gb2312, "");
}

TEST(CharacterTableGeneratorTest, CodePage950CharactersAreDistinctAndDoubleByte) {
  std::u16string characters = CodePage950Characters();
  EXPECT_GT(characters.size(), 13000u);
  std::unordered_set<char16_t> seen;
  for (char16_t c : characters) {
    ASSERT_NE(c, u'\xFFFD');
    ASSERT_GT(c, 0x7F);
    ASSERT_TRUE(seen.insert(c).second) << static_cast<int>(c);
  }
  EXPECT_NE(characters.find(u'測'), std::u16string::npos);
  EXPECT_LT(characters.find(u'　'), characters.find(u'測'));  // A1 40 comes before B4 FA
}

TEST(CharacterTableGeneratorTest, FullTables) {
  CharacterTables tables = BuildCharacterTables(CodePage950Characters());
  ExpectParallel(tables);
  EXPECT_GT(tables.pairs, 2000u);
  struct Case {
    char16_t traditional, simplified;
  } cases[] = {{u'測', u'测'}, {u'國', u'国'}, {u'體', u'体'}, {u'後', u'后'}, {u'書', u'书'}, {u'龜', u'龟'}};
  for (const Case& c : cases) EXPECT_EQ(Simplified(tables, c.traditional), c.simplified);
  EXPECT_EQ(Simplified(tables, u'中'), 0);
  EXPECT_EQ(Simplified(tables, u'测'), 0);
}

TEST(CharacterTableGeneratorTest, WritesBothFiles) {
  varnex_test::TempDir folder;  // of this run alone: other test runs may be under way
  const std::filesystem::path& root = folder.path();
  CharacterTables tables = BuildCharacterTables(u"測國");
  WriteCharacterTables(tables, root);
  auto read = [&](const char* name) {
    std::ifstream in(root / "dictionary" / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(read("charactergb2312.qcd"), tables.gb2312);
  EXPECT_EQ(read("characterbig5.qcd"), tables.big5);
}

}  // namespace
}  // namespace tools
