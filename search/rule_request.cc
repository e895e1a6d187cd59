/*
 * Fetches one engine's results page for a keyword and classifies how the request ended.
 * FetchRulePage starts an asynchronous GET through StartRuleRequest and pumps DispatchTransfers
 * until the completion handler fires or the timeout passes. It then maps the ending to an
 * EngineFailure, using FailureOfTransfer for non-200 statuses, and decodes a 200 body with the
 * rule's Charset through DecodePage and DecodeBody.
 */
#include "search/rule_request.h"

#include <utility>

#include "encoding/keyword_encoders.h"
#include "platform/code_page.h"
#include "platform/error.h"
#include "platform/text.h"

namespace varnex {
namespace {

// Runs `step`; false when it raised.
template <class Step>
bool Succeeds(Step step) {
  // Swallows every exception, so the callers see failure only as false.
  try {
    step();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

std::u16string RuleUrl(const EngineRecord& rule, std::u16string_view keyword) {
  return FillKeyword(rule.URL, KeywordForm(rule.Charset, keyword));
}

bool StartRuleRequest(platform::HttpRequest& request, const EngineRecord& rule, std::u16string_view url,
                      std::function<void()> on_end) {
  // Only Open and Send decide the result. A failure to set the header is ignored.
  const bool opened = Succeeds([&] {
    request.Open("GET", url, true);
    request.SetCompletionHandler(std::move(on_end));
  });
  Succeeds([&] {
    // The rule's header is sent only when both its name and value are non-empty; otherwise the
    // default User-Agent is sent.
    if (!rule.HeaderName.empty() && !rule.HeaderValue.empty()) {
      request.SetRequestHeader(rule.HeaderName, rule.HeaderValue);
    } else {
      request.SetRequestHeader(u"User-Agent", kDefaultUserAgent);
    }
  });
  return opened && Succeeds([&] { request.Send(); });
}

std::u16string DecodeBody(std::string_view Body, std::u16string_view Charset) {
  if (Charset.empty()) {
    throw platform::Error(platform::kInvalidArgument, "DecodeBody",
                          "no charset is named to decode the response body");
  }
  return platform::DecodeWithConverter(
      Body, platform::ConverterNameForCharset(platform::Utf16ToUtf8(Charset)));
}

std::u16string FetchRulePage(const EngineRecord& rule, std::u16string_view url, std::chrono::milliseconds timeout,
                             EngineOutcome& outcome, std::string& failure_text) {
  // The outcome is reset first, and kOther stays as the verdict on the early return where the
  // request cannot be started.
  outcome = EngineOutcome();
  outcome.name = rule.Engine;
  outcome.failure = EngineFailure::kOther;
  failure_text.clear();
  platform::HttpRequest request;
  bool ended = false;
  const auto sent = std::chrono::steady_clock::now();
  // Sent asynchronously and driven here, so that the wait has a bound of its
  // own however slowly the page trickles in.
  if (!StartRuleRequest(request, rule, url, [&ended] { ended = true; })) {
    failure_text = url.empty() ? "the URL is empty" : "the request could not be sent";
    return std::u16string();
  }
  const auto deadline = sent + timeout;
  // An exception while pumping is treated like a missed deadline. The wait is rounded up to whole
  // milliseconds, so a sub-millisecond remainder is not waited as zero.
  const bool waited = Succeeds([&] {
    for (auto now = std::chrono::steady_clock::now(); !ended && now < deadline;
         now = std::chrono::steady_clock::now()) {
      platform::DispatchTransfers(std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
    }
  });
  // Measured from before the send to now, so it can exceed the timeout by the last dispatch.
  outcome.ms = static_cast<int32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count());
  std::u16string page;
  // A request that is not done by the deadline is recorded as a time-out, which EngineHealth
  // counts against the engine.
  if (!waited || !ended || request.ReadyState() != platform::HttpRequest::kDone) {
    outcome.failure = EngineFailure::kTimeout;
  } else if (request.Status() != 200) {
    outcome.failure = FailureOfTransfer(request.FailureKind());
    outcome.status = request.Status();
    failure_text = request.FailureText();
  } else if (Succeeds([&] { page = DecodePage(rule, request.ResponseBody()); })) {
    outcome.failure = EngineFailure::kNone;
    outcome.answered = true;
  } else {
    outcome.failure = EngineFailure::kUndecodable;
  }
  return page;
}

EngineFailure FailureOfTransfer(platform::HttpRequest::Failure failure) {
  using Failure = platform::HttpRequest::Failure;
  switch (failure) {
    case Failure::kConnect: return EngineFailure::kRefused;
    case Failure::kTls: return EngineFailure::kTls;
    case Failure::kTooLarge: return EngineFailure::kTooLarge;
    case Failure::kTimeout: return EngineFailure::kTimeout;
    // A transfer that ended cleanly with a non-200 status becomes kHttpStatus, and outcome.status
    // then tells EngineHealth whether it means unwell (5xx or 429).
    case Failure::kNone:  // ended with a status other than 200
      return EngineFailure::kHttpStatus;
    case Failure::kOther: break;
  }
  return EngineFailure::kOther;
}

std::u16string DecodePage(const EngineRecord& rule, std::string_view body) {
  return DecodeBody(body, rule.Charset);
}

}  // namespace varnex
