// varnex test: the rule tester's report for one engine rule.
#include <charconv>
#include <cstdio>

#include "platform/automation.h"
#include "platform/text.h"
#include "tools/command_line.h"
#include "tools/varnex/commands.h"
#include "tools/varnex/database_options.h"

namespace tools {
namespace {

const std::string kUsage =
    std::string("varnex test ") + kDatabaseOptionsUsage + " ENGINE_ID KEYWORD";

int32_t EngineIdFrom(const std::string& text) {
  int32_t id = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (error != std::errc() || end != text.data() + text.size()) {
    UsageError("ENGINE_ID must be a whole number of 32 bits, not \"" + text + "\"");
  }
  return id;
}

}  // namespace

int RunTest(const std::vector<std::string>& args) {
  CommandLine line(args, DatabaseOptionNames());
  line.ExpectPositional(2, 2, kUsage);
  const int32_t id = EngineIdFrom(line.positional()[0]);
  const platform::DatabaseSettings database = DatabaseSettingsFrom(line);

  auto tester = platform::CreateObject("Varnex.Test");
  tester->Invoke("Config", {database.server, database.user, database.password, database.database});
  platform::Variant report =
      tester->Invoke("Test", {id, platform::Utf8ToUtf16(line.positional()[1])});
  std::printf("%s\n", platform::Utf16ToUtf8(report.AsString()).c_str());
  return 0;
}

}  // namespace tools
