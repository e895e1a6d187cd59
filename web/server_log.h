// The server's log: one line per event on standard error, with the time in
// front. Lines from many threads never mix. Callers must keep secrets
// (passwords, tokens, the query strings of admin pages) out of what they
// log; control characters are shown as "?", so a logged request cannot
// forge lines. Thread-safe.
#ifndef VARNEX_WEB_SERVER_LOG_H_
#define VARNEX_WEB_SERVER_LOG_H_

#include <string>
#include <string_view>

namespace web {

// Writes "2026-01-02T03:04:05Z " + text + "\n".
void LogLine(std::string_view text);

// `text` with every byte below 0x20 and 0x7F turned into "?", and cut to
// `max_bytes`.
std::string LoggableText(std::string_view text, size_t max_bytes = 400);

}  // namespace web

#endif  // VARNEX_WEB_SERVER_LOG_H_
