/*
 * Builds the traditional-to-simplified table pair: CodePage950Characters lists candidates by
 * decoding code-page-950 byte pairs, BuildCharacterTables pairs each with its ICU simplified form
 * and encodes both sides in code page 936, and WriteCharacterTables stores them. The two sides
 * grow in lockstep, so a position in one matches the same position in the other.
 */
#include "tools/data/character_table_generator.h"

#include <unicode/translit.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

#include <memory>
#include <unordered_set>

#include "platform/code_page.h"
#include "platform/error.h"
#include "tools/data/data_files.h"

namespace tools {
namespace {

constexpr char kSource[] = "lexsplit-data";
constexpr size_t kCharactersPerLine = 50;

bool IsDoubleByte(char16_t unit) { return platform::Cp936Code(unit) < 0; }

bool IsTrailByte(int byte) { return (byte >= 0x40 && byte <= 0x7E) || (byte >= 0xA1 && byte <= 0xFE); }

std::unique_ptr<icu::Transliterator> TraditionalToSimplified() {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Transliterator> transliterator(
      icu::Transliterator::createInstance("Traditional-Simplified", UTRANS_FORWARD, status));
  if (U_FAILURE(status) || transliterator == nullptr) {
    throw platform::Error(platform::kCodePageError, kSource,
                          std::string("ICU has no Traditional-Simplified transliteration: ") +
                              u_errorName(status));
  }
  return transliterator;
}

}  // namespace

std::u16string CodePage950Characters() {
  std::u16string characters;
  std::unordered_set<char16_t> seen;
  // 126 lead bytes by 157 trail bytes are tried, 19782 pairs; a pair that decodes to more than one
  // UTF-16 unit, a surrogate pair included, or to U+FFFD is skipped, and a character met twice
  // keeps its first place.
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (!IsTrailByte(trail)) continue;
      const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      std::u16string decoded = platform::DecodeCodePage(std::string_view(pair, 2), platform::CodePage::k950);
      if (decoded.size() != 1 || decoded[0] == u'\xFFFD') continue;
      if (seen.insert(decoded[0]).second) characters += decoded[0];
    }
  }
  return characters;
}

CharacterTables BuildCharacterTables(std::u16string_view traditional) {
  std::unique_ptr<icu::Transliterator> transliterator = TraditionalToSimplified();
  std::u16string big5;
  std::u16string gb2312;
  std::unordered_set<char16_t> seen;
  for (char16_t character : traditional) {
    // A character is marked seen before its form is checked, so a repeat of a rejected character
    // is skipped too.
    if (!IsDoubleByte(character) || !seen.insert(character).second) continue;
    icu::UnicodeString form(character);
    transliterator->transliterate(form);
    // A form that is unchanged, longer than one unit or failing the double-byte test drops the
    // pair from both sides.
    if (form.length() != 1 || form[0] == character || !IsDoubleByte(form[0])) continue;
    big5 += character;
    gb2312 += form[0];
  }

  CharacterTables tables;
  tables.pairs = big5.size();
  // Both sides are cut at the same indices, so 120 pairs give lines of 50, 50 and 20 characters
  // each; no pairs give empty tables, which padding leaves empty.
  for (size_t start = 0; start < big5.size(); start += kCharactersPerLine) {
    tables.big5 += platform::EncodeCodePage(big5.substr(start, kCharactersPerLine), platform::CodePage::k936);
    tables.big5 += kLineBreak;
    tables.gb2312 += platform::EncodeCodePage(gb2312.substr(start, kCharactersPerLine), platform::CodePage::k936);
    tables.gb2312 += kLineBreak;
  }
  // Both tables hold only double-byte characters, so they pad alike.
  PadPastIgnoredSize(&tables.big5);
  PadPastIgnoredSize(&tables.gb2312);
  return tables;
}

void WriteCharacterTables(const CharacterTables& tables, const std::filesystem::path& system_path) {
  std::filesystem::path folder = MakeDictionaryFolder(system_path);
  // The two files are replaced one after the other, GB2312 first.
  WriteDataFile(folder, kGb2312TableFileName, tables.gb2312);
  WriteDataFile(folder, kBig5TableFileName, tables.big5);
}

}  // namespace tools
