/*
 * Keeps, per application, a map from names to entries that hold a shared immutable text and an
 * optional companion, behind a reader-writer lock. Read and Find take the shared side; Write,
 * Store and AddCompanion take the exclusive side. A caller builds a companion from the text Find
 * gave it, and AddCompanion attaches it only while that same text object is still stored.
 */
#include "platform/application_store.h"

#include <utility>

namespace platform {

std::shared_ptr<ApplicationStore> ApplicationStore::Default() { return Named(""); }

std::shared_ptr<ApplicationStore> ApplicationStore::Named(std::string_view application) {
  static Mutex mutex;
  // Never destroyed.
  static auto* const stores PT_GUARDED_BY(mutex) =
      new std::map<std::string, std::shared_ptr<ApplicationStore>, std::less<>>();
  MutexLock lock(mutex);
  // std::less<> lets a string_view be looked up without building a std::string.
  auto it = stores->find(application);
  if (it == stores->end()) {
    it = stores->emplace(std::string(application), std::make_shared<ApplicationStore>()).first;
  }
  return it->second;
}

std::u16string ApplicationStore::Read(std::string_view name) const {
  Entry entry = Find(name);
  return entry.text ? *entry.text : std::u16string();
}

void ApplicationStore::Write(std::string_view name, std::u16string text) {
  Store(name, Entry{std::make_shared<const std::u16string>(std::move(text)), nullptr});
}

ApplicationStore::Entry ApplicationStore::Find(std::string_view name) const {
  ReaderLock lock(mutex_);
  auto it = entries_.find(name);
  return it == entries_.end() ? Entry{} : it->second;
}

void ApplicationStore::Store(std::string_view name, Entry entry) {
  // Declared before the lock, so it is destroyed after the lock is released. The old text and
  // companion, which this may be the last owner of, are then freed outside the critical section.
  Entry replaced;  // released after the lock
  WriterLock lock(mutex_);
  auto it = entries_.find(name);
  if (it == entries_.end()) {
    entries_.emplace(std::string(name), std::move(entry));
  } else {
    replaced = std::exchange(it->second, std::move(entry));
  }
}

bool ApplicationStore::AddCompanion(std::string_view name,
                                    const std::shared_ptr<const std::u16string>& text,
                                    std::shared_ptr<const Companion> companion) {
  WriterLock lock(mutex_);
  auto it = entries_.find(name);
  // Pointer identity, not text equality, decides: a Write between Find and here makes the call
  // return false.
  if (it == entries_.end() || it->second.text != text) return false;
  it->second.companion = std::move(companion);
  return true;
}

}  // namespace platform
