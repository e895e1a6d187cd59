/*
 * Reads the command line of varnex serve into one ServeSettings. The worker's options are read
 * first, and the front end copies the database, cache and queue paths and the engine statistics
 * and health objects from them, so a worker in the same process and the pages share one set. The
 * server's options follow: each number is checked against its range, listen addresses are split by
 * ParseListen, and the admin token is read from the environment variable that its option names. A
 * bad value ends in UsageError or, for the token, an invalid-argument Error.
 */
#include "tools/varnex/serve_options.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "platform/error.h"
#include "platform/text.h"
#include "tools/varnex/cache_options.h"
#include "tools/varnex/database_options.h"
#include "tools/varnex/redis_options.h"
#include "tools/varnex/worker_options.h"
#include "web/site_address.h"

namespace tools {
namespace {

// Upper bounds for the range checks below: one year of seconds for --max-age, then caps on
// threads, connections, timeouts and searches per minute.
constexpr int kMaxAgeSeconds = 86400 * 365;
constexpr int kMaxThreads = 256;
constexpr int kMaxConnections = 1000000;
constexpr int kMaxTimeoutSeconds = 3600;
constexpr int kMaxSearchesPerMinute = 100000;
// An admin token shorter than this could be guessed.
constexpr size_t kMinAdminTokenLength = 16;

// Only serve takes these options; ServeOptions joins them with the database, worker, Redis, cache
// expiry, claim and sweep tables.
constexpr Option kServeOnlyOptions[] = {
    {"--system-path", "DIR", "the folder that holds the segmenter's folder dictionary (index words)"},
    {"--listen", "HOST:PORT", "the address to serve on (default 127.0.0.1:8080; port 0: any free port)"},
    {"--threads", "N", "threads of the event loop, 1 to 256 (default: one a core)"},
    {"--max-age", "SECONDS", "answer from a result cache file younger than this (default 0: never)"},
    {"--max-connections", "N", "open connections at most (default 10000)"},
    {"--max-client-connections", "N",
     "open connections per client address (IPv6: per /64) at most (default 256; 0: no cap)"},
    {"--max-waiting", "N", "searches waiting at most, for the worker or their end (default 1024)"},
    {"--request-timeout", "SECONDS", "time to send a whole request, 1 to 3600 (default 10)"},
    {"--idle-timeout", "SECONDS", "time an idle connection is kept, 1 to 3600 (default 15)"},
    {"--no-worker", "", "leave the queue to workers of their own (varnex worker)"},
    {"--admin-token-env", "NAME", "the environment variable that holds the admin pages' token"},
    {"--metrics", "", "serve /metrics (Prometheus text format) on the --listen address"},
    {"--metrics-listen", "HOST:PORT", "serve /metrics on this address of its own instead"},
    {"--search-limit", "N", "new searches per client address and minute (default 30; 0: no limit)"},
    {"--trusted-proxy", "ADDR", "a proxy (address or network) whose X-Forwarded-For names the client; repeatable"},
    {"--default-sort", "SORT", "the Sort of a search without one (default: the first enabled Sort)"},
    {"--public-url", "URL",
     "the site's address as visitors reach it, http(s)://HOST[:PORT], for OpenSearch and RSS links "
     "(default: from the Host header)"},
};

// --metrics and --metrics-listen: where /metrics is served.
void ParseMetrics(const CommandLine& line, web::WebServerOptions& server) {
  using Place = web::WebServerOptions::MetricsPlace;
  // When both options are given, --metrics-listen wins and --metrics is not read.
  if (auto listen = line.Value("--metrics-listen")) {
    server.metrics = Place::kOwnPort;
    ParseListen("--metrics-listen", *listen, server.metrics_host, server.metrics_port);
  } else if (line.Has("--metrics")) {
    server.metrics = Place::kMainPort;
  }
}

// Each --trusted-proxy value is added in turn; the first one that Add refuses ends the parse as a
// usage error that carries the Error's description.
void ParseTrustedProxies(const CommandLine& line, web::TrustedProxies& proxies) {
  for (const std::string& proxy : line.Values("--trusted-proxy")) {
    try {
      proxies.Add(proxy);
    } catch (const platform::Error& error) {
      UsageError("--trusted-proxy: " + error.description());
    }
  }
}

// Returns an empty token when the option is absent, which serve treats as the admin pages being
// off.
std::string AdminToken(const CommandLine& line) {
  auto name = line.Value("--admin-token-env");
  if (!name) return "";
  const char* token = std::getenv(name->c_str());
  // An unset or empty variable is refused rather than read as no token, so a variable the option
  // names by mistake cannot turn the admin pages off without notice.
  if (token == nullptr || *token == '\0') {
    throw platform::Error(platform::kInvalidArgument, kServeSource,
                          "--admin-token-env names " + *name +
                              ", which holds no token; set it or leave the option out");
  }
  // The length is counted in bytes of the variable's value, not in characters.
  if (std::string_view(token).size() < kMinAdminTokenLength) {
    throw platform::Error(platform::kInvalidArgument, kServeSource,
                          "the admin token in " + *name + " has " +
                              std::to_string(std::string_view(token).size()) +
                              " characters; it needs at least " +
                              std::to_string(kMinAdminTokenLength));
  }
  return token;
}

}  // namespace

std::vector<Option> ServeOptions() {
  return JoinOptions({kDatabaseOptions, kWorkerOptions, kRedisOptions, kCacheExpiryOption, kClaimIdleOption,
                      kServeOnlyOptions, kCacheSweepOptions});
}

void ParseListen(const char* option, const std::string& text, std::string& host, int& port) {
  // rfind takes the last colon, so an IPv6 host keeps its own colons: "[::1]:8080" gives the host
  // "[::1]" and the port text "8080". A colon at the start, as in ":8080", leaves no host and is
  // refused.
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) UsageError(std::string(option) + " needs HOST:PORT");
  host = text.substr(0, colon);
  // Requiring more than two characters keeps a bare "[]" as it stands; longer bracketed hosts lose
  // their brackets, so "[::1]" becomes "::1".
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  port = ParseInteger(option, text.substr(colon + 1), 0, 65535);
}

