// Agent (ProgID "Varnex.Agent"): the page front end. A page queues a search
// request in ServerPath/keyword.dat (or, when ServerPath is a redis://
// address, in that server's request stream), which the queue worker works through,
// and waits up to about 5.5 seconds for the result cache file of that Sort
// and Keyword to appear; the page then reads the file itself.
//
// A page calls, in order: OnStartPage (the page engine's hook), Config,
// Agent, OnEndPage. Agent keeps nothing of its own: Configured, ServerPath
// and CachePath are the calling thread's module state, shared with the other
// Varnex objects of that thread. An object is used on one thread; pages on
// many threads and processes may queue at once (see platform/queue_file.h).
#ifndef VARNEX_FRONTENDS_AGENT_H_
#define VARNEX_FRONTENDS_AGENT_H_

#include <string>
#include <string_view>

#include "platform/automation.h"
#include "platform/variant.h"

namespace varnex {

class Agent : public platform::AutomationObject {
 public:
  std::string_view ProgId() const override { return "Varnex.Agent"; }

  // The page begins: clears Configured. The page context is not used.
  void OnStartPage(const platform::Variant& scripting_context);
  // The page ends: does nothing.
  void OnEndPage();
  // Sets Configured and stores both values as given.
  void Config(const std::u16string& server_path, const std::u16string& cache_path);
  // Published as "Agent": queues Sort{k}Keyword and waits for the result
  // cache file. Does nothing while Configured is 0. A request that cannot be
  // written as one queue line (see RequestLine) raises an invalid-argument
  // Error before anything is queued; a file-system failure raises its Error.
  // Whether the cache file appeared is not reported.
  void QueueAndWait(const std::u16string& sort, const std::u16string& keyword);

 protected:
  const platform::MethodTable& Methods() const override;
};

}  // namespace varnex

#endif  // VARNEX_FRONTENDS_AGENT_H_
