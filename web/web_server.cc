#include "web/web_server.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <atomic>
#include <charconv>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "platform/error.h"
#include "platform/mutex.h"
#include "platform/redis_client.h"
#include "results/cache_redis_store.h"
#include "platform/text.h"
#include "web/admin_access.h"
#include "web/client_table.h"
#include "web/answer_formats.h"
#include "web/answer_json.h"
#include "web/failure_text.h"
#include "web/http_route.h"
#include "web/http_server.h"
#include "web/language.h"
#include "web/login_throttle.h"
#include "web/monitoring_pages.h"
#include "web/opensearch.h"
#include "web/page_frame.h"
#include "web/readiness.h"
#include "web/redis_loop_client.h"
#include "web/request_checks.h"
#include "web/search_page.h"
#include "web/server_log.h"
#include "web/site_address.h"
#include "web/site_files.h"
#include "web/stats_page.h"
#include "web/stylesheet.h"
#include "web/test_page.h"
#include "web/test_report.h"

namespace web {
namespace {

constexpr char kHtml[] = "text/html; charset=utf-8";
constexpr char kJson[] = "application/json; charset=utf-8";
// How long a client refused for a full backlog is asked to wait.
constexpr char kRetryAfterSeconds[] = "1";
// How long a look-up in the Redis cache may take before it fails.
constexpr std::chrono::milliseconds kRedisLookupTimeout{2000};

// No script of any origin, no frames, forms only to this server, and the
// one stylesheet.
constexpr char kContentSecurityPolicy[] =
    "default-src 'none'; style-src 'self'; img-src 'self'; form-action 'self'; "
    "base-uri 'none'; frame-ancestors 'none'";

std::u16string Param(const HttpRequest& request, const char* name) {
  return platform::Utf8ToUtf16(request.Param(name));
}

bool IsAdminPath(const std::string& path) { return path.starts_with("/admin"); }

std::optional<int32_t> ParseEngineId(const std::string& text) {
  int32_t value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// What a search request came to.
struct RequestOutcome {
  int status = 200;
  bool api = false;
  Language language = Language::kEnglish;
  SearchForm form;
  RequestProblem problem = RequestProblem::kNone;
  bool form_only = false;  // the page without a search text: the form alone
  std::optional<SearchAnswer> answer;
  std::string failure;      // a server-side failure, in the page's language
  std::string api_failure;  // the same for the JSON answer
  std::string retry_after;  // busy: when to come back, in seconds
  AnswerFormat format = AnswerFormat::kJson;
  std::string origin;       // the site's, for RSS links
  // When the request was taken up, for the time shown with the results.
  std::chrono::steady_clock::time_point received = std::chrono::steady_clock::now();
};

// How a search handed over for a request ended.
SearchResult ResultOf(const varnex::SearchEnd& end) {
  switch (end.kind) {
    case varnex::SearchEnd::Kind::kDone:
      return end.outcome.result_text.empty() ? SearchResult::kNothing : SearchResult::kFound;
    case varnex::SearchEnd::Kind::kFailed:
    case varnex::SearchEnd::Kind::kUnreachable:
    case varnex::SearchEnd::Kind::kQueueFull: return SearchResult::kFailed;
    case varnex::SearchEnd::Kind::kAbandoned: return SearchResult::kAbandoned;
  }
  return SearchResult::kFailed;
}

// A Redis that cannot be reached or does not answer in time is a passing
// state (503 with Retry-After), not a fault of the server: kQueueUnreachable;
// any other Error is `otherwise`.
SearchReply::Kind UnreachableOr(const platform::Error& error, SearchReply::Kind otherwise) {
  return error.number() == platform::kRedisError ? SearchReply::Kind::kQueueUnreachable : otherwise;
}

}  // namespace

struct WebServer::Impl {
  Impl(WebServerOptions options, SearchFrontEnd& front_end)
      : options(std::move(options)),
        front_end(front_end),
        cache_on_redis(platform::IsRedisUrl(front_end.settings().cache_path)),
        redis_cache(cache_on_redis ? std::optional(platform::ParseRedisUrl(platform::Utf16ToUtf8(
                                         front_end.settings().cache_path)))
                                   : std::nullopt),
        throttle(this->options.admin_throttle),
        search_limit(this->options.search_limit),
        blocking(static_cast<size_t>(std::max(1, this->options.blocking_threads))),
        metrics(this->options.metrics == WebServerOptions::MetricsPlace::kOff
                    ? nullptr
                    : std::make_unique<ServeMetrics>()),
        http(HttpOptions(this->options),
             [this](HttpRequest request, Responder respond) { Handle(request, std::move(respond)); },
             [this](const HttpRequest& request, int status, std::chrono::steady_clock::duration elapsed) {
               Answered(request, status, elapsed);
             }) {
    if (metrics && front_end.settings().worker) metrics->WatchWorker(*front_end.settings().worker);
    if (metrics) metrics->WatchEngines([this] { return EngineFiguresOf(this->front_end.settings()); });
    if (metrics && !cache_on_redis) {
      metrics->WatchCacheStorage(platform::Utf16ToUtf8(front_end.settings().cache_path));
    }
  }

