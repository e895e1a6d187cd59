/*
 * Carries the request queue kept in Redis: each request is an entry of a stream, read by one
 * consumer group in which every worker is a consumer. RedisQueueConsumer reads new entries, takes
 * over those idle too long with a stalled consumer (counting their deliveries), renews what it
 * holds as a heartbeat, moves bad entries to the dead letters and acknowledges finished ones. A
 * lease keyed by the request line lets only one entry of equal requests be searched. FinishEntries
 * ends a search and RequeueEntries puts one back. Each step that touches several keys runs as one
 * Lua script or one MULTI/EXEC transaction, so other workers never see it half done.
 */
#include "frontends/redis_queue.h"

#include <unistd.h>

#include <algorithm>
#include <random>
#include <utility>

#include "platform/error.h"
#include "platform/queue_file.h"
#include "platform/text.h"

namespace varnex {
namespace {

using platform::RedisReply;

// The field under which an entry carries its request line; EntryOf and CheckEntry look only at it,
// and DeadLetter copies it under the same name.
constexpr char kRequestField[] = "request";

// Takes the lease when it is free or already the entry's.
constexpr char kTakeLeaseScript[] =
    "local held = redis.call('GET', KEYS[1]) "
    "if held and held ~= ARGV[1] then return 0 end "
    "redis.call('SET', KEYS[1], ARGV[1], 'PX', ARGV[2]) "
    "return 1";
// Gives the lease up when it is still the entry's.
constexpr char kDropLeaseScript[] =
    "if redis.call('GET', KEYS[1]) == ARGV[1] then return redis.call('DEL', KEYS[1]) end "
    "return 0";

// Ends a search in one step: publishes ARGV[3] on channel ARGV[2] when not
// empty, acknowledges and removes the entries ARGV[5..] of group ARGV[1] in
// stream KEYS[1], and drops lease KEYS[2] when entry ARGV[4] holds it.
constexpr char kFinishScript[] =
    "if ARGV[3] ~= '' then redis.call('PUBLISH', ARGV[2], ARGV[3]) end "
    "if #ARGV > 4 then "
    "  local ids = {unpack(ARGV, 5)} "
    "  redis.call('XACK', KEYS[1], ARGV[1], unpack(ids)) "
    "  redis.call('XDEL', KEYS[1], unpack(ids)) "
    "end "
    "if ARGV[4] ~= '' and redis.call('GET', KEYS[2]) == ARGV[4] then redis.call('DEL', KEYS[2]) end "
    "return 1";

// Removes consumer ARGV[2] of group ARGV[1] when it holds no entry.
constexpr char kLeaveScript[] =
    "if #redis.call('XPENDING', KEYS[1], ARGV[1], '-', '+', 1, ARGV[2]) > 0 then return 0 end "
    "return redis.call('XGROUP', 'DELCONSUMER', KEYS[1], ARGV[1], ARGV[2]) == 0 and 1 or 0";
// Removes the consumers of group ARGV[1] that hold no entry and have been
// idle for more than ARGV[2] milliseconds.
constexpr char kForgetIdleScript[] =
    "local removed = 0 "
    "for _, consumer in ipairs(redis.call('XINFO', 'CONSUMERS', KEYS[1], ARGV[1])) do "
    "  local fields = {} "
    "  for i = 1, #consumer, 2 do fields[consumer[i]] = consumer[i + 1] end "
    "  if fields['pending'] == 0 and fields['idle'] > tonumber(ARGV[2]) then "
    "    redis.call('XGROUP', 'DELCONSUMER', KEYS[1], ARGV[1], fields['name']) "
    "    removed = removed + 1 "
    "  end "
    "end "
    "return removed";

// Marked noreturn, so callers use it in a bare `if` on a reply of the wrong shape and go on as if
// the shape were right.
[[noreturn]] void Unexpected(const std::string& what) {
  throw platform::Error(platform::kRedisError, "RedisQueue", "unexpected answer to " + what);
}

// One entry of a stream read: [id, [field, value, ...]] (the fields nil for
// an entry deleted meanwhile).
StreamEntry EntryOf(const RedisReply& reply) {
  // For example, ["5-0", ["request", "Sort{3}Foo"]] gives id "5-0" and that request. An entry
  // deleted meanwhile has no field elements, so the loop does nothing and `request` stays unset. A
  // last field without a value is skipped by the `i + 1` bound.
  if (reply.type != RedisReply::Type::kArray || reply.elements.size() < 2) Unexpected("a stream read");
  StreamEntry entry;
  entry.id = reply.elements[0].text;
  const RedisReply& fields = reply.elements[1];
  for (size_t i = 0; i + 1 < fields.elements.size(); i += 2) {
    if (fields.elements[i].text == kRequestField) entry.request = fields.elements[i + 1].text;
  }
  return entry;
}

// Appends `more` to the fixed words: {"XDEL", key} with ids {"5-0", "6-0"} gives XDEL key 5-0 6-0.
std::vector<std::string> Command(std::initializer_list<std::string> words,
                                 const std::vector<std::string>& more = {}) {
  std::vector<std::string> command(words);
  command.insert(command.end(), more.begin(), more.end());
  return command;
}

// Raises the first error reply of a transaction or pipeline.
void RequireNoError(const std::vector<RedisReply>& replies, const std::string& what) {
  // EXEC answers with an array holding the replies of the queued commands, so an error inside a
  // transaction is nested; the recursion finds it there.
  for (const auto& reply : replies) {
    if (reply.type == RedisReply::Type::kError) {
      throw platform::Error(platform::kRedisError, "RedisQueue", what + ": " + reply.text);
    }
    if (reply.type == RedisReply::Type::kArray) RequireNoError(reply.elements, what);
  }
}

}  // namespace

// The {queue} hash tag puts every key in one cluster slot, which the scripts and transactions that
// touch several of these keys at once require.
RedisQueueKeys::RedisQueueKeys(std::string_view prefix)
    : requests(std::string(prefix) + "{queue}:requests"),
      dead(std::string(prefix) + "{queue}:dead"),
      done(std::string(prefix) + "{queue}:done"),
      lease_prefix(std::string(prefix) + "{queue}:lease:") {}

std::string EnqueueRequest(platform::RedisClient& client, const RedisQueueKeys& keys,
                           std::string_view request_line) {
  // "*" lets the server choose the id, which is returned. MAXLEN ~ trims the oldest entries once
  // the stream holds about kMaxQueuedRequests.
  RedisReply reply =
      client.Command({"XADD", keys.requests, "MAXLEN", "~", std::to_string(kMaxQueuedRequests), "*",
                      kRequestField, std::string(request_line)});
  if (reply.type != RedisReply::Type::kString) Unexpected("XADD");
  return reply.text;
}

EntryCheck CheckEntry(const StreamEntry& entry) {
  EntryCheck check;
  // The checks run in order and the first that fails gives the reason. Only an entry that passes
  // them all sets `request` and `line`, so an unset `request` means the entry is refused.
  if (!entry.request) {
    check.reason = "the entry has no field \"request\"";
  } else if (entry.request->size() > platform::kMaxQueueLineBytes) {
    check.reason = "the request is longer than " + std::to_string(platform::kMaxQueueLineBytes) +
                   " bytes";
  } else if (!platform::IsValidUtf8(*entry.request)) {
    check.reason = "the request is not UTF-8 text";
  } else if (auto request = ParseRequestLine(platform::Utf8ToUtf16(*entry.request));
             !request || request->keyword.empty()) {
    check.reason = "the request is not of the form Sort{k}Keyword";
  } else {
    check.request = std::move(*request);
    check.line = *entry.request;
  }
  return check;
}

RedisQueueConsumer::RedisQueueConsumer(platform::RedisClient& client, RedisQueueKeys keys,
                                       RedisConsumerOptions options)
    : client_(client), keys_(std::move(keys)), options_(std::move(options)) {}

void RedisQueueConsumer::EnsureGroup() {
  // The group starts at id 0, so entries already in the stream are still delivered. MKSTREAM
  // creates the stream when it is missing, and BUSYGROUP (the group exists) counts as success.
  try {
    client_.Command({"XGROUP", "CREATE", keys_.requests, kWorkerGroup, "0", "MKSTREAM"});
  } catch (const platform::Error& error) {
    if (error.description().find("BUSYGROUP") == std::string::npos) throw;
  }
}

RedisReply RedisQueueConsumer::CommandKeepingGroup(
    const std::vector<std::string>& command, std::optional<std::chrono::milliseconds> wait) {
  try {
    return client_.Command(command, wait);
  } catch (const platform::Error& error) {
    // A server restarted without its data has neither stream nor group.
    if (error.description().find("NOGROUP") == std::string::npos) throw;
  }
  // The command is retried only once; a second failure propagates.
  EnsureGroup();
  return client_.Command(command, wait);
}

std::vector<StreamEntry> RedisQueueConsumer::ClaimIdle(size_t count) {
  std::vector<StreamEntry> claimed;
  if (count == 0) return claimed;
  // XAUTOCLAIM moves to this consumer the entries that have been pending longer than takeover_idle
  // with any consumer, this one included.
  RedisReply reply = CommandKeepingGroup(
      {"XAUTOCLAIM", keys_.requests, kWorkerGroup, options_.consumer,
       std::to_string(options_.takeover_idle.count()), claim_cursor_, "COUNT", std::to_string(count)},
      std::nullopt);
  if (reply.type != RedisReply::Type::kArray || reply.elements.size() < 2) Unexpected("XAUTOCLAIM");
  // The scan goes on from the cursor at the next call; "0-0" starts over.
  claim_cursor_ = reply.elements[0].text;
  for (const auto& element : reply.elements[1].elements) {
    // Only array elements become entries.
    if (element.type == RedisReply::Type::kArray) claimed.push_back(EntryOf(element));
  }
  if (claimed.empty()) return claimed;
  // How often each has been delivered, the claim included.
  std::vector<std::vector<std::string>> queries;
  for (const auto& entry : claimed) {
    queries.push_back({"XPENDING", keys_.requests, kWorkerGroup, entry.id, entry.id, "1"});
  }
  // One XPENDING per entry in one round trip. Each answers with rows of [id, consumer, idle,
  // deliveries], so element 3 is the count: an entry read once by a stalled worker and claimed now
  // gives 2. An entry whose answer lacks that shape keeps its default count.
  std::vector<RedisReply> counts = client_.Pipeline(queries);
  for (size_t i = 0; i < claimed.size() && i < counts.size(); ++i) {
    const RedisReply& pending = counts[i];
    if (pending.type == RedisReply::Type::kArray && !pending.elements.empty() &&
        pending.elements[0].elements.size() >= 4) {
      claimed[i].deliveries = pending.elements[0].elements[3].integer;
    }
  }
  return claimed;
}

void RedisQueueConsumer::Renew(const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  // Only what this consumer still holds: an entry another worker took over
  // (this one stalled) stays with it.
  static constexpr char kRenewScript[] = R"(
local renewed = 0
for i = 3, #ARGV do
  local held = redis.call('XPENDING', KEYS[1], ARGV[1], ARGV[i], ARGV[i], 1)
  if held[1] and held[1][2] == ARGV[2] then
    redis.call('XCLAIM', KEYS[1], ARGV[1], ARGV[2], 0, ARGV[i], 'JUSTID')
    renewed = renewed + 1
  end
end
return renewed)";
  // ARGV[1] is the group, ARGV[2] this consumer, and ARGV[3] on are the ids. XCLAIM with a minimum
  // idle of 0 resets the entry's idle time, so no other worker's XAUTOCLAIM takes it within
  // takeover_idle.
  std::vector<std::string> command = {"EVAL", kRenewScript, "1", keys_.requests, kWorkerGroup,
                                      options_.consumer};
  command.insert(command.end(), ids.begin(), ids.end());
  client_.Command(command);
}

