#include "platform/odbc_database.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/odbc_connection_string.h"
#include "platform/odbc_failure.h"
#include "platform/odbc_handle.h"
#include "platform/text.h"

namespace platform {

namespace {

constexpr char kSource[] = "Database";
constexpr std::u16string_view kDataSourcePrefix = u"odbc:";

// The password as it may stand in a driver's text: as given, and quoted with
// its "}" doubled. Longest first, so that one never hides part of the other.
std::vector<std::string> SecretForms(const std::u16string& password) {
  std::vector<std::string> forms;
  if (password.empty()) return forms;
  std::string plain = Utf16ToUtf8(password);
  std::string doubled;
  for (char c : plain) {
    doubled += c;
    if (c == '}') doubled += '}';
  }
  if (doubled != plain) forms.push_back(doubled);
  forms.push_back(plain);
  return forms;
}

std::string ScrubAll(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) text = Scrub(std::move(text), secret);
  return text;
}

// The handles of one open connection, shared by the connection object and its
// record sets: the last owner disconnects, then frees the connection handle
// and then the environment.
class OdbcSession {
 public:
  OdbcSession(OdbcHandle environment, OdbcHandle connection, std::vector<std::string> secrets)
      : environment_(std::move(environment)),
        connection_(std::move(connection)),
        secrets_(std::move(secrets)) {}
  ~OdbcSession() { SQLDisconnect(connection_.get()); }

  OdbcSession(const OdbcSession&) = delete;
  OdbcSession& operator=(const OdbcSession&) = delete;

  SQLHDBC connection() const { return connection_.get(); }

  // An Error for a failed call on `handle`, with the driver's messages.
  Error Failure(const std::string& what, SQLSMALLINT type, SQLHANDLE handle) const {
    std::string text = what + ": " + DiagnosticText(ReadDiagnostics(type, handle), "");
    return Error(kDatabaseError, kSource, ScrubAll(std::move(text), secrets_));
  }

 private:
  OdbcHandle environment_;  // declared first, so freed last
  OdbcHandle connection_;
  std::vector<std::string> secrets_;
};

class OdbcRecordSet : public RecordSet {
 public:
  OdbcRecordSet(std::shared_ptr<const OdbcSession> session, OdbcHandle statement)
      : session_(std::move(session)), statement_(std::move(statement)) {
    ReadColumnNames();
  }

  bool Next() override {
    has_row_ = false;
    if (done_ || names_.empty()) return false;
    SQLRETURN rc = SQLFetch(statement_.get());
    if (rc == SQL_NO_DATA) {
      done_ = true;
      SQLFreeStmt(statement_.get(), SQL_CLOSE);
      return false;
    }
    if (!SQL_SUCCEEDED(rc)) throw Failure("reading a row failed");
    // Some drivers return columns only in ascending order, so the whole row
    // is read now, whatever order the fields are asked for in.
    row_.clear();
    for (size_t column = 0; column < names_.size(); ++column) {
      row_.push_back(ReadText(static_cast<SQLUSMALLINT>(column + 1)));
    }
    has_row_ = true;
    return true;
  }

  std::u16string Field(std::string_view name) const override {
    for (size_t column = 0; column < names_.size(); ++column) {
      if (EqualsIgnoreAsciiCase(names_[column], name)) {
        if (!has_row_) {
          throw Error(kDatabaseError, kSource,
                      "no current row to read column \"" + std::string(name) + "\" from");
        }
        return row_[column];
      }
    }
    throw Error(kDatabaseError, kSource, "the result has no column \"" + std::string(name) + "\"");
  }

 private:
  Error Failure(const std::string& what) const {
    return session_->Failure(what, SQL_HANDLE_STMT, statement_.get());
  }

