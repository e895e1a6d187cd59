// RedisClient on hiredis's blocking context: one connection, opened on first
// use and again after any failure.
#include "platform/redis_client.h"

#include <hiredis/hiredis.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include "platform/error.h"
#include "platform/redis_hiredis.h"
#include "platform/redis_slots.h"

namespace platform {
namespace {

// The source of every Error raised in this file.
constexpr char kSource[] = "Redis";

// Raises waits under 1 ms to 1 ms, so a zero never reaches the socket, where a zero time-out means
// no limit; 1500 ms becomes 1 s and 500000 µs.
timeval ToTimeval(std::chrono::milliseconds wait) {
  long long ms = wait.count() < 1 ? 1 : wait.count();
  return timeval{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
}

// Deleters that hand replies and contexts back to hiredis's own free functions.
struct ReplyDeleter {
  void operator()(void* reply) const { freeReplyObject(reply); }
};
using ReplyPointer = std::unique_ptr<redisReply, ReplyDeleter>;

struct ContextDeleter {
  void operator()(redisContext* context) const { redisFree(context); }
};
using ContextPointer = std::unique_ptr<redisContext, ContextDeleter>;

// Argument pointers and lengths for hiredis's argv calls.
struct Argv {
  // Holds pointers into `arguments`, which must outlive it; the explicit lengths let an argument
  // hold NUL bytes.
  explicit Argv(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) {
      pointers.push_back(argument.data());
      lengths.push_back(argument.size());
    }
  }
  int count() const { return static_cast<int>(pointers.size()); }
  std::vector<const char*> pointers;
  std::vector<size_t> lengths;
};

}  // namespace

// One socket to one server; `subscribed` marks a connection that only receives pushed messages,
// which Command and Pipeline refuse.
struct RedisClient::Connection {
  ContextPointer context;
  std::string where;  // the server, for messages
  bool subscribed = false;
};

// What a client of a Redis Cluster keeps: the slot map, whether it must be
// read again, and one connection a master.
struct RedisClient::Cluster {
  RedisSlotMap map;
  // Starts stale, so the first Use reads the slot map.
  bool stale = true;
  std::map<std::string, std::unique_ptr<Connection>> nodes;  // by "HOST:PORT"
};

namespace {

// The description of a failure on an open connection (never the arguments:
// they may hold a password).
std::string Failure(const std::string& where, const redisContext& context, const char* doing) {
  // A failed read that hiredis reports as an I/O error with EAGAIN is the socket time-out; errno
  // must still hold the value from that read.
  std::string reason = context.errstr[0] != '\0' ? context.errstr : "unknown failure";
  if (context.err == REDIS_ERR_IO && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    reason = "no answer in time";
  } else if (context.err == REDIS_ERR_EOF) {
    reason = "the server closed the connection";
  }
  return std::string(doing) + " Redis at " + where + " failed: " + reason;
}

}  // namespace

// A client has a cluster part only when cluster nodes are named; otherwise it keeps one
// connection, direct or found through Sentinel.
RedisClient::RedisClient(RedisAddress address, RedisTimeouts timeouts)
    : address_(std::move(address)), timeouts_(timeouts) {
  if (!address_.cluster_nodes.empty()) cluster_ = std::make_unique<Cluster>();
}

RedisClient::~RedisClient() = default;

void RedisClient::Disconnect() {
  // current_ is cleared first so it never points at a freed connection; a cluster is marked stale,
  // so its slots are read again on next use.
  current_ = nullptr;
  connection_.reset();
  if (cluster_) {
    cluster_->nodes.clear();
    cluster_->stale = true;
  }
}

bool RedisClient::connected() const {
  return connection_ != nullptr || (cluster_ && !cluster_->nodes.empty());
}

namespace {

// Runs one command on a connection being set up; an error reply raises.
RedisReply RunOnOpening(redisContext& context, const std::string& where,
                        const std::vector<std::string>& arguments, const char* doing) {
  // A missing reply is an I/O failure and an error reply is a refusal; neither message holds the
  // arguments, so an AUTH password never shows.
  Argv argv(arguments);
  ReplyPointer reply(static_cast<redisReply*>(
      redisCommandArgv(&context, argv.count(), argv.pointers.data(), argv.lengths.data())));
  if (!reply) {
    std::string reason = context.errstr[0] != '\0' ? context.errstr : "unknown failure";
    throw Error(kRedisError, kSource, std::string(doing) + " Redis at " + where + " failed: " + reason);
  }
  if (reply->type == REDIS_REPLY_ERROR) {
    throw Error(kRedisError, kSource, std::string(doing) + " Redis at " + where +
                                          " was refused: " + std::string(reply->str, reply->len));
  }
  return CopyRedisReply(*reply);
}

// A connection to `endpoint` with the time-out set and, when `password` is
// given, logged in (as `user` when named).
// `where` names it in messages.
ContextPointer OpenEndpoint(const RedisEndpoint& endpoint, const std::string& where,
                            const std::string& user, const std::string& password,
                            std::chrono::milliseconds timeout) {
  // The connect time-out and the later read and write time-out are the same `timeout`; AUTH takes
  // two arguments without a user and three with one.
  ContextPointer context(redisConnectWithTimeout(endpoint.host.c_str(), endpoint.port,
                                                 ToTimeval(timeout)));
  if (!context) throw Error(kRedisError, kSource, "cannot connect to Redis at " + where + ": out of memory");
  if (context->err) {
    throw Error(kRedisError, kSource, "cannot connect to Redis at " + where + ": " + context->errstr);
  }
  if (redisSetTimeout(context.get(), ToTimeval(timeout)) != REDIS_OK) {
    throw Error(kRedisError, kSource, "setting the time-out of Redis at " + where + " failed");
  }
  if (!password.empty()) {
    if (user.empty()) {
      RunOnOpening(*context, where, {"AUTH", password}, "logging in to");
    } else {
      RunOnOpening(*context, where, {"AUTH", user, password}, "logging in to");
    }
  }
  return context;
}

// Opens the connection (through Sentinel: to the master it names, checked
// with ROLE), logs in and picks the database.
ContextPointer Open(const RedisAddress& address, std::chrono::milliseconds timeout, std::string* where) {
  // Without sentinels, `where` names the address; with them it names the master the sentinels
  // report, which ROLE must confirm, since ROLE's reply starts with "master" only on a master.
  RedisEndpoint server{address.host, address.port};
  *where = address.ToString();
  if (!address.sentinels.empty()) {
    server = FindRedisMaster(address, timeout);
    *where = server.ToString() + " (master " + address.master_name + ")";
  }
  ContextPointer context = OpenEndpoint(server, *where, address.user, address.password, timeout);
  if (!address.sentinels.empty()) {
    RedisReply role = RunOnOpening(*context, *where, {"ROLE"}, "asking the role of");
    if (role.elements.empty() || role.elements[0].text != "master") {
      throw Error(kRedisError, kSource,
                  "Redis at " + *where + ", which the sentinels name as master " +
                      address.master_name + ", is not a master (a failover is under way)");
    }
  }
  // A new connection starts on database 0, so SELECT is sent only for another one.
  if (address.database != 0) {
    RunOnOpening(*context, *where, {"SELECT", std::to_string(address.database)},
                 "selecting the database of");
  }
  return context;
}

}  // namespace

// Asks each sentinel in turn and returns the first usable answer; each sentinel that fails or
// knows no such master adds its reason to the final Error. An answer is usable when it is a
// two-element array with a non-empty host and a port text that is wholly a number from 1 to 65535:
// "6379" passes, while "6379x" and "0" do not.
RedisEndpoint FindRedisMaster(const RedisAddress& address, std::chrono::milliseconds timeout) {
  std::string failures;
  for (const RedisEndpoint& sentinel : address.sentinels) {
    try {
      const std::string where = "sentinel " + sentinel.ToString();
      // Sentinels log in without a user, and only when sentinel_password is set.
      ContextPointer context = OpenEndpoint(sentinel, where, "", address.sentinel_password, timeout);
      RedisReply reply = RunOnOpening(*context, where,
                                      {"SENTINEL", "get-master-addr-by-name", address.master_name},
                                      "asking the sentinel");
      if (reply.type == RedisReply::Type::kArray && reply.elements.size() == 2) {
        const std::string& port_text = reply.elements[1].text;
        char* end = nullptr;
        long port = std::strtol(port_text.c_str(), &end, 10);
        if (!reply.elements[0].text.empty() && end != port_text.c_str() && *end == '\0' &&
            port >= 1 && port <= 65535) {
          return RedisEndpoint{reply.elements[0].text, static_cast<int>(port)};
        }
      }
      failures += "; sentinel " + sentinel.ToString() + " knows no master " + address.master_name;
    } catch (const Error& error) {
      failures += "; " + error.description();
    }
  }
  throw Error(kRedisError, kSource,
              "no sentinel names the Redis master " + address.master_name + failures);
}

void RedisClient::Connect() {
  // An open connection is kept; afterwards current_ always points at it.
  if (!connection_) {
    auto connection = std::make_unique<Connection>();
    connection->context = Open(address_, timeouts_.command, &connection->where);
    connection_ = std::move(connection);
  }
  current_ = connection_.get();
}

RedisClient::Connection& RedisClient::NodeConnection(const RedisEndpoint& endpoint) {
  const std::string where = endpoint.ToString();
  // operator[] inserts an empty entry for a new node; a failed open erases it again, so no null
  // entry stays, and marks the map stale because the node may be gone.
  std::unique_ptr<Connection>& connection = cluster_->nodes[where];
  if (!connection) {
    auto opened = std::make_unique<Connection>();
    opened->where = where;
    try {
      opened->context = OpenEndpoint(endpoint, where, address_.user, address_.password, timeouts_.command);
    } catch (...) {
      cluster_->nodes.erase(where);
      cluster_->stale = true;
      throw;
    }
    connection = std::move(opened);
  }
  return *connection;
}

// Tries the known masters, then the configured nodes, and keeps the first non-empty slot map. It
// calls Send and Receive directly rather than Command, whose Use would call ReadSlots again; a
// node failing in transport is dropped by them, and every reason is gathered for the final Error.
void RedisClient::ReadSlots() {
  // The masters known first, then the nodes of the address.
  std::vector<RedisEndpoint> candidates = cluster_->map.masters();
  candidates.insert(candidates.end(), address_.cluster_nodes.begin(), address_.cluster_nodes.end());
  std::string failures;
  for (const RedisEndpoint& node : candidates) {
    try {
      current_ = &NodeConnection(node);
      Send({"CLUSTER", "SLOTS"}, "asking the slots of");
      RedisReply slots = Receive("asking the slots of");
      if (slots.type == RedisReply::Type::kError) {
        throw Error(kRedisError, kSource, "Redis at " + node.ToString() + " refused CLUSTER SLOTS: " + slots.text);
      }
      cluster_->map.Read(slots, node.host);
      if (cluster_->map.empty()) {
        throw Error(kRedisError, kSource, "Redis at " + node.ToString() + " serves no slot yet");
      }
      cluster_->stale = false;
      return;
    } catch (const Error& error) {
      failures += "; " + error.description();
    }
  }
  throw Error(kRedisError, kSource, "no node of the Redis cluster " + address_.ToString() + " answered" + failures);
}

void RedisClient::Use(std::optional<int> slot) {
  if (!cluster_) {
    Connect();
    return;
  }
  if (cluster_->stale) ReadSlots();
  // A command with no key goes to the first master; ReadSlots succeeds only with a non-empty map.
  const RedisEndpoint* master =
      slot ? cluster_->map.MasterOf(*slot) : &cluster_->map.masters().front();
  if (!master) {
    // A slot with no master means the map no longer fits the cluster, so it is marked stale for
    // the next call.
    cluster_->stale = true;
    throw Error(kRedisError, kSource, "no master of the Redis cluster " + address_.ToString() +
                                          " serves slot " + std::to_string(*slot) + " now");
  }
  current_ = &NodeConnection(*master);
}

std::optional<int> RedisClient::SlotOf(const std::vector<std::string>& command) const {
  // Outside a cluster, and for commands in which RoutingKey finds no key, no slot applies.
  if (!cluster_) return std::nullopt;
  std::optional<std::string_view> key = RoutingKey(command);
  if (!key) return std::nullopt;
  return RedisKeySlot(*key);
}

void RedisClient::DropCurrent() {
  // Drops whichever connection current_ points at, the single one or a cluster node's, and in a
  // cluster marks the slot map stale.
  if (current_ == connection_.get()) {
    connection_.reset();
  } else if (cluster_) {
    cluster_->nodes.erase(current_->where);
  }
  if (cluster_) cluster_->stale = true;
  current_ = nullptr;
}

void RedisClient::DropAndRaise(const char* doing) {
  // The message is built first, because Failure reads the context that DropCurrent frees.
  std::string failure = Failure(current_->where, *current_->context, doing);
  DropCurrent();
  throw Error(kRedisError, kSource, failure);
}

// Only appends the command to hiredis's output buffer; the next redisGetReply in Receive writes
// the buffer, which is how Pipeline sends every command before reading any reply.
void RedisClient::Send(const std::vector<std::string>& arguments, const char* doing) {
  if (arguments.empty()) {
    DropCurrent();  // what went before it is not to be answered
    throw Error(kInvalidArgument, kSource, "a Redis command needs a name");
  }
  Argv argv(arguments);
  if (redisAppendCommandArgv(current_->context.get(), argv.count(), argv.pointers.data(),
                             argv.lengths.data()) != REDIS_OK) {
    DropAndRaise(doing);
  }
}

RedisReply RedisClient::Receive(const char* doing) {
  void* raw = nullptr;
  // A failure or a missing reply leaves the reply stream out of step, so the connection is dropped
  // before raising.
  if (redisGetReply(current_->context.get(), &raw) != REDIS_OK || raw == nullptr) {
    DropAndRaise(doing);
  }
  ReplyPointer reply(static_cast<redisReply*>(raw));
  return CopyRedisReply(*reply);
}

void RedisClient::RefuseWhileSubscribed() const {
  if (connection_ && connection_->subscribed) {
    throw Error(kRedisError, kSource, "a subscribed Redis connection only receives");
  }
}

RedisReply RedisClient::Command(const std::vector<std::string>& arguments,
                                std::optional<std::chrono::milliseconds> wait) {
  if (arguments.empty()) throw Error(kInvalidArgument, kSource, "a Redis command needs a name");
  SigpipeHeld sigpipe_held;
  RefuseWhileSubscribed();
  // Computed once: a redirected retry goes to the same slot after the map is read again.
  const std::optional<int> slot = SlotOf(arguments);
  const std::string doing = "sending " + arguments[0] + " to";
  for (int hop = 0;; ++hop) {
    Use(slot);
    redisContext* context = current_->context.get();
    // A per-call wait replaces the time-out for this command only; the default is set back after
    // the reply, and if that fails the connection is dropped, so the next call opens one with the
    // default, while this reply is still returned.
    if (wait && redisSetTimeout(context, ToTimeval(*wait)) != REDIS_OK) {
      DropAndRaise("setting the time-out of");
    }
    Send(arguments, doing.c_str());
    RedisReply reply = Receive(doing.c_str());
    if (wait && redisSetTimeout(context, ToTimeval(timeouts_.command)) != REDIS_OK) DropCurrent();
    // MOVED marks the map stale and loops, so Use reads it again. ASK sends ASKING and the command
    // together to the named node, discards the ASKING reply and keeps the command's. Once
    // kMaxRedirects hops are used, a redirect is no longer followed and raises as an error reply.
    if (cluster_ && hop < kMaxRedirects) {
      if (std::optional<RedisRedirect> redirect = ReadRedirect(reply)) {
        if (!redirect->ask) {
          // The slots moved (a failover, a resharding): the whole map is read
          // again before the command goes to the new master.
          cluster_->stale = true;
          continue;
        }
        current_ = &NodeConnection(redirect->endpoint);
        Send({"ASKING"}, "redirecting a command to");
        Send(arguments, doing.c_str());
        Receive("redirecting a command to");
        reply = Receive(doing.c_str());
      }
    }
    if (reply.type == RedisReply::Type::kError) {
      // current_ may be null here when restoring the time-out dropped the connection.
      const std::string where = current_ ? current_->where : address_.ToString();
      DropIfDemoted(reply);
      std::string hint;
      // A MOVED reply outside cluster mode means the address names a cluster node as if it were a
      // single server.
      if (!cluster_ && reply.text.starts_with("MOVED ")) {
        hint = " (a Redis Cluster: name its nodes as redis-cluster://HOST:PORT,HOST:PORT)";
      }
      throw Error(kRedisError, kSource,
                  "Redis at " + where + " refused " + arguments[0] + ": " + reply.text + hint);
    }
    return reply;
  }
}

void RedisClient::DropIfDemoted(const RedisReply& reply) {
  // READONLY comes from a replica, such as a master demoted by a failover: dropping the connection
  // makes the next call open a fresh one, through Sentinel to the new master.
  if (reply.type == RedisReply::Type::kError && reply.text.starts_with("READONLY") && current_) {
    DropCurrent();
  }
}

// Sends every command, then reads the replies in order, and returns them, error replies included,
// for the caller to judge.
std::vector<RedisReply> RedisClient::Pipeline(
    const std::vector<std::vector<std::string>>& commands) {
  std::vector<RedisReply> replies;
  if (commands.empty()) return replies;
  SigpipeHeld sigpipe_held;
  RefuseWhileSubscribed();
  // On a cluster the pipeline goes to the master of its keys, which must
  // share one slot.
  std::optional<int> slot;
  for (const std::vector<std::string>& command : commands) {
    std::optional<int> own = SlotOf(command);
    // Commands without a key leave the slot open; two keyed commands in different slots are
    // refused before anything is sent.
    if (own && slot && *own != *slot) {
      throw Error(kInvalidArgument, kSource, "the keys of one Redis pipeline must share a cluster slot");
    }
    if (own) slot = own;
  }
  const bool transaction = !commands[0].empty() && commands[0][0] == "MULTI";
  for (int hop = 0;; ++hop) {
    Use(slot);
    for (const std::vector<std::string>& command : commands) Send(command, "queueing a command for");
    replies.clear();
    replies.reserve(commands.size());
    for (size_t i = 0; i < commands.size(); ++i) replies.push_back(Receive("reading the answers of"));
    bool moved = false, all_moved = true;
    for (const RedisReply& reply : replies) {
      std::optional<RedisRedirect> redirect = ReadRedirect(reply);
      moved = moved || (redirect && !redirect->ask);
      all_moved = all_moved && redirect && !redirect->ask;
    }
    // A transaction that met a moved slot was aborted whole; other commands
    // ran unless every one was moved.
    if (cluster_ && moved && (transaction || all_moved) && hop < kMaxRedirects) {
      // A batch that was only partly moved is returned as it is, since sending it again would
      // repeat the commands that already ran.
      cluster_->stale = true;
      continue;
    }
    for (const RedisReply& reply : replies) {
      if (current_) DropIfDemoted(reply);
    }
    return replies;
  }
}

// Needs a command and at least one channel. In a cluster, the node connection for the channel's
// slot moves out of the node map into connection_; Connect then keeps it and points current_ at
// it.
void RedisClient::Subscribe(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2) {
    throw Error(kInvalidArgument, kSource, "a subscription needs a command and a channel");
  }
  SigpipeHeld sigpipe_held;
  if (cluster_) {
    // Messages published on any node reach every node: the subscription
    // takes a connection of its own, to the master of the channel's slot.
    Use(RedisKeySlot(arguments[1]));
    auto node = cluster_->nodes.find(current_->where);
    connection_ = std::move(node->second);
    cluster_->nodes.erase(node);
  }
  Connect();
  Send(arguments, "subscribing at");
  connection_->subscribed = true;
  // One confirmation a channel or pattern.
  for (size_t i = 1; i < arguments.size(); ++i) {
    // SUBSCRIBE a b gives two confirmations; a refusal raises after Disconnect has ended every
    // connection.
    RedisReply reply = Receive("subscribing at");
    if (reply.type == RedisReply::Type::kError) {
      const std::string where = connection_->where;
      Disconnect();
      throw Error(kRedisError, kSource, "Redis at " + where + " refused " + arguments[0] + ": " + reply.text);
    }
  }
}

