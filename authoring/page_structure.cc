/*
 * Builds a flat element tree of an HTML page in one left-to-right scan, recording offsets into the
 * page, and splits a stretch of the page into text runs between non-inline tags. ReadPageStructure
 * keeps a stack of open element indices; each element stores its parent's index, and
 * ElementSignature walks those parent links. Comments, "<!" and "<?" constructs, and script and
 * style bodies are skipped, a closing tag with no open match is ignored, and void tags never open.
 * ReadTag serves both the tree and TextSegments, so both read tags the same way.
 */
#include "authoring/page_structure.h"

#include <algorithm>

namespace varnex {
namespace {

// These are never pushed on the open stack, so their close and end stay at the end of their tag.
constexpr std::u16string_view kVoidTags[] = {u"br",    u"img",   u"input",  u"meta", u"link",
                                             u"hr",    u"wbr",   u"area",   u"base", u"col",
                                             u"embed", u"param", u"source", u"track"};
// In TextSegments these neither end a segment nor start one.
constexpr std::u16string_view kInlineTags[] = {u"em",   u"b",    u"strong", u"i",     u"u",
                                               u"font", u"span", u"mark",   u"small", u"big",
                                               u"sup",  u"sub",  u"abbr",   u"code"};

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool IsSpace(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f';
}

bool IsNameChar(char16_t c) {
  return !IsSpace(c) && c != u'>' && c != u'/' && c != u'=' && c != u'<';
}

// `lower` must already be lowercase; only the page side is lowered.
bool StartsWithLower(std::u16string_view page, size_t at, std::u16string_view lower) {
  if (at + lower.size() > page.size()) return false;
  for (size_t i = 0; i < lower.size(); ++i) {
    if (Lower(page[at + i]) != lower[i]) return false;
  }
  return true;
}

// The index behind the next case-blind occurrence of `lower` from `from`,
// or the page's end.
size_t SkipPast(std::u16string_view page, size_t from, std::u16string_view lower) {
  // A naive scan; it returns page.size() when nothing is found.
  for (size_t i = from; i + lower.size() <= page.size(); ++i) {
    if (StartsWithLower(page, i, lower)) return i + lower.size();
  }
  return page.size();
}

struct Tag {
  bool closing = false;
  std::u16string name;
  std::u16string klass;
  size_t href_start = 0, href_end = 0;
  bool has_href = false;
  size_t end = 0;  // behind ">"
};

// Reads the tag whose "<" is at `at`; false when it is none (then "<" is text).
bool ReadTag(std::u16string_view page, size_t at, Tag& tag) {
  size_t i = at + 1;
  if (i < page.size() && page[i] == u'/') {
    tag.closing = true;
    ++i;
  }
  if (i >= page.size() ||
      !((page[i] >= u'a' && page[i] <= u'z') || (page[i] >= u'A' && page[i] <= u'Z'))) {
    return false;
  }
  while (i < page.size() && IsNameChar(page[i])) tag.name.push_back(Lower(page[i++]));
  // Attributes: name, and a value quoted or not.
  while (i < page.size() && page[i] != u'>') {
    if (IsSpace(page[i]) || page[i] == u'/') {
      ++i;
      continue;
    }
    std::u16string attribute;
    while (i < page.size() && IsNameChar(page[i])) attribute.push_back(Lower(page[i++]));
    if (attribute.empty()) {  // a stray character
      ++i;
      continue;
    }
    while (i < page.size() && IsSpace(page[i])) ++i;
    // An attribute with no '=' has no value; the scan moves on.
    if (i >= page.size() || page[i] != u'=') continue;
    ++i;
    while (i < page.size() && IsSpace(page[i])) ++i;
    size_t value_start = i, value_end = i;
    if (i < page.size() && (page[i] == u'"' || page[i] == u'\'')) {
      const char16_t quote = page[i];
      value_start = i + 1;
      value_end = page.find(quote, value_start);
      if (value_end == std::u16string_view::npos) return false;
      i = value_end + 1;
    } else {
      while (i < page.size() && !IsSpace(page[i]) && page[i] != u'>') ++i;
      value_end = i;
    }
    if (attribute == u"class")
      tag.klass = std::u16string(page.substr(value_start, value_end - value_start));
    if (attribute == u"href") {
      tag.has_href = true;
      tag.href_start = value_start;
      tag.href_end = value_end;
    }
  }
  if (i >= page.size()) return false;
  tag.end = i + 1;
  return true;
}

}  // namespace

bool IsInlineTag(std::u16string_view name) {
  return std::find(std::begin(kInlineTags), std::end(kInlineTags), name) != std::end(kInlineTags);
}

PageStructure ReadPageStructure(std::u16string_view page) {
  PageStructure structure;
  std::vector<int> open;
  auto end_element = [&](int index, size_t close, size_t end) {
    structure.elements[index].close = close;
    structure.elements[index].end = end;
  };
  size_t i = 0;
  while ((i = page.find(u'<', i)) != std::u16string_view::npos) {
    if (StartsWithLower(page, i, u"<!--")) {
      i = SkipPast(page, i + 4, u"-->");
      continue;
    }
    // Skips everything up to the next '>'.
    if (i + 1 < page.size() && (page[i + 1] == u'!' || page[i + 1] == u'?')) {
      i = SkipPast(page, i + 1, u">");
      continue;
    }
    Tag tag;
    if (!ReadTag(page, i, tag)) {
      // Not a tag, so the '<' stays text and the scan moves one character on.
      ++i;
      continue;
    }
    if (tag.closing) {
      // A closing tag ends the nearest open element with the same name. Elements opened inside it
      // get close == end == the closing tag's start.
      auto match = std::find_if(open.rbegin(), open.rend(), [&](int index) {
        return structure.elements[index].name == tag.name;
      });
      if (match != open.rend()) {
        // Elements left open inside it end where it ends.
        while (open.back() != *match) {
          end_element(open.back(), i, i);
          open.pop_back();
        }
        end_element(open.back(), i, tag.end);
        open.pop_back();
      }
      i = tag.end;
      continue;
    }
    PageElement element;
    element.name = tag.name;
    element.klass = tag.klass;
    element.start = i;
    element.tag_end = tag.end;
    // Close and end start at the tag's end; void and script elements keep these values until set
    // below or at the page's end.
    element.close = element.end = tag.end;
    element.parent = open.empty() ? -1 : open.back();
    element.has_href = tag.has_href;
    element.href_start = tag.href_start;
    element.href_end = tag.href_end;
    structure.elements.push_back(std::move(element));
    const int index = static_cast<int>(structure.elements.size()) - 1;
    i = tag.end;
    if (tag.name == u"script" || tag.name == u"style") {
      // The body is skipped to the first case-blind "</script" or "</style"; close_start is where
      // that token starts (8 or 7 characters back), or the page's end when the token is missing.
      // end lies behind the next '>'. The element is never pushed.
      const size_t close = SkipPast(page, i, tag.name == u"script" ? u"</script" : u"</style");
      const size_t close_start =
          close == page.size() ? close : close - (tag.name == u"script" ? 8 : 7);
      i = SkipPast(page, close, u">");
      end_element(index, close_start, i);
      continue;
    }
    if (std::find(std::begin(kVoidTags), std::end(kVoidTags), tag.name) != std::end(kVoidTags))
      continue;
    open.push_back(index);
  }
  // Elements still open when the page ends close and end at page.size().
  for (int index : open) end_element(index, page.size(), page.size());
  return structure;
}

std::vector<TextSegment> TextSegments(std::u16string_view page, size_t from, size_t to) {
  std::vector<TextSegment> segments;
  // The first segment's opener is empty; each later one is named by the tag that began it, as
  // "name.class" or "/name.class" for a closing tag.
  TextSegment current{from, from, u""};
  bool has_text = false;
  auto finish = [&](size_t at) {
    current.end = at;
    // A segment holding only blanks is dropped.
    if (has_text) segments.push_back(current);
    has_text = false;
  };
  size_t i = from;
  while (i < to) {
    if (page[i] != u'<') {
      if (!IsSpace(page[i])) has_text = true;
      ++i;
      continue;
    }
    if (StartsWithLower(page, i, u"<!--")) {
      i = std::min(SkipPast(page, i + 4, u"-->"), to);
      continue;
    }
    Tag tag;
    // A tag that ends past `to`, or a '<' that is no tag, counts as text.
    if (!ReadTag(page, i, tag) || tag.end > to) {
      has_text = true;
      ++i;
      continue;
    }
    if (!IsInlineTag(tag.name)) {
      finish(i);
      current =
          TextSegment{tag.end, tag.end, (tag.closing ? u"/" : u"") + tag.name + u"." + tag.klass};
    }
    i = tag.end;
  }
  finish(to);
  return segments;
}

std::u16string ElementSignature(const PageStructure& structure, int element, int depth) {
  std::u16string signature;
  // The element and up to `depth` ancestors, innermost first. A link with no class, in <h3
  // class="r"> inside <div class="g">, gives "a./h3.r/div.g/" at depth 2.
  for (int index = element, level = 0; index >= 0 && level <= depth;
       index = structure.elements[index].parent, ++level) {
    const PageElement& e = structure.elements[index];
    signature += e.name + u"." + e.klass + u"/";
  }
  return signature;
}

}  // namespace varnex
