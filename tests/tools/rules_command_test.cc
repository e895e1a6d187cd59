// varnex rules, run as the program, on a SQLite catalogue made by varnex init
// and on a table Engine in the PostgreSQL test server (through ODBC): the
// same commands give the same rules on both.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/database.h"
#include "platform/text.h"
#include "tests/support/postgres_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/varnex_program.h"

namespace {

using Outcome = varnex_test::ProgramOutcome;

// The markers of a rule, as `varnex rules suggest` writes them.
constexpr char kMarkers[] =
    R"({"ZeroHTML":"No results","CycBorder":"<li class=\"hit\">","URLStart":"<a href=\"","URLEnd":"\">",)"
    R"("TitleStart":"\">","TitleEnd":"</a>","ContentStart":"<p>","ContentEnd":"</p>","WordStart":"","WordEnd":""})";

class RulesCommandTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!GetParam()) {
      // Init runs without the database arguments (with_database is false) because database_ is
      // still empty here; the catalogue file is made inside folder_, so each test gets a fresh
      // one.
      ASSERT_EQ(Run({"init", "--db", folder_.Join("rules.db")}, false).status, 0);
      database_ = {"--db", folder_.Join("rules.db")};
      return;
    }
    // With no reachable server the case fails when a server is required and is skipped otherwise;
    // either way SetUp returns before scratch_ and database_ are set, so the test body never runs.
    server_ = varnex_test::FindPostgresServer();
    if (!server_) {
      if (varnex_test::PostgresServerRequired()) FAIL() << varnex_test::kNoPostgresServer;
      GTEST_SKIP() << varnex_test::kNoPostgresServer;
    }
    scratch_ = std::make_unique<varnex_test::ScratchDatabase>(*server_);
    // VARNEX_SOURCE_DIR is a build-time macro naming the source tree; the whole example SQL file
    // is read into one string.
    std::ifstream table(std::string(VARNEX_SOURCE_DIR) + "/examples/engine-postgresql.sql");
    std::string sql((std::istreambuf_iterator<char>(table)), {});
    auto connection = platform::OpenDatabase(scratch_->settings());
    // The file's two statements, one at a time.
    const size_t split = sql.find(";\n");
    connection->Query(sql.substr(0, split), {})->Next();
    connection->Query(sql.substr(split + 2), {})->Next();
    // The password goes to the program through the environment rather than its arguments; setenv's
    // last argument 1 overwrites any value left in the process, and the server fields are UTF-16,
    // so each is converted to UTF-8 first.
    setenv("VARNEX_DB_PASSWORD", platform::Utf16ToUtf8(server_->password).c_str(), 1);
    database_ = {"--server",   "odbc:" + platform::Utf16ToUtf8(server_->data_source),
                 "--user",     platform::Utf16ToUtf8(server_->user),
                 "--database", platform::Utf16ToUtf8(scratch_->name())};
  }
  // The variable is removed after every test, so a PostgreSQL run leaves nothing set for the
  // SQLite runs that share the process.
  void TearDown() override { unsetenv("VARNEX_DB_PASSWORD"); }

  // The database arguments go right after the first element, the command name; for example
  // {"rules", "list"} on SQLite becomes {"rules", "--db", <folder>/rules.db, "list"}. args must
  // therefore hold at least one element when with_database is true.
  Outcome Run(std::vector<std::string> args, bool with_database = true) {
    if (with_database) args.insert(args.begin() + 1, database_.begin(), database_.end());
    return varnex_test::RunVarnex(std::move(args), folder_);
  }

  // Binary mode writes the bytes of text unchanged, with no newline translation, so an exported
  // file reads back exactly as the program wrote it.
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = folder_.Join(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // folder_ is made afresh for each test; server_ and scratch_ are set only in the PostgreSQL
  // runs, and database_ holds the arguments Run inserts.
  varnex_test::TempDir folder_;
  std::optional<varnex_test::PostgresServer> server_;
  std::unique_ptr<varnex_test::ScratchDatabase> scratch_;
  std::vector<std::string> database_;
};

