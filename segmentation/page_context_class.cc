// The page context that Lexsplit offers hosts without a page engine of their
// own: "Lexsplit.PageContext" creates a context bound to the process's default
// application (see platform/page_context.h).
#include "platform/application_store.h"
#include "platform/automation.h"
#include "platform/page_context.h"

namespace lexsplit {
namespace {

constexpr char kPageContextProgId[] = "Lexsplit.PageContext";

const platform::ClassRegistration registration(kPageContextProgId, [] {
  return std::make_shared<platform::PageContext>(kPageContextProgId,
                                                 platform::ApplicationStore::Default());
});

}  // namespace
}  // namespace lexsplit
