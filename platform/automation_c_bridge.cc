/*
 * Implements the C entry points over the C++ automation layer. Each automation_object handle owns
 * one shared reference to a C++ object, so several handles may hold one object and each is
 * released on its own. Every entry point runs its work through Guarded, which clears and then
 * records the calling thread's error in a thread-local slot. That slot also holds the UTF-8 copy
 * of the latest text result.
 */
#include "platform/automation_c_bridge.h"

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "platform/automation.h"
#include "platform/error.h"
#include "platform/text.h"

struct automation_object {
  std::shared_ptr<platform::AutomationObject> object;
};

namespace platform::c_abi {
namespace {

struct ThreadSlot {
  int32_t error_number = 0;
  std::string error_source;
  std::string error_description;
  std::string result_text;  // keeps a text result alive until the next call
};

ThreadSlot& Slot() {
  thread_local ThreadSlot slot;
  return slot;
}

void ClearError() {
  ThreadSlot& slot = Slot();
  slot.error_number = 0;
  slot.error_source.clear();
  slot.error_description.clear();
}

int32_t Fail(int32_t number, std::string source, std::string description) {
  ThreadSlot& slot = Slot();
  slot.error_number = number;
  slot.error_source = std::move(source);
  slot.error_description = std::move(description);
  return number;
}

// Runs `body`, turning every exception into the thread's last error.
template <class Body>
int32_t Guarded(Body body) {
  // Cleared first, so a call that succeeds reports number 0 even after an earlier failure.
  ClearError();
  try {
    body();
    return 0;
  } catch (const Error& error) {
    return Fail(error.number(), error.source(), error.description());
  } catch (const std::bad_alloc&) {
    // Every exception is mapped to an error number here, so none reaches the C caller.
    return Fail(7, "automation", "Out of memory");
  } catch (const std::exception& error) {
    return Fail(51, "automation", std::string("Internal error: ") + error.what());
  } catch (...) {
    return Fail(51, "automation", "Internal error");
  }
}

}  // namespace

int32_t CreateObject(const char* prog_id, automation_object** out) {
  // Cleared before any check, so a failed call never leaves a stale handle in *out. The handle
  // stays in a unique_ptr until creation succeeds, so a throwing factory leaks nothing.
  if (out != nullptr) *out = nullptr;
  return Guarded([&] {
    if (prog_id == nullptr || out == nullptr) {
      throw Error(kInvalidArgument, "automation", "create_object needs a ProgID and an out pointer");
    }
    auto handle = std::make_unique<automation_object>();
    handle->object = platform::CreateObject(prog_id);
    *out = handle.release();
  });
}

int32_t Invoke(automation_object* object, const char* method, const automation_value* args,
               int32_t count, automation_value* result) {
  if (result != nullptr) *result = automation_value{AUTOMATION_EMPTY, 0, nullptr, nullptr};
  return Guarded([&] {
    if (object == nullptr || method == nullptr || count < 0 || (count > 0 && args == nullptr)) {
      throw Error(kInvalidArgument, "automation", "invoke needs an object, a method name and its arguments");
    }
    std::vector<Variant> values;
    values.reserve(count);
    for (int32_t i = 0; i < count; ++i) {
      const automation_value& arg = args[i];
      switch (arg.type) {
        case AUTOMATION_EMPTY: values.emplace_back(); break;
        case AUTOMATION_TEXT:
          // A null text pointer is taken as empty text.
          values.emplace_back(Utf8ToUtf16(arg.text != nullptr ? arg.text : ""));
          break;
        case AUTOMATION_INTEGER: values.emplace_back(arg.integer); break;
        case AUTOMATION_OBJECT:
          if (arg.object == nullptr) {
            throw Error(kObjectRequired, "automation", "argument " + std::to_string(i + 1) + " is a null object");
          }
          // The new argument shares the C++ object; the caller's handle keeps its own reference.
          values.emplace_back(arg.object->object);
          break;
        default:
          throw Error(kTypeMismatch, "automation", "argument " + std::to_string(i + 1) + " has an unknown type");
      }
    }
    Variant value = object->object->Invoke(method, values);
    if (result == nullptr) return;
    if (value.IsString()) {
      // The UTF-8 copy lives in the thread slot, so the returned pointer needs no freeing but is
      // replaced by the thread's next text result.
      Slot().result_text = Utf16ToUtf8(value.AsString());
      *result = automation_value{AUTOMATION_TEXT, 0, Slot().result_text.c_str(), nullptr};
    } else if (value.IsInteger()) {
      *result = automation_value{AUTOMATION_INTEGER, value.AsInteger(), nullptr, nullptr};
    } else if (value.IsObject()) {
      // An object result gets a fresh handle that the caller must release. An empty or other
      // result leaves *result as the empty value set on entry.
      auto handle = std::make_unique<automation_object>();
      handle->object = value.AsObject();
      *result = automation_value{AUTOMATION_OBJECT, 0, nullptr, handle.release()};
    }
  });
}

// Deleting the handle drops its one reference; deleting null does nothing.
void Release(automation_object* object) { delete object; }

int32_t LastErrorNumber() { return Slot().error_number; }
const char* LastErrorSource() { return Slot().error_source.c_str(); }
const char* LastErrorDescription() { return Slot().error_description.c_str(); }

}  // namespace platform::c_abi