// True only when this consumer held no entry and was removed. Otherwise it stays, with its entries
// left for takeover.
bool RedisQueueConsumer::Leave() {
  RedisReply reply = client_.Command(
      {"EVAL", kLeaveScript, "1", keys_.requests, kWorkerGroup, options_.consumer});
  return reply.integer == 1;
}

// Returns how many consumers were removed.
long long RedisQueueConsumer::ForgetIdleConsumers(std::chrono::milliseconds idle) {
  RedisReply reply = client_.Command({"EVAL", kForgetIdleScript, "1", keys_.requests, kWorkerGroup,
                                      std::to_string(idle.count())});
  return reply.integer;
}

std::vector<StreamEntry> RedisQueueConsumer::ReadNew(size_t count, std::chrono::milliseconds block) {
  std::vector<StreamEntry> read;
  if (count == 0) return read;
  // The id ">" asks only for entries never delivered to the group.
  std::vector<std::string> command = {"XREADGROUP", "GROUP", kWorkerGroup, options_.consumer,
                                      "COUNT", std::to_string(count)};
  std::optional<std::chrono::milliseconds> wait;
  // Without a block the read returns at once. With one, the client waits two seconds longer than
  // the server blocks, so the server's empty answer arrives before the client gives up.
  if (block.count() > 0) {
    command.insert(command.end(), {"BLOCK", std::to_string(block.count())});
    wait = block + std::chrono::seconds(2);
  }
  command.insert(command.end(), {"STREAMS", keys_.requests, ">"});
  RedisReply reply = CommandKeepingGroup(command, wait);
  // Nil means the block ended with nothing new.
  if (reply.is_nil()) return read;
  if (reply.type != RedisReply::Type::kArray) Unexpected("XREADGROUP");
  for (const auto& stream : reply.elements) {
    // Each stream's answer is [stream name, entries].
    if (stream.elements.size() < 2) Unexpected("XREADGROUP");
    for (const auto& element : stream.elements[1].elements) read.push_back(EntryOf(element));
  }
  return read;
}

