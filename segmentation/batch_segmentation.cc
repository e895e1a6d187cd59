#include "segmentation/batch_segmentation.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/mutex.h"
#include "segmentation/utf8_units.h"

namespace lexsplit {
namespace {

// Input bytes a worker takes at a time: some thousands of lines.
constexpr size_t kBlockBytes = 256 * 1024;

// The index words of one block of whole lines.
struct Segmented {
  std::string text;
  size_t lines = 0;
};

Segmented SegmentBlock(const SegmenterCore& core, std::string_view block) {
  Segmented out;
  out.text.reserve(block.size());
  LineSegmenter segmenter(core);
  while (!block.empty()) {
    const size_t end = std::min(block.find('\n'), block.size());
    segmenter.Append(block.substr(0, end), out.text);
    ++out.lines;
    block.remove_prefix(std::min(end + 1, block.size()));
  }
  return out;
}

// Writes all of `bytes` to the descriptor `fd`.
void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw platform::ErrnoError(errno, "BatchSegmentation", "Could not write the index words");
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
}

// A fixed set of threads that run the tasks given them, oldest first; the
// destructor lets them finish the tasks already given and joins them.
class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
  }
  ~WorkerPool() {
    {
      platform::MutexLock lock(mutex_);
      stopping_ = true;
    }
    ready_.SignalAll();
    for (std::thread& thread : threads_) thread.join();
  }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Add(std::packaged_task<Segmented()> task) {
    {
      platform::MutexLock lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    ready_.Signal();
  }

 private:
  void Work() {
    for (;;) {
      std::packaged_task<Segmented()> task;
      {
        platform::MutexLock lock(mutex_);
        while (!stopping_ && tasks_.empty()) ready_.Wait(mutex_);
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();  // an exception goes to the task's future
    }
  }

  platform::Mutex mutex_;
  platform::CondVar ready_;
  std::deque<std::packaged_task<Segmented()>> tasks_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::vector<std::thread> threads_;
};

// Reads the next block of whole lines (a last line without a line feed
// counts) into `block`, keeping a line's start that did not fit in `rest`;
// false at the end of the input.
bool ReadBlock(std::istream& in, std::string& rest, std::string& block) {
  block = std::move(rest);
  rest.clear();
  for (;;) {
    const size_t had = block.size();
    block.resize(had + kBlockBytes);
    in.read(block.data() + had, static_cast<std::streamsize>(kBlockBytes));
    block.resize(had + static_cast<size_t>(in.gcount()));
    if (!in) return !block.empty();  // the end: the rest is the last line
    const size_t last = block.rfind('\n');
    if (last != std::string::npos) {
      rest.assign(block, last + 1);
      block.resize(last + 1);
      return true;
    }
  }
}

[[noreturn]] void RaiseWriteError() {
  throw platform::ErrnoError(errno, "BatchSegmentation", "Could not write the index words");
}

void Write(std::ostream& out, const std::string& text) {
  if (!out.write(text.data(), static_cast<std::streamsize>(text.size()))) RaiseWriteError();
}

}  // namespace

void LineSegmenter::Append(std::string_view line, std::string& out) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const size_t units = DecodeUtf8Prefix(line, text_, SegmenterCore::kTextLimit);
  core_.Segment(std::u16string_view(text_, units), words_);
  AppendUtf8(words_, out);
  out.push_back('\n');
}

size_t SegmentLinesInOrder(const SegmenterCore& core, int in, int out) {
  LineSegmenter segmenter(core);
  // What was read and not yet segmented is [0, filled): the start of a line
  // whose line feed has not come yet, then what the last read brought. The
  // buffer is not zeroed; it grows only for a line longer than it.
  size_t capacity = 64 * 1024;
  auto input = std::make_unique_for_overwrite<char[]>(capacity);
  size_t filled = 0;
  std::string output;  // the words of the lines of one read
  output.reserve(4 * capacity);
  size_t count = 0;
  for (;;) {
    if (filled == capacity) {
      auto larger = std::make_unique_for_overwrite<char[]>(2 * capacity);
      std::memcpy(larger.get(), input.get(), filled);
      input = std::move(larger);
      capacity *= 2;
    }
    const ssize_t got = ::read(in, input.get() + filled, capacity - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw platform::ErrnoError(errno, "BatchSegmentation", "Could not read the lines");
    }
    filled += static_cast<size_t>(got);
    std::string_view rest(input.get(), filled);
    for (size_t end; (end = rest.find('\n')) != std::string_view::npos;) {
      segmenter.Append(rest.substr(0, end), output);
      ++count;
      rest.remove_prefix(end + 1);
    }
    if (got == 0 && !rest.empty()) {  // a last line without its line feed
      segmenter.Append(rest, output);
      ++count;
      rest = {};
    }
    WriteAll(out, output);
    output.clear();
    if (!rest.empty()) std::memmove(input.get(), rest.data(), rest.size());
    filled = rest.size();
    if (got == 0) return count;
  }
}

size_t SegmentLines(const SegmenterCore& core, std::istream& in, std::ostream& out,
                    unsigned threads) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  // Blocks being segmented, oldest first; the oldest is written first.
  std::deque<std::future<Segmented>> pending;
  size_t count = 0;
  auto write_oldest = [&] {
    const Segmented segmented = pending.front().get();
    pending.pop_front();
    Write(out, segmented.text);
    count += segmented.lines;
  };
  // Declared after `pending`: on an error the workers finish and stop
  // before the futures go.
  WorkerPool pool(threads);
  std::string rest;
  for (std::string block; ReadBlock(in, rest, block);) {
    if (pending.size() >= 2 * threads) write_oldest();
    std::packaged_task<Segmented()> task(
        [&core, block = std::move(block)] { return SegmentBlock(core, block); });
    pending.push_back(task.get_future());
    pool.Add(std::move(task));
  }
  while (!pending.empty()) write_oldest();
  if (!out.flush()) RaiseWriteError();
  return count;
}

}  // namespace lexsplit