  void ReadColumnNames() {
    SQLSMALLINT count = 0;
    if (!SQL_SUCCEEDED(SQLNumResultCols(statement_.get(), &count))) {
      throw Failure("reading the columns of the result failed");
    }
    for (SQLSMALLINT column = 1; column <= count; ++column) {
      SQLWCHAR name[256] = {};
      SQLSMALLINT length = 0, data_type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      if (!SQL_SUCCEEDED(SQLDescribeColW(statement_.get(), column, name,
                                         static_cast<SQLSMALLINT>(std::size(name)), &length,
                                         &data_type, &size, &digits, &nullable))) {
        throw Failure("reading the columns of the result failed");
      }
      size_t units = std::min<size_t>(std::max<SQLSMALLINT>(length, 0), std::size(name) - 1);
      names_.push_back(Utf16ToUtf8(FromSqlWide(name, units)));
    }
  }

  // The text of one column of the current row, NULL as "", read in pieces
  // for a long value.
  std::u16string ReadText(SQLUSMALLINT column) {
    std::u16string value;
    SQLWCHAR buffer[2048];
    constexpr size_t kCapacity = std::size(buffer) - 1;  // one for the terminating zero
    for (;;) {
      std::fill(std::begin(buffer), std::end(buffer), 0);
      SQLLEN indicator = 0;
      SQLRETURN rc =
          SQLGetData(statement_.get(), column, SQL_C_WCHAR, buffer, sizeof buffer, &indicator);
      if (rc == SQL_NO_DATA) break;  // the last piece came before
      if (!SQL_SUCCEEDED(rc)) throw Failure("reading column \"" + names_[column - 1] + "\" failed");
      if (indicator == SQL_NULL_DATA) return u"";
      bool truncated = indicator == SQL_NO_TOTAL ||
                       static_cast<size_t>(indicator) / sizeof(SQLWCHAR) > kCapacity;
      size_t units;
      if (truncated) {
        // A full buffer, less any unit a driver left out to keep a surrogate
        // pair whole.
        units = std::find(buffer, buffer + kCapacity, 0) - buffer;
      } else {
        units = static_cast<size_t>(indicator) / sizeof(SQLWCHAR);
      }
      value += FromSqlWide(buffer, units);
      if (rc == SQL_SUCCESS) break;
    }
    return value;
  }

  std::shared_ptr<const OdbcSession> session_;  // declared first, so the statement goes first
  OdbcHandle statement_;
  std::vector<std::string> names_;
  std::vector<std::u16string> row_;
  bool has_row_ = false;
  bool done_ = false;
};

class OdbcConnection : public DatabaseConnection {
 public:
  explicit OdbcConnection(std::shared_ptr<const OdbcSession> session)
      : session_(std::move(session)) {}

  std::unique_ptr<RecordSet> Query(const std::string& sql,
                                   const std::vector<std::u16string>& parameters) override {
    OdbcHandle statement(SQL_HANDLE_STMT, session_->connection());
    if (!statement) {
      throw session_->Failure("cannot start a query", SQL_HANDLE_DBC, session_->connection());
    }
    // The bound values must stay where they are until the statement has run.
    std::vector<std::vector<SQLWCHAR>> values;
    std::vector<SQLLEN> lengths(parameters.size());
    values.reserve(parameters.size());
    for (size_t i = 0; i < parameters.size(); ++i) {
      values.push_back(ToSqlWide(parameters[i]));
      lengths[i] = static_cast<SQLLEN>(parameters[i].size() * sizeof(SQLWCHAR));
      SQLULEN column_size = std::max<size_t>(parameters[i].size(), 1);
      SQLSMALLINT sql_type = column_size > 4000 ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
      SQLRETURN rc = SQLBindParameter(statement.get(), static_cast<SQLUSMALLINT>(i + 1),
                                      SQL_PARAM_INPUT, SQL_C_WCHAR, sql_type, column_size, 0,
                                      values[i].data(),
                                      static_cast<SQLLEN>(values[i].size() * sizeof(SQLWCHAR)),
                                      &lengths[i]);
      if (!SQL_SUCCEEDED(rc)) {
        throw session_->Failure("binding parameter " + std::to_string(i + 1) + " failed",
                                SQL_HANDLE_STMT, statement.get());
      }
    }
    std::vector<SQLWCHAR> text = ToSqlWide(Utf8ToUtf16(sql));
    SQLRETURN rc = SQLExecDirectW(statement.get(), text.data(), SQL_NTS);
    if (rc != SQL_NO_DATA && !SQL_SUCCEEDED(rc)) {
      throw session_->Failure("the query failed", SQL_HANDLE_STMT, statement.get());
    }
    SQLFreeStmt(statement.get(), SQL_RESET_PARAMS);  // the values go now
    return std::make_unique<OdbcRecordSet>(session_, std::move(statement));
  }

