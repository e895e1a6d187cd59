/*
 * Chooses the page language from an Accept-Language header and hands out the constant text table
 * for it. ChooseLanguage splits the header at commas. For each range it reads the primary subtag
 * and, through RangeWeight, the q weight, and it keeps the highest weight seen for "zh" and for
 * "en". TextsFor and ProblemText then turn the chosen Language into English or Chinese strings.
 * Everything is constexpr or local, so no state is shared and the calls need no order.
 */
#include "web/language.h"

#include <charconv>
#include <string>

#include "platform/text.h"

namespace web {
namespace {

// TextsFor returns this table for every Language other than kChinese. C++ requires designated
// initializers in the order PageTexts declares its fields, so a new field goes into both tables at
// the same place.
constexpr PageTexts kEnglish = {
    .html_lang = "en",
    .site_name = "Varnex metasearch",
    .sort_label = "Category",
    .query_label = "Search text",
    .search_button = "Search",
    .results_heading = "Results",
    .engines_label = "Engines",
    .related_heading = "Related searches",
    .index_words_heading = "Index words",
    .no_result = "No results",
    .no_result_detail = "No engine answered in time, or the engines found nothing. Try again in a "
                        "moment or with other words.",
    .earlier_cache_note = "These results come from an earlier search.",
    .no_link_note = "(not a web address)",
    .no_sorts = "No category has an enabled search rule.",
    .bad_request = "The request cannot be searched",
    .not_found = "Page not found",
    .server_error = "Something went wrong on the server. Please try again later.",
    .queue_unavailable = "The search service is not available right now. Please try again later.",
    .busy = "Too many searches are waiting. Please try again in a moment.",
    .too_many_searches = "Too many new searches from your address. Please wait a little before the next one.",
    .tester_title = "Rule tester",
    .engine_id_label = "Rule ID",
    .keyword_label = "Keyword",
    .token_label = "Admin token",
    .run_test_button = "Test the rule",
    .token_required = "This page needs the admin token.",
    .too_many_attempts = "Too many wrong tokens came from your address. Please wait before you try again.",
    .bad_engine_id = "The rule ID must be a whole number.",
    .items_heading = "Items the rule cut out",
    .keywords_heading = "Related keywords the rule cut out",
    .nothing_cut = "Nothing: the page was empty, not found, marked as a page without results, "
                   "or the markers matched nothing.",
    .title_label = "Title",
    .content_label = "Summary",
    .url_label = "URL",
    .raw_report_heading = "Report (as text)",
    .test_failed = "The test failed",
    .explanation_heading = "What the engine answered and what the markers found",
    .engine_timeout = "did not answer in time",
    .engine_http_status = "answered HTTP",
    .engine_refused = "could not be reached",
    .engine_tls = "failed the secure connection",
    .engine_too_large = "sent a page too large to read",
    .engine_undecodable = "sent a page that could not be decoded",
    .engine_markers = "sent a page its rule could not read",
    .engine_suspended = "suspended until",
    .engine_other = "failed",
    .engine_separator = "; ",
    .stats_title = "Engines",
    .stats_scope = "What the searches run by this server since it started saw of each engine. Times are of "
                   "the last 256 answers.",
    .stats_site_scope = "What the searches of every worker of this site saw of each engine since each worker "
                        "started. Times are of their recent answers.",
    .stats_engine = "Engine",
    .stats_sort = "Sort",
    .stats_answers = "Answers",
    .stats_failures = "Failures",
    .stats_median = "Median",
    .stats_p90 = "90th percentile",
    .stats_state = "State",
    .stats_available = "asked",
    .stats_suspended = "suspended until",
    .stats_none = "No engine has been asked yet.",
    .stats_not_kept = "This server runs no searches of its own (its queue is worked by a separate "
                      "worker), so it has no engine figures.",
    .stats_link = "Engine statistics",
    .search_stats = "{count} results in {seconds} s",
};

// The same fields in the same order. The "{count}" and "{seconds}" placeholders in search_stats
// stay as they are, because the page code replaces them by name.
constexpr PageTexts kChinese = {
    .html_lang = "zh-CN",
    .site_name = "Varnex 元搜索",
    .sort_label = "类别",
    .query_label = "搜索内容",
    .search_button = "搜索",
    .results_heading = "搜索结果",
    .engines_label = "来源引擎",
    .related_heading = "相关搜索",
    .index_words_heading = "索引词",
    .no_result = "没有找到结果",
    .no_result_detail = "没有搜索引擎及时回应，或者搜索引擎没有找到相关内容。请稍后再试，或换用其他关键词。",
    .earlier_cache_note = "以下结果来自先前的搜索。",
    .no_link_note = "（不是网址）",
    .no_sorts = "没有任何类别启用了搜索规则。",
    .bad_request = "无法搜索此请求",
    .not_found = "找不到页面",
    .server_error = "服务器出错，请稍后再试。",
    .queue_unavailable = "搜索服务暂时不可用，请稍后再试。",
    .busy = "等待中的搜索太多，请稍后再试。",
    .too_many_searches = "您的地址发起的新搜索太多，请稍等片刻再搜索。",
    .tester_title = "规则测试",
    .engine_id_label = "规则编号",
    .keyword_label = "关键词",
    .token_label = "管理令牌",
    .run_test_button = "测试规则",
    .token_required = "此页面需要管理令牌。",
    .too_many_attempts = "来自您地址的错误令牌过多，请稍候再试。",
    .bad_engine_id = "规则编号必须是整数。",
    .items_heading = "规则提取的结果",
    .keywords_heading = "规则提取的相关关键词",
    .nothing_cut = "没有提取到内容：页面为空、无法访问、被标记为无结果页面，或标记字符串没有匹配。",
    .title_label = "标题",
    .content_label = "摘要",
    .url_label = "网址",
    .raw_report_heading = "报告（纯文本）",
    .test_failed = "测试失败",
    .explanation_heading = "引擎的回应与各标记的匹配情况",
    .engine_timeout = "未及时回应",
    .engine_http_status = "返回 HTTP",
    .engine_refused = "无法连接",
    .engine_tls = "安全连接失败",
    .engine_too_large = "返回的页面过大",
    .engine_undecodable = "返回的页面无法解码",
    .engine_markers = "返回的页面无法按规则读取",
    .engine_suspended = "暂停至",
    .engine_other = "出错",
    .engine_separator = "；",
    .stats_title = "搜索引擎",
    .stats_scope = "本服务器启动以来所运行的搜索中各搜索引擎的情况。时间取自最近 256 次回应。",
    .stats_site_scope = "本站各 worker 启动以来所运行的搜索中各搜索引擎的情况。时间取自其最近的回应。",
    .stats_engine = "搜索引擎",
    .stats_sort = "类别",
    .stats_answers = "回应次数",
    .stats_failures = "失败次数",
    .stats_median = "中位数",
    .stats_p90 = "第 90 百分位",
    .stats_state = "状态",
    .stats_available = "使用中",
    .stats_suspended = "暂停至",
    .stats_none = "还没有询问过任何搜索引擎。",
    .stats_not_kept = "本服务器不自行运行搜索（其队列由单独的 worker 处理），因此没有搜索引擎的数据。",
    .stats_link = "搜索引擎统计",
    .search_stats = "找到 {count} 条结果，用时 {seconds} 秒",
};

// The weight of one language range ("zh-CN;q=0.8" -> 0.8); -1 when the range
// is malformed.
double RangeWeight(std::string_view parameters) {
  // A range with no q parameter weighs 1, the highest a valid weight can be.
  double weight = 1.0;
  size_t at = parameters.find("q=");
  if (at == std::string_view::npos) return weight;
  // Only trailing spaces are trimmed. For "q=0.8 " the value becomes "0.8", which reads as 0.8,
  // but a space right after "q=" makes from_chars fail and the range counts as malformed.
  std::string_view value = parameters.substr(at + 2);
  while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), weight);
  // -1 never raises ChooseLanguage's maximum, which starts at -1, so a malformed range or one
  // weighing "q=2" counts for neither language.
  if (error != std::errc() || weight < 0 || weight > 1) return -1;
  return weight;
}

}  // namespace

