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
// before stay. A slot outside 1..10 raises a subscript-out-of-range Error.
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

// The marker scan under ExtractResults, shared with the engine tester.
// Positions are 1-based and count UTF-16 code units; 0 means "not found".

// Limits of one page's extraction, shared with the rule tester: result
// blocks read per page, keyword tries per page, and keywords per search.
inline constexpr int32_t kMaxBlocks = 100;
inline constexpr int32_t kMaxWordTries = 10;
inline constexpr int32_t kMaxWords = 50;

// True when `text` holds "<" or ">": such a URL or keyword is not taken.
inline bool HoldsAngleBracket(std::u16string_view text) {
  return text.find_first_of(u"<>") != std::u16string_view::npos;
}

// The position of the first occurrence of `marker` that begins at or after
// `from` (>= 1), compared exactly; 0 when there is none. An empty marker is
// found at `from` itself.
int32_t FindMarker(std::u16string_view text, std::u16string_view marker, int32_t from);

enum class FieldKind {
  kUrl,   // passed through NormalizeUrl
  kText,  // passed through CleanText
};

// Cuts one field, from the start marker found at or after `position` to the
// next end marker, searched from the start marker itself. The field is taken
// only if the end marker begins less than 255 units after the start marker;
// then `position` moves behind the start marker, and onto the end marker if
// the cleaned field is not empty. Returns the cleaned field, or "" (with
// `position` unchanged) when it is not found. An end marker that begins
// inside the start marker raises an invalid-argument Error.
std::u16string CutField(std::u16string_view text, std::u16string_view start, std::u16string_view end,
                        FieldKind kind, int32_t& position);

}  // namespace varnex

#endif  // VARNEX_RESULTS_RESULT_EXTRACTION_H_
