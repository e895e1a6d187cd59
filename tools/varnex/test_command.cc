// varnex test: the rule tester's report for one engine rule, and why it is
// what it is. Exits 0 when the rule cut items, 1 when the page gave none
// (the reason on the last line), 2 when the engine gave no usable page.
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
  const varnex::Test::Explained test = tester.Explain(id, platform::Utf8ToUtf16(line.positional()[1]));
  std::printf("%s\n%s", platform::Utf16ToUtf8(test.report).c_str(),
              varnex::ExplanationText(test.explanation).c_str());
  return static_cast<int>(test.explanation.verdict);
}

}  // namespace

const Command kTestCommand = {
    "test", "(--db FILE | --server NAME [--user U] [--database D]) ENGINE_ID KEYWORD",
    "print the rule tester's report: what the rule ENGINE_ID cuts out of its page for KEYWORD, and why;\n"
    "      exits 0 when it cut items, 1 when the page gave none, 2 when the engine failed",
    TestOptions, RunTest};

}  // namespace tools
