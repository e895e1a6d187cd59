// varnex search, run as the program: on a fresh machine the cache folder and
// its folders data and keyword need not be made by hand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/local_engine.h"
#include "tests/support/rule_database.h"
#include "tests/support/temp_dir.h"
#include "tests/support/varnex_program.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

TEST(SearchCommandTest, MakesTheCacheFoldersItNeeds) {
  varnex_test::TempDir folder;
  varnex_test::LocalEngine engine;
  engine.Serve("/a", {.body = varnex_test::ResultPage({{"http://a.example.com/", "Alpha", "about a"}}, {"more"})});
  varnex_test::RuleDatabase rules(folder.Join("rules.db"));
  rules.Add(varnex_test::PageRule(1, "web", "A", engine.Url("/a?q=[keyword]"), "utf-8"));

  const std::string cache = folder.Join("cache");
  auto done = varnex_test::RunVarnex({"search", "--db", rules.path(), "--cache", cache, "web", "fresh"}, folder);
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_THAT(done.out, HasSubstr("1 engines, 1 items, 1 related keywords"));
  EXPECT_TRUE(fs::is_directory(fs::path(cache) / "data"));
  EXPECT_TRUE(fs::is_directory(fs::path(cache) / "keyword"));

  // A cache folder whose parent is missing is an error, not a tree of
  // folders made on a typing mistake.
  auto refused = varnex_test::RunVarnex(
      {"search", "--db", rules.path(), "--cache", folder.Join("no/such/cache"), "web", "fresh"}, folder);
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err, HasSubstr("no/such/cache"));
}

}  // namespace