  ~Impl() {
    blocking.join();
  }

  static HttpServerOptions HttpOptions(const WebServerOptions& options);
  // Why the server is not ready, or none; logs each change.
  std::optional<std::string> CheckReadiness();
  void Log(const HttpRequest& request, int status, std::chrono::steady_clock::duration elapsed) const;
  // The Sort of a request without one, among the enabled `sorts`.
  std::u16string DefaultSort(const std::vector<std::u16string>& sorts) const;
  // After each answer: counts it, and logs it unless it is a probe's.
  void Answered(const HttpRequest& request, int status, std::chrono::steady_clock::duration elapsed);
  // The answer of a monitoring route (health, readiness, metrics), or 404;
  // `metrics_here` says whether /metrics is served on this listener, and
  // `private_listener` whether it is the metrics' own (where /readyz says
  // why it is not ready).
  HttpAnswer Monitor(HttpRoute route, const HttpRequest& request, bool metrics_here,
                     bool private_listener);
  HttpAnswer OpenSearch(const HttpRequest& request);
  // The 429 answer when the client may start no new search now.
  bool OverSearchLimit(const HttpRequest& request, RequestOutcome& outcome);
  // A client (a key of its address) may have half the backlog at most
  // waiting, so that another's search always finds room: false when it has
  // its share already, else it takes one more.
  bool TakeWaitingShare(const std::string& client);
  void GiveWaitingShareBack(const std::string& client);
  // Runs `work` on the blocking pool; with max_waiting tasks queued there
  // already, runs `refuse` at once instead, and once the server stops, a
  // task not begun yet runs `refuse` when its turn comes, so that a stop
  // waits for the tasks under way only.
  void Blocking(std::function<void()> work, std::function<void()> refuse);
  // The 503 answer of a full backlog, with Retry-After.
  HttpAnswer Busy(RequestOutcome& outcome);

  void Handle(const HttpRequest& request, Responder respond);
  void Search(const HttpRequest& request, Responder respond, bool api);
  // The search from its cache lookup on: fresh answer, limit, hand-over.
  void SearchPastTheChecks(const HttpRequest& request, Responder respond, RequestOutcome outcome);
  // The same with the cache on Redis: the look-up goes out from the
  // connection's event loop, whose thread goes on meanwhile.
  void SearchOnRedis(const HttpRequest& request, Responder respond, RequestOutcome outcome);
  // The search past its cache look-up: limit, hand-over.
  void StartSearch(const HttpRequest& request, Responder respond, RequestOutcome outcome);
  // The reply from the earlier Redis entries of an ended search, read from
  // the connection's event loop.
  void ReplyFromRedis(RequestOutcome outcome, Responder respond, varnex::SearchEnd end);
  // The client of the event loop `loop` for the Redis cache (one per loop,
  // made on first use). On that loop's thread only.
  RedisLoopClient& LoopRedis(const boost::asio::any_io_executor& loop);
  // The reply of an ended search, on the blocking pool when making it may
  // wait on the network, and its page on the connection's thread.
  void ReplyWhenEnded(RequestOutcome outcome, Responder respond, varnex::SearchEnd end);
  RequestOutcome Prepare(const HttpRequest& request, bool api);
  void Complete(RequestOutcome& outcome, const SearchReply& reply);
  HttpAnswer Render(RequestOutcome& outcome);
  // The 401 or 429 answer for a request without the right admin token;
  // none when it has it. Counts failed attempts against the client.
  std::optional<HttpAnswer> AdminRefusal(const HttpRequest& request);
  // The rule tester's page, once the token has been checked.
  HttpAnswer TestPage(const HttpRequest& request);
  static HttpAnswer TesterAnswer();
  // The engine statistics, as a page or as JSON.
  HttpAnswer StatsAnswer(const HttpRequest& request, bool api);
  static HttpAnswer ErrorPage(const HttpRequest& request, int status);
  // A file of the program's own (stylesheet, icon, robots.txt), kept a day.
  static HttpAnswer FixedFile(std::string_view content_type, std::string_view body);

