// The separators of the system's line files, the cache files and the request
// queue: a line ends with CR LF, and the fields of a line (a result's title,
// summary, address and engine list; a request's Sort and keyword) stand
// between "{k}" marks. Fields are not escaped: a writer keeps these
// separators out of a field where that matters, or a reader takes the first
// and last fields as fixed. Constants only.
#ifndef VARNEX_PLATFORM_LINE_FORMAT_H_
#define VARNEX_PLATFORM_LINE_FORMAT_H_

#include <string_view>

namespace platform {

inline constexpr std::u16string_view kFieldSeparator = u"{k}";
inline constexpr std::u16string_view kLineEnd = u"\r\n";

}  // namespace platform

#endif  // VARNEX_PLATFORM_LINE_FORMAT_H_
