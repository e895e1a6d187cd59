// LocalEngine: a stand-in search engine for tests, an HTTP server on
// 127.0.0.1 (a free port) inside the test process. It serves the pages it is
// given, each with its own bytes, status and delay (or none at all, holding
// the request until the server stops), and records every request it gets.
// EncodePage gives a page's bytes in UTF-8, GBK or Big5.
//
//   varnex_test::LocalEngine engine;
//   engine.Serve("/search", {.body = EncodePage("<p>中国</p>", "gb2312"), .delay = 300ms});
//   std::string url = engine.Url("/search?q=x");
//
// Serve, Requests and the destructor may be called from any thread; the
// server answers on threads of its own. Header-only: the test programs link
// cpp-httplib.
#ifndef VARNEX_TESTS_SUPPORT_LOCAL_ENGINE_H_
#define VARNEX_TESTS_SUPPORT_LOCAL_ENGINE_H_

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/code_page.h"
#include "platform/text.h"

// Tests name only the fields of an EnginePage they set ({.body = ..., .delay
// = ...}); GCC would warn about the others, which have their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace varnex_test {

struct EnginePage {
  std::string body;  // the bytes sent
  int status = 200;
  std::chrono::milliseconds delay{0};
  bool never_answers = false;  // hold the request until the server stops
  bool held = false;           // hold the request until Release(path)
  std::string content_type = "text/html";
  std::string location;  // a Location header, for redirects
};

struct ReceivedRequest {
  std::string target;  // path and query as sent, not decoded
  httplib::Headers headers;
  std::chrono::steady_clock::time_point arrived_at;
  std::chrono::steady_clock::time_point answered_at;  // when the response was handed on

  bool HasHeader(const std::string& name) const { return headers.count(name) != 0; }
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

// `utf8` in the charset "utf-8", "gb2312" (code page 936) or "big5" (code
// page 950); any other charset leaves the bytes as they are.
inline std::string EncodePage(std::string_view utf8, std::string_view charset) {
  if (charset == "gb2312" || charset == "gbk") {
    return platform::EncodeCodePage(platform::Utf8ToUtf16(utf8), platform::CodePage::k936);
  }
  if (charset == "big5") {
    return platform::EncodeCodePage(platform::Utf8ToUtf16(utf8), platform::CodePage::k950);
  }
  return std::string(utf8);
}

class LocalEngine {
 public:
  // Without `keep_alive` every response closes its connection, so that the
  // server stops at once; with it, clients may reuse connections and stopping
  // waits up to five seconds for them to idle out.
  explicit LocalEngine(bool keep_alive = false) {
    if (!keep_alive) server_.set_keep_alive_max_count(1);
    // A response goes out in several writes; without this, Nagle's algorithm
    // and the client's delayed acknowledgement hold each one back ~40 ms.
    server_.set_tcp_nodelay(true);
    server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      Answer(request, response);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("LocalEngine: cannot bind a port on 127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  ~LocalEngine() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    released_.notify_all();
    server_.stop();
    thread_.join();
  }

  LocalEngine(const LocalEngine&) = delete;
  LocalEngine& operator=(const LocalEngine&) = delete;

  // Serves `page` at `path` (without the query); other paths get 404.
  // A held page holds again until the next Release.
  void Serve(const std::string& path, EnginePage page) {
    std::lock_guard lock(mutex_);
    if (page.held) released_paths_.erase(path);
    pages_[path] = std::move(page);
  }

  int port() const { return port_; }

  // "http://127.0.0.1:PORT" followed by `path_and_query`.
  std::string Url(std::string_view path_and_query) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path_and_query);
  }
  std::u16string Url16(std::string_view path_and_query) const {
    return platform::Utf8ToUtf16(Url(path_and_query));
  }

  // Lets the held requests of `path`, and those to come, be answered.
  void Release(const std::string& path) {
    {
      std::lock_guard lock(mutex_);
      released_paths_.insert(path);
    }
    released_.notify_all();
  }

  // Waits until `count` requests have arrived; false after five seconds.
  bool AwaitRequests(size_t count) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::seconds(5), [&] { return requests_.size() >= count; });
  }

  // The requests received so far, in order of arrival.
  std::vector<ReceivedRequest> Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void Answer(const httplib::Request& request, httplib::Response& response) {
    EnginePage page{.body = "", .status = 404};
    std::unique_lock lock(mutex_);
    const size_t index = requests_.size();
    requests_.push_back({request.target, request.headers, std::chrono::steady_clock::now(), {}});
    arrived_.notify_all();
    auto it = pages_.find(request.path);
    if (it != pages_.end()) page = it->second;
    if (page.held) {
      released_.wait(lock, [&] { return stopping_ || released_paths_.count(request.path) != 0; });
    }
    if (page.never_answers) {
      released_.wait(lock, [this] { return stopping_; });
      return;
    }
    if (page.delay.count() > 0) {
      released_.wait_for(lock, page.delay, [this] { return stopping_; });
    }
    requests_[index].answered_at = std::chrono::steady_clock::now();
    lock.unlock();
    response.status = page.status;
    if (!page.location.empty()) response.set_header("Location", page.location);
    response.set_content(page.body, page.content_type.c_str());
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  mutable std::condition_variable arrived_;
  std::set<std::string> released_paths_;
  bool stopping_ = false;
  std::map<std::string, EnginePage> pages_;
  std::vector<ReceivedRequest> requests_;
};

}  // namespace varnex_test

#endif  // VARNEX_TESTS_SUPPORT_LOCAL_ENGINE_H_
