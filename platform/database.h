// Database access for the engine catalogue: a connection opened from the four
// settings, one parameterised query at a time, and a forward-only record set
// whose text fields are read by name.
//
// Which backend serves a connection is chosen by the server name:
//   "sqlite"     the embedded SQLite file named by the database setting
//   "odbc:NAME"  the ODBC data source NAME
//   other        SQL Server at that host, through ODBC
// Query text uses "?" for parameters and runs unchanged on every backend.
// Field names are matched without regard to ASCII case; NULL reads as "".
// A connection and its record sets belong to the thread that opened them.
#ifndef VARNEX_PLATFORM_DATABASE_H_
#define VARNEX_PLATFORM_DATABASE_H_

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct DatabaseSettings {
  std::u16string server;
  std::u16string user;
  std::u16string password;  // never written into an error or a log
  std::u16string database;
};

// The rows of one query, read forward once.
class RecordSet {
 public:
  virtual ~RecordSet() = default;
  // Moves to the next row; false when there is none. Call once before the
  // first row.
  virtual bool Next() = 0;
  // The text of a column of the current row, found by name; NULL reads as "".
  // A column the result does not have raises an Error naming it.
  virtual std::u16string Field(std::string_view name) const = 0;
};

class DatabaseConnection {
 public:
  virtual ~DatabaseConnection() = default;
  // Runs `sql` with the text `parameters` bound to its "?" in order.
  virtual std::unique_ptr<RecordSet> Query(const std::string& sql,
                                           const std::vector<std::u16string>& parameters) = 0;

  // A token that differs from an earlier one whenever the data may have
  // changed since that one was taken, so that a reader may keep what it
  // read while the token stays the same; none when the backend cannot tell
  // cheaply (every read then goes to the database). Raises nothing.
  virtual std::optional<std::string> DataVersion() { return std::nullopt; }

  // The statements between BeginTransaction and Commit take effect together
  // or, after Rollback, not at all. Outside a transaction each statement
  // takes effect on its own. A connection that cannot do this raises an
  // Error; Rollback raises nothing.
  virtual void BeginTransaction();
  virtual void Commit();
  virtual void Rollback() noexcept {}
};

// A transaction that is rolled back unless committed.
class Transaction {
 public:
  explicit Transaction(DatabaseConnection& connection) : connection_(connection) {
    connection_.BeginTransaction();
  }
  ~Transaction() {
    if (!done_) connection_.Rollback();
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void Commit() {
    done_ = true;
    connection_.Commit();
  }

 private:
  DatabaseConnection& connection_;
  bool done_ = false;
};

// A backend: opens a connection, or raises an Error whose description names
// the real cause (refused, unknown host, login failed, database missing) and
// never the password.
using DatabaseOpener = std::unique_ptr<DatabaseConnection> (*)(const DatabaseSettings&);

// Opens a connection with the backend the server name selects. Login time-out:
// 25 seconds.
//
// Connections are reused underneath: each thread keeps one SQLite handle for
// the file it last opened (opened anew once the path names another file), and
// unixODBC pools ODBC connections, where its configuration lets it (see
// odbc_database.h). A server that cannot be reached costs one login time-out
// per kFailedOpenRemembered: an ODBC open that fails is remembered for that
// long, process-wide, and opens with the same settings raise that failure at
// once, its description led by "database unreachable (remembered for 5 s): ".
// Safe on any thread.
std::unique_ptr<DatabaseConnection> OpenDatabase(const DatabaseSettings& settings);

inline constexpr std::chrono::seconds kFailedOpenRemembered{5};

// Opens a connection that may change the catalogue: OpenDatabase opens a
// SQLite file read-only, this opens it for writing (an existing file only,
// never a new one) and keeps nothing for the thread. A server opens as with
// OpenDatabase, without the remembered failures.
std::unique_ptr<DatabaseConnection> OpenDatabaseForChanges(const DatabaseSettings& settings);

// Forgets the failed opens OpenDatabase remembers, so that the next open of
// every server is tried at once.
void ForgetFailedOpens();

// The backends (each in its own file).
std::unique_ptr<DatabaseConnection> OpenSqliteDatabase(const DatabaseSettings& settings);
std::unique_ptr<DatabaseConnection> OpenWritableSqliteDatabase(const DatabaseSettings& settings);
std::unique_ptr<DatabaseConnection> OpenOdbcDatabase(const DatabaseSettings& settings);

inline constexpr int kLoginTimeoutSeconds = 25;

}  // namespace platform

#endif  // VARNEX_PLATFORM_DATABASE_H_
