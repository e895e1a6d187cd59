// Cutting result items and related keywords out of an engine's result page.
//
// A page is read by the literal marker strings of the Engine rule loaded in a
// slot: every field is the text between a start marker and the next end
// marker, positions counted in UTF-16 code units. ExtractResults appends the
// items to the result lists of the module state and the related keywords to
// RelatedWords; CleanText and NormalizeUrl are also used by the engine tester.
//
// ExtractResults, ExtractWords and IsKnownWord work on the calling thread's
// module state (State()), so they need no lock but must only be called on the
// thread that runs the search. CleanText and NormalizeUrl are pure and
// thread-safe.
#ifndef VARNEX_RESULTS_RESULT_EXTRACTION_H_
#define VARNEX_RESULTS_RESULT_EXTRACTION_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace varnex {

// Appends the items (URL, title, content) of the page `text` by the rule of
// `slot` (1..10), at most 100 blocks, then reads its related keywords. A page
// that holds the rule's ZeroHTML text, or lacks its CycBorder, gives nothing.
// A rule whose end marker lies inside its own start marker, or is empty while
// the start marker is not, raises an invalid-argument Error; items appended
// before stay.
void ExtractResults(int32_t slot, const std::u16string& text);

// Appends the related keywords of `text` found from the 1-based position
// `from` on: at most 10 tries on the page and 50 keywords in the search, no
// keyword twice. Each is stored after CleanText with CR LF appended.
void ExtractWords(int32_t slot, const std::u16string& text, int32_t from);

// `text` without CR and LF, without "<...>" tags (the shortest runs), without
// the control codes 9, 10, 11, 12, 13 and 28, and without spaces at both ends.
// Character entities stay as they are.
std::u16string CleanText(std::u16string_view text);

// `text` lower-cased, every "http://" removed and every "&amp;" turned into
// "&". Not trimmed.
std::u16string NormalizeUrl(std::u16string_view text);

// True when entry 1..WordCount of RelatedWords, without its CR LF, equals
// `word` exactly.
bool IsKnownWord(std::u16string_view word);

}  // namespace varnex

#endif  // VARNEX_RESULTS_RESULT_EXTRACTION_H_
