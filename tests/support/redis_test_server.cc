/*
 * Starts redis-server, or a sentinel, as a child process for one test and stops it again. The
 * constructor picks a loopback port and calls Launch, which finds the program on PATH, builds its
 * arguments from RedisServerOptions, spawns it with its output sent to redis.log in the test
 * folder, and polls PING until it answers. End signals the child, waits for it and sets pid_ to
 * -1, so running() turns false and Start may call Launch again on the same port and folder.
 */
#include "tests/support/redis_test_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "tests/support/loopback_port.h"

// Passed to posix_spawn so the server inherits the test's environment.
extern char** environ;

namespace varnex_test {
namespace {

constexpr char kProgram[] = "redis-server";
// Launch gives up after this long without a PONG, kills the child and throws.
constexpr auto kStartWait = std::chrono::seconds(20);

// Tries each PATH folder in order and returns the first one holding an executable redis-server;
// with PATH "/a:/b" it tries /a/redis-server, then /b/redis-server.
std::optional<std::string> FindProgram() {
  const char* path = std::getenv("PATH");
  std::string_view folders = path ? path : "/usr/bin:/bin";
  while (!folders.empty()) {
    size_t colon = folders.find(':');
    std::string candidate = std::string(folders.substr(0, colon)) + "/" + kProgram;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    // With no colon left, the last folder has just been tried, so the view empties and the loop
    // ends.
    folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
  }
  return std::nullopt;
}

}  // namespace

// Launch throws this same message when the program is missing.
std::optional<std::string> RedisServerMissing() {
  if (FindProgram()) return std::nullopt;
  return std::string("redis-server is not installed (Debian package redis-server; scripts/setup)");
}

RedisTestServer::RedisTestServer(RedisServerOptions options) : options_(std::move(options)) {
  // A port the system picked a moment ago; another program may take it in
  // between, so a server that fails to start gets another one.
  for (int attempt = 0;; ++attempt) {
    // The descriptor only serves to learn a free port; it is closed so that redis-server can bind
    // that port.
    int fd = BindLoopbackPort(false, &port_);
    ::close(fd);
    try {
      Launch();
      return;
    } catch (const std::runtime_error&) {
      // Attempts 0 to 4 give five launches in all, each on a newly picked port, before the error
      // reaches the test.
      if (attempt == 4) throw;
    }
  }
}

RedisTestServer::~RedisTestServer() {
  // Uses SIGKILL, so a server still running at teardown gets no clean shutdown.
  if (running()) Kill();
}

std::string RedisTestServer::Url(const std::string& prefix) const {
  std::string url = options_.sentinel_of != 0
                        ? "redis-sentinel://127.0.0.1:" + std::to_string(port_) + "/master/0"
                        : "redis://127.0.0.1:" + std::to_string(port_) + "/0";
  if (!prefix.empty()) url += "?prefix=" + prefix;
  return url;
}

platform::RedisAddress RedisTestServer::Address() const {
  platform::RedisAddress address;
  address.host = "127.0.0.1";
  address.port = port_;
  address.password = options_.password;
  return address;
}

void RedisTestServer::Stop() { End(SIGTERM); }
void RedisTestServer::Kill() { End(SIGKILL); }

void RedisTestServer::Start() {
  if (running()) throw std::runtime_error("the Redis test server is running already");
  Launch();
}

void RedisTestServer::End(int signal_number) {
  if (!running()) return;
  ::kill(pid_, signal_number);
  int status;
  // Retries only when a signal interrupts the wait, so the child is reaped before pid_ is cleared.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

void RedisTestServer::Launch() {
  std::optional<std::string> program = FindProgram();
  if (!program) throw std::runtime_error(*RedisServerMissing());
  std::vector<std::string> args = {*program};
  // The file is written again on every Launch, so Start also gives the sentinel this
  // configuration.
  if (options_.sentinel_of != 0) {
    // A sentinel reads (and rewrites) a configuration file of its own.
    const std::string config = folder_.Join("sentinel.conf");
    std::FILE* file = std::fopen(config.c_str(), "w");
    if (!file) throw std::runtime_error("cannot write " + config);
    std::fprintf(file,
                 "sentinel monitor master 127.0.0.1 %d 1\n"
                 "sentinel down-after-milliseconds master 500\n"
                 "sentinel failover-timeout master 2000\n",
                 options_.sentinel_of);
    std::fclose(file);
    args.push_back(config);
    args.push_back("--sentinel");
  }
  // "--daemonize no" keeps the spawned pid as the server itself, so End and waitpid reach the
  // right process.
  args.insert(args.end(), {"--port", std::to_string(port_), "--bind", "127.0.0.1", "--dir", folder(),
                           "--daemonize", "no"});
  if (options_.sentinel_of == 0) {
    // An empty --save turns off snapshots, so only append-only mode keeps data across Kill and
    // Start.
    args.insert(args.end(), {"--save", "", "--appendonly", options_.append_only ? "yes" : "no"});
  }
  if (options_.replica_of != 0) {
    args.insert(args.end(), {"--replicaof", "127.0.0.1", std::to_string(options_.replica_of)});
  }
  // Extra options come after the built-in ones and before --requirepass.
  args.insert(args.end(), options_.arguments.begin(), options_.arguments.end());
  if (!options_.password.empty()) {
    args.push_back("--requirepass");
    args.push_back(options_.password);
  }
  std::vector<char*> argv;
  // argv points into the strings of args, which must outlive posix_spawn.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const std::string log = folder_.Join("redis.log");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The log is opened in append mode, so a restart keeps the earlier log.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Sends stderr to the same log.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid;
  int failed = posix_spawn(&pid, program->c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) throw std::runtime_error("cannot start redis-server");
  pid_ = pid;

  // Ready once it answers PING; a server that ended (its port was taken)
  // will not.
  platform::RedisTimeouts timeouts;
  // Bounds each PING, so a silent server cannot hold the loop past the deadline.
  timeouts.command = std::chrono::milliseconds(500);
  platform::RedisClient client(Address(), timeouts);
  const auto deadline = std::chrono::steady_clock::now() + kStartWait;
  while (std::chrono::steady_clock::now() < deadline) {
    int status;
    // A child that has already exited is reaped here; the thrown runtime_error lets the
    // constructor retry on another port.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("redis-server ended at start (see " + log + ")");
    }
    try {
      if (client.Command({"PING"}).text == "PONG") return;
    } catch (const platform::Error&) {
      // Not listening yet, or still loading its data.
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Kill leaves pid_ at -1, so the constructor's retry starts with no server running.
  Kill();
  throw std::runtime_error("redis-server did not answer PING (see " + log + ")");
}

}  // namespace varnex_test
