// The queue worker's run over a Redis stream (QueueWorkerOptions.server_path
// a redis:// address), which several worker processes share: each reads new
// entries as consumer of the group "workers", takes over the entries of a
// consumer that died, searches each request once across all workers (the
// lease), and after each search, once its results are stored, publishes the
// completion and acknowledges the entries. Bad entries go to the dead
// letters and are reported. A command Redis refuses for one entry costs
// only that entry: it stays pending, to be taken over after the idle time
// (which counts a delivery), while the other entries of its read are
// handled at once. A Redis fault is reported once and tried again after a
// growing pause; the searches under way go on, and the entries read before
// it are handled once it is over, without being delivered again. A search
// whose cache write fails is published with its items all the same.
// Stopping puts the requests not searched back for another worker.
//
// Runs on the worker's Run thread, with the search threads of its pool; see
// redis_queue.h for the keys.
#ifndef VARNEX_FRONTENDS_REDIS_QUEUE_RUN_H_
#define VARNEX_FRONTENDS_REDIS_QUEUE_RUN_H_

#include <memory>

#include "frontends/queue_worker.h"
#include "frontends/search_pool.h"

namespace varnex {

std::unique_ptr<WorkerRun> MakeRedisQueueRun(QueueWorker& worker);

}  // namespace varnex

#endif  // VARNEX_FRONTENDS_REDIS_QUEUE_RUN_H_
