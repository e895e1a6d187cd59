// The same rules in SQLite and in PostgreSQL (through ODBC) make the same
// search: the same requests to the same local engines and byte-identical
// cache files. PostgreSQL is the server scripts/postgres-test-server started
// for this run; without one the test fails under CI or scripts/test and is
// skipped when run by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/automation.h"
#include "platform/database.h"
#include "platform/text.h"
#include "platform/utf16le.h"
#include "tests/support/local_engine.h"
#include "tests/support/postgres_server.h"
#include "tests/support/rule_database.h"
#include "tests/support/temp_dir.h"

namespace varnex {
namespace {

using namespace std::chrono_literals;
using platform::Utf16LeBytes;
using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;
using varnex_test::EncodePage;
using varnex_test::PageRule;
using varnex_test::ResultPage;
using varnex_test::RuleColumns;
using varnex_test::RuleRow;

// Every file under `root`, by its path relative to it, with its bytes.
std::map<std::string, std::string> FilesUnder(const std::filesystem::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files[std::filesystem::relative(entry.path(), root).string()] = bytes.str();
  }
  return files;
}

// Table Engine in PostgreSQL, as the SQLite one of RuleDatabase, with the
// names unquoted as a rule author writes them.
void CreateEngineTable(platform::DatabaseConnection& connection) {
  std::string sql = "CREATE TABLE Engine (ID integer PRIMARY KEY, Sort varchar(50), State integer";
  for (const std::string& column : RuleColumns()) sql += ", " + column + " text";
  connection.Query(sql + ", Remark text)", {})->Next();
}

void AddRule(platform::DatabaseConnection& connection, const RuleRow& rule) {
  const std::string* values[] = {&rule.Engine,     &rule.URL,          &rule.Charset,
                                 &rule.HeaderName, &rule.HeaderValue,  &rule.ZeroHTML,
                                 &rule.CycBorder,  &rule.URLStart,     &rule.URLEnd,
                                 &rule.TitleStart, &rule.TitleEnd,     &rule.ContentStart,
                                 &rule.ContentEnd, &rule.WordStart,    &rule.WordEnd};
  std::string sql = "INSERT INTO Engine (ID, Sort, State";
  std::string marks = "CAST(? AS INTEGER), ?, CAST(? AS INTEGER)";
  std::vector<std::u16string> bound = {Utf8ToUtf16(std::to_string(rule.ID)), Utf8ToUtf16(rule.Sort),
                                       Utf8ToUtf16(std::to_string(rule.State))};
  for (size_t i = 0; i < RuleColumns().size(); ++i) {
    sql += ", " + RuleColumns()[i];
    bool is_null = false;
    for (const std::string& name : rule.null_columns) is_null |= name == RuleColumns()[i];
    if (is_null) {
      marks += ", NULL";
    } else {
      marks += ", ?";
      bound.push_back(Utf8ToUtf16(*values[i]));
    }
  }
  connection.Query(sql + ") VALUES (" + marks + ")", bound)->Next();
}

TEST(PostgresCatalogueTest, SameRulesFromSqliteAndPostgresGiveTheSameCacheFiles) {
  std::optional<varnex_test::PostgresServer> server = varnex_test::FindPostgresServer();
  if (!server) {
    if (varnex_test::PostgresServerRequired()) FAIL() << varnex_test::kNoPostgresServer;
    GTEST_SKIP() << varnex_test::kNoPostgresServer;
  }
  varnex_test::ScratchDatabase postgres(*server);
  varnex_test::TempDir dir;
  varnex_test::RuleDatabase sqlite(dir.Join("rules.db"));

  // A answers at once, B later, C last, far enough apart that the items keep
  // one order in both searches even on a busy machine or in a sanitizer
  // build, where the first request of a process can take most of a second.
  varnex_test::LocalEngine engine;
  engine.Serve("/a", {.body = ResultPage({{"http://www.Example.com/A1", "新闻 <b>一</b>", "第一条"},
                                          {"http://news.example.com/Shared?a=1&amp;b=2", "共享", "来自A"}},
                                         {"中国新闻", "北京"})});
  engine.Serve("/b", {.body = EncodePage(ResultPage({{"http://b.example.com/1", "北京欢迎你", "乙一"},
                                                     {"http://news.example.com/Shared?a=1&amp;b=2",
                                                      "共享乙", "来自B"}},
                                                    {"北京", "上海"}),
                                         "gb2312"),
                      .delay = 1500ms});
  engine.Serve("/c", {.body = EncodePage(ResultPage({{"http://c.example.com/x", "臺灣", "繁體中文"}}), "big5"),
                      .delay = 3000ms});

  std::vector<RuleRow> rules = {
      PageRule(3, "新闻's", "C", engine.Url("/c?q=[keyword]"), "big5"),
      PageRule(1, "新闻's", "A 引擎", engine.Url("/a?q=[keyword]&x=1"), "utf-8"),
      PageRule(2, "新闻's", "B", engine.Url("/b?q=[keyword]"), "gb2312"),
      PageRule(4, "新闻's", "never asked", engine.Url("/d?q=[keyword]"), "utf-8"),
      PageRule(0, "新闻's", "disabled", engine.Url("/e?q=[keyword]"), "utf-8"),
      PageRule(5, "other", "other sort", engine.Url("/f?q=[keyword]"), "utf-8"),
  };
  rules[1].HeaderName = "X-Rule";
  rules[1].HeaderValue = "rule-1";
  rules[2].null_columns = {"HeaderName", "HeaderValue"};  // so the default user agent goes
  rules[4].State = 0;
  std::unique_ptr<platform::DatabaseConnection> connection =
      platform::OpenDatabase(postgres.settings());
  CreateEngineTable(*connection);
  for (const RuleRow& rule : rules) {
    sqlite.Add(rule);
    AddRule(*connection, rule);
  }
  connection.reset();

  auto search_with = [&](const platform::DatabaseSettings& settings, const std::string& cache) {
    std::filesystem::path root = dir.path() / cache;
    std::filesystem::create_directories(root / "data");
    std::filesystem::create_directories(root / "keyword");
    auto search = platform::CreateObject("Varnex.Search");
    search->Invoke("Config", {settings.server, settings.user, settings.password, settings.database,
                              Utf8ToUtf16(root.string())});
    search->Invoke("Search", {u"新闻's", u"中国"});
    std::vector<std::string> requests;
    for (const varnex_test::ReceivedRequest& request : engine.Requests()) {
      requests.push_back(request.target + " X-Rule: " + request.Header("X-Rule") +
                         " User-Agent: " + request.Header("User-Agent"));
    }
    std::sort(requests.begin(), requests.end());
    return std::make_pair(FilesUnder(root), requests);
  };

  auto [from_sqlite, sqlite_requests] =
      search_with({u"sqlite", u"", u"", Utf8ToUtf16(sqlite.path())}, "sqlite-cache");
  auto [from_postgres, all_requests] = search_with(postgres.settings(), "postgres-cache");

  ASSERT_EQ(from_sqlite.size(), 2u);  // the result and the keyword cache file
  // Every engine gave items to the result file (UTF-16LE).
  for (const char* engine_list : {"{k}A 引擎 1", "{k}B 1", "{k}C 1"}) {
    EXPECT_NE(from_sqlite.begin()->second.find(Utf16LeBytes(Utf8ToUtf16(engine_list))), std::string::npos)
        << engine_list;
  }
  EXPECT_EQ(from_postgres, from_sqlite);
  // Each search asked A, B and C once each, the same way.
  ASSERT_EQ(sqlite_requests.size(), 3u);
  std::vector<std::string> twice;
  for (const std::string& request : sqlite_requests) twice.insert(twice.end(), 2, request);
  EXPECT_EQ(all_requests, twice);
  EXPECT_NE(sqlite_requests[0].find("X-Rule: rule-1"), std::string::npos) << sqlite_requests[0];
}

}  // namespace
}  // namespace varnex
