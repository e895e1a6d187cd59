/*
 * Builds the queue file path and the Sort{k}Keyword request line, refusing inputs that could not
 * be split back, and splits a line back into its two parts.
 */
#include "frontends/request_line.h"

#include "platform/error.h"
#include "platform/line_format.h"
#include "results/cache_paths.h"

namespace varnex {
namespace {

using platform::kFieldSeparator;

bool HasLineBreak(std::u16string_view text) {
  return text.find_first_of(u"\r\n") != std::u16string_view::npos;
}

[[noreturn]] void Refuse(const std::string& reason) {
  throw platform::Error(platform::kInvalidArgument, "Varnex.Agent",
                        reason + "; nothing was queued");
}

}  // namespace

std::u16string QueueFilePath(std::u16string_view server_path) {
  std::u16string path(server_path);
  path += kPathSeparator;
  path += kQueueFileName;
  return path;
}

std::u16string RequestLine(std::u16string_view sort, std::u16string_view keyword) {
  // The Sort cannot hold the separator because the reader splits at the first one; an empty Sort
  // is allowed, and only the Keyword must be non-empty.
  if (sort.find(kFieldSeparator) != std::u16string_view::npos) {
    Refuse("the Sort must not contain \"{k}\"");
  }
  if (HasLineBreak(sort)) Refuse("the Sort must not contain a line break (CR or LF)");
  if (keyword.empty()) Refuse("the Keyword is empty");
  if (HasLineBreak(keyword)) Refuse("the Keyword must not contain a line break (CR or LF)");
  std::u16string line(sort);
  line += kFieldSeparator;
  line += keyword;
  return line;
}

std::optional<Request> ParseRequestLine(std::u16string_view line) {
  size_t separator = line.find(kFieldSeparator);
  // Splitting at the first separator lets the Keyword hold "{k}": "news{k}a{k}b" gives Sort "news"
  // and Keyword "a{k}b".
  if (separator == std::u16string_view::npos || HasLineBreak(line)) return std::nullopt;
  return Request{std::u16string(line.substr(0, separator)),
                 std::u16string(line.substr(separator + kFieldSeparator.size()))};
}

}  // namespace varnex
