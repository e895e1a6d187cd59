// The SQLite backend of the database interface: the database setting names
// the file, which is opened read-only (a missing file is an error, never a new
// empty database); user and password are not used. A connection for changes
// opens the file for writing, on its own handle.
//
// Each thread keeps the handle of the file it opened last, with its prepared
// statements, and every connection it opens on that same file shares them:
// no open, no schema read and no prepare per search. The handle is opened
// anew once the path names another file or the file has changed (a
// catalogue replaced or rewritten), so a change is seen at the next open.
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/database.h"
#include "platform/error.h"
#include "platform/text.h"

namespace platform {

namespace {

constexpr char kSource[] = "Database";

using SharedDatabase = std::shared_ptr<sqlite3>;

Error DatabaseError(const std::string& what, sqlite3* db) {
  return Error(kDatabaseError, kSource, what + ": " + sqlite3_errmsg(db));
}

// The prepared statements of one connection that no record set uses, kept
// for the next query of the same text (a kept connection asks the same query
// search after search). Finalized before the connection closes.
struct StatementCache {
  explicit StatementCache(SharedDatabase db) : db(std::move(db)) {}
  ~StatementCache() {
    for (auto& [sql, statement] : idle) sqlite3_finalize(statement);
  }
  SharedDatabase db;
  std::unordered_map<std::string, sqlite3_stmt*> idle;
};

class SqliteRecordSet : public RecordSet {
 public:
  SqliteRecordSet(SharedDatabase db, sqlite3_stmt* statement, std::weak_ptr<StatementCache> cache,
                  std::string sql)
      : db_(std::move(db)), statement_(statement), cache_(std::move(cache)), sql_(std::move(sql)) {}
  ~SqliteRecordSet() override {
    std::shared_ptr<StatementCache> cache = cache_.lock();
    if (cache && cache->idle.count(sql_) == 0) {
      sqlite3_reset(statement_);
      sqlite3_clear_bindings(statement_);
      cache->idle.emplace(std::move(sql_), statement_);
    } else {
      sqlite3_finalize(statement_);
    }
  }

  bool Next() override {
    if (done_) return false;
    int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) return true;
    done_ = true;
    if (rc != SQLITE_DONE) throw DatabaseError("cannot read the query's rows", db_.get());
    return false;
  }

  std::u16string Field(std::string_view name) const override {
    int columns = sqlite3_column_count(statement_);
    for (int i = 0; i < columns; ++i) {
      const char* column = sqlite3_column_name(statement_, i);
      if (column == nullptr || !EqualsIgnoreAsciiCase(column, name)) continue;
      if (done_) break;
      const unsigned char* text = sqlite3_column_text(statement_, i);  // NULL gives nullptr
      if (text == nullptr) return u"";
      return Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(text),
                                          sqlite3_column_bytes(statement_, i)));
    }
    if (done_) throw Error(kDatabaseError, kSource, "there is no current row");
    throw Error(kDatabaseError, kSource,
                "the query's result has no column \"" + std::string(name) + "\"");
  }

 private:
  SharedDatabase db_;  // outlives the statement
  sqlite3_stmt* statement_;
  std::weak_ptr<StatementCache> cache_;  // where the statement goes back
  std::string sql_;
  bool done_ = false;
};

class SqliteConnection : public DatabaseConnection {
 public:
  SqliteConnection(std::shared_ptr<StatementCache> statements, std::string path)
      : db_(statements->db), statements_(std::move(statements)), path_(std::move(path)) {}

  // The file's and its write-ahead log's identities (a commit changes the
  // one or the other, a replaced file its inode), taken without a read
  // transaction. A file changed less than kSettleTime ago gives none: its
  // times may not yet tell that change from the next one.
  std::optional<std::string> DataVersion() override;

