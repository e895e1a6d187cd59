// Pruning the search cache: by age and by size, only the files the cache
// writer names, never through a symbolic link; and the sweeper that prunes
// at start and then on its own thread.
#include "results/cache_prune.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/text.h"
#include "results/cache_sweeper.h"
#include "tests/support/temp_dir.h"

namespace varnex {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;
using std::chrono::system_clock;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Property;
using ::testing::Throws;
using ::testing::UnorderedElementsAreArray;

// A file to lay out below the cache root: its path, age and size.
struct FileSpec {
  std::string path;
  seconds age;
  size_t size = 10;
};

class CachePruneTest : public ::testing::Test {
 protected:
  CachePruneTest() {
    fs::create_directories(root_ / "data");
    fs::create_directories(root_ / "keyword");
  }

  // Writes `file` below `base` with its modification time `file.age`
  // before now_.
  void Lay(const FileSpec& file, const fs::path& base) {
    const fs::path path = base / file.path;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(file.size, 'x');
    SetAge(path, file.age);
  }
  void Lay(const std::vector<FileSpec>& files) {
    for (const FileSpec& file : files) Lay(file, root_);
  }

  void SetAge(const fs::path& path, seconds age) {
    const auto when = std::chrono::duration_cast<std::chrono::nanoseconds>((now_ - age).time_since_epoch());
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(when.count() / 1000000000);
    times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(when.count() % 1000000000);
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  }

  PruneReport Prune(const PruneOptions& options) {
    return PruneCache(platform::Utf8ToUtf16(root_.string()), options, now_);
  }

  // The files and links below `folder`, relative to it.
  static std::vector<std::string> FilesBelow(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_directory() || entry.is_symlink()) names.push_back(fs::relative(entry.path(), folder).string());
    }
    return names;
  }

  varnex_test::TempDir folder_;
  const fs::path root_ = folder_.path() / "cache";
  const system_clock::time_point now_ = system_clock::now();
};

