// Extraction into the module state: the procedures a search calls when an
// engine's page has arrived. They run the one extraction core
// (results/page_extraction.h) with the rule loaded in a slot, append the items
// to the result lists of the module state and the related keywords to
// RelatedWords.
//
// ExtractResults, ExtractWords and IsKnownWord work on the calling thread's
// module state (State()), so they need no lock but must only be called on the
// thread that runs the search.
#ifndef VARNEX_RESULTS_RESULT_EXTRACTION_H_
#define VARNEX_RESULTS_RESULT_EXTRACTION_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "results/page_extraction.h"

namespace varnex {

// Appends the items (URL, title, content) of the page `text` by the rule of
// `slot` (1..10), at most 100 blocks, then reads its related keywords. A page
// that holds the rule's ZeroHTML text, or lacks its CycBorder, gives nothing.
// A rule whose end marker lies inside its own start marker, or is empty while
// the start marker is not, raises an invalid-argument Error; items appended
// before stay. A slot outside 1..10 raises a subscript-out-of-range Error.
void ExtractResults(int32_t slot, const std::u16string& text);

// Appends the related keywords of `text` found from the 1-based position
// `from` on: at most 10 tries on the page and 50 keywords in the search, no
// keyword twice. Each is stored after CleanText with CR LF appended.
void ExtractWords(int32_t slot, const std::u16string& text, int32_t from);

// True when entry 1..WordCount of RelatedWords, without its CR LF, equals
// `word` exactly.
bool IsKnownWord(std::u16string_view word);

}  // namespace varnex

#endif  // VARNEX_RESULTS_RESULT_EXTRACTION_H_