  WebServerOptions options;
  SearchFrontEnd& front_end;
  // Cache look-ups then go out from the event loops (redis_cache), unless
  // the server is found through Sentinel or is a cluster: then they wait on
  // the blocking pool.
  const bool cache_on_redis;
  std::optional<platform::RedisAddress> redis_cache;
  const bool redis_on_loops = redis_cache && redis_cache->sentinels.empty() &&
                              redis_cache->cluster_nodes.empty();
  LoginThrottle throttle;
  SearchRateLimit search_limit;
  // The searches each client has waiting (started, not ended).
  platform::Mutex waiting_mutex;
  std::map<std::string, size_t> waiting_by_client GUARDED_BY(waiting_mutex);
  boost::asio::thread_pool blocking;
  std::atomic<size_t> blocking_queued{0};  // tasks posted, not begun
  std::atomic<bool> stopping{false};
  std::unique_ptr<ServeMetrics> metrics;  // none when off
  HttpServer http;
  int metrics_port = 0;  // the metrics' own listener, once bound
  // What /readyz last found, for the log.
  platform::Mutex readiness_mutex;
  std::optional<std::string> not_ready GUARDED_BY(readiness_mutex);
  // This server among those of the process, for the loops' memory of their
  // Redis client.
  const uint64_t serial = NextSerial();
  // Each event loop's Redis client, by loop; they go before the loops do.
  platform::Mutex redis_clients_mutex;
  std::map<const void*, std::unique_ptr<RedisLoopClient>> redis_clients GUARDED_BY(redis_clients_mutex);

