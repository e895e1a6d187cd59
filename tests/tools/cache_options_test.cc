// The cache sweep options: --cache-max-bytes as bytes or as a share of the
// cache's disk, reckoned from the file system that holds the cache folder
// (or, before it is made, its nearest existing parent).
#include "tools/varnex/cache_options.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <string>
#include <vector>

#include "platform/error.h"
#include "tests/support/temp_dir.h"

namespace tools {
namespace {

varnex::PruneOptions Parse(const std::vector<std::string>& args) {
  static constexpr Option kCache[] = {{"--cache", "DIR", "the cache"}};
  return CacheSweepOptionsFrom(CommandLine(args, JoinOptions({kCache, kCacheSweepOptions})));
}

TEST(CacheOptionsTest, MaxBytesTakesBytesOrAShareOfTheDisk) {
  varnex_test::TempDir folder;
  struct statvfs figures {};
  ASSERT_EQ(::statvfs(folder.path().c_str(), &figures), 0);
  const uint64_t disk = static_cast<uint64_t>(figures.f_blocks) * figures.f_frsize;

  EXPECT_EQ(Parse({"--cache-max-bytes", "2M"}).max_bytes, 2u * 1024 * 1024);
  EXPECT_EQ(Parse({"--cache", folder.path().string(), "--cache-max-bytes", "25%"}).max_bytes, disk / 100 * 25);
  // A cache folder not made yet is on its parent's file system.
  EXPECT_EQ(Parse({"--cache", folder.Join("not/yet"), "--cache-max-bytes", "100%"}).max_bytes, disk / 100 * 100);
  for (const char* bad : {"0%", "101%", "x%", "%", "-5%"}) {
    EXPECT_THROW(Parse({"--cache", folder.path().string(), "--cache-max-bytes", bad}), platform::Error) << bad;
  }
}

}  // namespace
}  // namespace tools
