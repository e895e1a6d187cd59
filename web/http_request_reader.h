// Reads HTTP/1.1 requests, one after another, out of the bytes a connection
// receives, with Boost.Beast's parser, and bounds every part of them:
//   - the head (request line and header fields) to `max_header_bytes`: 431;
//   - the body to `max_body_bytes`, the extensions of its chunks counted in:
//     413;
//   - the trailer fields of a chunked body, and any one chunk-size line, to
//     `max_header_bytes`: 431 and 413 (the parser would hold them whole);
//   - the whole request, framing included, to twice both limits: 413.
// Each is refused as soon as the limit passes, without reading on, so that a
// connection never holds more than the limits allow (the unparsed bytes stay
// under `max_header_bytes` plus one read). The framing is that of RFC 9112: a
// Transfer-Encoding whose last coding is not "chunked", one beside a
// Content-Length, or one in an HTTP/1.0 request, and an HTTP/1.1 request
// without a Host or any request with two, are refused with 400. Trailer
// fields are read and dropped: the request holds the head's fields only.
//
// Nothing here raises but std::bad_alloc: whatever the parser raises ends
// the request as a 400. One reader belongs to one connection; not
// thread-safe.
#ifndef VARNEX_WEB_HTTP_REQUEST_READER_H_
#define VARNEX_WEB_HTTP_REQUEST_READER_H_

#include <cstddef>
#include <memory>
#include <span>

#include "web/http_message.h"

namespace web {

struct HttpReadLimits {
  size_t max_header_bytes = 16 * 1024;
  size_t max_body_bytes = 64 * 1024;
};

// What the bytes so far come to.
struct HttpReadStep {
  enum class Kind {
    kMore,     // the request is not whole yet: read on
    kRequest,  // a whole request is ready (TakeRequest)
    kRefuse,   // answer `status` and close
  };
  Kind kind = Kind::kMore;
  int status = 0;
};

class HttpRequestReader {
 public:
  explicit HttpRequestReader(HttpReadLimits limits);
  ~HttpRequestReader();
  HttpRequestReader(const HttpRequestReader&) = delete;
  HttpRequestReader& operator=(const HttpRequestReader&) = delete;

  // Room for the next bytes of the connection; Commit says how many came.
  std::span<char> Space();
  void Commit(size_t bytes);

  // Parses what has come; after kRequest, TakeRequest, then Next before the
  // next Parse. After kRefuse the reader is done with.
  HttpReadStep Parse();
  // The request just read (its method, target, path, query parameters,
  // head fields and form parameters of a url-encoded POST body), and
  // whether the connection may stay open after its answer.
  HttpRequest TakeRequest(bool& keep_alive);
  // Starts on the next request; bytes already here (pipelined) stay.
  void Next();

  // Bytes received but not yet parsed.
  size_t buffered() const;
  // Bytes the reader holds now: unparsed bytes, the head and the body.
  size_t held_bytes() const;
  // The most held_bytes may reach.
  size_t max_held_bytes() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace web

#endif  // VARNEX_WEB_HTTP_REQUEST_READER_H_
