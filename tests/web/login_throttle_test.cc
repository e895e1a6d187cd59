#include "web/login_throttle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace web {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A throttle on a clock that moves only when the test moves it: 3 free
// failures, then 2 s, doubling up to 60 s.
class LoginThrottleTest : public ::testing::Test {
 protected:
  LoginThrottleOptions Options() {
    LoginThrottleOptions options;
    options.free_failures = 3;
    options.first_delay = 2s;
    options.max_delay = 60s;
    options.forget_after = 1h;
    options.max_clients = 100;
    options.now = [this] { return now_; };
    return options;
  }

  void Fail(LoginThrottle& throttle, const std::string& address, int times) {
    for (int i = 0; i < times; ++i) throttle.Failed(address);
  }

  Clock::time_point now_ = Clock::time_point() + 1000h;
};

TEST_F(LoginThrottleTest, WaitGrowsWithFailuresUpToTheCap) {
  struct Case {
    int failures;
    std::chrono::seconds wait;
  };
  const Case cases[] = {{0, 0s}, {1, 0s}, {2, 0s}, {3, 2s}, {4, 4s}, {5, 8s},
                        {7, 32s}, {8, 60s}, {9, 60s}, {80, 60s}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.failures) + " failures");
    LoginThrottle throttle(Options());
    std::chrono::seconds told = 0s;
    for (int i = 0; i < c.failures; ++i) told = throttle.Failed("192.0.2.1");
    EXPECT_EQ(told, c.wait);
    EXPECT_EQ(throttle.Wait("192.0.2.1"), c.wait);
  }
}

TEST_F(LoginThrottleTest, WaitRunsOutWithTimeRoundedUpToWholeSeconds) {
  LoginThrottle throttle(Options());
  Fail(throttle, "192.0.2.1", 4);  // 4 s
  now_ += 2500ms;
  EXPECT_EQ(throttle.Wait("192.0.2.1"), 2s);
  now_ += 1499ms;
  EXPECT_EQ(throttle.Wait("192.0.2.1"), 1s);
  now_ += 1ms;
  EXPECT_EQ(throttle.Wait("192.0.2.1"), 0s);
  // The count stays: the next failure waits twice as long.
  EXPECT_EQ(throttle.Failed("192.0.2.1"), 8s);
}

TEST_F(LoginThrottleTest, SuccessAndTimeClearTheCount) {
  LoginThrottle throttle(Options());
  Fail(throttle, "192.0.2.1", 5);
  throttle.Succeeded("192.0.2.1");
  EXPECT_EQ(throttle.Wait("192.0.2.1"), 0s);
  EXPECT_EQ(throttle.Failed("192.0.2.1"), 0s);  // counts from one again
  EXPECT_EQ(throttle.size(), 1u);

  Fail(throttle, "192.0.2.2", 5);
  now_ += 1h;
  EXPECT_EQ(throttle.Failed("192.0.2.2"), 0s);  // an hour without failures: forgotten
}

TEST_F(LoginThrottleTest, ClientsAreCountedApart) {
  LoginThrottle throttle(Options());
  Fail(throttle, "192.0.2.1", 4);
  EXPECT_EQ(throttle.Wait("192.0.2.1"), 4s);
  EXPECT_EQ(throttle.Wait("192.0.2.2"), 0s);
  EXPECT_EQ(throttle.Failed("192.0.2.2"), 0s);
  // An IPv4-mapped address is the IPv4 client; one IPv6 /64 is one client.
  EXPECT_EQ(throttle.Wait("::ffff:192.0.2.1"), 4s);
  Fail(throttle, "2001:db8:1:2::1", 3);
  EXPECT_EQ(throttle.Wait("2001:db8:1:2:ffff::9"), 2s);
  EXPECT_EQ(throttle.Wait("2001:db8:1:3::1"), 0s);
}

// Clients with failures to spare make room, least recently failed first; a
// throttled client stays whatever the number of new addresses, and those
// that find no room are held back by the budget of all clients.
TEST_F(LoginThrottleTest, FullTableKeepsThrottledClients) {
  LoginThrottleOptions options = Options();
  options.max_clients = 3;
  options.global_free_failures = 50;
  LoginThrottle throttle(options);
  Fail(throttle, "192.0.2.1", 3);  // throttled
  Fail(throttle, "192.0.2.2", 1);
  Fail(throttle, "192.0.2.3", 1);
  Fail(throttle, "192.0.2.2", 1);  // now the newest of the loose ones
  Fail(throttle, "192.0.2.4", 1);  // pushes out 192.0.2.3
  EXPECT_EQ(throttle.size(), 3u);
  EXPECT_EQ(throttle.Wait("192.0.2.3"), 0s);
  EXPECT_EQ(throttle.Failed("192.0.2.2"), 2s);  // its third failure: throttled too
  for (int i = 0; i < 40; ++i) throttle.Failed("198.51.100." + std::to_string(i));
  EXPECT_EQ(throttle.size(), 3u);
  EXPECT_EQ(throttle.Wait("192.0.2.1"), 2s);
  EXPECT_EQ(throttle.Wait("192.0.2.2"), 2s);
  // Past the forgetting time the throttled clients make room again.
  now_ += 1h;
  throttle.Failed("203.0.113.1");
  EXPECT_EQ(throttle.Wait("192.0.2.1"), 0s);
}

// Failures from ever new addresses: past the budget of all clients every
// client waits, a new one too, one interval per further failure.
TEST_F(LoginThrottleTest, GlobalBudgetHoldsAddressRotationBack) {
  LoginThrottleOptions options = Options();
  options.global_free_failures = 10;
  options.global_interval = 5s;
  LoginThrottle throttle(options);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(throttle.Wait("198.51.100." + std::to_string(i)), 0s) << i;
    throttle.Failed("198.51.100." + std::to_string(i));
  }
  EXPECT_EQ(throttle.Wait("203.0.113.9"), 5s);
  now_ += 5s;
  EXPECT_EQ(throttle.Wait("203.0.113.9"), 0s);
  EXPECT_EQ(throttle.Failed("203.0.113.9"), 5s);
  EXPECT_EQ(throttle.Wait("2001:db8::1"), 5s);
}

TEST(ClientKeyTest, KeysOfAddresses) {
  const std::pair<const char*, const char*> cases[] = {
      {"192.0.2.1", "192.0.2.1"},
      {"::ffff:192.0.2.1", "192.0.2.1"},
      {"2001:db8:1:2::1", "2001:0db8:0001:0002::/64"},
      {"::1", "0000:0000:0000:0000::/64"},
      {"", ""},
      {"not an address", "not an address"},
  };
  for (const auto& [address, key] : cases) EXPECT_EQ(ClientKey(address), key) << address;
}

}  // namespace
}  // namespace web
