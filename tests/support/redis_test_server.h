// RedisTestServer: a redis-server of one test's own, on 127.0.0.1 at a free
// port, with its data in a temporary folder; stopped (and its folder removed)
// when the object goes away.
//
//   if (auto why = varnex_test::RedisServerMissing()) GTEST_SKIP() << *why;
//   varnex_test::RedisTestServer server;
//   platform::RedisClient client(server.Address());
//
// Stop (SIGTERM) and Kill (SIGKILL) end the server and wait for it; Start
// brings it back on the same port and folder (with an append-only file, what
// was written survives). The constructor and Start raise std::runtime_error
// when the server does not answer PING. Use an object on one thread.
#ifndef VARNEX_TESTS_SUPPORT_REDIS_TEST_SERVER_H_
#define VARNEX_TESTS_SUPPORT_REDIS_TEST_SERVER_H_

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/redis_client.h"
#include "tests/support/temp_dir.h"

namespace varnex_test {

// Why Redis tests cannot run here (redis-server is not installed), or nullopt.
std::optional<std::string> RedisServerMissing();

struct RedisServerOptions {
  bool append_only = false;  // --appendonly yes: data survives Kill and Start
  std::string password;      // --requirepass, when not empty
  int replica_of = 0;        // --replicaof 127.0.0.1 PORT, when not 0
  // A Redis Sentinel watching the master at 127.0.0.1:PORT under the name
  // "master" (quorum 1, down after 500 ms), when not 0; the server then only
  // speaks the sentinel commands.
  int sentinel_of = 0;
  std::vector<std::string> arguments;  // further options, "--name", "value", ...
};

class RedisTestServer {
 public:
  explicit RedisTestServer(RedisServerOptions options = {});
  ~RedisTestServer();
  RedisTestServer(const RedisTestServer&) = delete;
  RedisTestServer& operator=(const RedisTestServer&) = delete;

  int port() const { return port_; }
  const std::string& folder() const { return folder_.path().native(); }
  bool running() const { return pid_ > 0; }

  // redis://127.0.0.1:PORT/0, with "?prefix=PREFIX" when given; for a
  // sentinel, redis-sentinel://127.0.0.1:PORT/master/0.
  std::string Url(const std::string& prefix = "") const;
  // The address of Url(), with the server's password (not taken from the
  // environment).
  platform::RedisAddress Address() const;

  void Stop();   // SIGTERM, then waits for the end
  void Kill();   // SIGKILL, then waits for the end
  void Start();  // starts it again on the same port and folder

 private:
  void Launch();
  void End(int signal_number);

  RedisServerOptions options_;
  TempDir folder_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace varnex_test

#endif  // VARNEX_TESTS_SUPPORT_REDIS_TEST_SERVER_H_
