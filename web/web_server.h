// The HTTP server of `varnex serve`: the search page ("/" and "/search"), its
// JSON form ("/api/search"), the stylesheet, and the rule-tester page
// ("/admin/test"), which exists only when an admin token is set.
//
// A search request without a Sort takes the first Sort of the enabled rules;
// one whose Sort no enabled rule has is refused (400) before anything is
// queued. Every page is sent with a Content-Security-Policy that allows no script at
// all and only the server's own stylesheet. Each request is logged on one
// line (admin pages without their query string). A search holds its server
// thread while Agent waits (up to about 5.5 seconds), so the pool has many
// threads; connections beyond them wait in the queue.
//
// Bind, then Run on one thread; Stop may be called from any other thread,
// and Run returns once the requests under way are answered.
#ifndef VARNEX_WEB_WEB_SERVER_H_
#define VARNEX_WEB_WEB_SERVER_H_

#include <memory>
#include <string>

#include "web/search_front_end.h"

namespace web {

struct WebServerOptions {
  std::string host = "127.0.0.1";
  int port = 8080;  // 0: any free port (see Bind)
  // The token that admin pages require; empty: admin pages answer 404.
  std::string admin_token;
  int threads = 64;
};

class WebServer {
 public:
  WebServer(WebServerOptions options, SearchFrontEnd& front_end);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Binds the listening socket; returns the port. Raises an Error when the
  // address cannot be bound.
  int Bind();
  // Serves until Stop. Raises an Error when serving fails.
  void Run();
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace web

#endif  // VARNEX_WEB_WEB_SERVER_H_