  static uint64_t NextSerial() {
    static std::atomic<uint64_t> serials{0};
    return ++serials;
  }
};

RedisLoopClient& WebServer::Impl::LoopRedis(const boost::asio::any_io_executor& loop) {
  // A loop thread asks for its client at every look-up: it remembers it.
  struct Remembered {
    uint64_t serial = 0;
    const void* loop = nullptr;
    RedisLoopClient* client = nullptr;
  };
  thread_local Remembered remembered;
  const void* context = &loop.context();
  if (remembered.serial == serial && remembered.loop == context) return *remembered.client;
  platform::MutexLock lock(redis_clients_mutex);
  std::unique_ptr<RedisLoopClient>& client = redis_clients[context];
  if (!client) client = std::make_unique<RedisLoopClient>(loop, *redis_cache, kRedisLookupTimeout);
  remembered = {serial, context, client.get()};
  return *client;
}

HttpServerOptions WebServer::Impl::HttpOptions(const WebServerOptions& options) {
  HttpServerOptions http;
  http.host = options.host;
  http.port = options.port;
  http.threads = std::max(1, options.threads);
  http.max_connections = options.max_connections;
  http.max_client_connections = options.max_client_connections;
  if (!options.trusted_proxies.empty()) {
    // A proxy brings many clients over its connections.
    http.uncapped_client = [proxies = options.trusted_proxies](std::string_view address) {
      return proxies.Contains(address);
    };
  }
  http.request_timeout = options.request_timeout;
  http.idle_timeout = options.idle_timeout;
  http.default_headers = {
      {"Content-Security-Policy", kContentSecurityPolicy},
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
      {"Referrer-Policy", "no-referrer"},
  };
  return http;
}

void WebServer::Impl::Answered(const HttpRequest& request, int status,
                               std::chrono::steady_clock::duration elapsed) {
  const HttpRoute route = RouteOf(request.path);
  if (metrics) metrics->CountRequest(route, status, elapsed);
  if (route != HttpRoute::kHealth && route != HttpRoute::kReady) Log(request, status, elapsed);
}

std::optional<std::string> WebServer::Impl::CheckReadiness() {
  std::optional<std::string> reason = NotReadyReason(front_end);
  if (metrics) metrics->SetReadiness(reason);
  platform::MutexLock lock(readiness_mutex);
  if (reason != not_ready) {
    LogLine(reason ? "varnex serve: not ready: " + *reason : std::string("varnex serve: ready"));
    not_ready = reason;
  }
  return reason;
}

HttpAnswer WebServer::Impl::Monitor(HttpRoute route, const HttpRequest& request, bool metrics_here,
                                    bool private_listener) {
  const bool read = request.method == "GET" || request.method == "HEAD";
  if (read && route == HttpRoute::kHealth) return HealthAnswer();
  // The reason only on the metrics' own listener: the public port may be
  // anyone's.
  if (read && route == HttpRoute::kReady) return ReadinessAnswer(CheckReadiness(), private_listener);
  if (read && route == HttpRoute::kMetrics && metrics_here && metrics) {
    CheckReadiness();
    return MetricsAnswer(*metrics);
  }
  HttpAnswer answer;
  answer.status = 404;
  answer.content_type = "text/plain; charset=utf-8";
  answer.body = "no such address\n";
  return answer;
}

HttpAnswer WebServer::Impl::OpenSearch(const HttpRequest& request) {
  std::optional<std::string> origin = SiteOrigin(request, options.trusted_proxies, options.public_origin);
  if (!origin) return ErrorPage(request, 400);
  std::u16string sort;
  try {
    sort = DefaultSort(front_end.EnabledSorts());
  } catch (...) {
    // The templates then name no Sort, and the server picks it per search.
    LogFailure("catalogue", std::current_exception());
  }
  HttpAnswer answer;
  answer.content_type = kOpenSearchContentType;
  answer.SetHeader("Cache-Control", "public, max-age=86400");
  if (options.public_origin.empty()) answer.SetHeader("Vary", "Host");
  answer.body = OpenSearchDescription(*origin, sort);
  return answer;
}

std::u16string WebServer::Impl::DefaultSort(const std::vector<std::u16string>& sorts) const {
  if (!options.default_sort.empty() &&
      std::find(sorts.begin(), sorts.end(), options.default_sort) != sorts.end()) {
    return options.default_sort;
  }
  return sorts.empty() ? std::u16string() : sorts.front();
}

bool WebServer::Impl::OverSearchLimit(const HttpRequest& request, RequestOutcome& outcome) {
  const std::chrono::seconds wait =
      search_limit.Take(options.trusted_proxies.ClientAddress(request));
  if (wait.count() == 0) return false;
  outcome.status = 429;
  outcome.retry_after = std::to_string(wait.count());
  outcome.failure = TextsFor(outcome.language).too_many_searches;
  outcome.api_failure = "too many new searches from this address; try again in " +
                        outcome.retry_after + " s";
  return true;
}

void WebServer::Impl::Log(const HttpRequest& request, int status,
                          std::chrono::steady_clock::duration elapsed) const {
  std::string line = options.trusted_proxies.ClientAddress(request) + " " + request.method + " ";
  // Admin pages: the path alone, never a token or a query of theirs.
  line += IsAdminPath(request.path) ? request.path : request.target;
  line += " " + std::to_string(status) + " " +
          std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()) +
          "ms";
  LogLine(LoggableText(line));
}

void WebServer::Impl::Handle(const HttpRequest& request, Responder respond) {
  const bool read = request.method == "GET" || request.method == "HEAD";
  if (read && (request.path == "/" || request.path == "/search")) {
    Search(request, std::move(respond), false);
  } else if (read && request.path == "/api/search") {
    Search(request, std::move(respond), true);
  } else if (const HttpRoute route = RouteOf(request.path);
             route == HttpRoute::kHealth || route == HttpRoute::kReady || route == HttpRoute::kMetrics) {
    respond(Monitor(route, request, options.metrics == WebServerOptions::MetricsPlace::kMainPort,
                    false));
  } else if (read && route == HttpRoute::kOpenSearch) {
    respond(OpenSearch(request));
  } else if (read && route == HttpRoute::kStats) {
    respond(StatsAnswer(request, request.path == kApiStatsPath));
  } else if (read && request.path == kStylesheetPath) {
    respond(FixedFile("text/css; charset=utf-8", kStylesheet));
  } else if (read && (request.path == kFaviconPath || request.path == kLegacyFaviconPath)) {
    respond(FixedFile(kFaviconContentType, kFavicon));
  } else if (read && request.path == kRobotsPath) {
    respond(FixedFile("text/plain; charset=utf-8", kRobotsText));
  } else if ((read || request.method == "POST") && request.path == kTestPagePath &&
             !options.admin_token.empty()) {
    if (std::optional<HttpAnswer> refusal = AdminRefusal(request)) {
      respond(std::move(*refusal));
      return;
    }
    // The tester fetches an engine page: never on a loop thread.
    Blocking([this, request, respond] { respond(TestPage(request)); },
             [request, respond] { respond(ErrorPage(request, 503)); });
  } else {
    respond(ErrorPage(request, 404));
  }
}

RequestOutcome WebServer::Impl::Prepare(const HttpRequest& request, bool api) {
  RequestOutcome outcome;
  outcome.api = api;
  outcome.language = ChooseLanguage(request.Header("Accept-Language"));
  bool sorts_known = false;
  try {
    outcome.form.sorts = front_end.EnabledSorts();
    sorts_known = true;
  } catch (...) {
    // Whatever it was, the page goes on without the list.
    LogFailure("catalogue", std::current_exception());
  }
  outcome.form.query = TrimQuery(Param(request, "q"));
  outcome.form.sort = Param(request, "sort");
  if (!request.HasParam("sort")) outcome.form.sort = DefaultSort(outcome.form.sorts);
  if (!api && !request.HasParam("q")) {
    outcome.form_only = true;
    return outcome;
  }

  outcome.problem = CheckSearchRequest(outcome.form.sort, outcome.form.query);
  if (outcome.problem == RequestProblem::kNone && sorts_known &&
      std::find(outcome.form.sorts.begin(), outcome.form.sorts.end(), outcome.form.sort) ==
          outcome.form.sorts.end()) {
    outcome.problem = RequestProblem::kUnknownSort;
  }
  if (outcome.problem != RequestProblem::kNone) outcome.status = 400;
  return outcome;
}

void WebServer::Impl::Search(const HttpRequest& request, Responder respond, bool api) {
  RequestOutcome outcome = Prepare(request, api);
  if (api) {
    std::optional<AnswerFormat> format = AnswerFormatOf(request);
    if (!format) {
      HttpAnswer answer;
      answer.status = 400;
      answer.content_type = kJson;
      answer.body = ErrorToJson(kUnknownFormatMessage);
      respond(std::move(answer));
      return;
    }
    outcome.format = *format;
    if (outcome.format == AnswerFormat::kRss) {
      outcome.origin =
          SiteOrigin(request, options.trusted_proxies, options.public_origin).value_or("");
    }
  }
  if (outcome.problem != RequestProblem::kNone || outcome.form_only) {
    respond(Render(outcome));
    return;
  }
  if (cache_on_redis && redis_on_loops) {
    SearchOnRedis(request, std::move(respond), std::move(outcome));
    return;
  }
  if (cache_on_redis) {
    // Through Sentinel or on a cluster, the look-up waits on the network on
    // the blocking pool: not on an event loop, which a Redis that stops
    // answering would hold up for every connection on it.
    Blocking([this, request, respond, outcome]() mutable {
      SearchPastTheChecks(request, respond, std::move(outcome));
    }, [this, respond, outcome]() mutable { respond(Busy(outcome)); });
    return;
  }
  SearchPastTheChecks(request, respond, std::move(outcome));
}

void WebServer::Impl::SearchOnRedis(const HttpRequest& request, Responder respond,
                                    RequestOutcome outcome) {
  const std::u16string sort = outcome.form.sort;
  const std::u16string query = outcome.form.query;
  if (!front_end.LooksUpFresh(sort, query)) {
    if (metrics) metrics->CountCacheLookup(false);
    StartSearch(request, std::move(respond), std::move(outcome));
    return;
  }
  // The loop's thread serves its other connections while Redis answers; a
  // Redis that stops answering holds up only the searches that wait on it.
  LoopRedis(respond.executor())
      .Pipeline(varnex::RedisCacheLookupCommands(*redis_cache, sort, query),
                [this, request, respond, outcome = std::move(outcome), sort, query](
                    std::optional<platform::Error> failure, RedisLoopClient::Replies replies) mutable {
                  std::optional<SearchAnswer> fresh;
                  try {
                    if (failure) throw *failure;
                    const varnex::RedisCacheLookup lookup =
                        varnex::ParseRedisCacheLookup(*redis_cache, sort, query, replies);
                    fresh = front_end.FreshAnswerOf(sort, query, lookup.result, lookup.keyword);
                  } catch (const platform::Error& error) {
                    LogLine("search: " + error.ToString());
                    SearchReply unreadable;
                    unreadable.kind = error.number() == platform::kRedisError
                                          ? SearchReply::Kind::kCacheUnreachable
                                          : SearchReply::Kind::kCacheUnreadable;
                    Complete(outcome, unreadable);
                    respond(Render(outcome));
                    return;
                  }
                  if (metrics) metrics->CountCacheLookup(fresh.has_value());
                  if (fresh) {
                    outcome.answer = std::move(*fresh);
                    respond(Render(outcome));
                    return;
                  }
                  StartSearch(request, std::move(respond), std::move(outcome));
                });
}

void WebServer::Impl::SearchPastTheChecks(const HttpRequest& request, Responder respond,
                                          RequestOutcome outcome) {
  try {
    std::optional<SearchAnswer> fresh = front_end.FreshAnswer(outcome.form.sort, outcome.form.query);
    if (metrics) metrics->CountCacheLookup(fresh.has_value());
    if (fresh) {
      outcome.answer = std::move(*fresh);
      respond(Render(outcome));
      return;
    }
  } catch (const platform::Error& error) {
    LogLine("search: " + error.ToString());
    SearchReply unreadable;
    unreadable.kind = UnreachableOr(error, SearchReply::Kind::kCacheUnreadable);
    Complete(outcome, unreadable);
    respond(Render(outcome));
    return;
  }

  StartSearch(request, std::move(respond), std::move(outcome));
}

void WebServer::Impl::StartSearch(const HttpRequest& request, Responder respond,
                                  RequestOutcome outcome) {
  const std::u16string sort = outcome.form.sort;
  const std::u16string query = outcome.form.query;
  if (OverSearchLimit(request, outcome)) {
    respond(Render(outcome));
    return;
  }
  const auto started = std::chrono::steady_clock::now();
  const std::string client = ClientKey(options.trusted_proxies.ClientAddress(request));
  if (front_end.Backlog() >= options.max_waiting || !TakeWaitingShare(client)) {
    respond(Busy(outcome));
    return;
  }
  // The worker's thread only hands the end on; the reply is made on the
  // connection's own thread.
  if (metrics) metrics->SearchStarted();
  front_end.StartAnswer(
      sort, query,
      [this, outcome, respond, started, client](varnex::SearchEnd end) mutable {
        GiveWaitingShareBack(client);
        if (metrics) metrics->SearchEnded(ResultOf(end), std::chrono::steady_clock::now() - started);
        ReplyWhenEnded(std::move(outcome), std::move(respond), std::move(end));
      },
      client);
}

void WebServer::Impl::Blocking(std::function<void()> work, std::function<void()> refuse) {
  if (blocking_queued.fetch_add(1) >= std::max<size_t>(1, options.max_waiting)) {
    --blocking_queued;
    refuse();
    return;
  }
  boost::asio::post(blocking, [this, work = std::move(work), refuse = std::move(refuse)] {
    --blocking_queued;
    if (stopping.load()) {
      refuse();
    } else {
      work();
    }
  });
}

HttpAnswer WebServer::Impl::Busy(RequestOutcome& outcome) {
  outcome.status = 503;
  outcome.retry_after = kRetryAfterSeconds;
  outcome.failure = TextsFor(outcome.language).busy;
  outcome.api_failure = "too many searches are waiting; try again shortly";
  return Render(outcome);
}

bool WebServer::Impl::TakeWaitingShare(const std::string& client) {
  const size_t share = std::max<size_t>(1, options.max_waiting / 2);
  platform::MutexLock lock(waiting_mutex);
  size_t& waiting = waiting_by_client[client];
  if (waiting >= share) return false;
  ++waiting;
  return true;
}

void WebServer::Impl::GiveWaitingShareBack(const std::string& client) {
  platform::MutexLock lock(waiting_mutex);
  auto waiting = waiting_by_client.find(client);
  if (waiting != waiting_by_client.end() && --waiting->second == 0) waiting_by_client.erase(waiting);
}

void WebServer::Impl::ReplyWhenEnded(RequestOutcome outcome, Responder respond,
                                     varnex::SearchEnd end) {
  if (cache_on_redis && !redis_on_loops &&
      front_end.WantsEarlierEntry(outcome.form.sort, outcome.form.query, end)) {
    // An ended search without items reads the earlier cache entry, from
    // Redis through Sentinel or a cluster, on the blocking pool.
    Blocking([this, outcome, respond, end = std::move(end)]() mutable {
      SearchReply reply;
      try {
        reply = front_end.ReplyFor(outcome.form.sort, outcome.form.query, end);
      } catch (const platform::Error& error) {
        LogLine("search: " + error.ToString());
        reply.kind = UnreachableOr(error, SearchReply::Kind::kSearchFailed);
      } catch (const std::exception& failure) {
        LogLine(std::string("internal error: ") + failure.what());
        reply.kind = SearchReply::Kind::kSearchFailed;
      }
      respond.Make([this, outcome = std::move(outcome), reply = std::move(reply)]() mutable {
        Complete(outcome, reply);
        return Render(outcome);
      });
    }, [this, outcome, respond]() mutable { respond(Busy(outcome)); });
    return;
  }
  if (cache_on_redis && front_end.WantsEarlierEntry(outcome.form.sort, outcome.form.query, end)) {
    // An ended search without items reads the earlier cache entry, from Redis.
    boost::asio::any_io_executor loop = respond.executor();
    boost::asio::post(loop, [this, outcome = std::move(outcome), respond = std::move(respond),
                             end = std::move(end)]() mutable {
      ReplyFromRedis(std::move(outcome), std::move(respond), std::move(end));
    });
    return;
  }
  respond.Make([this, outcome = std::move(outcome), end = std::move(end)]() mutable {
    Complete(outcome, front_end.ReplyFor(outcome.form.sort, outcome.form.query, end));
    return Render(outcome);
  });
}

void WebServer::Impl::ReplyFromRedis(RequestOutcome outcome, Responder respond, varnex::SearchEnd end) {
  const std::u16string sort = outcome.form.sort;
  const std::u16string query = outcome.form.query;
  LoopRedis(respond.executor())
      .Pipeline(varnex::RedisCacheLookupCommands(*redis_cache, sort, query),
                [this, outcome = std::move(outcome), respond, end = std::move(end), sort, query](
                    std::optional<platform::Error> failure, RedisLoopClient::Replies replies) mutable {
                  SearchReply reply;
                  try {
                    if (failure) throw *failure;
                    const varnex::RedisCacheLookup lookup =
                        varnex::ParseRedisCacheLookup(*redis_cache, sort, query, replies);
                    reply = front_end.ReplyFromEntries(sort, query, end, lookup.result, lookup.keyword);
                  } catch (const platform::Error& error) {
                    LogLine("search: " + error.ToString());
                    reply.kind = error.number() == platform::kRedisError
                                     ? SearchReply::Kind::kCacheUnreachable
                                     : SearchReply::Kind::kCacheUnreadable;
                  }
                  Complete(outcome, reply);
                  respond(Render(outcome));
                });
}

void WebServer::Impl::Complete(RequestOutcome& outcome, const SearchReply& reply) {
  const PageTexts& texts = TextsFor(outcome.language);
  switch (reply.kind) {
    case SearchReply::Kind::kAnswer:
      outcome.answer = reply.answer;
      return;
    case SearchReply::Kind::kCacheUnreadable:
      outcome.status = 500;
      outcome.failure = texts.server_error;
      outcome.api_failure = "the cache file cannot be read";
      return;
    case SearchReply::Kind::kCacheUnwritable:
      outcome.status = 503;
      outcome.failure = texts.queue_unavailable;
      outcome.api_failure = "the server cannot store search results now (its disk is full or read-only)";
      return;
    case SearchReply::Kind::kCacheUnreachable:
    case SearchReply::Kind::kQueueUnreachable:
    case SearchReply::Kind::kQueueFull:
      outcome.status = 503;
      outcome.retry_after = kRetryAfterSeconds;
      outcome.failure = texts.queue_unavailable;
      outcome.api_failure = reply.kind == SearchReply::Kind::kCacheUnreachable
                                ? "the search cache cannot be reached now; try again shortly"
                            : reply.kind == SearchReply::Kind::kQueueFull
                                ? "the search queue is full now; try again shortly"
                                : "the search queue cannot be reached now; try again shortly";
      return;
    case SearchReply::Kind::kSearchFailed:
    case SearchReply::Kind::kStopping:
      outcome.status = 503;
      outcome.failure = texts.queue_unavailable;
      outcome.api_failure = "the search queue is not available";
      return;
  }
}

HttpAnswer WebServer::Impl::Render(RequestOutcome& outcome) {
  if (outcome.answer) {
    try {
      outcome.answer->index_words = front_end.IndexWords(outcome.form.query);
    } catch (const platform::Error& error) {
      LogLine("index words: " + error.ToString());
    }
  }
  HttpAnswer answer;
  answer.status = outcome.status;
  answer.SetHeader("Cache-Control", "no-cache");
  if (!outcome.retry_after.empty()) answer.SetHeader("Retry-After", outcome.retry_after);
  if (outcome.api) {
    answer.content_type = kJson;
    if (outcome.problem != RequestProblem::kNone) {
      answer.body = ProblemToJson(outcome.problem);
    } else if (!outcome.answer) {
      answer.body = ErrorToJson(outcome.api_failure);
    } else {
      WriteAnswer(outcome.format, *outcome.answer, outcome.origin, answer);
    }
    return answer;
  }
  std::string message = outcome.failure;
  if (outcome.problem != RequestProblem::kNone) message = ProblemText(outcome.language, outcome.problem);
  answer.content_type = kHtml;
  answer.SetHeader("Content-Language", std::string(TextsFor(outcome.language).html_lang));
  answer.SetHeader("Vary", "Accept-Language");
  answer.body = RenderSearchPage(
      outcome.language, outcome.form, outcome.answer ? &*outcome.answer : nullptr, message,
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - outcome.received));
  return answer;
}