  std::unique_ptr<RecordSet> Query(const std::string& sql,
                                   const std::vector<std::u16string>& parameters) override {
    sqlite3_stmt* statement = nullptr;
    if (auto kept = statements_->idle.find(sql); kept != statements_->idle.end()) {
      statement = kept->second;
      statements_->idle.erase(kept);
    } else if (sqlite3_prepare_v2(db_.get(), sql.c_str(), static_cast<int>(sql.size()),
                                  &statement, nullptr) != SQLITE_OK) {
      throw DatabaseError("the query failed", db_.get());
    }
    auto rows = std::make_unique<SqliteRecordSet>(db_, statement, statements_, sql);
    if (sqlite3_bind_parameter_count(statement) != static_cast<int>(parameters.size())) {
      throw Error(kDatabaseError, kSource, "the query's parameters do not match its values");
    }
    for (size_t i = 0; i < parameters.size(); ++i) {
      std::string value = Utf16ToUtf8(parameters[i]);
      if (sqlite3_bind_text(statement, static_cast<int>(i + 1), value.data(),
                            static_cast<int>(value.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
        throw DatabaseError("cannot bind the query's parameters", db_.get());
      }
    }
    return rows;
  }

  void BeginTransaction() override { Run("BEGIN IMMEDIATE", "cannot begin a transaction"); }
  void Commit() override { Run("COMMIT", "cannot commit the transaction"); }
  void Rollback() noexcept override { sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr); }

 private:
  void Run(const char* sql, const std::string& what) {
    if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw DatabaseError(what, db_.get());
  }

  SharedDatabase db_;
  std::shared_ptr<StatementCache> statements_;
  std::string path_;
};

// Coarser than any file system's time stamps (ext4 takes them from a clock
// that moves in ticks of a few milliseconds).
constexpr auto kSettleTime = std::chrono::seconds(2);

std::optional<std::string> SqliteConnection::DataVersion() {
  const auto now = std::chrono::system_clock::now();
  std::string token;
  for (const std::string& path : {path_, path_ + "-wal"}) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
      if (errno != ENOENT || path == path_) return std::nullopt;
      token += "-;";
      continue;
    }
    for (const timespec& time : {status.st_mtim, status.st_ctim}) {
      const auto stamp = std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec)));
      if (now - stamp < kSettleTime) return std::nullopt;
    }
    token += std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) + ":" +
             std::to_string(status.st_size) + ":" + std::to_string(status.st_mtim.tv_sec) + "." +
             std::to_string(status.st_mtim.tv_nsec) + ":" + std::to_string(status.st_ctim.tv_sec) +
             "." + std::to_string(status.st_ctim.tv_nsec) + ";";
  }
  return token;
}

// SQLite counts every allocation under one process-wide mutex unless told
// not to, which makes threads that each read their own connection wait on
// one another. Told once, before its first use in the process; when it is
// in use already, it keeps counting.
void TurnOffMemoryStatistics() {
  static std::once_flag once;
  std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

// What tells one file from another at a path, and a file from the same one
// changed: a replaced file has another inode or times, a rewritten one other
// times or size.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
  }
};

bool IdentifyFile(const std::string& path, FileIdentity& identity) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return false;
  identity = {status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
  return true;
}

// The handle a thread keeps: the file it opened last.
struct KeptHandle {
  std::string path;
  FileIdentity identity;
  std::shared_ptr<StatementCache> statements;
};

KeptHandle& ThreadHandle() {
  thread_local KeptHandle kept;
  return kept;
}

SharedDatabase OpenFile(const std::string& path, int mode = SQLITE_OPEN_READONLY) {
  const std::string what = "cannot open the SQLite database \"" + path + "\"";
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, mode | SQLITE_OPEN_NOMUTEX, nullptr);
  SharedDatabase db(raw, sqlite3_close_v2);
  if (rc != SQLITE_OK) {
    std::string reason = raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    int system_error = raw != nullptr ? sqlite3_system_errno(raw) : 0;
    if (system_error != 0) reason += " (" + std::string(std::strerror(system_error)) + ")";
    throw Error(kDatabaseError, kSource, what + ": " + reason);
  }
  sqlite3_busy_timeout(db.get(), kLoginTimeoutSeconds * 1000);
  // Reading the schema tells a database from any other file at once.
  if (sqlite3_exec(db.get(), "PRAGMA schema_version", nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw DatabaseError(what, db.get());
  }
  return db;
}

}  // namespace

std::unique_ptr<DatabaseConnection> OpenSqliteDatabase(const DatabaseSettings& settings) {
  TurnOffMemoryStatistics();
  std::string path = Utf16ToUtf8(settings.database);
  if (path.empty()) {
    throw Error(kDatabaseError, kSource, "no SQLite database file is named (the database setting is empty)");
  }
  KeptHandle& kept = ThreadHandle();
  FileIdentity identity;
  bool identified = IdentifyFile(path, identity);
  if (identified && kept.statements && kept.path == path && kept.identity == identity) {
    return std::make_unique<SqliteConnection>(kept.statements, path);
  }
  kept = KeptHandle();  // the old file's handle goes before another opens
  auto statements = std::make_shared<StatementCache>(OpenFile(path));
  // Kept under what the file was before the open, so a file that changed
  // meanwhile is opened anew next time.
  if (identified) kept = KeptHandle{path, identity, statements};
  return std::make_unique<SqliteConnection>(std::move(statements), path);
}

std::unique_ptr<DatabaseConnection> OpenWritableSqliteDatabase(const DatabaseSettings& settings) {
  TurnOffMemoryStatistics();
  std::string path = Utf16ToUtf8(settings.database);
  if (path.empty()) {
    throw Error(kDatabaseError, kSource, "no SQLite database file is named (the database setting is empty)");
  }
  return std::make_unique<SqliteConnection>(
      std::make_shared<StatementCache>(OpenFile(path, SQLITE_OPEN_READWRITE)), path);
}

}  // namespace platform