Language ChooseLanguage(std::string_view header) {
  // -1 stands for "no range of this language seen". It stays below every valid weight, 0 included.
  double chinese = -1, english = -1;
  while (!header.empty()) {
    size_t comma = header.find(',');
    std::string_view range = header.substr(0, comma);
    // The last range has no comma after it, and emptying the header ends the loop. Empty ranges,
    // as in "en,,zh", give an empty tag that matches neither language.
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    size_t semicolon = range.find(';');
    std::string_view tag = range.substr(0, semicolon);
    while (!tag.empty() && tag.front() == ' ') tag.remove_prefix(1);
    while (!tag.empty() && tag.back() == ' ') tag.remove_suffix(1);
    // A range with no ';' weighs 1 without looking at parameters.
    double weight =
        semicolon == std::string_view::npos ? 1.0 : RangeWeight(range.substr(semicolon + 1));
    // The primary subtag is the text before the first '-', lower-cased, so "ZH-TW" and "zh-Hans"
    // both count as "zh". "*" matches neither language.
    std::string primary = platform::AsciiLower(tag.substr(0, tag.find('-')));
    // Only the heaviest range of each language counts. For "zh;q=0.3,zh-CN;q=0.9" Chinese weighs
    // 0.9.
    if (primary == "zh" && weight > chinese) chinese = weight;
    if (primary == "en" && weight > english) english = weight;
  }
  // Chinese needs a positive weight strictly above English's. "en-US,en;q=0.9,zh;q=0.8" gives
  // English, and "zh-CN,en;q=0.5" gives Chinese (1 > 0.5). A tie gives English, and so does
  // "zh;q=0" alone, since 0 is not above 0.
  return chinese > 0 && chinese > english ? Language::kChinese : Language::kEnglish;
}

