// Extraction speed: ExtractResults over a result page of 100 blocks with the
// usual markup around each item and ten related keywords behind them.
// Reported as bytes of page text (UTF-16, two bytes a unit) per second.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/text.h"
#include "results/result_extraction.h"
#include "state/module_state.h"

namespace {

using platform::DecimalText;

// The markers match the markup ResultPage writes: each block opens with the CycBorder text, the
// address sits between href=" and " target="_blank", and the title runs up to </a></h3>.
varnex::EngineRecord PageRule() {
  varnex::EngineRecord rule;
  rule.Engine = u"Bench";
  rule.ZeroHTML = u"<div class=\"noresult\">";
  rule.CycBorder = u"<div class=\"result\">";
  rule.URLStart = u"<a href=\"";
  rule.URLEnd = u"\" target=\"_blank\"";
  rule.TitleStart = u"target=\"_blank\">";
  rule.TitleEnd = u"</a></h3>";
  rule.ContentStart = u"<div class=\"abstract\">";
  rule.ContentEnd = u"</div>";
  rule.WordStart = u"<a class=\"related\" href=\"/s?wd=";
  rule.WordEnd = u"\">";
  return rule;
}

// Builds a head with script and form, then `blocks` result blocks numbered from 1, each with a
// distinct address and title, then ten related links in the WordStart/WordEnd markup.
std::u16string ResultPage(int blocks) {
  std::u16string page =
      u"<!DOCTYPE html><html><head><meta charset=\"gb2312\"><title>搜索结果</title>"
      u"<script>var q = \"中国\"; function go(u) { location.href = u; }</script></head><body>\r\n"
      u"<div id=\"header\"><form action=\"/s\"><input name=\"wd\" value=\"中国\"></form></div>\r\n";
  for (int i = 1; i <= blocks; ++i) {
    const std::u16string n = DecimalText(i);
    page += u"<div class=\"result\">\r\n  <h3 class=\"t\"><a href=\"HTTP://Www.Example" + n +
            u".com/news/2006/item.asp?id=" + n + u"&amp;page=1\" target=\"_blank\">中国<em>新闻</em> 第" + n +
            u"条 - Example News</a></h3>\r\n  <div class=\"abstract\">  中国新闻网消息，<b>中国</b>经济保持平稳较快"
            u"增长，各地区各部门认真落实各项政策措施。Item " + n +
            u" of the page.\r\n  </div>\r\n  <span class=\"g\">www.example" + n +
            u".com/news/ 12K 2006-1-1</span> - <a href=\"/cache?id=" + n +
            u"\">cached</a>\r\n</div>\r\n";
  }
  page += u"<div id=\"related\">相关搜索：";
  for (int i = 1; i <= 10; ++i) {
    page += u"<a class=\"related\" href=\"/s?wd=中国" + DecimalText(i) + u"\">中国" + DecimalText(i) + u"</a> ";
  }
  return page + u"</div></body></html>";
}

void BM_ExtractResults(benchmark::State& bench) {
  varnex::ModuleState& state = varnex::State();
  // The rule goes in slot 1 because ExtractResults is called with index 1 below.
  state.Engine[1] = PageRule();
  const std::u16string page = ResultPage(100);
  for (auto _ : bench) {
    // The counts are reset on each pass, so the check after the loop judges only the last pass.
    state.ResultCount = 0;
    state.WordCount = 0;
    varnex::ExtractResults(1, page);
    benchmark::DoNotOptimize(state.ResultCount);
  }
  // 100 results and 10 words are what ResultPage(100) holds: one result per block and one word per
  // related link.
  if (state.ResultCount != 100 || state.WordCount != 10) bench.SkipWithError("the page was not read whole");
  // Two bytes per UTF-16 unit: a page of 30,000 units read 1,000 times counts as 60,000,000 bytes.
  bench.SetBytesProcessed(static_cast<int64_t>(bench.iterations()) * static_cast<int64_t>(page.size()) * 2);
  bench.counters["page_bytes"] = static_cast<double>(page.size() * 2);
}
BENCHMARK(BM_ExtractResults);

}  // namespace
