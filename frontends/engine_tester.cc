#include "frontends/engine_tester.h"

#include <memory>

#include "encoding/keyword_encoders.h"
#include "platform/error.h"
#include "platform/http_request.h"
#include "platform/text.h"
#include "results/result_extraction.h"
#include "search/concurrent_fetch.h"
#include "search/engine_catalogue.h"
#include "search/module_state.h"

namespace varnex {
namespace {

// Standard SQL with the ID as a parameter, so it runs unchanged on every
// backend; only the first row is read.
constexpr char kRuleQuery[] = "SELECT * FROM Engine WHERE ID = CAST(? AS INTEGER)";

constexpr std::u16string_view kBreak = u"<br>";

// Runs one step of the fetch; a step that fails is skipped.
template <class Step>
bool TryStep(Step step) {
  try {
    step();
    return true;
  } catch (const platform::Error&) {
    return false;
  }
}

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
  const EngineRecord& rule = State().Engine[1];
  const std::u16string url = FillKeyword(rule.URL, KeywordForm(rule.Charset, keyword));
  return ReportOfPage(FetchPage(url));
}

std::u16string Test::ReportOfPage(const std::u16string& text) {
  ResultLines.clear();
  WordLines.clear();
  ListResults(text);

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
  bool sent = TryStep([&] {
    request.Open("GET", url, true);
    request.SetCompletionHandler([&ended] { ended = true; });
  });
  TryStep([&] {
    if (!rule.HeaderName.empty() && !rule.HeaderValue.empty()) {
      request.SetRequestHeader(rule.HeaderName, rule.HeaderValue);
    } else {
      request.SetRequestHeader(u"User-Agent", kDefaultUserAgent);
    }
  });
  sent = sent && TryStep([&] { request.Send(); });
  if (!sent) return std::u16string();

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
    TryStep([&] { page = DecodeBody(request.ResponseBody(), rule.Charset); });
  }
  return page;
}

void Test::ListResults(const std::u16string& text) {
  const EngineRecord& rule = State().Engine[1];
  if (text.empty()) return;
  if (FindMarker(text, rule.ZeroHTML, 1) > 0) return;
  int32_t p = FindMarker(text, rule.CycBorder, 1);
  if (p == 0) return;
  int32_t reached = p;
  for (int32_t blocks = 0; p > 0 && blocks < kMaxBlocks; ++blocks) {
    std::u16string url = CutField(text, rule.URLStart, rule.URLEnd, FieldKind::kUrl, p);
    std::u16string title = CutField(text, rule.TitleStart, rule.TitleEnd, FieldKind::kText, p);
    std::u16string content =
        CutField(text, rule.ContentStart, rule.ContentEnd, FieldKind::kText, p);
    reached = p;
    const int32_t next = FindMarker(text, rule.CycBorder, p);
    if (next == p) break;
    if (!url.empty() && !title.empty() && !content.empty() && !HoldsAngleBracket(url)) {
      std::u16string entry = title;
      entry += kBreak;
      entry += content;
      entry += kBreak;
      entry += url;
      entry += kBreak;
      entry += kBreak;
      ResultLines.push_back(std::move(entry));
    }
    p = next;
  }
  if (!rule.WordEnd.empty() && !rule.WordStart.empty()) ListWords(text, reached);
}

void Test::ListWords(const std::u16string& text, int32_t from) {
  const EngineRecord& rule = State().Engine[1];
  if (text.empty()) return;
  int32_t w = FindMarker(text, rule.WordStart, from);
  // Every keyword cut is listed, repeats included.
  for (int32_t tries = 0; w > 0 && tries < kMaxWordTries; ++tries) {
    std::u16string word = CutField(text, rule.WordStart, rule.WordEnd, FieldKind::kText, w);
    w = FindMarker(text, rule.WordStart, w);
    if (!word.empty() && !HoldsAngleBracket(word))
      WordLines.push_back(word + std::u16string(kBreak));
  }
}

const platform::MethodTable& Test::Methods() const {
  static const platform::MethodTable table =
      platform::MethodTable().Add("Config", &Test::Config).Add("Test", &Test::Report);
  return table;
}

}  // namespace varnex
