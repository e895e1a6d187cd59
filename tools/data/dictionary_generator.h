// The dictionary generator: turns a word list into the segmenter's 23
// word-list files wordlistA.qwd ... wordlistZ.qwd, one per pinyin initial of
// a word's first character.
//
// Each file is code-page-936 text holding its words one a line, each followed
// by "," and CR LF, the most frequent first. A file that holds words is padded
// with line breaks past the 1000 bytes below which the segmenter ignores a
// file. Pure functions over their arguments: thread-safe.
#ifndef VARNEX_TOOLS_DATA_DICTIONARY_GENERATOR_H_
#define VARNEX_TOOLS_DATA_DICTIONARY_GENERATOR_H_

#include <array>
#include <cstddef>
#include <filesystem>
#include <istream>
#include <string>

namespace tools {

inline constexpr size_t kWordListCount = 23;

struct DictionaryFiles {
  // Indexed like platform::kPinyinLetters: slot 0 is "A", slot 22 "Z".
  std::array<std::string, kWordListCount> texts;  // code page 936
  std::array<size_t, kWordListCount> word_counts{};
  size_t entries_read = 0;   // words of the source, duplicates included
  size_t entries_kept = 0;   // distinct words written
};

// "wordlistA.qwd" for slot 0 ... "wordlistZ.qwd" for slot 22.
std::string WordListFileName(size_t slot);

// Reads a UTF-8 word list of lines "WORD [FREQUENCY [TAG]]" (fields separated
// by blanks, a missing frequency counts as 0) and keeps the words of two to
// four characters that are all double-byte characters of code page 936; a
// word listed twice is kept once. Words are ordered by descending frequency,
// equal frequencies in source order. A frequency that is not a whole number
// raises a platform::Error naming the line.
DictionaryFiles BuildDictionary(std::istream& source);

// Writes the 23 files into `system_path`/dictionary/, creating the folders
// when missing; each file is replaced whole (see data_files.h).
void WriteDictionary(const DictionaryFiles& files, const std::filesystem::path& system_path);

}  // namespace tools

#endif  // VARNEX_TOOLS_DATA_DICTIONARY_GENERATOR_H_
