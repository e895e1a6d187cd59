#include "web/admin_access.h"

#include <utility>
#include <vector>

#include "platform/text.h"

namespace web {

bool TokensEqual(std::string_view given, std::string_view expected) {
  if (expected.empty()) return false;
  // Every byte of the expected token is compared, even past the end of a
  // shorter given one, and the differences are gathered without branching.
  unsigned difference = given.size() == expected.size() ? 0u : 1u;
  for (size_t i = 0; i < expected.size(); ++i) {
    unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    difference |= g ^ static_cast<unsigned char>(expected[i]);
  }
  return difference == 0;
}

std::string BearerToken(std::string_view authorization) {
  constexpr std::string_view kScheme = "bearer ";
  if (authorization.size() <= kScheme.size() ||
      platform::AsciiLower(authorization.substr(0, kScheme.size())) != kScheme) {
    return "";
  }
  std::string_view token = authorization.substr(kScheme.size());
  while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
  while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
  return std::string(token);
}

OfferedToken OfferedTokenOf(const HttpRequest& request) {
  OfferedToken offered;
  const size_t question = request.target.find('?');
  if (question != std::string::npos) {
    std::vector<std::pair<std::string, std::string>> query;
    ParseUrlEncoded(std::string_view(request.target).substr(question + 1), query);
    for (const auto& [name, value] : query) {
      if (name == "token") {
        offered.in_address = true;
        offered.token = value;
        return offered;
      }
    }
  }
  offered.token = BearerToken(request.Header("Authorization"));
  // With no "token" in the query string, a parameter of that name comes
  // from a form's body.
  if (offered.token.empty() && request.method == "POST") offered.token = request.Param("token");
  return offered;
}

}  // namespace web
