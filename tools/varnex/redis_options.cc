#include "tools/varnex/redis_options.h"

#include "platform/error.h"
#include "platform/redis_client.h"

namespace tools {

std::optional<std::string> RedisUrlFrom(const CommandLine& line) {
  auto url = line.Value("--redis");
  if (!url) {
    for (const char* option : {"--redis-prefix", "--cache-expiry", "--claim-idle"}) {
      if (line.Has(option)) UsageError(std::string(option) + " needs --redis");
    }
    return std::nullopt;
  }
  for (const char* option : {"--server-path", "--cache"}) {
    if (line.Has(option)) UsageError(std::string("--redis replaces ") + option + "; give one of them");
  }
  for (const char* option : {"--cache-max-age", "--cache-max-bytes"}) {
    if (line.Has(option)) {
      UsageError(std::string(option) + " sweeps a cache folder; Redis entries expire by themselves "
                 "(--cache-expiry)");
    }
  }
  platform::RedisAddress address;
  try {
    address = platform::ParseRedisUrl(*url);
  } catch (const platform::Error& error) {
    UsageError("--redis: " + error.description());
  }
  if (auto prefix = line.Value("--redis-prefix")) {
    // Checked the way an address is, so the rules live in one place.
    try {
      address.key_prefix = platform::ParseRedisUrl("redis://h?prefix=" + *prefix).key_prefix;
    } catch (const platform::Error& error) {
      UsageError("--redis-prefix: " + error.description());
    }
  }
  if (auto expiry = line.Value("--cache-expiry")) {
    address.cache_expiry = ParseAge("--cache-expiry", *expiry);
    if (address.cache_expiry.count() <= 0) UsageError("--cache-expiry needs at least a second");
  }
  return address.ToUrl();
}

void ApplyRedisWorkerOptions(const CommandLine& line, varnex::QueueWorkerOptions& options) {
  if (auto idle = line.Value("--claim-idle")) {
    options.claim_idle = ParseAge("--claim-idle", *idle);
    if (options.claim_idle.count() <= 0) UsageError("--claim-idle needs at least a second");
  }
}

}  // namespace tools
