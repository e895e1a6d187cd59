// The small fixed files of the site besides the stylesheet: the icon that
// browsers show beside its pages (an SVG, served at kFaviconPath and at the
// /favicon.ico that browsers ask for on their own) and robots.txt, which
// keeps crawlers off the addresses that start searches. Constant data:
// thread-safe.
#ifndef VARNEX_WEB_SITE_FILES_H_
#define VARNEX_WEB_SITE_FILES_H_

#include <string_view>

namespace web {

inline constexpr std::string_view kFaviconPath = "/favicon.svg";
inline constexpr std::string_view kLegacyFaviconPath = "/favicon.ico";
inline constexpr std::string_view kFaviconContentType = "image/svg+xml";
inline constexpr std::string_view kRobotsPath = "/robots.txt";

extern const std::string_view kFavicon;
extern const std::string_view kRobotsText;

}  // namespace web

#endif  // VARNEX_WEB_SITE_FILES_H_
