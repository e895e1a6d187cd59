// The extraction core (ExtractPage) on any rule and page, and its two users:
// the search's ExtractResults, which stores what it yields in the module
// state, and the rule tester's report.
//
// Input: UTF-16LE, fields separated by U+FFFF: ZeroHTML, CycBorder, URLStart,
// URLEnd, TitleStart, TitleEnd, ContentStart, ContentEnd, WordStart, WordEnd,
// then the page text (the rest). Besides the sanitizers, it checks what the
// sink is promised (clean, non-empty fields, at most 100 items and 10 keywords
// a page, only the invalid-argument Error of a bad marker pair), that a sink
// which stops wanting keywords gets the same items and the first keywords
// only, that the result lists hold exactly the items and the keywords without
// repeats, and that the tester's report reads back (as the web front end
// reads it) into the same items and keywords.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "frontends/engine_tester.h"
#include "fuzz/fuzz_support.h"
#include "platform/error.h"
#include "platform/utf16le.h"
#include "results/page_extraction.h"
#include "results/result_extraction.h"
#include "state/module_state.h"
#include "web/test_report.h"

namespace {

using fuzz::Require;

enum Field {
  kZeroHtml, kCycBorder, kUrlStart, kUrlEnd, kTitleStart, kTitleEnd, kContentStart,
  kContentEnd, kWordStart, kWordEnd, kPage, kFieldCount
};

bool IsCleanText(const std::u16string& text) {
  if (text.empty() || text.front() == u' ' || text.back() == u' ') return false;
  for (char16_t c : text) {
    if ((c >= 9 && c <= 13) || c == 28) return false;
  }
  // No "<" is followed by a ">" anywhere behind it.
  size_t open = text.find(u'<');
  return open == std::u16string::npos || text.find(u'>', open) == std::u16string::npos;
}

// Records what the core yields, checking each hand-over; wants at most
// `wanted` keywords.
class CheckingSink : public varnex::ExtractionSink {
 public:
  explicit CheckingSink(size_t wanted) : wanted_(wanted) {}

  void Item(std::u16string url, std::u16string title, std::u16string content) override {
    Require(!url.empty() && !varnex::HoldsAngleBracket(url), "an item's URL is not empty and holds no angle bracket");
    Require(IsCleanText(title) && IsCleanText(content), "an item's title and content are clean text");
    Require(words.empty(), "the items come before the keywords");
    items.push_back({std::move(title), std::move(content), std::move(url)});
    Require(items.size() <= static_cast<size_t>(varnex::kMaxBlocks), "at most 100 items a page");
  }

  bool WantsKeyword() const override { return words.size() < wanted_; }

  void Keyword(std::u16string word) override {
    Require(WantsKeyword(), "a keyword comes only while one is wanted");
    Require(IsCleanText(word) && !varnex::HoldsAngleBracket(word), "a keyword is clean text");
    words.push_back(std::move(word));
    Require(words.size() <= static_cast<size_t>(varnex::kMaxWordTries), "at most 10 keywords a page");
  }

  std::vector<web::TestedItem> items;
  std::vector<std::u16string> words;

 private:
  size_t wanted_;
};

// Whether a call raised, requiring that it raised nothing but the Error of a
// marker pair that cannot cut a field.
template <class Call>
bool Raises(Call call, const char* what) {
  try {
    call();
    return false;
  } catch (const platform::Error& error) {
    Require(error.number() == platform::kInvalidArgument && error.source() == "CutField", what);
    return true;
  }
}

bool SameItems(const std::vector<web::TestedItem>& a, const std::vector<web::TestedItem>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].title != b[i].title || a[i].content != b[i].content || a[i].url != b[i].url) return false;
  }
  return true;
}

