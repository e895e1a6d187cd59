// The admin token of the rule-tester pages. The pages are off unless the
// server was given a token; then a request must carry it, as an HTTP bearer
// token ("Authorization: Bearer TOKEN") or as the field "token" of a form
// sent with POST. A token in the address's query string is refused, right
// or wrong: addresses end up in browser histories and proxy logs.
// Comparison takes the same time whatever the first differing byte. Pure
// functions: thread-safe.
#ifndef VARNEX_WEB_ADMIN_ACCESS_H_
#define VARNEX_WEB_ADMIN_ACCESS_H_

#include <string>
#include <string_view>

#include "web/http_message.h"

namespace web {

// True when `given` equals `expected`; the time depends only on the lengths.
bool TokensEqual(std::string_view given, std::string_view expected);

// The token of an Authorization header "Bearer TOKEN" (the scheme's case
// ignored), or "" when the header is not of that form.
std::string BearerToken(std::string_view authorization);

// The token a request offers, and whether it came where a token may not.
struct OfferedToken {
  std::string token;        // "" when none was offered
  bool in_address = false;  // the query string holds a "token" field
};
OfferedToken OfferedTokenOf(const HttpRequest& request);

}  // namespace web

#endif  // VARNEX_WEB_ADMIN_ACCESS_H_
