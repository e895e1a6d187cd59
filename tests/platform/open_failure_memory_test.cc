/*
 * Tests OpenFailureMemory, which stands between callers and a database opener. After the opener
 * throws an Error, further opens with the same settings fail at once, without calling the opener,
 * until the interval has passed. They carry the first description behind a "remembered" prefix.
 * The fixture passes the clock as a lambda reading now_, so time moves only when a test adds to
 * it. It counts opener calls in logins_, which shows when a login really happened. A successful
 * open forgets the failure, and exceptions other than Error pass through without being remembered.
 */
#include "platform/open_failure_memory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

namespace platform {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// Exact text the fake opener throws; remembered failures must equal the prefix followed by this
// string.
constexpr char kRefused[] = "cannot open the database at data source \"rules\": connection refused";

// Returned by the opener when it succeeds; no test queries it.
class NoConnection : public DatabaseConnection {
 public:
  std::unique_ptr<RecordSet> Query(const std::string&, const std::vector<std::u16string>&) override {
    return nullptr;
  }
};

// A memory on a clock the test moves, and an opener that counts its calls
// and fails while `down` is set.
class OpenFailureMemoryTest : public ::testing::Test {
 protected:
  // Interval of 5 s; now_ starts at the clock's zero time point.
  OpenFailureMemoryTest() : memory_(5s, [this] { return now_; }) {}

  std::unique_ptr<DatabaseConnection> Open(const DatabaseSettings& settings) {
    // The opener runs only when the memory lets a login through, so logins_ counts real attempts.
    return memory_.Open(settings, [this](const DatabaseSettings&) -> std::unique_ptr<DatabaseConnection> {
      ++logins_;
      if (down_) throw Error(kDatabaseError, "Database", kRefused);
      return std::make_unique<NoConnection>();
    });
  }

  // The description of the error Open raises, or "" when it opens.
  std::string OpenError(const DatabaseSettings& settings) {
    try {
      Open(settings);
      return "";
    } catch (const Error& error) {
      // Fresh and remembered failures alike keep this number and source.
      EXPECT_EQ(error.number(), kDatabaseError);
      EXPECT_EQ(error.source(), "Database");
      return error.description();
    }
  }

