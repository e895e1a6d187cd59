// The subcommands of the varnex program. Each takes the arguments that follow
// its name, prints its result on standard output and returns the exit status;
// a failure is raised as a platform::Error, which main prints.
#ifndef VARNEX_TOOLS_VARNEX_COMMANDS_H_
#define VARNEX_TOOLS_VARNEX_COMMANDS_H_

#include <string>
#include <vector>

namespace tools {

struct Command {
  const char* name;
  const char* usage;    // the arguments, after "varnex NAME"
  const char* summary;  // one line for --help
  int (*run)(const std::vector<std::string>& args);
};

int RunCache(const std::vector<std::string>& args);
int RunCachePath(const std::vector<std::string>& args);
int RunEncode(const std::vector<std::string>& args);
int RunAgent(const std::vector<std::string>& args);
int RunTest(const std::vector<std::string>& args);
int RunWorker(const std::vector<std::string>& args);
int RunInit(const std::vector<std::string>& args);
int RunSearch(const std::vector<std::string>& args);
int RunServe(const std::vector<std::string>& args);

}  // namespace tools

#endif  // VARNEX_TOOLS_VARNEX_COMMANDS_H_