std::optional<HttpAnswer> WebServer::Impl::AdminRefusal(const HttpRequest& request) {
  const Language language = ChooseLanguage(request.Header("Accept-Language"));
  const PageTexts& texts = TextsFor(language);
  const TestForm form{Param(request, "id"), Param(request, "q")};
  const OfferedToken offered = OfferedTokenOf(request);
  const std::string client = options.trusted_proxies.ClientAddress(request);
  // Opening the page without a token is no attempt, and costs nothing.
  if (offered.in_address || !offered.token.empty()) {
    const std::chrono::seconds wait = throttle.Wait(client);
    if (wait.count() > 0) {
      HttpAnswer answer = TesterAnswer();
      answer.status = 429;
      answer.SetHeader("Retry-After", std::to_string(wait.count()));
      answer.body = RenderTestPage(language, form, nullptr, texts.too_many_attempts);
      return answer;
    }
    if (!offered.in_address && TokensEqual(offered.token, options.admin_token)) {
      throttle.Succeeded(client);
      return std::nullopt;
    }
    const std::chrono::seconds next_wait = throttle.Failed(client);
    if (next_wait.count() > 0) {
      LogLine("admin: wrong tokens from " + client + "; its next attempt waits " +
              std::to_string(next_wait.count()) + " s");
    }
  }
  HttpAnswer answer = TesterAnswer();
  answer.status = 401;
  answer.SetHeader("WWW-Authenticate", "Bearer realm=\"varnex admin\"");
  answer.body = RenderTestPage(language, form, nullptr, texts.token_required);
  return answer;
}

