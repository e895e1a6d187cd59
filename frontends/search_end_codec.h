// The completion message a worker publishes when a queued search has ended,
// and that the web front ends waiting for it read: the request line and how
// the search ended (its kind, error, the texts of its two cache entries, and
// how each engine did), in one string.
//
// The message is a first line "varnex-search-end 1" and then fields, each
// "NAME LENGTH\n" followed by LENGTH bytes and "\n"; text is UTF-8. A reader
// skips the fields it does not know, so that fields can be added without
// breaking the nodes not yet updated. DecodeSearchEnd gives nothing for a
// message that is not of this form. Pure functions: thread-safe.
#ifndef VARNEX_FRONTENDS_SEARCH_END_CODEC_H_
#define VARNEX_FRONTENDS_SEARCH_END_CODEC_H_

#include <optional>
#include <string>
#include <string_view>

#include "frontends/queue_worker.h"

namespace varnex {

struct SearchEndMessage {
  std::string request_line;  // Sort{k}Keyword, UTF-8, as queued
  SearchEnd end;
};

std::string EncodeSearchEnd(const SearchEndMessage& message);
std::optional<SearchEndMessage> DecodeSearchEnd(std::string_view bytes);

}  // namespace varnex

#endif  // VARNEX_FRONTENDS_SEARCH_END_CODEC_H_
