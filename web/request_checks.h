// Checks of the two parameters of a search request, the Sort and the search
// text, before anything is queued. The queue file and the result cache file
// cannot carry every text: a Sort with "{k}", CR or LF would corrupt the
// queue line, and one with "/" or "\" names no cache file. The search text
// is trimmed of white space at both ends and limited to kMaxQueryLength
// characters (the segmenter reads only the first 25; a longer text still
// places its own cache file). Pure functions: thread-safe.
#ifndef VARNEX_WEB_REQUEST_CHECKS_H_
#define VARNEX_WEB_REQUEST_CHECKS_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace web {

inline constexpr size_t kMaxQueryLength = 100;  // characters (code points)
inline constexpr size_t kMaxSortLength = 50;    // characters (code points)

enum class RequestProblem {
  kNone,
  kEmptyQuery,
  kQueryTooLong,
  kQueryHasControlCharacter,  // CR, LF or NUL
  kEmptySort,
  kSortTooLong,
  kSortHasForbiddenText,      // "{k}", CR, LF, NUL, "/" or "\"
  kUnknownSort,               // no enabled rule has this Sort (found by the caller)
};

// The search text without white space (ASCII and Unicode spaces, the
// ideographic space included) at either end.
std::u16string TrimQuery(std::u16string_view query);

// The first problem of a request whose query has been trimmed, or kNone.
RequestProblem CheckSearchRequest(std::u16string_view sort, std::u16string_view query);

// The problem in English, for the JSON answer and the log ("the query is
// longer than 100 characters").
std::string DescribeProblem(RequestProblem problem);

// The number of characters (code points) of UTF-16 text.
size_t CharacterCount(std::u16string_view text);

}  // namespace web

#endif  // VARNEX_WEB_REQUEST_CHECKS_H_
