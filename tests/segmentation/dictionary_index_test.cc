// The dictionary index against the plain rule it stands for: a word list text
// holds w when it contains w directly followed by ",".
#include "segmentation/dictionary_index.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/text.h"

namespace lexsplit {
namespace {

bool SubstringRule(const std::u16string& text, const std::u16string& word) {
  return text.find(word + u",") != std::u16string::npos;
}

// A word list of `count` entries over a small alphabet (so that entries share
// tails), with the separators and oddities real files have: line breaks,
// blanks, empty entries, commas inside runs and a NUL character.
std::u16string GeneratedWordList(const std::u16string& alphabet, int count, std::mt19937& random) {
  const std::u16string separators[] = {u"", u"\r\n", u" ", u"\n", u",", u"", u""};
  std::u16string text;
  for (int i = 0; i < count; ++i) {
    int length = std::uniform_int_distribution<int>(1, 6)(random);
    for (int k = 0; k < length; ++k) {
      text += alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(random)];
    }
    text += u',';
    text += separators[std::uniform_int_distribution<size_t>(0, std::size(separators) - 1)(random)];
  }
  return text;
}

TEST(DictionaryIndexTest, AgreesWithSubstringRule) {
  const std::u16string alphabet = std::u16string(u"中国人民大学生命研究a\n ") + u'\0';
  const std::u16string query_alphabet = alphabet + u",x";
  std::mt19937 random(20240601);
  const std::u16string text = GeneratedWordList(alphabet, 40000, random);
  auto index = DictionaryIndex::Build(text);

  std::vector<std::u16string> queries = {u"", u","};
  // Every string of one and two characters, then random ones of three to six.
  for (char16_t a : query_alphabet) {
    queries.push_back(std::u16string(1, a));
    for (char16_t b : query_alphabet) queries.push_back(std::u16string{a, b});
  }
  for (int i = 0; i < 4000; ++i) {
    std::u16string query;
    int length = 3 + i % 4;
    for (int k = 0; k < length; ++k) {
      query += query_alphabet[std::uniform_int_distribution<size_t>(
          0, query_alphabet.size() - 1)(random)];
    }
    queries.push_back(query);
  }
  int found = 0;
  for (const std::u16string& query : queries) {
    bool expected = SubstringRule(text, query);
    found += expected;
    ASSERT_EQ(index->Holds(text, query), expected) << platform::Utf16ToUtf8(query);
  }
  // Both answers occur often, at every length.
  EXPECT_GT(found, static_cast<int>(queries.size()) / 10);
  EXPECT_LT(found, static_cast<int>(queries.size()) * 9 / 10);
}

TEST(DictionaryIndexTest, EdgesOfTheText) {
  const std::u16string text = u"北京,中转站";  // the last entry lacks its comma
  auto index = DictionaryIndex::Build(text);
  EXPECT_TRUE(index->Holds(text, u"北京"));  // first entry, no comma before it
  EXPECT_TRUE(index->Holds(text, u"京"));
  EXPECT_FALSE(index->Holds(text, u"中转站"));
  EXPECT_FALSE(index->Holds(text, u"北"));
  auto empty = DictionaryIndex::Build(u"");
  EXPECT_FALSE(empty->Holds(u"", u"北京"));
}

}  // namespace
}  // namespace lexsplit
