// The frame shared by every page: document head (UTF-8, phone viewport, the
// one stylesheet, the icon, no script), the header with the site's name,
// and the footer with the link to the engine statistics. Also the
// plain message page for errors. Pure functions: thread-safe.
#ifndef VARNEX_WEB_PAGE_FRAME_H_
#define VARNEX_WEB_PAGE_FRAME_H_

#include <string>
#include <string_view>

#include "web/language.h"

namespace web {

// "<!doctype html>" up to and including the opening of <header>; `title` is
// plain text (escaped here).
std::string PageStart(const PageTexts& texts, std::string_view title);

// Closes <header> and opens <main>.
inline constexpr std::string_view kHeaderEnd = "</header>\n<main>\n";

// Closes <main> and the document.
inline constexpr std::string_view kPageEnd = "</main>\n</body>\n</html>\n";

// Closes <main>, adds the footer of the public pages, and closes the
// document.
std::string PageEnd(const PageTexts& texts);

// A whole page that says `message` (plain text) under `heading`.
std::string MessagePage(const PageTexts& texts, std::string_view heading,
                        std::string_view message);

}  // namespace web

#endif  // VARNEX_WEB_PAGE_FRAME_H_
