/*
 * Turns the trace of one engine test into a verdict and readable text. Conclude sets the verdict
 * and the first marker that cut nothing. VerdictText and ExplanationText read those stored values,
 * so Conclude has to run before either of them. kFields fixes the order in which a block's fields
 * are checked for that marker.
 */
#include "frontends/test_explanation.h"

#include "platform/text.h"
#include "results/page_fields.h"

namespace varnex {
namespace {

// Ties each field's marker names to its start marker in the engine rule and to its count in the
// trace, through pointers to members.
struct Field {
  const char* start_name;
  const char* end_name;
  std::u16string EngineRecord::*start;
  int32_t PageTrace::*count;
};

// The fields in the order a block is read.
constexpr Field kFields[] = {
    {"URLStart", "URLEnd", &EngineRecord::URLStart, &PageTrace::urls},
    {"TitleStart", "TitleEnd", &EngineRecord::TitleStart, &PageTrace::titles},
    {"ContentStart", "ContentEnd", &EngineRecord::ContentStart, &PageTrace::contents},
};

std::string Count(int32_t n, const char* one, const char* many) {
  // Only a count of exactly one takes the singular; zero takes the plural, as in "0 items".
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string EngineText(const TestExplanation& explanation) {
  const EngineOutcome& engine = explanation.engine;
  std::string text;
  if (engine.answered) {
    text = "answered with status 200 in " + std::to_string(engine.ms) + " ms, a page of " +
           std::to_string(explanation.page_characters) + " characters";
  } else {
    text = "failed (" + std::string(EngineFailureName(engine.failure)) + ")";
    if (engine.failure == EngineFailure::kHttpStatus)
      text += ": status " + std::to_string(engine.status);
    if (!explanation.failure_text.empty()) text += ": " + explanation.failure_text;
  }
  return text;
}

}  // namespace

std::string FirstSilentMarker(const EngineRecord& rule, std::u16string_view page,
                              const PageTrace& trace) {
  if (trace.no_results_marker) return std::string();
  if (!trace.block_marker) return "CycBorder";
  for (const Field& field : kFields) {
    // Fields that cut something are passed over, and the first field that cut nothing decides the
    // answer. It is the field's end marker when FindMarker finds its start marker from
    // trace.first_block, else its start marker. For example, urls 3 and titles 0 with TitleStart
    // found gives "TitleEnd".
    if (trace.*field.count > 0) continue;
    const bool start_found = FindMarker(page, rule.*field.start, trace.first_block) > 0;
    return start_found ? field.end_name : field.start_name;
  }
  // Related keywords are blamed only when every field cut something and keywords were read but
  // none were found.
  if (trace.keywords_read && trace.keywords == 0) {
    return FindMarker(page, rule.WordStart, trace.first_block) > 0 ? "WordEnd" : "WordStart";
  }
  return std::string();
}

void Conclude(const EngineRecord& rule, std::u16string_view page, TestExplanation& explanation) {
  // A failed engine has no page to judge, so no marker is named.
  explanation.silent_marker =
      explanation.engine.answered ? FirstSilentMarker(rule, page, explanation.trace) : "";
  if (!explanation.engine.answered) {
    explanation.verdict = TestVerdict::kEngineFailed;
  } else if (explanation.trace.items > 0 && explanation.marker_error.empty()) {
    explanation.verdict = TestVerdict::kItemsFound;
  } else {
    explanation.verdict = TestVerdict::kNoItems;
  }
}

std::string VerdictText(const TestExplanation& explanation) {
  const PageTrace& trace = explanation.trace;
  switch (explanation.verdict) {
    case TestVerdict::kItemsFound:
      return "items found: " + Count(trace.items, "item", "items") + ", " +
             Count(trace.keywords, "related keyword", "related keywords");
    case TestVerdict::kEngineFailed: return "engine failed: " + EngineText(explanation);
    case TestVerdict::kNoItems: break;
  }
  std::string why;
  if (!explanation.marker_error.empty()) {
    why = "the markers cannot cut a field: " + explanation.marker_error;
  } else if (explanation.page_characters == 0) {
    why = "the page is empty";
  } else if (trace.no_results_marker) {
    why = "the no-results marker (ZeroHTML) is on the page";
  } else if (!trace.block_marker) {
    why = "the block marker (CycBorder) is not on the page";
  } else if (!explanation.silent_marker.empty() &&
             explanation.silent_marker.rfind("Word", 0) != 0) {
    why = "the marker " + explanation.silent_marker + " found nothing";
  } else {
    why = "no block gave a link, a title and a summary together";
  }
  return "no items: " + why;
}

std::string ExplanationText(const TestExplanation& explanation) {
  const PageTrace& trace = explanation.trace;
  std::string text = "engine: " + EngineText(explanation) + "\n";
  if (explanation.engine.answered) {
    text += std::string("no-results marker (ZeroHTML): ") +
            (trace.no_results_marker ? "matched" : "not on the page") + "\n";
    // When the no-results marker matched, the block marker line is left out.
    if (!trace.no_results_marker) {
      text += "block marker (CycBorder): " +
              (trace.block_marker ? "found, " + Count(trace.blocks, "block", "blocks") + " read"
                                  : std::string("not found")) +
              "\n";
    }
    text += "fields cut: " + Count(trace.urls, "link", "links") + ", " +
            Count(trace.titles, "title", "titles") + ", " +
            Count(trace.contents, "summary", "summaries") + "\n";
    text += "items: " + std::to_string(trace.items) + "\n";
    std::string keywords = std::to_string(trace.keywords);
    // The count is marked as not looked for when the page stopped before blocks were read. When
    // keywords were not read and there is no marker error, the count is replaced by the reason.
    if (trace.no_results_marker || !trace.block_marker) {
      keywords += " (not looked for)";
    } else if (!trace.keywords_read && explanation.marker_error.empty()) {
      keywords = "not read (WordStart or WordEnd is empty)";
    }
    text += "related keywords: " + keywords + "\n";
    text += "first marker that found nothing: " +
            (explanation.silent_marker.empty() ? std::string("none") : explanation.silent_marker) +
            "\n";
    if (!explanation.marker_error.empty())
      text += "marker error: " + explanation.marker_error + "\n";
  }
  return text + "verdict: " + VerdictText(explanation) + "\n";
}

}  // namespace varnex
