#include "platform/http_request.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <climits>
#include <deque>
#include <mutex>

#include "platform/error.h"
#include "platform/internal_address.h"
#include "platform/text.h"

namespace platform {

namespace {

constexpr long kMaxRedirects = 10;
constexpr long kConnectTimeoutSeconds = 60;
constexpr long kStallSeconds = 30;

constexpr char kSource[] = "HttpRequest";

struct EasyCleanup {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct HeaderListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlCleanup {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

void InitializeCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// `url` in UTF-8 with every byte outside printable ASCII, and the characters
// a browser escapes too, written as a percent escape.
std::string EscapeUrl(std::u16string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : Utf16ToUtf8(url)) {
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The host (in lower case) and port that a URL names; two URLs with equal
// endpoints lead to the same server.
struct Endpoint {
  std::string host;
  std::string port;
  bool operator==(const Endpoint&) const = default;
};

std::string UrlPart(CURLU* handle, CURLUPart part, unsigned int flags) {
  char* text = nullptr;
  CURLUcode code = curl_url_get(handle, part, &text, flags);
  std::string value = code == CURLUE_OK && text != nullptr ? text : "";
  curl_free(text);
  return value;
}

// The endpoint of `url`; raises unless it is an absolute http or https URL.
Endpoint CheckUrl(const std::string& url) {
  std::unique_ptr<CURLU, UrlCleanup> handle(curl_url());
  if (!handle) throw Error(kHttpError, kSource, "cannot allocate a URL parser");
  CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0);
  if (code != CURLUE_OK) {
    throw Error(kHttpError, kSource,
                "malformed URL \"" + url + "\": " + curl_url_strerror(code));
  }
  std::string scheme = AsciiLower(UrlPart(handle.get(), CURLUPART_SCHEME, 0));
  if (scheme != "http" && scheme != "https") {
    throw Error(kHttpError, kSource, "unsupported protocol in URL \"" + url + "\"");
  }
  return {AsciiLower(UrlPart(handle.get(), CURLUPART_HOST, 0)),
          UrlPart(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)};
}

HttpRequest::Failure FailureOf(CURLcode result) {
  switch (result) {
    case CURLE_OK:
      return HttpRequest::Failure::kNone;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return HttpRequest::Failure::kConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpRequest::Failure::kTimeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
      return HttpRequest::Failure::kTls;
    default:
      return HttpRequest::Failure::kOther;
  }
}

bool IsTokenCharacter(char16_t c) {
  if (c >= u'0' && c <= u'9') return true;
  if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) return true;
  return std::u16string_view(u"!#$%&'*+-.^_`|~").find(c) != std::u16string_view::npos;
}

}  // namespace

class TransferDriver;

struct HttpRequest::Impl {
  std::unique_ptr<CURL, EasyCleanup> easy;
  std::unique_ptr<curl_slist, HeaderListFree> headers;
  std::shared_ptr<TransferDriver> driver;  // while the transfer is under way
  std::function<void()> handler;
  bool asynchronous = true;
  bool sent = false;
  int32_t ready_state = kUnsent;
  int32_t status = 0;
  std::string body;
  std::string failure;
  HttpRequest::Failure failure_kind = HttpRequest::Failure::kNone;
  bool body_too_large = false;
  Endpoint opened;                  // where the opened URL leads
  bool opened_internal = false;     // whether its own request went to an internal address
  std::string refused_redirect;     // why a redirect was refused, "" if none was
  char error_buffer[CURL_ERROR_SIZE] = {};

  // Records the end of the transfer.
  void Finish(CURLcode result) {
    long code = 0;
    if (result == CURLE_OK) {
      curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &code);
      status = static_cast<int32_t>(code);
    } else {
      status = 0;
      std::string().swap(body);  // a failed transfer's bytes are of no use
      // A refused redirect ends the transfer as a connection that could not
      // be made (or as aborted, on a reused one); any other failure is the
      // transfer's own, also when one address of a name was refused first.
      if (result != CURLE_COULDNT_CONNECT && result != CURLE_ABORTED_BY_CALLBACK) refused_redirect.clear();
      failure_kind = body_too_large ? HttpRequest::Failure::kTooLarge
                     : refused_redirect.empty() ? FailureOf(result)
                                                : HttpRequest::Failure::kOther;
      if (body_too_large) {
        failure = "the response body is larger than " + std::to_string(kMaxResponseBodyBytes) +
                  " bytes";
      } else if (!refused_redirect.empty()) {
        failure = refused_redirect;
      } else {
        failure = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(result);
      }
    }
    ready_state = kDone;
  }

  static size_t OnBody(char* data, size_t size, size_t count, void* self) {
    auto* impl = static_cast<Impl*>(self);
    size_t bytes = size * count;
    if (impl->body.size() + bytes > kMaxResponseBodyBytes) {
      impl->body_too_large = true;
      return 0;  // fails the transfer
    }
    impl->body.append(data, bytes);
    impl->ready_state = kLoading;
    return bytes;
  }