// Returns a reply that hiredis has already buffered; otherwise it waits up to `wait` for the
// socket with poll. No data gives nullopt, a negative wait lets poll wait without limit, and
// readable data is read by Receive under the connection's time-out.
std::optional<RedisReply> RedisClient::ReadPush(std::chrono::milliseconds wait) {
  if (!connection_ || !connection_->subscribed) {
    throw Error(kRedisError, kSource, "reading a message needs a subscription first");
  }
  SigpipeHeld sigpipe_held;
  current_ = connection_.get();
  redisContext* context = connection_->context.get();
  // A message already read into the buffer comes first; otherwise wait for
  // the socket without letting hiredis time out (which would end the
  // connection).
  void* raw = nullptr;
  if (redisGetReplyFromReader(context, &raw) != REDIS_OK) DropAndRaise("reading a message from");
  if (raw != nullptr) {
    ReplyPointer reply(static_cast<redisReply*>(raw));
    return CopyRedisReply(*reply);
  }
  pollfd ready{context->fd, POLLIN, 0};
  int count;
  do {
    count = ::poll(&ready, 1, static_cast<int>(wait.count()));
  } while (count < 0 && errno == EINTR);
  if (count == 0) return std::nullopt;
  if (count < 0) DropAndRaise("waiting for a message from");
  return Receive("reading a message from");
}

