// varnex init: a new SQLite engine catalogue with an empty table Engine.
//
// The database is built under a temporary name beside the target and moved
// to its name only when complete, without replacing anything: a file that
// exists under the name is never touched, and a failure leaves no file.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/error.h"
#include "tools/command_line.h"
#include "tools/varnex/commands.h"

namespace tools {
namespace {

constexpr char kSource[] = "varnex init";

// One rule a row. The rules of a Sort are read in ascending ID order; the
// index serves that query.
constexpr char kEngineTable[] = R"sql(
CREATE TABLE Engine (
  ID INTEGER PRIMARY KEY,
  Sort TEXT NOT NULL,
  State INTEGER NOT NULL DEFAULT 0,
  Engine TEXT,
  URL TEXT,
  Charset TEXT,
  HeaderName TEXT,
  HeaderValue TEXT,
  ZeroHTML TEXT,
  CycBorder TEXT,
  URLStart TEXT,
  URLEnd TEXT,
  TitleStart TEXT,
  TitleEnd TEXT,
  ContentStart TEXT,
  ContentEnd TEXT,
  WordStart TEXT,
  WordEnd TEXT
);
CREATE INDEX EngineBySort ON Engine (Sort, State, ID);
)sql";

[[noreturn]] void RaiseExists(const std::string& path) {
  throw platform::Error(platform::kFileAlreadyOpen, kSource,
                        path + " already exists; init creates a new database and never changes an existing file");
}

// The temporary database file and SQLite's journal beside it, removed unless
// the database was moved to its name.
class BuildFile {
 public:
  explicit BuildFile(std::string path) : path_(std::move(path)) {}
  BuildFile(const BuildFile&) = delete;
  BuildFile& operator=(const BuildFile&) = delete;
  ~BuildFile() {
    unlink((path_ + "-journal").c_str());
    if (!moved_) unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  void Moved() { moved_ = true; }

 private:
  std::string path_;
  bool moved_ = false;
};

class Database {
 public:
  explicit Database(const std::string& path) {
    int status = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
    if (status != SQLITE_OK) Raise("cannot open " + path);
  }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database() { sqlite3_close(db_); }

  void Run(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Raise("cannot create the table Engine");
  }

  // Closes the database, raising when SQLite cannot finish it.
  void Close() {
    sqlite3* db = db_;
    db_ = nullptr;
    if (sqlite3_close(db) != SQLITE_OK) {
      throw platform::Error(platform::kDatabaseError, kSource, "cannot close the database");
    }
  }

 private:
  [[noreturn]] void Raise(const std::string& what) {
    std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    throw platform::Error(platform::kDatabaseError, kSource, what + ": " + message);
  }

  sqlite3* db_ = nullptr;
};

// Creates an empty file under a free name beside `path`.
std::string CreateFileBeside(const std::string& path) {
  for (int attempt = 0;; ++attempt) {
    std::string name = path + ".init-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      close(fd);
      return name;
    }
    if (errno != EEXIST || attempt == 100) throw platform::ErrnoError(errno, kSource, "cannot create " + path);
  }
}

// Gives `from` the name `to` unless `to` exists; atomic where the file
// system knows RENAME_NOREPLACE, through a second link otherwise.
void MoveWithoutReplacing(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  if (errno == EINVAL || errno == ENOSYS) {
    if (link(from.c_str(), to.c_str()) == 0) {
      unlink(from.c_str());
      return;
    }
  }
  if (errno == EEXIST) RaiseExists(to);
  throw platform::ErrnoError(errno, kSource, "cannot create " + to);
}

void CreateEngineDatabase(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) == 0) RaiseExists(path);
  if (errno != ENOENT) throw platform::ErrnoError(errno, kSource, "cannot create " + path);

  BuildFile file(CreateFileBeside(path));
  Database database(file.path());
  database.Run("BEGIN");
  database.Run(kEngineTable);
  database.Run("COMMIT");
  database.Close();
  MoveWithoutReplacing(file.path(), path);
  file.Moved();
}

std::vector<Option> InitOptions() { return {{"--db", "FILE", "the SQLite file to create"}}; }

int RunInit(const std::vector<std::string>& args) {
  const CommandLine line = kInitCommand.Parse(args);
  line.ExpectPositional(0, 0, kInitCommand.Usage());
  std::optional<std::string> path = line.Value("--db");
  if (!path || path->empty()) UsageError("usage: " + kInitCommand.Usage());
  CreateEngineDatabase(*path);
  std::printf("created %s with an empty table Engine\n", path->c_str());
  return 0;
}

}  // namespace

const Command kInitCommand = {
    "init", "--db FILE",
    "create the SQLite database FILE with an empty table Engine (never replaces an existing file)",
    InitOptions, RunInit};

}  // namespace tools
