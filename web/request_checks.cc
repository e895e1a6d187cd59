/*
 * Checks a search request's Sort and query, returning the first problem found in a fixed order:
 * query first, then Sort. A request with both an empty query and a bad Sort reports only
 * kEmptyQuery. Lengths are counted in code points, not UTF-16 units.
 */
#include "web/request_checks.h"

#include "platform/line_format.h"

namespace web {
namespace {

bool IsWhiteSpace(char16_t c) {
  // The range tab to CR covers tab, LF, VT, FF and CR. The rest are Unicode spaces plus the byte
  // order mark 0xFEFF.
  return c == u' ' || (c >= u'\t' && c <= u'\r') || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

bool HasAnyOf(std::u16string_view text, std::u16string_view characters) {
  return text.find_first_of(characters) != std::u16string_view::npos;
}

}  // namespace

size_t CharacterCount(std::u16string_view text) {
  size_t count = 0;
  for (char16_t c : text) {
    // Example: "a" followed by an emoji is three units (0x61, 0xD83D, 0xDE00) and counts as 2. A
    // lone low surrogate is not counted either.
    if (c < 0xDC00 || c > 0xDFFF) ++count;  // a low surrogate belongs to the unit before
  }
  return count;
}

std::u16string TrimQuery(std::u16string_view query) {
  while (!query.empty() && IsWhiteSpace(query.front())) query.remove_prefix(1);
  while (!query.empty() && IsWhiteSpace(query.back())) query.remove_suffix(1);
  return std::u16string(query);
}

RequestProblem CheckSearchRequest(std::u16string_view sort, std::u16string_view query) {
  // The explicit length keeps the NUL in the view; without it the literal would end before the
  // NUL.
  static constexpr std::u16string_view kControl(u"\r\n\0", 3);
  static constexpr std::u16string_view kSortForbidden(u"\r\n\0/\\", 5);
  if (query.empty()) return RequestProblem::kEmptyQuery;
  if (CharacterCount(query) > kMaxQueryLength) return RequestProblem::kQueryTooLong;
  if (HasAnyOf(query, kControl)) return RequestProblem::kQueryHasControlCharacter;
  if (sort.empty()) return RequestProblem::kEmptySort;
  if (CharacterCount(sort) > kMaxSortLength) return RequestProblem::kSortTooLong;
  // The line format's field separator may appear nowhere in the Sort, because it would split the
  // queue line.
  if (HasAnyOf(sort, kSortForbidden) ||
      sort.find(platform::kFieldSeparator) != std::u16string_view::npos) {
    return RequestProblem::kSortHasForbiddenText;
  }
  return RequestProblem::kNone;
}

std::string DescribeProblem(RequestProblem problem) {
  switch (problem) {
    case RequestProblem::kNone: return "";
    case RequestProblem::kEmptyQuery: return "the query is empty";
    case RequestProblem::kQueryTooLong:
      return "the query is longer than " + std::to_string(kMaxQueryLength) + " characters";
    case RequestProblem::kQueryHasControlCharacter:
      return "the query holds a line break or a NUL character";
    case RequestProblem::kEmptySort: return "the sort is empty";
    case RequestProblem::kSortTooLong:
      return "the sort is longer than " + std::to_string(kMaxSortLength) + " characters";
    case RequestProblem::kSortHasForbiddenText:
      return "the sort holds a character it may not hold: {k}, CR, LF, NUL, / or \\";
    case RequestProblem::kUnknownSort: return "no enabled rule has this sort";
  }
  // Reached only by a value outside the listed enumerators.
  return "";
}

}  // namespace web
