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
#include <utility>

#include "platform/error.h"

namespace platform {
namespace {

constexpr char kSource[] = "Redis";

timeval ToTimeval(std::chrono::milliseconds wait) {
  long long ms = wait.count() < 1 ? 1 : wait.count();
  return timeval{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
}

RedisReply CopyReply(const redisReply& from) {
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
    for (size_t i = 0; i < from.elements; ++i) to.elements.push_back(CopyReply(*from.element[i]));
  }
  return to;
}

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

// hiredis writes with write(2): a server gone away would raise SIGPIPE and
// end a process that does not ignore it. While this lives, SIGPIPE is held
// back on this thread, and one raised meanwhile is taken away unseen.
class SigpipeHeld {
 public:
  SigpipeHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    blocked_ = pthread_sigmask(SIG_BLOCK, &pipe_, &previous_) == 0;
  }
  ~SigpipeHeld() {
    if (!blocked_) return;
    if (!was_pending_) {
      sigset_t pending;
      sigemptyset(&pending);
      if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
        const timespec now{0, 0};
        int saved = errno;
        while (sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
        }
        errno = saved;
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeHeld(const SigpipeHeld&) = delete;
  SigpipeHeld& operator=(const SigpipeHeld&) = delete;

 private:
  sigset_t pipe_, previous_;
  bool was_pending_ = false;
  bool blocked_ = false;
};

}  // namespace

struct RedisClient::Connection {
  ContextPointer context;
  bool subscribed = false;
};

namespace {

// The description of a failure on an open connection (never the arguments:
// they may hold a password).
std::string Failure(const RedisAddress& address, const redisContext& context, const char* doing) {
  std::string reason = context.errstr[0] != '\0' ? context.errstr : "unknown failure";
  if (context.err == REDIS_ERR_IO && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    reason = "no answer in time";
  } else if (context.err == REDIS_ERR_EOF) {
    reason = "the server closed the connection";
  }
  return std::string(doing) + " Redis at " + address.ToString() + " failed: " + reason;
}

}  // namespace

RedisClient::RedisClient(RedisAddress address, RedisTimeouts timeouts)
    : address_(std::move(address)), timeouts_(timeouts) {}

RedisClient::~RedisClient() = default;

void RedisClient::Disconnect() { connection_.reset(); }

namespace {

// Runs one command on a connection being set up; an error reply raises.
RedisReply RunOnOpening(redisContext& context, const std::string& where,
                        const std::vector<std::string>& arguments, const char* doing) {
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
  return CopyReply(*reply);
}

// A connection to `endpoint` with the time-out set and, when `password` is
// given, logged in (as `user` when named).
// `where` names it in messages.
ContextPointer OpenEndpoint(const RedisEndpoint& endpoint, const std::string& where,
                            const std::string& user, const std::string& password,
                            std::chrono::milliseconds timeout) {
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
ContextPointer Open(const RedisAddress& address, std::chrono::milliseconds timeout) {
  RedisEndpoint server{address.host, address.port};
  std::string where = address.ToString();
  if (!address.sentinels.empty()) {
    server = FindRedisMaster(address, timeout);
    where = server.ToString() + " (master " + address.master_name + ")";
  }
  ContextPointer context = OpenEndpoint(server, where, address.user, address.password, timeout);
  if (!address.sentinels.empty()) {
    RedisReply role = RunOnOpening(*context, where, {"ROLE"}, "asking the role of");
    if (role.elements.empty() || role.elements[0].text != "master") {
      throw Error(kRedisError, kSource,
                  "Redis at " + where + ", which the sentinels name as master " +
                      address.master_name + ", is not a master (a failover is under way)");
    }
  }
  if (address.database != 0) {
    RunOnOpening(*context, where, {"SELECT", std::to_string(address.database)},
                 "selecting the database of");
  }
  return context;
}

}  // namespace

RedisEndpoint FindRedisMaster(const RedisAddress& address, std::chrono::milliseconds timeout) {
  std::string failures;
  for (const RedisEndpoint& sentinel : address.sentinels) {
    try {
      const std::string where = "sentinel " + sentinel.ToString();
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
  if (!connection_) connection_ = std::make_unique<Connection>(Connection{Open(address_, timeouts_.command)});
}

void RedisClient::DropAndRaise(const char* doing) {
  std::string failure = Failure(address_, *connection_->context, doing);
  Disconnect();
  throw Error(kRedisError, kSource, failure);
}

void RedisClient::Send(const std::vector<std::string>& arguments, const char* doing) {
  if (arguments.empty()) {
    Disconnect();  // what went before it is not to be answered
    throw Error(kInvalidArgument, kSource, "a Redis command needs a name");
  }
  Argv argv(arguments);
  if (redisAppendCommandArgv(connection_->context.get(), argv.count(), argv.pointers.data(),
                             argv.lengths.data()) != REDIS_OK) {
    DropAndRaise(doing);
  }
}

RedisReply RedisClient::Receive(const char* doing) {
  void* raw = nullptr;
  if (redisGetReply(connection_->context.get(), &raw) != REDIS_OK || raw == nullptr) {
    DropAndRaise(doing);
  }
  ReplyPointer reply(static_cast<redisReply*>(raw));
  return CopyReply(*reply);
}

RedisReply RedisClient::Command(const std::vector<std::string>& arguments,
                                std::optional<std::chrono::milliseconds> wait) {
  if (arguments.empty()) throw Error(kInvalidArgument, kSource, "a Redis command needs a name");
  SigpipeHeld sigpipe_held;
  if (connection_ && connection_->subscribed) {
    throw Error(kRedisError, kSource, "a subscribed Redis connection only receives");
  }
  Connect();
  redisContext* context = connection_->context.get();
  if (wait && redisSetTimeout(context, ToTimeval(*wait)) != REDIS_OK) {
    DropAndRaise("setting the time-out of");
  }
  const std::string doing = "sending " + arguments[0] + " to";
  Send(arguments, doing.c_str());
  RedisReply reply = Receive(doing.c_str());
  if (wait && redisSetTimeout(context, ToTimeval(timeouts_.command)) != REDIS_OK) Disconnect();
  if (reply.type == RedisReply::Type::kError) {
    DropIfDemoted(reply);
    throw Error(kRedisError, kSource,
                "Redis at " + address_.ToString() + " refused " + arguments[0] + ": " + reply.text);
  }
  return reply;
}

void RedisClient::DropIfDemoted(const RedisReply& reply) {
  if (reply.type == RedisReply::Type::kError && reply.text.starts_with("READONLY")) Disconnect();
}

std::vector<RedisReply> RedisClient::Pipeline(
    const std::vector<std::vector<std::string>>& commands) {
  std::vector<RedisReply> replies;
  if (commands.empty()) return replies;
  SigpipeHeld sigpipe_held;
  if (connection_ && connection_->subscribed) {
    throw Error(kRedisError, kSource, "a subscribed Redis connection only receives");
  }
  Connect();
  for (const std::vector<std::string>& command : commands) Send(command, "queueing a command for");
  replies.reserve(commands.size());
  for (size_t i = 0; i < commands.size(); ++i) replies.push_back(Receive("reading the answers of"));
  for (const RedisReply& reply : replies) {
    if (connection_) DropIfDemoted(reply);
  }
  return replies;
}

void RedisClient::Subscribe(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2) {
    throw Error(kInvalidArgument, kSource, "a subscription needs a command and a channel");
  }
  SigpipeHeld sigpipe_held;
  Connect();
  Send(arguments, "subscribing at");
  connection_->subscribed = true;
  // One confirmation a channel or pattern.
  for (size_t i = 1; i < arguments.size(); ++i) {
    RedisReply reply = Receive("subscribing at");
    if (reply.type == RedisReply::Type::kError) {
      Disconnect();
      throw Error(kRedisError, kSource,
                  "Redis at " + address_.ToString() + " refused " + arguments[0] + ": " + reply.text);
    }
  }
}

std::optional<RedisReply> RedisClient::ReadPush(std::chrono::milliseconds wait) {
  if (!connection_ || !connection_->subscribed) {
    throw Error(kRedisError, kSource, "reading a message needs a subscription first");
  }
  SigpipeHeld sigpipe_held;
  redisContext* context = connection_->context.get();
  // A message already read into the buffer comes first; otherwise wait for
  // the socket without letting hiredis time out (which would end the
  // connection).
  void* raw = nullptr;
  if (redisGetReplyFromReader(context, &raw) != REDIS_OK) DropAndRaise("reading a message from");
  if (raw != nullptr) {
    ReplyPointer reply(static_cast<redisReply*>(raw));
    return CopyReply(*reply);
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
  if (!policy.starts_with("allkeys-")) return std::nullopt;
  return "Redis at " + address_.ToString() + " evicts any key when its memory is full (maxmemory-policy " +
         policy + "), so the search queue, its leases and its consumer group could be lost; set " +
         "maxmemory-policy to volatile-lru, volatile-ttl or noeviction";
}

}  // namespace platform
