// The lexsplit program, run as a user would run it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/segmentation/dictionary_folder.h"

namespace lexsplit::testing {
namespace {

// `status` is the exit code, or -1 when the process did not exit normally. `out` is standard
// output and `err` is standard error.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Runs the program `program` of the build with `arguments` (already quoted
// for the shell).
Outcome RunProgram(const std::string& program, const std::string& arguments,
                   const std::string& input) {
  // The per-process counter plus the pid keep the file names of every run distinct, even across
  // test processes running at once.
  static int runs = 0;
  const std::string base = ::testing::TempDir() + "lexsplit-program-" + std::to_string(getpid()) +
                           "-" + std::to_string(++runs);
  const std::string err_file = base + ".stderr";
  const std::string in_file = base + ".stdin";
  // Input goes through a file redirected to stdin, because the pipe below only reads the program's
  // stdout.
  if (FILE* in = std::fopen(in_file.c_str(), "w")) {
    std::fputs(input.c_str(), in);
    std::fclose(in);
  }
  std::string command = std::string(VARNEX_BINARY_DIR "/tools/") + program + " " + arguments +
                        " <" + in_file + " 2>" + err_file;
  Outcome outcome{};
  // Standard error is redirected to its own file, so the pipe carries stdout alone.
  FILE* pipe = popen(command.c_str(), "r");
  char buffer[4096];
  // Reading stops only at end of file, that is once the program closes its output.
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    outcome.out.append(buffer, n);
  // pclose waits for the shell and returns its wait status. A run killed by a signal is recorded
  // as -1.
  int status = pclose(pipe);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (FILE* err = std::fopen(err_file.c_str(), "r")) {
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, err)) > 0;)
      outcome.err.append(buffer, n);
    std::fclose(err);
  }
  // Both files are deleted after every run, so repeated calls leave nothing in the temporary
  // directory.
  std::remove(err_file.c_str());
  std::remove(in_file.c_str());
  return outcome;
}

Outcome RunLexsplit(const std::string& arguments, const std::string& input = "") {
  return RunProgram("lexsplit", arguments, input);
}

// Each argument is segmented onto its own output line. Without arguments, stdin is read line by
// line: the CR is dropped, an empty line stays empty, 國 is converted through the folder's table,
// and "The" does not appear in the output.
TEST(LexsplitProgramTest, SegmentsArgumentsAndLines) {
  DictionaryFolder folder;
  const std::string path = "--system-path '" + folder.path() + "' ";
  Outcome arguments = RunLexsplit(path + "'MP3下载' 'Hello, World!' '我的电脑'");
  EXPECT_EQ(arguments.status, 0) << arguments.err;
  EXPECT_EQ(arguments.out, "mp3 下载\nhello world\n电脑\n");

  Outcome lines = RunLexsplit(path, "中國人民abc\r\n\nThe quick brown fox\n");
  EXPECT_EQ(lines.status, 0) << lines.err;
  EXPECT_EQ(lines.out, "中国 人民 abc\n\nquick brown fox\n");
}

TEST(LexsplitProgramTest, BatchGivesTheLinesOfOneByOneInOrder) {
  DictionaryFolder folder;
  const std::string path = "--system-path '" + folder.path() + "' ";
  // Several chunks of lines, CR LF endings, empty lines, a last line
  // without its line feed.
  std::string input;
  // The corpus file comes from the source tree, and its size is checked so the input is known to
  // be large.
  std::ifstream corpus(VARNEX_SOURCE_DIR "/tests/segmentation/corpus/translations.txt");
  std::string corpus_text((std::istreambuf_iterator<char>(corpus)), {});
  ASSERT_GT(corpus_text.size(), 10000u);
  // Four copies of the corpus give input much larger than a single line, each copy followed by the
  // mixed endings.
  for (int round = 0; round < 4; ++round) input += corpus_text + "中國人民abc\r\n\nMP3下载\n";
  input += "我的电脑";
  Outcome one_by_one = RunLexsplit(path, input);
  Outcome batch = RunLexsplit(path + "--batch", input);
  EXPECT_EQ(batch.status, 0) << batch.err;
  // Every input line gives exactly one output line, including the last one, which has no line
  // feed. So the output holds one more newline than the input.
  EXPECT_EQ(std::count(batch.out.begin(), batch.out.end(), '\n'),
            std::count(input.begin(), input.end(), '\n') + 1);
  EXPECT_TRUE(batch.out == one_by_one.out) << "the batch output differs";
  const std::string tail = "abc\n\nmp3 下载\n电脑\n";
  // The std::min keeps the substr start in range if the output is shorter than `tail`.
  EXPECT_EQ(batch.out.substr(batch.out.size() - std::min(tail.size(), batch.out.size())), tail);

  // Empty input produces no output line at all, not even a single empty one.
  Outcome empty = RunLexsplit(path + "--batch", "");
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(empty.out, "");
}

