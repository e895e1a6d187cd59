// The web front end of `varnex serve` on the event-driven HTTP server
// (web/http_server.h): the search page ("/" and "/search"), its JSON form
// ("/api/search"), the stylesheet, and the rule-tester page ("/admin/test"),
// which exists only when an admin token is set.
//
// A search request without a Sort takes the default Sort when the enabled
// rules have it, else their first Sort; one whose Sort no enabled rule has is refused (400) before anything is
// searched. A new search is handed to the worker of the process, or queued
// for an outside one (the queue file or Redis), and answered when it ends; no
// thread waits for it. Beyond `max_waiting` searches waiting (for a worker
// thread, or for their end), a new one is answered 503 with Retry-After at
// once. The rule tester's fetches run on a thread of a small pool. A Redis
// that cannot be reached or refuses is 503 with Retry-After. Every page is sent with a Content-Security-Policy that allows no
// script at all and only the server's own stylesheet. Each request is logged
// on one line (admin pages without their query string).
//
// The admin token is taken from the Authorization header or a POSTed form,
// never from the address (see admin_access.h); a client address that sends
// wrong tokens is answered 429 with Retry-After for a growing time (see
// login_throttle.h), before its token is looked at.
//
// Monitoring: /healthz and /readyz (see monitoring_pages.h) are always
// served and never logged; /metrics only when asked, on this server's port
// or on a listener of its own (and then not here), which shares the event
// loops and the connection caps. /readyz says why it is not ready only on
// the metrics' own listener; each change of readiness is logged with its
// reason, and the metrics carry it. The API answers in JSON,
// RSS or CSV (answer_formats.h); /opensearch.xml describes the site.
//
// New searches are limited per client address (search_rate_limit.h); over
// the limit a request is answered 429 with Retry-After, while answers from
// a fresh cache file are never limited. The client address (in the limit,
// the admin throttle and the log) is the peer's, or the one that trusted
// proxies name (client_address.h). Absolute links (OpenSearch, RSS) use the
// public origin when one is set, else the request's Host header.
//
// Bind, then Run on one thread; Stop may be called from any other thread,
// and Run returns once the connections have closed (see HttpServer).
#ifndef VARNEX_WEB_WEB_SERVER_H_
#define VARNEX_WEB_WEB_SERVER_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "web/client_address.h"
#include "web/login_throttle.h"
#include "web/search_front_end.h"
#include "web/search_rate_limit.h"
#include "web/serve_metrics.h"

namespace web {

struct WebServerOptions {
  std::string host = "127.0.0.1";
  int port = 8080;  // 0: any free port (see Bind)
  // The token that admin pages require; empty: admin pages answer 404.
  std::string admin_token;
  // How failed tokens are slowed down, per client address.
  LoginThrottleOptions admin_throttle;
  // Threads of the event loop.
  int threads = 2;
  size_t max_connections = 10000;
  // Open connections per client (an IPv4 address or an IPv6 /64); 0: no
  // cap. Trusted proxies are not capped.
  size_t max_client_connections = 256;
  std::chrono::milliseconds request_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(15)};
  // Searches waiting at most: for a thread of the worker in the process, or
  // for their end in an outside worker.
  size_t max_waiting = 1024;
  // Threads for the work that blocks: the rule tester, and cache look-ups
  // on Redis.
  int blocking_threads = 4;
  // Where /metrics is served.
  enum class MetricsPlace { kOff, kMainPort, kOwnPort };
  MetricsPlace metrics = MetricsPlace::kOff;
  // The listener of kOwnPort (port 0: any free port).
  std::string metrics_host = "127.0.0.1";
  int metrics_port = 0;
  // New searches per client address; per_minute 0: no limit.
  SearchRateLimitOptions search_limit;
  // The peers whose X-Forwarded-For names the client.
  TrustedProxies trusted_proxies;
  // The Sort of a search without one; empty: the first enabled Sort.
  std::u16string default_sort;
  // "https://search.example.com" (see ParsePublicUrl); empty: from the
  // request's Host header.
  std::string public_origin;
};

class WebServer {
 public:
  WebServer(WebServerOptions options, SearchFrontEnd& front_end);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Binds the listening socket; returns the port. Raises an Error when the
  // address cannot be bound.
  int Bind();
  // The port of the metrics listener once bound; 0 without one.
  int metrics_port() const;
  // Serves until Stop.
  void Run();
  void Stop();

  // The metrics that the server keeps; none when they are off.
  ServeMetrics* metrics();

 private:
  const WebServerOptions& options() const;

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace web

#endif  // VARNEX_WEB_WEB_SERVER_H_
