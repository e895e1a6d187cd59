// Redis Cluster's key slots: which of the 16,384 slots a key belongs to (with
// its hash tag), which argument of a command is the key that routes it, and
// the map from slots to the masters that serve them, as CLUSTER SLOTS tells.
//
// Pure functions and a plain value: thread-compatible. Nothing raises but
// RedisSlotMap::Read, which raises a kRedisError Error on a reply that is not
// a slot table.
#ifndef VARNEX_PLATFORM_REDIS_SLOTS_H_
#define VARNEX_PLATFORM_REDIS_SLOTS_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/redis_client.h"

namespace platform {

inline constexpr int kRedisSlots = 16384;

// The slot of `key`: CRC16 (XMODEM) of its hash tag (the text between the
// first "{" and the next "}", when not empty) or of the whole key, mod 16384.
int RedisKeySlot(std::string_view key);

// The key that decides where `command` goes (its first key), or nullopt for
// a command without one (PING, MULTI, EXEC, PUBLISH, SCRIPT, INFO, ...), which
// any node may take. Knows the commands this system sends, and takes the
// first argument of any other command as its key.
std::optional<std::string_view> RoutingKey(const std::vector<std::string>& command);

// A redirection in an error reply: "MOVED SLOT HOST:PORT" or
// "ASK SLOT HOST:PORT".
struct RedisRedirect {
  bool ask = false;
  int slot = 0;
  RedisEndpoint endpoint;
};
std::optional<RedisRedirect> ReadRedirect(const RedisReply& reply);

class RedisSlotMap {
 public:
  // Fills the map from a CLUSTER SLOTS reply; an empty host in it means
  // `asked` (the node that answered). Raises on a malformed reply.
  void Read(const RedisReply& slots, const std::string& asked_host);
  // The master of `slot`, or nullptr when no master is known for it.
  const RedisEndpoint* MasterOf(int slot) const;
  bool empty() const { return masters_.empty(); }
  // The masters known, each once.
  const std::vector<RedisEndpoint>& masters() const { return masters_; }

 private:
  int IndexOf(const RedisEndpoint& endpoint);

  std::vector<RedisEndpoint> masters_;
  // Index into masters_ of each slot's master; -1 while unknown.
  std::vector<int16_t> owner_ = std::vector<int16_t>(kRedisSlots, -1);
};

}  // namespace platform

#endif  // VARNEX_PLATFORM_REDIS_SLOTS_H_
