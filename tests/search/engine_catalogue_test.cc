/*
 * Tests LoadEngines, which reads the enabled rules of one sort from the rule database into slots
 * 1..EngineCount of the module state. The fixture points the connection settings at a new SQLite
 * file in a temporary directory, and LoadedEngines zeroes the count before each load and returns
 * the engine names in slot order. The tests cover which rules are chosen and in what order, the
 * columns copied, rereading a catalogue changed between searches, one SQLite handle per thread,
 * and the errors for a missing file, table or data source, after which the count stays 0 and no
 * connection is left open.
 */
#include "search/engine_catalogue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform/database.h"
#include "platform/error.h"
#include "platform/text.h"
#include "state/module_state.h"
#include "tests/support/rule_database.h"
#include "tests/support/temp_dir.h"

namespace varnex {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using varnex_test::RuleDatabase;
using varnex_test::RuleRow;

class EngineCatalogueTest : public ::testing::Test {
 protected:
  EngineCatalogueTest() : rules_(dir_.Join("rules.db")) {
    ModuleState& state = State();
    state.ServerName = u"sqlite";
    state.DBUsername = u"";
    state.DBPassword = u"";
    // ServerName selects SQLite and DBName is the file path; no user or password is set.
    state.DBName = platform::Utf8ToUtf16(rules_.path());
    state.EngineCount = 0;
  }

  static RuleRow Rule(int64_t id, std::string sort, int64_t enabled = 1) {
    RuleRow rule;
    rule.ID = id;
    rule.Sort = std::move(sort);
    // Only State 1 counts as enabled: rows with 0 and 2 are skipped in the test below.
    rule.State = enabled;
    rule.Engine = "engine " + std::to_string(id);
    rule.URL = "http://127.0.0.1/" + std::to_string(id) + "?q=[keyword]";
    rule.Charset = "utf-8";
    return rule;
  }

  // The names come from slots 1..EngineCount only; slots above the count are not read.
  std::vector<std::u16string> LoadedEngines(const std::u16string& sort) {
    State().EngineCount = 0;
    LoadEngines(sort);
    std::vector<std::u16string> names;
    for (int32_t slot = 1; slot <= State().EngineCount; ++slot) {
      names.push_back(State().Engine[slot].Engine);
    }
    return names;
  }

