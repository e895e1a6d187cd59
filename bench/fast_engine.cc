// fast_engine: a stand-in search engine for load benchmarks, an HTTP/1.1
// server on 127.0.0.1 that holds thousands of connections and answers every
// request after a fixed delay, without a thread per request.
//
//   fast_engine --port 0 --delay-ms 100 [--threads N] [--pages plain|rich]
//
// It prints "port NNNN" once it listens and serves until standard input
// closes (run it with a pipe or a terminal there, not /dev/null) or until
// SIGTERM or SIGINT. Any GET path reads the query parameter q (percent-decoded
// UTF-8) and answers, after the delay, a keep-alive 200 text/html page in the
// layout of tests/support/rule_database.h (ResultPage, read by PageRule): 10
// items whose addresses hold the first path segment and q, then 3 related
// keywords; a q that starts with "none" gets a page with "<!--nothing
// found-->" and no item. Other methods get 405.
//
// With --pages rich, pages look more like a real engine's: 4 to 8 KB of
// Chinese and ASCII text, encoded by the first path segment's first letter
// (a: UTF-8, b: GBK, c: Big5, others UTF-8) and labelled so in Content-Type;
// items 1 to 5 have addresses that every engine shares
// (http://www.example.com/shared/Q/N) and 6 to 10 addresses of their own
// (http://www.example.com/SEGMENT/Q/N). A segment that ends in "slow" answers
// after four times the delay, one that ends in "fail" answers 503.
//
// Failure: bad arguments or a port that cannot be bound print one line on
// standard error and exit 1. A connection that fails is dropped; a failed
// accept (out of descriptors) is tried again after a pause.
//
// Threads: N threads (default 2) run one io_context. A connection has one
// operation outstanding at a time (read, wait, write), so it needs no strand.
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/code_page.h"
#include "platform/text.h"
#include "web/html_text.h"
#include "web/http_message.h"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// The decoded value of parameter `name` in the query of `target`; "" if absent.
std::string QueryParameter(std::string_view target, std::string_view name) {
  size_t question = target.find('?');
  if (question == std::string_view::npos) return "";
  web::HttpRequest request;
  web::ParseUrlEncoded(target.substr(question + 1), request.params);
  return request.Param(name);
}

// "/a/search?q=x" -> "a".
std::string_view FirstSegment(std::string_view target) {
  target = target.substr(0, target.find('?'));
  if (target.starts_with('/')) target.remove_prefix(1);
  return target.substr(0, target.find('/'));
}

std::string ResultPage(std::string_view engine, const std::string& q) {
  std::string page = "<html><head><title>" + web::EscapeHtml(q) + "</title></head><body>\n";
  if (q.starts_with("none")) return page + "<!--nothing found-->\n<p>No result.</p>\n</body></html>\n";
  const std::string url = "http://www.example.com/" + web::PercentEncode(engine) + "/" + web::PercentEncode(q) + "/";
  const std::string text = web::EscapeHtml(q), name = web::EscapeHtml(engine);
  for (int k = 1; k <= 10; ++k) {
    std::string n = std::to_string(k);
    page += "<div class=\"r\"><a href=\"" + url + n + "\">" + text + " - " + name + " " + n +
            "</a><p>Result " + n + " of " + name + " for " + text + ".</p></div>\n";
  }
  for (const char* word : {" news", " images", " video"}) {
    page += "<span class=\"w\">" + text + word + "</span>\n";
  }
  return page + "</body></html>\n";
}

// Text in characters that both GBK and Big5 hold.
constexpr char16_t kChineseText[] =
    u"網頁搜尋結果：關於此關鍵字的說明與內容摘要，包括新聞、圖片與影片。";

// The charset of an engine in rich mode, by its first letter.
std::string_view RichCharset(std::string_view engine) {
  if (engine.starts_with('b')) return "gbk";
  if (engine.starts_with('c')) return "big5";
  return "utf-8";
}

