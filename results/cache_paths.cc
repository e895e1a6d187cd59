#include "results/cache_paths.h"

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

}  // namespace varnex