  varnex_test::TempDir dir_;
  RuleDatabase rules_;
};

TEST_F(EngineCatalogueTest, LoadsAtMostThreeEnabledRulesByAscendingId) {
  // Enabled news rules 7, 3, 9, 5 come back by id as 3, 5, 7; rule 9 is cut by the limit of three
  // although it was added before 5.
  for (int64_t id : {7, 3, 9, 5}) rules_.Add(Rule(id, "news"));
  rules_.Add(Rule(1, "news", 0));
  rules_.Add(Rule(2, "news", 2));
  rules_.Add(Rule(4, "music"));
  EXPECT_THAT(LoadedEngines(u"news"),
              ::testing::ElementsAre(u"engine 3", u"engine 5", u"engine 7"));
  EXPECT_THAT(LoadedEngines(u"music"), ::testing::ElementsAre(u"engine 4"));
  EXPECT_THAT(LoadedEngines(u"sport"), ::testing::IsEmpty());
  EXPECT_FALSE(State().DatabaseConnection) << "the connection is closed after loading";
}

TEST_F(EngineCatalogueTest, SortIsAParameter) {
  rules_.Add(Rule(1, "it's"));
  rules_.Add(Rule(2, "news"));
  EXPECT_THAT(LoadedEngines(u"it's"), ::testing::ElementsAre(u"engine 1"));
  // The sort is bound as a parameter, so the apostrophe matches literally and a quoted OR clause
  // matches no row instead of every row.
  EXPECT_THAT(LoadedEngines(u"x' OR '1'='1"), ::testing::IsEmpty());
}

TEST_F(EngineCatalogueTest, ReadsAllFifteenColumnsWithNullAsEmpty) {
  RuleRow rule = Rule(1, "news");
  rule.HeaderValue = "http://referer/";
  rule.ZeroHTML = "没有";
  rule.CycBorder = "<li>\r\n";
  rule.URLStart = "a", rule.URLEnd = "b", rule.TitleStart = "c", rule.TitleEnd = "d";
  rule.ContentStart = "e", rule.ContentEnd = "f", rule.WordStart = "g", rule.WordEnd = "h";
  // A NULL column reads back as an empty string; the CR LF in CycBorder and the non-ASCII ZeroHTML
  // are kept as stored.
  rule.null_columns = {"HeaderName"};
  rules_.Add(rule);
  ASSERT_EQ(LoadedEngines(u"news").size(), 1u);
  const EngineRecord& record = State().Engine[1];
  EXPECT_EQ(record.URL, u"http://127.0.0.1/1?q=[keyword]");
  EXPECT_EQ(record.Charset, u"utf-8");
  EXPECT_EQ(record.HeaderName, u"");
  EXPECT_EQ(record.HeaderValue, u"http://referer/");
  EXPECT_EQ(record.ZeroHTML, u"没有");
  EXPECT_EQ(record.CycBorder, u"<li>\r\n");
  EXPECT_EQ(record.URLStart + record.URLEnd + record.TitleStart + record.TitleEnd +
                record.ContentStart + record.ContentEnd + record.WordStart + record.WordEnd,
            u"abcdefgh");
}

TEST_F(EngineCatalogueTest, SlotsAboveTheCountKeepTheirEarlierRule) {
  for (int64_t id : {1, 2, 3}) rules_.Add(Rule(id, "news"));
  for (int64_t id : {4, 5}) rules_.Add(Rule(id, "music"));
  // Three news rules fill slots 1..3; the music load below sets only slots 1 and 2, and slot 3
  // keeps engine 3 beyond the new count.
  LoadedEngines(u"news");
  EXPECT_THAT(LoadedEngines(u"music"), ::testing::ElementsAre(u"engine 4", u"engine 5"));
  EXPECT_EQ(State().Engine[3].Engine, u"engine 3");
}

TEST_F(EngineCatalogueTest, ColumnNamesAreMatchedWithoutRegardToCase) {
  varnex_test::TempDir other;
  RuleDatabase lower(other.Join("lower.db"));
  // The table is recreated with lower-case table and column names, and the loader still finds the
  // engine and its charset.
  lower.Execute("DROP TABLE Engine", {});
  std::string sql = "CREATE TABLE engine (id INTEGER, sort TEXT, state INTEGER";
  for (const std::string& column : varnex_test::RuleColumns()) {
    sql += ", " + platform::AsciiLower(column) + " TEXT";
  }
  lower.Execute(sql + ")", {});
  lower.Execute("INSERT INTO engine (id, sort, state, engine, charset) VALUES (1, 'news', 1, 'x', 'big5')",
                {});
  State().DBName = platform::Utf8ToUtf16(lower.path());
  EXPECT_THAT(LoadedEngines(u"news"), ::testing::ElementsAre(u"x"));
  EXPECT_EQ(State().Engine[1].Charset, u"big5");
}

TEST_F(EngineCatalogueTest, MissingFileIsAnErrorNamingItAndIsNotCreated) {
  std::string missing = dir_.Join("no-such.db");
  State().DBName = platform::Utf8ToUtf16(missing);
  State().DBPassword = u"secret-password";
  try {
    LoadEngines(u"news");
    FAIL() << "no error";
  } catch (const platform::Error& error) {
    EXPECT_EQ(error.number(), platform::kDatabaseError);
    EXPECT_THAT(error.description(), HasSubstr(missing));
    EXPECT_THAT(error.description(), Not(HasSubstr("secret-password")));
  }
  // Opening for a load does not create the missing file.
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_EQ(State().EngineCount, 0);
  EXPECT_FALSE(State().DatabaseConnection);
}

// The thread keeps the rules it read while the catalogue's files stay as
// they were; each change, even one of the same size a moment after the
// last, is read at the next search.
TEST_F(EngineCatalogueTest, AChangedCatalogueIsReadAtTheNextSearch) {
  rules_.Add(Rule(1, "news"));
  // Old enough that its time stamps tell it from the next change.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  using Names = std::vector<std::u16string>;
  EXPECT_EQ(LoadedEngines(u"news"), Names{u"engine 1"});
  EXPECT_EQ(LoadedEngines(u"news"), Names{u"engine 1"});
  EXPECT_EQ(LoadedEngines(u"web"), Names{});
  for (const char* name : {"first!!", "second!", "third!!"}) {
    rules_.Execute("UPDATE Engine SET Engine = ? WHERE ID = 1", {{true, name}});
    EXPECT_EQ(LoadedEngines(u"news"), Names{platform::Utf8ToUtf16(name)});
  }
  rules_.Add(Rule(2, "web"));
  EXPECT_EQ(LoadedEngines(u"web"), Names{u"engine 2"});
}

TEST_F(EngineCatalogueTest, DatabaseErrorsReachTheCaller) {
  struct Case {
    const char* name;
    std::function<void(RuleDatabase&)> prepare;
    const char* expected;
  };
  const Case cases[] = {
      {"no table", [](RuleDatabase& db) { db.Execute("DROP TABLE Engine", {}); },
       "no such table"},
      {"not a database",
       [](RuleDatabase& db) {
         // The file's content is replaced by plain text, so opening it fails with the driver's
         // "not a database".
         FILE* file = std::fopen(db.path().c_str(), "w");
         std::fputs("this is not a database, just some text that is long enough", file);
         std::fclose(file);
       },
       "not a database"},
      {"empty database setting", [](RuleDatabase&) { State().DBName = u""; },
       "no SQLite database file"},
  };
  for (const Case& c : cases) {
    varnex_test::TempDir fresh;
    RuleDatabase database(fresh.Join("rules.db"));
    database.Add(Rule(1, "news"));
    State().DBName = platform::Utf8ToUtf16(database.path());
    c.prepare(database);
    State().EngineCount = 0;
    try {
      LoadEngines(u"news");
      ADD_FAILURE() << c.name << ": no error";
    } catch (const platform::Error& error) {
      EXPECT_EQ(error.number(), platform::kDatabaseError) << c.name;
      EXPECT_THAT(error.description(), HasSubstr(c.expected)) << c.name;
    }
    EXPECT_EQ(State().EngineCount, 0) << c.name;
    EXPECT_FALSE(State().DatabaseConnection) << c.name;
  }
}

TEST_F(EngineCatalogueTest, OpenEngineDatabaseRaisesNothingAndKeepsTheCause) {
  std::string missing = dir_.Join("gone.db");
  // OpenEngineDatabase keeps the failure instead of raising it; EngineDatabase raises it later
  // with the path in its description.
  OpenEngineDatabase(u"sqlite", u"", u"", platform::Utf8ToUtf16(missing));
  EXPECT_FALSE(State().DatabaseConnection);
  try {
    EngineDatabase();
    FAIL() << "no error";
  } catch (const platform::Error& error) {
    EXPECT_THAT(error.description(), HasSubstr(missing));
  }
  OpenEngineDatabase(u"sqlite", u"", u"", platform::Utf8ToUtf16(rules_.path()));
  EXPECT_TRUE(State().DatabaseConnection);
  CloseEngineDatabase();
  EXPECT_FALSE(State().DatabaseConnection);
}

// How many of this process's open files are `path`.
int OpenHandles(const std::string& path) {
  int count = 0;
  std::error_code error;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    std::error_code unreadable;
    if (std::filesystem::read_symlink(fd.path(), unreadable) == path) ++count;
  }
  return count;
}

