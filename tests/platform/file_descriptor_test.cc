/*
 * Tests FileDescriptor's ownership of a POSIX descriptor: it closes what it owns when destroyed, a
 * move hands the descriptor over and leaves the source at -1, a move-assignment closes the
 * target's old descriptor first, release gives the number up without closing it, and Close can be
 * repeated. IsOpen checks a number directly with fcntl, and Pipe supplies two fresh owned
 * descriptors per test.
 */
#include "platform/file_descriptor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

namespace platform {
namespace {

// F_GETFD fails with -1 when the number is not an open descriptor.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Both ends of a new pipe, each owned.
struct Pipe {
  Pipe() {
    int ends[2];
    // O_CLOEXEC keeps the ends from being inherited across exec by any child process.
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    read_end = FileDescriptor(ends[0]);
    write_end = FileDescriptor(ends[1]);
  }
  FileDescriptor read_end;
  FileDescriptor write_end;
};

TEST(FileDescriptorTest, ClosesWhatItOwnsWhenItGoes) {
  int fd;
  {
    Pipe pipe;
    fd = pipe.read_end.get();
    EXPECT_TRUE(pipe.read_end.valid());
    EXPECT_TRUE(IsOpen(fd));
  }
  // The pipe's destructor closed the read end when the block ended.
  EXPECT_FALSE(IsOpen(fd));
}

TEST(FileDescriptorTest, MovingHandsOwnershipOver) {
  Pipe pipe;
  const int fd = pipe.read_end.get();
  FileDescriptor taken(std::move(pipe.read_end));
  EXPECT_EQ(taken.get(), fd);
  EXPECT_FALSE(pipe.read_end.valid());
  EXPECT_EQ(pipe.read_end.get(), -1);

  // Assigning closes what the target held before.
  const int old = pipe.write_end.get();
  pipe.write_end = std::move(taken);
  EXPECT_FALSE(IsOpen(old));
  EXPECT_EQ(pipe.write_end.get(), fd);
  EXPECT_TRUE(IsOpen(fd));
}

TEST(FileDescriptorTest, ReleaseGivesUpWithoutClosing) {
  Pipe pipe;
  // The caller now owns the number, which is why the test closes it itself.
  const int fd = pipe.read_end.release();
  EXPECT_FALSE(pipe.read_end.valid());
  EXPECT_TRUE(IsOpen(fd));
  ::close(fd);
}

TEST(FileDescriptorTest, CloseReportsAndLeavesNothingOwned) {
  Pipe pipe;
  const int fd = pipe.write_end.get();
  EXPECT_EQ(pipe.write_end.Close(), 0);
  EXPECT_FALSE(pipe.write_end.valid());
  EXPECT_FALSE(IsOpen(fd));
  EXPECT_EQ(pipe.write_end.Close(), 0);  // nothing owned: no error

  // A failed open owns nothing.
  FileDescriptor failed(::open("/nonexistent/file", O_RDONLY | O_CLOEXEC));
  EXPECT_FALSE(failed.valid());
  EXPECT_EQ(failed.get(), -1);
}

}  // namespace
}  // namespace platform
