// One HTTP request as the pages see it, and the answer they give. The
// request's parameters are those of its query string and, for a form sent
// with POST, of its body, percent-decoded; header names are compared without
// regard to ASCII case. Plain value types.
#ifndef VARNEX_WEB_HTTP_MESSAGE_H_
#define VARNEX_WEB_HTTP_MESSAGE_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace web {

struct HttpRequest {
  std::string method;       // "GET", "POST", ...
  std::string target;       // as sent: path and query string
  std::string path;         // the target without its query string, not decoded
  std::string remote_addr;  // the peer's address, without its port
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::pair<std::string, std::string>> params;

  // The first header of that name, or "".
  std::string Header(std::string_view name) const;
  bool HasParam(std::string_view name) const;
  // The first parameter of that name, or "".
  std::string Param(std::string_view name) const;
};

struct HttpAnswer {
  int status = 200;
  std::string content_type;  // none when empty
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  void SetHeader(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
  }
};

// Adds the parameters of `text` ("a=1&b=%E4%B8%AD+x") to `params`: "+" is a
// blank, "%XX" a byte, and a malformed escape stays as it is.
void ParseUrlEncoded(std::string_view text, std::vector<std::pair<std::string, std::string>>& params);

}  // namespace web

#endif  // VARNEX_WEB_HTTP_MESSAGE_H_
