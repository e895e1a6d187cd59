// The engines and the engine catalogue of the browser test: three search
// engines on 127.0.0.1 (free ports) whose result pages follow the search
// text, and a SQLite catalogue with one rule of Sort "web" for each.
//
//   browser_fixture DB_FILE
//
// prints one line, "ready", when the engines answer and the catalogue is
// written, and serves until its standard input closes.
//
// What the engines answer for the search text Q:
//   "nothing"   a page without results (each rule's ZeroHTML)
//   otherwise   two items each, one URL shared by all three engines, a
//               title that engine B writes with markup in character
//               references, a javascript: link from engine C, and the
//               related keywords "Q more" and "second search"
#include <httplib.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/rule_database.h"

namespace {

// Text for an HTML page: the engines escape what they show, as real ones do.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string PageFor(char engine, const std::string& query) {
  if (query == "nothing") return "<html><body><!--nothing found--></body></html>";
  const std::string q = Escape(query);
  std::vector<varnex_test::PageItem> items;
  std::string letter(1, engine);
  switch (engine) {
    case 'A':
      items = {{"http://shared.example.com/" + letter, "Shared page about " + q, "Found by every engine."},
               {"http://alpha.example.com/", "Alpha result for " + q, "Only engine A has this one, &#20013;&#x6587; too."}};
      break;
    case 'B':
      items = {{"https://beta.example.com/", "Beta result for " + q, "Only engine B has this one."},
               {"http://shared.example.com/" + letter, "Shared page about " + q, "Found by every engine."},
               {"http://hostile.example.com/",
                "&lt;script&gt;window.pwned=1&lt;/script&gt;&lt;img src=x onerror=\"window.pwned=2\"&gt; hostile",
                "A title with markup in it &amp; more."}};
      break;
    default:
      items = {{"http://gamma.example.com/", "Gamma result for " + q, "Only engine C has this one."},
               {"javascript:window.pwned=3", "Script link", "A link that must not become one."},
               {"http://shared.example.com/" + letter, "Shared page about " + q, "Found by every engine."}};
  }
  // The shared item has the same URL on every engine.
  for (auto& item : items) {
    if (item.url.starts_with("http://shared.example.com/")) item.url = "http://shared.example.com/";
  }
  return varnex_test::ResultPage(items, {q + " more", "second search"});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: browser_fixture DB_FILE\n");
    return 2;
  }
  std::vector<std::unique_ptr<httplib::Server>> servers;
  std::vector<std::thread> threads;
  varnex_test::RuleDatabase rules(argv[1]);
  const char engines[] = {'A', 'B', 'C'};
  for (int i = 0; i < 3; ++i) {
    char engine = engines[i];
    auto server = std::make_unique<httplib::Server>();
    server->Get("/search", [engine](const httplib::Request& request, httplib::Response& response) {
      response.set_content(PageFor(engine, request.get_param_value("q")), "text/html; charset=utf-8");
    });
    int port = server->bind_to_any_port("127.0.0.1");
    if (port <= 0) {
      std::fprintf(stderr, "browser_fixture: cannot bind a port on 127.0.0.1\n");
      return 1;
    }
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/search?q=[keyword]";
    rules.Add(varnex_test::PageRule(i + 1, "web", std::string(1, engine), url, "utf-8"));
    httplib::Server* raw = server.get();
    threads.emplace_back([raw] { raw->listen_after_bind(); });
    servers.push_back(std::move(server));
  }
  for (auto& server : servers) {
    while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::printf("ready\n");
  std::fflush(stdout);
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  for (auto& server : servers) server->stop();
  for (auto& thread : threads) thread.join();
  return 0;
}
