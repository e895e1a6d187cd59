/*
 * Starts a program with posix_spawnp as a detached process and leaves a thread to reap it.
 * StartDetachedProcess refuses strings holding NUL, builds argv and an environment in which the
 * launch's variables replace inherited ones, then sets up file actions and spawn attributes. Each
 * setup step runs only while `error` is still 0, so the first failure skips the rest and one Error
 * reports it.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/error.h"

extern char** environ;

namespace platform {
namespace {

constexpr const char* kSource = "Process";
constexpr size_t kReaperStackSize = 64 * 1024;

// Uses the strerror_r form that returns the text, which may point into `buffer` or at a fixed
// string; the message is built while `buffer` is still in scope.
[[noreturn]] void ThrowStartError(const std::string& program, int error) {
  char buffer[256];
  const char* text = strerror_r(error, buffer, sizeof buffer);
  throw Error(kProcessError, kSource, "cannot start the program \"" + program + "\": " + text);
}

// A C string ends at its first NUL, so such a string would reach the program cut short; it is
// refused instead.
void CheckNoNul(const std::string& text, const std::string& program, const char* what) {
  if (text.find('\0') != std::string::npos) {
    throw Error(kProcessError, kSource,
                "cannot start the program \"" + program + "\": " + what +
                    " holds a NUL character");
  }
}

// The caller's environment without the variables `launch` sets, then those.
std::vector<std::string> EnvironmentFor(const ProcessLaunch& launch) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    bool replaced = false;
    for (const auto& [name, value] : launch.environment) {
      // An entry is dropped only when it starts with the exact name followed by '=': with LANG
      // set, "LANG=en" goes but "LANGUAGE=x" stays, because its next character is 'U'.
      if (text.size() > name.size() && text.compare(0, name.size(), name) == 0 &&
          text[name.size()] == '=') {
        replaced = true;
      }
    }
    if (!replaced) entries.emplace_back(text);
  }
  for (const auto& [name, value] : launch.environment) entries.push_back(name + "=" + value);
  return entries;
}

// The pointers point into `strings`, which must outlive them and must not grow; the trailing null
// ends the list, as exec-style calls require.
std::vector<char*> PointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Owners of the spawn attribute objects.
struct SpawnAttributes {
  posix_spawnattr_t value;
  SpawnAttributes() { posix_spawnattr_init(&value); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&value); }
};
struct SpawnFileActions {
  posix_spawn_file_actions_t value;
  SpawnFileActions() { posix_spawn_file_actions_init(&value); }
  ~SpawnFileActions() { posix_spawn_file_actions_destroy(&value); }
};

void* ReapChild(void* pid_pointer) {
  // The pid arrives as an integer cast to the thread's pointer argument.
  pid_t pid = static_cast<pid_t>(reinterpret_cast<intptr_t>(pid_pointer));
  int status;
  // ECHILD (the host reaped it, or ignores SIGCHLD) ends the wait as well.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return nullptr;
}

// Waits for `pid` on a detached thread with a small stack. If no thread can
// be made, the finished process stays a zombie until the host exits.
void ReapInBackground(pid_t pid) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return;
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attributes, kReaperStackSize);
  // The reaper must not take signals meant for the host's own threads.
  sigset_t all, previous;
  sigfillset(&all);
  // Blocking every signal here makes the new thread inherit a full mask; the caller's own mask is
  // set back as soon as the thread exists.
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pthread_t thread;
  pthread_create(&thread, &attributes, ReapChild,
                 reinterpret_cast<void*>(static_cast<intptr_t>(pid)));
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  pthread_attr_destroy(&attributes);
}

}  // namespace

void StartDetachedProcess(const ProcessLaunch& launch) {
  CheckNoNul(launch.program, launch.program, "its name");
  std::vector<std::string> argv_strings{launch.program};
  for (const auto& argument : launch.arguments) {
    CheckNoNul(argument, launch.program, "an argument");
    argv_strings.push_back(argument);
  }
  for (const auto& [name, value] : launch.environment) {
    // Name and value are checked together: a NUL in either one shows up in the concatenation.
    CheckNoNul(name + value, launch.program, "an environment variable");
  }
  std::vector<std::string> env_strings = EnvironmentFor(launch);
  std::vector<char*> argv = PointersTo(argv_strings);
  std::vector<char*> envp = PointersTo(env_strings);

  SpawnFileActions actions;
  int error = 0;
  // Descriptor 0 opens for reading, 1 and 2 for writing; the loop stops at the first failure.
  const int modes[] = {O_RDONLY, O_WRONLY, O_WRONLY};
  for (int fd = 0; fd < 3 && error == 0; ++fd) {
    error = posix_spawn_file_actions_addopen(&actions.value, fd, "/dev/null", modes[fd], 0);
  }
  if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(&actions.value, 3);

  SpawnAttributes attributes;
  sigset_t no_signals, default_signals;
  sigemptyset(&no_signals);
  // SIGKILL and SIGSTOP cannot be given a disposition, so they are left out of the set that is
  // reset to default.
  sigfillset(&default_signals);
  sigdelset(&default_signals, SIGKILL);
  sigdelset(&default_signals, SIGSTOP);
  if (error == 0) {
    error = posix_spawnattr_setflags(
        &attributes.value, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  if (error == 0) error = posix_spawnattr_setsigmask(&attributes.value, &no_signals);
  if (error == 0) error = posix_spawnattr_setsigdefault(&attributes.value, &default_signals);

  pid_t pid = 0;
  if (error == 0) {
    error = posix_spawnp(&pid, launch.program.c_str(), &actions.value, &attributes.value,
                         argv.data(), envp.data());
  }
  if (error != 0) ThrowStartError(launch.program, error);
  // Reached only after a successful spawn, so `pid` names the new child.
  ReapInBackground(pid);
}

}  // namespace platform
