#include "platform/queue_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "platform/error.h"
#include "platform/text.h"
#include "platform/file_system.h"
#include "tests/results/file_bytes.h"
#include "tests/support/temp_dir.h"

namespace platform {
namespace {

using varnex::ReadBytes;
using varnex::UnicodeBytes;
using varnex_test::TempDir;

std::vector<std::u16string> TextsOf(const QueueContents& contents) {
  std::vector<std::u16string> texts;
  for (const auto& line : contents.lines) texts.push_back(line.text);
  return texts;
}

TEST(QueueFileTest, ReadsWholeLinesFromAnOffset) {
  TempDir folder;
  const std::string path = folder.Join("keyword.dat");
  EXPECT_FALSE(ReadQueueLines(path, {}, 0).exists);

  AppendQueueLine(path, u"news{k}中国");
  AppendQueueLine(path, u"mp3{k}a b");
  // A line still being written (no CR LF yet) waits for a later read.
  std::string bytes = ReadBytes(path) + UnicodeBytes(u"web{k}unfinished").substr(2);
  WriteFileAtomically(Utf8ToUtf16(path), bytes);

  QueueContents all = ReadQueueLines(path, {}, 0);
  EXPECT_TRUE(all.exists);
  EXPECT_EQ(TextsOf(all), (std::vector<std::u16string>{u"news{k}中国", u"mp3{k}a b"}));
  ASSERT_EQ(all.lines.size(), 2u);
  EXPECT_EQ(all.lines[0].offset, 2u);
  EXPECT_EQ(all.lines[0].end, all.lines[1].offset);
  EXPECT_EQ(all.end, all.lines[1].end);

  QueueContents rest = ReadQueueLines(path, all.identity, all.lines[0].end);
  EXPECT_FALSE(rest.offset_reset);
  EXPECT_EQ(TextsOf(rest), (std::vector<std::u16string>{u"mp3{k}a b"}));

  // An offset of another file does not apply to this one.
  FileIdentity other = all.identity;
  other.inode += 1;
  QueueContents again = ReadQueueLines(path, other, all.end);
  EXPECT_TRUE(again.offset_reset);
  EXPECT_EQ(again.lines.size(), 2u);
}

TEST(QueueFileTest, RefusesFilesWithoutByteOrderMark) {
  TempDir folder;
  const std::string path = folder.Join("keyword.dat");
  WriteFileAtomically(Utf8ToUtf16(path), "news{k}x\r\n");
  for (auto call : {+[](const std::string& p) { AppendQueueLine(p, u"a{k}b"); },
                    +[](const std::string& p) { ReadQueueLines(p, {}, 0); }}) {
    try {
      call(path);
      ADD_FAILURE() << "no error";
    } catch (const Error& error) {
      EXPECT_EQ(error.number(), kBadFileMode);
    }
  }
  EXPECT_EQ(ReadBytes(path), "news{k}x\r\n");
}

TEST(QueueFileTest, RotationKeepsTheLinesAppendedSinceTheLastRead) {
  TempDir folder;
  const std::string path = folder.Join("keyword.dat");
  AppendQueueLine(path, u"a{k}1");
  QueueContents read = ReadQueueLines(path, {}, 0);
  AppendQueueLine(path, u"a{k}2");
  EXPECT_FALSE(RotateQueueIfUnchanged(path, read.identity, read.end, folder.Join("done")));
  read = ReadQueueLines(path, read.identity, read.end);
  EXPECT_EQ(TextsOf(read), (std::vector<std::u16string>{u"a{k}2"}));
  EXPECT_TRUE(RotateQueueIfUnchanged(path, read.identity, read.end, folder.Join("done")));
  EXPECT_FALSE(std::filesystem::exists(path));

  AppendQueueLine(path, u"a{k}3");  // a new file with its own byte-order mark
  EXPECT_EQ(ReadBytes(path), UnicodeBytes(u"a{k}3\r\n"));
}

// Writers in many processes append long lines while a reader reads and
// moves the file aside whenever it can: every line arrives once and whole.
// Half-way, the writers wait until the reader has moved the file aside once,
// so that at least one move falls between their appends however the
// processes are scheduled.
TEST(QueueFileTest, ConcurrentWritersAndRotationLoseNothing) {
  constexpr int kWriters = 16;
  constexpr int kLinesEach = 100;
  TempDir folder;
  const std::string path = folder.Join("keyword.dat");
  const std::u16string padding(3000, u'字');

  int halfway[2], go_on[2];  // writers -> reader: one byte each; reader -> writers: EOF
  ASSERT_EQ(::pipe(halfway), 0);
  ASSERT_EQ(::pipe(go_on), 0);
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(halfway[0]);
      ::close(go_on[1]);
      int status = 0;
      try {
        for (int i = 0; i < kLinesEach; ++i) {
          if (i == kLinesEach / 2) {
            char byte = 'h';
            if (::write(halfway[1], &byte, 1) != 1 || ::read(go_on[0], &byte, 1) != 0) status = 2;
          }
          AppendQueueLine(path, DecimalText(w) + u"{k}" + DecimalText(i) + padding);
        }
      } catch (...) {
        status = 1;
      }
      ::_exit(status);
    }
    writers.push_back(pid);
  }
  ::close(halfway[1]);
  ::close(go_on[0]);
  ASSERT_EQ(::fcntl(halfway[0], F_SETFL, O_NONBLOCK), 0);

  std::map<std::u16string, int> seen;
  FileIdentity identity;
  uint64_t offset = 0;
  int rotations = 0;
  auto read_new_lines = [&] {
    QueueContents contents = ReadQueueLines(path, identity, offset);
    if (!contents.exists) return contents;
    EXPECT_FALSE(contents.offset_reset);
    for (const auto& line : contents.lines) ++seen[line.text];
    identity = contents.identity;
    offset = contents.end;
    return contents;
  };
  auto rotate = [&] {
    if (!RotateQueueIfUnchanged(path, identity, offset, folder.Join("done"))) return false;
    ++rotations;
    identity = {};
    offset = 0;
    return true;
  };
  int running = kWriters;
  int writers_halfway = 0;
  bool writers_released = false;
  while (running > 0) {
    // As the queue worker does, only a file with lines read is moved aside.
    if (read_new_lines().end > 2) rotate();
    char byte;
    while (!writers_released && ::read(halfway[0], &byte, 1) == 1) ++writers_halfway;
    if (!writers_released && writers_halfway == kWriters) {
      // Nobody appends now: the file is moved aside, unless that happened
      // after the last append already.
      if (read_new_lines().exists) {
        EXPECT_TRUE(rotate());
      }
      ::close(go_on[1]);
      writers_released = true;
    }
    int status;
    pid_t pid;
    while (running > 0 && (pid = ::waitpid(-1, &status, WNOHANG)) > 0) {
      const bool succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      EXPECT_TRUE(succeeded) << "writer process " << pid;
      if (!succeeded && !writers_released) {  // the others would wait for it for ever
        ::close(go_on[1]);
        writers_released = true;
      }
      --running;
    }
  }
  ::close(halfway[0]);
  read_new_lines();

  EXPECT_GT(rotations, 0);
  EXPECT_EQ(seen.size(), static_cast<size_t>(kWriters * kLinesEach));
  for (const auto& [text, count] : seen) {
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(text.size() > padding.size() &&
                text.compare(text.size() - padding.size(), padding.size(), padding) == 0);
  }
}

}  // namespace
}  // namespace platform
