// The C++ side of automation_c.h: the functions behind each library's
// exported C entry points. A library defines its entry points with
// AUTOMATION_DEFINE_C_ABI(prefix) in one of its own source files.
#ifndef VARNEX_PLATFORM_AUTOMATION_C_BRIDGE_H_
#define VARNEX_PLATFORM_AUTOMATION_C_BRIDGE_H_

#include "platform/automation_c.h"

namespace platform::c_abi {

// Returns 0 and a new handle in *out, or returns an error number with *out null and the thread's
// last error set.
int32_t CreateObject(const char* prog_id, automation_object** out);
// Arguments are converted to Variants and dispatched by method name without regard to ASCII case,
// and the result is converted back. A null result pointer discards the value.
int32_t Invoke(automation_object* object, const char* method, const automation_value* args,
               int32_t count, automation_value* result);
// Frees a handle from create_object or from an object result; the C++ object lives on while other
// handles or owners share it.
void Release(automation_object* object);
// The last error of the calling thread; the source and description texts point into thread-local
// storage and are empty after a successful call.
int32_t LastErrorNumber();
const char* LastErrorSource();
const char* LastErrorDescription();

}  // namespace platform::c_abi

// Expands to extern "C" definitions with default visibility, so the symbols are exported even from
// a library built with hidden visibility; each one only forwards to platform::c_abi. Expanding the
// macro twice in one library would define every symbol twice.
#define AUTOMATION_DEFINE_C_ABI(prefix)                                                   \
  extern "C" {                                                                            \
  __attribute__((visibility("default"))) int32_t prefix##_create_object(                  \
      const char* prog_id, automation_object** out) {                                     \
    return platform::c_abi::CreateObject(prog_id, out);                                   \
  }                                                                                       \
  __attribute__((visibility("default"))) int32_t prefix##_invoke(                         \
      automation_object* object, const char* method, const automation_value* args,        \
      int32_t count, automation_value* result) {                                          \
    return platform::c_abi::Invoke(object, method, args, count, result);                  \
  }                                                                                       \
  __attribute__((visibility("default"))) void prefix##_release(automation_object* o) {    \
    platform::c_abi::Release(o);                                                          \
  }                                                                                       \
  __attribute__((visibility("default"))) int32_t prefix##_last_error_number(void) {       \
    return platform::c_abi::LastErrorNumber();                                            \
  }                                                                                       \
  __attribute__((visibility("default"))) const char* prefix##_last_error_source(void) {   \
    return platform::c_abi::LastErrorSource();                                            \
  }                                                                                       \
  __attribute__((visibility("default"))) const char* prefix##_last_error_description(     \
      void) {                                                                             \
    return platform::c_abi::LastErrorDescription();                                       \
  }                                                                                       \
  }

#endif  // VARNEX_PLATFORM_AUTOMATION_C_BRIDGE_H_
