// varnex: the command-line program of the metasearch library.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/error.h"
#include "tools/varnex/commands.h"

namespace {

const tools::Command kCommands[] = {
    {"cache", "prune --cache DIR --older-than AGE [--max-bytes N]",
     "remove the cache files last written more than AGE ago (90, 30m, 12h, 7d), then the oldest "
     "until the rest hold at most N bytes (512K, 100M, 2G), and leftover temporary files; print "
     "what was removed",
     tools::RunCache},
    {"cache-path", "--cache DIR SORT KEYWORD",
     "print the result and keyword cache file paths of SORT and KEYWORD", tools::RunCachePath},
    {"encode", "CHARSET KEYWORD",
     "print the form of KEYWORD that replaces [keyword] in a URL for CHARSET "
     "(utf-8, gb2312, big5, iso-8859-1; any other gives an empty line)",
     tools::RunEncode},
    {"init", "--db FILE",
     "create the SQLite database FILE with an empty table Engine (never replaces an existing file)",
     tools::RunInit},
    {"agent", "--server-path DIR --cache DIR SORT KEYWORD",
     "queue SORT{k}KEYWORD in DIR/keyword.dat as a page does and wait up to 5.5 s for the result "
     "cache file: prints its path (exit 0), or nothing when it did not appear (exit 2)",
     tools::RunAgent},
    {"test", "(--db FILE | --server NAME [--user U] [--database D]) ENGINE_ID KEYWORD",
     "print the rule tester's report: what the rule ENGINE_ID cuts out of its page for KEYWORD",
     tools::RunTest},
    {"worker",
     "(--db FILE | --server NAME [--user U] [--database D]) --server-path DIR --cache DIR "
     "[--jobs N] [--keep-done N] [--once] [--cache-max-age AGE] [--cache-max-bytes N]",
     "work through DIR/keyword.dat, one search per line, up to N at once (default 256), "
     "until SIGINT or SIGTERM, or with --once until the queue is empty; keeps the newest "
     "N finished queue files (default 20)",
     tools::RunWorker},
    {"search",
     "(--db FILE | --server NAME [--user U] [--database D]) --cache DIR SORT KEYWORD, or "
     "SERVER USER PASSWORD DATABASE CACHE SORT KEYWORD",
     "run one search and write its cache files under the cache folder (an empty PASSWORD, and "
     "--server, take the password from VARNEX_DB_PASSWORD)",
     tools::RunSearch},
    {"serve",
     "(--db FILE | --server NAME [--user U] [--database D]) --cache DIR --server-path DIR "
     "[--system-path DIR] [--listen 127.0.0.1:8080] [--jobs N] [--threads N] [--max-age SECONDS] "
     "[--max-connections N] [--max-waiting N] [--request-timeout SECONDS] "
     "[--idle-timeout SECONDS] [--no-worker] [--keep-done N] [--admin-token-env NAME] "
     "[--cache-max-age AGE] [--cache-max-bytes N]",
     "serve the search page, /api/search and the rule tester over HTTP, and run the queue "
     "worker (password from VARNEX_DB_PASSWORD)",
     tools::RunServe},
};

void PrintHelp(FILE* out) {
  std::fprintf(out, "usage: varnex COMMAND [ARGS...]\n\ncommands:\n");
  for (const auto& command : kCommands) {
    std::fprintf(out, "  varnex %s %s\n      %s\n", command.name, command.usage, command.summary);
  }
  std::fprintf(out,
               "\nText arguments and output are UTF-8. An error prints one line on stderr\n"
               "(source (number): description) and exits with status 1.\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
      std::strcmp(argv[1], "help") == 0) {
    PrintHelp(argc < 2 ? stderr : stdout);
    return argc < 2 ? 1 : 0;
  }
  // A file-size limit makes a write fail with an error the program reports,
  // instead of ending the program in the middle of it.
  std::signal(SIGXFSZ, SIG_IGN);
  std::vector<std::string> args(argv + 2, argv + argc);
  for (const auto& command : kCommands) {
    if (std::strcmp(argv[1], command.name) != 0) continue;
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
      std::printf("usage: varnex %s %s\n  %s\n", command.name, command.usage, command.summary);
      return 0;
    }
    try {
      return command.run(args);
    } catch (const platform::Error& error) {
      std::fflush(stdout);
      std::fprintf(stderr, "varnex: %s\n", error.ToString().c_str());
      return 1;
    } catch (const std::exception& error) {
      std::fflush(stdout);
      std::fprintf(stderr, "varnex: internal error: %s\n", error.what());
      return 1;
    }
  }
  std::fprintf(stderr, "varnex: usage (5): unknown command \"%s\"; see varnex --help\n", argv[1]);
  return 1;
}
