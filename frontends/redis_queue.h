// The request queue on a Redis stream, which several web nodes append to and
// several worker processes share: the keys, the appending of a request, and
// one consumer of the group "workers" with what it does to an entry (take it
// over from a dead consumer, acknowledge it, move it to the dead letters,
// put it back), and the lease that makes equal requests queued at once be
// searched once across all workers.
//
// Keys, all with the hash tag {queue} so that they share one Redis Cluster
// slot and go together into one MULTI/EXEC:
//   PREFIX{queue}:requests      the stream; field "request" = Sort{k}Keyword (UTF-8)
//   PREFIX{queue}:dead          the dead letters; fields "request" (as received),
//                               "reason", "entry" (the id it had)
//   PREFIX{queue}:lease:LINE    the lease of a request under way: the id of the
//                               entry whose worker searches it; expires by itself
//   PREFIX{queue}:done          the channel of the completions (search_end_codec.h)
//
// Every function raises the RedisClient's Error (kRedisError) when the server
// cannot be reached or refuses a command. A consumer uses one client, and so
// one thread at a time.
#ifndef VARNEX_FRONTENDS_REDIS_QUEUE_H_
#define VARNEX_FRONTENDS_REDIS_QUEUE_H_

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frontends/request_line.h"
#include "platform/redis_client.h"

namespace varnex {

inline constexpr char kWorkerGroup[] = "workers";
// The stream is trimmed (approximately) to this many entries, so that a
// site whose workers are all gone cannot fill the server's memory: about
// 100 MB of short requests. The dead letters keep fewer.
inline constexpr long kMaxQueuedRequests = 1000000;
inline constexpr long kMaxDeadLetters = 10000;
// A worker renews its hold on the entries it searches this often (a
// heartbeat), and an entry whose hold was not renewed for kTakeoverIdle
// belongs to a worker that is gone: another takes it over.
inline constexpr std::chrono::milliseconds kHeartbeat{250};
inline constexpr std::chrono::milliseconds kTakeoverIdle{1000};
// An entry delivered more often than this without being finished goes to the
// dead letters.
inline constexpr int kDefaultMaxDeliveries = 5;
inline constexpr std::chrono::milliseconds kDefaultClaimIdle{60000};

struct RedisQueueKeys {
  explicit RedisQueueKeys(std::string_view prefix);
  std::string requests;
  std::string dead;
  std::string done;
  std::string lease_prefix;
  std::string Lease(std::string_view request_line) const { return lease_prefix + std::string(request_line); }
};

// Appends `request_line` (Sort{k}Keyword, UTF-8) to the stream; returns the
// new entry's id.
std::string EnqueueRequest(platform::RedisClient& client, const RedisQueueKeys& keys,
                           std::string_view request_line);

// One entry as read: its id, its "request" field (none when missing) and
// how often it has been delivered.
struct StreamEntry {
  std::string id;
  std::optional<std::string> request;
  long long deliveries = 1;
};

// The request an entry asks for, or why it cannot be searched: no "request"
// field, not UTF-8, longer than a queue line may be, not Sort{k}Keyword.
struct EntryCheck {
  std::optional<Request> request;
  std::string line;    // the request line, when it is one
  std::string reason;  // when it is not
};
EntryCheck CheckEntry(const StreamEntry& entry);

struct RedisConsumerOptions {
  std::string consumer;  // unique among the group's consumers
  // How long the lease of a request under way lives: longer than the
  // longest search.
  std::chrono::milliseconds claim_idle = kDefaultClaimIdle;
  // An entry whose hold was not renewed (Renew) for this long is taken over.
  std::chrono::milliseconds takeover_idle = kTakeoverIdle;
  int max_deliveries = kDefaultMaxDeliveries;
};

class RedisQueueConsumer {
 public:
  RedisQueueConsumer(platform::RedisClient& client, RedisQueueKeys keys,
                     RedisConsumerOptions options);

  const RedisQueueKeys& keys() const { return keys_; }
  const RedisConsumerOptions& options() const { return options_; }

  // Makes the stream and the group when missing (a group that exists is
  // left as it is). Entries added before the group existed are read too.
  void EnsureGroup();

  // Takes over up to `count` entries that other consumers (or this one)
  // hold and have not renewed for takeover_idle, with how often each has
  // been delivered now.
  std::vector<StreamEntry> ClaimIdle(size_t count);

  // Up to `count` entries never delivered, waiting up to `block` for one
  // (zero: not at all).
  std::vector<StreamEntry> ReadNew(size_t count, std::chrono::milliseconds block);

  // Moves the entry to the dead letters with `reason` and acknowledges it,
  // in one transaction.
  void DeadLetter(const StreamEntry& entry, std::string_view reason);

  // Acknowledges and removes entries whose work is done.
  void Acknowledge(const std::vector<std::string>& ids);

  // Removes this consumer from the group when it holds no entry, as a
  // worker does at a clean stop once its entries went back; one that still
  // holds entries stays, for another worker to take them over. True when it
  // holds none and is no longer in the group.
  bool Leave();

  // Removes from the group every consumer that holds no entry and has not
  // read for `idle` (workers gone, stopped or killed, whose names would pile
  // up otherwise); returns how many. Checked and done on the server at once,
  // so no entry is lost: a consumer removed while alive after all comes
  // back at its next read.
  long long ForgetIdleConsumers(std::chrono::milliseconds idle);

  // Renews this consumer's hold on `ids` (those it still holds), so that no
  // other worker takes them over while it searches them; the heartbeat of a
  // live worker. Delivery counts stay as they are.
  void Renew(const std::vector<std::string>& ids);

  // Takes the lease of `request_line` for entry `id`, for claim_idle; true
  // when it is this entry's now (it was free, or already this entry's,
  // whose worker died), false when another entry's search holds it.
  bool TakeLease(std::string_view request_line, const std::string& id);

 private:
  // Runs `command`; a group lost with the server's data is made again and
  // the command sent once more.
  platform::RedisReply CommandKeepingGroup(const std::vector<std::string>& command,
                                           std::optional<std::chrono::milliseconds> wait);

  platform::RedisClient& client_;
  const RedisQueueKeys keys_;
  const RedisConsumerOptions options_;
  std::string claim_cursor_ = "0-0";
};

// Ends the work of a search on any thread's own client, in one round trip:
// publishes `completion` (when not empty), acknowledges and removes the
// entries, and gives up the lease of `request_line` held by entry `lease`
// (when not empty). Safe to repeat.
void FinishEntries(platform::RedisClient& client, const RedisQueueKeys& keys,
                   const std::string& completion, const std::vector<std::string>& ids,
                   std::string_view request_line, const std::string& lease);

// Puts the requests of entries that will not be searched here (the worker
// stops) back at the end of the stream for another worker, and gives up the
// lease; one transaction.
void RequeueEntries(platform::RedisClient& client, const RedisQueueKeys& keys,
                    const std::vector<std::string>& ids, std::string_view request_line,
                    const std::string& lease);

// A name for this process's consumer: host, process id and a random part.
std::string NewConsumerName();

}  // namespace varnex

#endif  // VARNEX_FRONTENDS_REDIS_QUEUE_H_
