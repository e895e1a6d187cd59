// RuleDatabase: a SQLite file holding table Engine, the rules of the
// engine catalogue, for tests; and a page layout with the rule that reads it
// (ResultPage, PageRule), so that a test can serve pages that give items.
//
//   varnex_test::RuleDatabase rules(dir.Join("rules.db"));
//   rules.Add(varnex_test::PageRule(1, "news", "A", engine.Url("/a?q=[keyword]"), "utf-8"));
//
// One object per file; use it from one thread. Header-only (links SQLite).
#ifndef VARNEX_TESTS_SUPPORT_RULE_DATABASE_H_
#define VARNEX_TESTS_SUPPORT_RULE_DATABASE_H_

#include <sqlite3.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace varnex_test {

// One row of table Engine; a column named in null_columns is stored as NULL.
struct RuleRow {
  int64_t ID = 0;
  std::string Sort;
  int64_t State = 1;
  std::string Engine, URL, Charset, HeaderName, HeaderValue, ZeroHTML, CycBorder, URLStart,
      URLEnd, TitleStart, TitleEnd, ContentStart, ContentEnd, WordStart, WordEnd;
  std::vector<std::string> null_columns;
};

// The fifteen rule columns, in record order.
inline const std::vector<std::string>& RuleColumns() {
  static const std::vector<std::string> columns = {
      "Engine",   "URL",        "Charset",  "HeaderName",   "HeaderValue",
      "ZeroHTML", "CycBorder",  "URLStart", "URLEnd",       "TitleStart",
      "TitleEnd", "ContentStart", "ContentEnd", "WordStart", "WordEnd"};
  return columns;
}

struct PageItem {
  std::string url;  // as it stands in the link
  std::string title;
  std::string content;
};

// A result page in UTF-8: one block per item, then the related words.
inline std::string ResultPage(const std::vector<PageItem>& items,
                              const std::vector<std::string>& words = {}) {
  std::string page = "<html><body>\n";
  for (const PageItem& item : items) {
    page += "<div class=\"r\"><a href=\"" + item.url + "\">" + item.title + "</a><p>" +
            item.content + "</p></div>\n";
  }
  for (const std::string& word : words) page += "<span class=\"w\">" + word + "</span>\n";
  return page + "</body></html>\n";
}

// A rule of `sort` that reads ResultPage pages.
inline RuleRow PageRule(int64_t id, std::string sort, std::string engine, std::string url,
                        std::string charset) {
  RuleRow rule;
  rule.ID = id;
  rule.Sort = std::move(sort);
  rule.Engine = std::move(engine);
  rule.URL = std::move(url);
  rule.Charset = std::move(charset);
  rule.ZeroHTML = "<!--nothing found-->";
  rule.CycBorder = "<div class=\"r\">";
  rule.URLStart = "<a href=\"";
  rule.URLEnd = "\">";
  rule.TitleStart = "\">";
  rule.TitleEnd = "</a>";
  rule.ContentStart = "<p>";
  rule.ContentEnd = "</p>";
  rule.WordStart = "<span class=\"w\">";
  rule.WordEnd = "</span>";
  return rule;
}

class RuleDatabase {
 public:
  // Creates the file `path` with an empty table Engine (one column more than
  // the system reads, which it ignores).
  explicit RuleDatabase(std::string path) : path_(std::move(path)) {
    std::string sql = "CREATE TABLE Engine (ID INTEGER PRIMARY KEY, Sort TEXT, State INTEGER";
    for (const std::string& column : RuleColumns()) sql += ", " + column + " TEXT";
    sql += ", Remark TEXT)";
    Execute(sql, {});
  }

  void Add(const RuleRow& rule) {
    const std::string values[] = {rule.Engine,     rule.URL,          rule.Charset,
                                  rule.HeaderName, rule.HeaderValue,  rule.ZeroHTML,
                                  rule.CycBorder,  rule.URLStart,     rule.URLEnd,
                                  rule.TitleStart, rule.TitleEnd,     rule.ContentStart,
                                  rule.ContentEnd, rule.WordStart,    rule.WordEnd};
    std::string sql = "INSERT INTO Engine (ID, Sort, State";
    std::string marks = "?, ?, ?";
    std::vector<std::pair<bool, std::string>> bound = {{true, std::to_string(rule.ID)},
                                                       {true, rule.Sort},
                                                       {true, std::to_string(rule.State)}};
    for (size_t i = 0; i < RuleColumns().size(); ++i) {
      sql += ", " + RuleColumns()[i];
      marks += ", ?";
      bool is_null = false;
      for (const std::string& name : rule.null_columns) is_null |= name == RuleColumns()[i];
      bound.push_back({!is_null, values[i]});
    }
    Execute(sql + ") VALUES (" + marks + ")", bound);
  }

  // Runs any statement, e.g. to break the table on purpose.
  void Execute(const std::string& sql, const std::vector<std::pair<bool, std::string>>& bound) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path_.c_str(), &db) != SQLITE_OK) Fail(db, "open");
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) Fail(db, sql);
    for (size_t i = 0; i < bound.size(); ++i) {
      int index = static_cast<int>(i + 1);
      if (bound[i].first) {
        sqlite3_bind_text(statement, index, bound[i].second.c_str(), -1, SQLITE_TRANSIENT);
      } else {
        sqlite3_bind_null(statement, index);
      }
    }
    int rc = sqlite3_step(statement);
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE) Fail(db, sql);
    sqlite3_close(db);
  }

  const std::string& path() const { return path_; }

 private:
  [[noreturn]] static void Fail(sqlite3* db, const std::string& what) {
    std::string message = "RuleDatabase: " + what + ": " + sqlite3_errmsg(db);
    sqlite3_close(db);
    throw std::runtime_error(message);
  }

  std::string path_;
};

}  // namespace varnex_test

#endif  // VARNEX_TESTS_SUPPORT_RULE_DATABASE_H_
