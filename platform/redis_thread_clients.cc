/*
 * Gives each thread its own RedisClient for each host, port, database and password, kept in a
 * thread_local map. A client is made on first request and is reused for the rest of that thread's
 * life.
 */
#include "platform/redis_thread_clients.h"

#include <map>
#include <memory>
#include <string>
#include <tuple>

namespace platform {

RedisClient& ThreadRedisClient(const RedisAddress& address) {
  using Key = std::tuple<std::string, int, int, std::string>;
  thread_local std::map<Key, std::unique_ptr<RedisClient>> clients;
  std::unique_ptr<RedisClient>& client =
      clients[Key{address.host, address.port, address.database, address.password}];
  if (!client) client = std::make_unique<RedisClient>(address);
  return *client;
}

}  // namespace platform
