/*
 * Tests WriteCache, which turns the results and related words in the calling thread's module state
 * into two files under CachePath. These are a result file data/<folder>/<sort>_<key>.cah and a
 * keyword file keyword/<folder>/<key>.cah. Each test fills the state with AddItem and AddWord,
 * calls BuildEngineLists, then WriteCache; SetUp leaves a search for news and 中国 in place. The
 * tests check the exact bytes, whole replacement, an empty folder, sorts holding separators, a
 * missing base folder, a failed rename, a full disk and a NUL in the keyword. Tree lists
 * everything below the root, which shows that no temporary or partial file is left behind.
 */
#include "results/cache_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/text.h"
#include "results/cache_keys.h"
#include "results/ranking.h"
#include "state/module_state.h"
#include "tests/results/file_bytes.h"
#include "tests/results/module_state_helpers.h"
#include "tests/support/temp_dir.h"

namespace varnex {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Property;
using ::testing::Throws;

// A cache root with its data and keyword folders in a fresh temporary folder.
class CacheWriterTest : public ::testing::Test {
 protected:
  // Only the base folders are made here; WriteCache creates the keyword's folder (z in the
  // expected paths) itself.
  void SetUp() override {
    fs::create_directory(root_ / "data");
    fs::create_directory(root_ / "keyword");
    ResetModuleState();
    SearchFor(u"news", u"中国");
  }
  void TearDown() override { ResetModuleState(); }

  // What Search sets before the wait.
  void SearchFor(const std::u16string& sort, const std::u16string& keyword) {
    ModuleState& state = State();
    state.CachePath = platform::Utf8ToUtf16(root_.string());
    state.CurrentSort = sort;
    state.CurrentFolder = KeywordFolder(keyword);
    state.CurrentKey = KeywordKey(keyword);
  }

  // Every file and folder below the root, relative to it.
  std::vector<std::string> Tree() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      names.push_back(fs::relative(entry.path(), root_).string());
    }
    // Sorted so ElementsAre can compare in a fixed order, as directory iteration order is
    // unspecified.
    std::sort(names.begin(), names.end());
    return names;
  }

  varnex_test::TempDir folder_;
  // Declared after folder_, so the folder exists before the reference binds to its path.
  const fs::path& root_ = folder_.path();
};

TEST_F(CacheWriterTest, WritesBothFilesByteForByte) {
  // Items given no title or content take AddItem's defaults, "title" and "content", as the y.com
  // line shows.
  AddItem(u"x.com", u"A", 1, u"X title", u"x content");
  AddItem(u"same.com", u"A", 2, u"中文 title", u"same content");
  AddItem(u"y.com", u"B", 2);
  AddItem(u"same.com", u"B", 1, u"other title", u"other content");
  AddWord(u"中国人");
  AddWord(u"china");
  BuildEngineLists();
  // BuildEngineLists must run first; one WriteCache call writes both files.
  WriteCache();

  EXPECT_THAT(Tree(), ElementsAre("data", "data/z", "data/z/news_D6D0B9FA.cah", "keyword", "keyword/z",
                                  "keyword/z/D6D0B9FA.cah"));
  // Ascending positions, and same.com once, from the item at position 1.
  EXPECT_EQ(ReadBytes(root_ / "data/z/news_D6D0B9FA.cah"),
            UnicodeBytes(u"X title{k}x content{k}x.com{k}A 1\r\n"
                         u"other title{k}other content{k}same.com{k}A 2,B 1\r\n"
                         u"title{k}content{k}y.com{k}B 2\r\n"));
  EXPECT_EQ(ReadBytes(root_ / "keyword/z/D6D0B9FA.cah"), UnicodeBytes(u"中国人\r\nchina\r\n"));
}

TEST_F(CacheWriterTest, KeywordFileWithoutKeywordsHoldsOnlyTheMark) {
  AddItem(u"x.com", u"A", 1);
  BuildEngineLists();
  WriteCache();
  // With no AddWord, the keyword file is just the FF FE mark, which is what an empty text gives.
  EXPECT_EQ(ReadBytes(root_ / "keyword/z/D6D0B9FA.cah"), "\xFF\xFE");
}

TEST_F(CacheWriterTest, FiftyLinesOfDistinctUrls) {
  // 120 items of three engines, 70 distinct URLs.
  for (int engine = 0; engine < 3; ++engine) {
    for (int i = 1; i <= 40; ++i) {
      // Engine A uses URLs 1 to 40, B 11 to 50 and C 31 to 70: 70 distinct in all.
      const int url = engine == 0 ? i : engine == 1 ? i + 10 : i + 30;
      AddItem(u"u" + platform::DecimalText(url), std::u16string(1, u'A' + engine), i);
    }
  }
  BuildEngineLists();
  WriteCache();
  const std::string bytes = ReadBytes(root_ / "data/z/news_D6D0B9FA.cah");
  size_t lines = 0;
  // Counts the CR LF pairs as UTF-16LE units, one per line, searching on past each match.
  for (size_t at = bytes.find(std::string("\r\0\n\0", 4)); at != std::string::npos;
       at = bytes.find(std::string("\r\0\n\0", 4), at + 4)) {
    ++lines;
  }
  // Only 50 of the 70 distinct URLs get a line.
  EXPECT_EQ(lines, 50u);
}