HttpAnswer WebServer::Impl::TesterAnswer() {
  HttpAnswer answer;
  answer.content_type = kHtml;
  answer.SetHeader("Cache-Control", "no-store");
  answer.SetHeader("Vary", "Accept-Language");
  return answer;
}

HttpAnswer WebServer::Impl::TestPage(const HttpRequest& request) {
  Language language = ChooseLanguage(request.Header("Accept-Language"));
  const PageTexts& texts = TextsFor(language);
  HttpAnswer answer = TesterAnswer();
  TestForm form{Param(request, "id"), Param(request, "q")};
  if (!request.HasParam("id")) {
    answer.body = RenderTestPage(language, form, nullptr);
    return answer;
  }
  std::optional<int32_t> engine_id = ParseEngineId(request.Param("id"));
  if (!engine_id) {
    answer.status = 400;
    answer.body = RenderTestPage(language, form, nullptr, texts.bad_engine_id);
    return answer;
  }
  if (CharacterCount(form.keyword) > kMaxQueryLength) {
    answer.status = 400;
    answer.body = RenderTestPage(language, form, nullptr,
                                 ProblemText(language, RequestProblem::kQueryTooLong));
    return answer;
  }
  try {
    const varnex::Test::Explained test = front_end.RunTest(*engine_id, form.keyword);
    TestReport report = ParseTestReport(test.report);
    answer.body = RenderTestPage(language, form, &report, {}, &test.explanation);
  } catch (const platform::Error& error) {
    LogLine("rule test: " + error.ToString());
    std::string message = std::string(texts.test_failed) + ": " + error.ToString();
    answer.body = RenderTestPage(language, form, nullptr, message);
  }
  return answer;
}

