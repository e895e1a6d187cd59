/*
 * Sends pipelines to Redis without blocking the loop. Pipeline makes one Pending per pipeline and
 * one Slot per command, and hiredis hands each Slot back to OnReply, which stores the reply and
 * counts down. Once nothing is left, Finish posts the caller's done to the loop. Connect opens the
 * hiredis context and points its event hooks at Want and Forget, and Arm turns those hooks into
 * socket waits that call hiredis's read and write handlers. A timer scans the pipelines in the
 * order they were sent and drops the connection when the oldest unfinished one passes its
 * deadline. Dropping makes hiredis end every outstanding command with no reply.
 */
#include "web/redis_loop_client.h"

#include <hiredis/async.h>

#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <deque>
#include <utility>

#include "platform/redis_hiredis.h"

namespace web {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
// The source named by every Error this client makes.
constexpr char kSource[] = "Redis";

}  // namespace

// The connection's state; hiredis's hooks and the loop's handlers reach it
// through raw and weak pointers, so it lives as long as either may run.
struct RedisLoopClient::Impl : std::enable_shared_from_this<Impl> {
  // One pipeline: its replies as they come, and who hears of them.
  struct Pending {
    Replies replies;
    // The replies still outstanding; Finish runs when this reaches zero.
    size_t left = 0;
    Done done;
    // The first failure wins. When it is set, done gets only the failure and no replies, even if
    // some replies did arrive.
    std::optional<platform::Error> failure;
    // Send time plus the client's timeout, compared by OnTimer against the oldest entry of
    // waiting.
    Clock::time_point deadline;
  };
  // What hiredis hands back with each reply.
  struct Slot {
    // Held weakly so that a reply arriving late never keeps the connection state alive; OnReply
    // then only counts down and calls no Finish.
    std::weak_ptr<Impl> impl;
    std::shared_ptr<Pending> pending;
    // The position in replies where this command's reply goes.
    size_t index;
  };

  Impl(asio::any_io_executor loop, platform::RedisAddress address, std::chrono::milliseconds timeout)
      : loop(std::move(loop)), address(std::move(address)), timeout(timeout), timer(this->loop) {}

  void Pipeline(std::vector<std::vector<std::string>> commands, Done done) {
    auto pending = std::make_shared<Pending>();
    pending->replies.resize(commands.size());
    pending->left = commands.size();
    pending->done = std::move(done);
    pending->deadline = Clock::now() + timeout;
    // Within kRetryPause of the last connection failure, fail at once with that failure and try no
    // connection. Example: a failure at t makes a pipeline at t+200 ms fail at once, while one at
    // t+600 ms may connect again.
    if (failure && Clock::now() - failed_at < kRetryPause) {
      pending->failure = failure;
      Finish(pending);
      return;
    }
    // The connection is opened lazily by the first pipeline after none exists. When Connect
    // refuses, it has already recorded why in failure.
    if (context == nullptr && !Connect()) {
      pending->failure = failure;
      Finish(pending);
      return;
    }
    for (size_t i = 0; i < commands.size(); ++i) {
      // A command that hiredis refuses counts as answered with a failure, and the commands after
      // it are still sent.
      if (!Send(commands[i], pending, i)) {
        if (!pending->failure) pending->failure = Failure("cannot send a command to");
        if (--pending->left == 0) Finish(pending);
      }
    }
    // An empty pipeline has nothing to count down, so it finishes at once. Its done is still
    // posted to the loop.
    if (commands.empty()) Finish(pending);
    // waiting holds weak pointers, so a pipeline that has already finished expires there and is
    // skipped by OnTimer.
    waiting.push_back(pending);
    ArmTimer();
  }

