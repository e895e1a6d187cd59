#include "results/page_fields.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <string>

#include "platform/error.h"

namespace varnex {
namespace {

// A field is taken only if its end marker begins less than this many units
// after its start marker begins.
constexpr int32_t kMaxFieldSpan = 255;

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

// `field` cleaned as `kind` asks, without the cache files' field separator
// "{k}" and without CR and LF, which would split a cache line: a removal that
// makes a new separator ("{{k}k}") is repeated, and a text field is cleaned
// again (trimmed) after it.
std::u16string CleanField(std::u16string_view raw, FieldKind kind) {
  static constexpr std::u16string_view kSeparator = u"{k}";
  std::u16string field = kind == FieldKind::kUrl ? NormalizeUrl(raw) : CleanText(raw);
  if (kind == FieldKind::kUrl) std::erase_if(field, [](char16_t c) { return c == u'\r' || c == u'\n'; });
  while (field.find(kSeparator) != std::u16string::npos) {
    field = ReplaceAll(std::move(field), kSeparator, u"");
    if (kind == FieldKind::kText) field = CleanText(field);
  }
  return field;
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
  std::u16string field = CleanField(raw, kind);
  if (!field.empty()) position = e;
  return field;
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

}  // namespace varnex
