#include "web/test_report.h"

namespace web {
namespace {

constexpr std::u16string_view kBreak = u"<br>";

// Takes the text up to the next "<br>" and the "<br>" itself; false when
// there is none.
bool TakeField(std::u16string_view& rest, std::u16string& field) {
  size_t end = rest.find(kBreak);
  if (end == std::u16string_view::npos) return false;
  field = std::u16string(rest.substr(0, end));
  rest.remove_prefix(end + kBreak.size());
  return true;
}

bool TakeBreak(std::u16string_view& rest) {
  if (!rest.starts_with(kBreak)) return false;
  rest.remove_prefix(kBreak.size());
  return true;
}

bool Parse(std::u16string_view rest, TestReport& report) {
  // Items, until the "<br><br>" that separates them from the keywords.
  while (!rest.starts_with(u"<br><br>")) {
    TestedItem item;
    if (!TakeField(rest, item.title) || !TakeField(rest, item.content) ||
        !TakeField(rest, item.url) || !TakeBreak(rest)) {
      return false;
    }
    if (item.title.empty()) return false;
    report.items.push_back(std::move(item));
  }
  rest.remove_prefix(2 * kBreak.size());
  while (!rest.empty()) {
    std::u16string keyword;
    if (!TakeField(rest, keyword) || keyword.empty()) return false;
    report.keywords.push_back(std::move(keyword));
  }
  return true;
}

}  // namespace

TestReport ParseTestReport(std::u16string_view text) {
  TestReport report;
  report.raw = std::u16string(text);
  report.well_formed = Parse(text, report);
  if (!report.well_formed) {
    report.items.clear();
    report.keywords.clear();
  }
  return report;
}

}  // namespace web
