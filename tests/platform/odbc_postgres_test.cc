// The ODBC backend against a real PostgreSQL server through psqlODBC: the
// server that scripts/postgres-test-server started for this run (each test in
// a database of its own). Without one the tests fail under CI or scripts/test
// and are skipped when run by hand.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <thread>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/database.h"
#include "platform/error.h"
#include "platform/odbc_connection_string.h"
#include "platform/odbc_database.h"
#include "platform/open_failure_memory.h"
#include "platform/text.h"
#include "search/engine_catalogue.h"
#include "state/module_state.h"
#include "tests/support/postgres_server.h"

namespace platform {
namespace {

using std::chrono::seconds;
using std::chrono::steady_clock;

// The queries of the engine catalogue and the rule tester, as they stand.
constexpr char kRulesOfSort[] = "SELECT * FROM Engine WHERE Sort = ? AND State = 1 ORDER BY ID";
// Parameters are always sent as text, so the cast turns the ID parameter into an integer before
// the comparison.
constexpr char kRuleById[] = "SELECT * FROM Engine WHERE ID = CAST(? AS INTEGER)";

// The fifteen rule columns besides ID, Sort and State; AddRule fills each of them.
const char* const kRuleColumns[] = {
    "Engine",    "URL",        "Charset",      "HeaderName", "HeaderValue",
    "ZeroHTML",  "CycBorder",  "URLStart",     "URLEnd",     "TitleStart",
    "TitleEnd",  "ContentStart", "ContentEnd", "WordStart",  "WordEnd"};

class OdbcPostgresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = varnex_test::FindPostgresServer();
    if (!server_) {
      // FAIL returns from SetUp at once, so the skip below is reached only when no server is
      // required.
      if (varnex_test::PostgresServerRequired()) FAIL() << varnex_test::kNoPostgresServer;
      GTEST_SKIP() << varnex_test::kNoPostgresServer;
    }
    // Each test gets its own scratch database on the server, and the connection opens with that
    // database's settings.
    database_.emplace(*server_);
    connection_ = OpenDatabase(database_->settings());
    // Unquoted names, as a rule author would write them; PostgreSQL folds
    // them to lower case.
    std::string sql = "CREATE TABLE Engine (ID integer PRIMARY KEY, Sort varchar(50), State integer";
    for (const char* column : kRuleColumns) sql += std::string(", ") + column + " text";
    // Remark is an extra column outside kRuleColumns, used to check a column the catalogue never
    // reads.
    Run(sql + ", Remark text)");
  }

  void Run(const std::string& sql, const std::vector<std::u16string>& parameters = {}) {
    // Rows are never read: Next is called once and the record set is dropped.
    connection_->Query(sql, parameters)->Next();
  }

  // A rule whose fifteen columns hold `engine`, then "URL of <engine>" and so on.
  void AddRule(int id, const std::u16string& sort, int state, const std::u16string& engine) {
    std::string sql = "INSERT INTO Engine (ID, Sort, State";
    std::string marks = "CAST(? AS INTEGER), ?, CAST(? AS INTEGER)";
    std::vector<std::u16string> values = {DecimalText(id), sort, DecimalText(state)};
    for (const char* column : kRuleColumns) {
      sql += std::string(", ") + column;
      marks += ", ?";
      // For example AddRule(7, u"news", 1, u"G") stores "G" in Engine, "URL of G" in URL and
      // "WordEnd of G" in WordEnd.
      values.push_back(std::string_view(column) == "Engine"
                           ? engine
                           : Utf8ToUtf16(column) + u" of " + engine);
    }
    Run(sql + ") VALUES (" + marks + ")", values);
  }

  // The thread's module state, with the settings of this test's database.
  varnex::ModuleState& CatalogueOnThisDatabase() {
    // The catalogue reads its database settings from the thread's module state, so copying this
    // test's settings in points LoadEngines at the scratch database.
    varnex::ModuleState& state = varnex::State();
    DatabaseSettings settings = database_->settings();
    state.ServerName = settings.server;
    state.DBUsername = settings.user;
    state.DBPassword = settings.password;
    state.DBName = settings.database;
    return state;
  }

  // The Engine column of each row the query gives.
  std::vector<std::u16string> Engines(const char* sql, const std::u16string& parameter) {
    std::vector<std::u16string> engines;
    std::unique_ptr<RecordSet> rows = connection_->Query(sql, {parameter});
    while (rows->Next()) engines.push_back(rows->Field("Engine"));
    return engines;
  }

  std::optional<varnex_test::PostgresServer> server_;
  std::optional<varnex_test::ScratchDatabase> database_;
  std::unique_ptr<DatabaseConnection> connection_;
};

