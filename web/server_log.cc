#include "web/server_log.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace web {

void LogLine(std::string_view text) {
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::tm utc;
  gmtime_r(&now, &utc);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  std::string line = std::string(stamp) + " " + LoggableText(text, 4096) + "\n";
  // One write a line, which the kernel keeps whole among the writes of
  // other threads; no lock, no buffer to flush.
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // a log that cannot be written costs only itself
    rest.remove_prefix(static_cast<size_t>(written));
  }
}

std::string LoggableText(std::string_view text, size_t max_bytes) {
  std::string out(text.substr(0, max_bytes));
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  if (text.size() > max_bytes) out += "...";
  return out;
}

}  // namespace web
