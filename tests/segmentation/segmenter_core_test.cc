// The shared segmenter core: the same words as the step-by-step pipeline on a
// corpus of real texts and on a dictionary and tables full of odd entries,
// one core per application, and one core for many threads.
#include "segmentation/segmenter_core.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/application_store.h"
#include "platform/error.h"
#include "platform/text.h"
#include "segmentation/core_image.h"
#include "segmentation/short_word_set.h"
#include "segmentation/word_segmentation.h"
#include "tests/segmentation/dictionary_folder.h"

namespace lexsplit::testing {
namespace {

using platform::ApplicationStore;

const std::filesystem::path kSourceDir(VARNEX_SOURCE_DIR);

std::vector<std::u16string> CorpusLines() {
  std::ifstream in(kSourceDir / "tests/segmentation/corpus/translations.txt");
  std::vector<std::u16string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(platform::Utf8ToUtf16(line));
  return lines;
}

WordSegmentation& ObjectOf(const std::shared_ptr<platform::AutomationObject>& segmenter) {
  return dynamic_cast<WordSegmentation&>(*segmenter);
}

// Every text and every tail of it (so that each place of a line once starts
// the 25 characters that count) through the core and through the steps;
// returns the number of texts that differ, and reports the first few.
int CountDifferences(WordSegmentation& object, const std::vector<std::u16string>& lines) {
  auto core = object.SharedCore();
  EXPECT_NE(core, nullptr);
  if (core == nullptr) return -1;
  int differences = 0;
  for (const std::u16string& line : lines) {
    for (size_t start = 0; start < line.size() || start == 0; ++start) {
      const std::u16string text = line.substr(start);
      const std::u16string fast = core->Segment(text);
      const std::u16string steps = object.SegmentStepByStep(text);
      if (fast != steps && ++differences <= 5) {
        ADD_FAILURE() << "text \"" << platform::Utf16ToUtf8(text) << "\": core \""
                      << platform::Utf16ToUtf8(fast) << "\", steps \""
                      << platform::Utf16ToUtf8(steps) << "\"";
      }
    }
  }
  return differences;
}

// The names under which the store keeps the data files' texts.
std::vector<std::string> StoredNames() {
  std::vector<std::string> names = {"CharacterGB2312", "CharacterBig5"};
  for (int slot = 0; slot < 23; ++slot) names.push_back("Dictionary" + std::to_string(slot));
  return names;
}

// Both kinds of core on `folder`, which has no image yet: the one built by the
// first Config (which writes the image) and the one a later application maps
// from that image, with the texts it took from there. Each must give the words
// of the steps for every text of `lines`.
void ExpectBuiltAndMappedCoresGiveTheWordsOfTheSteps(const DictionaryFolder& folder,
                                                     const std::vector<std::u16string>& lines) {
  ASSERT_FALSE(std::filesystem::exists(folder.File(kCoreImageFileName)));
  auto built_store = std::make_shared<ApplicationStore>();
  auto built = StartedSegmenter(built_store, &folder);
  ASSERT_NE(ObjectOf(built).SharedCore(), nullptr);
  EXPECT_FALSE(ObjectOf(built).SharedCore()->Mapped());
  ASSERT_TRUE(std::filesystem::exists(folder.File(kCoreImageFileName)));

  auto mapped_store = std::make_shared<ApplicationStore>();
  auto mapped = StartedSegmenter(mapped_store, &folder);
  ASSERT_NE(ObjectOf(mapped).SharedCore(), nullptr);
  EXPECT_TRUE(ObjectOf(mapped).SharedCore()->Mapped());
  for (const std::string& name : StoredNames()) {
    EXPECT_TRUE(mapped_store->Read(name) == built_store->Read(name)) << name;
  }
  EXPECT_EQ(CountDifferences(ObjectOf(built), lines), 0);
  EXPECT_EQ(CountDifferences(ObjectOf(mapped), lines), 0);
}

TEST(SegmenterCoreTest, CorpusGivesTheWordsOfTheStepsWithTheInstalledDictionary) {
  const auto system = kSourceDir / "var/system";
  if (!std::filesystem::exists(system / "dictionary/wordlistZ.qwd")) {
    if (std::getenv("CI") != nullptr) FAIL() << system << " is missing: run scripts/make-data";
    GTEST_SKIP() << system << " is missing: run scripts/make-data";
  }
  const auto lines = CorpusLines();
  ASSERT_GT(lines.size(), 2000u);
  // A copy of the data files without the image, so that the first Config
  // builds the core.
  DictionaryFolder folder;
  for (const auto& file : std::filesystem::directory_iterator(system / "dictionary")) {
    const std::string extension = file.path().extension().string();
    if (extension != ".qwd" && extension != ".qcd") continue;
    std::filesystem::copy_file(file.path(), folder.File(file.path().filename().string()),
                               std::filesystem::copy_options::overwrite_existing);
  }
  ExpectBuiltAndMappedCoresGiveTheWordsOfTheSteps(folder, lines);
  // Spot checks that the dictionary is the real one.
  auto segmenter = StartedSegmenter(std::make_shared<ApplicationStore>(), &folder);
  EXPECT_EQ(segmenter->Invoke("WordSegmentation", {u"中華人民共和國成立"}).AsString(),
            u"中华 共和国 成立");
}

// Entries in the wrong list, tails of longer entries, one-character entries,
// entries with blanks and Latin letters, words of characters without an
// initial; tables that map traditional characters to a letter, a blank, a
// separator, a stop character, a numeral, or (past the end of the GB2312
// table) to nothing.
std::map<char, std::u16string> OddWords() {
  return {
      {'A', u"丂丄,①②,abc,"},
      {'B', u"北京,北京大学,白天,"},
      {'D', u"电脑,大明,大学生,"},
      {'M', u"明日,明,"},
      {'R', u"人民,"},
      {'S', u"生命,十分,上海人,"},
      {'X', u"下载,学习,"},
      {'Y', u"研究生,"},
      {'Z', u"中国,中转站,中华人民,最终中国人,中\r\n间,中国\t,"},
  };
}
constexpr char16_t kOddBig5[] = u"國學習電腦號們這個萬與體";
constexpr char16_t kOddGb2312[] = u"国学习电脑a| 的万";

TEST(SegmenterCoreTest, CorpusAndOddCasesGiveTheWordsOfTheStepsWithOddData) {
  DictionaryFolder folder(OddWords());
  folder.WriteList("characterbig5.qcd", kOddBig5);
  folder.WriteListOfSize("charactergb2312.qcd", kOddGb2312, 1001);
  std::vector<std::u16string> lines = CorpusLines();
  const std::vector<std::u16string> odd = {
      u"欧阳明日", u"欧阳明", u"欧阳明天好", u"王大明好", u"王明", u"王大", u"三千年", u"三个",
      u"三五", u"十分钟", u"研究生命", u"中华人民共和国", u"中国人", u"上海人民",
      u"丂丄丂", u"號碼與數字", u"這個們萬年", u"2008年8月", u"MP3下載", u"a\tb 中国",
      u"ＡＢＣ中国", u"中\r\n国", u"大学生活", u"白天鹅", u"",
      // Latin words that are stop words, parts of them (pairs across the
      // separators too), or neither.
      u"the he her ere ou|a s|w zq", u"THEIR eir 中国 yo|ur x|y", u"ab|af ll|al qz",
  };
  lines.insert(lines.end(), odd.begin(), odd.end());
  ExpectBuiltAndMappedCoresGiveTheWordsOfTheSteps(folder, lines);
}

// One first character with more continuations than a pair entry can count
// from: the words of the pairs past that point are still found exactly.
TEST(ShortWordSetTest, WordsOfAFirstUnitWithManyContinuations) {
  constexpr char16_t kFirst = u'中';
  constexpr int kSeconds = 256, kThirds = 200;
  auto second = [](int x) { return static_cast<char16_t>(0x4E00 + x); };
  auto third = [](int y) { return static_cast<char16_t>(0x5000 + y); };
  constexpr char16_t kFourth = 0x6000;
  auto is_pair_word = [](int x) { return x % 2 == 0; };
  auto is_triple = [](int x, int y) { return (x + y) % 3 != 0; };
  auto is_quadruple = [](int x, int y) { return (x * y) % 5 == 1; };
  std::u16string list;
  for (int x = 0; x < kSeconds; ++x) {
    const std::u16string pair{kFirst, second(x)};
    if (is_pair_word(x)) list += pair + u",";
    for (int y = 0; y < kThirds; ++y) {
      if (is_triple(x, y)) list += pair + third(y) + u",";
      if (is_quadruple(x, y)) list += pair + third(y) + kFourth + u",";
    }
  }
  ShortWordSet::WordLists lists{};
  lists[0] = &list;
  const ShortWordSet set(lists, ShortWordSet::SlotOfUnit(65536, 0));
  const uint8_t reach[] = {4};
  int differences = 0;
  for (int x = 0; x < kSeconds; ++x) {
    for (int y : {0, 1, 2, 7, kThirds - 1, kThirds}) {
      const char16_t text[] = {kFirst, second(x), third(y), kFourth};
      uint8_t words = 0xFF;
      set.FindWords(text, reach, 1, &words);
      const bool known = y < kThirds;
      const uint8_t expected = (is_pair_word(x) ? 1 << 2 : 0) |
                               (known && is_triple(x, y) ? 1 << 3 : 0) |
                               (known && is_quadruple(x, y) ? 1 << 4 : 0);
      if (words != expected && ++differences <= 5) {
        ADD_FAILURE() << "second " << x << ", third " << y << ": " << int{words} << " for "
                      << int{expected};
      }
    }
  }
  EXPECT_EQ(differences, 0);
}

TEST(SegmenterCoreTest, WorkedExamples) {
  DictionaryFolder folder;
  auto segmenter = StartedSegmenter(std::make_shared<ApplicationStore>(), &folder);
  auto core = ObjectOf(segmenter).SharedCore();
  ASSERT_NE(core, nullptr);
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"", u""},
      {u"Hello, World!", u"hello world"},
      {u"The quick brown fox", u"quick brown fox"},
      {u"MP3下载", u"mp3 下载"},
      {u"我的电脑", u"电脑"},
      {u"中國人民abc", u"中国 人民 abc"},
      {u"王大", u"王大"},
      {u"研究生命 2008", u"研究 生命 2008"},
      {u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcd", u"abcdefghijklmnopqrstuvwxy"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(core->Segment(text), expected) << platform::Utf16ToUtf8(text);
  }
}

TEST(SegmenterCoreTest, OneCorePerApplicationMadeAgainAfterALoad) {
  DictionaryFolder folder;
  auto store = std::make_shared<ApplicationStore>();
  auto first = StartedSegmenter(store, &folder);
  auto second = StartedSegmenter(store, &folder);
  auto core = ObjectOf(first).SharedCore();
  EXPECT_EQ(ObjectOf(second).SharedCore(), core);
  // Another application has its own.
  auto other = StartedSegmenter(std::make_shared<ApplicationStore>(), &folder);
  EXPECT_NE(ObjectOf(other).SharedCore(), core);

  // New texts in the store: the next load makes a core of them.
  store->Write("Dictionary20", u"学习,下载,新闻,");
  first->Invoke("LoadDictionary", {});
  auto reloaded = ObjectOf(first).SharedCore();
  EXPECT_NE(reloaded, core);
  EXPECT_EQ(reloaded->Segment(u"新闻下载"), u"新闻 下载");
  EXPECT_EQ(first->Invoke("WordSegmentation", {u"新闻下载"}).AsString(), u"新闻 下载");
  // An object that has not loaded again keeps the core of its own texts.
  EXPECT_EQ(ObjectOf(second).SharedCore(), core);
  EXPECT_EQ(second->Invoke("WordAnalysis", {u"新闻下载"}).AsString(), u"新,下载");
}

TEST(SegmenterCoreTest, NoCoreUntilBothDictionaryAndTablesAreLoaded) {
  auto segmenter = StartedSegmenter(std::make_shared<ApplicationStore>(), nullptr);
  EXPECT_EQ(ObjectOf(segmenter).SharedCore(), nullptr);
  DictionaryFolder folder;
  folder.Remove("wordlistM.qwd");  // the tables are never loaded
  EXPECT_THROW(segmenter->Invoke("Config", {folder.system_path()}), platform::Error);
  EXPECT_EQ(ObjectOf(segmenter).SharedCore(), nullptr);
  // The steps still run, and still fail where they must.
  EXPECT_EQ(segmenter->Invoke("WordSegmentation", {u"Hello 1"}).AsString(), u"hello");
  EXPECT_THROW(segmenter->Invoke("WordSegmentation", {u"中国"}), platform::Error);
}

TEST(SegmenterCoreTest, ManyThreadsShareOneCore) {
  DictionaryFolder folder;
  auto segmenter = StartedSegmenter(std::make_shared<ApplicationStore>(), &folder);
  std::shared_ptr<const SegmenterCore> core = ObjectOf(segmenter).SharedCore();
  const std::vector<std::u16string> lines = CorpusLines();
  std::vector<std::u16string> expected;
  for (const auto& line : lines) expected.push_back(ObjectOf(segmenter).SegmentStepByStep(line));
  std::vector<std::thread> threads;
  std::vector<int> differences(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (size_t i = 0; i < lines.size(); ++i) {
        if (core->Segment(lines[(i + t * 701) % lines.size()]) != expected[(i + t * 701) % lines.size()]) {
          ++differences[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(differences, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace lexsplit::testing
