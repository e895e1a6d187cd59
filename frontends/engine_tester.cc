#include "frontends/engine_tester.h"

#include <memory>
#include <utility>

#include "platform/error.h"
#include "platform/http_request.h"
#include "platform/text.h"
#include "results/page_extraction.h"
#include "search/engine_catalogue.h"
#include "search/rule_request.h"
#include "state/module_state.h"

namespace varnex {
namespace {

// Standard SQL with the ID as a parameter, so it runs unchanged on every
// backend; only the first row is read.
constexpr char kRuleQuery[] = "SELECT * FROM Engine WHERE ID = CAST(? AS INTEGER)";

constexpr std::u16string_view kBreak = u"<br>";

// Runs one step of the wait for the page; a step that fails is skipped.
template <class Step>
bool TryStep(Step step) {
  try {
    step();
    return true;
  } catch (const platform::Error&) {
    return false;
  }
}

// Lists what the page yields as the lines of the report.
class ReportSink : public ExtractionSink {
 public:
  ReportSink(std::vector<std::u16string>& results, std::vector<std::u16string>& words)
      : results_(results), words_(words) {}

  void Item(std::u16string url, std::u16string title, std::u16string content) override {
    std::u16string entry = std::move(title);
    entry += kBreak;
    entry += content;
    entry += kBreak;
    entry += url;
    entry += kBreak;
    entry += kBreak;
    results_.push_back(std::move(entry));
  }

  void Keyword(std::u16string word) override {
    word += kBreak;
    words_.push_back(std::move(word));
  }

 private:
  std::vector<std::u16string>& results_;
  std::vector<std::u16string>& words_;
};

platform::ClassRegistration registration("Varnex.Test", [] { return std::make_shared<Test>(); });

}  // namespace

void Test::Config(const std::u16string& server_name, const std::u16string& db_username,
                  const std::u16string& db_password, const std::u16string& db_name) {
  ModuleState& state = State();
  state.ServerName = server_name;
  state.DBUsername = db_username;
  state.DBPassword = db_password;
  state.DBName = db_name;
}

std::u16string Test::Report(int32_t engine_id, const std::u16string& keyword) {
  CheckThread();
  LoadTestEngine(engine_id);
  return ReportOfPage(FetchPage(RuleUrl(State().Engine[1], keyword)));
}

std::u16string Test::ReportOfPage(const std::u16string& text) {
  ResultLines.clear();
  WordLines.clear();
  ReportSink sink(ResultLines, WordLines);
  ExtractPage(State().Engine[1], text, sink);

  std::u16string report;
  for (const auto& line : ResultLines) report += line;
  report += kBreak;
  report += kBreak;
  for (const auto& line : WordLines) report += line;
  return report;
}

void Test::LoadTestEngine(int32_t engine_id) {
  ModuleState& state = State();
  OpenEngineDatabase(state.ServerName, state.DBUsername, state.DBPassword, state.DBName);
  struct Closer {
    ~Closer() { CloseEngineDatabase(); }
  } closer;  // the connection never outlives the call, even on an error
  std::unique_ptr<platform::RecordSet> rows =
      EngineDatabase().Query(kRuleQuery, {platform::DecimalText(engine_id)});
  if (!rows->Next()) {
    throw platform::Error(platform::kInvalidArgument, "Varnex.Test",
                          "no engine rule has the ID " + std::to_string(engine_id));
  }
  ReadEngineRecord(*rows, state.Engine[1]);
}

std::u16string Test::FetchPage(const std::u16string& url) {
  const EngineRecord& rule = State().Engine[1];
  platform::HttpRequest request;
  bool ended = false;
  // Sent asynchronously and driven here, so that the wait has a bound of its
  // own however slowly the page trickles in.
  if (!StartRuleRequest(request, rule, url, [&ended] { ended = true; })) return std::u16string();

  const auto deadline = std::chrono::steady_clock::now() + kTestFetchTimeout;
  bool waited = TryStep([&] {
    for (auto now = std::chrono::steady_clock::now(); !ended && now < deadline;
         now = std::chrono::steady_clock::now()) {
      platform::DispatchTransfers(std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
    }
  });
  std::u16string page;
  if (waited && ended && request.ReadyState() == platform::HttpRequest::kDone &&
      request.Status() == 200) {
    TryStep([&] { page = DecodePage(rule, request.ResponseBody()); });
  }
  return page;
}

const platform::MethodTable& Test::Methods() const {
  static const platform::MethodTable table =
      platform::MethodTable().Add("Config", &Test::Config).Add("Test", &Test::Report);
  return table;
}

}  // namespace varnex
