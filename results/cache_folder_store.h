// The cache store of a folder: the files of results/cache_paths.h, written
// as results/cache_writer.h describes. See results/cache_store.h. No state
// beyond the root: any thread.
#ifndef VARNEX_RESULTS_CACHE_FOLDER_STORE_H_
#define VARNEX_RESULTS_CACHE_FOLDER_STORE_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "results/cache_store.h"

namespace varnex {

std::unique_ptr<CacheStore> OpenFolderCacheStore(std::u16string_view root);

// The whole file at `path` (UTF-8) with its stamp, from one open file; nullopt
// when there is no such file. Raises an Error (source "CacheFile") when it
// cannot be read, is not a plain file or is larger than `max_bytes`.
std::optional<CacheEntry> ReadCacheEntryFile(const std::string& path,
                                             size_t max_bytes = kMaxCacheEntryBytes);

}  // namespace varnex

#endif  // VARNEX_RESULTS_CACHE_FOLDER_STORE_H_
