// SQL Server through FreeTDS, without a SQL Server: a listener on 127.0.0.1
// plays as much of one as each test needs (nothing at all, a server that
// never answers, or one that reads the login), and a closed port stands for a
// server that is down.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/database.h"
#include "platform/error.h"
#include "platform/odbc_connection_string.h"
#include "platform/odbc_database.h"
#include "platform/text.h"
#include "tests/support/loopback_port.h"

namespace platform {
namespace {

using std::chrono::seconds;
using std::chrono::steady_clock;

// A TCP socket listening on 127.0.0.1 at a free port; closed with the object.
class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
    }
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { Close(); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int port() const { return port_; }
  int fd() const { return fd_; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// What the fake server read from the client's LOGIN7 packet.
struct Login {
  bool received = false;
  uint32_t tds_version = 0;
  std::u16string user, password, database;
};

// Reads exactly `size` bytes, waiting at most ten seconds in all.
bool ReadFully(int fd, uint8_t* data, size_t size) {
  auto deadline = steady_clock::now() + seconds(10);
  while (size > 0) {
    pollfd ready{fd, POLLIN, 0};
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - steady_clock::now()).count());
    if (left <= 0 || poll(&ready, 1, left) <= 0) return false;
    ssize_t got = recv(fd, data, size, 0);
    if (got <= 0) return false;
    data += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

// One TDS packet: its type and what follows the 8-byte header.
bool ReadPacket(int fd, uint8_t& type, std::vector<uint8_t>& body) {
  uint8_t header[8];
  if (!ReadFully(fd, header, sizeof header)) return false;
  size_t length = (header[2] << 8) | header[3];
  if (length < 8) return false;
  type = header[0];
  body.resize(length - 8);
  return ReadFully(fd, body.data(), body.size());
}

uint16_t Little16(const std::vector<uint8_t>& data, size_t at) {
  return static_cast<uint16_t>(data[at] | (data[at + 1] << 8));
}

// A UTF-16LE field of LOGIN7: offset and length (in characters) at `at`.
std::u16string LoginField(const std::vector<uint8_t>& login, size_t at, bool password = false) {
  size_t offset = Little16(login, at), length = Little16(login, at + 2);
  std::u16string text;
  for (size_t i = 0; i < length && offset + 2 * i + 1 < login.size(); ++i) {
    uint8_t bytes[2] = {login[offset + 2 * i], login[offset + 2 * i + 1]};
    if (password) {  // each byte: nibbles swapped, then XOR 0xA5
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(((b ^ 0xA5) << 4) | ((b ^ 0xA5) >> 4));
    }
    text += static_cast<char16_t>(bytes[0] | (bytes[1] << 8));
  }
  return text;
}

// Plays SQL Server up to the login: answers the client's PRELOGIN with "no
// encryption", reads its LOGIN7 and hangs up.
Login ReadOneLogin(int listen_fd) {
  Login login;
  pollfd ready{listen_fd, POLLIN, 0};
  if (poll(&ready, 1, 10000) <= 0) return login;
  int fd = accept(listen_fd, nullptr, nullptr);
  if (fd < 0) return login;
  uint8_t type = 0;
  std::vector<uint8_t> body;
  if (ReadPacket(fd, type, body) && type == 0x12) {
    // PRELOGIN response: VERSION (6 bytes at 11) and ENCRYPTION (1 byte at
    // 17, 2 = not supported), then the terminator and the data.
    const uint8_t reply[] = {0x04, 0x01, 0x00, 26,   0x00, 0x00, 0x01, 0x00,  // header
                             0x00, 0x00, 11,   0x00, 6,    0x01, 0x00, 17,   0x00, 1, 0xFF,
                             15,   0x00, 0x07, 0xD0, 0x00, 0x00, 0x02};
    if (send(fd, reply, sizeof reply, MSG_NOSIGNAL) == sizeof reply &&
        ReadPacket(fd, type, body) && type == 0x10 && body.size() >= 36 + 9 * 4) {
      login.received = true;
      login.tds_version = body[4] << 24 | body[5] << 16 | body[6] << 8 | body[7];
      login.user = LoginField(body, 36 + 1 * 4);
      login.password = LoginField(body, 36 + 2 * 4, true);
      login.database = LoginField(body, 36 + 8 * 4);
    }
  }
  close(fd);
  return login;
}

std::u16string Server(int port) { return u"127.0.0.1," + DecimalText(port); }

Error OpenError(const DatabaseSettings& settings) {
  try {
    OpenOdbcDatabase(settings);
  } catch (const Error& error) {
    return error;
  }
  ADD_FAILURE() << "the database opened";
  return Error(0, "", "");
}

TEST(OdbcSqlServerTest, LoginCarriesTheSettingsUnaltered) {
  Listener listener;
  Login login;
  std::thread server([&] { login = ReadOneLogin(listener.fd()); });
  Error error = OpenError({Server(listener.port()), u"web;user", u"p;w={x=中文 ", u"Search;db"});
  server.join();
  ASSERT_TRUE(login.received) << error.description();
  EXPECT_EQ(login.user, u"web;user");
  EXPECT_EQ(login.password, u"p;w={x=中文 ");
  EXPECT_EQ(login.database, u"Search;db");
  EXPECT_EQ(login.tds_version, 0x04000074u);  // TDS 7.4, as LOGIN7 writes it
  // The fake server hung up instead of answering the login.
  EXPECT_EQ(error.number(), kDatabaseError);
  EXPECT_EQ(error.description().find("p;w"), std::string::npos) << error.description();
}

TEST(OdbcSqlServerTest, ServerDownFailsAtOnceWithAClearError) {
  varnex_test::ClosedPort closed;
  const int port = closed.port();
  auto started = steady_clock::now();
  Error error = OpenError({Server(port), u"sa", u"Secret;1", u"Search"});
  // A closed port refuses at once; the login time-out is far longer.
  EXPECT_LT(steady_clock::now() - started, seconds(10));
  EXPECT_EQ(error.number(), kDatabaseError);
  EXPECT_EQ(error.source(), "Database");
  const std::string& text = error.description();
  EXPECT_NE(text.find("SQL Server \"127.0.0.1," + std::to_string(port) + "\": connection refused"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("Secret"), std::string::npos) << text;
}

// FreeTDS cannot take a "}" (see FreeTdsConnectionString): refused unsent.
TEST(OdbcSqlServerTest, PasswordWithAClosingBraceIsRefusedUnsent) {
  Listener listener;
  Error error = OpenError({Server(listener.port()), u"sa", u"Secret;1}", u"Search"});
  EXPECT_NE(error.description().find("password holds a \"}\""), std::string::npos)
      << error.description();
  EXPECT_EQ(error.description().find("Secret"), std::string::npos) << error.description();
  pollfd ready{listener.fd(), POLLIN, 0};
  EXPECT_EQ(poll(&ready, 1, 0), 0) << "the driver connected";
}

// A server that takes the connection and never answers: the open ends after
// the login time-out with "timed out" (FreeTDS's automatic protocol choice
// would hang on here; TDS 7.4 set in the connection string avoids it).
TEST(OdbcSqlServerTest, SilentServerTimesOut) {
  Listener listener;
  auto started = steady_clock::now();
  try {
    ConnectOdbc(FreeTdsConnectionString(FreeTdsDriver(), {Server(listener.port()), u"sa", u"pw", u""}),
                "the silent server", u"pw", 2);
    ADD_FAILURE() << "the database opened";
  } catch (const Error& error) {
    EXPECT_NE(error.description().find("the silent server: timed out"), std::string::npos)
        << error.description();
  }
  auto took = steady_clock::now() - started;
  EXPECT_GE(took, seconds(1));
  EXPECT_LT(took, seconds(20));
}

TEST(OdbcSqlServerTest, FreeTdsDriverIsFound) {
  std::u16string driver = FreeTdsDriver();
  EXPECT_FALSE(driver.empty());
  // A registered name, or the library itself when none is registered (as
  // while the tests point unixODBC at a driver list of their own).
  if (driver.front() == u'/') {
    EXPECT_EQ(driver, kFreeTdsLibrary);
  }
}

TEST(OdbcSqlServerTest, MisnamedServersAreRefusedUnsent) {
  EXPECT_NE(OpenError({u"", u"sa", u"pw", u""}).description().find("no database server"),
            std::string::npos);
  EXPECT_NE(OpenError({u"odbc:", u"sa", u"pw", u""}).description().find("names no data source"),
            std::string::npos);
  EXPECT_NE(OpenError({u"127.0.0.1,port", u"sa", u"pw", u""}).description().find("no valid port"),
            std::string::npos);
}

}  // namespace
}  // namespace platform
