// QueueWorker: works through the request queue file that Agent appends to,
// running one search per line on a pool of threads.
//
// Each pool thread has its own Search object and so its own module state.
// The worker records beside the queue file (keyword.dat.progress) how far it
// has got, so a restarted worker neither repeats nor skips a request, and
// once every line is done it moves the queue aside (keyword.dat.done) under
// the writers' lock, losing no line appended meanwhile. A line that is not
// of the form Sort{k}Keyword, or whose search fails, is reported and counted
// as done. Requests equal to one already waiting or under way join it and are
// searched once.
//
// Run blocks its thread until the work is over; Stop may be called from any
// thread, and from a signal handler. One worker per queue file at a time.
#ifndef VARNEX_FRONTENDS_QUEUE_WORKER_H_
#define VARNEX_FRONTENDS_QUEUE_WORKER_H_

#include <atomic>
#include <functional>
#include <string>

#include "platform/database.h"

namespace varnex {

struct QueueWorkerOptions {
  // The settings handed to every search's Config.
  platform::DatabaseSettings database;
  std::u16string cache_path;
  // The folder of keyword.dat.
  std::u16string server_path;
  // Searches run at the same time; 0 means one per processor core.
  int jobs = 0;
  // Work through what is queued, then return instead of waiting for more.
  bool once = false;
  // The class that runs the searches (another one serves tests).
  std::string search_prog_id = "Varnex.Search";
  // Receives one line (UTF-8, no line end) per skipped request; standard
  // error when empty. Called on Run's thread.
  std::function<void(const std::string&)> report;
};

class QueueWorker {
 public:
  explicit QueueWorker(QueueWorkerOptions options);
  ~QueueWorker();
  QueueWorker(const QueueWorker&) = delete;
  QueueWorker& operator=(const QueueWorker&) = delete;

  // Works through the queue until Stop is called or, with `once`, until the
  // queue is empty. Stopping lets the searches under way finish; requests not
  // yet started stay in the queue for the next run. Raises an Error when the
  // queue or the progress file cannot be read or written (after the searches
  // under way have finished).
  void Run();

  // Asks Run to finish. Async-signal-safe.
  void Stop();

 private:
  QueueWorkerOptions options_;
  std::atomic<bool> stop_requested_{false};
  int wake_fd_;  // an eventfd that interrupts Run's wait
};

}  // namespace varnex

#endif  // VARNEX_FRONTENDS_QUEUE_WORKER_H_
