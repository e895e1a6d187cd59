// The marker suggester: from one result page of an engine and the keyword it
// was asked for, the markers of a rule that read that page (the columns
// ZeroHTML to WordEnd of table Engine), found without knowing the engine.
//
// How: the page's links are grouped by where they stand (their element and
// its two parents, by name and class); the result links are the group that
// most looks like results (many, leading out of the engine's site, holding
// the keyword), the related keywords the other group that holds the keyword.
// Each result link's item is the outermost element around it that holds no
// other result link. The block marker is the text that begins every item;
// each field's start marker is the text that stands before the field in
// every item, its end marker the text that follows it in every item; the
// summary is the stretch of text, after the title, that every item has under
// the same tag (else all the text behind the title). Candidate markers of
// several lengths are tried through the extraction core itself
// (results/page_extraction.h), and the first set that cuts exactly the
// links and titles the page shows, with a summary for each, is taken, so
// what is suggested works under the extraction's rules as they are: fields
// read in the order URL, title, content; an end marker searched from its start
// marker's position and beginning less than 255 characters behind it.
//
// ZeroHTML is never empty and never on the result page: with a page of the
// engine that found nothing, the longest text of that page (its window title
// aside) that the result page lacks, cut where either keyword or a quotation
// mark stands, so that the words the engine echoes stay out of it; without
// one, a comment that stands on no page.
//
// Pure functions: thread-safe.
#ifndef VARNEX_AUTHORING_MARKER_SUGGESTION_H_
#define VARNEX_AUTHORING_MARKER_SUGGESTION_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/engine_record.h"

namespace varnex {

struct SuggestedItem {
  std::u16string url;  // through NormalizeUrl
  std::u16string title;
  std::u16string content;
};

struct MarkerSuggestion {
  // The ten marker columns, ZeroHTML to WordEnd; the others are empty.
  EngineRecord markers;
  // True when the markers cut every result the page shows; false when no
  // set of markers was found that does (then the item markers are empty and
  // `note` says what was missing).
  bool found = false;
  std::string note;
  // What the page shows, as the suggester read it from its structure.
  std::vector<SuggestedItem> seen_items;
  std::vector<std::u16string> seen_keywords;
};

// The ZeroHTML for `page`, asked for `keyword`: see above. `empty_page`
// may be empty (none); `empty_keyword` is what it was asked for, when that
// was another keyword.
std::u16string SuggestZeroHtml(std::u16string_view page, std::u16string_view keyword,
                               std::u16string_view empty_page,
                               std::u16string_view empty_keyword = {});

// The markers for `page`, asked for `keyword`. `empty_page` and
// `empty_keyword` as for SuggestZeroHtml.
MarkerSuggestion SuggestMarkers(std::u16string_view page, std::u16string_view keyword,
                                std::u16string_view empty_page = {},
                                std::u16string_view empty_keyword = {});

}  // namespace varnex

#endif  // VARNEX_AUTHORING_MARKER_SUGGESTION_H_
