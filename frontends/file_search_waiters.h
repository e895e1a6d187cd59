// FileSearchWaiters: a web front end's side of the queue file when the
// worker runs in a process of its own (`varnex serve --no-worker`). It
// appends each search to keyword.dat, as Agent does, and calls back the
// moment the worker has ended it, from the end files that the worker writes
// (search_end_files.h), watched through inotify (polled every few
// milliseconds where inotify cannot serve): a search that found nothing is
// known as soon as one that found items, and a keyword without cache files
// of its own is answered with its own items. Agent and its cache-file wait
// are not used.
//
// Equal searches waiting at once are queued once and all told by the one
// end. Each wait ends with the end of a search of its line written after the
// line was queued; with kFailed once its own budget is over, or when the line
// cannot be queued (the error says why); with kAbandoned at Abandon, or when
// the object is destroyed.
//
// Wait and Waiting may be called from any thread; the callbacks run on the
// object's threads or on the caller's, and must be quick.
#ifndef VARNEX_FRONTENDS_FILE_SEARCH_WAITERS_H_
#define VARNEX_FRONTENDS_FILE_SEARCH_WAITERS_H_

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "frontends/queue_worker.h"
#include "frontends/redis_search_waiters.h"
#include "frontends/search_wait_table.h"
#include "platform/file_descriptor.h"
#include "platform/mutex.h"

namespace varnex {

class FileSearchWaiters {
 public:
  // `server_path` is the folder of keyword.dat. Makes the folder of the end
  // files when missing; where it cannot, or inotify cannot watch it, the end
  // files are polled for. Raises an Error when no event can be made.
  explicit FileSearchWaiters(std::u16string server_path,
                             std::chrono::milliseconds budget = kSearchWaitBudget);
  ~FileSearchWaiters();
  FileSearchWaiters(const FileSearchWaiters&) = delete;
  FileSearchWaiters& operator=(const FileSearchWaiters&) = delete;

  // Queues `request`, or joins an equal search waiting, and calls `done`
  // once.
  void Wait(const Request& request, SearchDone done) EXCLUDES(mutex_);

  // Ends every wait with kAbandoned, and every later one at once; stops the
  // threads. Called again, or by the destructor, it does nothing more.
  void Abandon() EXCLUDES(mutex_);

  // Searches waiting for their end.
  size_t Waiting() const EXCLUDES(mutex_);

 private:
  // A line waited for, beside its pages in waiting_.
  struct Line {
    std::u16string text;  // Sort{k}Keyword
    std::string name;     // of its end file
    bool queued = false;
    std::chrono::system_clock::time_point queued_at;  // just before it was appended
  };

  void Listen();
  void Send();
  // Looks at the end file `name`, for the lines waiting on it.
  void Look(const std::string& name) EXCLUDES(mutex_);
  void End(const std::string& line, const SearchEnd& end) EXCLUDES(mutex_);
  void EndOverdue() EXCLUDES(mutex_);
  void ForgetLocked(const std::string& line) REQUIRES(mutex_);

  const std::u16string server_path_;
  const std::string queue_file_;
  const std::string ends_folder_;
  const std::chrono::milliseconds budget_;
  platform::FileDescriptor watch_;  // inotify on ends_folder_; invalid: polled
  platform::FileDescriptor wake_;   // an eventfd that wakes the listener

  mutable platform::Mutex mutex_;
  platform::CondVar changed_;
  bool closing_ GUARDED_BY(mutex_) = false;
  SearchWaitTable waiting_ GUARDED_BY(mutex_);  // by request line, UTF-8
  std::map<std::string, Line> lines_ GUARDED_BY(mutex_);   // the same lines
  std::multimap<std::string, std::string> names_ GUARDED_BY(mutex_);  // end file -> line
  std::vector<std::string> to_send_ GUARDED_BY(mutex_);
  platform::Mutex abandon_mutex_;  // one Abandon at a time
  // Last, so they start once the rest is ready.
  std::thread listener_;
  std::thread sender_;
};

}  // namespace varnex

#endif  // VARNEX_FRONTENDS_FILE_SEARCH_WAITERS_H_
