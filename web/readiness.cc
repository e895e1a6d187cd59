/*
 * Finds why the server cannot serve searches by running its checks in a fixed order and returning
 * the first failing one's one-line reason. The order is the catalogue's kept Sort reading, then
 * either the shared Redis queue or the cache folders and disk, and last the worker of the process.
 */
#include "web/readiness.h"

#include <unistd.h>

#include "platform/error.h"
#include "platform/redis_client.h"
#include "platform/storage_state.h"
#include "platform/text.h"

namespace web {

std::optional<std::string> NotReadyReason(SearchFrontEnd& front_end) {
  try {
    // EnabledSorts throws the kept reading's error. The call's value is not needed: only whether
    // it throws.
    front_end.EnabledSorts();
  } catch (const platform::Error&) {
    return "the catalogue cannot be read";
  }
  const std::string cache = platform::Utf16ToUtf8(front_end.settings().cache_path);
  if (platform::IsRedisUrl(cache)) {
    // The cache and the queue are on Redis: ready while the node can reach it.
    if (auto down = front_end.SharedQueueDown()) return "redis cannot be reached: " + *down;
  } else {
    for (const char* folder : {"/data", "/keyword"}) {
      if (::access((cache + folder).c_str(), W_OK | X_OK) != 0) {
        // folder + 1 skips the leading slash, so "/data" is reported as "data" and the full cache
        // path stays out of the reason.
        return std::string("the cache folder ") + (folder + 1) + " is missing or not writable";
      }
    }
    if (front_end.settings().worker == nullptr && platform::StorageProblem(cache)) {
      return "the cache disk is full or read-only";
    }
  }
  if (const varnex::QueueWorker* worker = front_end.settings().worker) {
    const varnex::QueueWorkerStatus status = worker->Status();
    if (!status.running) {
      return status.failure.empty() ? "the search worker is not running"
                                    : "the search worker failed and is starting again";
    }
  }
  return std::nullopt;
}

}  // namespace web
