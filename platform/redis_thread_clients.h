// The calling thread's own Redis clients, one for each server address, kept
// open for the thread's life: code that runs on many threads (searches, page
// requests) reaches Redis without connecting for every call and without a
// lock. A client is made on first use and does not connect until its first
// command (see redis_client.h for how it fails and recovers). The reference
// stays valid until the thread ends; it must not be handed to another thread.
#ifndef VARNEX_PLATFORM_REDIS_THREAD_CLIENTS_H_
#define VARNEX_PLATFORM_REDIS_THREAD_CLIENTS_H_

#include "platform/redis_client.h"

namespace platform {

// The calling thread's client for `address` (host, port, database and
// password: the key prefix and the expiry do not matter for the connection).
RedisClient& ThreadRedisClient(const RedisAddress& address);

}  // namespace platform

#endif  // VARNEX_PLATFORM_REDIS_THREAD_CLIENTS_H_
