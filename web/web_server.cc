#include "web/web_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>

#include "platform/error.h"
#include "platform/text.h"
#include "web/admin_access.h"
#include "web/answer_json.h"
#include "web/language.h"
#include "web/page_frame.h"
#include "web/request_checks.h"
#include "web/search_page.h"
#include "web/server_log.h"
#include "web/stylesheet.h"
#include "web/test_page.h"
#include "web/test_report.h"

namespace web {
namespace {

constexpr char kHtml[] = "text/html; charset=utf-8";
constexpr char kJson[] = "application/json; charset=utf-8";

// No script of any origin, no frames, forms only to this server, and the
// one stylesheet.
constexpr char kContentSecurityPolicy[] =
    "default-src 'none'; style-src 'self'; img-src 'self'; form-action 'self'; "
    "base-uri 'none'; frame-ancestors 'none'";

std::u16string Param(const httplib::Request& request, const char* name) {
  return platform::Utf8ToUtf16(request.get_param_value(name));
}

bool IsAdminPath(const std::string& path) { return path.starts_with("/admin"); }

std::optional<int32_t> ParseEngineId(const std::string& text) {
  int32_t value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// What a search request came to.
struct SearchOutcome {
  int status = 200;
  Language language = Language::kEnglish;
  SearchForm form;
  RequestProblem problem = RequestProblem::kNone;
  std::optional<SearchAnswer> answer;
  std::string failure;  // a server-side failure, in the page's language
};

// cpp-httplib listens with a backlog of 5, which drops the connections of a
// burst (they come back only after the client's one-second SYN retry). A
// second listen() on the bound socket raises it.
class Server : public httplib::Server {
 public:
  bool RaiseBacklog() { return ::listen(svr_sock_, SOMAXCONN) == 0; }
};

}  // namespace

struct WebServer::Impl {
  Impl(WebServerOptions options, SearchFrontEnd& front_end)
      : options(std::move(options)), front_end(front_end) {}

  void SetUp();
  SearchOutcome Search(const httplib::Request& request, bool form_only_without_query);
  void SearchPage(const httplib::Request& request, httplib::Response& response);
  void SearchApi(const httplib::Request& request, httplib::Response& response);
  void TestPage(const httplib::Request& request, httplib::Response& response);
  void Log(const httplib::Request& request, const httplib::Response& response);