// A rich page (see the head of this file), in the engine's charset.
std::string RichPage(std::string_view engine, const std::string& q) {
  std::u16string page = u"<html><head><title>" + platform::Utf8ToUtf16(web::EscapeHtml(q)) +
                        u" - 搜尋</title></head><body>\n<div id=\"header\">" + kChineseText +
                        u"</div>\n";
  if (q.starts_with("none")) {
    page += u"<!--nothing found-->\n<p>沒有結果。</p>\n</body></html>\n";
  } else {
    const std::u16string text = platform::Utf8ToUtf16(web::EscapeHtml(q));
    const std::u16string name = platform::Utf8ToUtf16(web::EscapeHtml(engine));
    const std::u16string q_path = platform::Utf8ToUtf16(web::PercentEncode(q));
    // Longer texts for later engines: pages from about 4 to 8 KB.
    const int repeats = 2 + static_cast<int>(engine.empty() ? 0 : (engine[0] - 'a') % 3);
    for (int k = 1; k <= 10; ++k) {
      const std::u16string n = platform::Utf8ToUtf16(std::to_string(k));
      const std::u16string owner =
          k <= 5 ? u"shared" : platform::Utf8ToUtf16(web::PercentEncode(engine));
      page += u"<div class=\"r\"><a href=\"http://www.example.com/" + owner + u"/" + q_path + u"/" +
              n + u"\">" + text + u" " + kChineseText + u" " + n + u"</a><p>";
      for (int r = 0; r < repeats; ++r) page += kChineseText;
      page += u" Result " + n + u" of " + name + u" for " + text + u".</p></div>\n";
    }
    for (const char16_t* word : {u" 新聞", u" 圖片", u" 影片"}) {
      page += u"<span class=\"w\">" + text + word + u"</span>\n";
    }
    page += u"</body></html>\n";
  }
  const std::string_view charset = RichCharset(engine);
  if (charset == "gbk") return platform::EncodeCodePage(page, platform::CodePage::k936);
  if (charset == "big5") return platform::EncodeCodePage(page, platform::CodePage::k950);
  return platform::Utf16ToUtf8(page);
}

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::chrono::milliseconds delay, bool rich)
      : socket_(std::move(socket)), timer_(socket_.get_executor()), delay_(delay), rich_(rich) {}

  void Read() {
    request_ = {};
    http::async_read(socket_, buffer_, request_, [self = shared_from_this()](error_code error, size_t) {
      if (!error) self->Wait();
    });
  }

 private:
  void Wait() {
    const bool slow = rich_ && FirstSegment(request_.target()).ends_with("slow");
    timer_.expires_after(slow ? delay_ * 4 : delay_);
    timer_.async_wait([self = shared_from_this()](error_code error) {
      if (!error) self->Answer();
    });
  }

  void Answer() {
    response_ = {};
    response_.version(request_.version());
    response_.keep_alive(request_.keep_alive());
    const std::string_view engine = FirstSegment(request_.target());
    if (request_.method() == http::verb::get && rich_ && engine.ends_with("fail")) {
      response_.result(http::status::service_unavailable);
      response_.set(http::field::content_type, "text/plain");
      response_.body() = "unavailable\n";
    } else if (request_.method() == http::verb::get && rich_) {
      response_.result(http::status::ok);
      response_.set(http::field::content_type, "text/html; charset=" + std::string(RichCharset(engine)));
      response_.body() = RichPage(engine, QueryParameter(request_.target(), "q"));
    } else if (request_.method() == http::verb::get) {
      response_.result(http::status::ok);
      response_.set(http::field::content_type, "text/html; charset=utf-8");
      response_.body() = ResultPage(FirstSegment(request_.target()), QueryParameter(request_.target(), "q"));
    } else {
      response_.result(http::status::method_not_allowed);
    }
    response_.prepare_payload();
    http::async_write(socket_, response_, [self = shared_from_this()](error_code error, size_t) {
      if (error) return;
      if (self->response_.keep_alive()) {
        self->Read();
      } else {
        self->socket_.shutdown(tcp::socket::shutdown_send, error);
      }
    });
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  const std::chrono::milliseconds delay_;
  const bool rich_;
  boost::beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  http::response<http::string_body> response_;
};

void Accept(tcp::acceptor& acceptor, asio::steady_timer& pause, std::chrono::milliseconds delay,
            bool rich) {
  acceptor.async_accept([&acceptor, &pause, delay, rich](error_code error, tcp::socket socket) {
    if (error == asio::error::operation_aborted) return;
    if (error) {  // e.g. out of descriptors: try again shortly
      pause.expires_after(std::chrono::milliseconds(10));
      pause.async_wait(
          [&acceptor, &pause, delay, rich](error_code) { Accept(acceptor, pause, delay, rich); });
      return;
    }
    socket.set_option(tcp::no_delay(true), error);
    std::make_shared<Session>(std::move(socket), delay, rich)->Read();
    Accept(acceptor, pause, delay, rich);
  });
}

[[noreturn]] void Usage(const std::string& problem) {
  std::fprintf(stderr, "fast_engine: %s\nusage: fast_engine --port PORT --delay-ms MS [--threads N] [--pages plain|rich]\n",
               problem.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  int port = -1, delay_ms = -1, threads = 2;
  bool rich = false;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (i + 1 >= argc) Usage(option + " needs a value");
    if (option == "--pages") {
      const std::string pages = argv[++i];
      if (pages != "plain" && pages != "rich") Usage("--pages is plain or rich");
      rich = pages == "rich";
      continue;
    }
    int* target = option == "--port" ? &port : option == "--delay-ms" ? &delay_ms
                : option == "--threads" ? &threads : nullptr;
    if (target == nullptr) Usage("unknown option " + option);
    try {
      *target = std::stoi(argv[++i]);
    } catch (const std::exception&) {
      Usage(option + " needs a number");
    }
  }
  if (port < 0 || port > 65535 || delay_ms < 0 || threads < 1) Usage("--port and --delay-ms are required");

  // Thousands of connections need more descriptors than the usual soft limit.
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }

  asio::io_context io(threads);
  tcp::acceptor acceptor(io);
  try {
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
    acceptor.open(endpoint.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(asio::socket_base::max_listen_connections);
  } catch (const boost::system::system_error& error) {
    std::fprintf(stderr, "fast_engine: cannot listen on 127.0.0.1:%d: %s\n", port, error.what());
    return 1;
  }
  asio::steady_timer pause(io);
  Accept(acceptor, pause, std::chrono::milliseconds(delay_ms), rich);

  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&io](error_code, int) { io.stop(); });
  // End of input stops the server through the same signal handler.
  std::thread([] {
    char byte;
    while (read(STDIN_FILENO, &byte, 1) > 0) {
    }
    kill(getpid(), SIGTERM);
  }).detach();

  std::printf("port %d\n", acceptor.local_endpoint().port());
  std::fflush(stdout);
  std::vector<std::thread> pool;
  for (int i = 1; i < threads; ++i) pool.emplace_back([&io] { io.run(); });
  io.run();
  for (std::thread& thread : pool) thread.join();
  return 0;
}