  // Whether a request after a redirect may go to `peer_address`: anywhere
  // public; to an internal address only on the opened URL's host and port,
  // and only when that URL's own request went to an internal address too.
  // A refusal is recorded for the failure text.
  bool RedirectMayReach(const char* peer_address) {
    if (!IsInternalAddress(peer_address)) return true;
    char* url = nullptr;
    curl_easy_getinfo(easy.get(), CURLINFO_EFFECTIVE_URL, &url);
    const std::string target = url != nullptr ? url : "";
    try {
      if (opened_internal && CheckUrl(target) == opened) return true;
    } catch (const Error&) {
      // A URL that does not parse is refused like any other.
    }
    refused_redirect = "redirect to an internal address refused: " + target;
    return false;
  }

  long Redirects() const {
    long redirects = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_REDIRECT_COUNT, &redirects);
    return redirects;
  }

  // Runs before each new connection is made, with the address it is to go
  // to: a redirect's connection to an internal address that it may not
  // reach is never made, so an open and a closed port there look alike.
  static curl_socket_t OnOpenSocket(void* self, curlsocktype, curl_sockaddr* address) {
    auto* impl = static_cast<Impl*>(self);
    if (impl->Redirects() > 0) {
      char text[INET6_ADDRSTRLEN] = "";
      const void* bytes = nullptr;
      if (address->family == AF_INET) {
        bytes = &reinterpret_cast<const sockaddr_in*>(&address->addr)->sin_addr;
      } else if (address->family == AF_INET6) {
        bytes = &reinterpret_cast<const sockaddr_in6*>(&address->addr)->sin6_addr;
      }
      if (bytes == nullptr || inet_ntop(address->family, bytes, text, sizeof text) == nullptr) {
        text[0] = '\0';  // not an IP address: internal, as far as anyone can tell
      }
      if (!impl->RedirectMayReach(text)) return CURL_SOCKET_BAD;
    }
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  }

  // Runs just before each request goes out, on the connection it goes out
  // on, new or reused (a connection of the thread's pool may have been
  // opened by another request): the opened URL's own requests go wherever
  // it leads and tell whether it is internal; a redirect's must pass
  // RedirectMayReach.
  static int OnRequestReady(void* self, char* peer_address, char*, int, int) {
    auto* impl = static_cast<Impl*>(self);
    if (impl->Redirects() == 0) {
      impl->opened_internal = IsInternalAddress(peer_address);
      return CURL_PREREQFUNC_OK;
    }
    return impl->RedirectMayReach(peer_address) ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
  }

  static size_t OnHeader(char*, size_t size, size_t count, void* self) {
    auto* impl = static_cast<Impl*>(self);
    impl->ready_state = std::max(impl->ready_state, int32_t{kHeadersReceived});
    return size * count;
  }
};

// The asynchronous transfers of one thread, on one curl multi handle.
// Requests hold a reference, so it outlives every request that uses it.
class TransferDriver {
 public:
  static std::shared_ptr<TransferDriver> ForThisThread() {
    thread_local std::shared_ptr<TransferDriver> driver = std::make_shared<TransferDriver>();
    return driver;
  }

  TransferDriver() : multi_(curl_multi_init()) {
    if (multi_ == nullptr) throw Error(kHttpError, kSource, "cannot create a transfer set");
  }
  ~TransferDriver() { curl_multi_cleanup(multi_); }

  void Start(HttpRequest::Impl* request) {
    curl_easy_setopt(request->easy.get(), CURLOPT_PRIVATE, request);
    CURLMcode code = curl_multi_add_handle(multi_, request->easy.get());
    if (code != CURLM_OK) throw MultiError("cannot start the transfer", code);
  }

  // Takes a request out of the set: its transfer stops and its handler will
  // not run.
  void Forget(HttpRequest::Impl* request) {
    curl_multi_remove_handle(multi_, request->easy.get());
    ended_.erase(std::remove(ended_.begin(), ended_.end(), request), ended_.end());
  }

  int Dispatch(std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    if (dispatching_) {
      throw Error(kWaitError, kSource, "cannot wait for transfers inside a completion handler");
    }
    const Clock::time_point deadline = Clock::now() + std::max(timeout, std::chrono::milliseconds(0));
    for (;;) {
      int running = 0;
      CURLMcode code = curl_multi_perform(multi_, &running);
      if (code != CURLM_OK) throw MultiError("cannot move the transfers on", code);
      CollectEnded();
      if (!ended_.empty()) return RunHandlers();
      auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (remaining.count() <= 0) return 0;
      code = curl_multi_poll(multi_, nullptr, 0,
                             static_cast<int>(std::min<int64_t>(remaining.count(), INT_MAX)),
                             nullptr);
      if (code != CURLM_OK) throw MultiError("cannot wait for the transfers", code);
    }
  }

 private:
  static Error MultiError(const std::string& what, CURLMcode code) {
    return Error(kWaitError, kSource, what + ": " + curl_multi_strerror(code));
  }

