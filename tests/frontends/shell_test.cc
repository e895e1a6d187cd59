#include "frontends/shell.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/error.h"
#include "platform/file_system.h"
#include "platform/text.h"
#include "tests/results/file_bytes.h"
#include "tests/support/temp_dir.h"

namespace varnex {
namespace {

using varnex_test::TempDir;

// A stand-in for the varnex program: once the test lets it go (the file
// "go" beside it; 20 seconds at most) it writes its arguments, the password
// variable, its process and session identifiers and where its standard input
// leads, each ended by NUL, to a file beside it.
constexpr char kRecorder[] = R"sh(#!/bin/sh
waits=0
while [ ! -e "$(dirname "$0")/go" ] && [ $waits -lt 2000 ]; do
  sleep 0.01
  waits=$((waits + 1))
done
out="$(dirname "$0")/record"
{
  for argument in "$@"; do printf '%s\0' "$argument"; done
  printf 'password=%s\0' "${VARNEX_DB_PASSWORD-unset}"
  printf 'pid=%s\0' "$$"
  printf 'session=%s\0' "$(cut -d' ' -f6 /proc/$$/stat)"
  printf 'stdin=%s\0' "$(readlink /proc/$$/fd/0)"
} > "$out.part" && mv "$out.part" "$out"
)sh";

std::vector<std::string> SplitAtNul(const std::string& bytes) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1) {
    parts.push_back(bytes.substr(start, end - start));
  }
  return parts;
}

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::WriteFileAtomically(platform::Utf8ToUtf16(folder_.Join("recorder")), kRecorder);
    ::chmod(folder_.Join("recorder").c_str(), 0755);
    ::setenv(kProgramVariable, folder_.Join("recorder").c_str(), 1);
  }
  void TearDown() override { ::unsetenv(kProgramVariable); }

  // Lets the started program go on; its record, once it has written it.
  std::vector<std::string> AwaitRecord() {
    platform::WriteFileAtomically(platform::Utf8ToUtf16(folder_.Join("go")), "");
    const std::string path = folder_.Join("record");
    for (int i = 0; i < 1000 && !std::filesystem::exists(path); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<std::string> record = SplitAtNul(ReadBytes(path));
    std::filesystem::remove(path);
    std::filesystem::remove(folder_.Join("go"));
    return record;
  }

  TempDir folder_;
};

// Each value reaches the program as one argument in its place, whatever it
// holds; the password travels in the environment instead.
TEST_F(ShellTest, EveryValueIsOneArgumentInItsPlace) {
  const struct {
    const char* name;
    std::vector<std::u16string> values;  // the seven values of Search
  } cases[] = {
      {"spaces",
       {u"db host", u"sa", u"pass word", u"Rules", u"/var/cache dir", u"news", u"中国 人民"}},
      {"double quote", {u"host", u"sa", u"p\"w", u"Rules", u"/c", u"ne\"ws", u"say \"hi\" \\\""}},
      {"empty values", {u"", u"", u"", u"", u"", u"", u"x"}},
  };
  auto shell = platform::CreateObject("Varnex.Shell");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<platform::Variant> args(c.values.begin(), c.values.end());
    shell->Invoke("Search", args);
    // It returns while the program still waits to be let go.
    EXPECT_FALSE(std::filesystem::exists(folder_.Join("record")));

    std::vector<std::string> expected = {"search"};
    for (size_t i = 0; i < c.values.size(); ++i) {
      expected.push_back(i == 2 ? "" : platform::Utf16ToUtf8(c.values[i]));
    }
    expected.push_back("password=" + platform::Utf16ToUtf8(c.values[2]));
    std::vector<std::string> record = AwaitRecord();
    ASSERT_EQ(record.size(), expected.size() + 3);
    EXPECT_EQ(std::vector<std::string>(record.begin(), record.begin() + expected.size()), expected);

    // A session of its own, no terminal input, and no zombie afterwards.
    const std::string pid = record[expected.size()].substr(4);
    EXPECT_EQ(record[expected.size() + 1], "session=" + pid);
    EXPECT_EQ(record[expected.size() + 2], "stdin=/dev/null");
    const std::string proc = "/proc/" + pid;
    for (int i = 0; i < 500 && std::filesystem::exists(proc); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(std::filesystem::exists(proc)) << "process " << pid << " was not reaped";
  }
}

TEST_F(ShellTest, ProgramThatCannotStartIsAnError) {
  ::setenv(kProgramVariable, folder_.Join("missing-program").c_str(), 1);
  auto shell = platform::CreateObject("Varnex.Shell");
  try {
    shell->Invoke("Search", {u"h", u"u", u"p", u"d", u"c", u"s", u"k"});
    ADD_FAILURE() << "no error";
  } catch (const platform::Error& error) {
    EXPECT_EQ(error.number(), platform::kProcessError);
    EXPECT_NE(error.description().find("missing-program"), std::string::npos);
  }
}

}  // namespace
}  // namespace varnex
