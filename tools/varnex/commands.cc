/*
 * Builds a subcommand's usage line, its --help text and its parsed command line from the fields of
 * its Command entry.
 */
#include "tools/varnex/commands.h"

namespace tools {

std::string Command::Usage() const { return std::string("varnex ") + name + " " + usage; }

std::string Command::Help() const {
  std::string help = "usage: " + Usage() + "\n  " + summary + "\n";
  const std::vector<Option> table = options();
  // A command without options gets no options section.
  if (!table.empty()) help += "\noptions:\n" + OptionsHelp(table);
  return help;
}

CommandLine Command::Parse(const std::vector<std::string>& args) const {
  return CommandLine(args, options());
}

}  // namespace tools