  // Queues one command on the connection; false when hiredis refused it.
  bool Send(const std::vector<std::string>& command, const std::shared_ptr<Pending>& pending,
            size_t index) {
    if (context == nullptr) return false;
    std::vector<const char*> pointers;
    std::vector<size_t> lengths;
    for (const std::string& argument : command) {
      pointers.push_back(argument.data());
      lengths.push_back(argument.size());
    }
    // hiredis owns the slot until OnReply takes it back into a unique_ptr. It is deleted here only
    // because a refused command gets no callback.
    auto* slot = new Slot{weak_from_this(), pending, index};
    if (redisAsyncCommandArgv(context, &Impl::OnReply, slot, static_cast<int>(pointers.size()),
                              pointers.data(), lengths.data()) != REDIS_OK) {
      delete slot;
      return false;
    }
    return true;
  }

  static void OnReply(redisAsyncContext* from, void* raw_reply, void* data) {
    // hiredis also calls this with a null reply when the connection is freed or lost, so every
    // sent command counts down once.
    std::unique_ptr<Slot> slot(static_cast<Slot*>(data));
    Pending& pending = *slot->pending;
    if (raw_reply == nullptr) {
      if (!pending.failure) {
        std::shared_ptr<Impl> impl = slot->impl.lock();
        // drop_reason or hiredis's errstr explains the loss. The generic text is used only when
        // the Impl is already gone.
        pending.failure = impl ? impl->LostFailure(*from)
                               : platform::Error(platform::kRedisError, kSource, "the connection to Redis was closed");
      }
    } else {
      pending.replies[slot->index] = platform::CopyRedisReply(*static_cast<redisReply*>(raw_reply));
    }
    if (--pending.left > 0) return;
    if (std::shared_ptr<Impl> impl = slot->impl.lock()) impl->Finish(slot->pending);
  }

  // Tells the pipeline's caller, from the loop (never inside hiredis).
  void Finish(const std::shared_ptr<Pending>& pending) {
    // Posting means done never runs inside a hiredis callback, so it may start new pipelines on
    // this client.
    asio::post(loop, [pending] {
      // Moving done out means it is called at most once. It also marks the pipeline as finished
      // for OnTimer, which skips entries whose done is empty.
      Done done = std::move(pending->done);
      if (!done) return;
      if (pending->failure) {
        done(pending->failure, {});
      } else {
        done(std::nullopt, std::move(pending->replies));
      }
    });
  }

  platform::Error Failure(const std::string& doing) const {
    return platform::Error(platform::kRedisError, kSource, doing + " Redis at " + address.ToString());
  }

  // Why the replies of a connection that went away never came.
  platform::Error LostFailure(const redisAsyncContext& from) const {
    // A deliberate drop (time-out, refused AUTH or SELECT, server stopping, failed connect) names
    // its own reason instead of hiredis's errstr.
    if (!drop_reason.empty()) return platform::Error(platform::kRedisError, kSource, drop_reason);
    std::string reason = from.errstr != nullptr && from.errstr[0] != '\0' ? from.errstr
                                                                          : "the connection was closed";
    return platform::Error(platform::kRedisError, kSource,
                           "Redis at " + address.ToString() + " failed: " + reason);
  }

  // Remembers a failure of the connection, which new pipelines meet at once
  // for kRetryPause.
  void NoteFailure(platform::Error error) {
    failure = std::move(error);
    // failed_at starts the kRetryPause window that Pipeline checks.
    failed_at = Clock::now();
  }

