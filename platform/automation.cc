/*
 * Dispatches calls by name on automation objects and keeps the process-wide registry from ProgID
 * to factory. Invoke checks the calling thread, looks the name up in the class's MethodTable,
 * checks the argument count and then runs the table's call wrapper. The registry lower-cases each
 * ProgID both when registering and when looking up, so registration and creation match regardless
 * of case.
 */
#include "platform/automation.h"

#include <cstdio>
#include <cstdlib>
#include <map>

#include "platform/error.h"
#include "platform/mutex.h"
#include "platform/text.h"

namespace platform {

Variant AutomationObject::Invoke(std::string_view name, std::span<const Variant> args) {
  CheckThread();
  const MethodTable::Entry* entry = Methods().Find(name);
  if (entry == nullptr) {
    throw Error(kUnknownMethod, std::string(ProgId()),
                "Object doesn't support this property or method: " + std::string(name));
  }
  // Counts must match exactly, so two arguments to a one-parameter method raise the error.
  if (args.size() != entry->arity) {
    throw Error(kWrongArgumentCount, std::string(ProgId()),
                "Wrong number of arguments for " + entry->name + ": expected " +
                    std::to_string(entry->arity) + ", got " + std::to_string(args.size()));
  }
  return entry->call(*this, args);
}

void AutomationObject::CheckThread() const {
#ifndef NDEBUG
  if (std::this_thread::get_id() != owner_) {
    const std::string_view prog_id = ProgId();
    std::fprintf(stderr,
                 "%.*s: called on a thread other than the one that created it; an "
                 "automation object belongs to one thread\n",
                 static_cast<int>(prog_id.size()), prog_id.data());
    std::abort();
  }
#endif
}

std::vector<std::string> AutomationObject::MethodNames() const {
  std::vector<std::string> names;
  for (const auto& entry : Methods().entries()) names.push_back(entry.name);
  return names;
}

const MethodTable::Entry* MethodTable::Find(std::string_view name) const {
  // A linear scan; of two names that differ only in case, the one added first wins.
  for (const auto& entry : entries_) {
    if (EqualsIgnoreAsciiCase(entry.name, name)) return &entry;
  }
  return nullptr;
}

struct ClassRegistry::Impl {
  mutable Mutex mutex;
  std::map<std::string, Factory> factories GUARDED_BY(mutex);  // key: lower-case ProgID
};

ClassRegistry& ClassRegistry::Global() {
  static ClassRegistry* registry = new ClassRegistry();  // never destroyed
  return *registry;
}

ClassRegistry::Impl& ClassRegistry::impl() const {
  // Built on first use, so a ClassRegistration running during static initialisation of any library
  // finds the state ready whatever the initialisation order.
  static Impl* impl = new Impl();
  return *impl;
}

void ClassRegistry::Register(std::string prog_id, Factory factory) {
  Impl& state = impl();
  MutexLock lock(state.mutex);
  state.factories[AsciiLower(prog_id)] = std::move(factory);
}

std::shared_ptr<AutomationObject> ClassRegistry::Create(std::string_view prog_id) const {
  Factory factory;
  {
    Impl& state = impl();
    MutexLock lock(state.mutex);
    auto it = state.factories.find(AsciiLower(prog_id));
    // The factory is copied out and run after the lock is released, so a factory that itself uses
    // the registry does not run while the lock is held.
    if (it != state.factories.end()) factory = it->second;
  }
  if (!factory) {
    throw Error(kCannotCreateObject, "ClassRegistry",
                "ActiveX component can't create object: no class is registered as \"" +
                    std::string(prog_id) + "\"");
  }
  return factory();
}

bool ClassRegistry::Contains(std::string_view prog_id) const {
  Impl& state = impl();
  MutexLock lock(state.mutex);
  return state.factories.count(AsciiLower(prog_id)) != 0;
}

std::shared_ptr<AutomationObject> CreateObject(std::string_view prog_id) {
  return ClassRegistry::Global().Create(prog_id);
}

}  // namespace platform