TEST_P(RulesCommandTest, AddsListsChangesExportsAndImports) {
  const std::string markers = Write("markers.json", kMarkers);
  // No rule exists yet, so this one gets ID 1; a rule added without --id starts disabled, as the
  // expected output says.
  Outcome added = Run({"rules", "add", "--from", markers, "Sort", "web", "Engine", "Alpha", "URL",
                       "http://a.example/?q=[keyword]", "Charset", "utf-8"});
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.out, "added rule 1 (disabled; varnex rules enable 1 turns it on)\n");
  // Text that looks like SQL is stored as it is.
  const std::string odd = "x'); DROP TABLE Engine; --";
  // An explicit --id 7, a quote in Sort and SQL-like text in Engine; the list below expects both
  // texts back unchanged on both backends.
  ASSERT_EQ(Run({"rules", "add", "--id", "7", "--from", markers, "Sort", "o'neil", "Engine", odd,
                 "URL", "http://b.example/s?[keyword]", "Charset", "big5", "HeaderName", "Referer",
                 "HeaderValue", "http://b.example/"})
                .status,
            0);
  ASSERT_EQ(Run({"rules", "enable", "1"}).status, 0);

  Outcome list = Run({"rules", "list"});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out,
            "ID\tState\tSort\tEngine\tURL\n"
            "1\tenabled\tweb\tAlpha\thttp://a.example/?q=[keyword]\n"
            "7\tdisabled\to'neil\t" +
                odd + "\thttp://b.example/s?[keyword]\n");

  // Only TitleEnd changes; show prints the rule as JSON indented by two spaces, one column per
  // line, and State stays 0 because rule 7 was never enabled.
  ASSERT_EQ(Run({"rules", "set", "7", "TitleEnd", "</a></h3>"}).status, 0);
  Outcome shown = Run({"rules", "show", "7"});
  EXPECT_EQ(shown.status, 0);
  EXPECT_NE(shown.out.find("  \"TitleEnd\": \"</a></h3>\",\n"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("  \"State\": 0,\n"), std::string::npos) << shown.out;

  // Export, then the same rules come back in by import.
  Outcome exported = Run({"rules", "export"});
  ASSERT_EQ(exported.status, 0);
  // Export writes one compact JSON object per line, so two rules give exactly two newlines; the
  // first line is rule 1 with State 1, as it was enabled.
  EXPECT_EQ(std::count(exported.out.begin(), exported.out.end(), '\n'), 2);
  EXPECT_TRUE(exported.out.starts_with(R"({"ID":1,"Sort":"web","State":1,"Engine":"Alpha",)"))
      << exported.out;
  const std::string file = Write("rules.jsonl", exported.out);
  // With rule 1 removed, the file holds one rule that is new (1) and one whose ID is taken (7).
  ASSERT_EQ(Run({"rules", "remove", "1"}).status, 0);
  Outcome refused = Run({"rules", "import", file});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("the ID 7 is in use already"), std::string::npos) << refused.err;
  EXPECT_EQ(Run({"rules", "show", "1"}).status, 1);  // nothing of the file came in
  // With --replace the same file gives 1 added and 1 replaced, and a second export must equal the
  // first byte for byte.
  Outcome imported = Run({"rules", "import", "--replace", file});
  EXPECT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(imported.out, "imported 2 rules: 1 added, 1 replaced\n");
  EXPECT_EQ(Run({"rules", "export"}).out, exported.out);
}

TEST_P(RulesCommandTest, RefusesRulesThatCouldNotWorkWithClearErrors) {
  const std::string markers = Write("markers.json", kMarkers);
  const std::vector<std::string> good = {
      "rules",   "add",  "--from", markers, "Sort", "web", "URL", "http://a.example/?q=[keyword]",
      "Charset", "utf-8"};
  // Each case appends one column and value to the good arguments. The URL, ZeroHTML, CycBorder and
  // Charset cases repeat a column already given on the command line or in the markers file, so
  // each expected error arises only if the appended value is the one checked.
  const struct {
    std::vector<std::string> change;
    std::string error;
  } cases[] = {
      {{"URL", "http://a.example/"}, "URL holds no [keyword]"},
      {{"Charset", "GBK"}, "Charset \"GBK\" is not one of utf-8, gb2312, big5, iso-8859-1"},
      {{"ZeroHTML", ""}, "ZeroHTML is empty"},
      {{"CycBorder", ""}, "CycBorder is empty"},
      {{"URLEnd", "href"}, "URLEnd \"href\" occurs inside URLStart \"<a href=\"\""},
      {{"WordStart", "<th>"}, "WordStart and WordEnd go together"},
      {{"HeaderName", "Referer"}, "HeaderName and HeaderValue go together"},
      {{"State", "on"}, "State must be a whole number"},
      {{"Colour", "red"}, "\"Colour\" is not a column of the table Engine"},
  };
  // Each bad add must exit with 1 and name its problem on stderr; the list check after the loop
  // shows that none of them stored a rule.
  for (const auto& c : cases) {
    std::vector<std::string> args = good;
    args.insert(args.end(), c.change.begin(), c.change.end());
    Outcome outcome = Run(args);
    EXPECT_EQ(outcome.status, 1) << c.error;
    EXPECT_NE(outcome.err.find(c.error), std::string::npos) << outcome.err;
  }
  EXPECT_EQ(Run({"rules", "list"}).out, "ID\tState\tSort\tEngine\tURL\n");

  // The good arguments now add rule 1, which the changes below try to break.
  ASSERT_EQ(Run(good).status, 0);
  const struct {
    std::vector<std::string> args;
    std::string error;
  } changes[] = {
      {{"rules", "set", "1", "Charset", "gbk"}, "Charset \"gbk\" is not one of"},
      {{"rules", "set", "1", "TitleEnd", "\">"}, "TitleEnd \"\">\" occurs inside TitleStart"},
      {{"rules", "set", "1", "ID", "2"}, "the ID of a rule is not changed"},
      {{"rules", "set", "2", "Sort", "web"}, "no engine rule has the ID 2"},
      {{"rules", "enable", "2"}, "no engine rule has the ID 2"},
      {{"rules", "remove", "2"}, "no engine rule has the ID 2"},
      {{"rules", "import", Write("bad.jsonl", "{\"Sort\":\"web\"}\n[1]\n")},
       "bad.jsonl:2: not a JSON object"},
      {{"rules", "frobnicate"}, "unknown rules action"},
  };
  for (const auto& c : changes) {
    Outcome outcome = Run(c.args);
    EXPECT_EQ(outcome.status, 1) << c.error;
    EXPECT_NE(outcome.err.find(c.error), std::string::npos) << outcome.err;
  }
  // The rule is as it was added.
  Outcome shown = Run({"rules", "show", "1"});
  EXPECT_NE(shown.out.find("\"Charset\": \"utf-8\""), std::string::npos);
  EXPECT_NE(shown.out.find("\"TitleEnd\": \"</a>\""), std::string::npos);
}

