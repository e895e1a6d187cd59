// SearchFrontEnd::EnabledSorts when the reading raises: nobody is left
// waiting, no thread ends the process, and a later reading is taken up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "web/search_front_end.h"

namespace web {
namespace {

using namespace std::chrono_literals;
using Sorts = std::vector<std::u16string>;

// How long a call may take before it counts as blocked for ever.
constexpr auto kHangLimit = 10s;

// Ways a reading fails.
struct Failure {
  const char* name;
  std::function<void()> raise;
  bool kept;  // kept as the reading's Error, or passed on and read again
};

std::vector<Failure> Failures() {
  return {
      {"std::runtime_error", [] { throw std::runtime_error("driver broke"); }, true},
      {"std::bad_alloc", [] { throw std::bad_alloc(); }, false},
      {"something not an exception", [] { throw 42; }, false},
  };
}

FrontEndSettings SettingsReadingWith(std::function<Sorts()> read) {
  FrontEndSettings settings;
  settings.read_sorts = std::move(read);
  return settings;
}

TEST(EnabledSortsTest, FirstReadingThatRaisesLeavesNobodyWaiting) {
  for (const Failure& failure : Failures()) {
    SCOPED_TRACE(failure.name);
    std::promise<void> reading_started, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> readings{0};
    SearchFrontEnd front_end(SettingsReadingWith([&]() -> Sorts {
      if (readings++ == 0) {
        reading_started.set_value();
        released.wait();
        failure.raise();
      }
      return {u"web"};
    }));

    auto first = std::async(std::launch::async, [&] { return front_end.EnabledSorts(); });
    reading_started.get_future().wait();
    auto waiting = std::async(std::launch::async, [&] { return front_end.EnabledSorts(); });
    std::this_thread::sleep_for(50ms);  // let the second caller start waiting
    release.set_value();

    ASSERT_EQ(first.wait_for(kHangLimit), std::future_status::ready);
    ASSERT_EQ(waiting.wait_for(kHangLimit), std::future_status::ready);
    if (failure.kept) {
      try {
        first.get();
        ADD_FAILURE() << "the first caller got no error";
      } catch (const platform::Error& error) {
        EXPECT_EQ(error.source(), "catalogue");
        EXPECT_EQ(error.description(), "driver broke");
      }
      EXPECT_THROW(waiting.get(), platform::Error);
      EXPECT_EQ(readings, 1);  // kept: not read again at once
    } else {
      EXPECT_ANY_THROW(first.get());
      EXPECT_EQ(waiting.get(), Sorts{u"web"});  // read again by the caller that waited
      EXPECT_EQ(front_end.EnabledSorts(), Sorts{u"web"});
      EXPECT_EQ(readings, 2);
    }
  }
}

// Each call finds the reading stale and reads again on the refresher
// thread; readings that raise there (other than with a catalogue's failure,
// which is kept as the new state) keep the last list in place.
TEST(EnabledSortsTest, BackgroundReadingThatRaisesKeepsTheLastList) {
  std::vector<Failure> failures;  // those that leave the last list in place
  for (const Failure& failure : Failures()) {
    if (!failure.kept) failures.push_back(failure);
  }
  std::atomic<size_t> readings{0};
  FrontEndSettings settings = SettingsReadingWith([&]() -> Sorts {
    const size_t reading = readings++;
    if (reading == 0) return {u"first"};
    if (reading <= failures.size()) failures[reading - 1].raise();
    return {u"second"};
  });
  settings.sorts_lifetime = 0s;
  SearchFrontEnd front_end(settings);
  EXPECT_EQ(front_end.EnabledSorts(), Sorts{u"first"});

  Sorts sorts;
  const auto give_up = std::chrono::steady_clock::now() + kHangLimit;
  while (sorts != Sorts{u"second"} && std::chrono::steady_clock::now() < give_up) {
    sorts = front_end.EnabledSorts();
    EXPECT_TRUE(sorts == Sorts{u"first"} || sorts == Sorts{u"second"});
    std::this_thread::yield();
  }
  EXPECT_EQ(sorts, Sorts{u"second"});
  EXPECT_GT(readings, failures.size());
}

}  // namespace
}  // namespace web