void CheckModuleState(const CheckingSink& core) {
  const varnex::ModuleState& state = varnex::State();
  std::vector<web::TestedItem> items;
  for (int32_t k = 1; k <= state.ResultCount; ++k) {
    const size_t i = static_cast<size_t>(k);
    Require(state.ResultPosition[i] == k && state.ResultOrder[i] == k,
            "position and order count the items of the page");
    Require(state.ResultEngine[i] == u"E" && state.ResultEngineList[i].empty(),
            "an item names its engine and has no engine list yet");
    items.push_back({state.ResultTitle[i], state.ResultContent[i], state.ResultUrl[i]});
  }
  Require(SameItems(items, core.items), "the result lists hold the items of the page");
  std::vector<std::u16string> distinct;
  for (const auto& word : core.words) {
    bool seen = false;
    for (const auto& earlier : distinct) seen = seen || earlier == word;
    if (!seen) distinct.push_back(word);
  }
  Require(state.WordCount == static_cast<int32_t>(distinct.size()), "each keyword is kept once");
  for (int32_t n = 1; n <= state.WordCount; ++n) {
    Require(state.RelatedWords[static_cast<size_t>(n)] == distinct[static_cast<size_t>(n - 1)] + u"\r\n",
            "a kept keyword ends with CR LF");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::u16string> fields =
      fuzz::SplitFields(platform::Utf16LeText(fuzz::BytesOf(data, size)), kFieldCount);
  varnex::EngineRecord& rule = varnex::State().Engine[1];
  rule = varnex::EngineRecord{};
  rule.Engine = u"E";
  rule.ZeroHTML = fields[kZeroHtml];
  rule.CycBorder = fields[kCycBorder];
  rule.URLStart = fields[kUrlStart];
  rule.URLEnd = fields[kUrlEnd];
  rule.TitleStart = fields[kTitleStart];
  rule.TitleEnd = fields[kTitleEnd];
  rule.ContentStart = fields[kContentStart];
  rule.ContentEnd = fields[kContentEnd];
  rule.WordStart = fields[kWordStart];
  rule.WordEnd = fields[kWordEnd];
  const std::u16string& page = fields[kPage];

  CheckingSink core(static_cast<size_t>(varnex::kMaxWordTries));
  const bool raised = Raises([&] { varnex::ExtractPage(rule, page, core); },
                             "ExtractPage raises only the invalid-argument Error of a bad marker pair");

  // A sink that wants fewer keywords gets the same items and the first ones
  // (and may be spared a keyword marker pair that raises).
  const size_t wanted = size % static_cast<size_t>(varnex::kMaxWordTries + 1);
  CheckingSink fewer(wanted);
  const bool fewer_raised = Raises([&] { varnex::ExtractPage(rule, page, fewer); },
                                   "ExtractPage raises only the invalid-argument Error of a bad marker pair");
  if (!raised) {
    Require(!fewer_raised, "wanting fewer keywords raises nothing new");
    Require(SameItems(fewer.items, core.items), "wanting fewer keywords keeps the items");
    const size_t kept = std::min(core.words.size(), wanted);
    Require(std::equal(fewer.words.begin(), fewer.words.end(), core.words.begin(), core.words.begin() + kept) &&
                fewer.words.size() == kept,
            "wanting fewer keywords gives the first ones");
  }

  varnex::ModuleState& state = varnex::State();
  state.ResultCount = 0;
  state.WordCount = 0;
  Require(Raises([&] { varnex::ExtractResults(1, page); }, "ExtractResults raises only as the core does") == raised,
          "ExtractResults raises where the core raises");
  if (!raised) CheckModuleState(core);

  varnex::Test tester;
  std::u16string report;
  Require(Raises([&] { report = tester.ReportOfPage(page); }, "the tester raises only as the core does") == raised,
          "the tester raises where the core raises");
  if (raised) return 0;
  web::TestReport read = web::ParseTestReport(report);
  Require(read.well_formed, "the tester's report is well formed");
  Require(SameItems(read.items, core.items), "the tester lists the items of the page");
  Require(read.keywords == core.words, "the tester lists every keyword, repeats included");
  return 0;
}