// When the action does not throw, the failure is recorded and an empty Error is returned, so the
// caller's checks still run.
Error ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Error& error) {
    return error;
  }
  ADD_FAILURE() << "no error";
  return Error(0, "", "");
}

TEST_F(OdbcPostgresTest, EnabledRulesOfASortInIdOrder) {
  AddRule(7, u"news", 1, u"G");
  AddRule(3, u"news", 1, u"C");
  AddRule(9, u"news", 1, u"I");
  AddRule(5, u"news", 1, u"E");
  AddRule(4, u"news", 0, u"disabled");
  AddRule(6, u"news", 2, u"state two");
  AddRule(1, u"music", 1, u"other sort");
  AddRule(2, u"News", 1, u"other case");
  // Only state 1 with exactly "news" is returned, in ID order 3, 5, 7, 9; state 0 and 2, the other
  // Sort and the different case "News" are all left out.
  EXPECT_EQ(Engines(kRulesOfSort, u"news"), (std::vector<std::u16string>{u"C", u"E", u"G", u"I"}));
  EXPECT_TRUE(Engines(kRulesOfSort, u"none").empty());

  // The catalogue itself, on this database: the three lowest IDs.
  varnex::ModuleState& state = CatalogueOnThisDatabase();
  state.EngineCount = 0;
  // Slots are filled from 1, and only three are taken, the three lowest IDs: 3, 5 and 7.
  varnex::LoadEngines(u"news");
  ASSERT_EQ(state.EngineCount, 3);
  EXPECT_EQ(state.Engine[1].Engine, u"C");
  EXPECT_EQ(state.Engine[2].Engine, u"E");
  EXPECT_EQ(state.Engine[3].Engine, u"G");
  EXPECT_EQ(state.Engine[3].WordEnd, u"WordEnd of G");
  // The catalogue keeps no connection in the state after loading.
  EXPECT_FALSE(state.DatabaseConnection);
  // Reset so later tests on this thread start with an empty catalogue.
  state.EngineCount = 0;
}

TEST_F(OdbcPostgresTest, SortIsAlwaysAValueNeverQueryText) {
  AddRule(1, u"it's", 1, u"quoted");
  AddRule(2, u"it", 1, u"prefix");
  AddRule(3, u"x' OR '1'='1", 1, u"hostile");
  // The quote is bound as data: "it's" finds only its own rule and not the "it" rule, the OR
  // clause is never evaluated, and a '?' inside a value is not taken as a parameter mark.
  EXPECT_EQ(Engines(kRulesOfSort, u"it's"), std::vector<std::u16string>{u"quoted"});
  EXPECT_EQ(Engines(kRulesOfSort, u"x' OR '1'='1"), std::vector<std::u16string>{u"hostile"});
  EXPECT_TRUE(Engines(kRulesOfSort, u"' OR ''='").empty());
  EXPECT_TRUE(Engines(kRulesOfSort, u"?").empty());
}

TEST_F(OdbcPostgresTest, RuleById) {
  AddRule(5, u"news", 0, u"disabled five");
  AddRule(6, u"music", 1, u"six");
  // A disabled rule, of any Sort, is found by its ID.
  EXPECT_EQ(Engines(kRuleById, u"5"), std::vector<std::u16string>{u"disabled five"});
  // Without the cast, the text parameter still matches the integer column.
  EXPECT_EQ(Engines("SELECT * FROM Engine WHERE ID = ?", u"6"), std::vector<std::u16string>{u"six"});
  EXPECT_TRUE(Engines(kRuleById, u"-1").empty());
}

TEST_F(OdbcPostgresTest, NullColumnsReadAsEmptyText) {
  // URL is stored as '', and HeaderName and Remark are left NULL; the reads below show that both
  // kinds come back empty.
  Run("INSERT INTO Engine (ID, Sort, State, Engine, URL) VALUES (1, 'news', 1, 'A', '')");
  std::unique_ptr<RecordSet> rows = connection_->Query(kRulesOfSort, {u"news"});
  ASSERT_TRUE(rows->Next());
  EXPECT_EQ(rows->Field("Engine"), u"A");
  EXPECT_EQ(rows->Field("URL"), u"");         // empty
  EXPECT_EQ(rows->Field("HeaderName"), u"");  // NULL
  EXPECT_EQ(rows->Field("Remark"), u"");      // NULL, in a column the system ignores
  EXPECT_FALSE(rows->Next());
}