  void CollectEnded() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      HttpRequest::Impl* request = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &request);
      CURLcode result = message->data.result;  // the message dies with the handle
      curl_multi_remove_handle(multi_, message->easy_handle);
      request->Finish(result);
      ended_.push_back(request);
    }
  }

  // Runs the handlers of the ended transfers, one at a time. A handler may
  // destroy or re-send any request; a destroyed one leaves ended_ at once.
  int RunHandlers() {
    struct Flag {
      bool& value;
      explicit Flag(bool& v) : value(v) { value = true; }
      ~Flag() { value = false; }
    } dispatching(dispatching_);
    int count = 0;
    while (!ended_.empty()) {
      HttpRequest::Impl* request = ended_.front();
      ended_.pop_front();
      ++count;
      std::function<void()> handler = request->handler;  // the request may go away
      std::shared_ptr<TransferDriver> keep = std::move(request->driver);
      if (!handler) continue;
      try {
        handler();
      } catch (...) {
        // A handler's failure belongs to the request, not to the wait.
      }
    }
    return count;
  }

  CURLM* multi_;
  std::deque<HttpRequest::Impl*> ended_;
  bool dispatching_ = false;
};

HttpRequest::HttpRequest() : impl_(std::make_unique<Impl>()) { InitializeCurlOnce(); }

HttpRequest::~HttpRequest() {
  if (impl_->driver) impl_->driver->Forget(impl_.get());
}

void HttpRequest::Open(std::string_view method, std::u16string_view url, bool asynchronous) {
  if (impl_->driver) {
    impl_->driver->Forget(impl_.get());
    impl_->driver.reset();
  }
  std::function<void()> handler = std::move(impl_->handler);
  *impl_ = Impl();
  impl_->handler = std::move(handler);
  if (!EqualsIgnoreAsciiCase(method, "GET")) {
    throw Error(kInvalidArgument, kSource, "unsupported method \"" + std::string(method) + "\"");
  }
  std::string address = EscapeUrl(url);
  impl_->opened = CheckUrl(address);
  impl_->easy.reset(curl_easy_init());
  CURL* easy = impl_->easy.get();
  if (easy == nullptr) throw Error(kHttpError, kSource, "cannot create a request");
  curl_easy_setopt(easy, CURLOPT_URL, address.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, impl_->error_buffer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, impl_.get());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, impl_.get());
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Impl::OnOpenSocket);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, impl_.get());
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Impl::OnRequestReady);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, impl_.get());
  impl_->asynchronous = asynchronous;
  impl_->ready_state = kOpened;
}

void HttpRequest::SetRequestHeader(std::u16string_view name, std::u16string_view value) {
  if (impl_->ready_state != kOpened || impl_->sent) {
    throw Error(kHttpError, kSource, "a header can only be set on an open request before it is sent");
  }
  if (name.empty() || !std::all_of(name.begin(), name.end(), IsTokenCharacter)) {
    throw Error(kInvalidArgument, kSource,
                "invalid header name \"" + Utf16ToUtf8(name) + "\"");
  }
  if (value.find_first_of(std::u16string_view(u"\r\n\0", 3)) != std::u16string_view::npos) {
    throw Error(kInvalidArgument, kSource,
                "the value of header \"" + Utf16ToUtf8(name) + "\" holds a line break or NUL");
  }
  // "Name;" is curl's form of a header with an empty value.
  std::string line = Utf16ToUtf8(name) + (value.empty() ? ";" : ": " + Utf16ToUtf8(value));
  curl_slist* list = curl_slist_append(impl_->headers.get(), line.c_str());
  if (list == nullptr) throw Error(kHttpError, kSource, "cannot add a request header");
  impl_->headers.release();
  impl_->headers.reset(list);
}

void HttpRequest::SetCompletionHandler(std::function<void()> handler) {
  impl_->handler = std::move(handler);
}

void HttpRequest::Send() {
  if (impl_->ready_state != kOpened || impl_->sent) {
    throw Error(kHttpError, kSource, "the request is not open");
  }
  CURL* easy = impl_->easy.get();
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, impl_->headers.get());
  impl_->sent = true;
  if (impl_->asynchronous) {
    std::shared_ptr<TransferDriver> driver = TransferDriver::ForThisThread();
    driver->Start(impl_.get());
    impl_->driver = std::move(driver);
    return;
  }
  impl_->Finish(curl_easy_perform(easy));
  if (!impl_->failure.empty()) throw Error(kHttpError, kSource, impl_->failure);
}

int32_t HttpRequest::ReadyState() const { return impl_->ready_state; }
int32_t HttpRequest::Status() const { return impl_->status; }
const std::string& HttpRequest::ResponseBody() const { return impl_->body; }
const std::string& HttpRequest::FailureText() const { return impl_->failure; }
HttpRequest::Failure HttpRequest::FailureKind() const { return impl_->failure_kind; }

int DispatchTransfers(std::chrono::milliseconds timeout) {
  return TransferDriver::ForThisThread()->Dispatch(timeout);
}

}  // namespace platform