std::optional<std::string> RedisClient::EvictionRisk() {
  // CONFIG GET answers with a name and value pair; when that gives nothing, INFO memory is
  // searched. For "maxmemory_policy:allkeys-lru\r\n", `at` marks the field and the substring runs
  // up to the CR, giving "allkeys-lru". A failing INFO raises.
  std::string policy;
  try {
    RedisReply reply = Command({"CONFIG", "GET", "maxmemory-policy"});
    if (reply.elements.size() == 2) policy = reply.elements[1].text;
  } catch (const Error&) {
    // CONFIG may be renamed or refused to this user; INFO says it too.
  }
  if (policy.empty()) {
    const std::string info = Command({"INFO", "memory"}).text;
    constexpr std::string_view kField = "maxmemory_policy:";
    size_t at = info.find(kField);
    if (at != std::string::npos) {
      size_t end = info.find_first_of("\r\n", at);
      policy = info.substr(at + kField.size(), end == std::string::npos ? end : end - at - kField.size());
    }
  }
  // Only allkeys- policies may evict keys that have no expiry, so only they produce the warning;
  // an empty or missing policy gives none.
  if (!policy.starts_with("allkeys-")) return std::nullopt;
  return "Redis at " + address_.ToString() + " evicts any key when its memory is full (maxmemory-policy " +
         policy + "), so the search queue, its leases and its consumer group could be lost; set " +
         "maxmemory-policy to volatile-lru, volatile-ttl or noeviction";
}

