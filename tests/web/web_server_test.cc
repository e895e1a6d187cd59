/*
 * Runs a WebServer on a loopback port against three local engines, a SQLite rule catalogue and
 * temporary cache and server folders, and checks it end to end over HTTP. Start builds the
 * SearchFrontEnd from FrontEndSettings and the server from server_options_, optionally with a
 * QueueWorker beside it that the front end reaches only through the server folder. StartInProcess
 * instead gives the front end a worker of the process to which it hands searches directly. Tests
 * then call the JSON API, the HTML pages, the admin rule tester, the metrics and the probes, and
 * check status codes, headers, escaping, the queue and cache files, and the log captured from
 * stderr.
 */
#include "web/web_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <new>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "frontends/queue_worker.h"
#include "platform/automation.h"
#include "platform/error.h"
#include "platform/file_system.h"
#include "platform/text.h"
#include "results/cache_paths.h"
#include "search/search.h"
#include "tests/support/local_engine.h"
#include "tests/support/metrics_exposition.h"
#include "tests/support/queue_reading.h"
#include "tests/support/rule_database.h"
#include "tests/support/small_filesystem.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xml_document.h"

namespace web {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using Json = nlohmann::json;
using platform::Utf8ToUtf16;
using namespace std::chrono_literals;

// A system folder for the segmenter whose word lists and tables hold no
// word: enough for Latin text, whose index words need no dictionary.
std::string EmptySystemFolder(const fs::path& system) {
  fs::create_directories(system / "dictionary");
  std::vector<std::string> names = {"characterbig5.qcd", "charactergb2312.qcd"};
  for (const char* letter = "ABCDEFGHJKLMNOPQRSTWXYZ"; *letter; ++letter) {
    names.push_back(std::string("wordlist") + *letter + ".qwd");
  }
  // Every file holds 1200 spaces and no word.
  for (const auto& name : names) std::ofstream(system / "dictionary" / name) << std::string(1200, ' ');
  return system.string();
}

// The admin token; later tests check that it never appears in a page or in the log.
constexpr char kToken[] = "correct-horse-battery-staple";

// Three local engines with rules of Sort "web" (and a disabled one of Sort
// "off"), a cache root, a queue folder and a running server.
class WebServerTest : public ::testing::Test {
 protected:
  // Engine A answers two items and two related keywords; B answers an entity-encoded script title,
  // a raw img summary and the URL it shares with A; C answers only a javascript: URL. One search
  // thus exercises merging, escaping and refusing a link.
  void SetUp() override {
    fs::create_directories(dir_.path() / "cache");
    fs::create_directories(dir_.path() / "server");
    fs::create_directories(dir_.path() / "cache" / "data");
    fs::create_directories(dir_.path() / "cache" / "keyword");
    using varnex_test::PageItem;
    engines_[0].Serve("/a", {.body = varnex_test::ResultPage(
                                 {{"http://shared.example.com/", "Shared A", "from A"},
                                  {"http://a.example.com/", "Only A &amp; co", "&#20013;&#x56FD;"}},
                                 {"related one", "相关"})});
    engines_[1].Serve("/b", {.body = varnex_test::ResultPage(
                                 {{"https://b.example.com/", "&lt;script&gt;alert(1)&lt;/script&gt;",
                                   "<img src=x onerror=alert(1)//"},
                                  {"http://shared.example.com/", "Shared B", "from B"}})});
    engines_[2].Serve("/c", {.body = varnex_test::ResultPage(
                                 {{"javascript:alert(1)", "Script link", "no link"}})});
    const char* names[] = {"A", "B", "C"};
    const char* paths[] = {"/a?q=[keyword]", "/b?q=[keyword]", "/c?q=[keyword]"};
    for (int i = 0; i < 3; ++i) {
      // Rules 1 to 3 bind Sort web to engines A, B and C, each with [keyword] in its URL.
      rules_.Add(varnex_test::PageRule(i + 1, "web", names[i], engines_[i].Url(paths[i]), "utf-8"));
    }
    varnex_test::RuleRow disabled = varnex_test::PageRule(9, "off", "D", engines_[0].Url("/a"), "utf-8");
    // State 0 disables rule 9, so Sort off must be neither offered nor searchable.
    disabled.State = 0;
    rules_.Add(disabled);
  }

  void TearDown() override {
    // Held pages are released before anything stops, so a search still waiting on an engine can
    // end.
    for (auto& engine : engines_) engine.Release("/a"), engine.Release("/b"), engine.Release("/c");
    if (server_) server_->Stop();
    if (server_thread_.joinable()) server_thread_.join();
    if (worker_) worker_->Stop();
    if (worker_thread_.joinable()) worker_thread_.join();
  }

  // Holds every engine's answer until ReleaseEngine.
  void HoldEngines(const std::vector<varnex_test::EnginePage>& pages) {
    const char* paths[] = {"/a", "/b", "/c"};
    for (int i = 0; i < 3; ++i) {
      // Each page is copied and marked held, so the engine takes the request but answers only on
      // ReleaseEngine.
      varnex_test::EnginePage page = pages[static_cast<size_t>(i)];
      page.held = true;
      engines_[i].Serve(paths[i], page);
    }
  }
  void ReleaseEngine(int i) {
    const char* paths[] = {"/a", "/b", "/c"};
    engines_[i].Release(paths[i]);
  }

  // Sends a GET on a connection of its own and returns the pending answer.
  std::future<httplib::Result> GetLater(const std::string& target) {
    // A connection of its own keeps the fixture's client_ free for other requests while this one
    // waits.
    return std::async(std::launch::async, [this, target] {
      httplib::Client client("127.0.0.1", port_);
      client.set_read_timeout(20, 0);
      return client.Get(target);
    });
  }

  // With max_age 0 no cache file counts as fresh and every search is queued; 60s lets a file
  // written just before answer at once.
  FrontEndSettings Settings(std::chrono::seconds max_age = 0s) {
    FrontEndSettings settings;
    settings.cache_path = Utf8ToUtf16(dir_.Join("cache"));
    settings.server_path = Utf8ToUtf16(dir_.Join("server"));
    settings.system_path = Utf8ToUtf16(EmptySystemFolder(dir_.path() / "system"));
    settings.max_age = max_age;
    // The catalogue is the SQLite file that rules_ builds.
    settings.database = {u"sqlite", u"", u"", Utf8ToUtf16(rules_.path())};
    return settings;
  }

