// Test (ProgID "Varnex.Test"): the rule tester. Test(EngineID, Keyword)
// loads one Engine rule by its ID, fetches the rule's page for the keyword,
// cuts items and related keywords out of it as a search would, and returns
// an HTML fragment that lists them (nothing is cached):
//
//   TITLE<br>CONTENT<br>URL<br><br> ... <br><br>KEYWORD<br> ...
//
// The page is read by the same extraction core as a search
// (results/page_extraction.h); only the keywords differ: every one cut is
// listed, repeats included, with no limit beyond the page's ten tries. The
// texts are placed as they are, not escaped for HTML. Test uses the
// database settings of the calling thread's module state (set by its Config
// or by Search.Config on the same thread) and loads the rule into slot 1;
// it neither reads nor changes Configured. An object is used on one thread.
#ifndef VARNEX_FRONTENDS_ENGINE_TESTER_H_
#define VARNEX_FRONTENDS_ENGINE_TESTER_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/automation.h"

namespace varnex {

// How long the tester waits for a page in all; then the fetch counts as
// failed.
inline constexpr std::chrono::seconds kTestFetchTimeout{30};

class Test : public platform::AutomationObject {
 public:
  std::string_view ProgId() const override { return "Varnex.Test"; }

  // Stores the four database settings as given.
  void Config(const std::u16string& server_name, const std::u16string& db_username,
              const std::u16string& db_password, const std::u16string& db_name);

  // Published as "Test": the report for the rule with the ID `engine_id`. A
  // failed fetch (no connection, a status other than 200, the time-out, an
  // undecodable body) gives the report "<br><br>". Raises an Error when the
  // database cannot be read, when no rule has that ID, and when the rule's
  // markers cannot cut a field (an end marker inside its start marker).
  std::u16string Report(int32_t engine_id, const std::u16string& keyword);

  // The report for the page `text` as the rule loaded in slot 1 cuts it:
  // what Report gives once the page is fetched. Raises as Report does when
  // the markers cannot cut a field.
  std::u16string ReportOfPage(const std::u16string& text);

 protected:
  const platform::MethodTable& Methods() const override;

 private:
  void LoadTestEngine(int32_t engine_id);
  std::u16string FetchPage(const std::u16string& url);

  std::vector<std::u16string> ResultLines;
  std::vector<std::u16string> WordLines;
};

}  // namespace varnex

#endif  // VARNEX_FRONTENDS_ENGINE_TESTER_H_
