// Text for HTML pages. Engine text is untrusted: it reaches a page only as
// DecodeCharacterReferences(text) (so &amp;, &quot;, &#20013; and &#x4E2D;
// show as the characters they stand for) followed by EscapeHtml (so that
// nothing of it can become markup). Pure functions: thread-safe.
#ifndef VARNEX_WEB_HTML_TEXT_H_
#define VARNEX_WEB_HTML_TEXT_H_

#include <string>
#include <string_view>

namespace web {

// Replaces the character references that engines write, decimal (&#20013;),
// hexadecimal (&#x4E2D;) and the common named ones (&amp; &lt; &nbsp; ...),
// by their characters, once: "&amp;lt;" gives "&lt;". A numeric reference
// may lack its ";"; a named one needs it. References to no character (0,
// surrogates, above U+10FFFF) give U+FFFD; 128..159 are read as Windows-1252,
// as browsers do. Anything else stays as it is.
std::u16string DecodeCharacterReferences(std::u16string_view text);

// UTF-8 text made safe for an HTML text node or a quoted attribute value:
// & < > " ' become references; NUL becomes U+FFFD.
std::string EscapeHtml(std::string_view utf8);

// DecodeCharacterReferences, then UTF-8, then EscapeHtml: how every engine
// text is put on a page.
std::string EngineTextToHtml(std::u16string_view text);

// Percent-encodes UTF-8 text for a query-string value: everything but
// A-Z a-z 0-9 - . _ ~ becomes %XX.
std::string PercentEncode(std::string_view utf8);

}  // namespace web

#endif  // VARNEX_WEB_HTML_TEXT_H_
