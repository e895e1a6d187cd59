/*
 * Routes commands to Redis Cluster slots and records which master owns each slot. RoutingKey picks
 * the argument that names a command's key. RedisKeySlot hashes that key, or only its part inside
 * the first braces, into a slot below kRedisSlots. ReadRedirect turns a MOVED or ASK error into a
 * slot and an endpoint. RedisSlotMap::Read rebuilds the owner table from a CLUSTER SLOTS reply,
 * after which MasterOf answers for each slot.
 */
#include "platform/redis_slots.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "platform/error.h"

namespace platform {
namespace {

// Bitwise CRC16 with polynomial 0x1021, starting from 0 and taking the most significant bit first:
// each byte is XORed into the high byte, then shifted out one bit at a time.
uint16_t Crc16(std::string_view bytes) {
  uint16_t crc = 0;
  for (unsigned char byte : bytes) {
    crc ^= static_cast<uint16_t>(byte) << 8;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
  }
  return crc;
}

// Matches the whole name regardless of case; the length check keeps "EVAL" from matching
// "EVALSHA".
bool Is(std::string_view name, const char* command) {
  return name.size() == std::strlen(command) && strncasecmp(name.data(), command, name.size()) == 0;
}

// A port of 1..65535 written in decimal, or 0.
int PortOf(std::string_view text) {
  // More than five characters is refused before the loop, so the sum never overflows; "65536"
  // still yields 0.
  if (text.empty() || text.size() > 5) return 0;
  int port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    port = port * 10 + (c - '0');
  }
  return port <= 65535 ? port : 0;
}

}  // namespace

int RedisKeySlot(std::string_view key) {
  // Only the first "{" and the first "}" after it count, and an empty tag hashes the whole key:
  // "x{q}y" and "z{q}" share a slot, while "a{}b" hashes all four bytes.
  size_t open = key.find('{');
  if (open != std::string_view::npos) {
    size_t close = key.find('}', open + 1);
    if (close != std::string_view::npos && close > open + 1) key = key.substr(open + 1, close - open - 1);
  }
  return Crc16(key) % kRedisSlots;
}

std::optional<std::string_view> RoutingKey(const std::vector<std::string>& command) {
  // A command without arguments, such as a bare PING, has no key.
  if (command.size() < 2) return std::nullopt;
  const std::string& name = command[0];
  for (const char* keyless : {"PING", "MULTI", "EXEC", "DISCARD", "PUBLISH", "SUBSCRIBE", "PSUBSCRIBE",
                              "SCRIPT", "INFO", "CONFIG", "CLUSTER", "ACL", "AUTH", "ROLE", "WAIT",
                              "FLUSHALL", "FLUSHDB", "DBSIZE", "TIME", "CLIENT", "SELECT"}) {
    if (Is(name, keyless)) return std::nullopt;
  }
  if (Is(name, "EVAL") || Is(name, "EVALSHA") || Is(name, "EVAL_RO") || Is(name, "EVALSHA_RO")) {
    // EVAL SCRIPT NUMKEYS KEY...
    if (command.size() < 4 || command[2] == "0") return std::nullopt;
    return command[3];
  }
  if (Is(name, "XREADGROUP") || Is(name, "XREAD")) {
    // The first stream after STREAMS decides the slot, so any other streams read must share it.
    for (size_t i = 1; i + 1 < command.size(); ++i) {
      if (Is(command[i], "STREAMS")) return command[i + 1];
    }
    return std::nullopt;
  }
  // XGROUP CREATE KEY ..., XINFO STREAM KEY, OBJECT ENCODING KEY, MEMORY USAGE KEY
  if (Is(name, "XGROUP") || Is(name, "XINFO") || Is(name, "OBJECT") || Is(name, "MEMORY")) {
    if (command.size() < 3) return std::nullopt;
    return command[2];
  }
  // Any other command is taken to have its key as the first argument.
  return command[1];
}

std::optional<RedisRedirect> ReadRedirect(const RedisReply& reply) {
  if (reply.type != RedisReply::Type::kError) return std::nullopt;
  RedisRedirect redirect;
  std::string_view text = reply.text;
  if (text.starts_with("MOVED ")) {
    text.remove_prefix(6);
  } else if (text.starts_with("ASK ")) {
    redirect.ask = true;
    text.remove_prefix(4);
  } else {
    return std::nullopt;
  }
  size_t space = text.find(' ');
  size_t colon = text.rfind(':');
  // The text after the prefix is "SLOT HOST:PORT"; rfind keeps IPv6 colons inside the host, and a
  // last colon before the space leaves no port.
  if (space == std::string_view::npos || colon == std::string_view::npos || colon < space) return std::nullopt;
  char* end = nullptr;
  const std::string slot_text(text.substr(0, space));
  long slot = std::strtol(slot_text.c_str(), &end, 10);
  // strtol must use up the whole slot text, and the slot must fit the table, or the error is not
  // treated as a redirect.
  if (*end != '\0' || slot < 0 || slot >= kRedisSlots) return std::nullopt;
  redirect.slot = static_cast<int>(slot);
  std::string_view host = text.substr(space + 1, colon - space - 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  redirect.endpoint.host = std::string(host);
  redirect.endpoint.port = PortOf(text.substr(colon + 1));
  if (redirect.endpoint.port == 0) return std::nullopt;
  return redirect;
}

void RedisSlotMap::Read(const RedisReply& slots, const std::string& asked_host) {
  auto malformed = [] {
    throw Error(kRedisError, "Redis", "the cluster's slot table (CLUSTER SLOTS) is malformed");
  };
  if (slots.type != RedisReply::Type::kArray) malformed();
  masters_.clear();
  // Every slot starts unowned (-1), so MasterOf returns null for slots that no range covers; each
  // Read replaces the previous map entirely.
  owner_.assign(kRedisSlots, -1);
  for (const RedisReply& range : slots.elements) {
    if (range.type != RedisReply::Type::kArray || range.elements.size() < 3) malformed();
    const long long first = range.elements[0].integer, last = range.elements[1].integer;
    const RedisReply& master = range.elements[2];
    if (first < 0 || last >= kRedisSlots || first > last || master.type != RedisReply::Type::kArray ||
        master.elements.size() < 2 || master.elements[1].type != RedisReply::Type::kInteger) {
      malformed();
    }
    RedisEndpoint endpoint{master.elements[0].text, static_cast<int>(master.elements[1].integer)};
    // An empty host or "?" means the node does not know its own address, so the host that was
    // asked is used instead.
    if (endpoint.host.empty() || endpoint.host == "?") endpoint.host = asked_host;
    const int index = IndexOf(endpoint);
    for (long long slot = first; slot <= last; ++slot) owner_[slot] = static_cast<int16_t>(index);
  }
}

const RedisEndpoint* RedisSlotMap::MasterOf(int slot) const {
  // The caller must pass a slot in 0..kRedisSlots-1 after a Read; the index is not checked.
  const int index = owner_[slot];
  return index < 0 ? nullptr : &masters_[index];
}

int RedisSlotMap::IndexOf(const RedisEndpoint& endpoint) {
  // Masters are deduplicated by host and port, so each slot stores only a small index into
  // masters_.
  for (size_t i = 0; i < masters_.size(); ++i) {
    if (masters_[i].host == endpoint.host && masters_[i].port == endpoint.port) return static_cast<int>(i);
  }
  masters_.push_back(endpoint);
  return static_cast<int>(masters_.size() - 1);
}

}  // namespace platform
