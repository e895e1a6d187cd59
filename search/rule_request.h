// A rule's request: how the page of an Engine rule is asked for and read. The
// URL is the rule's template with the keyword filled in the form of the
// rule's charset; the request carries exactly one header, the rule's own or
// the default User-Agent; the body is decoded by the rule's charset. A search
// and the rule tester both go through here.
//
// StartRuleRequest raises nothing: a step that fails is skipped and the result
// says whether the request is on its way. The other functions are pure and
// thread-safe; a request belongs to the thread that sends it
// (platform/http_request.h).
#ifndef VARNEX_SEARCH_RULE_REQUEST_H_
#define VARNEX_SEARCH_RULE_REQUEST_H_

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "platform/http_request.h"
#include "state/engine_outcome.h"
#include "state/engine_record.h"

namespace varnex {

// The User-Agent sent when a rule gives no header of its own.
inline constexpr char16_t kDefaultUserAgent[] = u"Mozilla/4.0 (compatible; MSIE 6.0 Windows NT 5.1)";

// The URL that asks the engine of `rule` for `keyword`.
std::u16string RuleUrl(const EngineRecord& rule, std::u16string_view keyword);

// Opens `request` as an asynchronous GET of `url` with `on_end` as its
// completion handler, sets the rule's HeaderName/HeaderValue when both are
// non-empty and the default User-Agent otherwise (never both), and sends it.
// Each step that fails is skipped, and a request that could not be opened is
// not sent. True when the request is on its way.
bool StartRuleRequest(platform::HttpRequest& request, const EngineRecord& rule, std::u16string_view url,
                      std::function<void()> on_end);

// Fetches the page of `rule` at `url` on the calling thread and waits for
// it at most `timeout`: the request of StartRuleRequest, driven here. The
// page decoded by the rule's charset, or "" when there is no usable page;
// `outcome` tells which (answered, or the failure with the status) and how
// long it took, `failure_text` the transfer's own words for a failure.
// Raises nothing.
std::u16string FetchRulePage(const EngineRecord& rule, std::u16string_view url, std::chrono::milliseconds timeout,
                             EngineOutcome& outcome, std::string& failure_text);

// The engine failure that a transfer's failure kind stands for; kNone (a
// transfer that ended, with a status other than 200) gives kHttpStatus.
EngineFailure FailureOfTransfer(platform::HttpRequest::Failure failure);

// The response body bytes as text, decoded by the charset name ("utf-8",
// "gb2312", "big5", "iso-8859-1", or any other name the converter knows,
// without regard to case). An empty or unknown name raises an Error; an
// ill-formed byte sequence becomes U+FFFD.
std::u16string DecodeBody(std::string_view Body, std::u16string_view Charset);

// The page text of a response body, decoded by the rule's charset; raises as
// DecodeBody does.
std::u16string DecodePage(const EngineRecord& rule, std::string_view body);

}  // namespace varnex

#endif  // VARNEX_SEARCH_RULE_REQUEST_H_
