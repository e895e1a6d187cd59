// A light reading of an HTML result page for the marker suggester: the
// elements with their places in the text, the links with their targets and
// texts. It is not an HTML parser and builds no tree of the document: tags
// are found by "<", elements nest by a stack that a closing tag pops to its
// own name, and comments, scripts and styles are stepped over. Every place
// is an index into the page text (0-based, UTF-16 code units), so that what
// is found here can be cut back out of the page by literal markers.
//
// Pure functions over their arguments: thread-safe.
#ifndef VARNEX_AUTHORING_PAGE_STRUCTURE_H_
#define VARNEX_AUTHORING_PAGE_STRUCTURE_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace varnex {

struct PageElement {
  std::u16string name;    // lower case
  std::u16string klass;   // the class attribute, "" when none
  size_t start = 0;       // of "<"
  size_t tag_end = 0;     // behind the start tag's ">"
  size_t close = 0;       // of the closing tag's "<" (or where the element was ended)
  size_t end = 0;         // behind the closing tag
  int parent = -1;        // index of the enclosing element, -1 at the top
  size_t href_start = 0;  // the href value of a link, [href_start, href_end)
  size_t href_end = 0;
  bool has_href = false;
};

struct PageStructure {
  std::vector<PageElement> elements;  // in the order their start tags stand
};

// Reads `page`. Never fails: whatever is not a tag is text.
PageStructure ReadPageStructure(std::u16string_view page);

// Whether a tag of this name (lower case) is one that text flows through
// (em, b, strong, i, u, font, span, mark, small, big, sup, sub, abbr, code).
bool IsInlineTag(std::u16string_view name);

// A stretch of text between two tags that break it (every tag but the
// inline ones), [start, end) in the page, and the tag that opened it: its
// name and class, with "/" before the name of a closing tag ("" at `from`).
struct TextSegment {
  size_t start = 0;
  size_t end = 0;
  std::u16string opener;
};

// The segments of page[from, to) whose text is more than blanks.
std::vector<TextSegment> TextSegments(std::u16string_view page, size_t from, size_t to);

// The signature of an element and its nearest `depth` ancestors: their
// names and classes, from the element up.
std::u16string ElementSignature(const PageStructure& structure, int element, int depth);

}  // namespace varnex

#endif  // VARNEX_AUTHORING_PAGE_STRUCTURE_H_
