/*
 * Reads the Redis options of a command line and guards against options that conflict with them.
 * RedisUrlFrom checks --redis and folds --redis-prefix and --cache-expiry into the parsed address,
 * then returns the address re-serialised as one URL string. RefuseFolderOptions rejects
 * folder-based options given together with --redis. RefuseEvictingRedis asks the queue's server
 * for an eviction risk and turns a reported risk into an error. A server that answers only with a
 * Redis error is let through.
 */
#include "tools/varnex/redis_options.h"

#include "platform/error.h"
#include "platform/redis_client.h"

namespace tools {

std::optional<std::string> RedisUrlFrom(const CommandLine& line) {
  const std::optional<std::string> url = line.Value("--redis");
  const std::optional<std::string> prefix = line.Value("--redis-prefix");
  const std::optional<std::string> expiry = line.Value("--cache-expiry");
  // Without --redis, the prefix and the expiry have nothing to apply to, so they are refused
  // rather than silently dropped.
  if (!url) {
    if (prefix) UsageError("--redis-prefix needs --redis URL");
    if (expiry) UsageError("--cache-expiry needs --redis URL");
    return std::nullopt;
  }
  // The scheme check comes before parsing, so a URL of the wrong kind gets this usage message and
  // not a parse error.
  if (!platform::IsRedisUrl(*url)) {
    UsageError("--redis needs an address redis://HOST:PORT[/DB] or redis-sentinel://HOST:PORT/MASTER[/DB]");
  }
  platform::RedisAddress address = platform::ParseRedisUrl(*url);
  if (prefix) address.key_prefix = *prefix;
  if (expiry) {
    address.cache_expiry = ParseAge("--cache-expiry", *expiry);
    // A duration that ParseAge turns into less than one whole second is refused.
    if (address.cache_expiry.count() < 1) UsageError("--cache-expiry needs at least one second");
  }
  // Read back, so that a prefix the address cannot carry is refused here.
  return platform::ParseRedisUrl(address.ToUrl()).ToUrl();
}

void RefuseFolderOptions(const CommandLine& line) {
  // Without --redis, every folder option is allowed.
  if (!line.Has("--redis")) return;
  for (const char* option : {"--server-path", "--cache"}) {
    if (line.Has(option)) UsageError(std::string("--redis replaces ") + option + "; give one of them");
  }
  for (const char* option : {"--cache-max-age", "--cache-max-bytes"}) {
    if (line.Has(option)) {
      UsageError(std::string(option) +
                 " sweeps a cache folder; Redis entries expire by themselves (--cache-expiry)");
    }
  }
}

void RefuseEvictingRedis(std::string_view queue) {
  if (!platform::IsRedisUrl(queue)) return;
  std::optional<std::string> risk;
  try {
    platform::RedisClient client(platform::ParseRedisUrl(queue));
    risk = client.EvictionRisk();
  } catch (const platform::Error& error) {
    // Only kRedisError, such as a server that cannot be reached, is swallowed; any other Error
    // still propagates.
    if (error.number() != platform::kRedisError) throw;
    return;
  }
  // The risk text the client returns becomes the whole message of an invalid-argument Error, with
  // "Redis" as its source.
  if (risk) throw platform::Error(platform::kInvalidArgument, "Redis", *risk);
}

}  // namespace tools
