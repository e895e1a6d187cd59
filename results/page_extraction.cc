#include "results/page_extraction.h"

#include <limits>
#include <string>

#include "platform/error.h"

namespace varnex {
namespace {

void CheckPageSize(std::u16string_view text) {
  if (text.size() >= static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    throw platform::Error(platform::kOverflow, "ExtractResults",
                          "the page text is too long to be addressed by 32-bit positions");
  }
}

void CutKeywords(const EngineRecord& rule, std::u16string_view text, int32_t from, ExtractionSink& sink,
                 PageTrace& trace) {
  int32_t w = FindMarker(text, rule.WordStart, from);
  // Every try counts, found or not: an unterminated keyword keeps w on its
  // own start marker and spends the remaining tries there.
  for (int32_t tries = 0; w > 0 && tries < kMaxWordTries && sink.WantsKeyword(); ++tries) {
    std::u16string word = CutField(text, rule.WordStart, rule.WordEnd, FieldKind::kText, w);
    w = FindMarker(text, rule.WordStart, w);
    if (!word.empty() && !HoldsAngleBracket(word)) {
      ++trace.keywords;
      sink.Keyword(std::move(word));
    }
  }
}

}  // namespace

void ExtractPage(const EngineRecord& rule, std::u16string_view text, ExtractionSink& sink,
                 PageTrace* trace_or_null) {
  PageTrace unused;
  PageTrace& trace = trace_or_null != nullptr ? *trace_or_null : unused;
  trace = PageTrace();
  if (text.empty()) return;
  CheckPageSize(text);
  // A page that says it has no results gives nothing, keywords included.
  if (FindMarker(text, rule.ZeroHTML, 1) > 0) {
    trace.no_results_marker = true;
    return;
  }
  int32_t p = FindMarker(text, rule.CycBorder, 1);
  if (p == 0) return;
  trace.block_marker = true;
  trace.first_block = p;

  int32_t reached = p;
  for (int32_t blocks = 0; p > 0 && blocks < kMaxBlocks; ++blocks) {
    ++trace.blocks;
    // Fields are not confined to the block: a missing marker is looked for
    // in the blocks that follow.
    std::u16string url = CutField(text, rule.URLStart, rule.URLEnd, FieldKind::kUrl, p);
    trace.urls += url.empty() ? 0 : 1;
    std::u16string title = CutField(text, rule.TitleStart, rule.TitleEnd, FieldKind::kText, p);
    trace.titles += title.empty() ? 0 : 1;
    std::u16string content = CutField(text, rule.ContentStart, rule.ContentEnd, FieldKind::kText, p);
    trace.contents += content.empty() ? 0 : 1;
    reached = p;
    const int32_t next = FindMarker(text, rule.CycBorder, p);
    // No field moved past the border (or the last one ended on the next
    // border): the block is not taken and the page ends here.
    if (next == p) break;
    if (!url.empty() && !title.empty() && !content.empty() && !HoldsAngleBracket(url)) {
      ++trace.items;
      sink.Item(std::move(url), std::move(title), std::move(content));
    }
    p = next;
  }

  // The keywords are read behind the last block.
  if (sink.WantsKeyword() && !rule.WordStart.empty() && !rule.WordEnd.empty()) {
    trace.keywords_read = true;
    CutKeywords(rule, text, reached, sink, trace);
  }
}

void ExtractKeywords(const EngineRecord& rule, std::u16string_view text, int32_t from, ExtractionSink& sink) {
  if (text.empty()) return;
  CheckPageSize(text);
  PageTrace trace;
  CutKeywords(rule, text, from, sink, trace);
}

}  // namespace varnex