// Inside MULTI/EXEC the copy to the dead letters, the acknowledgement and the deletion happen
// together, so an entry is never both dead and still pending. The copy records the reason and the
// original id, and the request only when there is one.
void RedisQueueConsumer::DeadLetter(const StreamEntry& entry, std::string_view reason) {
  std::vector<std::string> add = {"XADD", keys_.dead, "MAXLEN", "~", std::to_string(kMaxDeadLetters),
                                  "*"};
  if (entry.request) add.insert(add.end(), {kRequestField, *entry.request});
  add.insert(add.end(), {"reason", std::string(reason), "entry", entry.id});
  std::vector<RedisReply> replies = client_.Pipeline(
      {{"MULTI"}, add, {"XACK", keys_.requests, kWorkerGroup, entry.id},
       {"XDEL", keys_.requests, entry.id}, {"EXEC"}});
  RequireNoError(replies, "moving entry " + entry.id + " to the dead letters");
}

// XACK removes the ids from the group's pending list and XDEL removes them from the stream. They
// are pipelined, not a transaction, so either may apply without the other.
void RedisQueueConsumer::Acknowledge(const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  std::vector<RedisReply> replies =
      client_.Pipeline({Command({"XACK", keys_.requests, kWorkerGroup}, ids),
                        Command({"XDEL", keys_.requests}, ids)});
  RequireNoError(replies, "acknowledging");
}