// suggest prints the marker columns as one JSON object, which add takes as
// it is; a page without repeated results gets no markers and exit 1.
TEST(RulesSuggestTest, PrintsMarkersThatAddTakes) {
  // No fixture here: suggest needs no database, and the add below puts --db after "rules" by hand.
  varnex_test::TempDir folder;
  const std::string page = std::string(VARNEX_SOURCE_DIR) + "/examples/engines/gamma-big5.html";
  Outcome suggested = varnex_test::RunVarnex(
      {"rules", "suggest", "--page", page, "--charset", "big5", "--keyword", "中國"}, folder);
  ASSERT_EQ(suggested.status, 0) << suggested.err;
  EXPECT_TRUE(suggested.out.starts_with("{\"ZeroHTML\":")) << suggested.out;
  // The markers come out as a single line of JSON on stdout, while the items found and the summary
  // go to stderr.
  EXPECT_EQ(std::count(suggested.out.begin(), suggested.out.end(), '\n'), 1);
  // Every marker column must appear as a key with a string value, so the printed object can be
  // used as the --from file of add.
  for (const char* column : {"CycBorder", "URLStart", "URLEnd", "TitleStart", "TitleEnd",
                             "ContentStart", "ContentEnd", "WordStart", "WordEnd"}) {
    EXPECT_NE(suggested.out.find(std::string("\"") + column + "\":\""), std::string::npos)
        << column;
  }
  EXPECT_NE(suggested.err.find("item 9: 中華人民共和國中央人民政府\n"), std::string::npos)
      << suggested.err;
  EXPECT_NE(suggested.err.find("9 items, 5 related keywords\n"), std::string::npos)
      << suggested.err;

  // The suggested markers are written to a file and given to add on a freshly initialised SQLite
  // catalogue; success shows that add accepts them without changes.
  const std::string markers = folder.Join("markers.json");
  std::ofstream(markers) << suggested.out;
  const std::string db = folder.Join("rules.db");
  ASSERT_EQ(varnex_test::RunVarnex({"init", "--db", db}, folder).status, 0);
  Outcome added =
      varnex_test::RunVarnex({"rules", "--db", db, "add", "--from", markers, "Sort", "web", "URL",
                              "http://g.example/?p=[keyword]", "Charset", "big5"},
                             folder);
  EXPECT_EQ(added.status, 0) << added.err;

  // A page with no repeated results gives exit status 1 and no markers.
  const std::string flat = folder.Join("flat.html");
  std::ofstream(flat) << "<html><body><p>Nothing here.</p></body></html>";
  Outcome none =
      varnex_test::RunVarnex({"rules", "suggest", "--page", flat, "--keyword", "tea"}, folder);
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("no working markers: "), std::string::npos) << none.err;
  // A page file that does not exist also gives exit status 1, with an error that it cannot be
  // read.
  Outcome missing = varnex_test::RunVarnex(
      {"rules", "suggest", "--page", folder.Join("nope.html"), "--keyword", "x"}, folder);
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("cannot read"), std::string::npos) << missing.err;
}

// Each test runs twice: false selects the SQLite catalogue and true the PostgreSQL server. The
// lambda names the runs, for example
// Backends/RulesCommandTest.AddsListsChangesExportsAndImports/Sqlite.
INSTANTIATE_TEST_SUITE_P(Backends, RulesCommandTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("PostgreSql") : std::string("Sqlite");
                         });

}  // namespace
