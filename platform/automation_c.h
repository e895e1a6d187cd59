/* The C interface of the automation libraries, for callers in any language.
 *
 * Each library exports the same set of functions under its own prefix
 * (varnex_..., lexsplit_...), so both can live in one process:
 *
 *   PREFIX_create_object(prog_id, &object)   create by ProgID
 *   PREFIX_invoke(object, method, args, count, &result)
 *   PREFIX_release(object)
 *   PREFIX_last_error_number() / _source() / _description()
 *
 * Text is UTF-8. create_object and invoke return 0 on success and the error
 * number otherwise; the error's three parts then stay readable through the
 * last_error functions until the next call on the same thread. A text result
 * stays valid until the next call on the same thread. An object is called on
 * the thread that created it. */
#ifndef VARNEX_PLATFORM_AUTOMATION_C_H_
#define VARNEX_PLATFORM_AUTOMATION_C_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct automation_object automation_object;

enum automation_value_type {
  AUTOMATION_EMPTY = 0,
  AUTOMATION_TEXT = 1,    /* text: UTF-8, NUL-terminated */
  AUTOMATION_INTEGER = 2, /* integer */
  AUTOMATION_OBJECT = 3   /* object */
};

typedef struct automation_value {
  int32_t type;
  int32_t integer;
  const char* text;
  automation_object* object;
} automation_value;

#define AUTOMATION_DECLARE_C_ABI(prefix)                                          \
  int32_t prefix##_create_object(const char* prog_id, automation_object** out);   \
  int32_t prefix##_invoke(automation_object* object, const char* method,          \
                          const automation_value* args, int32_t count,            \
                          automation_value* result);                              \
  void prefix##_release(automation_object* object);                               \
  int32_t prefix##_last_error_number(void);                                       \
  const char* prefix##_last_error_source(void);                                   \
  const char* prefix##_last_error_description(void);

AUTOMATION_DECLARE_C_ABI(varnex)
AUTOMATION_DECLARE_C_ABI(lexsplit)

#ifdef __cplusplus
}
#endif

#endif /* VARNEX_PLATFORM_AUTOMATION_C_H_ */
