#include "web/result_link.h"

#include <gtest/gtest.h>

#include "platform/text.h"

namespace web {
namespace {

TEST(ResultLinkTest, OnlyHttpAndHttpsBecomeLinks) {
  struct Case {
    const char* url;
    const char* link;  // nullptr: no link
  };
  const Case cases[] = {
      {"www.example.com/a?b=1&c=2", "http://www.example.com/a?b=1&c=2"},  // scheme removed by the search
      {"https://secure.example.com/", "https://secure.example.com/"},
      {"HTTPS://Secure.example.com/", "HTTPS://Secure.example.com/"},
      {"localhost:8080/x", "http://localhost:8080/x"},                   // a port, not a scheme
      {"example.com:80", "http://example.com:80"},
      {"//cdn.example.com/x", "http://cdn.example.com/x"},
      {"  www.example.com  ", "http://www.example.com"},
      {"javascript:alert(1)", nullptr},
      {"JavaScript:alert(1)", nullptr},
      {"data:text/html,<script>", nullptr},
      {"vbscript:msgbox", nullptr},
      {"ftp://files.example.com/", nullptr},
      {"mailto:someone@example.com", nullptr},
      {"https://", nullptr},
      {"", nullptr},
      {" \t ", nullptr},
      // Browsers drop surrounding blanks and inner tabs: a scheme hidden that
      // way is no link, or at worst an http one.
      {" javascript:alert(1)", nullptr},
      {"java\tscript:alert(1)", "http://java\tscript:alert(1)"},
  };
  for (const Case& c : cases) {
    auto link = LinkForCachedUrl(platform::Utf8ToUtf16(c.url));
    if (c.link == nullptr) {
      EXPECT_FALSE(link.has_value()) << c.url;
    } else {
      ASSERT_TRUE(link.has_value()) << c.url;
      EXPECT_EQ(platform::Utf16ToUtf8(*link), c.link) << c.url;
    }
  }
}

}  // namespace
}  // namespace web
