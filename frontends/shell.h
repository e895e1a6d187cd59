// Shell (ProgID "Varnex.Shell"): starts the search of one request in a
// separate, hidden process and returns at once.
//
// The process is the varnex program, found by the program search path, or
// the program named by the environment variable VARNEX_PROGRAM when it is
// set; it runs `varnex search SERVER USER "" DATABASE CACHE SORT KEYWORD`.
// The password travels in the child's environment (VARNEX_DB_PASSWORD), not
// on its command line, which every user of the machine can read. Shell keeps
// no state and uses no module state; calls from several threads are fine.
#ifndef VARNEX_FRONTENDS_SHELL_H_
#define VARNEX_FRONTENDS_SHELL_H_

#include <string>
#include <string_view>

#include "platform/automation.h"

namespace varnex {

// The variables the launched search reads.
inline constexpr char kProgramVariable[] = "VARNEX_PROGRAM";
inline constexpr char kPasswordVariable[] = "VARNEX_DB_PASSWORD";

class Shell : public platform::AutomationObject {
 public:
  std::string_view ProgId() const override { return "Varnex.Shell"; }

  // Starts the search process and returns without waiting for it. Raises an
  // Error when the process cannot be started. Nothing of the process is kept.
  void Search(const std::u16string& sql_server_name, const std::u16string& sql_db_username,
              const std::u16string& sql_db_password, const std::u16string& sql_db_name,
              const std::u16string& cache_folder_path, const std::u16string& sort,
              const std::u16string& keyword);

 protected:
  const platform::MethodTable& Methods() const override;
};

}  // namespace varnex

#endif  // VARNEX_FRONTENDS_SHELL_H_
