// The segmenter's data files: a word list or character table read as code
// page 936 (AnsiFile), the dictionary index built from a word list and the
// character positions built from a table.
//
// Input: the bytes of the file. Besides the sanitizers, it checks that the
// index answers exactly as the substring search it stands for ("the text
// holds the word directly followed by a comma"), whatever the text holds,
// and that the positions are those of the first occurrences.
#include <algorithm>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/ansi_file.h"
#include "segmentation/character_positions.h"
#include "segmentation/dictionary_index.h"

namespace {

using fuzz::Require;

// How many places of the text are tried as the start or the end of a word.
constexpr size_t kPlaces = 12;
constexpr size_t kLongestTried = lexsplit::DictionaryIndex::kMaxLength + 1;

void CheckWord(const lexsplit::DictionaryIndex& index, std::u16string_view text,
               std::u16string_view word) {
  const bool held = text.find(std::u16string(word) + u",") != std::u16string_view::npos;
  index.Prefetch(word);
  Require(index.Holds(text, word) == held, "the index answers as the substring search");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string file = fuzz::ScratchFolder() + "/wordlistZ.qwd";
  fuzz::WriteWholeFile(file, fuzz::BytesOf(data, size));
  platform::AnsiFile ansi(file);
  Require(ansi.Size() == size, "AnsiFile gives the file's size");
  const std::u16string text = ansi.ReadAll();
  Require(text.size() <= size, "a code-page-936 text has at most one unit a byte");

  const auto index = lexsplit::DictionaryIndex::Build(text);
  CheckWord(*index, text, u"");
  for (size_t start = 0; start < std::min(text.size(), kPlaces); ++start) {
    for (size_t length = 1; length <= kLongestTried; ++length) {
      CheckWord(*index, text, std::u16string_view(text).substr(start, length));
    }
  }
  // The runs that stand before the first commas, which the index holds.
  size_t commas = 0;
  for (size_t comma = text.find(u','); comma != std::u16string::npos && commas < kPlaces;
       comma = text.find(u',', comma + 1), ++commas) {
    for (size_t length = 1; length <= std::min(comma, kLongestTried); ++length) {
      CheckWord(*index, text, std::u16string_view(text).substr(comma - length, length));
    }
  }
  CheckWord(*index, text, u"中国");

  const auto positions = lexsplit::CharacterPositions::Build(text);
  for (size_t at = 0; at < std::min(text.size(), kPlaces); ++at) {
    Require(positions->FirstPosition(text[at]) == text.find(text[at]) + 1,
            "a character's position is that of its first occurrence");
  }
  for (char16_t absent : {u'\0', u'中', u'\xFFFF'}) {
    if (text.find(absent) == std::u16string::npos) {
      Require(positions->FirstPosition(absent) == 0, "a character not in the table has no position");
    }
  }
  return 0;
}
