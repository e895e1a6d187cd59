#include "tools/command_line.h"

#include "platform/error.h"

namespace tools {

void UsageError(const std::string& message) {
  throw platform::Error(platform::kInvalidArgument, "usage", message);
}

CommandLine::CommandLine(const std::vector<std::string>& args,
                         const std::set<std::string>& value_options,
                         const std::set<std::string>& flag_options) {
  bool options_ended = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_ended || arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
      if (arg == "--" && !options_ended) {
        options_ended = true;
        continue;
      }
      positional_.push_back(arg);
      continue;
    }
    std::string name = arg;
    std::optional<std::string> inline_value;
    if (size_t equals = arg.find('='); equals != std::string::npos) {
      name = arg.substr(0, equals);
      inline_value = arg.substr(equals + 1);
    }
    if (value_options.count(name)) {
      if (inline_value) {
        values_[name] = *inline_value;
      } else if (i + 1 < args.size()) {
        values_[name] = args[++i];
      } else {
        UsageError(name + " needs a value");
      }
    } else if (flag_options.count(name) && !inline_value) {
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

std::string CommandLine::ValueOr(const std::string& option, const std::string& fallback) const {
  return Value(option).value_or(fallback);
}

bool CommandLine::Has(const std::string& option) const {
  return flags_.count(option) != 0 || values_.count(option) != 0;
}

void CommandLine::ExpectPositional(size_t min, size_t max, const std::string& usage) const {
  if (positional_.size() < min || positional_.size() > max) UsageError("usage: " + usage);
}

}  // namespace tools
