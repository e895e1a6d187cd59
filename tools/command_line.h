// A small argument reader for the command-line programs: options of the form
// --name VALUE or --name=VALUE, flags of the form --name, and positional
// values. Unknown options and missing values raise a platform::Error, which
// the programs print on one line before they exit with status 1.
#ifndef VARNEX_TOOLS_COMMAND_LINE_H_
#define VARNEX_TOOLS_COMMAND_LINE_H_

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tools {

class CommandLine {
 public:
  // `value_options` take a value; `flag_options` do not. Names include "--".
  // A lone "--" ends the options: everything after it is positional.
  CommandLine(const std::vector<std::string>& args, const std::set<std::string>& value_options,
              const std::set<std::string>& flag_options = {});

  const std::vector<std::string>& positional() const { return positional_; }
  std::optional<std::string> Value(const std::string& option) const;
  std::string ValueOr(const std::string& option, const std::string& fallback) const;
  bool Has(const std::string& option) const;

  // Raises a usage Error unless there are between `min` and `max` positional
  // values.
  void ExpectPositional(size_t min, size_t max, const std::string& usage) const;

 private:
  std::vector<std::string> positional_;
  std::map<std::string, std::string> values_;
  std::set<std::string> flags_;
};

// The usage Error: number 5 (invalid argument), source "usage".
[[noreturn]] void UsageError(const std::string& message);

}  // namespace tools

#endif  // VARNEX_TOOLS_COMMAND_LINE_H_
