/*
 * Drives the Varnex.Test object against rules in a temporary SQLite database and pages served
 * locally. Config points it at the database. Each Test call then fetches the rule's page with the
 * keyword filled in and returns what the rule cut out, joined by <br>. The cases check the
 * report's shape, the header sent, the refusal of unknown IDs, and that database and marker errors
 * raise platform::Error.
 */
#include "frontends/engine_tester.h"

#include <gtest/gtest.h>

#include "platform/automation.h"
#include "platform/error.h"
#include "platform/text.h"
#include "state/module_state.h"
#include "tests/support/local_engine.h"
#include "tests/support/rule_database.h"
#include "tests/support/temp_dir.h"

namespace varnex {
namespace {

using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;
using varnex_test::EnginePage;
using varnex_test::PageRule;
using varnex_test::ResultPage;

class EngineTesterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tester_ = platform::CreateObject("Varnex.Test");
    tester_->Invoke("Config", {u"sqlite", u"", u"", Utf8ToUtf16(rules_.path())});
  }

  // Adds rule `id` reading the page served at `path`.
  varnex_test::RuleRow AddRule(int id, const std::string& path, EnginePage page,
                               void (*change)(varnex_test::RuleRow&) = nullptr) {
    engine_.Serve(path, std::move(page));
    // Every rule is of Sort news and puts the keyword into the query in UTF-8; change, when given,
    // edits the rule before it is stored.
    varnex_test::RuleRow rule =
        PageRule(id, "news", "E", engine_.Url(path + "?q=[keyword]"), "utf-8");
    if (change) change(rule);
    rules_.Add(rule);
    return rule;
  }

  std::string Report(int id, std::u16string keyword) {
    return Utf16ToUtf8(tester_->Invoke("Test", {id, std::move(keyword)}).AsString());
  }

  // folder_ comes first because members are built in declaration order, and rules_ places its
  // database inside folder_.
  varnex_test::TempDir folder_;
  varnex_test::RuleDatabase rules_{folder_.Join("rules.db")};
  varnex_test::LocalEngine engine_;
  std::shared_ptr<platform::AutomationObject> tester_;
};

TEST_F(EngineTesterTest, PublishesItsMethodsInInterfaceOrder) {
  EXPECT_EQ(tester_->MethodNames(), (std::vector<std::string>{"Config", "Test"}));
}

TEST_F(EngineTesterTest, ReportsWhatTheRuleCutsOutOfThePage) {
  const std::vector<varnex_test::PageItem> two_items = {
      {"http://Example.com/1?a=1&amp;b=2", "One", "First <b>hit</b>"},
      {"http://example.com/2", "Two", "Second"}};
  const struct {
    const char* name;
    EnginePage page;
    void (*change)(varnex_test::RuleRow&);
    std::string report;
  } cases[] = {
      {"two items and two keywords",
       {.body = ResultPage(two_items, {"alpha", "beta"})},
       nullptr,
       "One<br>First hit<br>example.com/1?a=1&b=2<br><br>Two<br>Second<br>example.com/2<br><br>"
       "<br><br>alpha<br>beta<br>"},
      {"repeated keywords are all listed",
       {.body = ResultPage({two_items[1]}, {"alpha", "alpha", "beta", "alpha"})},
       nullptr,
       "Two<br>Second<br>example.com/2<br><br><br><br>alpha<br>alpha<br>beta<br>alpha<br>"},
      {"a page answered with 404",
       {.body = ResultPage(two_items, {"alpha"}), .status = 404},
       nullptr,
       "<br><br>"},
      {"a page that says it found nothing",
       {.body = ResultPage(two_items, {"alpha"}) + "<!--nothing found-->"},
       nullptr,
       "<br><br>"},
      {"a disabled rule of another Sort",
       {.body = ResultPage({two_items[1]})},
       [](varnex_test::RuleRow& rule) {
         // Test picks the rule by ID alone, so a disabled rule of another Sort is still tested.
         rule.State = 0;
         rule.Sort = "mp3";
       },
       "Two<br>Second<br>example.com/2<br><br><br><br>"},
  };
  int id = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AddRule(id, "/page" + std::to_string(id), c.page, c.change);
    EXPECT_EQ(Report(id, u"中国"), c.report);
    ++id;
  }
  // The keyword went into the URL in the rule's charset.
  EXPECT_EQ(engine_.Requests().front().target, "/page1?q=%E4%B8%AD%E5%9B%BD");
}

TEST_F(EngineTesterTest, SendsTheRulesHeaderInsteadOfTheUserAgent) {
  AddRule(1, "/plain", {.body = ResultPage({})});
  AddRule(2, "/referer", {.body = ResultPage({})}, [](varnex_test::RuleRow& rule) {
    rule.HeaderName = "Referer";
    rule.HeaderValue = "http://example.com/";
  });
  Report(1, u"x");
  Report(2, u"x");
  auto requests = engine_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // Rule 1 has no header of its own and gets the default User-Agent; rule 2's Referer replaces it,
  // so no User-Agent is sent.
  EXPECT_EQ(requests[0].Header("User-Agent"), "Mozilla/4.0 (compatible; MSIE 6.0 Windows NT 5.1)");
  EXPECT_FALSE(requests[0].HasHeader("Referer"));
  EXPECT_EQ(requests[1].Header("Referer"), "http://example.com/");
  EXPECT_FALSE(requests[1].HasHeader("User-Agent"));
}

// An ID that matches no row is an error, not a test of whatever rule an
// earlier load left in slot 1.
TEST_F(EngineTesterTest, UnknownIdIsAnError) {
  AddRule(1, "/page", {.body = ResultPage({{"http://a.com/", "A", "a"}})});
  EXPECT_NE(Report(1, u"x"), "<br><br>");
  for (int id : {2, -1}) {
    try {
      Report(id, u"x");
      ADD_FAILURE() << "no error for ID " << id;
    } catch (const platform::Error& error) {
      EXPECT_EQ(error.number(), platform::kInvalidArgument);
      EXPECT_NE(error.description().find("ID " + std::to_string(id)), std::string::npos);
    }
  }
  // Only rule 1's request reached the engine: IDs 2 and -1 fail before anything is fetched.
  EXPECT_EQ(engine_.Requests().size(), 1u);
}

TEST_F(EngineTesterTest, DatabaseAndMarkerErrorsReachTheCaller) {
  // An end marker inside its own start marker cannot cut a field.
  AddRule(1, "/page", {.body = ResultPage({{"http://a.com/", "A", "a"}})},
          [](varnex_test::RuleRow& rule) { rule.URLEnd = "href"; });
  EXPECT_THROW(Report(1, u"x"), platform::Error);

  // Pointing Config at a database that cannot be opened makes Test raise and leaves no connection
  // in the shared state.
  tester_->Invoke("Config", {u"sqlite", u"", u"", Utf8ToUtf16(folder_.Join("missing/rules.db"))});
  EXPECT_THROW(Report(1, u"x"), platform::Error);
  EXPECT_EQ(State().DatabaseConnection, nullptr);
}

}  // namespace
}  // namespace varnex