  std::chrono::steady_clock::time_point now_{};
  OpenFailureMemory memory_;
  int logins_ = 0;
  bool down_ = true;
  // The password is included so tests can check it never reaches a remembered description.
  const DatabaseSettings settings_{u"odbc:rules", u"reader", u"s3cret-pw", u"catalogue"};
};

TEST_F(OpenFailureMemoryTest, OneLoginPerIntervalAndEveryCallerToldWhy) {
  EXPECT_EQ(OpenError(settings_), kRefused);
  for (int search = 0; search < 20; ++search) {
    // Twenty steps of 200 ms end 4 s after the failure, still inside the 5 s interval.
    now_ += 200ms;  // up to 4 s after the failure
    std::string error = OpenError(settings_);
    EXPECT_EQ(error, std::string("database unreachable (remembered for 5 s): ") + kRefused);
    EXPECT_THAT(error, Not(HasSubstr("s3cret-pw")));
  }
  EXPECT_EQ(logins_, 1);

  // Now exactly 5 s after the failure at zero, and that already counts as over: the opener runs
  // again. The new failure at 5 s is remembered until 10 s, so the call at 9 s below is refused
  // without a login.
  now_ += 1s;  // the interval is over: tried again, failed again
  EXPECT_EQ(OpenError(settings_), kRefused);
  EXPECT_EQ(logins_, 2);
  now_ += 4s;
  EXPECT_THAT(OpenError(settings_), HasSubstr("remembered"));
  EXPECT_EQ(logins_, 2);

  // At 10 s the opener succeeds (login 3); the failure right after it calls the opener again
  // (login 4), because nothing was remembered.
  now_ += 1s;  // back up: the open that succeeds forgets the failure
  down_ = false;
  EXPECT_EQ(OpenError(settings_), "");
  down_ = true;
  EXPECT_EQ(OpenError(settings_), kRefused);
  EXPECT_EQ(logins_, 4);
}

TEST_F(OpenFailureMemoryTest, SettingsAreRememberedApart) {
  struct Case {
    const char* name;
    DatabaseSettings settings;
  };
  // Each case differs from settings_ in one field. The last keeps the joined text
  // "readers3cret-pw" but moves the split between user and password, so the memory must tell the
  // fields apart.
  const Case cases[] = {
      {"other server", {u"odbc:other", u"reader", u"s3cret-pw", u"catalogue"}},
      {"other user", {u"odbc:rules", u"writer", u"s3cret-pw", u"catalogue"}},
      {"other password", {u"odbc:rules", u"reader", u"s3cret-pw2", u"catalogue"}},
      {"other database", {u"odbc:rules", u"reader", u"s3cret-pw", u"other"}},
      {"a field's end moved", {u"odbc:rules", u"reade", u"rs3cret-pw", u"catalogue"}},
  };
  EXPECT_EQ(OpenError(settings_), kRefused);
  down_ = false;
  for (const Case& c : cases) EXPECT_EQ(OpenError(c.settings), "") << c.name;
  EXPECT_THAT(OpenError(settings_), HasSubstr("remembered"));
  // Clears what was remembered, so the same settings reach the opener again.
  memory_.Forget();
  EXPECT_EQ(OpenError(settings_), "");
}

TEST_F(OpenFailureMemoryTest, WhileOneCallerTriesAgainTheOthersGetTheFailureAtOnce) {
  EXPECT_EQ(OpenError(settings_), kRefused);
  // Exactly one interval later, the failure is stale and the next caller may retry.
  now_ += 5s;
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> logins{0};
  auto slow = [&](const DatabaseSettings&) -> std::unique_ptr<DatabaseConnection> {
    ++logins;
    entered.set_value();
    released.wait();  // the login that waits out its time-out
    throw Error(kDatabaseError, "Database", kRefused);
  };
  std::thread retrying([&] { EXPECT_THROW(memory_.Open(settings_, slow), Error); });
  entered.get_future().wait();
  // While the retry is stuck in its opener, another caller gets the old failure at once, and its
  // own opener is never called (logins_ stays 1).
  EXPECT_THAT(OpenError(settings_), HasSubstr("database unreachable (remembered for 5 s)"));
  release.set_value();
  retrying.join();
  EXPECT_EQ(logins, 1);
  EXPECT_EQ(logins_, 1);
}

TEST_F(OpenFailureMemoryTest, OtherExceptionsPassAndAreNotRemembered) {
  EXPECT_EQ(OpenError(settings_), kRefused);
  now_ += 5s;
  // Exception types other than Error reach the caller unchanged.
  EXPECT_THROW(memory_.Open(settings_,
                            [](const DatabaseSettings&) -> std::unique_ptr<DatabaseConnection> {
                              throw std::bad_alloc();
                            }),
               std::bad_alloc);
  // The old failure is stale and nobody is trying: the next caller tries.
  down_ = false;
  EXPECT_EQ(OpenError(settings_), "");
}

TEST(OpenFailureMemoryIntervalTest, ShortIntervalsAreWrittenInMilliseconds) {
  std::chrono::steady_clock::time_point now{};
  // A 1500 ms interval is shown in milliseconds, where the 5 s interval above is shown in seconds.
  OpenFailureMemory memory(1500ms, [&] { return now; });
  auto fail = [](const DatabaseSettings&) -> std::unique_ptr<DatabaseConnection> {
    throw Error(kDatabaseError, "Database", "timed out");
  };
  // Empty settings are a key like any other; the second call is refused from memory.
  EXPECT_THROW(memory.Open({}, fail), Error);
  try {
    memory.Open({}, fail);
    FAIL() << "no error";
  } catch (const Error& error) {
    EXPECT_EQ(error.description(), "database unreachable (remembered for 1500 ms): timed out");
  }
}

}  // namespace
}  // namespace platform