  void BeginTransaction() override {
    if (!SQL_SUCCEEDED(SQLSetConnectAttrW(session_->connection(), SQL_ATTR_AUTOCOMMIT,
                                          reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), SQL_IS_UINTEGER))) {
      throw session_->Failure("cannot begin a transaction", SQL_HANDLE_DBC, session_->connection());
    }
  }

  void Commit() override {
    SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, session_->connection(), SQL_COMMIT);
    if (!SQL_SUCCEEDED(rc)) {
      Error failure = session_->Failure("cannot commit the transaction", SQL_HANDLE_DBC, session_->connection());
      Rollback();
      throw failure;
    }
    AutoCommit();
  }

  // Back to one statement at a time, so that a pooled connection goes back
  // to the pool as it came.
  void Rollback() noexcept override {
    SQLEndTran(SQL_HANDLE_DBC, session_->connection(), SQL_ROLLBACK);
    AutoCommit();
  }

 private:
  void AutoCommit() noexcept {
    SQLSetConnectAttrW(session_->connection(), SQL_ATTR_AUTOCOMMIT,
                       reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), SQL_IS_UINTEGER);
  }

  std::shared_ptr<const OdbcSession> session_;
};

// A new ODBC 3 environment, or a null handle when the driver manager gives
// none. Before the first one, connection pooling is asked for, one pool per
// driver, so that it outlives the environment of each connection: a
// connection closed goes back to unixODBC's pool and the next open with the
// same connection string takes it without logging in again.
OdbcHandle Odbc3Environment() {
  static std::once_flag once;
  std::call_once(once, [] {
    SQLSetEnvAttr(SQL_NULL_HANDLE, SQL_ATTR_CONNECTION_POOLING,
                  reinterpret_cast<SQLPOINTER>(SQL_CP_ONE_PER_DRIVER), SQL_IS_UINTEGER);
  });
  OdbcHandle environment(SQL_HANDLE_ENV, SQL_NULL_HANDLE);
  if (environment && !SQL_SUCCEEDED(SQLSetEnvAttr(environment.get(), SQL_ATTR_ODBC_VERSION,
                                                  reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0))) {
    return OdbcHandle();
  }
  return environment;
}

