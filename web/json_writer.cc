#include "web/json_writer.h"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <charconv>
#include <nlohmann/json.hpp>
#include <utility>

#include "platform/text.h"

namespace web {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Whether the byte needs an escape inside a JSON string.
bool NeedsEscape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// Writes the escape of `c` (which NeedsEscape) to `out`; returns its length.
size_t WriteEscape(unsigned char c, char* out) {
  char short_form = 0;
  switch (c) {
    case '"': short_form = '"'; break;
    case '\\': short_form = '\\'; break;
    case '\b': short_form = 'b'; break;
    case '\f': short_form = 'f'; break;
    case '\n': short_form = 'n'; break;
    case '\r': short_form = 'r'; break;
    case '\t': short_form = 't'; break;
  }
  out[0] = '\\';
  if (short_form != 0) {
    out[1] = short_form;
    return 2;
  }
  out[1] = 'u';
  out[2] = '0';
  out[3] = '0';
  out[4] = kHex[c >> 4];
  out[5] = kHex[c & 15];
  return 6;
}

}  // namespace

void JsonWriter::BeforeValue() {
  if (after_value_) out_ += ',';
  after_value_ = true;
}

void JsonWriter::Open(char bracket) {
  BeforeValue();
  out_ += bracket;
  after_value_ = false;
}

void JsonWriter::Close(char bracket) {
  out_ += bracket;
  after_value_ = true;
}

JsonWriter& JsonWriter::Key(std::string_view utf8) {
  String(utf8);
  out_ += ':';
  after_value_ = false;
  return *this;
}

void JsonWriter::String(std::u16string_view text) {
  BeforeValue();
  out_ += '"';
  // Written through a buffer on the stack: one append per few hundred bytes
  // instead of one per character.
  char buffer[512];
  size_t used = 0;
  const char16_t* units = text.data();
  const int32_t length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    if (used > sizeof(buffer) - 8) {  // room for the longest: a six-byte escape
      out_.append(buffer, used);
      used = 0;
    }
    char16_t unit = units[i];
    if (unit < 0x80) {
      ++i;
      const auto c = static_cast<unsigned char>(unit);
      if (!NeedsEscape(c)) {
        buffer[used++] = static_cast<char>(c);
      } else {
        used += WriteEscape(c, buffer + used);
      }
      continue;
    }
    UChar32 c;
    U16_NEXT(units, i, length, c);
    if (U_IS_SURROGATE(c)) c = 0xFFFD;  // unpaired
    U8_APPEND_UNSAFE(buffer, used, c);
  }
  out_.append(buffer, used);
  out_ += '"';
}

void JsonWriter::String(std::string_view utf8) {
  if (!platform::IsValidUtf8(utf8)) {
    // Never so for the texts written today; nlohmann's own replacement of
    // the bad bytes keeps the output what it always was.
    BeforeValue();
    out_ += nlohmann::json(std::string(utf8))
                .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return;
  }
  BeforeValue();
  out_ += '"';
  size_t plain_from = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (!NeedsEscape(c)) continue;
    out_.append(utf8, plain_from, i - plain_from);
    char escape[6];
    out_.append(escape, WriteEscape(c, escape));
    plain_from = i + 1;
  }
  out_.append(utf8, plain_from, std::string_view::npos);
  out_ += '"';
}

void JsonWriter::Int(int64_t value) {
  BeforeValue();
  char digits[24];
  out_.append(digits, std::to_chars(std::begin(digits), std::end(digits), value).ptr);
}

void JsonWriter::Bool(bool value) {
  BeforeValue();
  out_ += value ? "true" : "false";
}

void JsonWriter::Null() {
  BeforeValue();
  out_ += "null";
}

std::string JsonWriter::Take() {
  std::string text = std::move(out_);
  out_.clear();
  after_value_ = false;
  return text;
}

}  // namespace web