TEST_F(EngineCatalogueTest, OneSqliteHandlePerThread) {
  rules_.Add(Rule(1, "news"));
  const platform::DatabaseSettings settings{u"sqlite", u"", u"", platform::Utf8ToUtf16(rules_.path())};
  const std::string path = std::filesystem::canonical(rules_.path()).string();
  for (int search = 0; search < 5; ++search) {
    EXPECT_THAT(LoadedEngines(u"news"), ::testing::ElementsAre(u"engine 1"));
  }
  // Five searches and two more connections on this thread all leave exactly one open handle on the
  // file.
  auto first = platform::OpenDatabase(settings);
  auto second = platform::OpenDatabase(settings);
  EXPECT_EQ(OpenHandles(path), 1) << "searches and connections of one thread share its handle";
  std::thread([&] {
    // The query and Next make the other thread read the file, so its handle is open when counted.
    platform::OpenDatabase(settings)->Query("SELECT * FROM Engine", {})->Next();
    EXPECT_EQ(OpenHandles(path), 2) << "another thread has one of its own";
  }).join();
  EXPECT_EQ(OpenHandles(path), 1) << "a thread's handle goes with the thread";
  // The first connection still reads after the other thread's handle has gone.
  EXPECT_TRUE(first->Query("SELECT * FROM Engine", {})->Next());
}

