/*
 * Reads a program's argument list against a table of Option entries into positional values, option
 * values and flags, and turns option texts into numbers, ages, durations and byte counts. The
 * CommandLine constructor does all the reading, so every usage failure surfaces while it runs;
 * afterwards its four containers only answer lookups. Every failure goes through UsageError, which
 * throws and never returns, so code after a failed check never runs.
 */
#include "tools/command_line.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "platform/error.h"

namespace tools {
namespace {

// Linear scan in table order, so with two entries of one name the first wins; a null result is
// what marks an option as unknown.
const Option* FindOption(std::span<const Option> options, std::string_view name) {
  for (const Option& option : options) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

// The number at the start of `text` and the multiplier of the one-letter
// suffix behind it (from `units`, a letter and its factor each); raises the
// usage Error with `expected` otherwise.
uint64_t ParseWithUnit(std::string_view what, const std::string& text,
                       std::initializer_list<std::pair<char, uint64_t>> units, const std::string& expected) {
  uint64_t number = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, number);
  uint64_t factor = 1;
  // from_chars takes no sign and no leading blank, so "-5", "+5", " 5" and an empty text read no
  // digits and fail here; digits too many for uint64_t report an error too.
  bool ok = error == std::errc() && stop != text.data();
  if (ok && stop != end) {
    // Exactly one character may follow the digits and it must be one of `units`, so "512K" reads
    // 512 with factor 1024 while "12hh" fails.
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
  // Dividing keeps the check itself from overflowing: "20000000000T" has 20000000000 > 2^64 / 2^40
  // = 16777216, so it is refused rather than wrapped.
  if (!ok || number > std::numeric_limits<uint64_t>::max() / factor) {
    UsageError(std::string(what) + " needs " + expected + ", not \"" + text + "\"");
  }
  return number * factor;
}

}  // namespace

void UsageError(const std::string& message) {
  throw platform::Error(platform::kInvalidArgument, "usage", message);
}

std::vector<Option> JoinOptions(std::initializer_list<std::span<const Option>> parts) {
  std::vector<Option> options;
  for (std::span<const Option> part : parts) options.insert(options.end(), part.begin(), part.end());
  return options;
}

std::string OptionsHelp(std::span<const Option> options) {
  auto form = [](const Option& option) {
    std::string text(option.name);
    if (!option.value.empty()) text += " " + std::string(option.value);
    return text;
  };
  size_t width = 0;
  // With width 12, the line "  --foo N" of 9 characters gets 7 blanks, so every help text starts
  // at column 16.
  for (const Option& option : options) width = std::max(width, form(option).size());
  std::string help;
  for (const Option& option : options) {
    std::string line = "  " + form(option);
    line.append(width + 4 - line.size(), ' ');  // two blanks at least
    help += line + std::string(option.help) + "\n";
  }
  return help;
}

CommandLine::CommandLine(const std::vector<std::string>& args, std::span<const Option> options) {
  bool options_ended = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Only a text of three or more characters starting with "--" is read as an option, so "-x",
    // "-" and "--" itself take this branch; after the options end, "--name" does too.
    if (options_ended || arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
      // Only the first lone "--" is swallowed; a later one is kept as a positional value.
      if (arg == "--" && !options_ended) {
        options_ended = true;
        continue;
      }
      positional_.push_back(arg);
      continue;
    }
    std::string name = arg;
    std::optional<std::string> inline_value;
    // The name ends at the first "=", so "--out=a=b" gives "--out" the value "a=b".
    if (size_t equals = arg.find('='); equals != std::string::npos) {
      name = arg.substr(0, equals);
      inline_value = arg.substr(equals + 1);
    }
    const Option* option = FindOption(options, name);
    if (option != nullptr && !option->value.empty()) {
      // Without "=" the next argument is taken as the value whatever it looks like, so "--grep
      // --x" takes "--x", which the pre-increment then skips.
      if (!inline_value && i + 1 >= args.size()) UsageError(name + " needs a value");
      const std::string& value = inline_value ? *inline_value : args[++i];
      // values_ keeps only the last value, every_value_ all of them in order.
      values_[name] = value;
      every_value_[name].push_back(value);
    } else if (option != nullptr && !inline_value) {
      flags_.insert(name);
    } else {
      UsageError("unknown option " + name);
    }
  }
}

std::optional<std::string> CommandLine::Value(const std::string& option) const {
  auto it = values_.find(option);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> CommandLine::Values(const std::string& option) const {
  auto it = every_value_.find(option);
  return it == every_value_.end() ? std::vector<std::string>{} : it->second;
}

std::string CommandLine::ValueOr(const std::string& option, const std::string& fallback) const {
  return Value(option).value_or(fallback);
}

bool CommandLine::Has(const std::string& option) const {
  return flags_.count(option) != 0 || values_.count(option) != 0;
}

int CommandLine::IntegerOr(const std::string& option, int fallback, int min, int max) const {
  auto text = Value(option);
  return text ? ParseInteger(option, *text, min, max) : fallback;
}

void CommandLine::ExpectPositional(size_t min, size_t max, const std::string& usage) const {
  if (positional_.size() < min || positional_.size() > max) UsageError("usage: " + usage);
}

int ParseInteger(std::string_view what, const std::string& text, int min, int max) {
  int value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  // from_chars accepts a leading "-" but no "+" and reports digits out of int range as an error;
  // stop != end rejects "12x" or "1.5".
  if (text.empty() || error != std::errc() || stop != end || value < min || value > max) {
    UsageError(std::string(what) + " needs a whole number from " + std::to_string(min) + " to " +
               std::to_string(max) + ", not \"" + text + "\"");
  }
  return value;
}

std::chrono::seconds ParseAge(std::string_view what, const std::string& text) {
  constexpr uint64_t kMaxSeconds = 100ull * 365 * 86400;  // a century
  const uint64_t seconds = ParseWithUnit(what, text, {{'s', 1}, {'m', 60}, {'h', 3600}, {'d', 86400}},
                                         "an age such as 90 (seconds), 30m, 12h or 7d");
  // "7d" reads as 7 × 86400 = 604800 seconds.
  if (seconds > kMaxSeconds) {
    UsageError(std::string(what) + " needs an age of at most 100 years, not \"" + text + "\"");
  }
  return std::chrono::seconds(static_cast<int64_t>(seconds));
}

std::chrono::milliseconds ParseDuration(std::string_view what, const std::string& text,
                                        std::chrono::milliseconds min, std::chrono::milliseconds max) {
  // With "ms" cut off, the rest may carry only an "s", so "2" and "2s" mean seconds and "1500ms"
  // milliseconds.
  const bool in_milliseconds = text.ends_with("ms");
  const std::string number = in_milliseconds ? text.substr(0, text.size() - 2) : text;
  uint64_t value = 0;
  try {
    // The helper is given an empty expectation, so its error is replaced by one that names the
    // accepted forms.
    value = ParseWithUnit(what, number, {{'s', 1}}, "");
  } catch (const platform::Error&) {
    UsageError(std::string(what) + " needs a time such as 2 (seconds), 2s or 1500ms, not \"" + text + "\"");
  }
  // "2sms" leaves "2s", which the helper reads as 2, so a number still ending in "s" is refused
  // here.
  if (in_milliseconds && number.ends_with('s')) {
    UsageError(std::string(what) + " needs a time such as 2 (seconds), 2s or 1500ms, not \"" + text + "\"");
  }
  const uint64_t limit = static_cast<uint64_t>(max.count());
  // Seconds above limit/1000 + 1 map to limit + 1 without multiplying; with max 60000ms, 61 gives
  // 61000 and 62 gives 60001, both refused.
  const uint64_t milliseconds = in_milliseconds ? value : (value > limit / 1000 + 1 ? limit + 1 : value * 1000);
  if (milliseconds < static_cast<uint64_t>(min.count()) || milliseconds > limit) {
    UsageError(std::string(what) + " needs a time from " + std::to_string(min.count()) + "ms to " +
               std::to_string(max.count()) + "ms, not \"" + text + "\"");
  }
  return std::chrono::milliseconds(static_cast<int64_t>(milliseconds));
}

uint64_t ParseByteCount(std::string_view what, const std::string& text) {
  return ParseWithUnit(what, text, {{'K', 1ull << 10}, {'M', 1ull << 20}, {'G', 1ull << 30}, {'T', 1ull << 40}},
                       "a number of bytes such as 1048576, 512K, 100M or 2G");
}

}  // namespace tools