  // The worker of the process, to which the front end hands its searches.
  void StartInProcess(FrontEndSettings settings, size_t max_waiting = 1024) {
    varnex::QueueWorkerOptions worker_options;
    worker_options.database = settings.database;
    worker_options.cache_path = settings.cache_path;
    worker_options.server_path = settings.server_path;
    worker_options.jobs = 4;
    // Worker and front end get the same stats and health objects, so figures the worker records
    // show in the front end's API, pages and metrics. Both stay null unless a test sets them
    // before the call.
    worker_options.engine_stats = engine_stats_;
    worker_options.engine_health = engine_health_;
    settings.engine_stats = engine_stats_;
    settings.engine_health = engine_health_;
    worker_.emplace(std::move(worker_options));
    // The front end hands its searches to this worker directly, not through the queue file.
    settings.worker = &*worker_;
    worker_thread_ = std::thread([this] { worker_->Run(); });
    // Running once its thread is under way, as /readyz sees it.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Waits at most 10 s for the worker to report running, so that a test probing /readyz at once
    // does not see it still starting.
    while (!worker_->Status().running && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    // The worker is already set in settings, so Start is told not to start another.
    Start(std::move(settings), "", false, max_waiting);
  }

  void Start(FrontEndSettings settings, std::string admin_token = "", bool with_worker = false,
             size_t max_waiting = 1024) {
    front_end_.emplace(std::move(settings));
    // Begins from server_options_ so a test's settings apply, then sets port 0 (any free port),
    // two threads and this call's admin and backlog options.
    WebServerOptions options = server_options_;
    options.port = 0;
    options.threads = 2;
    options.admin_token = std::move(admin_token);
    options.admin_throttle = throttle_;
    options.max_waiting = max_waiting;
    server_.emplace(options, *front_end_);
    // Bind returns the port actually chosen and must run before Run, so that clients know where to
    // connect.
    int port = server_->Bind();
    port_ = port;
    server_thread_ = std::thread([this] { server_->Run(); });
    client_.emplace("127.0.0.1", port);
    client_->set_read_timeout(20, 0);
    // This worker shares only the catalogue, cache and server folders with the front end, which is
    // not given it, so searches go through the queue file.
    if (with_worker) {
      varnex::QueueWorkerOptions worker_options;
      worker_options.database = front_end_->settings().database;
      worker_options.cache_path = front_end_->settings().cache_path;
      worker_options.server_path = front_end_->settings().server_path;
      worker_options.jobs = 2;
      worker_.emplace(std::move(worker_options));
      worker_thread_ = std::thread([this] { worker_->Run(); });
    }
  }

  // Closes the client and stops the server. The server logs a request after
  // it has answered it, so its log is complete only once it has stopped.
  void StopServer() {
    client_.reset();
    server_->Stop();
    server_thread_.join();
  }

  httplib::Result Get(const std::string& target, const httplib::Headers& headers = {}) {
    return client_->Get(target, headers);
  }

  // The body of a page that must be answered 200.
  std::string PageBody(const std::string& target) {
    // A missing answer is recorded as a failure and gives an empty body, so the caller's own
    // checks fail instead of reading a null result.
    auto response = Get(target);
    if (!response) {
      ADD_FAILURE() << "no answer to " << target;
      return "";
    }
    EXPECT_EQ(response->status, 200) << target;
    return response->body;
  }

  std::string CacheFile(const std::u16string& sort, const std::u16string& query) {
    // Uses the same path function as the front end, so a test writes or probes the very file that
    // a search of this sort and query would use.
    return platform::Utf16ToUtf8(
        varnex::CachePathsFor(Utf8ToUtf16(dir_.Join("cache")), sort, query).result_file);
  }

  varnex_test::TempDir dir_;
  varnex_test::LocalEngine engines_[3];
  varnex_test::RuleDatabase rules_{dir_.Join("rules.db")};
  std::optional<SearchFrontEnd> front_end_;
  std::optional<WebServer> server_;
  std::thread server_thread_;
  std::optional<httplib::Client> client_;
  int port_ = 0;
  std::optional<varnex::QueueWorker> worker_;
  std::thread worker_thread_;
  // Throttle options handed to each server that Start builds; WrongTokensAreThrottled gives them a
  // fake clock.
  LoginThrottleOptions throttle_;
  // What Start begins its server's options with.
  WebServerOptions server_options_;
  // What StartInProcess hands the worker and the front end.
  std::shared_ptr<varnex::EngineStats> engine_stats_;
  std::shared_ptr<varnex::EngineHealth> engine_health_;
};

// With the outside worker, A gives 2 items, B 2 and C 1, and the URL that A and B share is merged
// into one result: 5 − 1 = 4.
TEST_F(WebServerTest, SearchesThroughTheQueueAndShowsEveryEngine) {
  Start(Settings(), "", /*with_worker=*/true);
  auto response = Get("/api/search?sort=web&q=Hello%20World");
  ASSERT_TRUE(response);
  ASSERT_EQ(response->status, 200) << response->body;
  Json json = Json::parse(response->body);
  EXPECT_EQ(json["found"], true);
  // A new search, so from_earlier_cache is false.
  EXPECT_EQ(json["from_earlier_cache"], false);
  ASSERT_EQ(json["results"].size(), 4u);
  // The shared URL carries both engines, in the order their pages arrived.
  Json shared;
  for (const Json& item : json["results"]) {
    if (item["url"] == "shared.example.com/") shared = item;
  }
  std::vector<Json> engines(shared["engines"].begin(), shared["engines"].end());
  // Engines are sorted by name here because the order of arrival varies between runs; each
  // position is that engine's own rank, 1 for A and 2 for B.
  std::sort(engines.begin(), engines.end(),
            [](const Json& a, const Json& b) { return a["name"] < b["name"]; });
  EXPECT_EQ(Json(engines), Json::parse(R"([{"name":"A","position":1},{"name":"B","position":2}])"));
  EXPECT_EQ(json["related"], Json::parse(R"(["related one","相关"])"));
  // With the empty system folder, the index words are the Latin words of the query, lower-cased.
  EXPECT_EQ(json["index_words"], Json::parse(R"(["hello","world"])"));

  // The HTML page of the same search: B's script title must appear escaped and C's javascript: URL
  // only as a title span.
  auto page = Get("/search?sort=web&q=Hello%20World");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_THAT(page->body, HasSubstr("Only A &amp; co"));
  // The numeric references in A's summary appear as the characters they stand for.
  EXPECT_THAT(page->body, HasSubstr("中国"));
  EXPECT_THAT(page->body, HasSubstr("&lt;script&gt;alert(1)&lt;/script&gt;"));
  EXPECT_THAT(page->body, Not(HasSubstr("<script")));
  EXPECT_THAT(page->body, Not(HasSubstr("<img")));
  EXPECT_THAT(page->body, HasSubstr("<span class=\"title\">Script link</span>"));
}

TEST_F(WebServerTest, FreshCacheFileAnswersWithoutQueueing) {
  platform::CreateFolder(Utf8ToUtf16(dir_.Join("cache/data/c")));
  // One item line whose fields are separated by {k}, ending with its engines and their positions:
  // A 1 and B 3.
  platform::WriteUnicodeTextFile(Utf8ToUtf16(CacheFile(u"web", u"cached")),
                                 u"T{k}C{k}t.example.com{k}A 1,B 3\r\n");
  Start(Settings(60s));
  auto start = std::chrono::steady_clock::now();
  auto response = Get("/api/search?sort=web&q=cached");
  ASSERT_TRUE(response);
  // 400 ms is far below any wait for a worker, so the answer must come straight from the file.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 400ms);  // no wait for Agent
  Json json = Json::parse(response->body);
  EXPECT_EQ(json["found"], true);
  EXPECT_EQ(json["from_earlier_cache"], true);
  EXPECT_EQ(json["results"][0]["engines"][1], Json::parse(R"({"name":"B","position":3})"));
  // No keyword.dat in the server folder shows that no queue line was written.
  EXPECT_FALSE(fs::exists(dir_.path() / "server" / "keyword.dat"));
}

TEST_F(WebServerTest, EarlierCacheFileIsMarkedWhenNoSearchEnds) {
  platform::CreateFolder(Utf8ToUtf16(dir_.Join("cache/data/c")));
  platform::WriteUnicodeTextFile(Utf8ToUtf16(CacheFile(u"web", u"cached")),
                                 u"T{k}C{k}t.example.com{k}A 1\r\n");
  Start(Settings());  // no worker: the queued request stays in the queue
  auto response = Get("/api/search?sort=web&q=cached");
  ASSERT_TRUE(response);
  Json json = Json::parse(response->body);
  EXPECT_EQ(json["found"], true);
  EXPECT_EQ(json["from_earlier_cache"], true);
  // With no fresh file the search was queued; as no worker ends it, the old file answers and is
  // marked from_earlier_cache.
  EXPECT_TRUE(fs::exists(dir_.path() / "server" / "keyword.dat"));
}

// All three engines answer a page with no items, and an Accept-Language for Chinese gets the
// Chinese page with a matching Content-Language header.
TEST_F(WebServerTest, SaysSoWhenNothingIsFound) {
  for (int i = 0; i < 3; ++i) engines_[i].Serve(i == 0 ? "/a" : i == 1 ? "/b" : "/c", {.body = "<!--none-->"});
  Start(Settings(), "", /*with_worker=*/true);
  auto response = Get("/search?sort=web&q=nothing", {{"Accept-Language", "zh-CN,zh;q=0.9"}});
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_THAT(response->body, HasSubstr("没有找到结果"));
  EXPECT_THAT(response->body, HasSubstr("id=\"no-result\""));
  EXPECT_EQ(response->get_header_value("Content-Language"), "zh-CN");
}

// A cache on a full or read-only disk: no result file could appear, so the
// page says the service cannot answer now instead of "nothing found".
TEST_F(WebServerTest, FullOrReadOnlyCacheDiskIsAnErrorNotNothingFound) {
  // Runs once on a mounted small file system made read-only and once on one filled up, stopping
  // the server at the end of each round so that the next Start can bind a new one.
  for (const bool read_only : {true, false}) {
    SCOPED_TRACE(read_only ? "read-only" : "full");
    varnex_test::SmallFilesystem disk;
    if (!disk.mounted()) GTEST_SKIP() << "this test needs the right to mount a file system";
    FrontEndSettings settings = Settings();
    settings.cache_path = Utf8ToUtf16(disk.path().string());
    if (read_only) {
      ASSERT_TRUE(disk.SetReadOnly(true));
    } else {
      disk.Fill();
    }
    Start(settings);  // no worker: the search would be waited for in vain
    auto response = Get("/api/search?sort=web&q=nothing");
    ASSERT_TRUE(response);
    // 503 with the reason in the body, not an answer that says nothing was found.
    EXPECT_EQ(response->status, 503);
    EXPECT_THAT(response->body, HasSubstr("its disk is full or read-only"));
    StopServer();
  }
}

// A full cache disk with the worker in the process: searches are still
// answered from the worker, so the node stays ready; the full disk shows in
// the metrics and the log. Without the worker it is not ready.
TEST_F(WebServerTest, FullCacheDiskKeepsAWorkingNodeReady) {
  varnex_test::SmallFilesystem disk;
  if (!disk.mounted()) GTEST_SKIP() << "this test needs the right to mount a file system";
  fs::create_directories(disk.path() / "data");
  fs::create_directories(disk.path() / "keyword");
  // The data and keyword folders exist before the disk is filled, so the only problem is that
  // nothing more can be written.
  disk.Fill();
  FrontEndSettings settings = Settings();
  settings.cache_path = Utf8ToUtf16(disk.path().string());
  // Metrics are put on the main port so that PageBody can read them.
  server_options_.metrics = WebServerOptions::MetricsPlace::kMainPort;
  ::testing::internal::CaptureStderr();
  StartInProcess(settings);
  auto ready = Get("/readyz");
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->status, 200);
  auto search = Get("/api/search?sort=web&q=full");
  ASSERT_TRUE(search);
  EXPECT_EQ(search->status, 200) << search->body;
  // The search is answered from the worker's own result, though no cache file could be written.
  EXPECT_THAT(search->body, HasSubstr("Shared A"));
  EXPECT_THAT(PageBody("/metrics"), HasSubstr("\nvarnex_cache_storage_problem 1\n"));
  StopServer();
  worker_->Stop();
  worker_thread_.join();
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("answered but not cached"));

