// Reading the rule tester's report back into its parts. The report is an
// HTML fragment built from engine text without escaping: each item as
// "title<br>content<br>url<br><br>", then "<br><br>", then each related
// keyword as "keyword<br>". Cleaned titles, contents and keywords hold no
// "<...>" run and URLs hold no "<" or ">", so "<br>" only ever separates.
// A report that does not have this shape is kept whole, to be shown as
// escaped text. Pure function: thread-safe.
#ifndef VARNEX_WEB_TEST_REPORT_H_
#define VARNEX_WEB_TEST_REPORT_H_

#include <string>
#include <string_view>
#include <vector>

namespace web {

struct TestedItem {
  std::u16string title;
  std::u16string content;
  std::u16string url;
};

struct TestReport {
  bool well_formed = false;  // false: only `raw` is meaningful
  std::vector<TestedItem> items;
  std::vector<std::u16string> keywords;
  std::u16string raw;        // the report as returned
};

TestReport ParseTestReport(std::u16string_view report);

}  // namespace web

#endif  // VARNEX_WEB_TEST_REPORT_H_
