// The one extraction core: result items and related keywords cut out of an
// engine's result page by the literal markers of its rule, handed to a sink.
//
// A search's sink appends them to the module state (results/result_extraction.h)
// and the rule tester's lists them in its report; both run this same loop. The
// core keeps nothing between calls: what it yields depends only on the rule,
// the page and the sink's answers to WantsKeyword. It is thread-safe as far as
// its sink is. A marker pair that cannot cut a field raises the
// invalid-argument Error of CutField, after the items and keywords before it
// were handed over.
#ifndef VARNEX_RESULTS_PAGE_EXTRACTION_H_
#define VARNEX_RESULTS_PAGE_EXTRACTION_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "results/page_fields.h"
#include "state/engine_record.h"

namespace varnex {

// Limits of one page's extraction: result blocks read per page, keyword tries
// per page, and keywords a search keeps.
inline constexpr int32_t kMaxBlocks = 100;
inline constexpr int32_t kMaxWordTries = 10;
inline constexpr int32_t kMaxWords = 50;

// What a page yields, in page order.
class ExtractionSink {
 public:
  virtual ~ExtractionSink() = default;

  // An item of the page: the URL through NormalizeUrl, title and content
  // through CleanText; none is empty and the URL holds no angle bracket.
  virtual void Item(std::u16string url, std::u16string title, std::u16string content) = 0;

  // Asked before the keywords are looked for and before every keyword try;
  // false ends the keywords of the page.
  virtual bool WantsKeyword() const { return true; }

  // A keyword through CleanText, not empty and without an angle bracket. The
  // same keyword may come more than once.
  virtual void Keyword(std::u16string word) = 0;
};

// What one reading of a page met, marker by marker: what a rule author needs
// to see why a page gave nothing. Counts of fields are of fields cut and
// non-empty after cleaning, whether or not their block became an item.
struct PageTrace {
  bool no_results_marker = false;  // the page holds ZeroHTML: nothing else was read
  bool block_marker = false;       // CycBorder occurs on the page
  int32_t first_block = 0;         // the position of its first occurrence, 0 when none
  int32_t blocks = 0;              // blocks read (the last one may have ended the loop)
  int32_t urls = 0;
  int32_t titles = 0;
  int32_t contents = 0;
  int32_t items = 0;               // handed to the sink
  bool keywords_read = false;      // the rule has both keyword markers and they were looked for
  int32_t keywords = 0;            // handed to the sink
};

// Reads `text` by `rule`: at most kMaxBlocks blocks, each starting at the
// rule's CycBorder, then the keywords behind the last block read (when the
// rule has both keyword markers). A page that holds the rule's ZeroHTML, or
// lacks its CycBorder, yields nothing. A page too long for 32-bit positions
// raises an overflow Error. With `trace`, it is filled as the page is read
// (also up to a marker error).
void ExtractPage(const EngineRecord& rule, std::u16string_view text, ExtractionSink& sink,
                 PageTrace* trace = nullptr);

// The keywords of `text` from the 1-based position `from` on: at most
// kMaxWordTries tries, each counting whether it finds a keyword or not.
void ExtractKeywords(const EngineRecord& rule, std::u16string_view text, int32_t from, ExtractionSink& sink);

}  // namespace varnex

#endif  // VARNEX_RESULTS_PAGE_EXTRACTION_H_
