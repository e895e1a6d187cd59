/*
 * Checks SearchRateLimit, a per-client token bucket: Take returns zero when a search may start,
 * otherwise how long to wait. The clock comes from options.now and is moved by Advance, so refill
 * times are exact. An IPv6 client is keyed by its /64 network, a limit of zero stores nothing, and
 * the table of clients stays within max_clients.
 */
#include "web/search_rate_limit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace web {
namespace {

using namespace std::chrono_literals;

class SearchRateLimitTest : public ::testing::Test {
 protected:
  SearchRateLimitOptions Options(int per_minute, size_t max_clients = 1000) {
    SearchRateLimitOptions options;
    options.per_minute = per_minute;
    options.max_clients = max_clients;
    // The lambda reads now_ on every call, so an Advance takes effect on the next Take.
    options.now = [this] { return std::chrono::steady_clock::time_point(now_.load()); };
    return options;
  }
  void Advance(std::chrono::steady_clock::duration by) { now_ = now_.load() + by; }

  std::atomic<std::chrono::steady_clock::duration> now_{std::chrono::hours(1)};
};

TEST_F(SearchRateLimitTest, AllowsABurstThenOneAnIntervalWithRetryAfter) {
  // per_minute 3 gives a burst of 3 and then one search every 60 / 3 = 20 s.
  SearchRateLimit limit(Options(3));  // one search every 20 s
  for (int i = 0; i < 3; ++i) EXPECT_EQ(limit.Take("192.0.2.1"), 0s) << i;
  EXPECT_EQ(limit.Take("192.0.2.1"), 20s);
  EXPECT_EQ(limit.Take("192.0.2.2"), 0s);  // another client has its own
  Advance(5s);
  // After 5 s the wait is 20 − 5 = 15 s, because the refused try at 0 s took nothing.
  EXPECT_EQ(limit.Take("192.0.2.1"), 15s);  // refused tries do not count
  Advance(15s);
  EXPECT_EQ(limit.Take("192.0.2.1"), 0s);
  EXPECT_EQ(limit.Take("192.0.2.1"), 20s);
  // 59.5 s refills 2.975 tokens from empty, so two Takes succeed.
  Advance(59s + 500ms);
  EXPECT_EQ(limit.Take("192.0.2.1"), 0s);
  EXPECT_EQ(limit.Take("192.0.2.1"), 0s);
}

TEST_F(SearchRateLimitTest, CountsAnIpv6ClientByItsNetwork) {
  // per_minute 1: one search, then a 60 s wait.
  SearchRateLimit limit(Options(1));
  EXPECT_EQ(limit.Take("2001:db8:1:2::1"), 0s);
  // This address has the same first 64 bits as the first one and draws on its bucket, while the
  // next differs in that prefix and has its own.
  EXPECT_EQ(limit.Take("2001:db8:1:2:ffff::9"), 60s);
  EXPECT_EQ(limit.Take("2001:db8:1:3::1"), 0s);
}

TEST_F(SearchRateLimitTest, ZeroMeansNoLimit) {
  SearchRateLimit limit(Options(0));
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(limit.Take("192.0.2.1"), 0s);
  // With no limit no client is stored.
  EXPECT_EQ(limit.size(), 0u);
}

TEST_F(SearchRateLimitTest, MemoryStaysBoundedUnderManyAddresses) {
  SearchRateLimit limit(Options(2, /*max_clients=*/100));
  // 10000 distinct IPv4 addresses go into a table capped at 100 entries.
  for (int i = 0; i < 10000; ++i) limit.Take("10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250));
  EXPECT_EQ(limit.size(), 100u);
  // Clients whose buckets are full again are forgotten.
  Advance(61s);
  // 61 s is more than the 2 × 30 s a per_minute of 2 needs to refill both tokens, so every stored
  // bucket is full and only the new client remains.
  limit.Take("192.0.2.1");
  EXPECT_EQ(limit.size(), 1u);
}

}  // namespace
}  // namespace web
