// The segmenter's own UTF-8 conversions against the platform's (ICU), on
// well-formed text, every kind of ill-formed sequence and random bytes, and
// the line segmenter built on them against the core on whole texts.
#include "segmentation/utf8_units.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/application_store.h"
#include "platform/text.h"
#include "segmentation/batch_segmentation.h"
#include "segmentation/word_segmentation.h"
#include "tests/segmentation/dictionary_folder.h"

namespace lexsplit::testing {
namespace {

// The units of `utf8` as DecodeUtf8Prefix gives them, cut at `limit`.
std::u16string Decoded(const std::string& utf8, size_t limit) {
  std::vector<char16_t> units(limit + 1);
  return std::u16string(units.data(), DecodeUtf8Prefix(utf8, units.data(), limit));
}

std::string Encoded(const std::u16string& units) {
  std::string utf8 = ">";  // appended to what is there
  AppendUtf8(units, utf8);
  return utf8.substr(1);
}

// Byte strings: texts, every ill-formed case of UTF-8 (overlong forms,
// surrogates, past U+10FFFF, stray and missing trail bytes, bytes that never
// occur), and random bytes drawn mostly from the lead and trail ranges.
std::vector<std::string> Samples() {
  std::vector<std::string> samples = {
      "", "abc", "中华人民共和国", "MP3下载 Hello, World!", "\xF0\x9F\x98\x80 emoji",
      "\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xE0\x9F\xBF", "\xED\xA0\x80", "\xED\xBF\xBF",
      "\xF0\x80\x80\x80", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xFF\xFE",
      "\x80", "\xBF\x80", "\xE4\xB8", "\xE4\xB8x", "\xF0\x9F\x98", "\xF0\x9F\x98x", "a\xE4",
      "\xC3", std::string("a\0b", 3), "\xEF\xBF\xBF\xEF\xBF\xBE", "\xF4\x8F\xBF\xBF",
  };
  std::mt19937 random(29);
  const unsigned char bytes[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0,
                                 0xC1, 0xC2, 0xDF, 0xE0, 0xE4, 0xED, 0xEE, 0xEF, 0xF0, 0xF3,
                                 0xF4, 0xF5, 0xFF, 0xB8, 0xAD};
  for (int i = 0; i < 20000; ++i) {
    std::string sample;
    for (int n = static_cast<int>(random() % 12); n > 0; --n) {
      sample.push_back(static_cast<char>(random() % 4 == 0 ? random() % 256
                                                           : bytes[random() % sizeof bytes]));
    }
    samples.push_back(sample);
  }
  return samples;
}

TEST(Utf8UnitsTest, TheUnitsAndBytesOfThePlatformConversions) {
  int differences = 0;
  for (const std::string& sample : Samples()) {
    const std::u16string units = platform::Utf8ToUtf16(sample);
    for (size_t limit : {size_t{1}, size_t{3}, size_t{25}, size_t{1000}}) {
      // A surrogate pair across the limit is cut between its halves.
      if (Decoded(sample, limit) != units.substr(0, limit) && ++differences <= 5) {
        ADD_FAILURE() << "decoding differs for \"" << sample << "\", limit " << limit;
      }
    }
  }
  EXPECT_EQ(differences, 0);

  std::mt19937 random(7);
  const char16_t units[] = {u'a', 0x00E9, 0x4E2D, 0xD83D, 0xDE00, 0xDBFF, 0xDC00, 0xFFFD, 0xFFFF, 0};
  for (int i = 0; i < 20000; ++i) {
    std::u16string text;
    for (int n = static_cast<int>(random() % 8); n > 0; --n) text.push_back(units[random() % 10]);
    if (Encoded(text) != platform::Utf16ToUtf8(text) && ++differences <= 5) {
      ADD_FAILURE() << "encoding differs at sample " << i;
    }
  }
  EXPECT_EQ(differences, 0);
}

TEST(Utf8UnitsTest, LineSegmenterGivesTheCoresWordsOfTheWholeLine) {
  DictionaryFolder folder;
  auto segmenter = StartedSegmenter(std::make_shared<platform::ApplicationStore>(), &folder);
  auto core = dynamic_cast<WordSegmentation&>(*segmenter).SharedCore();
  ASSERT_NE(core, nullptr);
  std::vector<std::string> lines = Samples();
  std::ifstream corpus(VARNEX_SOURCE_DIR "/tests/segmentation/corpus/translations.txt");
  for (std::string line; std::getline(corpus, line);) lines.push_back(line);
  lines.push_back("中國人民abc\r");
  lines.push_back(std::string(30, 'x') + "中国");
  LineSegmenter line_segmenter(*core);
  std::string out;
  int differences = 0;
  for (const std::string& line : lines) {
    out.clear();
    line_segmenter.Append(line, out);
    std::string whole = line;
    if (!whole.empty() && whole.back() == '\r') whole.pop_back();
    const std::string expected = platform::Utf16ToUtf8(core->Segment(platform::Utf8ToUtf16(whole))) + "\n";
    if (out != expected && ++differences <= 5) ADD_FAILURE() << "line \"" << line << "\": " << out;
  }
  EXPECT_EQ(differences, 0);
}

}  // namespace
}  // namespace lexsplit::testing
