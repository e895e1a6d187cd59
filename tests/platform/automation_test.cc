/*
 * Tests the automation layer: classes registered under a ProgID are created by name, their methods
 * are called by name with arguments coerced to the parameter types, and every failure surfaces as
 * an Error carrying a number, a source and a description. Probe is registered at static
 * initialization and exposes three methods through a MethodTable. The C entry points wrap the same
 * objects: they return 0 or the error number and keep the last error per thread for the last_error
 * functions. A debug-only check ends the process when an object is called from a thread other than
 * the one that owns it.
 */
#include "platform/automation.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/automation_c.h"
#include "platform/error.h"
#include "platform/text.h"

namespace platform {
namespace {

// A small class published the way the libraries publish theirs.
class Probe : public AutomationObject {
 public:
  // The dispatch tests below expect errors from this object, and the thread-check message, to name
  // it by this string.
  std::string_view ProgId() const override { return "Test.Probe"; }

  // Appends the text once per repetition, so a count of zero or less gives an empty string; for
  // example "ab" with 3 gives "ababab".
  std::u16string Echo(const std::u16string& text, int32_t times) {
    std::u16string out;
    for (int32_t i = 0; i < times; ++i) out += text;
    return out;
  }
  int32_t Twice(int32_t number) { return number * 2; }
  // 1234 is the number the C interface must pass back both as its return value and as the last
  // error number.
  void Fail() { throw Error(1234, "Test.Probe", "the probe failed on purpose"); }

