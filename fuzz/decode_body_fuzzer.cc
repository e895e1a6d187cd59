// DecodeBody: an engine's response bytes as text, for each charset a rule
// may name. Input: the body bytes. ISO-8859-1 must map every byte to the
// unit of the same value; the others must turn every byte sequence into text.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "search/concurrent_fetch.h"

using fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body = fuzz::BytesOf(data, size);
  for (std::u16string_view charset : {u"utf-8", u"gb2312", u"big5"}) {
    const std::u16string text = varnex::DecodeBody(body, charset);
    Require(text.size() <= body.size() * 2, "a decoded body has at most two units a byte");
  }
  const std::u16string latin = varnex::DecodeBody(body, u"iso-8859-1");
  Require(latin.size() == body.size(), "ISO-8859-1 gives one unit a byte");
  for (size_t i = 0; i < body.size(); ++i) {
    Require(latin[i] == static_cast<unsigned char>(body[i]), "ISO-8859-1 keeps each byte's value");
  }
  return 0;
}
