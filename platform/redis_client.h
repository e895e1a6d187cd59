// RedisClient: one connection to a Redis server, for the queue, the cache and
// the completion signal that a site of several machines shares.
//
// A Redis address is written redis://[USER@]HOST:PORT[/DB][?prefix=NAME&expiry=SECONDS]
// (PORT defaults to 6379, DB to 0, the key prefix to "varnex:", the cache
// expiry to one day), or, for a master that Redis Sentinel watches,
// redis-sentinel://[USER@]HOST:PORT[,HOST:PORT...]/MASTER[/DB][?...] (the
// sentinels' port defaults to 26379), or, for a Redis Cluster,
// redis-cluster://[USER@]HOST:PORT[,HOST:PORT...][?...] (some of its nodes;
// database 0 only): one string carries all a published
// class needs, so a CachePath or ServerPath setting can name it. The password
// never appears in it: it comes only from the environment variable
// VARNEX_REDIS_PASSWORD (AUTH after connecting, as USER when one is named,
// and never written into an Error or a log); sentinels that ask for a password
// of their own get VARNEX_REDIS_SENTINEL_PASSWORD. Commands are sent as
// argument lists (binary-safe; nothing is ever pasted into a command string).
//
// Through Sentinel, every connection asks the sentinels, in the order given,
// for the master's address and checks with ROLE that the server it reaches is
// the master; a connection that fails, or a command refused because the
// server has become a replica (READONLY), is dropped, so the next command
// finds the master that a failover promoted.
//
// On a cluster, the client reads the slot map (CLUSTER SLOTS) from the first
// node that answers and sends each command to the master of its key's slot
// (redis_slots.h), with one connection a master. MOVED makes it read the map
// again and send the command there; ASK sends it once to the node named. A
// connection that fails marks the map stale, so that after a failover the
// next command finds the promoted replica. A pipeline's keys must share one
// slot (the system's keys use hash tags for that).
//
// Failures raise a platform::Error of number kRedisError and source "Redis":
// a server that cannot be reached (the description names HOST:PORT and the
// system's reason), a time-out, a connection lost mid-command, and an error
// reply at the top level of a command. A connection that failed is dropped and
// opened again by the next command, so a client recovers by itself once the
// server is back; a command is never sent twice on its own (the caller decides
// whether a repeat is safe). Errors inside a MULTI/EXEC answer or a pipeline
// come back as replies of type kError.
//
// A RedisClient belongs to one thread at a time (like a hiredis context);
// threads that share a server each use their own client.
#ifndef VARNEX_PLATFORM_REDIS_CLIENT_H_
#define VARNEX_PLATFORM_REDIS_CLIENT_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The environment variable holding the Redis password, if the server asks
// for one.
inline constexpr char kRedisPasswordVariable[] = "VARNEX_REDIS_PASSWORD";
// The environment variable holding the sentinels' password, if they ask for
// one.
inline constexpr char kRedisSentinelPasswordVariable[] = "VARNEX_REDIS_SENTINEL_PASSWORD";

struct RedisEndpoint {
  std::string host;
  int port = 6379;
  // "HOST:PORT", with an IPv6 host in brackets.
  std::string ToString() const;
};

struct RedisAddress {
  // The server; through Sentinel, found at every connection instead.
  std::string host;
  int port = 6379;
  int database = 0;
  // The sentinels to ask, in order, and the name of the master they watch;
  // empty: connect to host:port.
  std::vector<RedisEndpoint> sentinels;
  std::string master_name;
  // Nodes of a Redis Cluster to learn its slot map from; empty: no cluster.
  std::vector<RedisEndpoint> cluster_nodes;
  // The ACL user to log in as; empty: the default user.
  std::string user;
  // Put before every key, so several sites can share one server: letters,
  // digits and ":_.-", at most 64 bytes, never "{" or "}" (the keys use
  // braces as Redis Cluster hash tags).
  std::string key_prefix = "varnex:";
  // How long a cache entry lives.
  std::chrono::seconds cache_expiry{86400};
  // From kRedisPasswordVariable; empty: no AUTH.
  std::string password;
  // From kRedisSentinelPasswordVariable; empty: the sentinels get no AUTH.
  std::string sentinel_password;
  // "HOST:PORT/DB", "MASTER via sentinels HOST:PORT,.../DB" or "cluster
  // HOST:PORT,...", for messages (never the password).
  std::string ToString() const;
  // The URL that ParseRedisUrl reads back into this address (without the
  // password).
  std::string ToUrl() const;
};

// Whether `text` names a Redis server (begins with "redis://",
// "redis-sentinel://" or "redis-cluster://"), so that a CachePath or ServerPath setting can be told
// from a folder.
bool IsRedisUrl(std::string_view text);
bool IsRedisUrl(std::u16string_view text);

