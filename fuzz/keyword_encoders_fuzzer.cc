// The keyword's forms for an engine's URL (EncodeUtf8, EncodeGb2312,
// EncodeBig5, EncodeIso88591 through KeywordForm and FillKeyword) and the keys that place its
// cache files (KeywordKey, KeywordFolder, CachePathsFor). Input: UTF-16LE
// keyword.
#include <cstdint>
#include <string>
#include <string_view>

#include "encoding/keyword_encoders.h"
#include "fuzz/fuzz_support.h"
#include "platform/code_page.h"
#include "platform/error.h"
#include "platform/text.h"
#include "platform/utf16le.h"
#include "results/cache_keys.h"
#include "results/cache_paths.h"

namespace {

using fuzz::Require;

// Only digits and capital A to F count as hex, so a lowercase escape such as "%e4" fails every
// check that uses this.
bool IsUpperHex(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'); }

// `escaped` is nothing but "%XX" escapes, one for each byte of the keyword
// in `code_page`.
void CheckEveryByteEscaped(std::u16string_view keyword, std::u16string_view escaped,
                           platform::CodePage code_page) {
  size_t bytes = 0;
  // A unit whose code in the code page is above 0xFF counts as two bytes, and any other unit
  // counts as one. For example, one two-byte character followed by "a" needs 3 bytes, so 9
  // characters of escapes.
  for (char16_t unit : keyword) bytes += platform::CodePageCode(unit, code_page) > 0xFF ? 2 : 1;
  Require(escaped.size() == bytes * 3, "one escape a code-page byte");
  // The loop steps by three so that each "%" is checked at the start of its own escape, never at a
  // hex digit of the escape before it.
  for (size_t i = 0; i < escaped.size(); i += 3) {
    Require(escaped[i] == u'%' && IsUpperHex(escaped[i + 1]) && IsUpperHex(escaped[i + 2]),
            "a code-page form is made of %XX escapes");
  }
}

// `form` holds none of the characters that change a URL, and reading its
// escapes back gives `bytes`.
void CheckUrlSyntaxEscaped(std::u16string_view form, const std::string& bytes, const char* what) {
  std::string decoded;
  for (size_t i = 0; i < form.size(); ++i) {
    const char16_t c = form[i];
    // Only printable ASCII from 0x20 to 0x7E passes. "%" is not among these six characters, so it
    // can still start an escape.
    const bool url_syntax = std::u16string_view(u"&#?+=;").find(c) != std::u16string_view::npos;
    Require(c > 0x1F && c < 0x7F && !url_syntax, what);
    if (c != u'%') {
      decoded.push_back(static_cast<char>(c));
      continue;
    }
    // The bounds are tested before the two digits are read, so a trailing "%" or "%4" fails the
    // check and nothing is read past the end.
    Require(i + 2 < form.size() && IsUpperHex(form[i + 1]) && IsUpperHex(form[i + 2]),
            "a \"%\" of a form starts an escape");
    // This is valid only for digits that IsUpperHex has already accepted. For example, "%4F" gives
    // 4 * 16 + 15 = 79.
    auto digit = [](char16_t h) { return h <= u'9' ? h - u'0' : h - u'A' + 10; };
    decoded.push_back(static_cast<char>(digit(form[i + 1]) * 16 + digit(form[i + 2])));
    i += 2;
  }
  Require(decoded == bytes, "a form reads back as the keyword's bytes");
}

// The bytes the ISO-8859-1 form stands for: Latin-1 where it holds the
// character, UTF-8 beyond.
std::string Latin1Bytes(std::u16string_view keyword) {
  std::string bytes;
  for (size_t i = 0; i < keyword.size(); ++i) {
    if (keyword[i] <= 0xFF) {
      bytes.push_back(static_cast<char>(keyword[i]));
      continue;
    }
    size_t units = 1;
    // A high surrogate followed by a low one is converted as one character. A lone surrogate is
    // passed to Utf16ToUtf8 by itself.
    if ((keyword[i] & 0xFC00) == 0xD800 && i + 1 < keyword.size() && (keyword[i + 1] & 0xFC00) == 0xDC00) {
      units = 2;
    }
    bytes += platform::Utf16ToUtf8(keyword.substr(i, units));
    // This skips the low surrogate of a pair. The loop's own ++i then moves to the next character.
    i += units - 1;
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The fuzz input's bytes are read as UTF-16LE text to form the keyword.
  const std::u16string keyword = platform::Utf16LeText(fuzz::BytesOf(data, size));

  // Each charset name is checked by comparing KeywordForm's result with the matching direct
  // encoder. The UTF-8 form must read back as exactly the keyword's UTF-8 bytes.
  const std::u16string utf8 = varnex::KeywordForm(u"utf-8", keyword);
  Require(utf8 == varnex::EncodeUtf8(keyword), "KeywordForm chooses EncodeUtf8");
  CheckUrlSyntaxEscaped(utf8, platform::Utf16ToUtf8(keyword),
                        "EncodeUtf8 escapes what would change the URL and gives ASCII");

  const std::u16string gb2312 = varnex::KeywordForm(u"gb2312", keyword);
  Require(gb2312 == varnex::EncodeGb2312(keyword), "KeywordForm chooses EncodeGb2312");
  CheckEveryByteEscaped(keyword, gb2312, platform::CodePage::k936);
  const std::u16string big5 = varnex::KeywordForm(u"big5", keyword);
  Require(big5 == varnex::EncodeBig5(keyword), "KeywordForm chooses EncodeBig5");
  CheckEveryByteEscaped(keyword, big5, platform::CodePage::k950);
  const std::u16string latin = varnex::KeywordForm(u"iso-8859-1", keyword);
  Require(latin == varnex::EncodeIso88591(keyword), "KeywordForm chooses EncodeIso88591");
  CheckUrlSyntaxEscaped(latin, Latin1Bytes(keyword), "EncodeIso88591 leaves no character that changes the URL");

  // Both placeholders get the GB2312 form. That form holds only %XX escapes, so the expected URL
  // can be built by plain concatenation.
  const std::u16string url =
      varnex::FillKeyword(u"http://e.example/s?q=[keyword]&r=[keyword]", gb2312);
  Require(url == u"http://e.example/s?q=" + gb2312 + u"&r=" + gb2312,
          "FillKeyword fills every placeholder");
  const std::u16string path = varnex::FillKeyword(u"http://e.example/[keyword]?q=", latin);
  Require(path.find_first_of(u"/\\.", 17) == std::u16string::npos && path.ends_with(u"?q="),
          "a keyword in the path adds no segment");

  const std::u16string key = varnex::KeywordKey(keyword);
  // Three to four hex digits per UTF-16 unit are expected. For example, a two-unit keyword gives a
  // key of 6 to 8 digits.
  Require(key.size() >= keyword.size() * 3 && key.size() <= keyword.size() * 4,
          "KeywordKey gives three or four digits a unit");
  for (char16_t c : key) Require(IsUpperHex(c), "KeywordKey gives hexadecimal digits");

  for (char16_t unit : keyword) {
    const std::u16string initial = varnex::PinyinInitial(unit);
    Require(initial.empty() || (initial.size() == 1 && (initial[0] == u'@' ||
                                                        (initial[0] >= u'A' && initial[0] <= u'Z'))),
            "PinyinInitial gives a letter, \"@\" or nothing");
  }

  // For the empty keyword, the only check is that KeywordFolder raises kInvalidArgument. The run
  // then ends before CachePathsFor is called.
  if (keyword.empty()) {
    try {
      varnex::KeywordFolder(keyword);
      Require(false, "KeywordFolder refuses the empty keyword");
    } catch (const platform::Error& error) {
      Require(error.number() == platform::kInvalidArgument, "an invalid-argument Error");
    }
    return 0;
  }
  const std::u16string folder = varnex::KeywordFolder(keyword);
  Require(folder.size() <= 1, "a folder name is one character or none");
  const varnex::CachePaths paths = varnex::CachePathsFor(u"/cache", u"news", keyword);
  // The folder may be empty. In that case the expected path holds "//", as in "/cache/data//news_"
  // followed by the key.
  Require(paths.result_file == u"/cache/data/" + folder + u"/news_" + key + u".cah" &&
              paths.keyword_file == u"/cache/keyword/" + folder + u"/" + key + u".cah",
          "the cache paths are made of the folder and the key");
  return 0;
}
