// varnex: the command-line program of the metasearch library.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/error.h"
#include "tools/varnex/commands.h"

namespace {

// The help lists the commands in this order, and dispatch runs the first entry whose name equals
// argv[1].
const tools::Command* const kCommands[] = {
    &tools::kCacheCommand,  &tools::kCachePathCommand, &tools::kEncodeCommand,
    &tools::kInitCommand,   &tools::kAgentCommand,     &tools::kTestCommand,     &tools::kRulesCommand,
    &tools::kWorkerCommand, &tools::kSearchCommand,    &tools::kServeCommand,
};

void PrintHelp(FILE* out) {
  std::fprintf(out, "usage: varnex COMMAND [ARGS...]\n\ncommands:\n");
  for (const tools::Command* command : kCommands) {
    std::fprintf(out, "  %s\n      %s\n", command->Usage().c_str(), command->summary);
  }
  std::fprintf(out,
               "\nvarnex COMMAND --help lists the options of COMMAND. Text arguments and\n"
               "output are UTF-8. An error prints one line on stderr (source (number):\n"
               "description) and exits with status 1.\n");
}

}  // namespace

int main(int argc, char** argv) {
  // With no command, or with --help, -h or help in its place, the program prints the general help
  // and runs nothing.
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
      std::strcmp(argv[1], "help") == 0) {
    // A bare "varnex" counts as a usage mistake, so the help goes to stderr with status 1. Help
    // that was asked for goes to stdout with status 0.
    PrintHelp(argc < 2 ? stderr : stdout);
    return argc < 2 ? 1 : 0;
  }
  // A file-size limit makes a write fail with an error the program reports,
  // instead of ending the program in the middle of it.
  std::signal(SIGXFSZ, SIG_IGN);
  // args drops the program name and the command name, so each command parses only its own
  // arguments.
  std::vector<std::string> args(argv + 2, argv + argc);
  for (const tools::Command* command : kCommands) {
    if (std::strcmp(argv[1], command->name) != 0) continue;
    // A --help or -h is caught here only as the first argument after the command name; anywhere
    // else it reaches the command's own parser.
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
      std::fputs(command->Help().c_str(), stdout);
      return 0;
    }
    try {
      return command->run(args);
    } catch (const platform::Error& error) {
      // Flushing stdout first keeps the command's earlier output ahead of the error line when both
      // streams share a terminal.
      std::fflush(stdout);
      std::fprintf(stderr, "varnex: %s\n", error.ToString().c_str());
      return 1;
    } catch (const std::exception& error) {
      std::fflush(stdout);
      std::fprintf(stderr, "varnex: internal error: %s\n", error.what());
      return 1;
    }
  }
  // This is reached only when no command matched; the message keeps the "source (number):
  // description" form that the help promises.
  std::fprintf(stderr, "varnex: usage (5): unknown command \"%s\"; see varnex --help\n", argv[1]);
  return 1;
}
