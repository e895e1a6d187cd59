/*
 * Holds a ProgID and a shared application store for objects in OnStartPage, and publishes
 * UseApplication through a method table built once. ApplicationOf gets that store back from a
 * context passed as a plain automation object.
 */
#include "platform/page_context.h"

#include <utility>

#include "platform/error.h"
#include "platform/text.h"

namespace platform {

PageContext::PageContext(std::string prog_id, std::shared_ptr<ApplicationStore> application)
    : prog_id_(std::move(prog_id)), application_(std::move(application)) {}

void PageContext::UseApplication(const std::u16string& name) {
  application_ = ApplicationStore::Named(Utf16ToUtf8(name));
}

const MethodTable& PageContext::Methods() const {
  static const MethodTable table =
      MethodTable().Add("UseApplication", &PageContext::UseApplication);
  return table;
}

std::shared_ptr<ApplicationStore> ApplicationOf(const std::shared_ptr<AutomationObject>& context,
                                                const std::string& source) {
  auto page = std::dynamic_pointer_cast<PageContext>(context);
  // A null context, an object of another type and a context without a store all raise the same
  // Error.
  if (!page || !page->Application()) {
    throw Error(kObjectRequired, source, "Object required: the page context yields no application");
  }
  return page->Application();
}

}  // namespace platform
