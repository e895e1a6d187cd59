// The argument reader of the command-line programs and the one set of rules
// for their option values. A program declares its options in a table (name,
// value name, one line of help); the same table decides what the reader
// accepts and what --help lists. Options take the form --name VALUE or
// --name=VALUE, flags the form --name; everything else is a positional value,
// so a text that begins with one "-" (a search text such as "-x") stays a
// text. Unknown options, missing values and malformed numbers raise the
// usage Error, which the programs print on one line before they exit with
// status 1. Pure functions and read-only objects: thread-safe.
#ifndef VARNEX_TOOLS_COMMAND_LINE_H_
#define VARNEX_TOOLS_COMMAND_LINE_H_

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

// One option: its name with "--", the name of its value in help texts ("N",
// "DIR"; empty for a flag), and one line for --help.
struct Option {
  std::string_view name;
  std::string_view value;
  std::string_view help;
};

// The tables `parts` one after another.
std::vector<Option> JoinOptions(std::initializer_list<std::span<const Option>> parts);

// The option list of --help: one option a line, its help text beside it.
std::string OptionsHelp(std::span<const Option> options);

class CommandLine {
 public:
  // Reads `args` against `options`. A lone "--" ends the options:
  // everything after it is positional. An option given twice keeps its last
  // value.
  CommandLine(const std::vector<std::string>& args, std::span<const Option> options);

  const std::vector<std::string>& positional() const { return positional_; }
  std::optional<std::string> Value(const std::string& option) const;
  // Every value of `option`, in the order given (an option that may be
  // repeated).
  std::vector<std::string> Values(const std::string& option) const;
  std::string ValueOr(const std::string& option, const std::string& fallback) const;
  bool Has(const std::string& option) const;

  // The value of `option` as ParseInteger reads it; `fallback` when the
  // option is not given.
  int IntegerOr(const std::string& option, int fallback, int min, int max) const;

  // Raises a usage Error unless there are between `min` and `max` positional
  // values.
  void ExpectPositional(size_t min, size_t max, const std::string& usage) const;

 private:
  std::vector<std::string> positional_;
  std::map<std::string, std::string> values_;
  std::map<std::string, std::vector<std::string>> every_value_;
  std::set<std::string> flags_;
};

// The usage Error: number 5 (invalid argument), source "usage".
[[noreturn]] void UsageError(const std::string& message);

// A whole number in decimal digits, with a "-" before it when negative,
// from `min` to `max`; otherwise the usage Error, which names `what` (an
// option or a positional value).
int ParseInteger(std::string_view what, const std::string& text, int min, int max);

// "90" or "90s" (seconds), "30m", "12h", "7d"; at most a century.
std::chrono::seconds ParseAge(std::string_view what, const std::string& text);

// "2" or "2s" (seconds), "1500ms", from `min` to `max`.
std::chrono::milliseconds ParseDuration(std::string_view what, const std::string& text,
                                        std::chrono::milliseconds min, std::chrono::milliseconds max);

// "1048576", or with a binary suffix "512K", "100M", "2G", "1T".
uint64_t ParseByteCount(std::string_view what, const std::string& text);

}  // namespace tools

#endif  // VARNEX_TOOLS_COMMAND_LINE_H_
