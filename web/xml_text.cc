#include "web/xml_text.h"

#include "web/html_text.h"

namespace web {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

bool ForbiddenControl(unsigned char c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != 0; }

}  // namespace

std::string EscapeXml(std::string_view utf8) {
  std::string allowed;
  allowed.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (ForbiddenControl(c)) {
      allowed += kReplacement;
    } else if (c == 0xEF && i + 2 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) == 0xBF &&
               (static_cast<unsigned char>(utf8[i + 2]) == 0xBE ||
                static_cast<unsigned char>(utf8[i + 2]) == 0xBF)) {
      allowed += kReplacement;  // U+FFFE, U+FFFF
      i += 2;
    } else {
      allowed.push_back(static_cast<char>(c));
    }
  }
  // The markup characters are escaped as for HTML, in forms XML knows too
  // (&amp; &lt; &gt; &quot; &#39;); NUL becomes U+FFFD there.
  return EscapeHtml(allowed);
}

}  // namespace web
