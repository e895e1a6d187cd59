// The routes of `varnex serve` as a small fixed set of names, for the
// metrics and the access log: a request counts under its route's name,
// never under its raw path, so that no client can add label values. Pure
// functions: thread-safe.
#ifndef VARNEX_WEB_HTTP_ROUTE_H_
#define VARNEX_WEB_HTTP_ROUTE_H_

#include <cstddef>
#include <string_view>

namespace web {

enum class HttpRoute {
  kPage,        // "/" and "/search"
  kApiSearch,   // "/api/search"
  kOpenSearch,  // "/opensearch.xml"
  kStats,       // "/stats" and "/api/stats"
  kStatic,      // the stylesheet, the icon, robots.txt
  kAdmin,       // "/admin/..."
  kMetrics,     // "/metrics"
  kHealth,      // "/healthz"
  kReady,       // "/readyz"
  kOther,       // anything else (answered 404)
};
inline constexpr size_t kHttpRouteCount = static_cast<size_t>(HttpRoute::kOther) + 1;

inline constexpr char kMetricsPath[] = "/metrics";
inline constexpr char kHealthPath[] = "/healthz";
inline constexpr char kReadyPath[] = "/readyz";
inline constexpr char kOpenSearchPath[] = "/opensearch.xml";
inline constexpr char kStatsPath[] = "/stats";
inline constexpr char kApiStatsPath[] = "/api/stats";

// The route of a request's path (without its query string).
HttpRoute RouteOf(std::string_view path);

// "page", "api_search", "opensearch", "stats", "static", "admin", "metrics",
// "healthz", "readyz", "other".
std::string_view RouteName(HttpRoute route);

}  // namespace web

#endif  // VARNEX_WEB_HTTP_ROUTE_H_
