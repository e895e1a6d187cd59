#include "platform/error.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace platform {
namespace {

// Every kind of exception a worker or the server may catch reads as one line
// that says where it came from.
TEST(ErrorTest, DescribeExceptionNamesEachKind) {
  const Error own(kDatabaseError, "Catalogue", "gone");
  const std::filesystem::filesystem_error file_system(
      "cannot open", std::filesystem::path("/x"), std::make_error_code(std::errc::permission_denied));
  const std::runtime_error other("boom");
  EXPECT_EQ(DescribeException(own), "Catalogue (1001): gone");
  EXPECT_EQ(DescribeException(file_system), file_system.what());
  EXPECT_EQ(DescribeException(other), "internal error: boom");

  EXPECT_EQ(DescribeException(std::make_exception_ptr(own)), "Catalogue (1001): gone");
  EXPECT_EQ(DescribeException(std::make_exception_ptr(other)), "internal error: boom");
  EXPECT_EQ(DescribeException(std::make_exception_ptr(42)), "unknown error");
  EXPECT_EQ(DescribeException(std::exception_ptr()), "no error");
}

}  // namespace
}  // namespace platform
