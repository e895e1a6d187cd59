#include "web/admin_access.h"

#include <gtest/gtest.h>

#include <string>

namespace web {
namespace {

TEST(AdminAccessTest, ComparesWholeTokens) {
  EXPECT_TRUE(TokensEqual("s3cret-token", "s3cret-token"));
  EXPECT_FALSE(TokensEqual("s3cret-tokeN", "s3cret-token"));
  EXPECT_FALSE(TokensEqual("s3cret", "s3cret-token"));        // a prefix
  EXPECT_FALSE(TokensEqual("s3cret-token-and", "s3cret-token"));
  EXPECT_FALSE(TokensEqual("", "s3cret-token"));
  EXPECT_FALSE(TokensEqual("", ""));                            // no token set: nothing matches
  EXPECT_FALSE(TokensEqual(std::string("s3cret-token\0", 13), "s3cret-token"));
}

TEST(AdminAccessTest, ReadsBearerTokens) {
  EXPECT_EQ(BearerToken("Bearer abc"), "abc");
  EXPECT_EQ(BearerToken("bearer   abc  "), "abc");
  EXPECT_EQ(BearerToken("Basic YWJj"), "");
  EXPECT_EQ(BearerToken("Bearer"), "");
  EXPECT_EQ(BearerToken(""), "");
}

// The token comes from the Authorization header or a POSTed form; one in the
// query string marks the request, whatever else it carries.
TEST(AdminAccessTest, FindsTheOfferedTokenAndWhereItCameFrom) {
  struct Case {
    const char* name;
    std::string method;
    std::string target;
    std::string authorization;
    std::string form;  // a POSTed form body
    std::string token;
    bool in_address;
  };
  const Case cases[] = {
      {"nothing", "GET", "/admin/test?id=1", "", "", "", false},
      {"bearer", "GET", "/admin/test?id=1", "Bearer abc", "", "abc", false},
      {"posted form", "POST", "/admin/test", "", "id=1&token=a%2Bb", "a+b", false},
      {"bearer before form", "POST", "/admin/test", "Bearer abc", "token=def", "abc", false},
      {"query", "GET", "/admin/test?id=1&token=abc", "", "", "abc", true},
      {"empty token in query", "GET", "/admin/test?token=", "", "", "", true},
      {"query beside a bearer", "GET", "/admin/test?token=abc", "Bearer abc", "", "abc", true},
      {"query of a POST", "POST", "/admin/test?token=abc", "", "token=abc", "abc", true},
      {"other field", "GET", "/admin/test?tokens=abc", "", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request;
    request.method = c.method;
    request.target = c.target;
    request.path = c.target.substr(0, c.target.find('?'));
    if (!c.authorization.empty()) request.headers.emplace_back("Authorization", c.authorization);
    // As the HTTP server fills them: the query string's fields, then the form's.
    if (c.target.find('?') != std::string::npos) {
      ParseUrlEncoded(c.target.substr(c.target.find('?') + 1), request.params);
    }
    ParseUrlEncoded(c.form, request.params);
    OfferedToken offered = OfferedTokenOf(request);
    EXPECT_EQ(offered.token, c.token);
    EXPECT_EQ(offered.in_address, c.in_address);
  }
}

}  // namespace
}  // namespace web
