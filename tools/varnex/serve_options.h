// The options of `varnex serve`, read into one plain struct before anything
// starts: every value is checked here (numbers, the listen address, the
// catalogue options, the admin token's variable), and a bad one raises the
// usage Error or, for the token, an invalid-argument Error. Nothing here
// touches the file system or the process. Pure functions of their arguments
// and the environment: thread-safe.
#ifndef VARNEX_TOOLS_VARNEX_SERVE_OPTIONS_H_
#define VARNEX_TOOLS_VARNEX_SERVE_OPTIONS_H_

#include <string>
#include <vector>

#include "frontends/queue_worker.h"
#include "results/cache_prune.h"
#include "tools/command_line.h"
#include "web/search_front_end.h"
#include "web/web_server.h"

namespace tools {

inline constexpr char kServeSource[] = "varnex serve";

struct ServeSettings {
  // The front end's settings; `worker` is left null for the start to set.
  web::FrontEndSettings front_end;
  // The server's settings; max_connections as asked, before the descriptor
  // limit is looked at.
  web::WebServerOptions server;
  // Whether the queue worker runs in this process (no --no-worker).
  bool with_worker = true;
  // The worker's settings; `report` is left for the start to set.
  varnex::QueueWorkerOptions worker;
  // What the cache sweeper removes besides leftover temporary files.
  varnex::PruneOptions sweep;
};

// The option table of `varnex serve`.
std::vector<Option> ServeOptions();

// The settings that `args` (what follows "varnex serve") give; `usage` is
// the command's usage line, for the usage Errors.
// "127.0.0.1:8080", "[::1]:8080", "localhost:0" (0: any free port) into
// `host` and `port`; `option` names the option in the usage Error.
void ParseListen(const char* option, const std::string& text, std::string& host, int& port);

ServeSettings ParseServeSettings(const std::vector<std::string>& args, const std::string& usage);

}  // namespace tools

#endif  // VARNEX_TOOLS_VARNEX_SERVE_OPTIONS_H_
