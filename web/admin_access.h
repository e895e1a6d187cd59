// The admin token of the rule-tester pages. The pages are off unless the
// server was given a token; then a request must carry it, as an HTTP bearer
// token ("Authorization: Bearer TOKEN") or as the form field "token".
// Comparison takes the same time whatever the first differing byte. Pure
// functions: thread-safe.
#ifndef VARNEX_WEB_ADMIN_ACCESS_H_
#define VARNEX_WEB_ADMIN_ACCESS_H_

#include <string>
#include <string_view>

namespace web {

// True when `given` equals `expected`; the time depends only on the lengths.
bool TokensEqual(std::string_view given, std::string_view expected);

// The token of an Authorization header "Bearer TOKEN" (the scheme's case
// ignored), or "" when the header is not of that form.
std::string BearerToken(std::string_view authorization);

}  // namespace web

#endif  // VARNEX_WEB_ADMIN_ACCESS_H_
