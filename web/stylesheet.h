// The one stylesheet of the pages, served from the program at kStylesheetPath.
// Constant data: thread-safe.
#ifndef VARNEX_WEB_STYLESHEET_H_
#define VARNEX_WEB_STYLESHEET_H_

#include <string_view>

namespace web {

inline constexpr std::string_view kStylesheetPath = "/static/style.css";

extern const std::string_view kStylesheet;

}  // namespace web

#endif  // VARNEX_WEB_STYLESHEET_H_
