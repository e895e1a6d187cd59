// ApplicationStore: the named values that all objects of one web application
// share, such as the texts of files that should be read from disk once per
// application rather than once per page.
//
// A value is a text (an unset name reads as empty) and, optionally, a
// companion: an immutable object built from that text and kept beside it, for
// example a lookup index. Texts and companions are handed out as shared
// immutable objects, so reading a large value copies nothing.
//
// A process has one default application and any number of named ones (for a
// host that serves several); a store may also be made on its own. Every
// member may be called from any number of threads at once.
#ifndef VARNEX_PLATFORM_APPLICATION_STORE_H_
#define VARNEX_PLATFORM_APPLICATION_STORE_H_

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/mutex.h"

namespace platform {

class ApplicationStore {
 public:
  // Base of the objects kept beside a stored text.
  class Companion {
   public:
    virtual ~Companion() = default;
  };

  struct Entry {
    std::shared_ptr<const std::u16string> text;  // null when the name is unset
    std::shared_ptr<const Companion> companion;  // may be null
  };

  ApplicationStore() = default;
  ApplicationStore(const ApplicationStore&) = delete;
  ApplicationStore& operator=(const ApplicationStore&) = delete;

  // The store of the process's default application.
  static std::shared_ptr<ApplicationStore> Default();
  // The store of the named application; the empty name is the default one.
  // Named stores live as long as the process.
  static std::shared_ptr<ApplicationStore> Named(std::string_view application);

  // The text under `name`; empty when the name is unset.
  std::u16string Read(std::string_view name) const;
  // Sets the text under `name`, dropping any companion it had.
  void Write(std::string_view name, std::u16string text);

  // The entry under `name`, shared rather than copied.
  Entry Find(std::string_view name) const;
  // Replaces the entry under `name`.
  void Store(std::string_view name, Entry entry);
  // Sets the companion of `name` if its text is still `text` (the same
  // object); returns whether it did.
  bool AddCompanion(std::string_view name, const std::shared_ptr<const std::u16string>& text,
                    std::shared_ptr<const Companion> companion);

 private:
  mutable SharedMutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_ GUARDED_BY(mutex_);
};

}  // namespace platform

#endif  // VARNEX_PLATFORM_APPLICATION_STORE_H_
