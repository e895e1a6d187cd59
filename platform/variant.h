// Variant: the value that crosses the automation boundary: nothing (Empty), a
// UTF-16 string, a 32-bit integer, or an automation object. The accessors
// coerce as automation callers expect (an integer reads as its decimal text,
// decimal text as an integer, Empty as "" or 0); a value that cannot be
// coerced raises a type-mismatch Error. A Variant is a plain value type.
#ifndef VARNEX_PLATFORM_VARIANT_H_
#define VARNEX_PLATFORM_VARIANT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

namespace platform {

class AutomationObject;

class Variant {
 public:
  Variant() = default;
  Variant(std::u16string text) : value_(std::move(text)) {}
  Variant(const char16_t* text) : value_(std::u16string(text)) {}
  Variant(int32_t number) : value_(number) {}
  Variant(std::shared_ptr<AutomationObject> object) : value_(std::move(object)) {}

  bool IsEmpty() const { return value_.index() == 0; }
  bool IsString() const { return value_.index() == 1; }
  bool IsInteger() const { return value_.index() == 2; }
  bool IsObject() const { return value_.index() == 3; }

  std::u16string AsString() const;
  int32_t AsInteger() const;
  std::shared_ptr<AutomationObject> AsObject() const;

  friend bool operator==(const Variant&, const Variant&) = default;

 private:
  std::variant<std::monostate, std::u16string, int32_t,
               std::shared_ptr<AutomationObject>>
      value_;
};

}  // namespace platform

#endif  // VARNEX_PLATFORM_VARIANT_H_
