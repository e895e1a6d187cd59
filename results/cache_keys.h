// Cache keys: the two short strings that place a keyword's cache files.
//
// KeywordFolder spreads the files over folders by the keyword's first letter
// (for a Chinese first character, its pinyin initial); KeywordKey spells the
// keyword's code-page-936 bytes in hexadecimal, which makes a file name out of
// any keyword. The search and the front ends compute them alike, so both must
// stay exactly as they are. Pure functions: thread-safe.
#ifndef VARNEX_RESULTS_CACHE_KEYS_H_
#define VARNEX_RESULTS_CACHE_KEYS_H_

#include <string>
#include <string_view>

namespace varnex {

// Each unit's code-page-936 code in upper-case hexadecimal: four digits for a
// double-byte character, "00" and one or two digits for a single-byte one
// (so a tab gives "009"). An empty keyword gives "".
std::u16string KeywordKey(std::u16string_view keyword);

// The folder name: the pinyin initial of a double-byte first character, lower
// case ("@" below the pinyin table, "" above it); any other first character
// itself, lower-cased. An empty keyword raises an invalid-argument Error.
std::u16string KeywordFolder(std::u16string_view keyword);

// "A".."Z" for a double-byte character in the pinyin table, "@" below it, ""
// above it and for every single-byte character.
std::u16string PinyinInitial(char16_t ch);

}  // namespace varnex

#endif  // VARNEX_RESULTS_CACHE_KEYS_H_
