// varnex init, run as the program: a new database with a usable table
// Engine, and no change to an existing file.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

// status is the exit code, or -1 when the pipe could not be made or the child did not exit
// normally. A status of 127 means execv itself failed.
struct Outcome {
  int status;
  std::string error_output;
};

// Runs the varnex program with `args`; its standard error is captured.
Outcome RunVarnex(const std::vector<std::string>& args) {
  // VARNEX_BINARY_DIR comes from the build and points at the freshly built program.
  std::string program = std::string(VARNEX_BINARY_DIR) + "/tools/varnex";
  // execv needs a null-terminated array of mutable char pointers. copies keeps those strings alive
  // until the exec, and argv[0] is the program path.
  std::vector<char*> argv{program.data()};
  std::vector<std::string> copies = args;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {-1, "pipe failed"};
  pid_t pid = fork();
  // In the child, standard error goes to the pipe and standard output to /dev/null. _exit skips
  // the parent's exit handlers, which the forked child would otherwise run if execv failed.
  if (pid == 0) {
    dup2(pipe_fds[1], 2);
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    close(pipe_fds[0]);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // The parent closes its write end first; otherwise its own copy would keep the pipe open, and
  // the read loop would never see end of file.
  close(pipe_fds[1]);
  Outcome outcome{-1, ""};
  char buffer[512];
  // All of the error output is read before waitpid, so a child that fills the pipe buffer cannot
  // block forever while the parent waits.
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) outcome.error_output.append(buffer, n);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Names are sorted so that comparisons don't depend on directory order. The tests use this to show
// that no file other than the expected one was left in the folder.
std::vector<std::string> FolderEntries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Members are initialised in declaration order, so temp_ already exists when folder_ binds to its
// path.
class InitCommandTest : public testing::Test {
 protected:
  // A folder of this test alone: other test runs may be under way.
  varnex_test::TempDir temp_;
  const std::filesystem::path& folder_ = temp_.path();
};

// Runs `sql` and returns its rows, the fields joined by "|", NULL as "~".
std::vector<std::string> Rows(sqlite3* db, const std::string& sql, const std::string& parameter = "") {
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  if (!parameter.empty()) sqlite3_bind_text(statement, 1, parameter.c_str(), -1, SQLITE_TRANSIENT);
  std::vector<std::string> rows;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      const unsigned char* text = sqlite3_column_text(statement, i);
      row += (i ? "|" : "") + (text ? std::string(reinterpret_cast<const char*>(text)) : "~");
    }
    rows.push_back(row);
  }
  sqlite3_finalize(statement);
  return rows;
}

// init must create only the database file. Its Engine table must have these columns in this order
// and start empty.
TEST_F(InitCommandTest, CreatesAUsableEngineTable) {
  std::filesystem::path db_path = folder_ / "engines.db";
  Outcome outcome = RunVarnex({"init", "--db", db_path});
  ASSERT_EQ(outcome.status, 0) << outcome.error_output;
  EXPECT_EQ(FolderEntries(folder_), std::vector<std::string>{"engines.db"});

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  std::vector<std::string> columns;
  for (const std::string& row : Rows(db, "SELECT name FROM pragma_table_info('Engine') ORDER BY cid")) {
    columns.push_back(row);
  }
  EXPECT_EQ(columns, (std::vector<std::string>{"ID", "Sort", "State", "Engine", "URL", "Charset", "HeaderName",
                                                "HeaderValue", "ZeroHTML", "CycBorder", "URLStart", "URLEnd",
                                                "TitleStart", "TitleEnd", "ContentStart", "ContentEnd",
                                                "WordStart", "WordEnd"}));
  EXPECT_TRUE(Rows(db, "SELECT * FROM Engine").empty());

  // The rules of a Sort as a search loads them: enabled, three lowest IDs.
  ASSERT_EQ(sqlite3_exec(db,
                         "INSERT INTO Engine (ID, Sort, State, Engine, URL) VALUES"
                         " (7, 'web', 1, 'Seven', 'http://seven/?q=[keyword]'),"
                         " (3, 'web', 1, 'Three', NULL), (9, 'web', 1, 'Nine', NULL),"
                         " (5, 'web', 1, 'Five', NULL), (4, 'web', 0, 'Off', NULL), (6, 'news', 1, 'News', NULL);"
                         "INSERT INTO Engine (Sort) VALUES ('web');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  // This mirrors how a search loads its rules: Sort "web" and State 1, ordered by ID, at most
  // three. That gives 3, 5 and 7: 4 is disabled, 6 is another Sort and 9 is fourth. A NULL
  // HeaderName shows as "~". The row inserted with only a Sort takes ID 10 and State 0.
  EXPECT_EQ(Rows(db, "SELECT ID, Engine, HeaderName FROM Engine WHERE Sort = ? AND State = 1 ORDER BY ID LIMIT 3",
                 "web"),
            (std::vector<std::string>{"3|Three|~", "5|Five|~", "7|Seven|~"}));
  // A rule inserted without State is disabled until enabled.
  EXPECT_EQ(Rows(db, "SELECT ID, State FROM Engine WHERE ID = 10"), std::vector<std::string>{"10|0"});
  sqlite3_close(db);
}

// A file that already exists is refused with status 1 and an "already exists" message, and its
// bytes stay untouched. A database made by init is refused the same way, and its bytes don't
// change.
TEST_F(InitCommandTest, RefusesAnExistingFile) {
  std::filesystem::path db_path = folder_ / "engines.db";
  std::ofstream(db_path) << "keep me";
  Outcome outcome = RunVarnex({"init", "--db", db_path});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.error_output.find("already exists"), std::string::npos) << outcome.error_output;
  EXPECT_EQ(ReadFile(db_path), "keep me");
  EXPECT_EQ(FolderEntries(folder_), std::vector<std::string>{"engines.db"});

  // A database made by init is no exception.
  std::filesystem::path second = folder_ / "second.db";
  ASSERT_EQ(RunVarnex({"init", "--db", second}).status, 0);
  std::string made = ReadFile(second);
  EXPECT_EQ(RunVarnex({"init", "--db", second}).status, 1);
  EXPECT_EQ(ReadFile(second), made);
}

// When the parent folder is missing, init fails, its message names "varnex init", and nothing is
// created, not even the folder. A directory where the file would go also fails. Without --db, the
// message points to "--db FILE".
TEST_F(InitCommandTest, FailureLeavesNoFile) {
  Outcome outcome = RunVarnex({"init", "--db", folder_ / "missing" / "engines.db"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.error_output.find("varnex init"), std::string::npos) << outcome.error_output;
  EXPECT_TRUE(FolderEntries(folder_).empty());

  // A folder in the way of the database file.
  std::filesystem::create_directories(folder_ / "engines.db");
  EXPECT_EQ(RunVarnex({"init", "--db", folder_ / "engines.db"}).status, 1);
  EXPECT_EQ(FolderEntries(folder_), std::vector<std::string>{"engines.db"});

  outcome = RunVarnex({"init"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.error_output.find("--db FILE"), std::string::npos) << outcome.error_output;
}

}  // namespace
