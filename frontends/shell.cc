/*
 * Launches a detached search process for a call made through the automation method table. The
 * request goes as arguments, and the password goes only through the child's environment.
 */
#include "frontends/shell.h"

#include <cstdlib>
#include <memory>

#include "platform/process.h"
#include "platform/text.h"

namespace varnex {
namespace {

constexpr char kDefaultProgram[] = "varnex";

// Registers a factory under the name Varnex.Shell that makes a new Shell each time it is called.
platform::ClassRegistration registration("Varnex.Shell", [] { return std::make_shared<Shell>(); });

}  // namespace

void Shell::Search(const std::u16string& sql_server_name, const std::u16string& sql_db_username,
                   const std::u16string& sql_db_password, const std::u16string& sql_db_name,
                   const std::u16string& cache_folder_path, const std::u16string& sort,
                   const std::u16string& keyword) {
  using platform::Utf16ToUtf8;
  const char* program = std::getenv(kProgramVariable);
  platform::ProcessLaunch launch;
  // An unset or empty variable falls back to the default program name.
  launch.program = program != nullptr && *program != '\0' ? program : kDefaultProgram;
  launch.arguments = {"search",
                      Utf16ToUtf8(sql_server_name),
                      Utf16ToUtf8(sql_db_username),
                      "",  // the password's place: it travels in the environment
                      Utf16ToUtf8(sql_db_name),
                      Utf16ToUtf8(cache_folder_path),
                      Utf16ToUtf8(sort),
                      Utf16ToUtf8(keyword)};
  launch.environment = {{kPasswordVariable, Utf16ToUtf8(sql_db_password)}};
  platform::StartDetachedProcess(launch);
}

const platform::MethodTable& Shell::Methods() const {
  // Built once, on the first call, and shared by every Shell; Search is its only method.
  static const platform::MethodTable table = platform::MethodTable().Add("Search", &Shell::Search);
  return table;
}

}  // namespace varnex
