/*
 * Reads a UTF-8 word list of lines "word [frequency]" and sorts its two-to-four-unit words into
 * one code-page-936 text per pinyin letter slot. BuildDictionary filters, orders by frequency and
 * drops repeats into DictionaryFiles; WriteDictionary then writes a file for each slot.
 */
#include "tools/data/dictionary_generator.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/code_page.h"
#include "platform/error.h"
#include "platform/pinyin_ranges.h"
#include "platform/text.h"
#include "tools/data/data_files.h"

namespace tools {
namespace {

constexpr char kSource[] = "lexsplit-data";
constexpr size_t kShortestWord = 2;
constexpr size_t kLongestWord = 4;
// "\r" counts as a blank so the CR of a CR LF line never sticks to the last field.
constexpr std::string_view kBlanks = " \t\r";

struct Entry {
  std::u16string word;
  uint64_t frequency;
};

// Splits off the next blank-separated field of `line`.
std::string_view NextField(std::string_view* line) {
  size_t start = line->find_first_not_of(kBlanks);
  if (start == std::string_view::npos) {
    *line = {};
    return {};
  }
  size_t end = line->find_first_of(kBlanks, start);
  if (end == std::string_view::npos) end = line->size();
  std::string_view field = line->substr(start, end - start);
  // Only the field and what precedes it are removed, so the next call starts at the blank after
  // it.
  line->remove_prefix(end);
  return field;
}

bool IsDictionaryWord(std::u16string_view word) {
  // Length counts UTF-16 units, and each unit must have a negative Cp936Code.
  if (word.size() < kShortestWord || word.size() > kLongestWord) return false;
  return std::all_of(word.begin(), word.end(),
                     [](char16_t unit) { return platform::Cp936Code(unit) < 0; });
}

// The slot of the file that holds words beginning with `first`: the slot of
// its pinyin initial, or the "A" slot (0) for a character without one.
size_t SlotOf(char16_t first) {
  char letter = platform::PinyinRangeLetter(platform::Cp936Code(first) + 65536);
  // A letter absent from the first kWordListCount entries of kPinyinLetters falls to slot 0.
  const char* found = std::char_traits<char>::find(platform::kPinyinLetters, kWordListCount, letter);
  return found == nullptr ? 0 : static_cast<size_t>(found - platform::kPinyinLetters);
}

}  // namespace

std::string WordListFileName(size_t slot) {
  return std::string("wordlist") + platform::kPinyinLetters[slot] + ".qwd";
}

DictionaryFiles BuildDictionary(std::istream& source) {
  DictionaryFiles files;
  std::vector<Entry> entries;
  std::string line;
  for (size_t line_number = 1; std::getline(source, line); ++line_number) {
    std::string_view rest = line;
    // Only the first line may begin with a UTF-8 byte order mark.
    if (line_number == 1 && rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
    std::string_view word = NextField(&rest);
    if (word.empty()) continue;
    // entries_read counts every non-blank line, words later rejected included.
    ++files.entries_read;
    std::string_view frequency_text = NextField(&rest);
    uint64_t frequency = 0;
    // A missing frequency counts as 0; a signed, fractional or too large one stops the whole
    // build, naming the line.
    if (!frequency_text.empty()) {
      const char* end = frequency_text.data() + frequency_text.size();
      auto [stop, error] = std::from_chars(frequency_text.data(), end, frequency);
      if (error != std::errc() || stop != end) {
        throw platform::Error(platform::kInvalidArgument, kSource,
                              "line " + std::to_string(line_number) + " of the word list: the frequency \"" +
                                  std::string(frequency_text) + "\" is not a whole number");
      }
    }
    std::u16string text = platform::Utf8ToUtf16(word);
    if (IsDictionaryWord(text)) entries.push_back({std::move(text), frequency});
  }
  // Reaching the end sets only eof and fail, so bad() singles out a read failure.
  if (source.bad()) {
    throw platform::Error(platform::kDeviceIOError, kSource, "cannot read the word list");
  }

  // Equal frequencies keep file order, so the repeat check below keeps each word's
  // highest-frequency place, the first on a tie.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.frequency > b.frequency; });
  std::unordered_set<std::u16string> seen;
  for (const Entry& entry : entries) {
    if (!seen.insert(entry.word).second) continue;
    // Each line is the code-page-936 word, a comma and CR LF, in the slot of its first character.
    size_t slot = SlotOf(entry.word.front());
    std::string& text = files.texts[slot];
    text += platform::EncodeCodePage(entry.word, platform::CodePage::k936);
    text += ',';
    text += kLineBreak;
    ++files.word_counts[slot];
  }
  files.entries_kept = seen.size();

  // Blank lines after the last word are read as nothing by the lookup.
  for (std::string& text : files.texts) PadPastIgnoredSize(&text);
  return files;
}

void WriteDictionary(const DictionaryFiles& files, const std::filesystem::path& system_path) {
  std::filesystem::path folder = MakeDictionaryFolder(system_path);
  for (size_t slot = 0; slot < kWordListCount; ++slot) {
    // A slot without words has an empty text, so its file is written empty.
    WriteDataFile(folder, WordListFileName(slot), files.texts[slot]);
  }
}

}  // namespace tools
