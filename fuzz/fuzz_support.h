// What the fuzz targets share: turning an input into the texts they hand to
// the code under test, a check that stops the run, and a scratch folder.
//
// Inputs that stand for text are UTF-16LE (platform::Utf16LeText), so that every sequence of code
// units (lone surrogates included) can be reached. Where a target needs
// several texts, they are separated by U+FFFF, a noncharacter that no real
// page or keyword holds. A fuzz target runs on one thread; these helpers are
// meant for that thread.
#ifndef VARNEX_FUZZ_FUZZ_SUPPORT_H_
#define VARNEX_FUZZ_FUZZ_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

inline constexpr char16_t kFieldSeparator = 0xFFFF;

// The bytes of an input as a string.
std::string_view BytesOf(const uint8_t* data, size_t size);

// `text` cut at its first `count` - 1 separators into `count` fields; the
// last field is the rest, separators included. Missing fields are empty.
std::vector<std::u16string> SplitFields(std::u16string_view text, size_t count);

// Stops the run as a finding, printing `what`, unless `condition` holds.
void Require(bool condition, const char* what);

// A folder of the process's own under the temporary folder, removed at exit.
const std::string& ScratchFolder();

// Replaces the file at `path` with `bytes`; stops the run if it cannot.
void WriteWholeFile(const std::string& path, std::string_view bytes);

// The entries of one word list of the segmenter, by initial letter.
struct WordListEntries {
  char letter;
  const char16_t* words;
};

// A system folder for the segmenter in the scratch folder: the 23 word lists
// (`entries` first in the lists they name) and the two character tables, in
// code page 936, each padded past the size below which the segmenter ignores
// a file. The padding is of double-byte characters, so that the text a word
// is searched in stays short. Returns the path to pass to Config.
std::u16string MakeSegmenterFolder(std::span<const WordListEntries> entries,
                                   const char16_t* big5_table, const char16_t* gb2312_table);

}  // namespace fuzz

#endif  // VARNEX_FUZZ_FUZZ_SUPPORT_H_
