#include "tools/varnex/cache_options.h"

#include <charconv>
#include <limits>

namespace tools {
namespace {

// The number at the start of `text` and the multiplier of the one-letter
// suffix behind it (from `units`, a letter and its factor each); raises the
// usage Error with `what` otherwise.
uint64_t ParseWithUnit(const std::string& option, const std::string& text,
                       std::initializer_list<std::pair<char, uint64_t>> units, const std::string& what) {
  uint64_t number = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, number);
  uint64_t factor = 1;
  bool ok = error == std::errc() && stop != text.data();
  if (ok && stop != end) {
    ok = stop + 1 == end;
    bool known = false;
    for (const auto& [letter, multiplier] : units) {
      if (*stop == letter) {
        factor = multiplier;
        known = true;
      }
    }
    ok = ok && known;
  }
  if (!ok || number > std::numeric_limits<uint64_t>::max() / factor) {
    UsageError(option + " needs " + what + ", not \"" + text + "\"");
  }
  return number * factor;
}

}  // namespace

std::chrono::seconds ParseAge(const std::string& option, const std::string& text) {
  constexpr uint64_t kMaxSeconds = 100ull * 365 * 86400;  // a century
  const uint64_t seconds = ParseWithUnit(option, text, {{'s', 1}, {'m', 60}, {'h', 3600}, {'d', 86400}},
                                         "an age such as 90 (seconds), 30m, 12h or 7d");
  if (seconds > kMaxSeconds) UsageError(option + " needs an age of at most 100 years, not \"" + text + "\"");
  return std::chrono::seconds(static_cast<int64_t>(seconds));
}

uint64_t ParseByteCount(const std::string& option, const std::string& text) {
  return ParseWithUnit(option, text, {{'K', 1ull << 10}, {'M', 1ull << 20}, {'G', 1ull << 30}, {'T', 1ull << 40}},
                       "a number of bytes such as 1048576, 512K, 100M or 2G");
}

void AddCacheSweepOptionNames(std::set<std::string>& value_options) {
  value_options.insert({"--cache-max-age", "--cache-max-bytes"});
}

varnex::PruneOptions CacheSweepOptionsFrom(const CommandLine& line) {
  varnex::PruneOptions options;
  if (auto age = line.Value("--cache-max-age")) {
    options.older_than = ParseAge("--cache-max-age", *age);
    if (*options.older_than < std::chrono::minutes(1)) {
      UsageError("--cache-max-age needs at least a minute (60, 1m), not \"" + *age + "\"");
    }
  }
  if (auto bytes = line.Value("--cache-max-bytes")) options.max_bytes = ParseByteCount("--cache-max-bytes", *bytes);
  return options;
}

}  // namespace tools
