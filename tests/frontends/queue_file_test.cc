#include "platform/queue_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "platform/error.h"
#include "platform/text.h"
#include "platform/file_system.h"
#include "tests/results/file_bytes.h"
#include "tests/support/queue_reading.h"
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

// A file that is not a queue is reported by the reader and refused by the
// writer, which leaves it as it was.
TEST(QueueFileTest, DamagedFilesAreReportedAndLeftAlone) {
  const std::string good = UnicodeBytes(u"news{k}x\r\n");
  const struct {
    const char* name;
    std::string bytes;
    QueueDamage damage;
    size_t good_lines;  // read before the damage
    uint64_t damage_at;  // where they end
  } cases[] = {
      {"ANSI text", "news{k}x\r\n", QueueDamage::kNoByteOrderMark, 0, 0},
      // The whole lines before a stray byte are read; the damage is behind them.
      {"a stray byte", good + "!" + good.substr(2), QueueDamage::kOddLength, 1, good.size()},
      {"a stray byte in the second line", good + good.substr(2, 6) + "!" + good.substr(8) + good.substr(2),
       QueueDamage::kOddLength, 1, good.size()},
      {"a stray byte at the end", good + good.substr(2) + "!", QueueDamage::kOddLength, 2,
       good.size() * 2 - 2},
      {"one byte", "\xFF", QueueDamage::kOddLength, 0, 0},
      {"an endless line", good + UnicodeBytes(std::u16string(kMaxQueueLineBytes, u'x')).substr(2),
       QueueDamage::kLineTooLong, 1, good.size()},
      {"an endless line with its end",
       good + UnicodeBytes(std::u16string(kMaxQueueLineBytes, u'x') + u"\r\n").substr(2),
       QueueDamage::kLineTooLong, 1, good.size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    const std::string path = folder.Join("keyword.dat");
    WriteFileAtomically(Utf8ToUtf16(path), c.bytes);
    QueueContents contents = ReadQueueLines(path, {}, 0);
    EXPECT_EQ(contents.damage, c.damage);
    EXPECT_EQ(contents.lines.size(), c.good_lines);
    for (const QueueLine& line : contents.lines) EXPECT_EQ(line.text, u"news{k}x");
    EXPECT_EQ(contents.end, c.damage_at);
    EXPECT_FALSE(DescribeQueueDamage(c.damage).empty());
    if (c.damage == QueueDamage::kLineTooLong) continue;  // a writer may still append
    try {
      AppendQueueLine(path, u"a{k}b");
      ADD_FAILURE() << "no error";
    } catch (const Error& error) {
      EXPECT_EQ(error.number(), kBadFileMode);
      EXPECT_NE(error.description().find("damaged"), std::string::npos) << error.description();
    }
    EXPECT_EQ(ReadBytes(path), c.bytes);
  }
}

// A symbolic link in the queue file's place is never followed: the writer
// refuses it (also a dangling one, which it would otherwise create), the
// reader reports it as damage, and moving it aside moves the link itself.
TEST(QueueFileTest, SymbolicLinksAreNeverFollowed) {
  TempDir folder;
  const std::string path = folder.Join("keyword.dat");
  const std::string target = folder.Join("elsewhere");
  for (bool dangling : {false, true}) {
    SCOPED_TRACE(dangling ? "dangling" : "to a queue file");
    std::filesystem::remove(path);
    std::filesystem::remove(target);
    if (!dangling) AppendQueueLine(target, u"secret{k}x");
    const std::string before = dangling ? "" : ReadBytes(target);
    std::filesystem::create_symlink(target, path);
    try {
      AppendQueueLine(path, u"a{k}b");
      ADD_FAILURE() << "no error";
    } catch (const Error& error) {
      EXPECT_EQ(error.number(), kBadFileMode);
      EXPECT_NE(error.description().find("symbolic link"), std::string::npos) << error.description();
    }
    EXPECT_EQ(std::filesystem::exists(target), !dangling);
    if (!dangling) {
      EXPECT_EQ(ReadBytes(target), before);
    }

    for (bool final : {false, true}) {
      QueueContents contents = ReadQueueLines(path, {}, 0, final);
      EXPECT_TRUE(contents.exists);
      EXPECT_EQ(contents.damage, QueueDamage::kSymbolicLink);
      EXPECT_TRUE(contents.lines.empty());
    }
    const std::string moved = path + ".bad";
    std::filesystem::remove(moved);
    EXPECT_FALSE(MoveQueueAside(path, FileIdentity{1, 1}, moved));
    EXPECT_TRUE(MoveQueueAside(path, ReadQueueLines(path, {}, 0).identity, moved));
    EXPECT_TRUE(std::filesystem::is_symlink(moved));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
    if (!dangling) {
      EXPECT_EQ(ReadBytes(target), before);
    }
  }
}

// A last line without its end (a writer of another kind stopped half-way)
// waits while the file is live, is taken as it is once the file is moved
// aside, and is closed by the next writer so that the two lines stay apart.
TEST(QueueFileTest, LastLineWithoutItsEnd) {
  TempDir folder;
  const std::string path = folder.Join("keyword.dat");
  WriteFileAtomically(Utf8ToUtf16(path), UnicodeBytes(u"a{k}1\r\na{k}2"));
  EXPECT_EQ(TextsOf(ReadQueueLines(path, {}, 0)), (std::vector<std::u16string>{u"a{k}1"}));
  EXPECT_EQ(TextsOf(ReadQueueLines(path, {}, 0, /*final=*/true)),
            (std::vector<std::u16string>{u"a{k}1", u"a{k}2"}));
  AppendQueueLine(path, u"a{k}3");
  EXPECT_EQ(TextsOf(ReadQueueLines(path, {}, 0)),
            (std::vector<std::u16string>{u"a{k}1", u"a{k}2", u"a{k}3"}));
}

// A long queue is read a chunk at a time, each chunk ending with a whole line.
TEST(QueueFileTest, ReadsInBoundedChunks) {
  TempDir folder;
  const std::string path = folder.Join("keyword.dat");
  const std::u16string line = u"s{k}" + std::u16string(1000, u'字');
  std::string bytes = UnicodeBytes(u"");
  const size_t count = 2 * kQueueReadChunkBytes / (2 * (line.size() + 2)) + 3;
  for (size_t i = 0; i < count; ++i) bytes += UnicodeBytes(line + u"\r\n").substr(2);
  WriteFileAtomically(Utf8ToUtf16(path), bytes);

  size_t lines = 0, reads = 0;
  FileIdentity identity;
  uint64_t offset = 0;
  for (bool more = true; more; ++reads) {
    QueueContents contents = ReadQueueLines(path, identity, offset);
    EXPECT_LE(contents.end - offset, kQueueReadChunkBytes + 2);
    for (const auto& read : contents.lines) EXPECT_EQ(read.text, line);
    lines += contents.lines.size();
    identity = contents.identity;
    offset = contents.end;
    more = contents.more;
  }
  EXPECT_EQ(lines, count);
  EXPECT_EQ(reads, 3u);
  EXPECT_EQ(offset, bytes.size());
}

// Moving the file aside takes the lines appended since the last read along;
// the next writer starts a new file.
TEST(QueueFileTest, MovingAsideKeepsTheLinesAppendedSinceTheLastRead) {
  TempDir folder;
  const std::string path = folder.Join("keyword.dat");
  const std::string moved = folder.Join("keyword.dat.draining");
  AppendQueueLine(path, u"a{k}1");
  QueueContents read = ReadQueueLines(path, {}, 0);
  AppendQueueLine(path, u"a{k}2");
  FileIdentity other = read.identity;
  other.inode += 1;
  EXPECT_FALSE(MoveQueueAside(path, other, moved));
  EXPECT_TRUE(MoveQueueAside(path, read.identity, moved));
  EXPECT_FALSE(std::filesystem::exists(path));
  read = ReadQueueLines(moved, read.identity, read.end, /*final=*/true);
  EXPECT_EQ(TextsOf(read), (std::vector<std::u16string>{u"a{k}2"}));

  AppendQueueLine(path, u"a{k}3");  // a new file with its own byte-order mark
  EXPECT_EQ(ReadBytes(path), UnicodeBytes(u"a{k}3\r\n"));
  // An existing file is never replaced.
  EXPECT_FALSE(MoveQueueAside(path, ReadQueueLines(path, {}, 0).identity, moved));
  EXPECT_TRUE(std::filesystem::exists(path));
}

// A write that the file-size limit cuts short is taken back whole: the file
// keeps its last complete line and an even length, and a file the writer
// created is removed again.
TEST(QueueFileTest, ShortAppendIsTakenBack) {
  TempDir folder;
  const std::string path = folder.Join("keyword.dat");
  AppendQueueLine(path, u"a{k}1");
  const std::string before = ReadBytes(path);
  const std::string fresh = folder.Join("fresh.dat");
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // Room for three more bytes: part of the next line fits, and none of a
    // new file's first line.
    struct rlimit limit = {before.size() + 3, before.size() + 3};
    int status = 0;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
    for (const std::string& target : {path, fresh}) {
      try {
        AppendQueueLine(target, u"a{k}" + std::u16string(100, u'2'));
        status = 1;  // it should not have fitted
      } catch (const Error& error) {
        if (error.description().find("File too large") == std::string::npos) status = 2;
      }
    }
    ::_exit(status);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadBytes(path), before);
  EXPECT_FALSE(std::filesystem::exists(fresh));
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
    QueueContents contents = varnex_test::ReadWholeQueue(path, identity, offset);
    if (!contents.exists) return contents;
    EXPECT_FALSE(contents.offset_reset);
    for (const auto& line : contents.lines) ++seen[line.text];
    identity = contents.identity;
    offset = contents.end;
    return contents;
  };
  // As the queue worker does: the file moved aside is read to its end.
  auto rotate = [&] {
    const std::string moved = folder.Join("moved-" + std::to_string(rotations));
    if (!MoveQueueAside(path, identity, moved)) return false;
    ++rotations;
    QueueContents rest = varnex_test::ReadWholeQueue(moved, identity, offset, /*final=*/true);
    EXPECT_FALSE(rest.offset_reset);
    EXPECT_EQ(rest.end, rest.size);
    for (const auto& line : rest.lines) ++seen[line.text];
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
