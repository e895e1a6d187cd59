#include "web/server_log.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <thread>
#include <utility>

#include "platform/mutex.h"

namespace web {
namespace {

// Bytes of lines waiting for the writer, at most.
constexpr size_t kMaxQueuedBytes = size_t{1} << 20;

// Writes all of `text` to standard error, waiting as long as the reader
// makes it; gives up on an error (a closed pipe).
void WriteAll(std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<size_t>(written));
  }
}

std::string Stamped(std::string_view text) {
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::tm utc;
  gmtime_r(&now, &utc);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(stamp) + " " + LoggableText(text, 4096) + "\n";
}

// The queue and its writer thread. Made on first use and never destroyed:
// lines may come from any thread up to the very end of the process.
class LogWriter {
 public:
  static LogWriter& Get() {
    static LogWriter* const writer = new LogWriter;
    return *writer;
  }

  void Push(std::string line) {
    platform::MutexLock lock(mutex_);
    if (queued_bytes_ + line.size() > kMaxQueuedBytes) {
      ++dropped_;
      dropped_total_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    queued_bytes_ += line.size();
    pending_ += line;
    ready_.Signal();
  }

  bool Flush(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    platform::MutexLock lock(mutex_);
    while (!pending_.empty() || writing_) {
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return false;
      written_.WaitFor(mutex_, left);
    }
    return true;
  }

  uint64_t dropped_total() const { return dropped_total_.load(std::memory_order_relaxed); }

 private:
  LogWriter() { std::thread([this] { Run(); }).detach(); }

  void Run() {
    std::string batch;
    for (;;) {
      uint64_t dropped = 0;
      {
        platform::MutexLock lock(mutex_);
        writing_ = false;
        written_.SignalAll();
        while (pending_.empty() && dropped_ == 0) ready_.Wait(mutex_);
        batch.clear();
        std::swap(batch, pending_);
        queued_bytes_ = 0;
        dropped = std::exchange(dropped_, 0);
        writing_ = true;
      }
      if (dropped > 0) {
        batch += Stamped(std::to_string(dropped) +
                         " log lines dropped: the log's reader did not keep up");
      }
      WriteAll(batch);
      if (batch.capacity() > kMaxQueuedBytes) batch = std::string();
    }
  }

  platform::Mutex mutex_;
  platform::CondVar ready_;    // lines or drops to write
  platform::CondVar written_;  // the writer has written all it took
  std::string pending_ GUARDED_BY(mutex_);
  size_t queued_bytes_ GUARDED_BY(mutex_) = 0;
  uint64_t dropped_ GUARDED_BY(mutex_) = 0;  // since the last report
  bool writing_ GUARDED_BY(mutex_) = false;
  std::atomic<uint64_t> dropped_total_{0};
};

}  // namespace

void LogLine(std::string_view text) { LogWriter::Get().Push(Stamped(text)); }

bool FlushLog(std::chrono::milliseconds limit) { return LogWriter::Get().Flush(limit); }

uint64_t DroppedLogLines() { return LogWriter::Get().dropped_total(); }

std::string LoggableText(std::string_view text, size_t max_bytes) {
  std::string out(text.substr(0, max_bytes));
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  if (text.size() > max_bytes) out += "...";
  return out;
}

}  // namespace web