HttpAnswer WebServer::Impl::StatsAnswer(const HttpRequest& request, bool api) {
  const EngineStatsView view = MakeEngineStatsView(EngineFiguresOf(front_end.settings()));
  HttpAnswer answer;
  answer.SetHeader("Cache-Control", "no-cache");
  if (api) {
    answer.content_type = kJson;
    answer.body = StatsToJson(view);
    return answer;
  }
  const Language language = ChooseLanguage(request.Header("Accept-Language"));
  answer.content_type = kHtml;
  answer.SetHeader("Content-Language", std::string(TextsFor(language).html_lang));
  answer.SetHeader("Vary", "Accept-Language");
  answer.body = RenderStatsPage(language, view);
  return answer;
}

HttpAnswer WebServer::Impl::FixedFile(std::string_view content_type, std::string_view body) {
  HttpAnswer answer;
  answer.content_type = std::string(content_type);
  answer.SetHeader("Cache-Control", "public, max-age=86400");
  answer.body = std::string(body);
  return answer;
}

HttpAnswer WebServer::Impl::ErrorPage(const HttpRequest& request, int status) {
  HttpAnswer answer;
  answer.status = status;
  if (request.path.starts_with("/api/")) {
    answer.content_type = kJson;
    answer.body = ErrorToJson(status == 404 ? "no such address" : "bad request");
    return answer;
  }
  const PageTexts& texts = TextsFor(ChooseLanguage(request.Header("Accept-Language")));
  std::string heading = status == 404 ? std::string(texts.not_found) : std::to_string(status);
  answer.content_type = kHtml;
  answer.body = MessagePage(texts, heading, status == 404 ? "" : texts.server_error);
  return answer;
}