// The Driver= file of a driver's attribute list ("Key=value\0...\0\0").
bool NamesFreeTdsLibrary(const SQLWCHAR* attributes, size_t length) {
  std::u16string list = FromSqlWide(attributes, length);
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find(u'\0', start);
    if (end == std::u16string::npos) end = list.size();
    std::string entry = AsciiLower(Utf16ToUtf8(list.substr(start, end - start)));
    if (entry.rfind("driver=", 0) == 0 && entry.size() >= 13 &&
        entry.compare(entry.size() - 13, 13, "libtdsodbc.so") == 0) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace

std::u16string FreeTdsDriver() {
  OdbcHandle environment = Odbc3Environment();
  if (environment) {
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    for (;;) {
      SQLWCHAR name[256] = {};
      SQLWCHAR attributes[2048] = {};
      SQLSMALLINT name_length = 0, attributes_length = 0;
      SQLRETURN rc = SQLDriversW(environment.get(), direction, name,
                                 static_cast<SQLSMALLINT>(std::size(name)), &name_length,
                                 attributes, static_cast<SQLSMALLINT>(std::size(attributes)),
                                 &attributes_length);
      if (!SQL_SUCCEEDED(rc)) break;
      direction = SQL_FETCH_NEXT;
      std::u16string driver = FromSqlWide(
          name, std::min<size_t>(std::max<SQLSMALLINT>(name_length, 0), std::size(name) - 1));
      size_t listed = std::min<size_t>(std::max<SQLSMALLINT>(attributes_length, 0),
                                       std::size(attributes) - 1);
      if (EqualsIgnoreAsciiCase(Utf16ToUtf8(driver), "FreeTDS") ||
          NamesFreeTdsLibrary(attributes, listed)) {
        return driver;
      }
    }
  }
  std::error_code error;
  if (std::filesystem::exists(std::filesystem::path(Utf16ToUtf8(kFreeTdsLibrary)), error)) {
    return kFreeTdsLibrary;
  }
  throw Error(kDatabaseError, kSource,
              "the FreeTDS ODBC driver is not installed (Debian package tdsodbc)");
}

std::unique_ptr<DatabaseConnection> ConnectOdbc(const std::u16string& connection_string,
                                                const std::string& target,
                                                const std::u16string& password,
                                                int login_timeout_seconds) {
  std::vector<std::string> secrets = SecretForms(password);
  OdbcHandle environment = Odbc3Environment();
  if (!environment) {
    throw Error(kDatabaseError, kSource, "cannot start the ODBC driver manager for ODBC 3");
  }
  OdbcHandle connection(SQL_HANDLE_DBC, environment.get());
  if (!connection) {
    throw Error(kDatabaseError, kSource,
                "cannot make an ODBC connection: " +
                    DiagnosticText(ReadDiagnostics(SQL_HANDLE_ENV, environment.get()), ""));
  }
  // FreeTDS takes this as its connect timeout, psqlODBC as libpq's
  // connect_timeout; a driver without one keeps its own, so no check.
  SQLSetConnectAttrW(connection.get(), SQL_ATTR_LOGIN_TIMEOUT,
                     reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(login_timeout_seconds)),
                     SQL_IS_UINTEGER);

  std::vector<SQLWCHAR> text = ToSqlWide(connection_string);
  SQLRETURN rc = SQLDriverConnectW(connection.get(), nullptr, text.data(), SQL_NTS, nullptr, 0,
                                   nullptr, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) {
    std::vector<OdbcDiagnostic> records = ReadDiagnostics(SQL_HANDLE_DBC, connection.get());
    std::string cause = OpenFailureCause(records);
    std::string description = "cannot open the database at " + target;
    if (!cause.empty()) description += ": " + cause;
    description += " (" + DiagnosticText(records, "") + ")";
    throw Error(kDatabaseError, kSource, ScrubAll(std::move(description), secrets));
  }
  auto session = std::make_shared<const OdbcSession>(std::move(environment), std::move(connection),
                                                     std::move(secrets));
  return std::make_unique<OdbcConnection>(std::move(session));
}

std::unique_ptr<DatabaseConnection> OpenOdbcDatabase(const DatabaseSettings& settings) {
  std::u16string_view server = settings.server;
  if (server.substr(0, kDataSourcePrefix.size()) == kDataSourcePrefix) {
    std::u16string_view name = server.substr(kDataSourcePrefix.size());
    if (name.empty()) {
      throw Error(kDatabaseError, kSource, "the server name \"odbc:\" names no data source");
    }
    return ConnectOdbc(DataSourceConnectionString(name, settings),
                       "data source \"" + Utf16ToUtf8(name) + "\"", settings.password,
                       kLoginTimeoutSeconds);
  }
  if (server.empty()) throw Error(kDatabaseError, kSource, "no database server is named");
  return ConnectOdbc(FreeTdsConnectionString(FreeTdsDriver(), settings),
                     "SQL Server \"" + Utf16ToUtf8(server) + "\"", settings.password,
                     kLoginTimeoutSeconds);
}

}  // namespace platform
