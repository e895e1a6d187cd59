// The two languages of the pages, Simplified Chinese and English, chosen by
// the browser's Accept-Language header, and every text the pages show in
// them. Constant tables: thread-safe.
#ifndef VARNEX_WEB_LANGUAGE_H_
#define VARNEX_WEB_LANGUAGE_H_

#include <string_view>

#include "web/request_checks.h"

namespace web {

enum class Language { kEnglish, kChinese };

// The language the header prefers: Chinese when a "zh" range weighs more
// than any "en" range, English otherwise (and when the header is missing).
// "zh-TW" and the like count as Chinese; the pages are Simplified Chinese.
Language ChooseLanguage(std::string_view accept_language);

// Texts in UTF-8; none holds markup.
struct PageTexts {
  std::string_view html_lang;
  std::string_view site_name;
  std::string_view sort_label;
  std::string_view query_label;
  std::string_view search_button;
  std::string_view results_heading;  // followed by the number of results
  std::string_view engines_label;
  std::string_view related_heading;
  std::string_view index_words_heading;
  std::string_view no_result;         // heading when no result file appeared
  std::string_view no_result_detail;  // why, in a sentence
  std::string_view earlier_cache_note;
  std::string_view no_link_note;      // a URL that is not http(s)
  std::string_view no_sorts;          // the catalogue has no enabled rule
  std::string_view bad_request;       // heading of a rejected request
  std::string_view not_found;         // 404 page
  std::string_view server_error;      // 500 page
  std::string_view queue_unavailable; // the request could not be queued
  std::string_view busy;              // too many searches wait already
  std::string_view too_many_searches; // this client started too many lately
  // The rule tester.
  std::string_view tester_title;
  std::string_view engine_id_label;
  std::string_view keyword_label;
  std::string_view token_label;
  std::string_view run_test_button;
  std::string_view token_required;
  std::string_view too_many_attempts;  // failed tokens: wait before the next
  std::string_view bad_engine_id;
  std::string_view items_heading;
  std::string_view keywords_heading;
  std::string_view nothing_cut;
  std::string_view title_label;
  std::string_view content_label;
  std::string_view url_label;
  std::string_view raw_report_heading;
  std::string_view test_failed;
  std::string_view explanation_heading;  // what the engine answered and each marker found
  // The line under the results that names the engines that failed: each
  // engine's name, then what befell it (an HTTP status or a clock time
  // follows the two that need one), the engines apart by the separator.
  std::string_view engine_timeout;
  std::string_view engine_http_status;  // followed by the status
  std::string_view engine_refused;
  std::string_view engine_tls;
  std::string_view engine_too_large;
  std::string_view engine_undecodable;
  std::string_view engine_markers;
  std::string_view engine_suspended;  // followed by "HH:MM:SS UTC+HH:MM"
  std::string_view engine_other;
  std::string_view engine_separator;
  // The engine statistics page.
  std::string_view stats_title;
  std::string_view stats_scope;  // what the figures cover
  std::string_view stats_site_scope;  // the same, for the figures of every worker of a site
  std::string_view stats_engine;
  std::string_view stats_sort;
  std::string_view stats_answers;
  std::string_view stats_failures;
  std::string_view stats_median;
  std::string_view stats_p90;
  std::string_view stats_state;
  std::string_view stats_available;
  std::string_view stats_suspended;  // followed by "HH:MM:SS UTC+HH:MM"
  std::string_view stats_none;       // no engine seen yet
  std::string_view stats_not_kept;   // no searches run in this process
  // The footer's link to the engine statistics.
  std::string_view stats_link;
  // Under the results heading: "{count}" and "{seconds}" are replaced by
  // the number of results and the seconds the answer took.
  std::string_view search_stats;
};

const PageTexts& TextsFor(Language language);

// The message for a rejected request in `language`.
std::string_view ProblemText(Language language, RequestProblem problem);

}  // namespace web

#endif  // VARNEX_WEB_LANGUAGE_H_
