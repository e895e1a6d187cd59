/*
 * Implements the lookups on HttpRequest, each a linear scan that returns the first match, and the
 * form decoding that fills its parameters.
 */
#include "web/http_message.h"

#include "platform/text.h"

namespace web {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" needs two hex digits after it, else it is copied as is: "%41" gives "A", while "%G1" and a
// trailing "%4" stay as they are.
std::string Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      // Decoded bytes are not checked as UTF-8.
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string HttpRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (platform::EqualsIgnoreAsciiCase(key, name)) return value;
  }
  return "";
}

bool HttpRequest::HasParam(std::string_view name) const {
  for (const auto& param : params) {
    if (param.first == name) return true;
  }
  return false;
}

std::string HttpRequest::Param(std::string_view name) const {
  for (const auto& [key, value] : params) {
    if (key == name) return value;
  }
  return "";
}

void ParseUrlEncoded(std::string_view text, std::vector<std::pair<std::string, std::string>>& params) {
  // Repeated names are all appended, and Param returns the earliest.
  size_t start = 0;
  // The "<=" lets the last piece, after the final "&", be read; empty pieces, as in "a=1&&b", are
  // skipped.
  while (start <= text.size()) {
    size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view pair = text.substr(start, end - start);
    if (!pair.empty()) {
      size_t equals = pair.find('=');
      if (equals == std::string_view::npos) {
        // A name without "=" gets an empty value.
        params.emplace_back(Decode(pair), "");
      } else {
        params.emplace_back(Decode(pair.substr(0, equals)), Decode(pair.substr(equals + 1)));
      }
    }
    start = end + 1;
  }
}

}  // namespace web