  // The worker is reset so the next Start runs without one.
  worker_.reset();
  Start(settings);  // no worker: the answer could only come from a file
  auto not_ready = Get("/readyz");
  ASSERT_TRUE(not_ready);
  EXPECT_EQ(not_ready->status, 503);
}

TEST_F(WebServerTest, RejectsBadRequestsWithoutQueueing) {
  Start(Settings());
  struct Case {
    std::string target;
    int status;
    std::string error;
  };
  // A space and an encoded white space trim to an empty query; 101 x pass the 100-character limit;
  // %0A is a line break; %2F and the encoded {k} are forbidden in a sort; off belongs only to the
  // disabled rule.
  const Case cases[] = {
      {"/api/search?sort=web&q=", 400, "the query is empty"},
      {"/api/search?sort=web&q=%20%E3%80%80", 400, "the query is empty"},
      {"/api/search?sort=web&q=" + std::string(101, 'x'), 400,
       "the query is longer than 100 characters"},
      {"/api/search?sort=web&q=a%0Ab", 400, "the query holds a line break or a NUL character"},
      {"/api/search?sort=a%2Fb&q=x", 400, "the sort holds a character it may not hold: {k}, CR, LF, NUL, / or \\"},
      {"/api/search?sort=a%7Bk%7Db&q=x", 400, "the sort holds a character it may not hold: {k}, CR, LF, NUL, / or \\"},
      {"/api/search?sort=off&q=x", 400, "no enabled rule has this sort"},
      {"/api/nothing", 404, "no such address"},
  };
  for (const Case& c : cases) {
    auto response = Get(c.target);
    ASSERT_TRUE(response) << c.target;
    EXPECT_EQ(response->status, c.status) << c.target;
    EXPECT_EQ(Json::parse(response->body)["error"], c.error) << c.target;
  }
  // The HTML route answers 400 too, with its own wording of the limit.
  auto page = Get("/search?sort=web&q=" + std::string(101, 'x'));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 400);
  EXPECT_THAT(page->body, HasSubstr("at most 100 characters"));
  // No queue file exists after all these requests, so none of them was queued.
  EXPECT_FALSE(fs::exists(dir_.path() / "server" / "keyword.dat"));
}

