// Writes compact JSON text straight into a string, value by value, without
// building a tree first: for the answers that are written on every request.
// The output is what nlohmann::json's dump() (no indent, UTF-8 kept, invalid
// UTF-8 replaced) gives for the same values: the separators "," and ":"
// without spaces; in strings '"' and '\' escaped, \b \f \n \r \t for those
// controls, \u00XX (lower-case hex) for the other controls below U+0020, and
// everything else, "/" and U+2028 included, written as it is. UTF-16 text is
// written as UTF-8, an unpaired surrogate as U+FFFD.
//
// The caller keeps the nesting well formed (a key before each value of an
// object, every Begin closed by its End); the writer checks nothing. One
// writer belongs to one thread.
#ifndef VARNEX_WEB_JSON_WRITER_H_
#define VARNEX_WEB_JSON_WRITER_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace web {

class JsonWriter {
 public:
  JsonWriter() = default;
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  // Makes room for about `bytes` of output.
  void Reserve(size_t bytes) { out_.reserve(bytes); }

  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }

  // The name of the object member whose value follows:
  // json.Key("ms").Int(120).
  JsonWriter& Key(std::string_view utf8);

  void String(std::u16string_view text);
  void String(std::string_view utf8);
  void Int(int64_t value);
  void Bool(bool value);
  void Null();

  // The text written so far; the writer starts over empty.
  std::string Take();

 private:
  void BeforeValue();
  void Open(char bracket);
  void Close(char bracket);

  std::string out_;
  bool after_value_ = false;  // a "," goes before the next key or array element
};

}  // namespace web

#endif  // VARNEX_WEB_JSON_WRITER_H_