  WebServerOptions options;
  SearchFrontEnd& front_end;
  Server server;
};

namespace {
thread_local std::chrono::steady_clock::time_point request_start{};
}  // namespace

SearchOutcome WebServer::Impl::Search(const httplib::Request& request,
                                      bool form_only_without_query) {
  SearchOutcome outcome;
  outcome.language = ChooseLanguage(request.get_header_value("Accept-Language"));
  const PageTexts& texts = TextsFor(outcome.language);
  bool sorts_known = false;
  try {
    outcome.form.sorts = front_end.EnabledSorts();
    sorts_known = true;
  } catch (const platform::Error& error) {
    LogLine("catalogue: " + error.ToString());
  }
  outcome.form.query = TrimQuery(Param(request, "q"));
  outcome.form.sort = Param(request, "sort");
  if (!request.has_param("sort") && !outcome.form.sorts.empty()) {
    outcome.form.sort = outcome.form.sorts.front();
  }
  if (form_only_without_query && !request.has_param("q")) return outcome;

  const std::u16string& sort = outcome.form.sort;
  const std::u16string& query = outcome.form.query;
  outcome.problem = CheckSearchRequest(sort, query);
  if (outcome.problem == RequestProblem::kNone && sorts_known &&
      std::find(outcome.form.sorts.begin(), outcome.form.sorts.end(), sort) ==
          outcome.form.sorts.end()) {
    outcome.problem = RequestProblem::kUnknownSort;
  }
  if (outcome.problem != RequestProblem::kNone) {
    outcome.status = 400;
    return outcome;
  }
  try {
    outcome.answer = front_end.Answer(sort, query);
  } catch (const platform::Error& error) {
    LogLine("search: " + error.ToString());
    bool unreadable_cache = error.source() == "CacheFile";
    outcome.status = unreadable_cache ? 500 : 503;
    outcome.failure = unreadable_cache ? texts.server_error : texts.queue_unavailable;
    return outcome;
  }
  try {
    outcome.answer->index_words = front_end.IndexWords(query);
  } catch (const platform::Error& error) {
    LogLine("index words: " + error.ToString());
  }
  return outcome;
}

void WebServer::Impl::SearchPage(const httplib::Request& request, httplib::Response& response) {
  SearchOutcome outcome = Search(request, true);
  std::string message = outcome.failure;
  if (outcome.problem != RequestProblem::kNone) {
    message = ProblemText(outcome.language, outcome.problem);
  }
  response.status = outcome.status;
  response.set_header("Content-Language", std::string(TextsFor(outcome.language).html_lang));
  response.set_header("Vary", "Accept-Language");
  response.set_header("Cache-Control", "no-cache");
  response.set_content(RenderSearchPage(outcome.language, outcome.form,
                                        outcome.answer ? &*outcome.answer : nullptr, message),
                       kHtml);
}

void WebServer::Impl::SearchApi(const httplib::Request& request, httplib::Response& response) {
  SearchOutcome outcome = Search(request, false);
  response.status = outcome.status;
  response.set_header("Cache-Control", "no-cache");
  if (outcome.problem != RequestProblem::kNone) {
    response.set_content(ProblemToJson(outcome.problem), kJson);
  } else if (!outcome.answer) {
    response.set_content(ErrorToJson(outcome.status == 503 ? "the search queue is not available"
                                                           : "the cache file cannot be read"),
                         kJson);
  } else {
    response.set_content(AnswerToJson(*outcome.answer), kJson);
  }
}

void WebServer::Impl::TestPage(const httplib::Request& request, httplib::Response& response) {
  if (options.admin_token.empty()) {
    response.status = 404;
    return;
  }
  Language language = ChooseLanguage(request.get_header_value("Accept-Language"));
  const PageTexts& texts = TextsFor(language);
  response.set_header("Cache-Control", "no-store");
  response.set_header("Vary", "Accept-Language");
  TestForm form{Param(request, "id"), Param(request, "q")};

  std::string token = BearerToken(request.get_header_value("Authorization"));
  if (token.empty()) token = request.get_param_value("token");
  if (!TokensEqual(token, options.admin_token)) {
    response.status = 401;
    response.set_header("WWW-Authenticate", "Bearer realm=\"varnex admin\"");
    response.set_content(RenderTestPage(language, form, nullptr, texts.token_required), kHtml);
    return;
  }
  if (!request.has_param("id")) {
    response.set_content(RenderTestPage(language, form, nullptr), kHtml);
    return;
  }
  std::optional<int32_t> engine_id = ParseEngineId(request.get_param_value("id"));
  if (!engine_id) {
    response.status = 400;
    response.set_content(RenderTestPage(language, form, nullptr, texts.bad_engine_id), kHtml);
    return;
  }
  if (CharacterCount(form.keyword) > kMaxQueryLength) {
    response.status = 400;
    response.set_content(
        RenderTestPage(language, form, nullptr,
                       ProblemText(language, RequestProblem::kQueryTooLong)),
        kHtml);
    return;
  }
  try {
    TestReport report = ParseTestReport(front_end.RunTest(*engine_id, form.keyword));
    response.set_content(RenderTestPage(language, form, &report), kHtml);
  } catch (const platform::Error& error) {
    LogLine("rule test: " + error.ToString());
    std::string message = std::string(texts.test_failed) + ": " + error.ToString();
    response.set_content(RenderTestPage(language, form, nullptr, message), kHtml);
  }
}

void WebServer::Impl::Log(const httplib::Request& request, const httplib::Response& response) {
  std::string line = request.remote_addr + " " + request.method + " ";
  // Admin pages: the path alone, never a token or a query of theirs.
  line += IsAdminPath(request.path) ? request.path : request.target;
  line += " " + std::to_string(response.status);
  if (request_start != std::chrono::steady_clock::time_point{}) {
    auto elapsed = std::chrono::steady_clock::now() - request_start;
    line += " " +
            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()) +
            "ms";
    request_start = {};
  }
  LogLine(LoggableText(line));
}

void WebServer::Impl::SetUp() {
  const size_t threads = static_cast<size_t>(std::max(options.threads, 2));
  server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  // Headers and body go out in separate writes: without this, Nagle's
  // algorithm holds the body until the client's delayed acknowledgement.
  server.set_tcp_nodelay(true);
  server.set_keep_alive_timeout(2);
  server.set_keep_alive_max_count(1000);
  server.set_payload_max_length(64 * 1024);
  server.set_default_headers({
      {"Content-Security-Policy", kContentSecurityPolicy},
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
      {"Referrer-Policy", "no-referrer"},
  });
  server.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
    request_start = std::chrono::steady_clock::now();
    return httplib::Server::HandlerResponse::Unhandled;
  });

  auto page = [this](const httplib::Request& request, httplib::Response& response) {
    SearchPage(request, response);
  };
  server.Get("/", page);
  server.Get("/search", page);
  server.Get("/api/search", [this](const httplib::Request& request, httplib::Response& response) {
    SearchApi(request, response);
  });
  server.Get(std::string(kStylesheetPath), [](const httplib::Request&, httplib::Response& response) {
    response.set_header("Cache-Control", "public, max-age=86400");
    response.set_content(std::string(kStylesheet), "text/css; charset=utf-8");
  });
  auto test_page = [this](const httplib::Request& request, httplib::Response& response) {
    TestPage(request, response);
  };
  server.Get(std::string(kTestPagePath), test_page);
  server.Post(std::string(kTestPagePath), test_page);

  server.set_error_handler([](const httplib::Request& request, httplib::Response& response) {
    if (!response.body.empty()) return;
    if (request.path.starts_with("/api/")) {
      response.set_content(ErrorToJson(response.status == 404 ? "no such address" : "bad request"),
                           kJson);
      return;
    }
    const PageTexts& texts = TextsFor(ChooseLanguage(request.get_header_value("Accept-Language")));
    std::string heading = response.status == 404 ? std::string(texts.not_found)
                                                 : std::to_string(response.status);
    response.set_content(MessagePage(texts, heading, response.status == 404 ? "" : texts.server_error),
                         kHtml);
  });
  server.set_exception_handler(
      [](const httplib::Request& request, httplib::Response& response, std::exception_ptr thrown) {
        try {
          std::rethrow_exception(thrown);
        } catch (const std::exception& error) {
          LogLine(std::string("internal error: ") + error.what());
        } catch (...) {
          LogLine("internal error");
        }
        response.status = 500;
        const PageTexts& texts =
            TextsFor(ChooseLanguage(request.get_header_value("Accept-Language")));
        response.set_content(MessagePage(texts, "500", texts.server_error), kHtml);
      });
  server.set_logger([this](const httplib::Request& request, const httplib::Response& response) {
    Log(request, response);
  });
}

WebServer::WebServer(WebServerOptions options, SearchFrontEnd& front_end)
    : impl_(std::make_unique<Impl>(std::move(options), front_end)) {
  impl_->SetUp();
}

WebServer::~WebServer() = default;

int WebServer::Bind() {
  const std::string& host = impl_->options.host;
  int port = impl_->options.port;
  if (port == 0) {
    port = impl_->server.bind_to_any_port(host);
    if (port < 0) port = 0;
  } else if (!impl_->server.bind_to_port(host, port)) {
    port = 0;
  }
  if (port == 0) {
    throw platform::Error(platform::kPermissionDenied, "varnex serve",
                          "cannot listen on " + host + ":" + std::to_string(impl_->options.port) +
                              " (address in use, not local, or not allowed)");
  }
  if (!impl_->server.RaiseBacklog()) LogLine("varnex serve: the listen backlog stays at 5");
  impl_->options.port = port;
  return port;
}

void WebServer::Run() {
  if (!impl_->server.listen_after_bind()) {
    throw platform::Error(platform::kDeviceIOError, "varnex serve", "the server stopped listening");
  }
}

void WebServer::Stop() { impl_->server.stop(); }

}  // namespace web
