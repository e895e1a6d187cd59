// The CSV form of a search answer, for /api/search?format=csv (RFC 4180):
// a header line "rank,title,summary,url,link,engines", then one line per
// result, lines ended by CR LF. A field that holds a comma, a quote, CR or
// LF is quoted, its quotes doubled. Engine text is untrusted and a sheet
// program runs a cell that begins with = + - @ (or tab, CR) as a formula,
// so such a cell gets a leading apostrophe ("=1+1" gives "'=1+1"), which
// the program shows as text. "engines" lists "NAME POSITION" pairs joined by
// ", ". UTF-8 output without a byte-order mark. Pure function: thread-safe.
#ifndef VARNEX_WEB_ANSWER_CSV_H_
#define VARNEX_WEB_ANSWER_CSV_H_

#include <string>
#include <string_view>

#include "web/search_answer.h"

namespace web {

inline constexpr char kCsvContentType[] = "text/csv; charset=utf-8; header=present";

std::string AnswerToCsv(const SearchAnswer& answer);

// One cell as above: defused, then quoted when it must be.
void AppendCsvField(std::string& out, std::string_view text);

}  // namespace web

#endif  // VARNEX_WEB_ANSWER_CSV_H_
