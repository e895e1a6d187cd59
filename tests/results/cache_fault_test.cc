// The cache files under load: a reader that polls for a result cache file,
// as the page front end does, and reads it while searches rewrite it again
// and again, only ever finds whole files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/text.h"
#include "results/cache_keys.h"
#include "results/cache_paths.h"
#include "results/cache_writer.h"
#include "results/ranking.h"
#include "state/module_state.h"
#include "tests/results/file_bytes.h"
#include "tests/results/module_state_helpers.h"
#include "tests/support/temp_dir.h"

namespace varnex {
namespace {

namespace fs = std::filesystem;
using platform::DecimalText;

// A memory file system where there is one, so that thousands of flushes to
// the disk do not make the test slow; what a reader sees does not depend on
// them.
fs::path FastTemporaryFolder() {
  std::error_code error;
  return fs::is_directory("/dev/shm", error) && ::access("/dev/shm", W_OK) == 0
             ? fs::path("/dev/shm")
             : fs::temp_directory_path();
}

// Version v of a search's outcome: 1 + v % 50 items and v % 4 related
// words, each naming v, so that any mix of two versions shows.
int ItemsOf(int version) { return 1 + version % 50; }
int WordsOf(int version) { return version % 4; }

std::u16string ResultText(int version) {
  std::u16string text;
  const std::u16string v = DecimalText(version);
  for (int k = 1; k <= ItemsOf(version); ++k) {
    text += u"version " + v + u"{k}item " + DecimalText(k) + u"{k}v" + v + u".example/" +
            DecimalText(k) + u"{k}A " + DecimalText(k) + u"\r\n";
  }
  return text;
}

std::u16string KeywordText(int version) {
  std::u16string text;
  for (int j = 1; j <= WordsOf(version); ++j) {
    text += u"w" + DecimalText(version) + u"-" + DecimalText(j) + u"\r\n";
  }
  return text;
}

// Runs the cache write of a search that collected version `version`.
void WriteVersion(const fs::path& root, int version) {
  ResetModuleState();
  ModuleState& state = State();
  state.CachePath = platform::Utf8ToUtf16(root.string());
  state.CurrentSort = u"news";
  state.CurrentFolder = KeywordFolder(u"中国");
  state.CurrentKey = KeywordKey(u"中国");
  const std::u16string v = DecimalText(version);
  for (int k = 1; k <= ItemsOf(version); ++k) {
    AddItem(u"v" + v + u".example/" + DecimalText(k), u"A", k, u"version " + v,
            u"item " + DecimalText(k));
  }
  for (int j = 1; j <= WordsOf(version); ++j) AddWord(u"w" + v + u"-" + DecimalText(j));
  BuildEngineLists();
  WriteCache();
}

// The number that `bytes`, UTF-16LE text, hold right behind the text
// `prefix`; -1 when they do not begin with it.
int NumberBehind(const std::string& bytes, std::u16string_view prefix) {
  const std::string mark = UnicodeBytes(prefix).substr(2);
  if (bytes.size() < 2 || bytes.compare(2, mark.size(), mark) != 0) return -1;
  int number = 0;
  for (size_t i = 2 + mark.size();
       i + 1 < bytes.size() && bytes[i + 1] == 0 && bytes[i] >= '0' && bytes[i] <= '9'; i += 2) {
    number = number * 10 + (bytes[i] - '0');
  }
  return number;
}

// The version whose result file `bytes` are, or -1 when they are none.
int VersionOfResultFile(const std::string& bytes) {
  const int version = NumberBehind(bytes, u"version ");
  return version >= 0 && bytes == UnicodeBytes(ResultText(version)) ? version : -1;
}

// True when `bytes` are the whole keyword file of some version.
bool IsWholeKeywordFile(const std::string& bytes) {
  if (bytes == UnicodeBytes(u"")) return true;  // a version without words
  const int version = NumberBehind(bytes, u"w");
  return version >= 0 && bytes == UnicodeBytes(KeywordText(version));
}

// 10,000 searches of the same Sort and keyword rewrite its two cache files
// while another thread polls for the result file and reads both: every read
// finds a whole file of one version, never a part or a mix.
TEST(CacheFaultTest, ReaderNeverSeesAPartialFile) {
  constexpr int kRewrites = 10000;
  varnex_test::TempDir folder(FastTemporaryFolder());
  const fs::path root = folder.path();
  fs::create_directory(root / "data");
  fs::create_directory(root / "keyword");
  const CachePaths paths = CachePathsFor(platform::Utf8ToUtf16(root.string()), u"news", u"中国");
  const fs::path result_file = platform::Utf16ToUtf8(paths.result_file);
  const fs::path keyword_file = platform::Utf16ToUtf8(paths.keyword_file);

  std::atomic<bool> writing_done{false};
  std::atomic<int> polls{0};
  int whole_reads = 0;
  std::string bad_result, bad_keywords;
  std::thread reader([&] {
    while (!writing_done.load()) {
      ++polls;
      if (!fs::exists(result_file)) continue;  // not written yet
      const std::string result = ReadBytes(result_file);
      const int version = VersionOfResultFile(result);
      if (version < 0) {
        bad_result = result;
        return;
      }
      // The first search writes its keyword file after its result file.
      if (version == 0 && !fs::exists(keyword_file)) continue;
      const std::string keywords = ReadBytes(keyword_file);
      if (!IsWholeKeywordFile(keywords)) {
        bad_keywords = keywords;
        return;
      }
      ++whole_reads;
    }
  });
  while (polls.load() == 0) std::this_thread::yield();  // the reader is polling
  for (int version = 0; version < kRewrites; ++version) WriteVersion(root, version);
  writing_done = true;
  reader.join();

  EXPECT_EQ(bad_result.size(), 0u) << "a partial result file of " << bad_result.size() << " bytes";
  EXPECT_EQ(bad_keywords.size(), 0u) << "a partial keyword file of " << bad_keywords.size()
                                     << " bytes";
  EXPECT_GT(whole_reads, 0);
  EXPECT_EQ(VersionOfResultFile(ReadBytes(result_file)), kRewrites - 1);
  // No temporary file is left beside them.
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) files += entry.is_regular_file();
  EXPECT_EQ(files, 2);
}

}  // namespace
}  // namespace varnex
