// RedisLoopClient: a connection to one Redis server (its host and port: not
// through Sentinel, not a cluster) driven by one event loop
// of the web server (hiredis's asynchronous interface over Boost.Asio), so
// that a cache look-up holds no thread while Redis answers: its commands go
// out at once, pipelined, and its replies come back to a callback on the
// loop's thread.
//
// Failure: a server that cannot be reached, a connection lost, a refused
// AUTH or SELECT, or no reply within `timeout` end every pipeline waiting on
// the connection with an Error of kRedisError and source "Redis" naming
// HOST:PORT (never the password); the connection is dropped, and the next
// pipeline opens another. For kRetryPause after a connection failed, new
// pipelines fail at once with the same Error, so that a flood of requests
// does not open a connection each. Error replies of single commands come
// back as replies of type kError. The host name is resolved by hiredis on the
// loop's thread when connecting: name a Redis on another machine by its
// address, or by a name the local resolver answers at once.
//
// Threads: a client belongs to its loop: make it, use it and destroy it on
// that loop's thread (or after the loop has stopped). Callbacks run on it.
#ifndef VARNEX_WEB_REDIS_LOOP_CLIENT_H_
#define VARNEX_WEB_REDIS_LOOP_CLIENT_H_

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/redis_client.h"

namespace web {

class RedisLoopClient {
 public:
  using Replies = std::vector<platform::RedisReply>;
  // Either `failure` or one reply per command, in order.
  using Done = std::function<void(std::optional<platform::Error> failure, Replies replies)>;
  static constexpr std::chrono::milliseconds kRetryPause{500};

  RedisLoopClient(boost::asio::any_io_executor loop, platform::RedisAddress address,
                  std::chrono::milliseconds timeout);
  // Ends the pipelines still waiting with a failure.
  ~RedisLoopClient();
  RedisLoopClient(const RedisLoopClient&) = delete;
  RedisLoopClient& operator=(const RedisLoopClient&) = delete;

  // Sends `commands` in one round trip and calls `done` once: never inside
  // this call, always later from the loop.
  void Pipeline(std::vector<std::vector<std::string>> commands, Done done);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace web

#endif  // VARNEX_WEB_REDIS_LOOP_CLIENT_H_
