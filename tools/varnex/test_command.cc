// varnex test: the rule tester's report for one engine rule.
#include <cstdint>
#include <cstdio>
#include <limits>

#include "frontends/engine_tester.h"
#include "platform/text.h"
#include "tools/command_line.h"
#include "tools/varnex/commands.h"
#include "tools/varnex/database_options.h"

namespace tools {
namespace {

std::vector<Option> TestOptions() { return JoinOptions({kDatabaseOptions}); }

int RunTest(const std::vector<std::string>& args) {
  const CommandLine line = kTestCommand.Parse(args);
  line.ExpectPositional(2, 2, kTestCommand.Usage());
  const int32_t id = ParseInteger("ENGINE_ID", line.positional()[0], std::numeric_limits<int32_t>::min(),
                                  std::numeric_limits<int32_t>::max());
  const platform::DatabaseSettings database = DatabaseSettingsFrom(line);

  varnex::Test tester;
  tester.Config(database.server, database.user, database.password, database.database);
  const std::u16string report = tester.Report(id, platform::Utf8ToUtf16(line.positional()[1]));
  std::printf("%s\n", platform::Utf16ToUtf8(report).c_str());
  return 0;
}

}  // namespace

const Command kTestCommand = {
    "test", "(--db FILE | --server NAME [--user U] [--database D]) ENGINE_ID KEYWORD",
    "print the rule tester's report: what the rule ENGINE_ID cuts out of its page for KEYWORD",
    TestOptions, RunTest};

}  // namespace tools
