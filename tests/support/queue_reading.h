// Reads a queue file chunk after chunk, as the queue worker does, into one
// QueueContents: for tests that look at a whole file at once.
#ifndef VARNEX_TESTS_SUPPORT_QUEUE_READING_H_
#define VARNEX_TESTS_SUPPORT_QUEUE_READING_H_

#include <string>
#include <utility>

#include "platform/queue_file.h"

namespace varnex_test {

inline platform::QueueContents ReadWholeQueue(const std::string& path,
                                              const platform::FileIdentity& identity = {},
                                              uint64_t from = 0, bool final = false) {
  platform::QueueContents all = platform::ReadQueueLines(path, identity, from, final);
  while (all.more) {
    platform::QueueContents next = platform::ReadQueueLines(path, all.identity, all.end, final);
    for (auto& line : next.lines) all.lines.push_back(std::move(line));
    all.end = next.end;
    all.size = next.size;
    all.more = next.more;
    all.damage = next.damage;
  }
  return all;
}

}  // namespace varnex_test

#endif  // VARNEX_TESTS_SUPPORT_QUEUE_READING_H_
