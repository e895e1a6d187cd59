/*
 * Sorts a request path into one of a fixed set of routes by exact matches, then an "/admin"
 * prefix, and otherwise kOther; RouteName gives each route one fixed label.
 */
#include "web/http_route.h"

#include "web/site_files.h"
#include "web/stylesheet.h"

namespace web {

HttpRoute RouteOf(std::string_view path) {
  if (path == "/" || path == "/search") return HttpRoute::kPage;
  if (path == "/api/search") return HttpRoute::kApiSearch;
  if (path == kOpenSearchPath) return HttpRoute::kOpenSearch;
  if (path == kStatsPath || path == kApiStatsPath) return HttpRoute::kStats;
  if (path == kStylesheetPath || path == kFaviconPath || path == kLegacyFaviconPath || path == kRobotsPath) {
    return HttpRoute::kStatic;
  }
  // A prefix test, so "/administrator" or "/admin" with no slash also counts as kAdmin.
  if (path.starts_with("/admin")) return HttpRoute::kAdmin;
  if (path == kMetricsPath) return HttpRoute::kMetrics;
  if (path == kHealthPath) return HttpRoute::kHealth;
  if (path == kReadyPath) return HttpRoute::kReady;
  return HttpRoute::kOther;
}

std::string_view RouteName(HttpRoute route) {
  switch (route) {
    case HttpRoute::kPage: return "page";
    case HttpRoute::kApiSearch: return "api_search";
    case HttpRoute::kOpenSearch: return "opensearch";
    case HttpRoute::kStats: return "stats";
    case HttpRoute::kStatic: return "static";
    case HttpRoute::kAdmin: return "admin";
    case HttpRoute::kMetrics: return "metrics";
    case HttpRoute::kHealth: return "healthz";
    case HttpRoute::kReady: return "readyz";
    case HttpRoute::kOther: return "other";
  }
  // Reached only for a value outside the enumerators, such as a cast integer.
  return "other";
}

}  // namespace web
