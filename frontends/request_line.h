// The request line of the queue file keyword.dat: the Sort, "{k}" and the
// Keyword, as the page front end appends it and the queue worker reads it.
//
// The line has no escaping, so RequestLine refuses what the reader could not
// take apart again. Pure functions: thread-safe.
#ifndef VARNEX_FRONTENDS_REQUEST_LINE_H_
#define VARNEX_FRONTENDS_REQUEST_LINE_H_

#include <optional>
#include <string>
#include <string_view>

namespace varnex {

inline constexpr std::u16string_view kQueueFileName = u"keyword.dat";

// ServerPath + "/" + "keyword.dat": one separator is always added.
std::u16string QueueFilePath(std::u16string_view server_path);

// Sort + "{k}" + Keyword. Raises an invalid-argument Error, naming the
// reason, for a Sort that holds "{k}", CR or LF, a Keyword that holds CR or
// LF, and an empty Keyword.
std::u16string RequestLine(std::u16string_view sort, std::u16string_view keyword);

struct Request {
  std::u16string sort;
  std::u16string keyword;
  friend bool operator==(const Request&, const Request&) = default;
};

// Splits a line (without its CR LF) at its first "{k}". A line without
// "{k}", or with CR or LF in it, gives nothing.
std::optional<Request> ParseRequestLine(std::u16string_view line);

}  // namespace varnex

#endif  // VARNEX_FRONTENDS_REQUEST_LINE_H_