TEST_F(OdbcPostgresTest, ChineseTextRoundTrips) {
  // Long enough to come in several pieces, with pairs of surrogates on every
  // possible piece boundary.
  std::u16string long_text;
  while (long_text.size() < 9000) long_text += u"中文搜索😀a";
  const std::u16string texts[] = {u"新浪", u"<div class=\"结果\">\r\n", u"😀", long_text};
  int id = 0;
  for (const std::u16string& text : texts) {
    ++id;
    // Each text gets its own Sort so it can be fetched alone, and CycBorder checks a second column
    // holding the same text with a suffix.
    Run("INSERT INTO Engine (ID, Sort, State, Engine, CycBorder) "
        "VALUES (CAST(? AS INTEGER), ?, 1, ?, ?)",
        {DecimalText(id), u"分类" + DecimalText(id), text, text + u"边界"});
  }
  // In the query text as well as in parameters.
  Run("INSERT INTO Engine (ID, Sort, State, Engine) VALUES (100, '新闻', 1, '百度')");
  EXPECT_EQ(Engines(kRulesOfSort, u"新闻"), std::vector<std::u16string>{u"百度"});
  id = 0;
  for (const std::u16string& text : texts) {
    ++id;
    std::unique_ptr<RecordSet> rows = connection_->Query(kRulesOfSort, {u"分类" + DecimalText(id)});
    ASSERT_TRUE(rows->Next());
    EXPECT_EQ(rows->Field("Engine"), text);
    EXPECT_EQ(rows->Field("CycBorder"), text + u"边界");
  }
}

TEST_F(OdbcPostgresTest, ColumnsAreFoundWithoutRegardToCase) {
  AddRule(1, u"news", 1, u"A");
  std::unique_ptr<RecordSet> rows = connection_->Query(kRulesOfSort, {u"news"});
  ASSERT_TRUE(rows->Next());
  // PostgreSQL folded the name to lower case, yet every spelling finds the same column.
  for (const char* name : {"URLStart", "urlstart", "URLSTART", "UrlStart"}) {
    EXPECT_EQ(rows->Field(name), u"URLStart of A") << name;
  }
  // An unknown column raises a database error that names it.
  Error missing = ErrorOf([&] { rows->Field("URLBegin"); });
  EXPECT_EQ(missing.number(), kDatabaseError);
  EXPECT_NE(missing.description().find("URLBegin"), std::string::npos);
}

TEST_F(OdbcPostgresTest, RowsLeftUnreadAndRecordSetsOutlivingTheirConnection) {
  for (int id = 1; id <= 4; ++id) AddRule(id, u"news", 1, u"E" + DecimalText(id));
  {
    std::unique_ptr<RecordSet> rows = connection_->Query(kRulesOfSort, {u"news"});
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(rows->Next());
  }  // closed with a row unread
  // Leaving rows unread does not block the next query on the same connection.
  EXPECT_EQ(Engines(kRulesOfSort, u"news").size(), 4u);

  std::unique_ptr<RecordSet> rows = connection_->Query(kRulesOfSort, {u"news"});
  // The record set outlives the connection it came from and still returns its first row, ID 1.
  connection_.reset();
  ASSERT_TRUE(rows->Next());
  EXPECT_EQ(rows->Field("Engine"), u"E1");
}

TEST_F(OdbcPostgresTest, FailedQueryNamesTheCause) {
  Error error = ErrorOf([&] { connection_->Query("SELECT * FROM NoSuchTable", {}); });
  EXPECT_EQ(error.number(), kDatabaseError);
  // The server's own message comes through, naming the table in the lower case it folded to.
  EXPECT_NE(error.description().find("nosuchtable"), std::string::npos) << error.description();
  // The connection is still usable.
  AddRule(1, u"news", 1, u"A");
  EXPECT_EQ(Engines(kRulesOfSort, u"news").size(), 1u);
}

