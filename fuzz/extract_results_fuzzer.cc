// Extraction of a page by a rule, both as a search does it (ExtractResults
// into the module state) and as the rule tester does it (Test::ReportOfPage).
//
// Input: UTF-16LE, fields separated by U+FFFF: ZeroHTML, CycBorder, URLStart,
// URLEnd, TitleStart, TitleEnd, ContentStart, ContentEnd, WordStart, WordEnd,
// then the page text (the rest). Besides the sanitizers, it checks what the
// result lists promise, that the tester's report reads back (as the web
// front end reads it) into exactly the items the search collected, and that
// both raise on the same rules.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frontends/engine_tester.h"
#include "fuzz/fuzz_support.h"
#include "platform/error.h"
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

bool HoldsAngleBracket(const std::u16string& text) {
  return text.find_first_of(u"<>") != std::u16string::npos;
}

// The cut as the search made it, or nullopt when it raised.
struct SearchCut {
  std::vector<web::TestedItem> items;
  std::vector<std::u16string> words;
};

std::optional<SearchCut> CutAsSearch(const std::u16string& page) {
  varnex::ModuleState& state = varnex::State();
  state.ResultCount = 0;
  state.WordCount = 0;
  try {
    varnex::ExtractResults(1, page);
  } catch (const platform::Error& error) {
    Require(error.number() == platform::kInvalidArgument && error.source() == "CutField",
            "ExtractResults raises only the invalid-argument Error of a bad marker pair");
    return std::nullopt;
  }
  Require(state.ResultCount >= 0 && state.ResultCount <= 100, "at most 100 items a page");
  Require(state.WordCount >= 0 && state.WordCount <= 10, "at most 10 keywords a page");
  SearchCut cut;
  for (int32_t k = 1; k <= state.ResultCount; ++k) {
    const size_t i = static_cast<size_t>(k);
    Require(!state.ResultUrl[i].empty() && !HoldsAngleBracket(state.ResultUrl[i]),
            "an item's URL is not empty and holds no angle bracket");
    Require(IsCleanText(state.ResultTitle[i]), "an item's title is clean text");
    Require(IsCleanText(state.ResultContent[i]), "an item's content is clean text");
    Require(state.ResultPosition[i] == k && state.ResultOrder[i] == k,
            "position and order count the items of the page");
    Require(state.ResultEngine[i] == u"E" && state.ResultEngineList[i].empty(),
            "an item names its engine and has no engine list yet");
    cut.items.push_back({state.ResultTitle[i], state.ResultContent[i], state.ResultUrl[i]});
  }
  for (int32_t n = 1; n <= state.WordCount; ++n) {
    std::u16string word = state.RelatedWords[static_cast<size_t>(n)];
    Require(word.ends_with(u"\r\n"), "a keyword ends with CR LF");
    word.resize(word.size() - 2);
    Require(IsCleanText(word) && !HoldsAngleBracket(word), "a keyword is clean text");
    for (const auto& earlier : cut.words) Require(earlier != word, "no keyword twice");
    cut.words.push_back(std::move(word));
  }
  return cut;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::u16string> fields =
      fuzz::SplitFields(fuzz::Utf16Of(fuzz::BytesOf(data, size)), kFieldCount);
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

  std::optional<SearchCut> search = CutAsSearch(page);

  varnex::Test tester;
  std::u16string report;
  try {
    report = tester.ReportOfPage(page);
  } catch (const platform::Error& error) {
    Require(error.number() == platform::kInvalidArgument && error.source() == "CutField",
            "the tester raises only the invalid-argument Error of a bad marker pair");
    Require(!search, "the tester raises where the search raises");
    return 0;
  }
  Require(search.has_value(), "the search raises where the tester raises");

  // The report reads back into the search's items, and its keywords, with
  // repeats dropped, are the search's keywords.
  web::TestReport read = web::ParseTestReport(report);
  Require(read.well_formed, "the tester's report is well formed");
  Require(read.items.size() == search->items.size(), "the tester lists the search's items");
  for (size_t i = 0; i < read.items.size(); ++i) {
    Require(read.items[i].title == search->items[i].title &&
                read.items[i].content == search->items[i].content &&
                read.items[i].url == search->items[i].url,
            "the tester's items are the search's items");
  }
  std::vector<std::u16string> distinct;
  for (const auto& word : read.keywords) {
    bool seen = false;
    for (const auto& earlier : distinct) seen = seen || earlier == word;
    if (!seen) distinct.push_back(word);
  }
  Require(distinct == search->words, "the tester's keywords are the search's keywords");
  return 0;
}
