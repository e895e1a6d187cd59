#include "web/admin_access.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace web
