// The options of the varnex commands, run as the program: one rule for
// numbers in every command, texts that begin with "-", and the help that
// the option tables make.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/varnex_program.h"

namespace {

using ::testing::HasSubstr;
using varnex_test::RunVarnex;

// The real program runs each case, with the database, cache and server-path options put right
// after the command word. Every usage error ends with status 1, no standard output and exactly one
// standard-error line of the form "varnex: usage (5): " plus the message.
TEST(CommandOptionsTest, NumbersAreReadAlikeByEveryCommand) {
  varnex_test::TempDir folder;
  const std::vector<std::string> folders = {"--db", folder.Join("rules.db"), "--cache", folder.Join("cache"),
                                            "--server-path", folder.Join("server")};
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"worker", "--jobs", "0"}, "--jobs needs a whole number from 1 to 4096, not \"0\""},
      {{"serve", "--jobs", "0"}, "--jobs needs a whole number from 1 to 4096, not \"0\""},
      {{"worker", "--keep-done", "-1"}, "--keep-done needs a whole number from 0 to 1000000, not \"-1\""},
      {{"serve", "--keep-done", "x"}, "--keep-done needs a whole number from 0 to 1000000, not \"x\""},
      {{"serve", "--threads", " 4"}, "--threads needs a whole number from 1 to 256, not \" 4\""},
      {{"serve", "--listen", "127.0.0.1:65536"}, "--listen needs a whole number from 0 to 65535, not \"65536\""},
      {{"worker", "--jobs"}, "--jobs needs a value"},
      {{"worker", "--engine-timeout", "6s"}, "--engine-timeout needs a time from 1ms to 5000ms, not \"6s\""},
      {{"serve", "--engine-timeout", "2m"},
       "--engine-timeout needs a time such as 2 (seconds), 2s or 1500ms, not \"2m\""},
      {{"serve", "--bogus", "1"}, "unknown option --bogus"},
      {{"serve", "--search-limit", "-1"}, "--search-limit needs a whole number from 0 to 100000, not \"-1\""},
      {{"serve", "--metrics-listen", "8081"}, "--metrics-listen needs HOST:PORT"},
      {{"serve", "--trusted-proxy", "10.0.0.1", "--trusted-proxy", "proxy.example.com"},
       "--trusted-proxy: \"proxy.example.com\" is neither an address nor a network such as 10.0.0.0/8 or "
       "fd00::/8"},
  };
  // The port after the colon in --listen is range-checked on its own. --metrics-listen without a
  // colon is refused. Each --trusted-proxy value is checked, so the second one, a host name, is
  // what fails.
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    // Inserting at position 1 keeps the command name first, so the program still picks the right
    // command.
    args.insert(args.begin() + 1, folders.begin(), folders.end());
    auto failed = RunVarnex(args, folder);
    EXPECT_EQ(failed.status, 1) << c.args[1];
    EXPECT_EQ(failed.err, "varnex: usage (5): " + c.error + "\n");
    EXPECT_EQ(failed.out, "");
  }
}

// The lease of a search under way must outlive the whole search.
TEST(CommandOptionsTest, ClaimIdleShorterThanASearchIsRefused) {
  // The expected output is the usage error about --claim-idle, so the lease length is judged
  // against a whole search before the Redis address matters. 5s is refused and the message asks
  // for at least 6s.
  varnex_test::TempDir folder;
  auto failed = RunVarnex({"worker", "--db", folder.Join("rules.db"), "--redis", "redis://127.0.0.1:1",
                           "--claim-idle", "5s"},
                          folder);
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "varnex: usage (5): --claim-idle needs at least 6s, longer than a whole search\n");
}

TEST(CommandOptionsTest, ATextMayBeginWithADash) {
  varnex_test::TempDir folder;
  // "-x" has a single dash, so it is read as a text for encode rather than as an option, and it
  // comes back unchanged on standard output.
  auto done = RunVarnex({"encode", "utf-8", "-x"}, folder);
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(done.out, "-x\n");
}

TEST(CommandOptionsTest, HelpListsTheCommandsAndTheirOptions) {
  varnex_test::TempDir folder;
  // Top-level help lists each command on a line that begins with "  varnex " and the command
  // words, followed by a space.
  auto all = RunVarnex({"--help"}, folder);
  EXPECT_EQ(all.status, 0);
  for (const char* command : {"cache prune", "cache-path", "encode", "init", "agent", "test", "worker",
                              "search", "serve"}) {
    EXPECT_THAT(all.out, HasSubstr(std::string("  varnex ") + command + " ")) << command;
  }
  // A command's help starts with its usage line and lists each option in the OptionsHelp layout: a
  // two-space indent, the option and its value name, then a space.
  auto serve = RunVarnex({"serve", "--help"}, folder);
  EXPECT_EQ(serve.status, 0);
  EXPECT_THAT(serve.out, HasSubstr("usage: varnex serve (--db FILE"));
  for (const char* option : {"--db FILE", "--jobs N", "--keep-done N", "--listen HOST:PORT",
                             "--idle-timeout SECONDS", "--no-worker", "--cache-max-bytes N"}) {
    EXPECT_THAT(serve.out, HasSubstr("\n  " + std::string(option) + " ")) << option;
  }
}

}  // namespace
