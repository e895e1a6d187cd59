// Why a rule test gave what it gave: the engine's answer, whether the page
// said it had no results, whether its blocks were found, what the markers
// cut, and the first marker that found nothing. The rule tester
// (frontends/engine_tester.h) fills one per test; `varnex test` prints it and
// the web tester shows it.
//
// Plain values and pure functions: thread-safe.
#ifndef VARNEX_FRONTENDS_TEST_EXPLANATION_H_
#define VARNEX_FRONTENDS_TEST_EXPLANATION_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "results/page_extraction.h"
#include "state/engine_outcome.h"
#include "state/engine_record.h"

namespace varnex {

// The outcome of a test, as `varnex test` exits with it.
enum class TestVerdict {
  kItemsFound = 0,    // the markers cut at least one item
  kNoItems = 1,       // the engine answered, but the page gave no item
  kEngineFailed = 2,  // no usable page: no answer, a status other than 200, an undecodable body
};

struct TestExplanation {
  // The engine's answer: answered (status 200 and a decoded page) or the kind
  // of failure, the status, the time taken.
  EngineOutcome engine;
  std::string failure_text;  // the transfer's own words for a failure, "" when none
  size_t page_characters = 0;
  PageTrace trace;
  // The first marker, in reading order, that found nothing on the page
  // ("CycBorder", "URLStart", "URLEnd", ..., "WordEnd"); "" when every marker
  // the rule uses found something.
  std::string silent_marker;
  std::string marker_error;  // why the markers could not cut a field, "" when they could
  TestVerdict verdict = TestVerdict::kEngineFailed;
};

// The first marker that found nothing when `rule` read `page` as `trace`
// tells: the block marker, then for the first field that was never cut its
// start marker when that does not occur behind the first block, else its
// end marker; the keyword markers last, when the rule reads keywords and
// none was cut. "" when there is none.
std::string FirstSilentMarker(const EngineRecord& rule, std::u16string_view page,
                              const PageTrace& trace);

// Fills in `silent_marker` and `verdict` from the rest.
void Conclude(const EngineRecord& rule, std::u16string_view page, TestExplanation& explanation);

// One line on the verdict, e.g. "no items: the no-results marker (ZeroHTML)
// is on the page".
std::string VerdictText(const TestExplanation& explanation);

// The explanation as lines "name: value", the verdict's line last, each
// ending in a line feed.
std::string ExplanationText(const TestExplanation& explanation);

}  // namespace varnex

#endif  // VARNEX_FRONTENDS_TEST_EXPLANATION_H_