TEST_F(EngineCatalogueTest, CatalogueReplacedOrRewrittenIsSeenAtTheNextSearch) {
  rules_.Add(Rule(1, "news"));
  EXPECT_THAT(LoadedEngines(u"news"), ::testing::ElementsAre(u"engine 1"));
  {
    RuleDatabase replacement(dir_.Join("new.db"));
    replacement.Add(Rule(2, "news"));
  }
  // Renaming puts another database at the same path; the next load sees engine 2 from it, not
  // engine 1 from the old file.
  std::filesystem::rename(dir_.Join("new.db"), rules_.path());
  EXPECT_THAT(LoadedEngines(u"news"), ::testing::ElementsAre(u"engine 2"));

  rules_.Add(Rule(3, "news"));  // into the file now at that path
  EXPECT_THAT(LoadedEngines(u"news"), ::testing::ElementsAre(u"engine 2", u"engine 3"));

  // Once the file is gone the next load raises.
  std::filesystem::remove(rules_.path());
  EXPECT_THROW(LoadedEngines(u"news"), platform::Error);
}

TEST_F(EngineCatalogueTest, FailedOpenIsRememberedAndNamedInEverySearchError) {
  // Clears remembered failures before and after, so no earlier test's failure shapes these errors
  // and this test's failure does not reach later tests.
  platform::ForgetFailedOpens();
  ModuleState& state = State();
  state.ServerName = u"odbc:varnex_no_such_source";
  state.DBPassword = u"secret-password";
  std::string first;
  for (int search = 0; search < 4; ++search) {
    try {
      State().EngineCount = 0;
      LoadEngines(u"news");
      ADD_FAILURE() << "no error";
    } catch (const platform::Error& error) {
      EXPECT_EQ(error.number(), platform::kDatabaseError);
      EXPECT_THAT(error.description(), HasSubstr("driver or data source missing"));
      EXPECT_THAT(error.description(), Not(HasSubstr("secret-password")));
      if (search == 0) {
        first = error.description();
        EXPECT_THAT(first, Not(HasSubstr("remembered")));
      } else {
        // Each later search within the remembered time repeats the first description with this
        // prefix instead of naming a new failure; the password appears in none of them.
        EXPECT_EQ(error.description(), "database unreachable (remembered for 5 s): " + first);
      }
    }
    EXPECT_EQ(state.EngineCount, 0);
    EXPECT_FALSE(state.DatabaseConnection);
  }
  platform::ForgetFailedOpens();
}

}  // namespace
}  // namespace varnex
