#include "tools/data/dictionary_generator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "platform/code_page.h"
#include "platform/error.h"
#include "platform/text.h"
#include "tests/support/temp_dir.h"

namespace tools {
namespace {

constexpr size_t kSlotA = 0, kSlotB = 1, kSlotG = 6, kSlotZ = 22;

DictionaryFiles Build(const std::string& word_list) {
  std::istringstream source(word_list);
  return BuildDictionary(source);
}

// The entry as the file holds it: code page 936, comma, CR LF.
std::string Entry(std::u16string_view word) {
  return platform::EncodeCodePage(word, platform::CodePage::k936) + ",\r\n";
}

TEST(DictionaryGeneratorTest, FileNames) {
  EXPECT_EQ(WordListFileName(0), "wordlistA.qwd");
  EXPECT_EQ(WordListFileName(8), "wordlistJ.qwd");
  EXPECT_EQ(WordListFileName(22), "wordlistZ.qwd");
}

TEST(DictionaryGeneratorTest, EachWordGoesToTheFileOfItsFirstCharacter) {
  struct Case {
    std::u16string word;
    size_t slot;
  };
  const Case cases[] = {
      {u"中国", kSlotZ},  // D6 D0
      {u"国家", kSlotG},  // B9 FA
      {u"澳门", kSlotA},  // B0 C4, the last code of "A"
      {u"芭蕾", kSlotB},  // B0 C5, the first code of "B"
      {u"國家", kSlotA},  // 87 F8, below the ranges: no initial
      {u"、、", kSlotA},  // A1 A2, a punctuation mark
  };
  std::string word_list;
  for (const Case& c : cases) word_list += platform::Utf16ToUtf8(c.word) + " 10 n\n";
  DictionaryFiles files = Build(word_list);
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.word));
    for (size_t slot = 0; slot < kWordListCount; ++slot) {
      EXPECT_EQ(files.texts[slot].find(Entry(c.word)) != std::string::npos, slot == c.slot) << slot;
    }
  }
  EXPECT_EQ(files.texts[kSlotZ].substr(0, 7), "\xD6\xD0\xB9\xFA,\r\n");
  EXPECT_EQ(files.word_counts[kSlotA], 3u);
  EXPECT_EQ(files.entries_kept, 6u);
}

TEST(DictionaryGeneratorTest, MostFrequentFirstAndEachWordOnce) {
  DictionaryFiles files = Build(
      "中文 5 nz\n"
      "中国 9 ns\n"
      "中间 5 f\n"
      "中文 1 n\n"    // listed again, less frequent: stays at its first place
      "中心 12\n"
      "中医\n");       // no frequency: 0
  std::string expected = Entry(u"中心") + Entry(u"中国") + Entry(u"中文") + Entry(u"中间") + Entry(u"中医");
  EXPECT_EQ(files.texts[kSlotZ].substr(0, expected.size()), expected);
  EXPECT_EQ(files.word_counts[kSlotZ], 5u);
  EXPECT_EQ(files.entries_read, 6u);
  EXPECT_EQ(files.entries_kept, 5u);
}

TEST(DictionaryGeneratorTest, DropsWordsOfTheWrongLengthOrOutsideCodePage936) {
  DictionaryFiles files = Build(
      "中 100\n"                      // one character
      "中华人民共和国 100\n"          // seven
      "中a 100\n"                     // an ASCII letter
      "中\xE0\xB8\x81 100\n"          // Thai, not in code page 936
      "中\xF0\x9F\x98\x80 100\n"      // outside the BMP: two units, neither in the code page
      "中\xFF 100\n"                  // ill-formed UTF-8
      "AT&T 3 nz\n"
      "\n"
      "中华民国 2\n"                  // four characters: kept
      "中华 1\n");
  std::string expected = Entry(u"中华民国") + Entry(u"中华");
  EXPECT_EQ(files.texts[kSlotZ].substr(0, expected.size()), expected);
  EXPECT_EQ(files.word_counts[kSlotZ], 2u);
  EXPECT_EQ(files.entries_read, 9u);
  EXPECT_EQ(files.entries_kept, 2u);
  for (size_t slot = 0; slot < kWordListCount; ++slot) {
    if (slot != kSlotZ) {
      EXPECT_EQ(files.texts[slot], "") << slot;
    }
  }
}

TEST(DictionaryGeneratorTest, SmallFilesArePaddedPastTheIgnoredSize) {
  DictionaryFiles files = Build("\xEF\xBB\xBF中国 3\r\n");  // byte-order mark and CR LF ends
  const std::string& text = files.texts[kSlotZ];
  EXPECT_GT(text.size(), 1000u);
  EXPECT_LE(text.size(), 1002u);
  EXPECT_EQ(text.substr(0, 7), Entry(u"中国"));
  EXPECT_EQ(text.find_first_not_of("\r\n", 7), std::string::npos);
  EXPECT_EQ(text.find(',', 7), std::string::npos);
  EXPECT_EQ(files.texts[kSlotA], "");  // no words, nothing to pad
}

TEST(DictionaryGeneratorTest, BadFrequencyNamesTheLine) {
  try {
    Build("中国 3\n国家 many n\n");
    FAIL() << "no error";
  } catch (const platform::Error& error) {
    EXPECT_EQ(error.number(), platform::kInvalidArgument);
    EXPECT_NE(error.description().find("line 2"), std::string::npos) << error.description();
  }
  EXPECT_THROW(Build("中国 -3\n"), platform::Error);
}

TEST(DictionaryGeneratorTest, WritesAllFilesIntoTheDictionaryFolder) {
  varnex_test::TempDir folder;  // of this run alone: other test runs may be under way
  const std::filesystem::path& root = folder.path();
  DictionaryFiles files = Build("中国 3\n国家 2\n");
  WriteDictionary(files, root / "system");
  for (size_t slot = 0; slot < kWordListCount; ++slot) {
    std::ifstream in(root / "system" / "dictionary" / WordListFileName(slot), std::ios::binary);
    ASSERT_TRUE(in) << WordListFileName(slot);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), files.texts[slot]);
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root / "system" / "dictionary"), {}), 23);
  // Writing again replaces the files whole.
  WriteDictionary(Build("中间 3\n"), root / "system");
  std::ifstream in(root / "system" / "dictionary" / "wordlistG.qwd", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "");
}

}  // namespace
}  // namespace tools