TEST_F(OdbcPostgresTest, LoginRefusedWithAClearErrorWithoutThePassword) {
  // The second password is the real one plus "x", so the checks at the end would catch the real
  // password leaking through as a prefix.
  for (const std::u16string& password : {std::u16string(u"Wr0ng;pass}word"), server_->password + u"x"}) {
    DatabaseSettings settings = database_->settings();
    settings.password = password;
    Error error = ErrorOf([&] { OpenDatabase(settings); });
    const std::string& text = error.description();
    EXPECT_EQ(error.number(), kDatabaseError);
    // The description names the data source and the cause.
    EXPECT_NE(text.find("data source \"" + Utf16ToUtf8(server_->data_source) + "\": login failed"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find(Utf16ToUtf8(password)), std::string::npos) << text;
    EXPECT_EQ(text.find(Utf16ToUtf8(server_->password)), std::string::npos) << text;
  }
}

TEST_F(OdbcPostgresTest, MissingDatabaseAndDataSourceAreNamed) {
  DatabaseSettings settings = database_->settings();
  settings.database = u"no_such_database";
  EXPECT_NE(ErrorOf([&] { OpenDatabase(settings); }).description().find(": database missing"),
            std::string::npos);
  settings = database_->settings();
  // The "odbc:" prefix selects a data source by name, and the message quotes that name without the
  // prefix.
  settings.server = u"odbc:no_such_source";
  EXPECT_NE(ErrorOf([&] { OpenDatabase(settings); })
                .description()
                .find("data source \"no_such_source\": driver or data source missing"),
            std::string::npos);
}

// A port on 127.0.0.1 that nothing listens on (bound while the object lives,
// so no other test's server can be given it), and one whose listener never
// answers.
class LocalPort {
 public:
  // Port 0 lets the kernel pick a free port, which getsockname then reads back. Without listen,
  // connections to it are refused; with listen, the kernel completes each connection but nothing
  // answers, so a login waits until its timeout.
  explicit LocalPort(bool listening) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (listening) listen(fd_, 8);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  // Closing the socket frees the port only when the test is done with it.
  ~LocalPort() { Close(); }
  int port() const { return port_; }

 private:
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
  int port_ = 0;
};

// The data source of the test server, pointed at another port.
std::u16string AtPort(const varnex_test::PostgresServer& server, int port) {
  // The PORT attribute is appended after the data source's own attributes, so the login goes to
  // the given port instead of the server's.
  return DataSourceConnectionString(server.data_source, server.Settings()) +
         OdbcAttribute(u"PORT", DecimalText(port));
}

TEST_F(OdbcPostgresTest, ServerDownFailsAtOnce) {
  LocalPort closed(false);
  auto started = steady_clock::now();
  Error error = ErrorOf([&] {
    // A refused connection fails without waiting out the login timeout, which the ten-second bound
    // checks.
    ConnectOdbc(AtPort(*server_, closed.port()), "the stopped server", server_->password,
                kLoginTimeoutSeconds);
  });
  EXPECT_LT(steady_clock::now() - started, seconds(10));
  EXPECT_NE(error.description().find("the stopped server: connection refused"), std::string::npos)
      << error.description();
}

TEST_F(OdbcPostgresTest, SilentServerTimesOut) {
  LocalPort silent(true);
  auto started = steady_clock::now();
  Error error = ErrorOf([&] {
    // A two-second login timeout, so the elapsed time must fall between the bounds below.
    ConnectOdbc(AtPort(*server_, silent.port()), "the silent server", server_->password, 2);
  });
  auto took = steady_clock::now() - started;
  EXPECT_GE(took, seconds(1));
  EXPECT_LT(took, seconds(20));
  EXPECT_NE(error.description().find("the silent server: timed out"), std::string::npos)
      << error.description();
}

TEST_F(OdbcPostgresTest, SilentServerCostsOneLoginWaitPerInterval) {
  LocalPort silent(true);
  steady_clock::time_point now{};
  // The clock is injected, so time advances only by the steps the loop takes, and failures are
  // remembered for 5 seconds.
  OpenFailureMemory memory(seconds(5), [&] { return now; });
  int waits = 0;
  // Counts the logins actually attempted, each waiting its one-second timeout.
  auto login = [&](const DatabaseSettings&) {
    ++waits;
    return ConnectOdbc(AtPort(*server_, silent.port()), "the silent server", server_->password, 1);
  };
  int remembered = 0;
  for (int search = 0; search < 30; ++search) {
    Error error = ErrorOf([&] { memory.Open(database_->settings(), login); });
    const std::string& text = error.description();
    EXPECT_NE(text.find("the silent server: timed out"), std::string::npos) << text;
    EXPECT_EQ(text.find(Utf16ToUtf8(server_->password)), std::string::npos) << text;
    if (text.rfind("database unreachable (remembered for 5 s): cannot open", 0) == 0) ++remembered;
    now += std::chrono::milliseconds(500);  // 30 searches in 15 s: three intervals
  }
  // 30 searches at 0.5 s cover 15 s, three 5-second intervals, so only three logins really wait;
  // the other 27 get the remembered failure, which still names the cause and still hides the
  // password.
  EXPECT_EQ(waits, 3);
  EXPECT_EQ(remembered, 27);
}

// The catalogue reads rules as a search does, opening and closing the
// database each time; unixODBC's pool (the test server's odbcinst.ini turns
// it on) makes that one login, counted in the server's log.
class OdbcPoolingTest : public OdbcPostgresTest {
 protected:
  void SetUp() override {
    OdbcPostgresTest::SetUp();
    // Stops when the base SetUp skipped or failed, since there is then no server or database to
    // use.
    if (IsSkipped() || HasFatalFailure()) return;
    if (varnex_test::Logins(*server_, database_->name()) < 0) {
      GTEST_SKIP() << "the test server does not log its logins (VARNEX_POSTGRES_LOG)";
    }
    AddRule(1, u"news", 1, u"A");
    AddRule(2, u"news", 1, u"B");
    // Keeping the database closed makes each catalogue read open and close its own connection, as
    // a search does.
    CatalogueOnThisDatabase().KeepDatabaseOpen = false;
  }

  std::vector<std::u16string> CatalogueRead() {
    varnex::ModuleState& state = varnex::State();
    // Cleared before and after, so each read starts empty and leaves nothing behind.
    state.EngineCount = 0;
    varnex::LoadEngines(u"news");
    std::vector<std::u16string> engines;
    for (int slot = 1; slot <= state.EngineCount; ++slot) engines.push_back(state.Engine[slot].Engine);
    state.EngineCount = 0;
    return engines;
  }

  int Logins() { return varnex_test::Logins(*server_, database_->name()); }

  // The server process of each open connection to the database but ours.
  std::set<std::u16string> OtherSessions() {
    // Sessions on this database other than this test's own connection, taken from
    // pg_stat_activity.
    std::set<std::u16string> pids;
    std::unique_ptr<RecordSet> rows = connection_->Query(
        "SELECT CAST(pid AS text) AS pid FROM pg_stat_activity "
        "WHERE datname = current_database() AND pid <> pg_backend_pid()",
        {});
    while (rows->Next()) pids.insert(rows->Field("pid"));
    return pids;
  }
};

TEST_F(OdbcPoolingTest, CatalogueReadsLogInOnce) {
  const int before = Logins();
  for (int search = 0; search < 50; ++search) {
    ASSERT_EQ(CatalogueRead(), (std::vector<std::u16string>{u"A", u"B"})) << search;
    EXPECT_FALSE(varnex::State().DatabaseConnection);
  }
  // Fifty open-and-close reads cost one login because the pool hands the same connection back each
  // time.
  EXPECT_EQ(Logins() - before, 1);
  EXPECT_EQ(OtherSessions().size(), 1u) << "the pooled connection waits for the next search";
}

TEST_F(OdbcPoolingTest, ConnectionsOpenAtOnceAreNeverShared) {
  // The first read leaves one connection in the pool.
  CatalogueRead();
  const int before = Logins();
  auto pid = [](DatabaseConnection& connection) {
    std::unique_ptr<RecordSet> rows =
        connection.Query("SELECT CAST(pg_backend_pid() AS text) AS pid", {});
    rows->Next();
    return rows->Field("pid");
  };
  std::unique_ptr<DatabaseConnection> first = OpenDatabase(database_->settings());
  std::unique_ptr<DatabaseConnection> second = OpenDatabase(database_->settings());
  std::u16string from_thread;
  std::thread([&] {
    std::unique_ptr<DatabaseConnection> third = OpenDatabase(database_->settings());
    from_thread = pid(*third);
  }).join();
  std::set<std::u16string> pids = {pid(*first), pid(*second), from_thread};
  // Three connections open at the same time, one of them on another thread, each get a backend of
  // their own.
  EXPECT_EQ(pids.size(), 3u);
  EXPECT_EQ(Logins() - before, 2) << "the pooled connection serves one of them";
}

TEST_F(OdbcPoolingTest, ConnectionDroppedWhilePooledIsReplaced) {
  CatalogueRead();
  std::set<std::u16string> pooled = OtherSessions();
  ASSERT_EQ(pooled.size(), 1u);
  // Ends the pooled backend behind the pool's back.
  Run("SELECT pg_terminate_backend(CAST(? AS integer))", {*pooled.begin()});
  const int before = Logins();
  EXPECT_EQ(CatalogueRead(), (std::vector<std::u16string>{u"A", u"B"}));
  // The next read needs one new login to replace the dead connection, and the read after it reuses
  // the replacement without logging in again.
  EXPECT_EQ(Logins() - before, 1);
  EXPECT_EQ(CatalogueRead(), (std::vector<std::u16string>{u"A", u"B"}));
  EXPECT_EQ(Logins() - before, 1);
}

}  // namespace
}  // namespace platform