ServeSettings ParseServeSettings(const std::vector<std::string>& args, const std::string& usage) {
  const CommandLine line(args, ServeOptions());
  line.ExpectPositional(0, 0, usage);
  ServeSettings settings;
  settings.worker = QueueWorkerOptionsFrom(line, usage);
  settings.with_worker = !line.Has("--no-worker");

  web::FrontEndSettings& front_end = settings.front_end;
  // These values are copied from the worker's options rather than parsed again, so both sides
  // always agree.
  front_end.database = settings.worker.database;
  front_end.cache_path = settings.worker.cache_path;
  front_end.server_path = settings.worker.server_path;
  front_end.engine_stats = settings.worker.engine_stats;
  front_end.engine_health = settings.worker.engine_health;
  front_end.system_path = platform::Utf8ToUtf16(line.ValueOr("--system-path", ""));
  front_end.max_age = std::chrono::seconds(line.IntegerOr("--max-age", 0, 0, kMaxAgeSeconds));

  web::WebServerOptions& server = settings.server;
  ParseListen("--listen", line.ValueOr("--listen", "127.0.0.1:8080"), server.host, server.port);
  ParseMetrics(line, server);
  server.search_limit.per_minute = line.IntegerOr("--search-limit", 30, 0, kMaxSearchesPerMinute);
  ParseTrustedProxies(line, server.trusted_proxies);
  server.default_sort = platform::Utf8ToUtf16(line.ValueOr("--default-sort", ""));
  if (auto url = line.Value("--public-url")) {
    std::optional<std::string> origin = web::ParsePublicUrl(*url);
    if (!origin) UsageError("--public-url needs http://HOST[:PORT] or https://HOST[:PORT], without a path");
    server.public_origin = *origin;
  }
  // hardware_concurrency may return 0, so the core count is at least 1. The default is then capped
  // at 256: 0 reported cores gives 1 thread, 512 gives 256.
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  server.threads = line.IntegerOr("--threads", std::min(cores, kMaxThreads), 1, kMaxThreads);
  server.admin_token = AdminToken(line);
  // --max-connections must be at least 1, while the per-client cap and --max-waiting accept 0.
  server.max_connections =
      static_cast<size_t>(line.IntegerOr("--max-connections", 10000, 1, kMaxConnections));
  server.max_client_connections =
      static_cast<size_t>(line.IntegerOr("--max-client-connections", 256, 0, kMaxConnections));
  server.max_waiting = static_cast<size_t>(line.IntegerOr("--max-waiting", 1024, 0, kMaxConnections));
  server.request_timeout =
      std::chrono::seconds(line.IntegerOr("--request-timeout", 10, 1, kMaxTimeoutSeconds));
  server.idle_timeout = std::chrono::seconds(line.IntegerOr("--idle-timeout", 15, 1, kMaxTimeoutSeconds));

  settings.sweep = CacheSweepOptionsFrom(line);
  return settings;
}

}  // namespace tools
