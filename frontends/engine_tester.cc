/*
 * Implements the "Varnex.Test" object, which tries one engine rule by hand. Config stores the
 * database login in the thread's module state. Report and Explain load the rule with the given ID
 * into slot 1 of that state's Engine array, fetch the rule's URL for the keyword, and run
 * extraction on the page. ReportSink collects the extracted items into ResultLines and the
 * keywords into WordLines, which ReportOfLines joins into one report. Explain also records the
 * fetch outcome, the page length, the extraction trace and any marker error.
 */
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

// Separates the fields of an item, closes each keyword line, and separates the item block from the
// keyword block.
constexpr std::u16string_view kBreak = u"<br>";

// Lists what the page yields as the lines of the report.
class ReportSink : public ExtractionSink {
 public:
  ReportSink(std::vector<std::u16string>& results, std::vector<std::u16string>& words)
      : results_(results), words_(words) {}

  // An item becomes title, content and url, each followed by <br>, plus one more <br> that closes
  // the entry.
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

// The database connection is closed again inside LoadTestEngine, so the fetch and the extraction
// run without it.
std::u16string Test::Report(int32_t engine_id, const std::u16string& keyword) {
  CheckThread();
  LoadTestEngine(engine_id);
  return ReportOfPage(FetchPage(RuleUrl(State().Engine[1], keyword)));
}

std::u16string Test::ReportOfPage(const std::u16string& text) { return ReportOfPage(text, nullptr); }

Test::Explained Test::Explain(int32_t engine_id, const std::u16string& keyword) {
  CheckThread();
  LoadTestEngine(engine_id);
  const EngineRecord& rule = State().Engine[1];
  Explained explained;
  TestExplanation& explanation = explained.explanation;
  const std::u16string page = FetchPage(RuleUrl(rule, keyword), &explanation);
  explanation.page_characters = page.size();
  // Only an invalid-argument error from extraction is caught; the report then holds the lines
  // gathered before the error, and any other error propagates.
  try {
    explained.report = ReportOfPage(page, &explanation.trace);
  } catch (const platform::Error& error) {
    if (error.number() != platform::kInvalidArgument) throw;
    explanation.marker_error = error.description();
    explained.report = ReportOfLines();
  }
  Conclude(rule, page, explanation);
  return explained;
}

// Both lists are cleared first, so lines from an earlier call never leak into this report.
std::u16string Test::ReportOfPage(const std::u16string& text, PageTrace* trace) {
  ResultLines.clear();
  WordLines.clear();
  ReportSink sink(ResultLines, WordLines);
  ExtractPage(State().Engine[1], text, sink, trace);
  return ReportOfLines();
}

// Two items and one keyword give item1 item2 <br><br> keyword<br>; with nothing extracted, the
// report is just <br><br>.
std::u16string Test::ReportOfLines() const {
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
  // The ID goes in as decimal text and is cast back to an integer by the query.
  std::unique_ptr<platform::RecordSet> rows =
      EngineDatabase().Query(kRuleQuery, {platform::DecimalText(engine_id)});
  // An unknown ID raises invalid-argument; the Closer still closes the database as the error
  // leaves.
  if (!rows->Next()) {
    throw platform::Error(platform::kInvalidArgument, "Varnex.Test",
                          "no engine rule has the ID " + std::to_string(engine_id));
  }
  // Overwrites Engine[1], the slot that RuleUrl, FetchPage and ExtractPage read.
  ReadEngineRecord(*rows, state.Engine[1]);
}

std::u16string Test::FetchPage(const std::u16string& url, TestExplanation* explanation) {
  EngineOutcome outcome;
  std::string failure_text;
  // The fetch uses kTestFetchTimeout, and its outcome and failure text are kept only when an
  // explanation is asked for.
  std::u16string page = FetchRulePage(State().Engine[1], url, kTestFetchTimeout, outcome, failure_text);
  if (explanation != nullptr) {
    explanation->engine = std::move(outcome);
    explanation->failure_text = std::move(failure_text);
  }
  return page;
}

const platform::MethodTable& Test::Methods() const {
  // Only Config and Report (published as "Test") are in the table.
  static const platform::MethodTable table =
      platform::MethodTable().Add("Config", &Test::Config).Add("Test", &Test::Report);
  return table;
}

}  // namespace varnex
