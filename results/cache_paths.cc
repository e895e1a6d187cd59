#include "results/cache_paths.h"

#include "platform/code_page.h"
#include "platform/file_system.h"
#include "platform/text.h"
#include "results/cache_keys.h"

namespace varnex {

CachePaths CachePathsOf(std::u16string_view cache_root, std::u16string_view sort,
                        std::u16string_view folder, std::u16string_view key) {
  const std::u16string separator(1, kPathSeparator);
  CachePaths paths;
  paths.result_folder = std::u16string(cache_root) + separator + u"data" + separator + std::u16string(folder);
  paths.result_file = paths.result_folder + separator + std::u16string(sort) + u"_" +
                      std::u16string(key) + u".cah";
  paths.keyword_folder = std::u16string(cache_root) + separator + u"keyword" + separator + std::u16string(folder);
  paths.keyword_file = paths.keyword_folder + separator + std::u16string(key) + u".cah";
  return paths;
}

CachePaths CachePathsFor(std::u16string_view cache_root, std::u16string_view sort,
                         std::u16string_view keyword) {
  std::u16string folder = KeywordFolder(keyword);
  return CachePathsOf(cache_root, sort, folder, KeywordKey(keyword));
}

namespace {

// `text` in UTF-8 with "{", "}" and "%" written as %7B, %7D and %25, so that
// no Sort or keyword folder can open a hash tag of its own before the key's.
std::string WithoutBraces(std::u16string_view text) {
  std::string bytes = platform::Utf16ToUtf8(text);
  if (bytes.find_first_of("{}%") == std::string::npos) return bytes;
  std::string escaped;
  for (char c : bytes) {
    if (c == '{') {
      escaped += "%7B";
    } else if (c == '}') {
      escaped += "%7D";
    } else if (c == '%') {
      escaped += "%25";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

}  // namespace

CacheKeys CacheKeysOf(std::string_view prefix, std::u16string_view sort, std::u16string_view folder,
                      std::u16string_view key) {
  const std::string folder_text = WithoutBraces(folder);
  const std::string tag = "{" + platform::Utf16ToUtf8(key) + "}.cah";
  CacheKeys keys;
  keys.result = std::string(prefix) + "data/" + folder_text + "/" + WithoutBraces(sort) + "_" + tag;
  keys.keyword = std::string(prefix) + "keyword/" + folder_text + "/" + tag;
  return keys;
}

bool HasOwnCacheFiles(std::u16string_view sort, std::u16string_view keyword) {
  for (char16_t unit : keyword) {
    if (unit != u'?' && platform::CodePageCode(unit, platform::CodePage::k936) == u'?') return false;
  }
  // SORT_KEY.cah; the keyword file's name, KEY.cah, is shorter. While it is
  // written, the file has a longer name still.
  const size_t name_bytes = platform::Utf16ToUtf8(sort).size() + 1 + KeywordKey(keyword).size() + 4;
  return name_bytes + platform::kTemporaryNameExtraBytes <= kMaxFileNameBytes;
}

}  // namespace varnex
