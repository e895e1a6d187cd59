// lexsplit: the command-line program of the word segmenter.
//
//   lexsplit [--system-path DIR] [TEXT...]
//   lexsplit --system-path DIR --batch
//   lexsplit [--system-path DIR] --call METHOD [ARG...]
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "platform/application_store.h"
#include "platform/error.h"
#include "platform/page_context.h"
#include "platform/text.h"
#include "platform/variant.h"
#include "segmentation/batch_segmentation.h"
#include "segmentation/word_segmentation.h"
#include "tools/command_line.h"

namespace {

// Printed on --help, followed by the option table that OptionsHelp builds from kOptions.
constexpr char kUsage[] =
    "usage: lexsplit [--system-path DIR] [TEXT...]\n"
    "       lexsplit --system-path DIR --batch\n"
    "       lexsplit [--system-path DIR] --call METHOD [ARG...]\n"
    "\n"
    "Prints the index words of each TEXT, or of each line of standard input when\n"
    "no TEXT is given, one result a line. DIR is the folder that holds the folder\n"
    "\"dictionary\" with the word lists (wordlistA.qwd ... wordlistZ.qwd) and the\n"
    "character tables (charactergb2312.qcd, characterbig5.qcd); without it only\n"
    "texts without Chinese characters can be segmented.\n"
    "\n"
    "With --batch, segments every line of standard input on all cores with one\n"
    "shared segmenter and prints the results in input order, as above; for\n"
    "large inputs such as query logs.\n"
    "\n"
    "With --call, runs one method of Varnex.WordSegmentation by name with the\n"
    "ARGs (for example: --call GetPinYin 中, --call WordAnalysis 中国人民) and\n"
    "prints its result (integers in decimal; nothing for a method without one).\n"
    "\n"
    "Text arguments, input and output are UTF-8. An error prints one line on\n"
    "stderr (source (number): description) and exits with status 1.\n";

constexpr tools::Option kOptions[] = {
    {"--system-path", "DIR", "the folder that holds the folder dictionary"},
    {"--batch", "", "segment the lines of standard input on all cores"},
    {"--call", "METHOD", "run one method of Varnex.WordSegmentation by name with the ARGs"},
    {"--help", "", "print this text"},
};

// A segmenter attached to a page of its own application, configured with DIR
// when one is given.
std::shared_ptr<lexsplit::WordSegmentation> StartSegmenter(const tools::CommandLine& command_line) {
  // Without --system-path, Config is never called and the segmenter has no dictionary, so only
  // texts without Chinese characters can be segmented.
  auto segmenter = std::make_shared<lexsplit::WordSegmentation>();
  auto context = std::make_shared<platform::PageContext>(
      "Lexsplit.PageContext", std::make_shared<platform::ApplicationStore>());
  segmenter->OnStartPage(context);
  if (auto system_path = command_line.Value("--system-path")) {
    segmenter->Config(platform::Utf8ToUtf16(*system_path));
  }
  return segmenter;
}

// fwrite writes every byte of the UTF-8 line, including any NUL that the text holds.
void PrintLine(const std::u16string& text) {
  std::string line = platform::Utf16ToUtf8(text);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stdout);
}

std::u16string Segment(lexsplit::WordSegmentation& segmenter, const std::string& text) {
  return segmenter.Segment(platform::Utf8ToUtf16(text));
}

int Run(const std::vector<std::string>& args) {
  tools::CommandLine command_line(args, kOptions);
  // Checked first, so --help wins over any other option or argument.
  if (command_line.Has("--help")) {
    std::fputs(kUsage, stdout);
    std::fputs(("\noptions:\n" + tools::OptionsHelp(kOptions)).c_str(), stdout);
    return 0;
  }
  // The --batch combinations are checked before the segmenter is built, so a usage error comes
  // before any dictionary is loaded.
  if (command_line.Has("--batch")) {
    if (!command_line.Value("--system-path")) tools::UsageError("--batch needs --system-path");
    if (command_line.Value("--call") || !command_line.positional().empty()) {
      tools::UsageError("--batch reads its texts from standard input only");
    }
  }
  auto segmenter = StartSegmenter(command_line);
  if (command_line.Has("--batch")) {
    // The core is used here without a null test; the check above has already required
    // --system-path.
    lexsplit::SegmentLines(*segmenter->SharedCore(), std::cin, std::cout);
    return 0;
  }
  if (auto method = command_line.Value("--call")) {
    // Every positional argument is passed as a UTF-16 string Variant, in order, so a method that
    // wants a number is given its text.
    std::vector<platform::Variant> call_args(command_line.positional().size());
    for (size_t i = 0; i < call_args.size(); ++i) {
      call_args[i] = platform::Utf8ToUtf16(command_line.positional()[i]);
    }
    PrintLine(segmenter->Invoke(*method, call_args).AsString());
    return 0;
  }
  if (!command_line.positional().empty()) {
    for (const std::string& text : command_line.positional()) PrintLine(Segment(*segmenter, text));
    return 0;
  }
  // With a core, the lines of standard input are segmented by SegmentLinesInOrder on the raw
  // descriptors; without one, the loop below handles them one at a time.
  if (auto core = segmenter->SharedCore()) {
    lexsplit::SegmentLinesInOrder(*core, STDIN_FILENO, STDOUT_FILENO);
    return 0;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    // A trailing CR is dropped, so CR LF input gives the same results as LF input.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    PrintLine(Segment(*segmenter, line));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  try {
    return Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const platform::Error& error) {
    // Standard output is flushed first, so results already printed come before the error line when
    // both streams go to the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "lexsplit: %s\n", error.ToString().c_str());
  } catch (const std::exception& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "lexsplit: internal error: %s\n", error.what());
  }
  // Reached only after an exception has been caught and printed.
  return 1;
}
