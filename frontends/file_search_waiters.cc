/*
 * Carries each request from Wait to the queue file and each worker's end back to its callers,
 * using two threads that share the maps under mutex_. Wait records a line in waiting_, lines_ and
 * names_ and puts its key on to_send_. The sender thread appends those lines to the queue file and
 * stamps when each was queued. The listener thread wakes on inotify, on the eventfd or every
 * slice, reads the end files named, and ends the matching waits. Callbacks always run with mutex_
 * released.
 */
#include "frontends/file_search_waiters.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <set>
#include <utility>

#include "frontends/request_line.h"
#include "frontends/search_end_files.h"
#include "frontends/search_pool.h"
#include "platform/error.h"
#include "platform/file_system.h"
#include "platform/line_format.h"
#include "platform/queue_file.h"
#include "platform/text.h"

namespace varnex {
namespace {

using Clock = std::chrono::steady_clock;

// How long the listener sleeps without news: while inotify watches, only to
// look at the deadlines; without it, the polling interval.
constexpr std::chrono::milliseconds kWatchedSlice{100};
constexpr std::chrono::milliseconds kPolledSlice{10};
// A file's time is the file system's coarse clock, which may lag the
// system clock by a tick: an end written this much before its line was
// queued still counts.
constexpr std::chrono::milliseconds kClockSlack{20};

const char* kSource = "FileSearchWaiters";

}  // namespace

// The threads start last because both read every other member. A folder that cannot be made is
// left to the worker. If inotify cannot watch the folder, watch_ is closed, and Listen switches to
// the 10 ms slice and looks at every waited name on each pass.
FileSearchWaiters::FileSearchWaiters(std::u16string server_path, std::chrono::milliseconds budget)
    : server_path_(std::move(server_path)),
      queue_file_(platform::Utf16ToUtf8(QueueFilePath(server_path_))),
      ends_folder_(SearchEndFolder(server_path_)),
      budget_(budget),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!wake_.valid()) throw platform::ErrnoError(errno, kSource, "cannot create an event");
  // The worker makes the folder too; while it is missing (the queue folder
  // cannot take it now), the end files are looked for by polling.
  try {
    const std::u16string folder = platform::Utf8ToUtf16(ends_folder_);
    if (!platform::FolderExists(folder)) platform::CreateFolder(folder);
  } catch (const platform::Error&) {
  }
  watch_ = platform::FileDescriptor(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (watch_.valid() &&
      ::inotify_add_watch(watch_.get(), ends_folder_.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
    watch_.Close();
  }
  listener_ = std::thread([this] { Listen(); });
  sender_ = std::thread([this] { Send(); });
}

FileSearchWaiters::~FileSearchWaiters() { Abandon(); }

// abandon_mutex_ lets one Abandon finish before another begins. closing_ makes later Waits refuse
// at once, changed_ wakes Send, and the eventfd interrupts Listen's poll. The callbacks run only
// after both joins, so no thread can end a wait a second time. Called again, there is nothing left
// to join or take.
void FileSearchWaiters::Abandon() {
  platform::MutexLock abandoning(abandon_mutex_);
  {
    platform::MutexLock lock(mutex_);
    closing_ = true;
  }
  changed_.SignalAll();
  SignalEvent(wake_.get());
  if (listener_.joinable()) listener_.join();
  if (sender_.joinable()) sender_.join();
  std::vector<SearchDone> ended;
  {
    platform::MutexLock lock(mutex_);
    ended = waiting_.TakeAll();
    lines_.clear();
    names_.clear();
    to_send_.clear();
  }
  for (const auto& done : ended) done(kWillNotRun);
}

void FileSearchWaiters::Wait(const Request& request, SearchDone done) {
  {
    platform::MutexLock lock(mutex_);
    if (!closing_) {
      // The key is the UTF-8 of Sort, separator, Keyword, the form the worker writes back as
      // request_line.
      const std::u16string text = request.sort + std::u16string(platform::kFieldSeparator) + request.keyword;
      const std::string key = platform::Utf16ToUtf8(text);
      // Only when Add returns true is a line recorded and handed to the sender. Otherwise `done`
      // rests in waiting_ beside the existing line.
      if (waiting_.Add(key, std::move(done), Clock::now() + budget_)) {
        Line& line = lines_[key];
        line.text = text;
        line.name = SearchEndFileName(key);
        names_.emplace(line.name, key);
        to_send_.push_back(key);
        changed_.SignalAll();
      }
      return;
    }
  }
  done(kWillNotRun);
}

size_t FileSearchWaiters::Waiting() const {
  platform::MutexLock lock(mutex_);
  return waiting_.size();
}

void FileSearchWaiters::Send() {
  for (;;) {
    std::vector<std::pair<std::string, std::u16string>> lines;
    {
      platform::MutexLock lock(mutex_);
      while (!closing_ && to_send_.empty()) changed_.Wait(mutex_);
      if (closing_) return;
      // The whole batch is taken at once. queued_at is set before the append, so an end written
      // for this append compares later.
      for (const auto& key : std::exchange(to_send_, {})) {
        auto line = lines_.find(key);
        if (line == lines_.end()) continue;  // given up meanwhile
        line->second.queued = true;
        line->second.queued_at = std::chrono::system_clock::now();
        lines.emplace_back(key, line->second.text);
      }
    }
    for (const auto& [key, text] : lines) {
      try {
        platform::AppendQueueLine(queue_file_, text);
      } catch (const std::exception& error) {
        // A failed append ends every caller of that line with kFailed and forgets the line through
        // End.
        End(key, {SearchEnd::Kind::kFailed, {},
                  "the search cannot be queued: " + platform::DescribeException(error)});
      }
    }
  }
}

void FileSearchWaiters::Listen() {
  const auto slice = watch_.valid() ? kWatchedSlice : kPolledSlice;
  for (;;) {
    {
      platform::MutexLock lock(mutex_);
      if (closing_) return;
    }
    pollfd fds[2] = {{wake_.get(), POLLIN, 0}, {watch_.get(), POLLIN, 0}};
    // Reading the eventfd resets its counter. The inotify descriptor is non-blocking, so the loop
    // reads until no event is left. Each record is the header followed by `len` bytes of name.
    const int ready = ::poll(fds, watch_.valid() ? 2 : 1, static_cast<int>(slice.count()));
    std::set<std::string> names;
    bool overflowed = false;
    if (ready > 0 && (fds[0].revents & POLLIN)) {
      uint64_t value;
      (void)!::read(wake_.get(), &value, sizeof value);
    }
    if (watch_.valid() && ready > 0 && (fds[1].revents & POLLIN)) {
      alignas(inotify_event) char buffer[8192];
      for (ssize_t count; (count = ::read(watch_.get(), buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < count;) {
          const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
          if (event->len > 0) names.insert(event->name);
          if (event->mask & IN_Q_OVERFLOW) overflowed = true;
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
      }
    }
    // After an overflow, or without a watch, every name waited for is looked at, because events
    // may have been missed.
    if (!watch_.valid() || overflowed) {
      // Events may have been lost: every end waited for is looked at.
      platform::MutexLock lock(mutex_);
      for (const auto& [name, line] : names_) names.insert(name);
    }
    for (const auto& name : names) Look(name);
    EndOverdue();
  }
}

void FileSearchWaiters::Look(const std::string& name) {
  {
    platform::MutexLock lock(mutex_);
    if (names_.find(name) == names_.end()) return;
  }
  // Files are read outside the lock. A name no longer waited for is skipped before any read.
  std::optional<SearchEndFile> file = ReadSearchEndFile(ends_folder_ + "/" + name);
  if (!file) return;
  {
    platform::MutexLock lock(mutex_);
    auto line = lines_.find(file->message.request_line);
    // Only an end written after the line was queued answers it.
    if (line == lines_.end() || !line->second.queued ||
        file->written + kClockSlack < line->second.queued_at) {
      return;
    }
  }
  End(file->message.request_line, file->message.end);
}

// The callers are taken and the line is forgotten in one locked step, so a later end of the same
// line finds nobody.
void FileSearchWaiters::End(const std::string& line, const SearchEnd& end) {
  std::vector<SearchDone> callers;
  {
    platform::MutexLock lock(mutex_);
    callers = waiting_.Take(line);
    ForgetLocked(line);
  }
  for (const auto& done : callers) done(end);
}

void FileSearchWaiters::EndOverdue() {
  std::vector<SearchDone> overdue;
  {
    std::vector<std::string> forgotten;
    platform::MutexLock lock(mutex_);
    overdue = waiting_.TakeOverdue(Clock::now(), &forgotten);
    for (const auto& line : forgotten) ForgetLocked(line);
  }
  if (overdue.empty()) return;
  // With a 30000 ms budget, the error reads "no worker ended the search within 30000 ms".
  const SearchEnd late{SearchEnd::Kind::kFailed, {},
                       "no worker ended the search within " + std::to_string(budget_.count()) + " ms"};
  for (const auto& done : overdue) done(late);
}

void FileSearchWaiters::ForgetLocked(const std::string& line) {
  auto known = lines_.find(line);
  if (known == lines_.end()) return;
  // names_ is a multimap because several lines can share an end file's name. Only the entry
  // pointing to this line is erased.
  for (auto [name, last] = names_.equal_range(known->second.name); name != last; ++name) {
    if (name->second == line) {
      names_.erase(name);
      break;
    }
  }
  lines_.erase(known);
}

}  // namespace varnex
