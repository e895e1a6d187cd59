// The search page: the form (a Sort chosen from the Sorts that have enabled
// rules, and the search text) and, after a search, its answer: each item's
// title as a link, its summary, its URL and the engines that returned it
// with its position on each; the number of results and the time the answer
// took; related keywords as links to new searches; the
// index words of the search text; one quiet line naming the engines that
// failed the search, when its engines are known. Every text is escaped; only http(s) URLs
// become links. Pure function: thread-safe.
#ifndef VARNEX_WEB_SEARCH_PAGE_H_
#define VARNEX_WEB_SEARCH_PAGE_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/language.h"
#include "web/search_answer.h"

namespace web {

struct SearchForm {
  std::vector<std::u16string> sorts;  // the choices, in order
  std::u16string sort;                // the chosen one (added to the choices if missing)
  std::u16string query;
};

// The page with the form, then `answer` when there is one, or `message`
// (plain text: a rejected request, a failure) when it is not empty; `took`
// is the time from the request to its answer, shown with the results.
std::string RenderSearchPage(Language language, const SearchForm& form,
                             const SearchAnswer* answer, std::string_view message = {},
                             std::optional<std::chrono::milliseconds> took = std::nullopt);

// The address of a search for `sort` and `query`: "/search?sort=...&q=...".
std::string SearchAddress(std::u16string_view sort, std::u16string_view query);

}  // namespace web

#endif  // VARNEX_WEB_SEARCH_PAGE_H_
