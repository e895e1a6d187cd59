#include "results/result_extraction.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <limits>
#include <string>

#include "platform/error.h"
#include "state/module_state.h"

namespace varnex {
namespace {

// A field is taken only if its end marker begins less than this many units
// after its start marker begins.
constexpr int32_t kMaxFieldSpan = 255;

constexpr std::u16string_view kLineEnd = u"\r\n";

// Sets entry k of a result list, growing the list when it is shorter.
template <typename T>
void SetEntry(std::vector<T>& list, int32_t k, T value) {
  if (list.size() <= static_cast<size_t>(k)) list.resize(static_cast<size_t>(k) + 1);
  list[static_cast<size_t>(k)] = std::move(value);
}

// Every occurrence of `from` in `text`, left to right and without looking at
// what was already replaced, becomes `to`.
std::u16string ReplaceAll(std::u16string text, std::u16string_view from, std::u16string_view to) {
  size_t at = text.find(from);
  if (at == std::u16string::npos) return text;
  std::u16string out;
  out.reserve(text.size());
  size_t done = 0;
  for (; at != std::u16string::npos; at = text.find(from, done)) {
    out.append(text, done, at - done);
    out.append(to);
    done = at + from.size();
  }
  out.append(text, done);
  return out;
}

void CheckPageSize(std::u16string_view text) {
  if (text.size() >= static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    throw platform::Error(platform::kOverflow, "ExtractResults",
                          "the page text is too long to be addressed by 32-bit positions");
  }
}

const EngineRecord& RuleOfSlot(int32_t slot, const char* source) {
  if (slot < 1 || slot > kSlotCount) {
    throw platform::Error(platform::kSubscriptOutOfRange, source,
                          "Subscript out of range: slot " + std::to_string(slot) + " is not 1..10");
  }
  return State().Engine[static_cast<size_t>(slot)];
}

}  // namespace

int32_t FindMarker(std::u16string_view text, std::u16string_view marker, int32_t from) {
  if (from < 1) {
    throw platform::Error(platform::kInvalidArgument, "FindMarker",
                          "Invalid procedure call or argument: search position " + std::to_string(from));
  }
  if (marker.empty()) return from;
  size_t at = text.find(marker, static_cast<size_t>(from) - 1);
  return at == std::u16string_view::npos ? 0 : static_cast<int32_t>(at) + 1;
}

std::u16string CutField(std::u16string_view text, std::u16string_view start, std::u16string_view end,
                        FieldKind kind, int32_t& position) {
  const int32_t s = FindMarker(text, start, position);
  if (s == 0) return std::u16string();
  // The end marker is searched from the start marker itself. Only an end
  // marker that begins within the span counts, so the search need not look
  // further than the span plus the marker's own length.
  const size_t window = std::min(text.size() - static_cast<size_t>(s - 1),
                                 static_cast<size_t>(kMaxFieldSpan - 1) + end.size());
  const int32_t e = FindMarker(text.substr(0, static_cast<size_t>(s - 1) + window), end, s);
  if (e == 0 || e - s >= kMaxFieldSpan) return std::u16string();

  const int32_t after_start = s + static_cast<int32_t>(start.size());
  if (e < after_start) {
    throw platform::Error(platform::kInvalidArgument, "CutField",
                          "Invalid procedure call or argument: the end marker of a field begins inside "
                          "its start marker");
  }
  position = after_start;
  std::u16string_view raw =
      text.substr(static_cast<size_t>(after_start) - 1, static_cast<size_t>(e - after_start));
  std::u16string field = kind == FieldKind::kUrl ? NormalizeUrl(raw) : CleanText(raw);
  if (!field.empty()) position = e;
  return field;
}

void ExtractResults(int32_t slot, const std::u16string& text) {
  const EngineRecord& rule = RuleOfSlot(slot, "ExtractResults");
  if (text.empty()) return;
  CheckPageSize(text);
  // A page that says it has no results gives nothing, keywords included.
  if (FindMarker(text, rule.ZeroHTML, 1) > 0) return;
  int32_t p = FindMarker(text, rule.CycBorder, 1);
  if (p == 0) return;

  ModuleState& state = State();
  int32_t on_page = 0;
  int32_t reached = p;
  for (int32_t blocks = 0; p > 0 && blocks < kMaxBlocks; ++blocks) {
    // Fields are not confined to the block: a missing marker is looked for
    // in the blocks that follow.
    std::u16string url = CutField(text, rule.URLStart, rule.URLEnd, FieldKind::kUrl, p);
    std::u16string title = CutField(text, rule.TitleStart, rule.TitleEnd, FieldKind::kText, p);
    std::u16string content = CutField(text, rule.ContentStart, rule.ContentEnd, FieldKind::kText, p);
    reached = p;
    const int32_t next = FindMarker(text, rule.CycBorder, p);
    // No field moved past the border (or the last one ended on the next
    // border): the block is not taken and the page ends here.
    if (next == p) break;
    if (!url.empty() && !title.empty() && !content.empty() && !HoldsAngleBracket(url)) {
      const int32_t k = ++state.ResultCount;
      if (k == 1) {
        // A new search: entry 0 is the sentinel of the ranking sort again.
        SetEntry(state.ResultPosition, 0, 0);
        SetEntry(state.ResultOrder, 0, 0);
      }
      SetEntry(state.ResultOrder, k, k);
      SetEntry(state.ResultEngine, k, rule.Engine);
      SetEntry(state.ResultEngineList, k, std::u16string());
      SetEntry(state.ResultPosition, k, ++on_page);
      SetEntry(state.ResultUrl, k, std::move(url));
      SetEntry(state.ResultTitle, k, std::move(title));
      SetEntry(state.ResultContent, k, std::move(content));
    }
    p = next;
  }

  if (state.WordCount < kMaxWords && !rule.WordStart.empty() && !rule.WordEnd.empty()) {
    ExtractWords(slot, text, reached);
  }
}

void ExtractWords(int32_t slot, const std::u16string& text, int32_t from) {
  const EngineRecord& rule = RuleOfSlot(slot, "ExtractWords");
  if (text.empty()) return;
  CheckPageSize(text);
  ModuleState& state = State();
  int32_t w = FindMarker(text, rule.WordStart, from);
  // Every try counts, found or not: an unterminated keyword keeps w on its
  // own start marker and spends the remaining tries there.
  for (int32_t tries = 0; w > 0 && tries < kMaxWordTries && state.WordCount < kMaxWords; ++tries) {
    std::u16string word = CutField(text, rule.WordStart, rule.WordEnd, FieldKind::kText, w);
    w = FindMarker(text, rule.WordStart, w);
    if (!word.empty() && !HoldsAngleBracket(word) && !IsKnownWord(word)) {
      const int32_t n = ++state.WordCount;
      word += kLineEnd;
      SetEntry(state.RelatedWords, n, std::move(word));
    }
  }
}

std::u16string CleanText(std::u16string_view text) {
  // One pass does the three steps: line breaks go, each "<" with everything
  // up to the nearest ">" goes (an unmatched "<" or ">" stays), and the
  // control codes 9..13 and 28 go; then spaces are trimmed at both ends.
  const size_t last_close = text.rfind(u'>');
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'<' && last_close != std::u16string_view::npos && last_close > i) {
      i = text.find(u'>', i + 1);
      continue;
    }
    if ((c >= 9 && c <= 13) || c == 28) continue;
    out.push_back(c);
  }
  const size_t first = out.find_first_not_of(u' ');
  if (first == std::u16string::npos) return std::u16string();
  const size_t last = out.find_last_not_of(u' ');
  return out.substr(first, last - first + 1);
}

std::u16string NormalizeUrl(std::u16string_view text) {
  std::u16string lower;
  lower.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    UChar32 c;
    U16_NEXT(text.data(), i, text.size(), c);
    c = u_tolower(c);
    // Simple case mapping keeps a character in its plane, so the length in
    // code units stays.
    if (U_IS_BMP(c)) {
      lower.push_back(static_cast<char16_t>(c));
    } else {
      lower.push_back(U16_LEAD(c));
      lower.push_back(U16_TRAIL(c));
    }
  }
  return ReplaceAll(ReplaceAll(std::move(lower), u"http://", u""), u"&amp;", u"&");
}

bool IsKnownWord(std::u16string_view word) {
  const ModuleState& state = State();
  for (int32_t i = 1; i <= state.WordCount; ++i) {
    std::u16string_view known = state.RelatedWords[static_cast<size_t>(i)];
    if (known.ends_with(kLineEnd)) known.remove_suffix(kLineEnd.size());
    if (known == word) return true;
  }
  return false;
}

}  // namespace varnex
