#include "results/cache_redis_store.h"

#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/redis_client.h"
#include "platform/redis_thread_clients.h"
#include "platform/text.h"
#include "platform/utf16le.h"
#include "results/cache_keys.h"
#include "results/cache_paths.h"

namespace varnex {
namespace {

using platform::RedisReply;

// Sets KEYS[1] and KEYS[2] to ARGV[1] and ARGV[2], each to expire in ARGV[3]
// milliseconds.
constexpr char kWriteBothScript[] =
    "redis.call('SET', KEYS[1], ARGV[1], 'PX', ARGV[3]) "
    "redis.call('SET', KEYS[2], ARGV[2], 'PX', ARGV[3]) "
    "return 1";

// Two looks at one write of an entry measure its time a round trip or so
// apart; two searches of one keyword write far further apart than this.
constexpr std::chrono::milliseconds kMeasuredSlack{250};

// Raises the Error of an error reply to a look at `key`.
void RequireNoError(const platform::RedisAddress& address, const std::string& key,
                    const RedisReply& reply) {
  if (reply.type == RedisReply::Type::kError) {
    throw platform::Error(platform::kRedisError, "CacheFile",
                          "Redis at " + address.ToString() + " cannot read " + key + ": " + reply.text);
  }
}

// The entry at `key` from the replies to PTTL (none: its age is not asked)
// and to GET (with `bytes`) or STRLEN.
std::optional<CacheEntry> EntryOf(const platform::RedisAddress& address, const std::string& key,
                                  const RedisReply* ttl, const RedisReply& value, bool bytes) {
  if (ttl != nullptr) RequireNoError(address, key, *ttl);
  RequireNoError(address, key, value);
  // PTTL -2: no such key (STRLEN gives 0 then, GET nil).
  if (value.is_nil() || (ttl != nullptr && ttl->integer == -2)) return std::nullopt;
  const size_t size = bytes ? value.text.size() : static_cast<size_t>(value.integer);
  if (size > kMaxCacheEntryBytes) {
    throw platform::Error(platform::kDeviceIOError, "CacheFile",
                          key + " is larger than " + std::to_string(kMaxCacheEntryBytes) + " bytes");
  }
  CacheEntry entry;
  entry.stamp.size = size;
  entry.stamp.slack = kMeasuredSlack;
  if (bytes) entry.bytes = value.text;
  if (ttl == nullptr) return entry;
  const auto now = std::chrono::system_clock::now();
  const long long left = ttl->integer;
  // An entry without expiry was not written here: count it as old.
  entry.stamp.written =
      left < 0 ? std::chrono::system_clock::time_point()
               : now - (std::chrono::milliseconds(address.cache_expiry) - std::chrono::milliseconds(left));
  if (entry.stamp.written > now) entry.stamp.written = now;  // a writer with a longer expiry
  return entry;
}

std::optional<CacheEntry> EntryOf(const platform::RedisAddress& address, const std::string& key,
                                  const RedisReply& ttl, const RedisReply& value, bool bytes) {
  return EntryOf(address, key, &ttl, value, bytes);
}

class RedisCacheStore : public CacheStore {
 public:
  explicit RedisCacheStore(platform::RedisAddress address) : address_(std::move(address)) {}

  void Write(std::u16string_view sort, std::u16string_view folder, std::u16string_view key,
             std::u16string_view result_text, std::u16string_view keyword_text) override {
    const CacheKeys keys = CacheKeysOf(address_.key_prefix, sort, folder, key);
    const std::string expiry =
        std::to_string(std::chrono::milliseconds(address_.cache_expiry).count());
    // Both entries in one script (atomic, as a transaction would be, and one
    // command). Setting the same values again is harmless, so a write that
    // met a connection the server had closed is tried once more.
    const std::vector<std::string> command = {
        "EVAL", kWriteBothScript, "2", keys.result, keys.keyword,
        platform::Utf16LeFileBytes(result_text), platform::Utf16LeFileBytes(keyword_text), expiry};
    try {
      Run([&](platform::RedisClient& client) { return client.Command(command); });
    } catch (const platform::Error& error) {
      throw platform::Error(platform::kRedisError, "WriteCache",
                            "Redis at " + address_.ToString() + " did not store " + keys.result + ": " +
                                error.description());
    }
  }

