// The cache store on a Redis server: the keys of CacheKeysOf, written in one
// MULTI/EXEC with SET ... PX the address's expiry. See results/cache_store.h.
// Works with the calling thread's connection to the server
// (platform/redis_thread_clients.h): use a store on one thread.
#ifndef VARNEX_RESULTS_CACHE_REDIS_STORE_H_
#define VARNEX_RESULTS_CACHE_REDIS_STORE_H_

#include <memory>
#include <string_view>

#include "results/cache_store.h"

namespace varnex {

// Raises the invalid-argument Error of a malformed address.
std::unique_ptr<CacheStore> OpenRedisCacheStore(std::string_view url);

}  // namespace varnex

#endif  // VARNEX_RESULTS_CACHE_REDIS_STORE_H_
