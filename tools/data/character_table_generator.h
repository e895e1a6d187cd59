// The character-table generator: the pair of files charactergb2312.qcd and
// characterbig5.qcd by which the segmenter turns traditional characters into
// simplified ones.
//
// Both files are code-page-936 text of the same length: the character at a
// position of the Big5 table turns into the character at the same position
// of the GB2312 table. Lines of at most 50 characters, each ended by CR LF,
// break both files at the same places; short tables are padded with line
// breaks past the 1000 bytes below which the segmenter ignores a file. The simplified forms come from ICU's
// "Traditional-Simplified" transliteration. Thread-safe.
#ifndef VARNEX_TOOLS_DATA_CHARACTER_TABLE_GENERATOR_H_
#define VARNEX_TOOLS_DATA_CHARACTER_TABLE_GENERATOR_H_

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace tools {

inline constexpr char kGb2312TableFileName[] = "charactergb2312.qcd";
inline constexpr char kBig5TableFileName[] = "characterbig5.qcd";

struct CharacterTables {
  std::string gb2312;  // the simplified forms, code page 936
  std::string big5;    // the traditional characters, code page 936
  size_t pairs = 0;    // characters in each table, line breaks not counted
};

// Every character that code page 950 holds as a double-byte character (each
// valid lead and trail byte pair of windows-950-2000 decoded on its own), in
// code order, each once.
std::u16string CodePage950Characters();

// Pairs each character of `traditional` whose simplified form differs from
// it, is one character, and is, like the character itself, a double-byte
// character of code page 936. A character listed twice is paired once, at
// its first place. Raises a platform::Error when ICU lacks the transliteration.
CharacterTables BuildCharacterTables(std::u16string_view traditional);

// Writes both tables into `system_path`/dictionary/, creating the folders
// when missing; each file is replaced whole (see data_files.h).
void WriteCharacterTables(const CharacterTables& tables, const std::filesystem::path& system_path);

}  // namespace tools

#endif  // VARNEX_TOOLS_DATA_CHARACTER_TABLE_GENERATOR_H_
