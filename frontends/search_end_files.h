// The ends of the searches of the queue file, as files: after each search
// of queue lines the worker writes how it ended (the message of
// search_end_codec.h) to SERVER/keyword.dat.ends/DIGEST, DIGEST being the
// SHA-1 of the request line in hex, so that a front end waiting for it
// (file_search_waiters.h) learns of it the moment it happens, with the
// items also of a keyword that has no cache files of its own. Only the
// worker and the front end use these files; Agent keeps to the cache files.
//
// A file is replaced whole (written aside, then renamed), so a reader sees
// an old end or the new one. Files older than a minute are removed by the
// worker. Writing raises the Error of the file system; reading gives
// nothing for a file that is missing, unreadable or not such a message.
// Thread-safe.
#ifndef VARNEX_FRONTENDS_SEARCH_END_FILES_H_
#define VARNEX_FRONTENDS_SEARCH_END_FILES_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "frontends/search_end_codec.h"

namespace varnex {

// How long an end file is kept: far longer than any page waits.
inline constexpr std::chrono::minutes kSearchEndFileLife{1};

// SERVER/keyword.dat.ends (UTF-8 path).
std::string SearchEndFolder(std::u16string_view server_path);

// The file name of `request_line` (Sort{k}Keyword, UTF-8) in that folder.
std::string SearchEndFileName(std::string_view request_line);

// Writes the end of a search; makes the folder when missing.
void WriteSearchEndFile(const std::string& folder, const SearchEndMessage& message);

// The end in `path`, and when the file was written; nothing when there is
// none that can be read.
struct SearchEndFile {
  SearchEndMessage message;
  std::chrono::system_clock::time_point written;
};
std::optional<SearchEndFile> ReadSearchEndFile(const std::string& path);

// Removes the end files written more than kSearchEndFileLife ago.
void RemoveOldSearchEndFiles(const std::string& folder);

}  // namespace varnex

#endif  // VARNEX_FRONTENDS_SEARCH_END_FILES_H_
