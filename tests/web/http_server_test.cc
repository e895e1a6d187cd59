// The event-driven HTTP server on its own: whatever a handler raises ends
// only its connection, and a second listener shares the connection
// handling of the first (no cap of its own that idle connections fill).
#include "web/http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "web/server_log.h"

namespace web {
namespace {

// A socket connected to 127.0.0.1:port that says nothing; -1 on failure.
int IdleConnection(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

HttpAnswer Text(std::string body) {
  HttpAnswer answer;
  answer.content_type = "text/plain";
  answer.body = std::move(body);
  return answer;
}

// Answers "/ok", and fails in the ways a handler can: raising, raising in
// what it hands to Make from another thread, and an answer header too long
// for the HTTP library.
void Handle(const HttpRequest& request, Responder respond) {
  if (request.path == "/raise") throw std::runtime_error("raised by the handler");
  if (request.path == "/raise-later") {
    std::thread([respond] {
      respond.Make([]() -> HttpAnswer { throw std::runtime_error("raised while making the answer"); });
    }).detach();
    return;
  }
  if (request.path == "/huge-header") {
    HttpAnswer answer = Text("x");
    answer.SetHeader("X-Huge", std::string(70000, 'h'));
    respond(std::move(answer));
    return;
  }
  respond(Text(request.path));
}

class HttpServerTest : public ::testing::Test {
 protected:
  void Start(HttpServerOptions options) {
    options.port = 0;
    server_ = std::make_unique<HttpServer>(std::move(options), Handle, nullptr);
    port_ = server_->Bind();
    second_port_ = server_->AddListener("127.0.0.1", 0, Handle, nullptr, {});
    thread_ = std::thread([this] { server_->Run(); });
  }
  void TearDown() override {
    if (server_) server_->Stop();
    if (thread_.joinable()) thread_.join();
  }

  std::unique_ptr<HttpServer> server_;
  std::thread thread_;
  int port_ = 0;
  int second_port_ = 0;
};

TEST_F(HttpServerTest, AFailingHandlerEndsOnlyItsConnection) {
  Start({});
  for (const char* path : {"/raise", "/raise-later", "/huge-header"}) {
    SCOPED_TRACE(path);
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(5, 0);
    httplib::Result failed = client.Get(path);
    ASSERT_TRUE(failed) << "no answer";
    EXPECT_EQ(failed->status, 500);
    httplib::Result fine = httplib::Client("127.0.0.1", port_).Get("/ok");
    ASSERT_TRUE(fine) << "the server is gone";
    EXPECT_EQ(fine->body, "/ok");
  }
}

// More idle connections on the second listener than it would ever need: it
// is still answered, and so is the first.
TEST_F(HttpServerTest, SecondListenerSharesTheConnectionHandling) {
  HttpServerOptions options;
  options.max_connections = 200;
  Start(options);
  std::vector<int> idle;
  for (int i = 0; i < 100; ++i) idle.push_back(IdleConnection(second_port_));
  for (int port : {second_port_, port_}) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(5, 0);
    httplib::Result answered = client.Get("/ok");
    ASSERT_TRUE(answered) << port;
    EXPECT_EQ(answered->status, 200);
  }
  for (int fd : idle) {
    if (fd >= 0) ::close(fd);
  }
}

}  // namespace
}  // namespace web
