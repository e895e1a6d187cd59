// PageContext: what the page host hands an object in OnStartPage. It yields
// the application store (see application_store.h) of the page's web
// application; the object keeps that store until OnEndPage.
//
// A host makes one per page, either in C++ or by ProgID through the
// automation interface (a library registers the class under its own ProgID,
// bound to the default application). Published method:
//
//   UseApplication(Name)   binds the context to the named application's
//                          store; the empty name is the default application.
//
// Like every automation object, a context is used on one thread at a time;
// the store it yields may be shared across threads.
#ifndef VARNEX_PLATFORM_PAGE_CONTEXT_H_
#define VARNEX_PLATFORM_PAGE_CONTEXT_H_

#include <memory>
#include <string>
#include <string_view>

#include "platform/application_store.h"
#include "platform/automation.h"

namespace platform {

class PageContext : public AutomationObject {
 public:
  PageContext(std::string prog_id, std::shared_ptr<ApplicationStore> application);

  std::string_view ProgId() const override { return prog_id_; }

  const std::shared_ptr<ApplicationStore>& Application() const { return application_; }
  void UseApplication(const std::u16string& name);

 protected:
  const MethodTable& Methods() const override;

 private:
  std::string prog_id_;
  std::shared_ptr<ApplicationStore> application_;
};

// The application store of `context` as an OnStartPage receives it; raises
// Error 424 (object required), with `source`, unless it is a PageContext.
std::shared_ptr<ApplicationStore> ApplicationOf(const std::shared_ptr<AutomationObject>& context,
                                                const std::string& source);

}  // namespace platform

#endif  // VARNEX_PLATFORM_PAGE_CONTEXT_H_