TEST_F(CacheWriterTest, ReplacesFilesWholeAndKeepsOtherSorts) {
  AddItem(u"old.com", u"A", 1);
  AddWord(u"old");
  BuildEngineLists();
  WriteCache();

  // A search with another sort for the same keyword adds its own result file. Then news runs again
  // with no words, so its result file and the keyword file are replaced whole, and the keyword
  // file loses "old".
  ResetModuleState();
  SearchFor(u"video", u"中国");
  AddItem(u"new.com", u"A", 1);
  BuildEngineLists();
  WriteCache();
  ResetModuleState();
  SearchFor(u"news", u"中国");
  AddItem(u"newer.com", u"B", 1);
  BuildEngineLists();
  WriteCache();

  EXPECT_THAT(Tree(), ElementsAre("data", "data/z", "data/z/news_D6D0B9FA.cah", "data/z/video_D6D0B9FA.cah",
                                  "keyword", "keyword/z", "keyword/z/D6D0B9FA.cah"));
  EXPECT_EQ(ReadBytes(root_ / "data/z/news_D6D0B9FA.cah"), UnicodeBytes(u"title{k}content{k}newer.com{k}B 1\r\n"));
  EXPECT_EQ(ReadBytes(root_ / "data/z/video_D6D0B9FA.cah"), UnicodeBytes(u"title{k}content{k}new.com{k}A 1\r\n"));
  EXPECT_EQ(ReadBytes(root_ / "keyword/z/D6D0B9FA.cah"), "\xFF\xFE");
}

TEST_F(CacheWriterTest, EmptyFolderWritesIntoTheDataAndKeywordFolders) {
  // With an empty folder, both files go straight into data and keyword, with no subfolder.
  State().CurrentFolder.clear();
  AddItem(u"x.com", u"A", 1);
  BuildEngineLists();
  WriteCache();
  EXPECT_THAT(Tree(), ElementsAre("data", "data/news_D6D0B9FA.cah", "keyword", "keyword/D6D0B9FA.cah"));
}

TEST_F(CacheWriterTest, SortWithASeparatorWritesNothing) {
  // Each sort holds a slash or backslash; WriteCache returns without error and creates nothing,
  // not even the keyword file.
  for (const std::u16string sort : {u"../news", u"a/b", u"..\\news", u"\\"}) {
    SCOPED_TRACE(platform::Utf16ToUtf8(sort));
    ResetModuleState();
    SearchFor(sort, u"中国");
    AddItem(u"x.com", u"A", 1);
    BuildEngineLists();
    EXPECT_NO_THROW(WriteCache());
    EXPECT_THAT(Tree(), ElementsAre("data", "keyword"));
  }
}

TEST_F(CacheWriterTest, MissingBaseFolderFailsAndWritesNothing) {
  for (const char* missing : {"data", "keyword"}) {
    SCOPED_TRACE(missing);
    // With one base folder gone, the error names that folder, and Tree shows only the other base
    // folder. The folder is made again for the next round.
    fs::remove_all(root_ / missing);
    ResetModuleState();
    SearchFor(u"news", u"中国");
    AddItem(u"x.com", u"A", 1);
    BuildEngineLists();
    EXPECT_THAT([] { WriteCache(); },
                Throws<platform::Error>(AllOf(Property(&platform::Error::number, platform::kPathNotFound),
                                              Property(&platform::Error::description,
                                                       HasSubstr((root_ / missing).string())))));
    EXPECT_EQ(Tree().size(), 1u);
    fs::create_directory(root_ / missing);
  }
}

TEST_F(CacheWriterTest, FailedWriteLeavesNoTemporaryFile) {
  // A folder where the result file should go: the rename fails.
  fs::create_directories(root_ / "data/z/news_D6D0B9FA.cah");
  AddItem(u"x.com", u"A", 1);
  BuildEngineLists();
  EXPECT_THROW(WriteCache(), platform::Error);
  // data/z holds only the blocking folder, and keyword has no z, so the keyword file was not
  // written either.
  EXPECT_THAT(Tree(), ElementsAre("data", "data/z", "data/z/news_D6D0B9FA.cah", "keyword"));
}

// A disk that takes no more bytes: here a file size limit, which fails the
// write as a full disk (ENOSPC) or a quota would, with its own reason. The
// write runs in a child process, which alone has the limit, and sends back
// the Error's text.
TEST_F(CacheWriterTest, FullDiskRaisesAnErrorNamingTheFileAndLeavesNoTemporaryFile) {
  // A 500-character title makes the result file larger than the 100-byte limit set in the child.
  AddItem(u"x.com", u"A", 1, std::u16string(500, u'T'));
  BuildEngineLists();
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  // The limit is set only in the child, so the parent can still read the tree afterwards.
  const pid_t child = fork();
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
    const rlimit limit{100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::string outcome = "no error";
    try {
      WriteCache();
    } catch (const platform::Error& error) {
      outcome = error.ToString();
    }
    (void)!write(pipe_fds[1], outcome.data(), outcome.size());
    // _exit leaves the child without running the test framework's exit work; a status of 0 means
    // it got this far.
    _exit(0);
  }
  // Closing the parent's copy of the write end lets read return 0 once the child has exited.
  close(pipe_fds[1]);
  std::string outcome;
  char buffer[512];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) outcome.append(buffer, static_cast<size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(outcome, "FileSystem (57): cannot write " + (root_ / "data/z/news_D6D0B9FA.cah").string() +
                         ": File too large");
  // Neither the result file nor a temporary remains, and no keyword/z was made.
  EXPECT_THAT(Tree(), ElementsAre("data", "data/z", "keyword"));
}

TEST_F(CacheWriterTest, KeywordWithANulCharacterIsRefused) {
  // A NUL would cut the path short at the system call.
  SearchFor(u"news", std::u16string(u"\0x", 2));
  AddItem(u"x.com", u"A", 1);
  BuildEngineLists();
  // The write is refused with kInvalidArgument and nothing is created.
  EXPECT_THAT([] { WriteCache(); },
              Throws<platform::Error>(Property(&platform::Error::number, platform::kInvalidArgument)));
  EXPECT_THAT(Tree(), ElementsAre("data", "keyword"));
}

}  // namespace
}  // namespace varnex
