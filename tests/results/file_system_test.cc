// The file-system layer under the cache writer.
#include "platform/file_system.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/error.h"
#include "platform/text.h"
#include "tests/results/file_bytes.h"
#include "tests/support/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Property;
using ::testing::Throws;

// A fresh temporary folder; PathOf turns a name below it into the UTF-16 path that the platform
// functions take.
class FileSystemTest : public ::testing::Test {
 protected:
  std::u16string PathOf(const std::string& name) const { return Utf8ToUtf16((root_ / name).string()); }

  size_t EntryCount() const {
    // Counts only direct entries, so a temporary left beside a written file would show as an extra
    // entry.
    return static_cast<size_t>(std::distance(fs::directory_iterator(root_), fs::directory_iterator()));
  }

  varnex_test::TempDir folder_;
  const fs::path& root_ = folder_.path();
};

TEST_F(FileSystemTest, Folders) {
  // PathOf("") is the temporary folder itself.
  EXPECT_TRUE(FolderExists(PathOf("")));
  EXPECT_FALSE(FolderExists(PathOf("a")));
  CreateFolder(PathOf("a"));
  EXPECT_TRUE(FolderExists(PathOf("a")));
  CreateFolder(PathOf("a"));  // there already: no error

  std::ofstream(root_ / "file") << "x";
  EXPECT_FALSE(FolderExists(PathOf("file")));
  EXPECT_THROW(CreateFolder(PathOf("file")), Error);

  // One level only; the error names the folder.
  EXPECT_THAT([&] { CreateFolder(PathOf("b/c")); },
              Throws<Error>(AllOf(Property(&Error::number, kFileNotFound),
                                  Property(&Error::description, HasSubstr((root_ / "b/c").string())))));
  EXPECT_FALSE(FolderExists(PathOf("b")));
}

TEST_F(FileSystemTest, WriteReplacesTheWholeFile) {
  // Each durability must replace a longer file with a shorter one holding a NUL, leaving one entry
  // and none of the old bytes.
  for (Durability durability : {Durability::kSynced, Durability::kUnsynced}) {
    SCOPED_TRACE(static_cast<int>(durability));
    WriteFileAtomically(PathOf("f.txt"), "a longer first content", durability);
    WriteFileAtomically(PathOf("f.txt"), std::string("sh\0rt", 5), durability);
    EXPECT_EQ(varnex::ReadBytes(root_ / "f.txt"), std::string("sh\0rt", 5));
    EXPECT_EQ(EntryCount(), 1u);
  }

  // Mode 0666 less the umask, like any newly created file.
  const mode_t mask = umask(022);
  umask(mask);
  struct stat info;
  ASSERT_EQ(stat((root_ / "f.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

TEST_F(FileSystemTest, UnicodeTextHasTheMarkAndLittleEndianUnits) {
  WriteUnicodeTextFile(PathOf("u.txt"), u"A中\r\n\U0001F600");
  // 中 is the unit 4E2D, stored low byte first; U+1F600 becomes the surrogate pair D83D DE00, four
  // bytes. That makes 14 bytes with the mark.
  EXPECT_EQ(varnex::ReadBytes(root_ / "u.txt"),
            std::string("\xFF\xFE" "A\0" "\x2D\x4E" "\r\0\n\0" "\x3D\xD8\x00\xDE", 14));
  WriteUnicodeTextFile(PathOf("empty.txt"), u"");
  EXPECT_EQ(varnex::ReadBytes(root_ / "empty.txt"), "\xFF\xFE");
}

TEST_F(FileSystemTest, FailedWritesLeaveNothingBehind) {
  // The old file stays when its folder is gone or the name is a folder.
  fs::create_directory(root_ / "taken");
  EXPECT_THROW(WriteFileAtomically(PathOf("taken"), "x"), Error);
  EXPECT_THROW(WriteFileAtomically(PathOf("missing/f.txt"), "x"), Error);
  // Only the taken folder is there: no temporary from either failed write.
  EXPECT_EQ(EntryCount(), 1u);
}

TEST(TemporaryNameTest, KnowsTheNamesOfFilesBeingWritten) {
  struct Case {
    std::string_view name;
    bool temporary;
    std::string_view target;
  };
  // A temporary name is a dot, a non-empty target, then .tmp- and exactly 16 lower-case hex
  // digits. The suffix is taken from the end, so the target may itself end in a .tmp- part.
  const Case cases[] = {
      {".web_D6D0.cah.tmp-0123456789abcdef", true, "web_D6D0.cah"},
      {"..tmp-0123456789abcdef.tmp-0123456789abcdef", true, ".tmp-0123456789abcdef"},
      {".x.tmp-ffffffffffffffff", true, "x"},
      {"..tmp-0123456789abcdef", false, ""},   // no target name
      {".x.tmp-0123456789ABCDEF", false, ""},  // upper-case digits
      {".x.tmp-0123456789abcde", false, ""},   // 15 digits
      {"x.tmp-0123456789abcdef", false, ""},   // not hidden
      {".x.tmp_0123456789abcdef", false, ""},
      {".x", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string_view target;
    EXPECT_EQ(IsTemporaryName(c.name, &target), c.temporary);
    // The target is checked only when the name is accepted.
    if (c.temporary) {
      EXPECT_EQ(target, c.target);
    }
  }
}

TEST_F(FileSystemTest, BadPaths) {
  struct Case {
    const char* name;
    std::u16string path;
  };
  // Each path is refused with kInvalidArgument before anything is written: no file name, or a NUL
  // that would cut the path short.
  const Case cases[] = {
      {"empty", u""},
      {"NUL inside", PathOf("a") + std::u16string(1, u'\0') + u"b"},
      {"no file name", PathOf("") + u"/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT([&] { WriteFileAtomically(c.path, "x"); },
                Throws<Error>(Property(&Error::number, kInvalidArgument)));
  }
  EXPECT_THROW(FolderExists(u""), Error);
  // No case created anything, not even "a" from the path with the NUL.
  EXPECT_EQ(EntryCount(), 0u);
}

}  // namespace
}  // namespace platform
