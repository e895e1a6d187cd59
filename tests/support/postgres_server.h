// PostgresServer: the PostgreSQL server that scripts/postgres-test-server
// started for this test run, as its exports describe it (VARNEX_POSTGRES_*,
// with ODBCSYSINI and ODBCINI pointing unixODBC at its data source); and
// ScratchDatabase, a database of that server of one test's own, dropped at the
// end, so that tests running at once never see each other's tables.
//
//   auto server = varnex_test::FindPostgresServer();
//   if (!server) { if (varnex_test::PostgresServerRequired()) FAIL() << ...; GTEST_SKIP(); }
//   varnex_test::ScratchDatabase database(*server);
//   auto connection = platform::OpenDatabase(database.settings());
//
// Logins(server, database) counts the logins to a database in the server's
// log. Use an object on one thread. Header-only (links the platform library).
#ifndef VARNEX_TESTS_SUPPORT_POSTGRES_SERVER_H_
#define VARNEX_TESTS_SUPPORT_POSTGRES_SERVER_H_

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "platform/database.h"
#include "platform/text.h"

namespace varnex_test {

struct PostgresServer {
  std::u16string data_source;  // the ODBC data source of the server
  std::u16string user;
  std::u16string password;
  std::u16string database;  // the test role's own database
  int port = 0;
  std::string log;  // the server's log, with a line for every login

  // Settings that reach `database` (the server's own one when empty).
  platform::DatabaseSettings Settings(const std::u16string& database_name = u"") const {
    return {u"odbc:" + data_source, user, password,
            database_name.empty() ? database : database_name};
  }
};

inline std::optional<PostgresServer> FindPostgresServer() {
  const char* dsn = std::getenv("VARNEX_POSTGRES_DSN");
  const char* user = std::getenv("VARNEX_POSTGRES_USER");
  const char* password = std::getenv("VARNEX_POSTGRES_PASSWORD");
  const char* database = std::getenv("VARNEX_POSTGRES_DATABASE");
  const char* port = std::getenv("VARNEX_POSTGRES_PORT");
  const char* log = std::getenv("VARNEX_POSTGRES_LOG");
  if (!dsn || !user || !password || !database || !port || !*dsn) return std::nullopt;
  return PostgresServer{platform::Utf8ToUtf16(dsn), platform::Utf8ToUtf16(user),
                        platform::Utf8ToUtf16(password), platform::Utf8ToUtf16(database),
                        std::atoi(port), log ? log : ""};
}

// How many times the test role has logged in to `database` so far, read
// from the server's log (log_connections); -1 when there is no log.
inline int Logins(const PostgresServer& server, const std::u16string& database) {
  std::ifstream log(server.log);
  if (server.log.empty() || !log) return -1;
  const std::string login = "connection authorized: user=" + platform::Utf16ToUtf8(server.user) +
                            " database=" + platform::Utf16ToUtf8(database);
  int count = 0;
  for (std::string line; std::getline(log, line);) {
    size_t at = line.find(login);
    if (at == std::string::npos) continue;
    size_t end = at + login.size();
    if (end == line.size() || line[end] == ' ') ++count;
  }
  return count;
}

// A missing server fails a test, not skips it, under CI and when the test
// run started a server (scripts/test sets VARNEX_REQUIRE_POSTGRES=1).
inline bool PostgresServerRequired() {
  const char* ci = std::getenv("CI");
  const char* required = std::getenv("VARNEX_REQUIRE_POSTGRES");
  return (ci && *ci) || (required && *required && std::string(required) != "0");
}

inline constexpr char kNoPostgresServer[] =
    "no PostgreSQL test server: run scripts/test, or start one with "
    "scripts/postgres-test-server start and eval the output of its env command";

class ScratchDatabase {
 public:
  explicit ScratchDatabase(const PostgresServer& server) : server_(server) {
    static std::atomic<int> counter{0};
    name_ = u"scratch_" + platform::DecimalText(static_cast<int32_t>(getpid())) + u"_" +
            platform::DecimalText(counter++);
    Administer("CREATE DATABASE " + platform::Utf16ToUtf8(name_));
  }
  ~ScratchDatabase() {
    try {
      Administer("DROP DATABASE IF EXISTS " + platform::Utf16ToUtf8(name_) + " WITH (FORCE)");
    } catch (...) {
      // The whole server goes at the end of the run.
    }
  }
  ScratchDatabase(const ScratchDatabase&) = delete;
  ScratchDatabase& operator=(const ScratchDatabase&) = delete;

  const std::u16string& name() const { return name_; }
  platform::DatabaseSettings settings() const { return server_.Settings(name_); }

 private:
  void Administer(const std::string& sql) {
    platform::OpenDatabase(server_.Settings())->Query(sql, {})->Next();
  }

  PostgresServer server_;
  std::u16string name_;
};

}  // namespace varnex_test

#endif  // VARNEX_TESTS_SUPPORT_POSTGRES_SERVER_H_