bool RedisQueueConsumer::TakeLease(std::string_view request_line, const std::string& id) {
  // At least 1 ms, as Redis refuses a PX of 0. When `id` already holds the lease, the script's SET
  // renews its expiry, so the call also works as a renewal.
  const long long ttl = std::max<long long>(1, options_.claim_idle.count());
  RedisReply reply = client_.Command(
      {"EVAL", kTakeLeaseScript, "1", keys_.Lease(request_line), id, std::to_string(ttl)});
  return reply.integer == 1;
}

void FinishEntries(platform::RedisClient& client, const RedisQueueKeys& keys,
                   const std::string& completion, const std::vector<std::string>& ids,
                   std::string_view request_line, const std::string& lease) {
  // One script, so that no other worker finds the lease still held once the
  // completion is out: it would take its equal entry as answered, though
  // that entry's page may have begun to listen too late to hear it. One
  // command a search, too.
  if (completion.empty() && ids.empty() && lease.empty()) return;
  // KEYS are the stream and the lease; ARGV[1..4] are the group, the done channel, the completion
  // (empty: nothing is published) and the lease holder (empty: the lease is kept), and ARGV[5..]
  // are the ids.
  std::vector<std::string> command = {"EVAL", kFinishScript, "2", keys.requests,
                                      keys.Lease(request_line), kWorkerGroup, keys.done, completion, lease};
  command.insert(command.end(), ids.begin(), ids.end());
  client.Command(command);
}

void RequeueEntries(platform::RedisClient& client, const RedisQueueKeys& keys,
                    const std::vector<std::string>& ids, std::string_view request_line,
                    const std::string& lease) {
  // With no ids there is nothing to put back, so nothing is added.
  if (ids.empty()) return;
  // The request returns as a new entry at the stream's end, with a fresh id and its delivery count
  // started over. The old ids are acknowledged and deleted, and the lease is dropped only while
  // `lease` still holds it, all in one transaction.
  std::vector<std::vector<std::string>> commands = {
      {"MULTI"},
      {"XADD", keys.requests, "MAXLEN", "~", std::to_string(kMaxQueuedRequests), "*", kRequestField,
       std::string(request_line)},
      Command({"XACK", keys.requests, kWorkerGroup}, ids),
      Command({"XDEL", keys.requests}, ids)};
  if (!lease.empty()) {
    commands.push_back({"EVAL", kDropLeaseScript, "1", keys.Lease(request_line), lease});
  }
  commands.push_back({"EXEC"});
  RequireNoError(client.Pipeline(commands), "putting a request back");
}

std::string NewConsumerName() {
  // The name is host:pid:random, e.g. "node1:4321:0a1b2c3d". A failed gethostname leaves the host
  // empty, and the size minus one keeps a terminating zero even when the name is cut short. The
  // random tail tells apart two processes that reuse a pid.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  std::random_device random;
  char tail[32];
  std::snprintf(tail, sizeof tail, "%08x", random());
  return std::string(host) + ":" + std::to_string(::getpid()) + ":" + tail;
}

}  // namespace varnex