  bool Connect() {
    // Cleared so that an earlier connection's drop reason never explains this one's losses.
    drop_reason.clear();
    redisAsyncContext* opened = redisAsyncConnect(address.host.c_str(), address.port);
    if (opened == nullptr) {
      NoteFailure(Failure("out of memory connecting to"));
      return false;
    }
    // hiredis returns a context even when connecting failed at once. Its err and errstr say why,
    // and it must still be freed.
    if (opened->err != 0) {
      NoteFailure(platform::Error(platform::kRedisError, kSource,
                                  "cannot connect to Redis at " + address.ToString() + ": " + opened->errstr));
      redisAsyncFree(opened);
      return false;
    }
    context = opened;
    // A new generation makes the socket waits armed for the previous connection ignore their
    // completion.
    ++generation;
    reading = writing = want_read = want_write = false;
    // Wraps hiredis's descriptor only for waiting; Forget releases it instead of closing it.
    socket.emplace(loop, context->c.fd);
    // Both data pointers are the raw Impl: data for the connect callback, ev.data for the event
    // hooks.
    context->data = this;
    context->ev.data = this;
    context->ev.addRead = [](void* self) { static_cast<Impl*>(self)->Want(true, true); };
    // Removing interest only clears the wish, so an outstanding wait ends without calling hiredis.
    context->ev.delRead = [](void* self) { static_cast<Impl*>(self)->want_read = false; };
    context->ev.addWrite = [](void* self) { static_cast<Impl*>(self)->Want(false, true); };
    context->ev.delWrite = [](void* self) { static_cast<Impl*>(self)->want_write = false; };
    context->ev.cleanup = [](void* self) { static_cast<Impl*>(self)->Forget(); };
    // Acts only on failure. Setting drop_reason makes the pipelines that hiredis then ends report
    // the connect error.
    redisAsyncSetConnectCallback(context, [](const redisAsyncContext* from, int status) {
      if (status == REDIS_OK) return;
      auto* self = static_cast<Impl*>(from->data);
      self->NoteFailure(platform::Error(platform::kRedisError, kSource,
                                        "cannot connect to Redis at " + self->address.ToString() +
                                            ": " + from->errstr));
      self->drop_reason = self->failure->description();
    });
    // The server's password and database, before anything else.
    if (!address.password.empty()) {
      // Queued before any pipeline command, since Pipeline sends only after Connect returns. The
      // form with a user name is used only when one is set.
      Setup(address.user.empty() ? std::vector<std::string>{"AUTH", address.password}
                                 : std::vector<std::string>{"AUTH", address.user, address.password},
            "AUTH");
    }
    // Database 0 needs no SELECT.
    if (address.database != 0) Setup({"SELECT", std::to_string(address.database)}, "SELECT");
    return true;
  }

  // Sends a command of the connection's own; an error reply drops it.
  void Setup(const std::vector<std::string>& command, const char* what) {
    auto pending = std::make_shared<Pending>();
    pending->replies.resize(1);
    pending->left = 1;
    // Only an error reply acts here. A lost connection already fails the waiting pipelines through
    // OnReply.
    pending->done = [weak = weak_from_this(), what](std::optional<platform::Error> failed, Replies replies) {
      std::shared_ptr<Impl> self = weak.lock();
      if (!self || failed || replies[0].type != platform::RedisReply::Type::kError) return;
      // The reply's text may name the command, never its arguments.
      self->NoteFailure(platform::Error(platform::kRedisError, kSource,
                                        std::string(what) + " refused by Redis at " +
                                            self->address.ToString() + ": " + replies[0].text));
      // Dropping the connection fails every pipeline queued behind the refused command with this
      // reason.
      self->Drop(self->failure->description());
    };
    pending->deadline = Clock::now() + timeout;
    // Setup commands also join waiting, so a slow AUTH or SELECT reply trips the time-out too.
    if (Send(command, pending, 0)) waiting.push_back(pending);
  }

  // hiredis wants to hear when the socket can be read (or written).
  void Want(bool read, bool want) {
    (read ? want_read : want_write) = want;
    Arm(read);
  }

  void Arm(bool read) {
    bool& armed = read ? reading : writing;
    // At most one wait per direction at a time, and only while a socket exists and hiredis wants
    // that direction.
    if (armed || !socket || !(read ? want_read : want_write)) return;
    armed = true;
    socket->async_wait(read ? asio::posix::stream_descriptor::wait_read
                            : asio::posix::stream_descriptor::wait_write,
                       [weak = weak_from_this(), read, generation = generation](boost::system::error_code error) {
                         std::shared_ptr<Impl> self = weak.lock();
                         // A wait of an earlier connection returns before touching the flags,
                         // which now belong to the new connection.
                         if (!self || self->generation != generation) return;
                         (read ? self->reading : self->writing) = false;
                         // The error includes the cancellation caused by release in Forget.
                         if (error || self->context == nullptr) return;
                         if (read ? self->want_read : self->want_write) {
                           if (read) {
                             redisAsyncHandleRead(self->context);
                           } else {
                             platform::SigpipeHeld held;
                             redisAsyncHandleWrite(self->context);
                           }
                         }
                         // The handler may have freed the connection (Forget sets context to
                         // null), so the wait is re-armed only for the same live connection.
                         if (self->context != nullptr && self->generation == generation) self->Arm(read);
                       });
  }

