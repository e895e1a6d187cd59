// The options of the queue worker, which `varnex worker` runs alone and
// `varnex serve` beside its front end, read the same way by both. A missing
// folder option or a number out of range raises the usage Error. Pure
// functions of their arguments and the environment: thread-safe.
#ifndef VARNEX_TOOLS_VARNEX_WORKER_OPTIONS_H_
#define VARNEX_TOOLS_VARNEX_WORKER_OPTIONS_H_

#include <string>

#include "frontends/queue_worker.h"
#include "tools/command_line.h"

namespace tools {

inline constexpr int kMaxJobs = 4096;
inline constexpr int kMaxKeptDoneFiles = 1000000;

// Beside the Redis options (redis_options.h): the queue on Redis.
inline constexpr Option kClaimIdleOption[] = {
    {"--claim-idle", "DURATION",
     "how long the lease of a search under way lives, so that no equal request is searched beside it; "
     "at least 6s, longer than a whole search (default 60s). A worker that is gone has its requests taken "
     "over within a second, by its missing heartbeat"},
};

inline constexpr Option kWorkerOptions[] = {
    {"--server-path", "DIR", "the folder of the queue file keyword.dat"},
    {"--cache", "DIR", "the cache folder, which holds the folders data and keyword"},
    {"--jobs", "N", "searches under way at once, 1 to 4096 (default 256)"},
    {"--keep-done", "N", "finished queue files kept, 0 to 1000000 (default 20)"},
    {"--engine-timeout", "DURATION",
     "time an engine has to answer, 1ms to 5s, as 2s or 1500ms (default 5s: the search's whole wait)"},
    {"--no-engine-suspension", "", "keep asking engines that fail again and again"},
};

// The worker's settings from the catalogue options, the options above and
// the Redis options (redis_options.h), which replace the folders; `usage` is
// the usage line of the command, for the Error that says a folder option is
// missing. Leaves `once`, `search` and `report` as they are by default; the
// engine statistics are kept, and failing engines are suspended unless
// --no-engine-suspension says otherwise.
varnex::QueueWorkerOptions QueueWorkerOptionsFrom(const CommandLine& line, const std::string& usage);

}  // namespace tools

#endif  // VARNEX_TOOLS_VARNEX_WORKER_OPTIONS_H_
