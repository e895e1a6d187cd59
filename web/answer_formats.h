// The forms of /api/search's answer, chosen by its "format" parameter: JSON
// (none given, or "json"), RSS 2.0 ("rss") or CSV ("csv"); any other value
// is a bad request. Errors are always answered in JSON. Pure functions:
// thread-safe.
#ifndef VARNEX_WEB_ANSWER_FORMATS_H_
#define VARNEX_WEB_ANSWER_FORMATS_H_

#include <optional>
#include <string_view>

#include "web/http_message.h"
#include "web/search_answer.h"

namespace web {

enum class AnswerFormat { kJson, kRss, kCsv };

// The format that `request` asks for; none for an unknown one.
std::optional<AnswerFormat> AnswerFormatOf(const HttpRequest& request);

// The error message for an unknown format.
inline constexpr std::string_view kUnknownFormatMessage = "unknown format: use json, rss or csv";

// Sets the body and Content-Type of `answer` (and, for CSV, a download
// name) for `search` in `format`; `origin` serves RSS links.
void WriteAnswer(AnswerFormat format, const SearchAnswer& search, std::string_view origin,
                 HttpAnswer& answer);

}  // namespace web

#endif  // VARNEX_WEB_ANSWER_FORMATS_H_