  // hiredis is done with the connection: the socket is its to close.
  void Forget() {
    // Called through hiredis's cleanup hook when the context is freed or the connection is lost.
    context = nullptr;
    ++generation;
    if (socket) {
      socket->release();  // cancels the waits; hiredis closes the descriptor
      socket.reset();
    }
  }

  // Drops the connection; its pipelines fail with `reason`.
  void Drop(const std::string& reason) {
    // Without a connection there is nothing to fail, and drop_reason stays as it is.
    if (context == nullptr) return;
    drop_reason = reason;
    redisAsyncFree(context);  // its callbacks run with no reply, then cleanup
  }

  void ArmTimer() {
    if (timer_armed || waiting.empty()) return;
    timer_armed = true;
    // When the oldest entry has already expired, firing now lets OnTimer pop it.
    timer.expires_at(waiting.front().lock() ? waiting.front().lock()->deadline : Clock::now());
    timer.async_wait([weak = weak_from_this()](boost::system::error_code error) {
      std::shared_ptr<Impl> self = weak.lock();
      if (!self) return;
      self->timer_armed = false;
      if (error) return;
      self->OnTimer();
    });
  }

  void OnTimer() {
    const auto now = Clock::now();
    while (!waiting.empty()) {
      std::shared_ptr<Pending> oldest = waiting.front().lock();
      // Entries that expired, have every reply or have had done taken are popped. Only a live
      // unfinished entry can stop the scan.
      if (oldest && oldest->left > 0 && oldest->done) {
        // The timeout is the same for every pipeline, so deadlines rise in send order and the
        // first unexpired entry ends the scan.
        if (oldest->deadline > now) break;
        const std::string reason = "no answer from Redis at " + address.ToString() + " within " +
                                   std::to_string(timeout.count()) + " ms";
        NoteFailure(platform::Error(platform::kRedisError, kSource, reason));
        // Dropping the connection fails every outstanding pipeline, not only the late one. The
        // noted failure also makes new pipelines fail for kRetryPause.
        Drop(reason);
      }
      waiting.pop_front();
    }
    ArmTimer();
  }

  void Close() {
    timer.cancel();
    Drop("the server stops");
  }

  asio::any_io_executor loop;
  const platform::RedisAddress address;
  const std::chrono::milliseconds timeout;
  asio::steady_timer timer;
  bool timer_armed = false;
  redisAsyncContext* context = nullptr;
  std::optional<asio::posix::stream_descriptor> socket;
  // Counts connections, so that a wait of an earlier one is ignored.
  unsigned generation = 0;
  // want_* means hiredis asked to hear of that direction; reading and writing mean a wait for it
  // is armed.
  bool want_read = false, want_write = false, reading = false, writing = false;
  std::deque<std::weak_ptr<Pending>> waiting;  // in the order sent
  std::string drop_reason;
  std::optional<platform::Error> failure;
  Clock::time_point failed_at;
};

RedisLoopClient::RedisLoopClient(boost::asio::any_io_executor loop, platform::RedisAddress address,
                                 std::chrono::milliseconds timeout)
    : impl_(std::make_shared<Impl>(std::move(loop), std::move(address), timeout)) {}

// Pipelines still waiting end with "the server stops", and their done is still posted to the loop.
RedisLoopClient::~RedisLoopClient() { impl_->Close(); }

void RedisLoopClient::Pipeline(std::vector<std::vector<std::string>> commands, Done done) {
  impl_->Pipeline(std::move(commands), std::move(done));
}

}  // namespace web
