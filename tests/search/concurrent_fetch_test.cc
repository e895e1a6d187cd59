/*
 * Tests the per-slot fetching of a search: requests are created for the slots of the module state,
 * sent with the rule's optional header, and each ended response is decoded in the rule's charset
 * and extracted into the result lists. UseRule and BeginSearch prepare the state in the order the
 * tests rely on: rules placed in slots 1..count, counters zeroed, then CreateRequests. Each test
 * then sends, drives the transfers with WaitForResponses and ends with ReleaseRequests, after
 * which a late answer no longer reaches the state. Local engines on the loopback serve the pages
 * and record what they receive.
 */
#include "search/concurrent_fetch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "platform/automation.h"
#include "platform/error.h"
#include "platform/http_request.h"
#include "platform/text.h"
#include "search/waiting.h"
#include "state/module_state.h"
#include "tests/support/local_engine.h"
#include "tests/support/raw_engine.h"
#include "tests/support/rule_database.h"

namespace varnex {
namespace {

using namespace std::chrono_literals;
using varnex_test::EncodePage;
using varnex_test::EnginePage;
using varnex_test::LocalEngine;

// Puts the rule that reads ResultPage pages into `slot` with its header.
void UseRule(int32_t slot, std::u16string header_name = u"", std::u16string header_value = u"") {
  EngineRecord& rule = State().Engine[slot];
  // Resetting the record first leaves the fields not copied below, such as URL and the keyword
  // markers, empty instead of keeping them from a rule an earlier test put in this slot.
  rule = EngineRecord();
  varnex_test::RuleRow row = varnex_test::PageRule(slot, "news", "E", "", "utf-8");
  rule.Engine = u"E" + platform::DecimalText(slot);
  rule.Charset = u"utf-8";
  rule.ZeroHTML = platform::Utf8ToUtf16(row.ZeroHTML);
  rule.CycBorder = platform::Utf8ToUtf16(row.CycBorder);
  rule.URLStart = platform::Utf8ToUtf16(row.URLStart);
  rule.URLEnd = platform::Utf8ToUtf16(row.URLEnd);
  rule.TitleStart = platform::Utf8ToUtf16(row.TitleStart);
  rule.TitleEnd = platform::Utf8ToUtf16(row.TitleEnd);
  rule.ContentStart = platform::Utf8ToUtf16(row.ContentStart);
  rule.ContentEnd = platform::Utf8ToUtf16(row.ContentEnd);
  rule.HeaderName = std::move(header_name);
  rule.HeaderValue = std::move(header_value);
}

// A search under way with `count` slots, nothing collected yet.
void BeginSearch(int32_t count) {
  ModuleState& state = State();
  state.EngineCount = count;
  state.ResultCount = 0;
  state.WordCount = 0;
  // The rules are in place before CreateRequests runs.
  for (int32_t slot = 1; slot <= count; ++slot) UseRule(slot);
  CreateRequests();
}

const std::string kTwoItems = varnex_test::ResultPage(
    {{"http://a.example/1", "one", "first"}, {"http://a.example/2", "two", "second"}});

TEST(ConcurrentFetchTest, RuleHeaderTakesThePlaceOfTheDefaultUserAgent) {
  struct Case {
    std::u16string name, value;
    std::string referer, user_agent;
  };
  const std::string default_agent = platform::Utf16ToUtf8(kDefaultUserAgent);
  // An empty header name or value leaves the default User-Agent. A Referer with a value is sent
  // and no User-Agent at all goes out. A User-Agent header replaces the default's value.
  const Case cases[] = {
      {u"Referer", u"http://ref.example/", "http://ref.example/", ""},
      {u"Referer", u"", "", default_agent},
      {u"", u"http://ref.example/", "", default_agent},
      {u"User-Agent", u"RuleAgent/2", "", "RuleAgent/2"},
  };
  for (const Case& c : cases) {
    LocalEngine engine;
    engine.Serve("/s", {.body = kTwoItems});
    BeginSearch(1);
    // Slot 1's rule is replaced after CreateRequests, so the header is taken from the rule as it
    // stands when the request is sent.
    UseRule(1, c.name, c.value);
    SendRequest(1, engine.Url16("/s"));
    WaitForResponses();
    ReleaseRequests();
    ASSERT_EQ(engine.Requests().size(), 1u);
    const varnex_test::ReceivedRequest got = engine.Requests()[0];
    EXPECT_EQ(got.Header("Referer"), c.referer) << got.Header("Referer");
    EXPECT_EQ(got.HasHeader("User-Agent"), !c.user_agent.empty());
    EXPECT_EQ(got.Header("User-Agent"), c.user_agent);
    EXPECT_EQ(State().ResultCount, 2);
  }
}

TEST(ConcurrentFetchTest, HandlerActsOnlyOnAnEndedRequestAndOnlyOnce) {
  LocalEngine engine;
  engine.Serve("/s", {.body = kTwoItems});
  BeginSearch(1);
  // The handler for slot 1 is reached by its ProgId, so StateChange can be called by hand at
  // stages where the request has not ended.
  auto handler = platform::CreateObject("Varnex.Thread1");
  handler->Invoke("StateChange", {});  // request created, not opened
  SendRequest(1, engine.Url16("/s"));
  handler->Invoke("StateChange", {});  // opened and sent, not ended
  EXPECT_EQ(State().RequestPending[1], 1);
  EXPECT_EQ(State().ResultCount, 0);
  // Only the ended transfer makes the handler extract the page: two items, and the pending flag
  // drops to 0.
  WaitForResponses();
  EXPECT_EQ(State().RequestPending[1], 0);
  EXPECT_EQ(State().ResultCount, 2);
  ReleaseRequests();
  // Had this call extracted again, the count would be 4 instead of 2.
  handler->Invoke("StateChange", {});  // the slot holds no request any more
  EXPECT_EQ(State().ResultCount, 2);
}

TEST(ConcurrentFetchTest, ReleasedRequestsNeverReachALaterSearch) {
  // The engine answers only once the next search has begun.
  std::atomic<int> requests{0};
  std::atomic<bool> next_search_began{false};
  varnex_test::RawEngine engine(
      varnex_test::AnswerWhen(kTwoItems, requests, [&] { return next_search_began.load(); }));
  BeginSearch(1);
  SendRequest(1, platform::Utf8ToUtf16(engine.Url("/late")));
  // Dispatches in 10 ms rounds, at most 500 of them, until the engine has counted the request, so
  // the release below happens while the request is under way.
  for (int i = 0; i < 500 && requests.load() == 0; ++i) {
    platform::DispatchTransfers(10ms);  // until the request is under way
  }
  ASSERT_EQ(requests.load(), 1);
  ReleaseRequests();
  BeginSearch(1);  // the next search, with nothing to send
  next_search_began = true;
  auto timer = platform::CreateObject("Varnex.WaitableTimer");
  // Thirty timer waits give the held-back answer time to arrive; the count staying at 0 shows it
  // never reached the new search.
  for (int i = 0; i < 30; ++i) timer->Invoke("Wait", {10});
  EXPECT_EQ(State().ResultCount, 0);
}

TEST(ConcurrentFetchTest, SlotOutsideTheTenIsAnError) {
  EXPECT_THROW(SendRequest(0, u"http://127.0.0.1/"), platform::Error);
  EXPECT_THROW(SendRequest(11, u"http://127.0.0.1/"), platform::Error);
  // Each slot from 1 to kSlotCount has its own handler class, whose ProgId ends in the slot
  // number.
  for (int32_t slot = 1; slot <= kSlotCount; ++slot) {
    auto handler = platform::CreateObject("Varnex.Thread" + std::to_string(slot));
    EXPECT_EQ(handler->ProgId(), "Varnex.Thread" + std::to_string(slot));
  }
}

TEST(ConcurrentFetchTest, DecodeBodyReadsTheNamedCharsetOnly) {
  struct Case {
    std::string bytes;
    std::u16string charset;
    std::u16string text;
  };
  const Case cases[] = {
      {EncodePage("中国 news", "utf-8"), u"utf-8", u"中国 news"},
      {EncodePage("中国 news", "gb2312"), u"gb2312", u"中国 news"},
      {EncodePage("臺灣 news", "big5"), u"big5", u"臺灣 news"},
      {"caf\xE9", u"iso-8859-1", u"caf\u00E9"},
      {EncodePage("中国", "utf-8"), u"UTF-8", u"中国"},
      // A page's own charset declaration does not count.
      {EncodePage("<meta charset=\"utf-8\">中", "gb2312"), u"gb2312", u"<meta charset=\"utf-8\">中"},
      {"", u"gb2312", u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeBody(c.bytes, c.charset), c.text) << platform::Utf16ToUtf8(c.charset);
  }
  // An unknown or empty charset name raises rather than falling back to another decoding.
  EXPECT_THROW(DecodeBody("x", u"no-such-charset"), platform::Error);
  EXPECT_THROW(DecodeBody("x", u""), platform::Error);
}

}  // namespace
}  // namespace varnex
