// lexsplit-data: generates the segmenter's installation data, the word-list
// files and the two character tables, under a system path, and the image of
// the segmenter's core that the segmenter maps instead of building it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/application_store.h"
#include "platform/error.h"
#include "platform/page_context.h"
#include "platform/text.h"
#include "segmentation/core_image.h"
#include "segmentation/word_segmentation.h"
#include "tools/command_line.h"
#include "tools/data/character_table_generator.h"
#include "tools/data/dictionary_generator.h"

namespace {

// Each usage string is used both in the help text and in its command's usage error, so a change of
// syntax shows in both.
constexpr char kDictionaryUsage[] = "lexsplit-data dictionary --source FILE --system-path DIR";
constexpr char kTablesUsage[] = "lexsplit-data character-tables --system-path DIR";
constexpr char kImageUsage[] = "lexsplit-data core-image --system-path DIR";

// Goes to stdout for --help (exit 0) and to stderr when no command is given (exit 1); the four %s
// slots take the three usage strings in order, then the core image file name.
void PrintHelp(FILE* out) {
  std::fprintf(out,
               "usage:\n"
               "  %s\n"
               "      write DIR/dictionary/wordlistA.qwd ... wordlistZ.qwd from the word list FILE\n"
               "      (UTF-8 lines \"WORD [FREQUENCY [TAG]]\"): the words of two to four Chinese\n"
               "      characters of code page 936, by pinyin initial, most frequent first\n"
               "  %s\n"
               "      write DIR/dictionary/charactergb2312.qcd and characterbig5.qcd, the\n"
               "      traditional characters of code page 950 and their simplified forms\n"
               "  %s\n"
               "      write DIR/dictionary/%s, the segmenter's core for the data files\n"
               "      there, unless it is up to date (any load writes it when it is not)\n"
               "\nAn error prints one line on stderr (source (number): description) and exits\n"
               "with status 1.\n",
               kDictionaryUsage, kTablesUsage, kImageUsage, lexsplit::kCoreImageFileName);
}

// The dictionary command joins both tables; the other two commands read only kSystemPathOption.
constexpr tools::Option kSourceOption[] = {{"--source", "FILE", "the word list"}};
constexpr tools::Option kSystemPathOption[] = {{"--system-path", "DIR", "the folder to write dictionary under"}};

// An option given with an empty value is refused with the usage error, just like a missing one.
std::string RequiredValue(const tools::CommandLine& line, const std::string& option, const char* usage) {
  std::optional<std::string> value = line.Value(option);
  if (!value || value->empty()) tools::UsageError(std::string("usage: ") + usage);
  return *value;
}

int RunDictionary(const std::vector<std::string>& args) {
  tools::CommandLine line(args, tools::JoinOptions({kSourceOption, kSystemPathOption}));
  // No positional arguments are accepted, only the options.
  line.ExpectPositional(0, 0, kDictionaryUsage);
  std::string source_path = RequiredValue(line, "--source", kDictionaryUsage);
  std::string system_path = RequiredValue(line, "--system-path", kDictionaryUsage);
  // Opened in binary mode so that line ends reach BuildDictionary untranslated; a failed open is
  // reported with its errno.
  std::ifstream source(source_path, std::ios::binary);
  if (!source) throw platform::ErrnoError(errno, "lexsplit-data", "cannot open " + source_path);
  tools::DictionaryFiles files = tools::BuildDictionary(source);
  tools::WriteDictionary(files, system_path);
  // One line a slot, such as "wordlistA.qwd 120 words 3400 bytes", where the byte count is the
  // size of the code-page-936 text, padding included.
  for (size_t slot = 0; slot < tools::kWordListCount; ++slot) {
    std::printf("%s %zu words %zu bytes\n", tools::WordListFileName(slot).c_str(), files.word_counts[slot],
                files.texts[slot].size());
  }
  // The gap between the two counts is the duplicates plus the words dropped for their length or
  // characters.
  std::printf("%zu words kept of %zu entries\n", files.entries_kept, files.entries_read);
  return 0;
}

int RunCharacterTables(const std::vector<std::string>& args) {
  tools::CommandLine line(args, kSystemPathOption);
  line.ExpectPositional(0, 0, kTablesUsage);
  std::string system_path = RequiredValue(line, "--system-path", kTablesUsage);
  // The tables are built from the characters of code page 950; `pairs` is printed as the character
  // count and the Big5 table's size as the size of each file.
  tools::CharacterTables tables = tools::BuildCharacterTables(tools::CodePage950Characters());
  tools::WriteCharacterTables(tables, system_path);
  std::printf("%s %s %zu characters %zu bytes each\n", tools::kGb2312TableFileName, tools::kBig5TableFileName,
              tables.pairs, tables.big5.size());
  return 0;
}

// A segmenter of an application of its own, configured with `system_path`.
std::shared_ptr<lexsplit::WordSegmentation> Configured(const std::string& system_path) {
  // Each call makes a new segmenter with its own ApplicationStore, so two calls share nothing in
  // memory; whatever the second one reuses must come from the image file on disk.
  auto segmenter = std::make_shared<lexsplit::WordSegmentation>();
  segmenter->OnStartPage(std::make_shared<platform::PageContext>(
      "Lexsplit.PageContext", std::make_shared<platform::ApplicationStore>()));
  segmenter->Config(platform::Utf8ToUtf16(system_path));
  return segmenter;
}

int RunCoreImage(const std::vector<std::string>& args) {
  tools::CommandLine line(args, kSystemPathOption);
  line.ExpectPositional(0, 0, kImageUsage);
  std::string system_path = RequiredValue(line, "--system-path", kImageUsage);
  // Used only in the messages below.
  const std::string image = system_path + "/dictionary/" + lexsplit::kCoreImageFileName;
  // Config maps an image that is up to date, else builds the core and
  // writes the image; a second application then maps it.
  auto core = Configured(system_path)->SharedCore();
  // A null core means Config could build nothing from the data files under the system path.
  if (!core) {
    throw platform::Error(platform::kInvalidArgument, "lexsplit-data",
                          "the data files under " + system_path + " make no core");
  }
  // A mapped first core means Config found an image that was up to date; an unmapped one means it
  // built the core itself.
  const bool was_current = core->Mapped();
  // A second, fresh segmenter must map the image that the first one found or wrote; if it cannot,
  // the image is taken as not written.
  if (!Configured(system_path)->SharedCore()->Mapped()) {
    throw platform::Error(platform::kPermissionDenied, "lexsplit-data", "cannot write " + image);
  }
  std::printf("%s %s\n", image.c_str(), was_current ? "up to date" : "written");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The program name is dropped, so args[0] is the command.
  std::vector<std::string> args(argv + 1, argv + argc);
  // --help anywhere, even after a command, prints the help before any command runs.
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      PrintHelp(stdout);
      return 0;
    }
  }
  if (args.empty()) {
    PrintHelp(stderr);
    return 1;
  }
  std::string command = args.front();
  // The command name is removed, so each Run function parses only its own options.
  args.erase(args.begin());
  try {
    if (command == "dictionary") return RunDictionary(args);
    if (command == "character-tables") return RunCharacterTables(args);
    if (command == "core-image") return RunCoreImage(args);
    // Worded like a platform::Error line so that every failure prints in the same form.
    std::fprintf(stderr, "lexsplit-data: usage (5): unknown command \"%s\"; see lexsplit-data --help\n",
                 command.c_str());
    return 1;
  } catch (const platform::Error& error) {
    std::fprintf(stderr, "lexsplit-data: %s\n", error.ToString().c_str());
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "lexsplit-data: internal error: %s\n", error.what());
    return 1;
  }
}