TEST_F(CachePruneTest, RemovesByAgeThenOldestBeyondTheSize) {
  // Result and keyword files, in keyword folders and right in data and
  // keyword (a keyword with an empty folder name).
  const std::vector<FileSpec> files = {
      {"data/z/web_D6D0B9FA.cah", hours(50), 100},
      {"keyword/z/D6D0B9FA.cah", hours(50), 20},
      {"data/m/news_006D00700033.cah", hours(3), 100},
      {"data/web_B1B1.cah", hours(2), 100},
      {"keyword/B1B1.cah", hours(1), 20},
      {"data/中/my_sort_D6D0.cah", minutes(1), 100},
  };
  struct Case {
    const char* name;
    PruneOptions options;
    std::vector<std::string> kept;
    PruneReport report;  // files and bytes removed, and kept
  };
  const Case cases[] = {
      {"nothing is old enough", {.older_than = hours(100)},
       {"data/z/web_D6D0B9FA.cah", "keyword/z/D6D0B9FA.cah", "data/m/news_006D00700033.cah",
        "data/web_B1B1.cah", "keyword/B1B1.cah", "data/中/my_sort_D6D0.cah"},
       {.files = 0, .bytes = 0, .kept_files = 6, .kept_bytes = 440}},
      {"older than a day", {.older_than = hours(24)},
       {"data/m/news_006D00700033.cah", "data/web_B1B1.cah", "keyword/B1B1.cah", "data/中/my_sort_D6D0.cah"},
       {.files = 2, .bytes = 120, .kept_files = 4, .kept_bytes = 320}},
      {"older than 90 minutes", {.older_than = minutes(90)},
       {"keyword/B1B1.cah", "data/中/my_sort_D6D0.cah"},
       {.files = 4, .bytes = 320, .kept_files = 2, .kept_bytes = 120}},
      {"age, then the oldest until 220 bytes fit", {.older_than = hours(24), .max_bytes = 220},
       {"data/web_B1B1.cah", "keyword/B1B1.cah", "data/中/my_sort_D6D0.cah"},
       {.files = 3, .bytes = 220, .kept_files = 3, .kept_bytes = 220}},
      {"exactly at the size limit", {.older_than = hours(100), .max_bytes = 440},
       {"data/z/web_D6D0B9FA.cah", "keyword/z/D6D0B9FA.cah", "data/m/news_006D00700033.cah",
        "data/web_B1B1.cah", "keyword/B1B1.cah", "data/中/my_sort_D6D0.cah"},
       {.files = 0, .bytes = 0, .kept_files = 6, .kept_bytes = 440}},
      {"a size limit of nothing", {.older_than = hours(100), .max_bytes = 0},
       {}, {.files = 6, .bytes = 440, .kept_files = 0, .kept_bytes = 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::create_directories(root_ / "data");
    Lay(files);
    const PruneReport report = Prune(c.options);
    EXPECT_THAT(FilesBelow(root_), UnorderedElementsAreArray(c.kept));
    EXPECT_EQ(report.files, c.report.files);
    EXPECT_EQ(report.bytes, c.report.bytes);
    EXPECT_EQ(report.kept_files, c.report.kept_files);
    EXPECT_EQ(report.kept_bytes, c.report.kept_bytes);
  }
}

TEST_F(CachePruneTest, LeavesEveryOtherFileAlone) {
  // Old, and each a name the cache writer does not give, or not where it
  // puts it.
  const std::vector<std::string> foreign = {
      "data/z/notes.txt",
      "data/z/web_d6d0b9fa.cah",     // lower-case key
      "data/z/web_D6D0B9FA.cah.bak",
      "data/z/D6D0B9FA.cah",         // a result file needs SORT_
      "data/z/web_.cah",
      "keyword/z/web_D6D0B9FA.cah",  // a keyword file has no SORT_
      "data/backup/web_D6D0.cah",    // not a one-character folder
      "data/z/deeper/web_D6D0.cah",  // two levels down
      "web_D6D0.cah",                // in the cache root itself
      "other/D6D0.cah",
      "data/z/.notes.txt.tmp-0123456789abcdef",  // a temporary of another file
      "data/z/.web_D6D0.cah.tmp-0123",           // not a temporary name
  };
  for (const std::string& path : foreign) Lay({path, hours(1000)}, root_);
  const PruneReport report = Prune({.older_than = seconds(0), .max_bytes = 0});
  EXPECT_THAT(FilesBelow(root_), UnorderedElementsAreArray(foreign));
  EXPECT_EQ(report.files + report.temporary_files, 0u);
}

TEST_F(CachePruneTest, NeverFollowsALink) {
  // Cache-like files outside the cache, reached through links to a folder
  // and to a file; and keyword itself a link.
  varnex_test::TempDir outside;
  Lay({"z/web_D6D0.cah", hours(1000)}, outside.path());
  Lay({"D6D0.cah", hours(1000)}, outside.path());
  fs::create_directory_symlink(outside.path() / "z", root_ / "data/y");
  fs::create_directories(root_ / "data/z");
  fs::create_symlink(outside.path() / "z/web_D6D0.cah", root_ / "data/z/web_AAAA.cah");
  fs::remove(root_ / "keyword");
  fs::create_directory_symlink(outside.path(), root_ / "keyword");
  Lay({{"data/z/web_BBBB.cah", hours(1000)}});

  const PruneReport report = Prune({.older_than = seconds(0), .max_bytes = 0});
  EXPECT_EQ(report.files, 1u);  // data/z/web_BBBB.cah alone
  EXPECT_THAT(FilesBelow(outside.path()), UnorderedElementsAreArray({"z/web_D6D0.cah", "D6D0.cah"}));
  EXPECT_TRUE(fs::is_symlink(root_ / "data/z/web_AAAA.cah"));
  EXPECT_TRUE(fs::is_symlink(root_ / "data/y"));
}

TEST_F(CachePruneTest, RemovesOnlyOldLeftoverTemporaryFiles) {
  Lay({{"data/z/.web_D6D0.cah.tmp-0123456789abcdef", minutes(5), 7},
       {"keyword/.D6D0.cah.tmp-fedcba9876543210", hours(30), 3},
       {"data/z/.web_D6D0.cah.tmp-00000000000000ff", seconds(10), 7}});  // a writer may be at work
  // No age or size limit: temporary files only.
  const PruneReport report = Prune({});
  EXPECT_THAT(FilesBelow(root_), ElementsAre("data/z/.web_D6D0.cah.tmp-00000000000000ff"));
  EXPECT_EQ(report.temporary_files, 2u);
  EXPECT_EQ(report.temporary_bytes, 10u);
  EXPECT_EQ(report.files, 0u);
  EXPECT_EQ(DescribePrune(report),
            "removed 0 cache files (0 bytes) and 2 temporary files (10 bytes); 0 cache files (0 bytes) kept");
}

TEST_F(CachePruneTest, NamesAMissingOrForeignFolder) {
  struct Case {
    const char* name;
    fs::path root;
    int number;
  };
  std::ofstream(folder_.path() / "file") << "x";
  const Case cases[] = {
      {"missing", folder_.path() / "missing", platform::kFileNotFound},
      {"a file", folder_.path() / "file", platform::kPathNotFound},
      {"no data or keyword", folder_.path(), platform::kPathNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT([&] { PruneCache(platform::Utf8ToUtf16(c.root.string()), {.older_than = seconds(0)}); },
                Throws<platform::Error>(AllOf(Property(&platform::Error::number, c.number),
                                              Property(&platform::Error::description, HasSubstr(c.root.string())))));
  }
}

TEST_F(CachePruneTest, SweeperPrunesAtStartAndStopsWhenItGoes) {
  Lay({{"data/z/.web_D6D0.cah.tmp-0123456789abcdef", hours(1)},
       {"data/z/web_D6D0.cah", hours(50)},
       {"data/z/web_E0E0.cah", seconds(1)}});
  std::vector<std::string> lines;
  {
    CacheSweeper sweeper(platform::Utf8ToUtf16(root_.string()), {.older_than = hours(1)},
                         [&](const std::string& line) { lines.push_back(line); });
    // The first sweep is over before the constructor returns.
    EXPECT_THAT(FilesBelow(root_), ElementsAre("data/z/web_E0E0.cah"));
  }  // joins its thread, which waits for the next interval
  EXPECT_THAT(lines, ElementsAre(HasSubstr("removed 1 cache file (10 bytes) and 1 temporary file")));

  // Without limits: only the temporary files, and no thread.
  Lay({{"data/z/.web_D6D0.cah.tmp-0123456789abcdef", hours(1)}, {"data/z/web_D6D0.cah", hours(50)}});
  CacheSweeper{platform::Utf8ToUtf16(root_.string()), {}, [](const std::string&) {}};
  EXPECT_THAT(FilesBelow(root_), UnorderedElementsAreArray({"data/z/web_D6D0.cah", "data/z/web_E0E0.cah"}));

  // A failed sweep is reported, not raised.
  lines.clear();
  CacheSweeper{platform::Utf8ToUtf16((folder_.path() / "missing").string()), {.older_than = hours(1)},
               [&](const std::string& line) { lines.push_back(line); }};
  EXPECT_THAT(lines, ElementsAre(HasSubstr("cache sweep failed: PruneCache (53): cannot open the cache folder")));
}

TEST(SweepIntervalTest, ATenthOfTheAgeWithinAMinuteAndAnHour) {
  EXPECT_EQ(SweepInterval({.older_than = hours(1)}), minutes(6));
  EXPECT_EQ(SweepInterval({.older_than = minutes(2)}), minutes(1));
  EXPECT_EQ(SweepInterval({.older_than = hours(24 * 7)}), hours(1));
  EXPECT_EQ(SweepInterval({.max_bytes = 1000}), minutes(10));
}

}  // namespace
}  // namespace varnex
