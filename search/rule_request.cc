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
  const bool opened = Succeeds([&] {
    request.Open("GET", url, true);
    request.SetCompletionHandler(std::move(on_end));
  });
  Succeeds([&] {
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

std::u16string DecodePage(const EngineRecord& rule, std::string_view body) {
  return DecodeBody(body, rule.Charset);
}

}  // namespace varnex
