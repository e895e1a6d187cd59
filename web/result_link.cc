#include "web/result_link.h"

namespace web {
namespace {

bool IsAsciiAlpha(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool IsAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
// What browsers strip from both ends of a URL: C0 controls and space.
bool IsUrlTrimmed(char16_t c) { return c <= u' '; }

bool StartsWithIgnoreCase(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char16_t c = text[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The length of a leading URI scheme ("javascript" of "javascript:x"), or 0
// when the text has none. A name followed by a port number
// ("localhost:8080/") is a host, not a scheme.
size_t SchemeLength(std::u16string_view url) {
  if (url.empty() || !IsAsciiAlpha(url[0])) return 0;
  size_t i = 1;
  while (i < url.size() && (IsAsciiAlpha(url[i]) || IsAsciiDigit(url[i]) || url[i] == u'+' ||
                            url[i] == u'-' || url[i] == u'.')) {
    ++i;
  }
  if (i == url.size() || url[i] != u':') return 0;
  size_t port_end = i + 1;
  while (port_end < url.size() && IsAsciiDigit(url[port_end])) ++port_end;
  bool port_follows = port_end > i + 1 &&
                      (port_end == url.size() || url[port_end] == u'/' ||
                       url[port_end] == u'?' || url[port_end] == u'#');
  return port_follows ? 0 : i;
}

}  // namespace

std::optional<std::u16string> LinkForCachedUrl(std::u16string_view url) {
  while (!url.empty() && IsUrlTrimmed(url.front())) url.remove_prefix(1);
  while (!url.empty() && IsUrlTrimmed(url.back())) url.remove_suffix(1);
  if (url.empty()) return std::nullopt;
  if (StartsWithIgnoreCase(url, u"https://") || StartsWithIgnoreCase(url, u"http://")) {
    size_t rest = url[4] == u':' ? 7 : 8;
    if (url.size() == rest) return std::nullopt;
    return std::u16string(url);
  }
  if (SchemeLength(url) > 0) return std::nullopt;
  if (url.starts_with(u"//")) url.remove_prefix(2);
  constexpr std::u16string_view kHttp = u"http://";
  std::u16string link;
  link.reserve(kHttp.size() + url.size());
  link.append(kHttp).append(url);
  return link;
}

}  // namespace web
