// What the Redis clients on hiredis share (the blocking RedisClient and the
// event loops' client of the web server): a reply copied out of hiredis's,
// and SIGPIPE held back while hiredis writes. Internal to those clients;
// includes hiredis. Thread-safe (SigpipeHeld acts on its own thread only).
#ifndef VARNEX_PLATFORM_REDIS_HIREDIS_H_
#define VARNEX_PLATFORM_REDIS_HIREDIS_H_

#include <hiredis/hiredis.h>
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <ctime>

#include "platform/redis_client.h"

namespace platform {

// A copy of `from` that outlives hiredis's reply.
RedisReply CopyRedisReply(const redisReply& from);

// hiredis writes with write(2): a server gone away would raise SIGPIPE and
// end a process that does not ignore it. While this lives, SIGPIPE is held
// back on this thread, and one raised meanwhile is taken away unseen.
class SigpipeHeld {
 public:
  SigpipeHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    blocked_ = pthread_sigmask(SIG_BLOCK, &pipe_, &previous_) == 0;
  }
  ~SigpipeHeld() {
    if (!blocked_) return;
    if (!was_pending_) {
      sigset_t pending;
      sigemptyset(&pending);
      if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
        const timespec now{0, 0};
        int saved = errno;
        while (sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
        }
        errno = saved;
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeHeld(const SigpipeHeld&) = delete;
  SigpipeHeld& operator=(const SigpipeHeld&) = delete;

 private:
  sigset_t pipe_, previous_;
  bool was_pending_ = false;
  bool blocked_ = false;
};

}  // namespace platform

#endif  // VARNEX_PLATFORM_REDIS_HIREDIS_H_
