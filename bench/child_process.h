// The programs a benchmark starts: Child runs one (the engine, varnex
// serve or varnex worker) with pipes on its standard input and output and
// its standard error in a log file, and stops it when it goes; and where
// the programs of this build are.
//
// Failure: a program that cannot be started, or that does not print the
// line waited for, raises std::runtime_error with the end of its log.
// Children get SIGTERM when the benchmark process dies.
//
// Threads: a Child belongs to the thread that started it. Header-only.
#ifndef VARNEX_BENCH_CHILD_PROCESS_H_
#define VARNEX_BENCH_CHILD_PROCESS_H_

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace varnex_bench {

using Clock = std::chrono::steady_clock;

// The value of the environment variable `name` when it is a positive
// number, else `fallback`.
inline int EnvInt(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

inline double Ms(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

// A program with standard input a pipe (closed by Stop), standard output a
// pipe read by WaitForLine and standard error appended to a log file.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::string& log) : log_(log) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      if (log_fd >= 0) dup2(log_fd, STDERR_FILENO);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    if (log_fd >= 0) close(log_fd);
    stdin_ = in[1];
    stdout_ = out[0];
    if (pid_ < 0) {
      Stop();
      throw std::runtime_error("fork failed");
    }
  }
  ~Child() { Stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The rest of the first output line that starts with `prefix`; throws
  // when none comes within 30 s or the program ends.
  std::string WaitForLine(const std::string& prefix) {
    std::string output;
    auto deadline = Clock::now() + std::chrono::seconds(30);
    for (;;) {
      for (size_t start = 0, end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
        if (output.compare(start, prefix.size(), prefix) == 0) {
          return output.substr(start + prefix.size(), end - start - prefix.size());
        }
      }
      pollfd ready{stdout_, POLLIN, 0};
      int wait_ms = static_cast<int>(std::max(0.0, Ms(deadline - Clock::now())));
      char chunk[512];
      ssize_t got = poll(&ready, 1, wait_ms) == 1 ? read(stdout_, chunk, sizeof chunk) : 0;
      if (got <= 0) throw std::runtime_error("no \"" + prefix + "\" line; its log ends:\n" + LogTail());
      output.append(chunk, static_cast<size_t>(got));
    }
  }

  // Closes its input, sends SIGTERM and waits; SIGKILL after 15 s.
  void Stop() {
    if (stdin_ >= 0) close(stdin_);
    if (stdout_ >= 0) close(stdout_);
    stdin_ = stdout_ = -1;
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    auto deadline = Clock::now() + std::chrono::seconds(15);
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
  }

  // Waits for the program to end on its own; its exit status, or -1 when
  // a signal ended it.
  int Wait() {
    int status = 0;
    if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  pid_t pid() const { return pid_; }

  // User plus system CPU time so far, in milliseconds, from /proc/PID/stat.
  double CpuMs() const {
    std::ifstream file("/proc/" + std::to_string(pid_) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), {});
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i >= 14) ticks += std::stol(field);  // utime, stime
    }
    return 1e3 * static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }

 private:
  std::string LogTail() const {
    std::ifstream file(log_);
    std::string text((std::istreambuf_iterator<char>(file)), {});
    return text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
  }

  std::string log_;
  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1;
};

// The folder of this benchmark program.
inline std::filesystem::path ProgramFolder() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

inline std::string VarnexProgram() {
  const char* program = std::getenv("VARNEX_PROGRAM");
  return program != nullptr ? program : (ProgramFolder().parent_path() / "tools" / "varnex").string();
}

inline std::vector<std::string> SplitOnSpaces(const char* text) {
  std::vector<std::string> words;
  std::istringstream stream(text != nullptr ? text : "");
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

}  // namespace varnex_bench

#endif  // VARNEX_BENCH_CHILD_PROCESS_H_