// Reads either form of the address above and the password variables. A
// malformed URL (no host, a port outside 1..65535, a DB that is not a small
// number, a password written into the URL, a user name that is not plain, no
// master name after the sentinels, a database other than 0 on a cluster, an
// unknown or bad query parameter) raises
// an invalid-argument Error saying what is wrong.
RedisAddress ParseRedisUrl(std::string_view url);

// Asks the sentinels of `address`, in order, for the address of its master;
// raises kRedisError naming every sentinel's failure when none answers.
RedisEndpoint FindRedisMaster(const RedisAddress& address, std::chrono::milliseconds timeout);

// One reply, copied out of hiredis's so it outlives the connection.
struct RedisReply {
  enum class Type { kNil, kString, kStatus, kInteger, kArray, kError };
  Type type = Type::kNil;
  std::string text;       // kString, kStatus, kError
  long long integer = 0;  // kInteger
  std::vector<RedisReply> elements;  // kArray

  bool is_nil() const { return type == Type::kNil; }
};

struct RedisTimeouts {
  // Connecting, and every command not given a longer wait.
  std::chrono::milliseconds command{2000};
};

class RedisClient {
 public:
  // Does not connect yet: the first command does.
  explicit RedisClient(RedisAddress address, RedisTimeouts timeouts = {});
  ~RedisClient();
  RedisClient(const RedisClient&) = delete;
  RedisClient& operator=(const RedisClient&) = delete;

  const RedisAddress& address() const { return address_; }

  // Sends one command and returns its reply. `wait`, when given, is how long
  // the answer may take (a blocking XREADGROUP ... BLOCK, a BLPOP): give it a
  // little more than the command's own block time. Raises as said above.
  RedisReply Command(const std::vector<std::string>& arguments,
                     std::optional<std::chrono::milliseconds> wait = std::nullopt);

  // Sends several commands in one round trip and returns their replies in
  // order; an error reply of one command is returned, not raised.
  std::vector<RedisReply> Pipeline(const std::vector<std::vector<std::string>>& commands);

  // Pub/sub: after Subscribe (SUBSCRIBE or PSUBSCRIBE with its arguments) the
  // connection only receives. ReadPush waits up to `wait` for the next
  // message and returns it (the array Redis sends: "message", channel, data
  // or "pmessage", pattern, channel, data), or nullopt when nothing came. A
  // lost connection raises; the caller then subscribes again.
  void Subscribe(const std::vector<std::string>& arguments);
  std::optional<RedisReply> ReadPush(std::chrono::milliseconds wait);

  // Drops the connection now (the next command opens a new one).
  void Disconnect();

  // Why this server may lose the queue under memory pressure: its
  // maxmemory-policy evicts keys without an expiry time (allkeys-*), so the
  // stream, the leases and the consumer group could go. Nullopt when the
  // policy keeps them (noeviction, volatile-*). Read with CONFIG GET, or from
  // INFO memory where CONFIG is not allowed. Raises as Command does.
  std::optional<std::string> EvictionRisk();

  // Whether a connection is open: a command that raised while this was true
  // may have failed only because the server had closed it meanwhile (a
  // restart), which one more try tells apart.
  bool connected() const;

 private:
  struct Connection;
  struct Cluster;
  // How often one command follows MOVED or ASK before its error is raised.
  static constexpr int kMaxRedirects = 5;

  // Makes current_ the connection for a command of `slot` (none: any
  // server), opening it when there is none; on a cluster, reads the slot map
  // first when it is stale.
  void Use(std::optional<int> slot);
  // Opens the connection when there is none (a single server).
  void Connect();
  // A cluster's connection to `endpoint`, opened when there is none.
  Connection& NodeConnection(const RedisEndpoint& endpoint);
  // Reads the cluster's slot map from the first node that answers.
  void ReadSlots();
  // The cluster slot of `command`'s key; nullopt off a cluster or without one.
  std::optional<int> SlotOf(const std::vector<std::string>& command) const;
  void RefuseWhileSubscribed() const;
  // Queues one command on current_; Receive reads the next reply. Both drop
  // the connection and raise on failure, the description saying what was
  // `doing`.
  void Send(const std::vector<std::string>& arguments, const char* doing);
  RedisReply Receive(const char* doing);
  [[noreturn]] void DropAndRaise(const char* doing);
  // Closes current_ (on a cluster, the slot map is read again next).
  void DropCurrent();
  // A server that has become a replica refuses writes with READONLY: the
  // connection goes, so that the next command finds the master again.
  void DropIfDemoted(const RedisReply& reply);

  RedisAddress address_;
  RedisTimeouts timeouts_;
  // The single server's connection; on a cluster, the subscription's.
  std::unique_ptr<Connection> connection_;
  std::unique_ptr<Cluster> cluster_;  // on a cluster only
  Connection* current_ = nullptr;     // what the command under way uses
};

}  // namespace platform

#endif  // VARNEX_PLATFORM_REDIS_CLIENT_H_
