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
//
// Explain gives the same report with the reasons beside it
// (frontends/test_explanation.h): what the engine answered and what each
// marker found.
#ifndef VARNEX_FRONTENDS_ENGINE_TESTER_H_
#define VARNEX_FRONTENDS_ENGINE_TESTER_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frontends/test_explanation.h"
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

  struct Explained {
    std::u16string report;  // what Report returns
    TestExplanation explanation;
  };

  // The report for the rule `engine_id` with the reasons beside it. A
  // failed fetch and markers that cannot cut a field are told in the
  // explanation, not raised; the database errors and an unknown ID raise as
  // in Report.
  Explained Explain(int32_t engine_id, const std::u16string& keyword);

 protected:
  const platform::MethodTable& Methods() const override;

 private:
  void LoadTestEngine(int32_t engine_id);
  // The page, or "" when the fetch failed; `explanation` (when given) is
  // told the engine's answer.
  std::u16string FetchPage(const std::u16string& url, TestExplanation* explanation = nullptr);
  std::u16string ReportOfPage(const std::u16string& text, PageTrace* trace);
  // The report from ResultLines and WordLines.
  std::u16string ReportOfLines() const;

  std::vector<std::u16string> ResultLines;
  std::vector<std::u16string> WordLines;
};

}  // namespace varnex

#endif  // VARNEX_FRONTENDS_ENGINE_TESTER_H_