TEST_F(WebServerTest, PagesForbidScriptAndOfferTheEnabledSorts) {
  Start(Settings());
  auto page = Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  // The policy forbids everything by default and allows styles only from the site itself.
  EXPECT_THAT(page->get_header_value("Content-Security-Policy"), HasSubstr("default-src 'none'"));
  EXPECT_THAT(page->get_header_value("Content-Security-Policy"), HasSubstr("style-src 'self'"));
  EXPECT_EQ(page->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_THAT(page->body, HasSubstr("<option value=\"web\" selected>web</option>"));
  EXPECT_THAT(page->body, Not(HasSubstr("value=\"off\"")));  // disabled rules only
  EXPECT_THAT(page->body, Not(HasSubstr("<script")));
  auto style = Get("/static/style.css");
  ASSERT_TRUE(style);
  EXPECT_EQ(style->status, 200);
  EXPECT_EQ(style->get_header_value("Content-Type"), "text/css; charset=utf-8");
  auto missing = Get("/nothing");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

// The catalogue path points to a missing file, so the sorts cannot be read, yet a fresh cache file
// still answers.
TEST_F(WebServerTest, UnreadableCatalogueStillServesCachedAnswers) {
  platform::CreateFolder(Utf8ToUtf16(dir_.Join("cache/data/c")));
  platform::WriteUnicodeTextFile(Utf8ToUtf16(CacheFile(u"web", u"cached")),
                                 u"T{k}C{k}t.example.com{k}A 1\r\n");
  FrontEndSettings settings = Settings(60s);
  settings.database.database = Utf8ToUtf16(dir_.Join("missing.db"));
  Start(settings);
  EXPECT_THROW(front_end_->EnabledSorts(), platform::Error);
  EXPECT_THROW(front_end_->EnabledSorts(), platform::Error);  // kept, not retried at once
  // The home page falls back to its no-category note instead of failing.
  EXPECT_THAT(PageBody("/"), HasSubstr("No category has an enabled search rule."));
  auto answer = Get("/api/search?sort=web&q=cached");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(Json::parse(answer->body)["found"], true);
}

// A first reading of the Sorts that runs out of memory costs that request
// its list of Sorts, and the next request reads them again.
TEST_F(WebServerTest, SortsReadingThatRaisesOnlyCostsItsOwnRequest) {
  FrontEndSettings settings = Settings();
  std::atomic<int> readings{0};
  // The first call throws bad_alloc and every later one returns web; the counter is atomic because
  // the server's two threads may call it.
  settings.read_sorts = [&readings]() -> std::vector<std::u16string> {
    if (readings++ == 0) throw std::bad_alloc();
    return {u"web"};
  };
  Start(settings);
  // The first request turns the exception into the no-category page, still answered 200.
  EXPECT_THAT(PageBody("/"), HasSubstr("No category has an enabled search rule."));
  EXPECT_THAT(PageBody("/"), HasSubstr("<option value=\"web\" selected>web</option>"));
}

// Started with an empty admin token, so the admin route answers 404.
TEST_F(WebServerTest, AdminPagesAreOffWithoutAToken) {
  Start(Settings());
  auto response = Get("/admin/test?id=1&q=x");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 404);
}

TEST_F(WebServerTest, RuleTesterRequiresTheTokenAndEscapesTheReport) {
  Start(Settings(), kToken);
  const std::string bearer = std::string("Bearer ") + kToken;
  struct Case {
    httplib::Headers headers;
    std::string target;
    int status;
  };
  // No header, a wrong bearer token and a wrong token in the address all give 401; the right
  // bearer without an id gives the form (200), and with a non-numeric id 400.
  const Case cases[] = {
      {{}, "/admin/test?id=2&q=x", 401},
      {{{"Authorization", "Bearer wrong"}}, "/admin/test?id=2&q=x", 401},
      {{}, "/admin/test?id=2&q=x&token=wrong", 401},
      {{{"Authorization", bearer}}, "/admin/test", 200},
      {{{"Authorization", bearer}}, "/admin/test?id=two", 400},
  };
  for (const Case& c : cases) {
    auto response = Get(c.target, c.headers);
    ASSERT_TRUE(response) << c.target;
    EXPECT_EQ(response->status, c.status) << c.target;
  }

  ::testing::internal::CaptureStderr();
  // A token in the form body of a POST is accepted.
  auto report = client_->Post("/admin/test", {},
                              httplib::Params{{"id", "2"}, {"q", "x"}, {"token", kToken}});
  // The right token in the address is refused, alone or beside a good header.
  auto by_address = Get(std::string("/admin/test?id=2&q=secret-words&token=") + kToken);
  auto by_address_and_header =
      Get(std::string("/admin/test?id=2&q=secret-words&token=") + kToken, {{"Authorization", bearer}});
  auto posted_to_address = client_->Post(std::string("/admin/test?token=") + kToken, {},
                                         httplib::Params{{"id", "2"}, {"q", "secret-words"}});
  StopServer();
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->status, 200);
  EXPECT_THAT(report->body, HasSubstr("&lt;script&gt;alert(1)&lt;/script&gt;"));
  // Rule 2 is engine B, so the report holds B's items with its script title escaped.
  EXPECT_THAT(report->body, HasSubstr("Shared B"));
  // Why the rule found what it found stands above the items.
  EXPECT_THAT(report->body, HasSubstr("What the engine answered and what the markers found"));
  EXPECT_THAT(report->body, HasSubstr("block marker (CycBorder): found"));
  EXPECT_THAT(report->body, HasSubstr("verdict: items found"));
  EXPECT_THAT(report->body, Not(HasSubstr("<script")));
  EXPECT_THAT(report->body, Not(HasSubstr("<img")));
  // The token never comes back in the page.
  EXPECT_THAT(report->body, Not(HasSubstr(kToken)));
  EXPECT_EQ(report->get_header_value("Cache-Control"), "no-store");
  for (const auto* refused : {&by_address, &by_address_and_header, &posted_to_address}) {
    ASSERT_TRUE(*refused);
    EXPECT_EQ((*refused)->status, 401);
    EXPECT_THAT((*refused)->body, HasSubstr("This page needs the admin token."));
    EXPECT_THAT((*refused)->body, Not(HasSubstr("Shared B")));
  }
  // The log holds method, path and status without the query string, so neither the token nor the
  // query words appear in it.
  EXPECT_THAT(log, HasSubstr("POST /admin/test 200"));
  EXPECT_THAT(log, HasSubstr("GET /admin/test 401"));
  EXPECT_THAT(log, Not(HasSubstr(kToken)));
  EXPECT_THAT(log, Not(HasSubstr("secret-words")));
}

// Wrong tokens from one address: after the free failures, every attempt is
// answered 429 with Retry-After, the right token too, until the wait is
// over; the page without a token stays open. A success clears the count.
TEST_F(WebServerTest, WrongTokensAreThrottled) {
  // A fake steady clock kept as a tick count; atomic because the server's threads read it.
  std::atomic<std::chrono::steady_clock::rep> now{0};
  // Two failures are free, and after them attempts wait 30 s.
  throttle_.free_failures = 2;
  throttle_.first_delay = 30s;
  throttle_.now = [&now] {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(now.load()));
  };
  auto advance = [&now](std::chrono::seconds by) {
    now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(by).count();
  };
  Start(Settings(), kToken);
  const httplib::Headers wrong{{"Authorization", "Bearer wrong"}};
  const httplib::Headers right{{"Authorization", std::string("Bearer ") + kToken}};
  struct Step {
    const char* name;
    std::chrono::seconds wait_before;
    const httplib::Headers* headers;  // none: no token at all
    int status;
    const char* retry_after;
  };
  // Two wrong tokens give 401; then even the right token gets 429 with Retry-After 30; 10 s later
  // a wrong one gets 429 with 30 − 10 = 20; a request with no token is no attempt and stays 401;
  // 20 s more ends the wait, and the right token's 200 clears the count, so the next wrong token
  // is 401 again.
  const Step steps[] = {
      {"first wrong token", 0s, &wrong, 401, ""},
      {"second wrong token", 0s, &wrong, 401, ""},
      {"right token while waiting", 0s, &right, 429, "30"},
      {"wrong token while waiting", 10s, &wrong, 429, "20"},
      {"page without a token", 0s, nullptr, 401, ""},
      {"right token after the wait", 20s, &right, 200, ""},
      {"wrong token after a success", 0s, &wrong, 401, ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    advance(step.wait_before);
    // Without headers the request carries no token at all.
    auto response = Get("/admin/test", step.headers ? *step.headers : httplib::Headers{});
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, step.status);
    EXPECT_EQ(response->get_header_value("Retry-After"), step.retry_after);
    if (step.status == 429) {
      EXPECT_THAT(response->body, HasSubstr("Too many wrong tokens"));
    }
  }
}

