#include "segmentation/batch_segmentation.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/text.h"

namespace lexsplit {
namespace {

// Lines a thread takes at a time: enough that starting it costs little.
constexpr size_t kChunkLines = 4096;

std::vector<std::string> ReadChunk(std::istream& in) {
  std::vector<std::string> lines;
  for (std::string line; lines.size() < kChunkLines && std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string SegmentChunk(const SegmenterCore& core, const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    out += platform::Utf16ToUtf8(core.Segment(platform::Utf8ToUtf16(line)));
    out.push_back('\n');
  }
  return out;
}

[[noreturn]] void RaiseWriteError() {
  throw platform::ErrnoError(errno, "BatchSegmentation", "Could not write the index words");
}

void Write(std::ostream& out, const std::string& text) {
  if (!out.write(text.data(), static_cast<std::streamsize>(text.size()))) RaiseWriteError();
}

}  // namespace

size_t SegmentLines(const SegmenterCore& core, std::istream& in, std::ostream& out,
                    unsigned threads) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  // Chunks being segmented, oldest first; the oldest is written first.
  std::deque<std::future<std::string>> pending;
  size_t count = 0;
  for (;;) {
    std::vector<std::string> lines = ReadChunk(in);
    if (lines.empty()) break;
    count += lines.size();
    if (pending.size() >= 2 * threads) {
      Write(out, pending.front().get());
      pending.pop_front();
    }
    pending.push_back(std::async(std::launch::async, [&core, lines = std::move(lines)] {
      return SegmentChunk(core, lines);
    }));
  }
  for (; !pending.empty(); pending.pop_front()) Write(out, pending.front().get());
  if (!out.flush()) RaiseWriteError();
  return count;
}

}  // namespace lexsplit