// Deep-copies a hiredis reply so it can be freed at once. Strings, statuses and errors keep their
// text, the integer is always copied, arrays copy each element recursively, and any other hiredis
// type becomes kNil.
RedisReply CopyRedisReply(const redisReply& from) {
  RedisReply to;
  switch (from.type) {
    case REDIS_REPLY_STRING: to.type = RedisReply::Type::kString; break;
    case REDIS_REPLY_STATUS: to.type = RedisReply::Type::kStatus; break;
    case REDIS_REPLY_ERROR: to.type = RedisReply::Type::kError; break;
    case REDIS_REPLY_INTEGER: to.type = RedisReply::Type::kInteger; break;
    case REDIS_REPLY_ARRAY: to.type = RedisReply::Type::kArray; break;
    default: to.type = RedisReply::Type::kNil; break;
  }
  if (from.type == REDIS_REPLY_STRING || from.type == REDIS_REPLY_STATUS ||
      from.type == REDIS_REPLY_ERROR) {
    to.text.assign(from.str, from.len);
  }
  to.integer = from.integer;
  if (from.type == REDIS_REPLY_ARRAY) {
    to.elements.reserve(from.elements);
    for (size_t i = 0; i < from.elements; ++i) to.elements.push_back(CopyRedisReply(*from.element[i]));
  }
  return to;
}

}  // namespace platform