// The search is answered when its last engine has answered, from its own
// outcome: found, nothing found and every engine failing alike.
TEST_F(WebServerTest, SearchHandedToTheWorkerIsAnsweredWhenItsLastEngineAnswers) {
  using varnex_test::EnginePage;
  // A page with no items and an HTTP 500: with all three engines alike, the search ends with found
  // false and no results.
  const EnginePage nothing{.body = "<html><!--nothing found--></html>"};
  const EnginePage failing{.body = "down", .status = 500};
  struct Case {
    const char* name;
    std::vector<EnginePage> pages;
    bool found;
    size_t results;
  };
  const Case cases[] = {
      {"found", {{.body = varnex_test::ResultPage({{"http://a.example.com/", "A", "a"}}, {"more"})},
                 {.body = varnex_test::ResultPage({{"http://b.example.com/", "B", "b"}})},
                 {.body = varnex_test::ResultPage({{"http://c.example.com/", "C", "c"}})}},
       true, 3},
      {"nothing found", {nothing, nothing, nothing}, false, 0},
      {"every engine fails", {failing, failing, failing}, false, 0},
  };
  StartInProcess(Settings());
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HoldEngines(c.pages);
    // Engine C's request count plus one is the count each engine must reach once this round's
    // search has asked it.
    const size_t asked = engines_[2].Requests().size() + 1;
    auto answer = GetLater("/api/search?sort=web&q=round" + std::to_string(round++));
    // Waits until every engine holds the request, so that the releases below are what end the
    // search.
    for (auto& engine : engines_) ASSERT_TRUE(engine.AwaitRequests(asked));
    ReleaseEngine(0);
    ReleaseEngine(1);
    // With A and B answered, the search must still be waiting 100 ms later for C.
    EXPECT_EQ(answer.wait_for(100ms), std::future_status::timeout);  // C still holds it
    ReleaseEngine(2);
    httplib::Result response = answer.get();
    const auto received = std::chrono::steady_clock::now();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200) << response->body;
    Json json = Json::parse(response->body);
    EXPECT_EQ(json["found"], c.found);
    EXPECT_EQ(json["from_earlier_cache"], false);
    EXPECT_EQ(json["results"].size(), c.results);
    // The answer came no earlier than C answered, so the search waited for its last engine.
    EXPECT_GE(received, engines_[2].Requests().back().answered_at);
  }
  // The page never went through the queue file.
  EXPECT_FALSE(fs::exists(dir_.path() / "server" / "keyword.dat"));
}

// A search the worker of the process ran tells how each of its engines did,
// and the statistics pages count them.
TEST_F(WebServerTest, TellsHowEachEngineDidAndCountsItOnTheStatisticsPages) {
  // Stats and health are created before StartInProcess so that worker and front end share them.
  engine_stats_ = std::make_shared<varnex::EngineStats>();
  engine_health_ = std::make_shared<varnex::EngineHealth>();
  // B answers 503 to every search in this test, so both searches record an http_status failure for
  // it.
  engines_[1].Serve("/b", {.body = "busy", .status = 503});
  StartInProcess(Settings());

  // The API lists the engines A, B and C in that order, with A's two items and B's failure and
  // HTTP status.
  const Json json = Json::parse(PageBody("/api/search?sort=web&q=first"));
  ASSERT_EQ(json["engines"].size(), 3u);
  EXPECT_EQ(json["engines"][0]["name"], "A");
  EXPECT_EQ(json["engines"][0]["answered"], true);
  EXPECT_EQ(json["engines"][0]["items"], 2);
  EXPECT_EQ(json["engines"][1]["name"], "B");
  EXPECT_EQ(json["engines"][1]["failure"], "http_status");
  EXPECT_EQ(json["engines"][1]["status"], 503);
  EXPECT_EQ(json["engines"][2]["answered"], true);
  // The second search, as a page, names the failing engine with its status.
  EXPECT_THAT(PageBody("/search?sort=web&q=second"),
              HasSubstr("<p class=\"note engines-failed\">B answered HTTP 503</p>"));

  const Json stats = Json::parse(PageBody("/api/stats"));
  EXPECT_EQ(stats["kept"], true);
  ASSERT_EQ(stats["engines"].size(), 3u);
  // A answered both searches, so 2; B failed both with http_status, so 2.
  EXPECT_EQ(stats["engines"][0]["answers"], 2);
  EXPECT_EQ(stats["engines"][1]["failures"]["http_status"], 2);
  EXPECT_EQ(stats["engines"][1]["suspended"], false);
  const std::string page = PageBody("/stats");
  EXPECT_THAT(page, HasSubstr("<h1>Engines</h1>"));
  // B's row: sort web, 0 answers and its failures by kind.
  EXPECT_THAT(page, HasSubstr("<th scope=\"row\">B</th><td>web</td><td class=\"number\">0</td><td>http_status 2</td>"));
  EXPECT_EQ(stats["engines"][1]["sort"], "web");
}

// Two requests for one search while it runs: one search, both answered
// with its outcome.
TEST_F(WebServerTest, IdenticalSearchesInFlightAreSearchedOnceAndAnsweredTogether) {
  // The pages are held so that the first search is still running when the second asks.
  HoldEngines({{.body = varnex_test::ResultPage({{"http://a.example.com/", "A", "a"}})},
               {.body = varnex_test::ResultPage({{"http://b.example.com/", "B", "b"}})},
               {.body = varnex_test::ResultPage({{"http://c.example.com/", "C", "c"}})}});
  StartInProcess(Settings());
  std::promise<varnex::SearchEnd> first, second;
  // StartAnswer is called on the front end directly; the callback gets the SearchEnd once the
  // search ends.
  front_end_->StartAnswer(u"web", u"twice", [&](varnex::SearchEnd end) { first.set_value(end); });
  // Every engine holds the first request before the second StartAnswer, so the second must join
  // the search already running.
  for (auto& engine : engines_) ASSERT_TRUE(engine.AwaitRequests(1));
  front_end_->StartAnswer(u"web", u"twice", [&](varnex::SearchEnd end) { second.set_value(end); });
  for (int i = 0; i < 3; ++i) ReleaseEngine(i);
  // ReplyFor turns each SearchEnd into the reply a client would get.
  SearchReply a = front_end_->ReplyFor(u"web", u"twice", first.get_future().get());
  SearchReply b = front_end_->ReplyFor(u"web", u"twice", second.get_future().get());
  EXPECT_EQ(a.kind, SearchReply::Kind::kAnswer);
  EXPECT_EQ(b.kind, SearchReply::Kind::kAnswer);
  EXPECT_EQ(a.answer.results.size(), 3u);
  EXPECT_EQ(b.answer.results.size(), 3u);
  // Each engine was asked once, so the second request started no search of its own.
  for (auto& engine : engines_) EXPECT_EQ(engine.Requests().size(), 1u);
}

// A keyword that cannot have a cache file of its own is answered from its
// own search, never from another keyword's file, and leaves no file; a
// search that finds nothing is answered as soon as it ends. The same with
// the worker in the process and with one of its own beside the server,
// which tells the end through its end file, not through a cache file.
TEST_F(WebServerTest, KeywordsWithoutFilesOfTheirOwnAreAnsweredFromTheirOwnSearch) {
  // Runs once with the worker in the process and once with a worker beside the server; the fixture
  // is torn down and reset between rounds.
  for (const bool in_process : {true, false}) {
    SCOPED_TRACE(in_process ? "worker in the process" : "worker of its own");
    if (in_process) {
      StartInProcess(Settings(60s));
    } else {
      Start(Settings(60s), "", /*with_worker=*/true);
    }
    // A answers one item with the given title, or nothing when the title is empty, and B and C
    // answer nothing.
    auto serve = [&](const std::string& title) {
      engines_[0].Serve("/a", {.body = title.empty() ? "<!--nothing found-->"
                                                     : varnex_test::ResultPage({{"http://x.example.com/", title, "x"}})});
      engines_[1].Serve("/b", {.body = "<!--nothing found-->"});
      engines_[2].Serve("/c", {.body = "<!--nothing found-->"});
    };
    struct Case {
      std::u16string query;
      std::string title;  // empty: nothing found
    };
    const Case cases[] = {
        {u"한국", "Korea"},  // outside code page 936: the key would be 003F003F
        {u"한미", "Korea and America"},
        {u"\U0001F600", "Smile"},
        {std::u16string(70, u'x'), "long"},  // the file name would pass 255 bytes
        {u"nothing", ""},
    };
    for (const Case& c : cases) {
      serve(c.title);
      const std::string query = platform::Utf16ToUtf8(c.query);
      const auto start = std::chrono::steady_clock::now();
      // The query goes into the address percent-encoded as UTF-8.
      auto response = Get("/api/search?sort=web&q=" + httplib::detail::encode_query_param(query));
      ASSERT_TRUE(response);
      ASSERT_EQ(response->status, 200) << query;
      // Well inside the 5.5 s that a wait for a cache file would last.
      EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << query;
      Json json = Json::parse(response->body);
      EXPECT_EQ(json["from_earlier_cache"], false) << query;
      if (c.title.empty()) {
        EXPECT_EQ(json["found"], false) << query;
        continue;
      }
      EXPECT_EQ(json["found"], true) << query;
      ASSERT_EQ(json["results"].size(), 1u) << query;
      EXPECT_EQ(json["results"][0]["title"], c.title) << query;
      // No cache file is left at the path this query would use.
      EXPECT_FALSE(fs::exists(CacheFile(u"web", c.query))) << query;
    }
    // TearDown is called here to stop both threads, and the optionals are reset so the next round
    // starts afresh; the framework's own TearDown later finds nothing left to stop.
    TearDown();
    server_.reset();
    worker_.reset();
    front_end_.reset();
  }
}

