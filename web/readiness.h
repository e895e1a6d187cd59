// Whether `varnex serve` can answer searches now, for /readyz: the
// catalogue's last reading succeeded (the front end's kept reading, so that
// a probe never waits for the database), the cache folders exist and are
// writable, and the worker of the process, when it has one, is running. A
// cache disk that is full or read-only makes the server not ready only
// without a worker in the process (answers then come from cache files
// alone): with one, searches are still answered from the worker's own
// outcome, and the full disk shows in the metrics and the log instead, so
// that filling one node's disk does not take it out of its load balancer. Cheap: a few
// system calls. The reason names the cause in one line and never a path,
// address or password (the probe may be public); the server log says more.
// Thread-safe, as SearchFrontEnd is.
#ifndef VARNEX_WEB_READINESS_H_
#define VARNEX_WEB_READINESS_H_

#include <optional>
#include <string>

#include "web/search_front_end.h"

namespace web {

// Why the server is not ready; none when it is.
std::optional<std::string> NotReadyReason(SearchFrontEnd& front_end);

}  // namespace web

#endif  // VARNEX_WEB_READINESS_H_
