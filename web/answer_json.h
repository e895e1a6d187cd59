// The JSON form of a search answer, for /api/search:
//
//   {"sort": "news", "query": "中国", "found": true, "from_earlier_cache": false,
//    "results": [{"title": ..., "content": ..., "url": "example.com/a",
//                 "link": "http://example.com/a",
//                 "engines": [{"name": "A", "position": 2}, {"name": "B", "position": 1}]}],
//    "related": ["..."], "index_words": ["..."],
//    "engines": [{"name": "A", "answered": true, "ms": 120, "items": 10},
//                {"name": "B", "answered": false, "ms": 310, "items": 0,
//                 "failure": "http_status", "status": 503},
//                {"name": "C", "answered": false, "ms": 0, "items": 0,
//                 "failure": "suspended", "suspended_until": "14:03:12 UTC+08:00"}]}
//
// "engines" is there only when the request's own search ran here (not for a
// fresh cache file); "failure" is one of EngineFailureName's words.
// "link" is null for a URL that is neither http nor https; a "message" says
// why when "found" is false. Errors are {"error": MESSAGE} (with
// "max_query_length" and "max_sort_length" for bad parameters). UTF-8 output.
// Pure functions: thread-safe.
#ifndef VARNEX_WEB_ANSWER_JSON_H_
#define VARNEX_WEB_ANSWER_JSON_H_

#include <string>
#include <string_view>

#include "web/request_checks.h"
#include "web/search_answer.h"

namespace web {

std::string AnswerToJson(const SearchAnswer& answer);
std::string ProblemToJson(RequestProblem problem);
std::string ErrorToJson(std::string_view message);

// The English message of an answer that found nothing.
inline constexpr std::string_view kNothingFoundMessage =
    "no result: no engine answered in time, or the engines found nothing";

}  // namespace web

#endif  // VARNEX_WEB_ANSWER_JSON_H_
