// The options that move a site's queue, cache and completions to a shared
// Redis server (--redis URL, --redis-prefix NAME; for the workers also
// --cache-expiry DURATION and --claim-idle DURATION), read into the one
// redis:// address that the published classes take as CachePath and
// ServerPath. The password comes only from VARNEX_REDIS_PASSWORD. A bad
// value raises the usage Error. Pure functions of their arguments and the
// environment: thread-safe.
#ifndef VARNEX_TOOLS_VARNEX_REDIS_OPTIONS_H_
#define VARNEX_TOOLS_VARNEX_REDIS_OPTIONS_H_

#include <chrono>
#include <optional>
#include <string>

#include "frontends/queue_worker.h"
#include "tools/command_line.h"

namespace tools {

inline constexpr Option kRedisOptions[] = {
    {"--redis", "URL",
     "share the queue, cache and completions through Redis at redis://HOST:PORT[/DB] "
     "(password from VARNEX_REDIS_PASSWORD); replaces --server-path and --cache"},
    {"--redis-prefix", "NAME", "put NAME before every Redis key, so sites can share a server (default varnex:)"},
};

inline constexpr Option kRedisWorkerOptions[] = {
    {"--cache-expiry", "DURATION", "how long a cache entry stays in Redis (default 1d)"},
    {"--claim-idle", "DURATION",
     "take over a request given to another worker this long ago and not finished; "
     "longer than the longest search (default 60s)"},
};

// The address that --redis and the options beside it give, as a redis://
// URL; none without --redis. The Redis options without --redis, and --redis
// beside the folder options (--server-path, --cache, the cache sweep), raise
// the usage Error.
std::optional<std::string> RedisUrlFrom(const CommandLine& line);

// Sets the worker's --claim-idle.
void ApplyRedisWorkerOptions(const CommandLine& line, varnex::QueueWorkerOptions& options);

}  // namespace tools

#endif  // VARNEX_TOOLS_VARNEX_REDIS_OPTIONS_H_