WebServer::WebServer(WebServerOptions options, SearchFrontEnd& front_end)
    : impl_(std::make_unique<Impl>(std::move(options), front_end)) {}

WebServer::~WebServer() = default;

int WebServer::Bind() {
  const int port = impl_->http.Bind();
  if (options().metrics == WebServerOptions::MetricsPlace::kOwnPort) {
    Impl* impl = impl_.get();
    impl_->metrics_port = impl_->http.AddListener(
        options().metrics_host, options().metrics_port,
        [impl](HttpRequest request, Responder respond) {
          respond(impl->Monitor(RouteOf(request.path), request, true, true));
        },
        [impl](const HttpRequest& request, int status, std::chrono::steady_clock::duration elapsed) {
          impl->metrics->CountRequest(RouteOf(request.path), status, elapsed);
        },
        {{"X-Content-Type-Options", "nosniff"}});
  }
  return port;
}

int WebServer::metrics_port() const { return impl_->metrics_port; }

void WebServer::Run() {
  // Whatever is still queued for the log goes out before Run returns.
  struct FlushAtEnd {
    ~FlushAtEnd() { FlushLog(); }
  } flush_at_end;
  impl_->http.Run();
}

void WebServer::Stop() {
  impl_->stopping = true;
  impl_->http.Stop();
}

const WebServerOptions& WebServer::options() const { return impl_->options; }

ServeMetrics* WebServer::metrics() { return impl_->metrics.get(); }

}  // namespace web
