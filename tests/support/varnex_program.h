// RunVarnex: runs the varnex program of this build, as an operator would,
// with its standard output and error captured in files of a test folder.
//
//   varnex_test::ProgramOutcome done = varnex_test::RunVarnex({"cache", "prune", ...}, folder);
//
// Waits for the program to end. A program that cannot be started gives
// status -1. Header-only; any thread.
#ifndef VARNEX_TESTS_SUPPORT_VARNEX_PROGRAM_H_
#define VARNEX_TESTS_SUPPORT_VARNEX_PROGRAM_H_

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace varnex_test {

struct ProgramOutcome {
  int status = -1;  // the exit status; -1 when it did not exit
  std::string out;
  std::string err;
};

// Runs VARNEX_BINARY_DIR/tools/varnex with `args`; its output goes through
// the files "stdout" and "stderr" in `folder`.
inline ProgramOutcome RunVarnex(std::vector<std::string> args, const TempDir& folder) {
  const std::string program = std::string(VARNEX_BINARY_DIR) + "/tools/varnex";
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const std::string out = folder.Join("stdout"), err = folder.Join("stderr");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ProgramOutcome outcome;
  pid_t pid;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    int status;
    waitpid(pid, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  for (auto [path, text] : {std::pair{&out, &outcome.out}, std::pair{&err, &outcome.err}}) {
    std::ifstream in(*path, std::ios::binary);
    text->assign(std::istreambuf_iterator<char>(in), {});
  }
  return outcome;
}

}  // namespace varnex_test

#endif  // VARNEX_TESTS_SUPPORT_VARNEX_PROGRAM_H_
