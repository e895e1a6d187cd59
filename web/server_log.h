// The server's log: one line per event on standard error, with the time in
// front. Lines from many threads never mix. Callers must keep secrets
// (passwords, tokens, the query strings of admin pages) out of what they
// log; control characters are shown as "?", so a logged request cannot
// forge lines.
//
// Logging never waits for the log's reader: LogLine puts the line on a
// bounded queue (1 MiB) that one writer thread empties. When the reader
// stalls (a full pipe, a slow journal) and the queue is full, new lines are
// dropped and counted; the writer says how many ("N log lines dropped") as
// soon as it can write again. A log that cannot be written at all costs only
// its own lines. Thread-safe.
#ifndef VARNEX_WEB_SERVER_LOG_H_
#define VARNEX_WEB_SERVER_LOG_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace web {

// Queues "2026-01-02T03:04:05Z " + text + "\n".
void LogLine(std::string_view text);

// Waits until the lines queued so far are written, or `limit` has passed;
// false then.
bool FlushLog(std::chrono::milliseconds limit = std::chrono::seconds(2));

// Lines dropped since the start, for the metrics.
uint64_t DroppedLogLines();

// `text` with every byte below 0x20 and 0x7F turned into "?", and cut to
// `max_bytes`.
std::string LoggableText(std::string_view text, size_t max_bytes = 400);

}  // namespace web

#endif  // VARNEX_WEB_SERVER_LOG_H_
