// The subcommands of the varnex program. Each is declared once, here and in
// its own file: its name, its arguments, one line of summary and its option
// table, from which the reader of its arguments and its --help are made.
// `run` takes the arguments that follow the name, prints its result on
// standard output and returns the exit status; a failure is raised as a
// platform::Error, which main prints. Constant data: thread-safe.
#ifndef VARNEX_TOOLS_VARNEX_COMMANDS_H_
#define VARNEX_TOOLS_VARNEX_COMMANDS_H_

#include <string>
#include <vector>

#include "tools/command_line.h"

namespace tools {

struct Command {
  const char* name;
  const char* usage;    // the arguments, after "varnex NAME"
  const char* summary;  // for --help
  std::vector<Option> (*options)();
  int (*run)(const std::vector<std::string>& args);

  // "varnex NAME USAGE".
  std::string Usage() const;
  // What `varnex NAME --help` prints: the usage, the summary and the options.
  std::string Help() const;
  // Reads `args` against the options.
  CommandLine Parse(const std::vector<std::string>& args) const;
};

extern const Command kCacheCommand;
extern const Command kCachePathCommand;
extern const Command kEncodeCommand;
extern const Command kInitCommand;
extern const Command kAgentCommand;
extern const Command kTestCommand;
extern const Command kRulesCommand;
extern const Command kWorkerCommand;
extern const Command kSearchCommand;
extern const Command kServeCommand;

}  // namespace tools

#endif  // VARNEX_TOOLS_VARNEX_COMMANDS_H_
