/*
 * Turns bytes from a connection into HttpRequests with a Boost.Beast parser, refusing those that
 * break framing or size limits with an HTTP status. The caller writes into Space, confirms with
 * Commit and calls Parse. When Parse yields a request, the caller calls TakeRequest and then Next,
 * which gives the next request a fresh parser while keeping any bytes already buffered after the
 * last one. Impl keeps the buffer, the parser and the per-request counters that Next resets.
 */
#include "web/http_request_reader.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text.h"

namespace web {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// Bytes asked for at a time: small, so that an idle connection holds little.
constexpr size_t kReadBytes = 4096;

int StatusOf(beast::error_code error) {
  if (error == http::error::body_limit) return 413;
  if (error == http::error::header_limit) return 431;
  return 400;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Whether the last transfer coding of `codings` (the Transfer-Encoding
// fields joined by commas) is "chunked".
bool EndsChunked(std::string_view codings) {
  // Keeps the last non-empty comma-separated coding: "gzip, chunked" ends chunked, "chunked, gzip"
  // does not.
  std::string_view last;
  size_t start = 0;
  while (start <= codings.size()) {
    size_t comma = codings.find(',', start);
    if (comma == std::string_view::npos) comma = codings.size();
    std::string_view coding = Trim(codings.substr(start, comma - start));
    if (!coding.empty()) last = coding;
    start = comma + 1;
  }
  return platform::EqualsIgnoreAsciiCase(Trim(last.substr(0, last.find(';'))), "chunked");
}

}  // namespace

struct HttpRequestReader::Impl {
  explicit Impl(HttpReadLimits limits)
      : limits(limits), max_request_bytes(2 * (limits.max_header_bytes + limits.max_body_bytes)) {
    on_chunk_header = [this](std::uint64_t size, std::string_view extensions,
                             beast::error_code& error) {
      // Counts chunk sizes plus their extensions, so many small chunks with long extensions still
      // reach the body limit.
      chunk_bytes += size + extensions.size();
      if (chunk_bytes > this->limits.max_body_bytes) error = http::error::body_limit;
    };
    Next();
  }

  void Next() {
    parser.emplace();
    // header_limit takes 32 bits, so a larger limit is clamped.
    parser->header_limit(static_cast<std::uint32_t>(
        std::min<size_t>(limits.max_header_bytes, UINT32_MAX)));
    parser->body_limit(limits.max_body_bytes);
    // Eager parsing keeps going past the head and through chunks within a single put.
    parser->eager(true);
    parser->on_chunk_header(on_chunk_header);
    head_checked = false;
    consumed = 0;
    chunk_bytes = 0;
    head_bytes = 0;
    headers.clear();
    // Bytes of a pipelined next request stay in the buffer; its storage is released only when
    // nothing is left in it.
    if (buffer.size() == 0) buffer.shrink_to_fit();
  }

  HttpReadStep Refuse(int status) { return {HttpReadStep::Kind::kRefuse, status}; }

  // 0 when the head is well framed, else the status to refuse it with.
  // Keeps the head's fields.
  int CheckHead() {
    head_checked = true;
    const auto& message = parser->get();
    int hosts = 0;
    std::string codings;
    bool has_codings = false;
    for (const auto& field : message) {
      if (field.name() == http::field::host) ++hosts;
      if (field.name() == http::field::transfer_encoding) {
        if (has_codings) codings += ',';
        codings += field.value();
        has_codings = true;
      }
      // This copy becomes the request's headers in TakeRequest; head_bytes counts it for
      // held_bytes.
      headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      head_bytes += field.name_string().size() + field.value().size();
    }
    // HTTP/1.1 (version 11) needs exactly one Host; HTTP/1.0 may have none, but never two.
    if (hosts > 1 || (hosts == 0 && message.version() >= 11)) return 400;
    if (has_codings) {
      // Transfer-Encoding is refused in HTTP/1.0, alongside Content-Length, or when chunked is not
      // the last coding, since the end of the body would then be ambiguous.
      if (message.version() < 11 || message.find(http::field::content_length) != message.end() ||
          !EndsChunked(codings)) {
        return 400;
      }
    }
    return 0;
  }

  // The status for a chunk-size line or trailer section that fills the
  // buffer: 431 for trailer fields, 413 for a chunk line (its extensions).
  int OverlongStatus() const {
    // Before the head is done, whatever fills the buffer is part of the head.
    if (!parser->is_header_done()) return 431;
    std::string_view rest(static_cast<const char*>(buffer.data().data()), buffer.size());
    if (rest.starts_with("\r\n")) rest.remove_prefix(2);
    size_t zeros = 0;
    while (zeros < rest.size() && rest[zeros] == '0') ++zeros;
    // After the head, unparsed text that opens with zeros and then CRLF (such as "0\r\n") is the
    // last chunk, so what follows it is trailers.
    const bool last_chunk = zeros > 0 && rest.substr(zeros).starts_with("\r\n");
    return last_chunk ? 431 : 413;
  }

  HttpReadStep Parse() {
    try {
      for (;;) {
        if (buffer.size() == 0) return {};
        beast::error_code error;
        const size_t used = parser->put(buffer.data(), error);
        buffer.consume(used);
        consumed += used;
        // Checked on every put, so a request that never trips the parser's own limits is still
        // bounded.
        if (consumed > max_request_bytes) return Refuse(413);
        // The head is checked once, in the put that completes it, before any error from that put
        // is looked at.
        if (!head_checked && parser->is_header_done()) {
          if (int status = CheckHead()) return Refuse(status);
        }
        if (error == http::error::need_more) {
          // need_more with the buffer already at the header limit means one element cannot fit,
          // and reading more would not help.
          if (buffer.size() >= limits.max_header_bytes) return Refuse(OverlongStatus());
          return {};
        }
        if (error) return Refuse(StatusOf(error));
        if (parser->is_done()) return {HttpReadStep::Kind::kRequest, 0};
        // No bytes taken and no error: wait for more.
        if (used == 0) return {};
      }
    } catch (const std::bad_alloc&) {
      // Running out of memory is passed on; any other exception refuses the request.
      throw;
    } catch (const std::exception&) {
      // A field past what the parser can hold, or the like.
      return Refuse(400);
    }
  }

  HttpRequest TakeRequest(bool& keep_alive) {
    auto& message = parser->get();
    HttpRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    const size_t question = request.target.find('?');
    request.path = request.target.substr(0, question);
    if (question != std::string::npos) {
      // Query parameters come first, so Param prefers them over form fields of the same name.
      ParseUrlEncoded(std::string_view(request.target).substr(question + 1), request.params);
    }
    request.headers = std::move(headers);
    headers.clear();
    // Only a POST whose Content-Type begins with the form type has its body read as parameters.
    if (request.method == "POST" &&
        request.Header("Content-Type").starts_with("application/x-www-form-urlencoded")) {
      ParseUrlEncoded(message.body(), request.params);
    }
    keep_alive = message.keep_alive();
    return request;
  }

  const HttpReadLimits limits;
  const size_t max_request_bytes;
  beast::flat_buffer buffer;
  std::optional<http::request_parser<http::string_body>> parser;
  // Kept here: the parser holds the callback by reference.
  std::function<void(std::uint64_t, std::string_view, beast::error_code&)> on_chunk_header;
  bool head_checked = false;
  size_t consumed = 0;     // bytes of this request parsed so far
  size_t chunk_bytes = 0;  // chunk data and extensions so far
  size_t head_bytes = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // the head's fields
};

HttpRequestReader::HttpRequestReader(HttpReadLimits limits) : impl_(std::make_unique<Impl>(limits)) {}

HttpRequestReader::~HttpRequestReader() = default;

std::span<char> HttpRequestReader::Space() {
  auto space = impl_->buffer.prepare(kReadBytes);
  return {static_cast<char*>(space.data()), space.size()};
}

void HttpRequestReader::Commit(size_t bytes) { impl_->buffer.commit(bytes); }

HttpReadStep HttpRequestReader::Parse() { return impl_->Parse(); }

HttpRequest HttpRequestReader::TakeRequest(bool& keep_alive) { return impl_->TakeRequest(keep_alive); }

void HttpRequestReader::Next() { impl_->Next(); }

size_t HttpRequestReader::buffered() const { return impl_->buffer.size(); }

size_t HttpRequestReader::held_bytes() const {
  // Counts the unparsed buffer, the body so far, the parser's fields and their copy in headers.
  const auto& message = impl_->parser->get();
  size_t fields = 0;
  for (const auto& field : message) fields += field.name_string().size() + field.value().size();
  return impl_->buffer.size() + message.body().size() + fields + impl_->head_bytes;
}

size_t HttpRequestReader::max_held_bytes() const {
  // Unparsed bytes under the header limit plus one read; the parsed head
  // and its copy, the trailer fields, and the body.
  return 4 * impl_->limits.max_header_bytes + kReadBytes + impl_->limits.max_body_bytes;
}

}  // namespace web
