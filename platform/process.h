// Starting a program in the background, as a process of its own that the
// caller neither waits for nor hears from again.
//
// The program gets an argument list (never a command line for a shell), its
// standard streams on /dev/null, a session of its own (no controlling
// terminal, outside the caller's process group), default signal handling and
// none of the caller's other open files. The caller's environment is passed
// on with the given variables added. A finished process is reaped by a small
// thread that waits for that one process only, so no zombie is left and the
// host's own handling of SIGCHLD and its other children is not touched.
// Safe to call from several threads.
#ifndef VARNEX_PLATFORM_PROCESS_H_
#define VARNEX_PLATFORM_PROCESS_H_

#include <string>
#include <utility>
#include <vector>

namespace platform {

struct ProcessLaunch {
  // A name looked up in PATH, or a path when it holds a "/".
  std::string program;
  // The arguments after the program name, each passed as it stands.
  std::vector<std::string> arguments;
  // Variables set for the new process, replacing inherited ones of the same
  // name.
  std::vector<std::pair<std::string, std::string>> environment;
};

// Starts the program and returns at once. Raises an Error (kProcessError)
// when it cannot be started: not found, not executable, no resources, or an
// argument or variable holding a NUL character. The process's identifier is
// not kept.
void StartDetachedProcess(const ProcessLaunch& launch);

}  // namespace platform

#endif  // VARNEX_PLATFORM_PROCESS_H_