TEST(LexsplitProgramTest, CallsOneMethod) {
  DictionaryFolder folder;
  const std::string path = "--system-path '" + folder.path() + "' ";
  // Only WordAnalysis needs the dictionary folder. The other methods run without --system-path.
  const std::pair<std::string, std::string> cases[] = {
      {"--call GetDictionaryID Z", "22\n"},
      {"--call ReviseAnalysis 中国人民abc 中国,人民", " 中国 人民 abc \n"},
      {path + "--call WordAnalysis 研究生命", "研究,生命\n"},
      {"--call OnEndPage", "\n"},
  };
  for (const auto& [arguments, expected] : cases) {
    Outcome outcome = RunLexsplit(arguments);
    EXPECT_EQ(outcome.status, 0) << arguments << ": " << outcome.err;
    EXPECT_EQ(outcome.out, expected) << arguments;
  }
}

// Every failure exits with status 1 and writes nothing to stdout. Standard error gets exactly one
// line, starting with "lexsplit: ", then the source and a number in parentheses.
TEST(LexsplitProgramTest, ErrorsAreOneLine) {
  // Without --system-path, --batch is a usage error. With a missing folder it fails on the first
  // word list, wordlistA.
  const std::pair<std::string, std::string> cases[] = {
      {"--system-path /nonexistent-lexsplit 中国",
       "lexsplit: AnsiFile (53): cannot open \"/nonexistent-lexsplit/dictionary/wordlistA.qwd\""},
      {"--call WordAnalysis 中国", "lexsplit: Varnex.WordSegmentation (9): "},
      {"--call NoSuchMethod", "lexsplit: Varnex.WordSegmentation (438): "},
      {"--call GetPinYin", "lexsplit: Varnex.WordSegmentation (450): "},
      {"--bogus", "lexsplit: usage (5): "},
      {"--batch", "lexsplit: usage (5): --batch needs --system-path"},
      {"--system-path /nonexistent-lexsplit --batch",
       "lexsplit: AnsiFile (53): cannot open \"/nonexistent-lexsplit/dictionary/wordlistA.qwd\""},
  };
  for (const auto& [arguments, prefix] : cases) {
    Outcome outcome = RunLexsplit(arguments);
    EXPECT_EQ(outcome.status, 1) << arguments;
    EXPECT_EQ(outcome.out, "") << arguments;
    // rfind with position 0 matches only at the start, so this is a starts-with check.
    EXPECT_EQ(outcome.err.rfind(prefix, 0), 0u) << arguments << ": " << outcome.err;
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
  }
  // --help is not a failure: it exits with status 0 and prints usage to stdout.
  Outcome help = RunLexsplit("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--system-path DIR"), std::string::npos);
}

// The first run of lexsplit-data writes the image into the dictionary folder. The second run finds
// it up to date. lexsplit then segments correctly with the image present.
TEST(LexsplitProgramTest, LexsplitDataWritesTheCoreImageUnlessItIsUpToDate) {
  DictionaryFolder folder;
  const std::string arguments = "core-image --system-path '" + folder.path() + "'";
  const std::string image = folder.File("segmentercore.img");
  const std::pair<const char*, std::string> runs[] = {{"written", image + " written\n"},
                                                      {"again", image + " up to date\n"}};
  for (const auto& [run, expected] : runs) {
    Outcome outcome = RunProgram("lexsplit-data", arguments, "");
    EXPECT_EQ(outcome.status, 0) << run << ": " << outcome.err;
    EXPECT_EQ(outcome.out, expected) << run;
  }
  Outcome segmented = RunLexsplit("--system-path '" + folder.path() + "' '中國人民'");
  EXPECT_EQ(segmented.out, "中国 人民\n");

  std::remove(image.c_str());
  // A directory at the image's path makes the write fail, and a single error line naming that path
  // is the only output.
  ASSERT_EQ(mkdir(image.c_str(), 0755), 0);  // in the way of the image
  Outcome blocked = RunProgram("lexsplit-data", arguments, "");
  EXPECT_EQ(blocked.status, 1);
  EXPECT_EQ(blocked.err, "lexsplit-data: lexsplit-data (70): cannot write " + image + "\n");
  // The directory is removed again.
  rmdir(image.c_str());
}

}  // namespace
}  // namespace lexsplit::testing
