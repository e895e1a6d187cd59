/*
 * Tells whether two stamps record one write of an entry, and opens a Redis or folder store
 * depending on the cache root's form.
 */
#include "results/cache_store.h"

#include "platform/redis_client.h"
#include "platform/text.h"
#include "results/cache_folder_store.h"
#include "results/cache_redis_store.h"

namespace varnex {

bool SameWrite(const CacheStamp& a, const CacheStamp& b) {
  if (a.version != b.version || a.size != b.size) return false;
  // Example: stamps 100 ms apart with slacks 0 and 250 ms count as one write.
  const auto gap = a.written > b.written ? a.written - b.written : b.written - a.written;
  return gap <= std::max(a.slack, b.slack);
}

std::unique_ptr<CacheStore> OpenCacheStore(std::u16string_view root) {
  if (platform::IsRedisUrl(root)) return OpenRedisCacheStore(platform::Utf16ToUtf8(root));
  return OpenFolderCacheStore(root);
}

}  // namespace varnex