// Without a worker in the process, searches waiting for an outside worker
// are bounded too, a client (an IPv6 /64 being one) may fill half the room
// at most, and a stop answers them all at once.
TEST_F(WebServerTest, SearchesWaitingForAnOutsideWorkerAreBoundedSharedAndEndAtAStop) {
  server_options_.trusted_proxies.Add("127.0.0.1");
  Start(Settings(), "", /*with_worker=*/false, /*max_waiting=*/4);
  auto search_from = [&](const std::string& client, const std::string& query) {
    // Each search runs on a connection and thread of its own, since a waiting search blocks until
    // it is answered.
    return std::async(std::launch::async, [this, client, query] {
      httplib::Client http("127.0.0.1", port_);
      http.set_read_timeout(20, 0);
      return http.Get("/api/search?sort=web&q=" + query, {{"X-Forwarded-For", client}});
    });
  };
  struct Case {
    const char* client;
    const char* query;
    bool waits;
  };
  const Case cases[] = {
      {"2001:db8::1", "a1", true},
      {"2001:db8::2", "a2", true},   // the same /64: its half of the room is full
      {"2001:db8::3", "a3", false},
      {"192.0.2.1", "b1", true},
      {"192.0.2.1", "b2", true},     // the room is full
      {"192.0.2.9", "c1", false},
  };
  std::vector<std::future<httplib::Result>> waiting;
  size_t expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    auto answer = search_from(c.client, c.query);
    if (c.waits) {
      ++expected;
      // Polls Backlog for at most 5 s until the new search is counted, so the next case sees it.
      for (int i = 0; i < 500 && front_end_->Backlog() < expected; ++i) std::this_thread::sleep_for(10ms);
      ASSERT_EQ(front_end_->Backlog(), expected);
      waiting.push_back(std::move(answer));
      continue;
    }
    httplib::Result refused = answer.get();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    // A refusal comes at once, with 503 and Retry-After 1.
    EXPECT_EQ(refused->get_header_value("Retry-After"), "1");
  }

  // Each is queued once for the outside worker.
  const std::string queue = dir_.Join("server/keyword.dat");
  // Polls for at most 5 s until the queue file holds the four lines.
  for (int i = 0; i < 500 && varnex_test::ReadWholeQueue(queue).lines.size() < 4; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(varnex_test::ReadWholeQueue(queue).lines.size(), 4u);

  // As serve does on SIGTERM.
  const auto stop = std::chrono::steady_clock::now();
  // Abandon answers every waiting search with 503 at once instead of leaving it to its read
  // time-out.
  front_end_->Abandon();
  for (auto& answer : waiting) {
    httplib::Result result = answer.get();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 503);
  }
  StopServer();
  // Four answers and the stop take less than 2 s, far below the 20 s read time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - stop, 2s);
}

TEST_F(WebServerTest, FullBacklogIsRefusedAtOnceWithRetryAfter) {
  // max_waiting 0 leaves no room, so even the first search is refused.
  StartInProcess(Settings(), /*max_waiting=*/0);
  auto response = Get("/api/search?sort=web&q=busy");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 503);
  EXPECT_EQ(response->get_header_value("Retry-After"), "1");
  EXPECT_EQ(Json::parse(response->body)["error"], "too many searches are waiting; try again shortly");
}

