// Automation hosting: objects created by ProgID and called by method name.
//
// A class offers itself by deriving from AutomationObject, publishing its
// methods in a MethodTable (in interface order) and registering a factory
// under its ProgID with a ClassRegistration. Callers then need nothing but
// names:
//
//   auto search = platform::CreateObject("Varnex.Search");
//   search->Invoke("Config", {u"sqlite", u"", u"", u"rules.db", u"/cache"});
//
// Method names are matched without regard to ASCII case, as automation
// clients expect. Arguments are coerced to the method's parameter types
// (string, 32-bit integer, object). Every failure, including an unknown ProgID
// (429), an unknown method (438) and a wrong argument count (450), is a
// platform::Error.
//
// Objects are apartment-threaded: an object is called on the thread that
// created it, one call at a time; in a debug build (NDEBUG unset) a call on
// another thread ends the program with a message naming the class. The
// registry itself may be used from any thread.
#ifndef VARNEX_PLATFORM_AUTOMATION_H_
#define VARNEX_PLATFORM_AUTOMATION_H_

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/variant.h"

namespace platform {

class MethodTable;

class AutomationObject {
 public:
  AutomationObject() = default;
  // A copy belongs to the thread that makes it; an assigned object keeps
  // its own thread.
  AutomationObject(const AutomationObject&) {}
  AutomationObject& operator=(const AutomationObject&) { return *this; }
  virtual ~AutomationObject() = default;

  // The ProgID of the object's class; also the source of dispatch errors.
  virtual std::string_view ProgId() const = 0;

  // Calls the published method `name` with `args`.
  Variant Invoke(std::string_view name, std::span<const Variant> args);
  Variant Invoke(std::string_view name, std::initializer_list<Variant> args) {
    return Invoke(name, std::span<const Variant>(args.begin(), args.size()));
  }

  // The published method names, in interface order.
  std::vector<std::string> MethodNames() const;

  // Debug builds: ends the program, naming the class, unless called on the
  // thread that created the object. Invoke checks it; the C++ methods that a
  // class offers to typed callers check it too. Release builds: nothing.
  void CheckThread() const;

 protected:
  virtual const MethodTable& Methods() const = 0;

 private:
  // Kept in every build, so that the layout does not depend on NDEBUG.
  const std::thread::id owner_ = std::this_thread::get_id();
};

// Converts one automation argument to a parameter type of a published method.
template <class T>
T ArgumentAs(const Variant& value);
template <>
inline std::u16string ArgumentAs<std::u16string>(const Variant& value) { return value.AsString(); }
template <>
inline int32_t ArgumentAs<int32_t>(const Variant& value) { return value.AsInteger(); }
template <>
inline Variant ArgumentAs<Variant>(const Variant& value) { return value; }
template <>
inline std::shared_ptr<AutomationObject> ArgumentAs<std::shared_ptr<AutomationObject>>(
    const Variant& value) {
  return value.AsObject();
}

// The published methods of one class. Built once per class, usually as a
// function-local static, then only read.
class MethodTable {
 public:
  using Call = std::function<Variant(AutomationObject&, std::span<const Variant>)>;
  struct Entry {
    std::string name;
    size_t arity;
    Call call;
  };

  // Publishes a member function. Its parameters may be std::u16string,
  // int32_t, Variant or std::shared_ptr<AutomationObject> (by value or const
  // reference); its result void, one of those, or anything Variant takes.
  template <class T, class R, class... A>
  MethodTable& Add(std::string name, R (T::*method)(A...)) {
    entries_.push_back(
        {std::move(name), sizeof...(A),
         [method](AutomationObject& self, std::span<const Variant> args) -> Variant {
           return CallWith(static_cast<T&>(self), method, args,
                           std::index_sequence_for<A...>{});
         }});
    return *this;
  }

  const Entry* Find(std::string_view name) const;
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  template <class T, class R, class... A, size_t... I>
  static Variant CallWith(T& self, R (T::*method)(A...), std::span<const Variant> args,
                          std::index_sequence<I...>) {
    if constexpr (std::is_void_v<R>) {
      (self.*method)(ArgumentAs<std::decay_t<A>>(args[I])...);
      return Variant();
    } else {
      return Variant((self.*method)(ArgumentAs<std::decay_t<A>>(args[I])...));
    }
  }

  std::vector<Entry> entries_;
};

// The process-wide map from ProgID to factory.
class ClassRegistry {
 public:
  using Factory = std::function<std::shared_ptr<AutomationObject>()>;

  static ClassRegistry& Global();

  // Registers (or replaces) the factory of `prog_id`.
  void Register(std::string prog_id, Factory factory);
  // Creates an object; an unknown ProgID raises Error 429. ProgIDs are
  // matched without regard to ASCII case.
  std::shared_ptr<AutomationObject> Create(std::string_view prog_id) const;
  bool Contains(std::string_view prog_id) const;

 private:
  ClassRegistry() = default;
  struct Impl;
  Impl& impl() const;
};

// Registers a class when its library is loaded:
//   static platform::ClassRegistration registration(
//       "Varnex.Search", [] { return std::make_shared<Search>(); });
struct ClassRegistration {
  ClassRegistration(std::string prog_id, ClassRegistry::Factory factory) {
    ClassRegistry::Global().Register(std::move(prog_id), std::move(factory));
  }
};

// Shorthand for ClassRegistry::Global().Create(prog_id).
std::shared_ptr<AutomationObject> CreateObject(std::string_view prog_id);

}  // namespace platform

#endif  // VARNEX_PLATFORM_AUTOMATION_H_