const PageTexts& TextsFor(Language language) {
  // Returns a reference to a constexpr table, which stays valid for the life of the program.
  return language == Language::kChinese ? kChinese : kEnglish;
}

// The limits that the messages below name.
static_assert(kMaxQueryLength == 100 && kMaxSortLength == 50);

// The limits written into these messages are tied to the constants by the static_assert above.
// kNone gives empty text.
std::string_view ProblemText(Language language, RequestProblem problem) {
  bool zh = language == Language::kChinese;
  switch (problem) {
    case RequestProblem::kNone: return "";
    case RequestProblem::kEmptyQuery: return zh ? "请输入搜索内容。" : "Please type what to search for.";
    case RequestProblem::kQueryTooLong:
      return zh ? "搜索内容最多 100 个字符。" : "The search text may hold at most 100 characters.";
    case RequestProblem::kQueryHasControlCharacter:
      return zh ? "搜索内容不能包含换行符。" : "The search text may not hold line breaks.";
    case RequestProblem::kEmptySort: return zh ? "请选择类别。" : "Please choose a category.";
    case RequestProblem::kSortTooLong:
      return zh ? "类别名称最多 50 个字符。" : "The category may hold at most 50 characters.";
    case RequestProblem::kSortHasForbiddenText:
      return zh ? "类别名称含有不允许的字符。" : "The category holds a character it may not hold.";
    case RequestProblem::kUnknownSort:
      return zh ? "此类别没有启用的搜索规则。" : "No enabled search rule has this category.";
  }
  // Reached only for a value outside the listed enumerators, such as one cast from an integer; the
  // caller then gets empty text.
  return "";
}

}  // namespace web