 protected:
  // The table is a function-local static, so it is built once on first use and shared by every
  // Probe. Each Add binds a call name to a member function; the "TWICE" call in the first test
  // shows that lookup ignores case.
  const MethodTable& Methods() const override {
    static const MethodTable table = MethodTable()
                                         .Add("Echo", &Probe::Echo)
                                         .Add("Twice", &Probe::Twice)
                                         .Add("Fail", &Probe::Fail);
    return table;
  }
};

// Constructed during static initialization, so "Test.Probe" is registered before any test runs;
// each CreateObject call gets a new Probe from the factory.
ClassRegistration probe_registration("Test.Probe", [] { return std::make_shared<Probe>(); });

TEST(AutomationTest, CreateAndCallByName) {
  auto probe = CreateObject("test.probe");  // ProgIDs ignore case
  EXPECT_EQ(probe->Invoke("Echo", {u"ab", 3}).AsString(), u"ababab");
  EXPECT_EQ(probe->Invoke("TWICE", {u"21"}).AsInteger(), 42);  // text coerced to a number
}

TEST(AutomationTest, DispatchErrors) {
  // Each case pairs a call that must throw with the error number and source it must carry.
  struct Case {
    std::function<void()> call;
    int32_t number;
    std::string source;
  };
  auto probe = CreateObject("Test.Probe");
  // The source depends on where dispatch fails: "ClassRegistry" for creation, the object's ProgID
  // for method lookup, argument count and the method's own throw, and "Variant" when "x" cannot be
  // coerced to the integer Twice needs.
  const Case cases[] = {
      {[] { CreateObject("Varnex.NoSuchClass"); }, kCannotCreateObject, "ClassRegistry"},
      {[&] { probe->Invoke("NoSuchMethod", {}); }, kUnknownMethod, "Test.Probe"},
      {[&] { probe->Invoke("Twice", {}); }, kWrongArgumentCount, "Test.Probe"},
      {[&] { probe->Invoke("Twice", {u"x"}); }, kTypeMismatch, "Variant"},
      {[&] { probe->Invoke("Fail", {}); }, 1234, "Test.Probe"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    try {
      cases[i].call();
      // ADD_FAILURE records the miss without leaving the loop, so one bad case does not hide the
      // others; the index in each message tells which case failed.
      ADD_FAILURE() << "case " << i << " did not fail";
    } catch (const Error& error) {
      EXPECT_EQ(error.number(), cases[i].number) << i;
      EXPECT_EQ(error.source(), cases[i].source) << i;
      EXPECT_FALSE(error.description().empty()) << i;
    }
  }
}

TEST(AutomationTest, CInterfaceCarriesResultsAndErrors) {
  automation_object* object = nullptr;
  ASSERT_EQ(varnex_create_object("Test.Probe", &object), 0);
  ASSERT_NE(object, nullptr);

  // The text argument is passed as UTF-8 and Echo works on UTF-16, so "中中" coming back shows the
  // conversion in both directions.
  automation_value args[2] = {{AUTOMATION_TEXT, 0, "中", nullptr},
                              {AUTOMATION_INTEGER, 2, nullptr, nullptr}};
  automation_value result;
  ASSERT_EQ(varnex_invoke(object, "Echo", args, 2, &result), 0);
  EXPECT_EQ(result.type, AUTOMATION_TEXT);
  EXPECT_STREQ(result.text, "中中");

  // A thrown Error becomes the return code, the result is left EMPTY, and its number, source and
  // description are stored for the last_error calls that follow.
  EXPECT_EQ(varnex_invoke(object, "Fail", nullptr, 0, &result), 1234);
  EXPECT_EQ(result.type, AUTOMATION_EMPTY);
  EXPECT_EQ(varnex_last_error_number(), 1234);
  EXPECT_STREQ(varnex_last_error_source(), "Test.Probe");
  EXPECT_STREQ(varnex_last_error_description(), "the probe failed on purpose");

  EXPECT_EQ(varnex_invoke(object, "Missing", nullptr, 0, &result), kUnknownMethod);
  EXPECT_STREQ(varnex_last_error_source(), "Test.Probe");
  varnex_release(object);

  // The other library's entry points reach the same registry.
  automation_object* missing = reinterpret_cast<automation_object*>(1);
  EXPECT_EQ(lexsplit_create_object("Lexsplit.Nothing", &missing), kCannotCreateObject);
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(lexsplit_last_error_number(), kCannotCreateObject);
  // The description names the ProgID that could not be created.
  EXPECT_NE(std::string(lexsplit_last_error_description()).find("Lexsplit.Nothing"),
            std::string::npos);
}

TEST(AutomationTest, LastErrorIsPerThread) {
  automation_object* object = nullptr;
  EXPECT_NE(varnex_create_object("Nope", &object), 0);
  // A new thread sees 0 because the last error is kept per thread; the failure just above stays
  // visible only on the thread that made it.
  std::thread([] { EXPECT_EQ(varnex_last_error_number(), 0); }).join();
  EXPECT_EQ(varnex_last_error_number(), kCannotCreateObject);
}

// An object belongs to the thread that made it; a copy, to the thread that
// copies it.
TEST(AutomationDeathTest, CallOnAnotherThreadEndsADebugBuild) {
#ifdef NDEBUG
  GTEST_SKIP() << "the thread check is compiled into debug builds only";
#else
  // The threadsafe style re-executes the test binary for each death check, which matters here
  // because the checked code starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto probe = CreateObject("Test.Probe");
  EXPECT_EQ(probe->Invoke("Twice", {1}).AsInteger(), 2);
  // The message begins with the object's ProgID.
  EXPECT_DEATH(std::thread([&] { probe->Invoke("Twice", {1}); }).join(),
               "Test.Probe: called on a thread other than the one that created it");
  EXPECT_DEATH(std::thread([&] { probe->CheckThread(); }).join(), "Test.Probe: called on");

  std::thread([&] {
    // A copy belongs to the thread that makes it, so calling the copy on this thread passes the
    // check that kills the call on the original.
    Probe copy(static_cast<const Probe&>(*probe));
    EXPECT_EQ(copy.Invoke("Twice", {2}).AsInteger(), 4);
  }).join();
#endif
}

}  // namespace
}  // namespace platform
