// The dictionary and character tables that scripts/make-data generates into
// var/system of the checkout. Missing data fails the test under CI (the
// environment variable CI set) and skips it elsewhere.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/code_page.h"

namespace {

// VARNEX_SOURCE_DIR comes from the build, so the path points into the checkout and not into the
// build tree.
const std::filesystem::path kDictionary = std::filesystem::path(VARNEX_SOURCE_DIR) / "var/system/dictionary";

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(InstalledDataTest, DictionaryAndCharacterTablesArePlausible) {
  // wordlistZ.qwd stands for the whole generated set. If it is absent, the test fails when CI is
  // set and is skipped otherwise.
  if (!std::filesystem::exists(kDictionary / "wordlistZ.qwd")) {
    if (std::getenv("CI") != nullptr) FAIL() << kDictionary << " is missing: run scripts/make-data";
    GTEST_SKIP() << kDictionary << " is missing: run scripts/make-data";
  }
  // 23 letters, without I, U or V, one word-list file each. Each must be over 1000 bytes.
  for (char letter : std::string("ABCDEFGHJKLMNOPQRSTWXYZ")) {
    std::filesystem::path path = kDictionary / (std::string("wordlist") + letter + ".qwd");
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_GT(std::filesystem::file_size(path), 1000u) << path;
  }
  // The entry is the word in code page 936 followed by a comma. It must start the file or follow a
  // line break, so a word that only ends some longer entry doesn't count. 北京 must be found under B
  // and not under Z.
  auto has_word = [](char letter, std::u16string_view word) {
    std::string text = ReadFile(kDictionary / (std::string("wordlist") + letter + ".qwd"));
    std::string entry = platform::EncodeCodePage(word, platform::CodePage::k936) + ",";
    return text.compare(0, entry.size(), entry) == 0 || text.find("\n" + entry) != std::string::npos;
  };
  EXPECT_TRUE(has_word('Z', u"中国"));
  EXPECT_TRUE(has_word('G', u"国家"));
  EXPECT_TRUE(has_word('B', u"北京"));
  EXPECT_FALSE(has_word('Z', u"北京"));

  // Both tables decode with code page 936 and pair characters by position, so equal lengths are
  // checked before indexing.
  std::u16string big5 = platform::DecodeCodePage(ReadFile(kDictionary / "characterbig5.qcd"), platform::CodePage::k936);
  std::u16string gb2312 =
      platform::DecodeCodePage(ReadFile(kDictionary / "charactergb2312.qcd"), platform::CodePage::k936);
  ASSERT_EQ(big5.size(), gb2312.size());
  EXPECT_GT(big5.size(), 1000u);
  for (auto [traditional, simplified] : {std::pair{u'測', u'测'}, std::pair{u'國', u'国'}}) {
    size_t p = big5.find(traditional);
    ASSERT_NE(p, std::u16string::npos);
    EXPECT_EQ(gb2312[p], simplified);
  }
}

}  // namespace
