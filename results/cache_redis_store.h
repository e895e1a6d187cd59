// The cache store on a Redis server: the keys of CacheKeysOf, written in one
// MULTI/EXEC with SET ... PX the address's expiry. See results/cache_store.h.
// Works with the calling thread's connection to the server
// (platform/redis_thread_clients.h): use a store on one thread. The look-up
// functions below are pure: thread-safe.
#ifndef VARNEX_RESULTS_CACHE_REDIS_STORE_H_
#define VARNEX_RESULTS_CACHE_REDIS_STORE_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/redis_client.h"
#include "results/cache_store.h"

namespace varnex {

// Raises the invalid-argument Error of a malformed address.
std::unique_ptr<CacheStore> OpenRedisCacheStore(std::string_view url);

// A look at a search's two entries in one round trip, for a caller that
// sends the commands itself (the web server's event loops): the commands,
// then what their replies say. The result entry comes with its stamp, the
// keyword entry without (its time unknown). Parsing raises the Error of an
// error reply or of an entry larger than kMaxCacheEntryBytes, as Read does.
struct RedisCacheLookup {
  std::optional<CacheEntry> result;
  std::optional<CacheEntry> keyword;
};
std::vector<std::vector<std::string>> RedisCacheLookupCommands(const platform::RedisAddress& address,
                                                               std::u16string_view sort,
                                                               std::u16string_view keyword);
RedisCacheLookup ParseRedisCacheLookup(const platform::RedisAddress& address,
                                       std::u16string_view sort, std::u16string_view keyword,
                                       const std::vector<platform::RedisReply>& replies);

}  // namespace varnex

#endif  // VARNEX_RESULTS_CACHE_REDIS_STORE_H_
