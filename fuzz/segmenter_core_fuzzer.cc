// The shared segmenter core against the step-by-step pipeline it stands in
// for: SegmenterCore::Segment(text) must equal SegmentStepByStep(text) for
// every text, on a small dictionary full of odd entries (written at start
// into a scratch folder) and on the installed dictionary of var/system (when
// the fuzzer runs from the top of a checkout where scripts/make-data has
// run; LEXSPLIT_FUZZ_SYSTEM names another folder). Each dictionary is
// configured twice from a scratch folder of its own: once building the core
// (which writes its image) and once mapping the core from that image, and
// both cores must give the same words; the line segmenter of the program's
// line mode must give them too for the text's UTF-8.
//
// Input: one mode byte, then the text. Mode bit 0 picks the dictionary
// (0 the odd one, 1 the installed one, or the odd one when it is missing);
// bit 1 says how the text is given: 0 as UTF-16LE, so that any unit can
// occur (the real texts of the seeds come this way), 1 as one byte a
// character out of an alphabet of the characters the rules treat apart
// (surnames, numerals, units, stop characters, traditional characters,
// letters, digits, blanks, punctuation), so that short inputs reach names,
// numbers and dictionary words often.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/application_store.h"
#include "platform/code_page.h"
#include "platform/error.h"
#include "platform/page_context.h"
#include "platform/pinyin_ranges.h"
#include "platform/text.h"
#include "platform/utf16le.h"
#include "segmentation/batch_segmentation.h"
#include "segmentation/word_segmentation.h"

namespace {

using fuzz::Require;

// The odd dictionary: entries in the wrong list, tails of longer entries,
// one-character entries, entries with blanks or letters inside, words of
// characters without an initial, a compound surname's neighbours.
constexpr fuzz::WordListEntries kWords[] = {
    {'A', u"丂丄,①②,abc,"},
    {'B', u"北京,北京大学,白天,"},
    {'D', u"电脑,电脑城,大明,大学生,"},
    {'M', u"明日,明,"},
    {'R', u"人民,"},
    {'S', u"生命,十分,上海人,三千,"},
    {'W', u"王大明,"},
    {'X', u"下载,学习,"},
    {'Y', u"研究生,"},
    {'Z', u"中国,中转站,中华人民,最终中国人,中\r\n间,中国\t,"},
};
// Traditional characters; the GB2312 table maps them to simplified ones, to
// a letter, a separator, a blank, a stop character and a numeral, and the
// last ones (past its end) to nothing.
constexpr char16_t kBig5Table[] = u"國學習電腦載號們這個萬與體";
constexpr char16_t kGb2312Table[] = u"国学习电脑载a| 的万";

// The characters of the alphabet mode.
constexpr char16_t kAlphabet[] =
    u"北京大学电脑城明日人民生命十分上海下载习研究中国华转站最终间"
    u"王欧阳闻李三千五百万年月个的我了是國學號們這萬與體"
    u"abxzAZ019 \t\n,.|～！，、ＡＢ１丂丄①\xD800\xFFFF";

// A copy of the data files of the installed dictionary in the scratch
// folder, without its image; empty when there is none.
std::string InstalledSystemFolder() {
  const char* named = getenv("LEXSPLIT_FUZZ_SYSTEM");
  std::string folder = named != nullptr ? named : "var/system";
  if (!std::filesystem::exists(folder + "/dictionary/wordlistZ.qwd")) return std::string();
  const std::string copy = fuzz::ScratchFolder() + "/installed";
  std::filesystem::create_directories(copy + "/dictionary");
  for (const auto& file : std::filesystem::directory_iterator(folder + "/dictionary")) {
    const std::string extension = file.path().extension().string();
    if (extension != ".qwd" && extension != ".qcd") continue;
    std::filesystem::copy_file(file.path(), copy + "/dictionary/" + file.path().filename().string(),
                               std::filesystem::copy_options::overwrite_existing);
  }
  return copy;
}

// A configured segmenter of an application of its own.
std::shared_ptr<lexsplit::WordSegmentation> Configured(const std::u16string& system_path) {
  auto segmenter = std::make_shared<lexsplit::WordSegmentation>();
  platform::AutomationObject& object = *segmenter;
  object.Invoke("OnStartPage",
                {platform::Variant(std::make_shared<platform::PageContext>(
                    "Lexsplit.PageContext", std::make_shared<platform::ApplicationStore>()))});
  object.Invoke("Config", {system_path});
  Require(segmenter->SharedCore() != nullptr, "a configured segmenter has a core");
  return segmenter;
}

// A dictionary's segmenter whose core was built and one whose core is
// mapped from the image the first one wrote.
struct Pair {
  std::shared_ptr<lexsplit::WordSegmentation> built, mapped;
};

Pair ConfiguredPair(const std::u16string& system_path) {
  Pair pair{Configured(system_path), Configured(system_path)};
  Require(!pair.built->SharedCore()->Mapped(), "the first configuration builds the core");
  Require(pair.mapped->SharedCore()->Mapped(), "a later one maps the image");
  return pair;
}

Pair odd, installed;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  odd = ConfiguredPair(fuzz::MakeSegmenterFolder(kWords, kBig5Table, kGb2312Table));
  const std::string installed_folder = InstalledSystemFolder();
  installed =
      installed_folder.empty() ? odd : ConfiguredPair(platform::Utf8ToUtf16(installed_folder));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const Pair& pair = (mode & 1) != 0 ? installed : odd;
  lexsplit::WordSegmentation& segmenter = *pair.built;
  std::u16string text;
  if ((mode & 2) != 0) {
    constexpr size_t kLetters = sizeof(kAlphabet) / sizeof(kAlphabet[0]) - 1;
    for (size_t i = 1; i < size; ++i) text.push_back(kAlphabet[data[i] % kLetters]);
  } else {
    text = platform::Utf16LeText(fuzz::BytesOf(data + 1, size - 1));
  }

  const std::u16string fast = segmenter.SharedCore()->Segment(text);
  std::u16string steps;
  try {
    steps = segmenter.SegmentStepByStep(text);
  } catch (const platform::Error&) {
    Require(false, "the steps do not fail once the dictionary and tables are loaded");
  }
  Require(fast == steps, "the core gives the words of the step-by-step pipeline");
  Require(pair.mapped->SharedCore()->Segment(text) == fast,
          "the mapped core gives the words of the built one");
  std::string line;
  lexsplit::LineSegmenter(*pair.mapped->SharedCore()).Append(platform::Utf16ToUtf8(text), line);
  Require(line == platform::Utf16ToUtf8(fast) + "\n" || text.find(u'\n') != std::u16string::npos ||
              (!text.empty() && text.back() == u'\r'),
          "the line segmenter gives the core's words");
  platform::AutomationObject& object = segmenter;
  Require(object.Invoke("WordSegmentation", {text}).AsString() == fast,
          "WordSegmentation gives the core's words");
  return 0;
}
