// The marker suggester on any page: it must end, and what it suggests must
// hold what it promises. Input: UTF-16LE text, the result page, the keyword
// and a page without results separated by U+FFFF.
#include <cstdint>
#include <string>

#include "authoring/marker_suggestion.h"
#include "fuzz/fuzz_support.h"
#include "platform/error.h"
#include "platform/utf16le.h"
#include "results/page_extraction.h"

using fuzz::Require;

namespace {

struct Items : varnex::ExtractionSink {
  std::vector<varnex::SuggestedItem> items;
  void Item(std::u16string url, std::u16string title, std::u16string content) override {
    items.push_back({std::move(url), std::move(title), std::move(content)});
  }
  void Keyword(std::u16string) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto fields = fuzz::SplitFields(platform::Utf16LeText(fuzz::BytesOf(data, size)), 3);
  const std::u16string& page = fields[0];
  const varnex::MarkerSuggestion suggestion = varnex::SuggestMarkers(page, fields[1], fields[2]);
  const varnex::EngineRecord& markers = suggestion.markers;
  Require(!markers.ZeroHTML.empty(), "ZeroHTML is never empty");
  Require(page.find(markers.ZeroHTML) == std::u16string::npos,
          "ZeroHTML is not on the result page");
  if (!suggestion.found) return 0;
  // The suggested markers cut exactly the items the suggester saw.
  Items cut;
  bool raised = false;
  try {
    varnex::ExtractPage(markers, page, cut);
  } catch (const platform::Error&) {
    raised = true;
  }
  Require(!raised, "suggested markers never raise");
  Require(cut.items.size() == suggestion.seen_items.size(), "the markers cut every item seen");
  for (size_t i = 0; i < cut.items.size(); ++i) {
    Require(cut.items[i].url == suggestion.seen_items[i].url &&
                cut.items[i].title == suggestion.seen_items[i].title,
            "the markers cut the links and titles seen");
  }
  return 0;
}