  std::optional<CacheEntry> Read(CacheEntryKind kind, std::u16string_view sort,
                                 std::u16string_view keyword) override {
    return Look(kind, sort, keyword, true);
  }

  std::optional<CacheStamp> Stamp(CacheEntryKind kind, std::u16string_view sort,
                                  std::u16string_view keyword) override {
    std::optional<CacheEntry> entry = Look(kind, sort, keyword, false);
    if (!entry) return std::nullopt;
    return entry->stamp;
  }

  bool WritesBothAtOnce() const override { return true; }

  std::string Name(CacheEntryKind kind, std::u16string_view sort,
                   std::u16string_view keyword) const override {
    const CacheKeys keys = CacheKeysOf(address_.key_prefix, sort, KeywordFolder(keyword), KeywordKey(keyword));
    return kind == CacheEntryKind::kResult ? keys.result : keys.keyword;
  }

 private:
  // Runs `call` with the thread's client, once more when it failed on a
  // connection that was open before (the server restarted meanwhile).
  template <typename Call>
  auto Run(const Call& call) -> decltype(call(std::declval<platform::RedisClient&>())) {
    platform::RedisClient& client = platform::ThreadRedisClient(address_);
    const bool was_connected = client.connected();
    try {
      return call(client);
    } catch (const platform::Error& error) {
      if (!was_connected || client.connected()) throw;
    }
    return call(client);
  }

  // The entry's age from what is left of its expiry, its size, and with
  // `bytes` its bytes.
  std::optional<CacheEntry> Look(CacheEntryKind kind, std::u16string_view sort,
                                 std::u16string_view keyword, bool bytes) {
    const std::string key = Name(kind, sort, keyword);
    std::vector<RedisReply> replies = Run([&](platform::RedisClient& client) {
      return client.Pipeline({{"PTTL", key}, {bytes ? "GET" : "STRLEN", key}});
    });
    return EntryOf(address_, key, replies[0], replies[1], bytes);
  }

  const platform::RedisAddress address_;
};

}  // namespace

std::vector<std::vector<std::string>> RedisCacheLookupCommands(const platform::RedisAddress& address,
                                                               std::u16string_view sort,
                                                               std::u16string_view keyword) {
  const CacheKeys keys =
      CacheKeysOf(address.key_prefix, sort, KeywordFolder(keyword), KeywordKey(keyword));
  return {{"PTTL", keys.result}, {"GET", keys.result}, {"GET", keys.keyword}};
}

RedisCacheLookup ParseRedisCacheLookup(const platform::RedisAddress& address,
                                       std::u16string_view sort, std::u16string_view keyword,
                                       const std::vector<platform::RedisReply>& replies) {
  const CacheKeys keys =
      CacheKeysOf(address.key_prefix, sort, KeywordFolder(keyword), KeywordKey(keyword));
  if (replies.size() != 3) {
    throw platform::Error(platform::kRedisError, "CacheFile",
                          "Redis at " + address.ToString() + " gave " + std::to_string(replies.size()) +
                              " replies to a look at " + keys.result + " instead of 3");
  }
  RedisCacheLookup lookup;
  lookup.result = EntryOf(address, keys.result, replies[0], replies[1], true);
  lookup.keyword = EntryOf(address, keys.keyword, nullptr, replies[2], true);
  return lookup;
}

std::unique_ptr<CacheStore> OpenRedisCacheStore(std::string_view url) {
  return std::make_unique<RedisCacheStore>(platform::ParseRedisUrl(url));
}

}  // namespace varnex
