// HttpRequest: an HTTP GET in the manner of a browser's request object. Open
// it with a URL, set request headers, send it, then read its ready state,
// status and body bytes.
//
// An asynchronous request joins the transfers of the thread that sends it,
// which move on only while that thread runs DispatchTransfers; its completion
// handler runs there, on that thread, once the exchange has ended, and never
// while another handler runs. A synchronous request completes inside Send.
// Destroying or re-opening a request aborts a transfer still under way; its
// handler then never runs.
//
// Redirects are followed (at most 10), but not into the machine or its
// networks: the opened URL's own requests go wherever it leads, while a
// redirect may reach an internal address (platform/internal_address.h) only
// on the opened URL's host and port, and only when that URL's own request
// went to an internal address too. The address checked is the resolved one,
// before a connection to it is made (and again before a request goes out
// on a connection that is reused), so a name that resolves inside is caught
// as well, and a refused target is never connected to: whether a port there
// is open or closed makes no difference. A refused redirect fails the
// transfer with kOther, its failure text saying "redirect to an internal
// address refused: URL".
//
// Only http and https are spoken, TLS peers are verified, compressed bodies are inflated, and a body larger than
// kMaxResponseBodyBytes (once inflated) fails the transfer as soon as it
// passes that size; a failed transfer keeps no body. A connection that cannot
// be made within 60 seconds, or a transfer that stalls for 30 seconds, fails.
//
// A request and the transfers of a thread belong to that thread: use a request
// only on the thread that sends it. Requests on different threads are
// independent.
#ifndef VARNEX_PLATFORM_HTTP_REQUEST_H_
#define VARNEX_PLATFORM_HTTP_REQUEST_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// The largest response body a request takes: far more than any result page,
// little enough that a hostile server cannot make a search hold much memory.
inline constexpr size_t kMaxResponseBodyBytes = 4u << 20;

class HttpRequest {
 public:
  // Ready states, as a browser's request object numbers them.
  enum : int32_t { kUnsent = 0, kOpened = 1, kHeadersReceived = 2, kLoading = 3, kDone = 4 };

  // What ended a failed transfer, told from the transfer library's own code.
  enum class Failure {
    kNone,      // it did not fail
    kConnect,   // no connection: the name did not resolve, or the peer refused or was unreachable
    kTls,       // the TLS handshake or the peer's certificate failed
    kTooLarge,  // the body passed kMaxResponseBodyBytes
    kTimeout,   // the connection could not be made in time, or the transfer stalled
    kOther,     // anything else: a cut-off body, a redirect loop or refused redirect, ...
  };

  HttpRequest();
  ~HttpRequest();
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;

  // Prepares a request of `method` (only "GET") to `url`, an absolute http or
  // https URL; characters outside printable ASCII are sent percent-encoded as
  // UTF-8. Aborts an earlier transfer of this object and clears its headers
  // and response. Raises an Error for an unsupported method or a malformed
  // URL.
  void Open(std::string_view method, std::u16string_view url, bool asynchronous);

  // Adds a request header. A name that is not an HTTP token, or a value with
  // CR, LF or NUL in it, raises an Error. Call between Open and Send.
  void SetRequestHeader(std::u16string_view name, std::u16string_view value);

  // The handler that runs when an asynchronous transfer has ended (ready
  // state 4), successfully or not. Errors it raises are discarded.
  void SetCompletionHandler(std::function<void()> handler);

  // Starts the transfer. An asynchronous request returns at once; a
  // synchronous one returns when the exchange has ended and raises an Error
  // when it failed. Raises an Error when the request is not open.
  void Send();

  int32_t ReadyState() const;
  // The response status code; 0 before the response headers and after a
  // failed transfer.
  int32_t Status() const;
  // The response body bytes (inflated), complete once ReadyState() is 4.
  const std::string& ResponseBody() const;
  // Why the transfer failed, "" when it did not.
  const std::string& FailureText() const;
  // The kind of that failure; kNone when it did not fail.
  Failure FailureKind() const;

 private:
  friend class TransferDriver;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Runs the calling thread's asynchronous transfers for at most `timeout`: it
// sleeps until the network or a transfer's timer needs attention (never
// spinning), moves the transfers on, and runs the completion handlers of those
// that have ended, one after another. Returns as soon as one or more transfers
// have ended and their handlers have run, or when `timeout` has passed
// (after at least one pass, also for a timeout of 0); the result is the number
// of transfers that ended. With no transfer under way it simply sleeps.
// Raises an Error (kWaitError) when waiting fails or when called from inside a
// completion handler.
int DispatchTransfers(std::chrono::milliseconds timeout);

}  // namespace platform

#endif  // VARNEX_PLATFORM_HTTP_REQUEST_H_