// The counters move as searches run; one connection, so that each answer
// has been counted before the next request is read.
TEST_F(WebServerTest, MetricsCountSearchesCacheAnswersAndRequests) {
  server_options_.metrics = WebServerOptions::MetricsPlace::kMainPort;
  engine_stats_ = std::make_shared<varnex::EngineStats>();
  StartInProcess(Settings(60s));
  httplib::Client client("127.0.0.1", port_);
  client.set_keep_alive(true);
  client.set_read_timeout(20, 0);
  // The first request asks the engines and writes a cache file, and with max_age 60 s the second
  // is a fresh hit: one search started and ended, one miss, one hit, two 200s.
  for (int i = 0; i < 2; ++i) {  // a new search, then its fresh cache file
    auto response = client.Get("/api/search?sort=web&q=counted");
    ASSERT_TRUE(response);
    ASSERT_EQ(response->status, 200);
  }
  // Counted under route other with status 404.
  ASSERT_TRUE(client.Get("/no/such/page"));
  auto scraped = client.Get("/metrics");
  ASSERT_TRUE(scraped);
  ASSERT_EQ(scraped->status, 200);
  EXPECT_EQ(scraped->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  const varnex_test::Exposition metrics = varnex_test::ParseExposition(scraped->body);
  EXPECT_TRUE(metrics.errors.empty()) << varnex_test::DescribeErrors(metrics) << scraped->body;
  EXPECT_EQ(metrics.Value("varnex_searches_started_total"), 1);
  EXPECT_EQ(metrics.Value("varnex_searches_ended_total", {{"outcome", "found"}}), 1);
  EXPECT_EQ(metrics.Value("varnex_search_duration_seconds_count"), 1);
  EXPECT_EQ(metrics.Value("varnex_page_cache_lookups_total", {{"result", "hit"}}), 1);
  EXPECT_EQ(metrics.Value("varnex_page_cache_lookups_total", {{"result", "miss"}}), 1);
  EXPECT_EQ(metrics.Value("varnex_http_requests_total", {{"route", "api_search"}, {"status", "200"}}), 2);
  EXPECT_EQ(metrics.Value("varnex_http_requests_total", {{"route", "other"}, {"status", "404"}}), 1);
  // The worker is up, and nothing waits or is queued once both searches are done.
  EXPECT_EQ(metrics.Value("varnex_worker_up"), 1);
  EXPECT_EQ(metrics.Value("varnex_worker_backlog"), 0);
  EXPECT_EQ(metrics.Value("varnex_queue_lines_pending"), 0);
  // The one new search asked each of the three engines once.
  double engine_requests = 0, answered = 0;
  // Engine series carry sort and engine labels, so they are summed over all samples: 3 requests
  // and 3 answers, all from the first search.
  for (const varnex_test::MetricSample& sample : metrics.samples) {
    if (sample.name == "varnex_engine_requests_total") engine_requests += sample.value;
    if (sample.name == "varnex_engine_outcomes_total" && sample.labels.at("outcome") == "answered") {
      answered += sample.value;
    }
  }
  EXPECT_EQ(engine_requests, 3);
  EXPECT_EQ(answered, 3);
}

TEST_F(WebServerTest, MetricsAreOffUnlessAskedAndOnTheirOwnListenerOnlyThere) {
  Start(Settings());
  // Metrics are off by default, so /metrics is 404.
  auto off = Get("/metrics");
  ASSERT_TRUE(off);
  EXPECT_EQ(off->status, 404);
  StopServer();

  // kOwnPort with port 0 binds a separate listener on any free port, read back through
  // metrics_port.
  server_options_.metrics = WebServerOptions::MetricsPlace::kOwnPort;
  server_options_.metrics_port = 0;
  // The server is reset before the front end it was built on.
  server_.reset();
  front_end_.reset();
  Start(Settings());
  ASSERT_GT(server_->metrics_port(), 0);
  auto main_port = Get("/metrics");
  ASSERT_TRUE(main_port);
  // Once metrics have their own listener, the main port has no /metrics.
  EXPECT_EQ(main_port->status, 404);
  httplib::Client own("127.0.0.1", server_->metrics_port());
  auto scraped = own.Get("/metrics");
  ASSERT_TRUE(scraped);
  EXPECT_EQ(scraped->status, 200);
  EXPECT_TRUE(varnex_test::ParseExposition(scraped->body).errors.empty());
  // The metrics listener answers /healthz too.
  auto health = own.Get("/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
}

// The public port says only whether the server is ready; the metrics' own
// listener and the metrics say why not.
TEST_F(WebServerTest, ReadinessNamesEachFailingCondition) {
  struct Case {
    const char* name;
    std::function<void(FrontEndSettings&)> break_it;
    std::string reason;  // "" when ready
    std::string kind;
  };
  // Each case breaks one thing before Start: the catalogue path, or the cache's data folder, which
  // is deleted.
  const Case cases[] = {
      {"ready", [](FrontEndSettings&) {}, "", ""},
      {"catalogue unreadable",
       [this](FrontEndSettings& settings) { settings.database.database = Utf8ToUtf16(dir_.Join("missing.db")); },
       "the catalogue cannot be read", "catalogue"},
      {"cache folder gone", [this](FrontEndSettings&) { fs::remove_all(dir_.path() / "cache" / "data"); },
       "the cache folder data is missing or not writable", "cache_folder"},
  };
  server_options_.metrics = WebServerOptions::MetricsPlace::kOwnPort;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrontEndSettings settings = Settings();
    c.break_it(settings);
    Start(settings);
    auto health = Get("/healthz");
    ASSERT_TRUE(health);
    // /healthz stays 200 in every case; only /readyz depends on the conditions.
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(health->body, "ok\n");
    auto ready = Get("/readyz");
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->status, c.reason.empty() ? 200 : 503);
    EXPECT_EQ(ready->body, c.reason.empty() ? "ready\n" : "not ready\n");
    httplib::Client own("127.0.0.1", server_->metrics_port());
    auto detailed = own.Get("/readyz");
    ASSERT_TRUE(detailed);
    // Only the metrics listener gives the reason.
    EXPECT_EQ(detailed->body, c.reason.empty() ? "ready\n" : "not ready: " + c.reason + "\n");
    auto scraped = own.Get("/metrics");
    ASSERT_TRUE(scraped);
    EXPECT_THAT(scraped->body, HasSubstr(c.reason.empty() ? "varnex_ready 1" : "varnex_ready 0"));
    if (!c.kind.empty()) {
      // The not-ready metric is labelled with the kind of the failing condition.
      EXPECT_THAT(scraped->body, HasSubstr("varnex_not_ready{reason=\"" + c.kind + "\"} 1"));
    }
    StopServer();
    server_.reset();
    front_end_.reset();
    // Recreates the data folder that the previous case may have removed.
    fs::create_directories(dir_.path() / "cache" / "data");
  }
  // Metrics are off for the worker part, so only the main port is asked.
  server_options_.metrics = WebServerOptions::MetricsPlace::kOff;

  // A worker that is not running; probes are not written to the log.
  StartInProcess(Settings());
  auto running = Get("/readyz");  // ready once the worker's thread has begun
  // Polls for about 2 s until /readyz turns 200.
  for (int i = 0; i < 200 && running && running->status != 200; ++i) {
    std::this_thread::sleep_for(10ms);
    running = Get("/readyz");
  }
  ASSERT_TRUE(running);
  EXPECT_EQ(running->status, 200) << running->body;
  // Stopping the worker makes the node not ready.
  worker_->Stop();
  worker_thread_.join();
  ::testing::internal::CaptureStderr();
  auto stopped = Get("/readyz");
  // Two probes and a page, so the log can show the page's line and neither probe.
  ASSERT_TRUE(Get("/healthz"));
  ASSERT_TRUE(Get("/"));
  StopServer();
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->status, 503);
  EXPECT_EQ(stopped->body, "not ready\n");
  // The reason reaches the log, while the public body stays "not ready".
  EXPECT_THAT(log, HasSubstr("not ready: the search worker is not running"));
  EXPECT_THAT(log, HasSubstr("GET / 200"));
  EXPECT_THAT(log, Not(HasSubstr("/readyz")));
  EXPECT_THAT(log, Not(HasSubstr("/healthz")));
}

TEST_F(WebServerTest, OpenSearchDescriptionUsesAValidHostOnly) {
  Start(Settings());
  // The template is built from the Host header, port included.
  auto description = Get("/opensearch.xml", {{"Host", "search.example.com:8443"}});
  ASSERT_TRUE(description);
  ASSERT_EQ(description->status, 200);
  EXPECT_EQ(description->get_header_value("Content-Type"),
            "application/opensearchdescription+xml; charset=utf-8");
  const varnex_test::XmlDocument document = varnex_test::ParseXml(description->body);
  ASSERT_EQ(document.error, "");
  EXPECT_THAT(description->body, HasSubstr("template=\"http://search.example.com:8443/search?sort=web&amp;q={searchTerms}\""));
  // A Host holding a quote and angle brackets is refused with 400 instead of being written into
  // the XML.
  auto hostile = Get("/opensearch.xml", {{"Host", "evil.example\"><x"}});
  ASSERT_TRUE(hostile);
  EXPECT_EQ(hostile->status, 400);
  // The home page advertises the description.
  EXPECT_THAT(PageBody("/"), HasSubstr("<link rel=\"search\" type=\"application/opensearchdescription+xml\""));
}

// Behind a proxy: the public URL, not the Host header, makes the absolute
// links, and the default Sort is the one of the home page and of OpenSearch.
TEST_F(WebServerTest, PublicUrlAndDefaultSortShapeTheHomePageAndOpenSearch) {
  // A rule of Sort 新闻 is added so that it can be the default.
  rules_.Add(varnex_test::PageRule(4, "新闻", "N", engines_[0].Url("/a?q=[keyword]"), "utf-8"));
  server_options_.default_sort = u"新闻";
  server_options_.public_origin = "https://search.example.org";
  Start(Settings());
  // With public_origin set the Host header is ignored, and no Vary header is sent.
  auto description = Get("/opensearch.xml", {{"Host", "10.0.0.5:8080"}});
  ASSERT_TRUE(description);
  ASSERT_EQ(description->status, 200);
  EXPECT_FALSE(description->has_header("Vary"));
  EXPECT_THAT(description->body,
              HasSubstr("template=\"https://search.example.org/search?sort=%E6%96%B0%E9%97%BB&amp;q={searchTerms}\""));
  EXPECT_THAT(description->body, HasSubstr("template=\"https://search.example.org/api/search?format=rss&amp;"
                                           "sort=%E6%96%B0%E9%97%BB&amp;q={searchTerms}\""));
  EXPECT_EQ(varnex_test::ParseXml(description->body).error, "");
  EXPECT_THAT(PageBody("/"), HasSubstr("<option value=\"新闻\" selected>"));
  // A Sort that no enabled rule has leaves the first one as the default.
  StopServer();
  // off has only a disabled rule, so the default falls back to the first enabled sort, web.
  server_options_.default_sort = u"off";
  Start(Settings());
  EXPECT_THAT(PageBody("/"), HasSubstr("<option value=\"web\" selected>"));
}

