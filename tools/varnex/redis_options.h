// The Redis options of the programs (--redis URL, --redis-prefix NAME,
// --cache-expiry DURATION), turned into the one address string that the
// published classes take as their CachePath or ServerPath
// (platform::RedisAddress::ToUrl). A malformed value raises the usage Error
// (a bad URL its invalid-argument Error, saying what is wrong). The password
// comes only from VARNEX_REDIS_PASSWORD. Pure functions: thread-safe.
#ifndef VARNEX_TOOLS_VARNEX_REDIS_OPTIONS_H_
#define VARNEX_TOOLS_VARNEX_REDIS_OPTIONS_H_

#include <optional>
#include <string>
#include <string_view>

#include "tools/command_line.h"

namespace tools {

inline constexpr char kRedisUsage[] = "[--redis URL [--redis-prefix NAME]]";

inline constexpr Option kRedisOptions[] = {
    {"--redis", "URL", "keep the shared things on the Redis server redis://[USER@]HOST:PORT[/DB], or on the master that sentinels watch, redis-sentinel://HOST:PORT[,HOST:PORT...]/MASTER[/DB] (password from VARNEX_REDIS_PASSWORD)"},
    {"--redis-prefix", "NAME", "put NAME before every Redis key, for several sites on one server (default \"varnex:\")"},
};

inline constexpr Option kCacheExpiryOption[] = {
    {"--cache-expiry", "DURATION", "how long a cache entry lives on Redis (90, 30m, 12h, 7d; default 1d)"},
};

// The address of --redis with the prefix and expiry of the other two
// options, as one redis:// string; nullopt without --redis (the others then
// raise the usage Error, as they would mean nothing).
std::optional<std::string> RedisUrlFrom(const CommandLine& line);

// With --redis, the folder options it replaces (--server-path, --cache, the
// cache sweep's --cache-max-age and --cache-max-bytes) raise the usage
// Error rather than being ignored.
void RefuseFolderOptions(const CommandLine& line);

// With the queue on Redis (`queue` a Redis URL), refuses a server whose
// eviction policy could drop the queue's keys (an invalid-argument Error
// saying what to set). A server that cannot be reached now is not refused:
// the program starts and reports the fault while it lasts.
void RefuseEvictingRedis(std::string_view queue);

}  // namespace tools

#endif  // VARNEX_TOOLS_VARNEX_REDIS_OPTIONS_H_