// What a visitor's browser and a crawler expect of a site: an icon, a
// robots.txt that keeps them off the searches, the count and time of a
// search, and a way to the engine statistics.
TEST_F(WebServerTest, PagesCarryTheIconTheSearchFiguresAndTheStatisticsLink) {
  StartInProcess(Settings());
  // Both icon paths serve the same SVG type, parsed as valid XML.
  for (const char* path : {"/favicon.svg", "/favicon.ico"}) {
    auto icon = Get(path);
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->status, 200) << path;
    EXPECT_EQ(icon->get_header_value("Content-Type"), "image/svg+xml") << path;
    EXPECT_EQ(varnex_test::ParseXml(icon->body).error, "") << path;
  }
  auto robots = Get("/robots.txt");
  ASSERT_TRUE(robots);
  EXPECT_EQ(robots->status, 200);
  EXPECT_THAT(robots->body, HasSubstr("Disallow: /search\n"));
  EXPECT_THAT(robots->body, HasSubstr("Disallow: /api/\n"));

  const std::string home = PageBody("/");
  EXPECT_THAT(home, HasSubstr("<link rel=\"icon\" type=\"image/svg+xml\" href=\"/favicon.svg\">"));
  EXPECT_THAT(home, HasSubstr("<footer><a href=\"/stats\">Engine statistics</a></footer>"));
  EXPECT_THAT(PageBody("/stats"), HasSubstr("<footer><a href=\"/stats\">"));
  const std::string results = PageBody("/search?sort=web&q=figures");
  // Four results after the merge, and the time with two decimals.
  EXPECT_THAT(results, ::testing::ContainsRegex("<p class=\"note\" id=\"search-stats\">4 results in [0-9]+\\.[0-9][0-9] s</p>"));
  // Accept-Language zh-CN gives the Chinese wording of the same figures.
  auto chinese = Get("/search?sort=web&q=figures", {{"Accept-Language", "zh-CN"}});
  ASSERT_TRUE(chinese);
  EXPECT_THAT(chinese->body, ::testing::ContainsRegex("找到 4 条结果，用时 [0-9]+\\.[0-9][0-9] 秒"));
}

TEST_F(WebServerTest, ApiAnswersInRssAndCsvWithHostileEngineTextEscaped) {
  // A's only item has a title that starts with = and a summary with quotes and entity references,
  // while B and C find nothing.
  engines_[0].Serve("/a", {.body = varnex_test::ResultPage(
                               {{"http://a.example.com/?x=1&amp;y=2", "=cmd|' /C calc'!A0", "say \"hi\", then &amp; &lt;b&gt;"}})});
  engines_[1].Serve("/b", {.body = "<!--nothing found-->"});
  engines_[2].Serve("/c", {.body = "<!--nothing found-->"});
  StartInProcess(Settings(60s));
  auto rss = Get("/api/search?sort=web&q=feed&format=rss", {{"Host", "127.0.0.1"}});
  ASSERT_TRUE(rss);
  ASSERT_EQ(rss->status, 200) << rss->body;
  EXPECT_EQ(rss->get_header_value("Content-Type"), "application/rss+xml; charset=utf-8");
  const varnex_test::XmlDocument document = varnex_test::ParseXml(rss->body);
  ASSERT_EQ(document.error, "") << rss->body;
  const auto items = document.root->All("channel")[0]->All("item");
  ASSERT_EQ(items.size(), 1u);
  // The title passes through RSS unchanged, the leading = included.
  EXPECT_EQ(items[0]->TextOf("title"), "=cmd|' /C calc'!A0");
  // Line breaks and tags the search itself takes out; references are decoded.
  EXPECT_EQ(items[0]->TextOf("description"), "say \"hi\", then & <b>");
  EXPECT_EQ(items[0]->TextOf("link"), "http://a.example.com/?x=1&y=2");

  auto csv = Get("/api/search?sort=web&q=feed&format=csv");  // from the fresh file now
  ASSERT_TRUE(csv);
  ASSERT_EQ(csv->status, 200);
  EXPECT_EQ(csv->get_header_value("Content-Type"), "text/csv; charset=utf-8; header=present");
  // In CSV a cell starting with = gets a leading single quote, a cell holding quotes or commas is
  // quoted with its inner quotes doubled, and rows end in CRLF; url holds the stored form and link
  // the full one.
  EXPECT_EQ(csv->body,
            "rank,title,summary,url,link,engines\r\n"
            "1,'=cmd|' /C calc'!A0,\"say \"\"hi\"\", then & <b>\",a.example.com/?x=1&y=2,"
            "http://a.example.com/?x=1&y=2,A 1\r\n");

  // format=xml and an empty format are both unknown and give 400.
  for (const char* target : {"/api/search?sort=web&q=feed&format=xml", "/api/search?sort=web&q=feed&format="}) {
    auto unknown = Get(target);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 400) << target;
    EXPECT_EQ(Json::parse(unknown->body)["error"], "unknown format: use json, rss or csv");
  }
}

// Past the limit, new searches get 429 with Retry-After; fresh cache
// answers are still served; X-Forwarded-For counts only from a trusted peer.
TEST_F(WebServerTest, NewSearchesAreLimitedPerClient) {
  // per_minute 2: two new searches, then a refusal.
  server_options_.search_limit.per_minute = 2;
  StartInProcess(Settings(60s));
  for (const char* query : {"one", "two"}) {
    auto response = Get(std::string("/api/search?sort=web&q=") + query, {{"X-Forwarded-For", query}});
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200) << query;
  }
  // The third new search from the same peer gets 429, with a wait of at most the 60 / 2 = 30 s
  // refill interval.
  auto refused = Get("/api/search?sort=web&q=three", {{"X-Forwarded-For", "198.51.100.3"}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 429);
  const int retry_after = std::stoi(refused->get_header_value("Retry-After"));
  EXPECT_GE(retry_after, 1);
  EXPECT_LE(retry_after, 30);
  EXPECT_THAT(Json::parse(refused->body)["error"].get<std::string>(), HasSubstr("too many new searches"));
  // The HTML route is limited too.
  auto page = Get("/search?sort=web&q=three");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 429);
  EXPECT_THAT(page->body, HasSubstr("Too many new searches from your address"));
  // A cached answer is still served past the limit.
  auto cached = Get("/api/search?sort=web&q=one");
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->status, 200);
  EXPECT_EQ(Json::parse(cached->body)["from_earlier_cache"], true);
  // Everything is torn down so the next StartInProcess builds a new limiter with the proxy
  // trusted.
  StopServer();
  server_.reset();
  front_end_.reset();
  worker_->Stop();
  worker_thread_.join();
  worker_.reset();

  // Behind a trusted proxy, each forwarded client has its own limit.
  server_options_.trusted_proxies.Add("127.0.0.1");
  StartInProcess(Settings(60s));
  int query = 0;
  for (const char* client : {"198.51.100.1", "198.51.100.1", "198.51.100.2"}) {
    auto response = Get("/api/search?sort=web&q=new" + std::to_string(query++),
                        {{"X-Forwarded-For", std::string("203.0.113.1, ") + client}});
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200) << client;
  }
  auto third = Get("/api/search?sort=web&q=third", {{"X-Forwarded-For", "198.51.100.1"}});
  ASSERT_TRUE(third);
  EXPECT_EQ(third->status, 429);
}

}  // namespace
}  // namespace web
