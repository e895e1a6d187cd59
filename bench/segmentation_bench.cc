// Speed of the word segmenter with a dictionary of the real size (about
// 300,000 words, generated here): the first Config of an application, with
// the core mapped from its image beside the dictionary (reading the 25 data
// files, taking their texts from the image) and with the core built (the
// image removed before each, so that it is written again), the program
// `lexsplit --system-path DIR TEXT` from its start to its end (a new process
// each time, the image in place; also for LEXSPLIT_BENCH_SYSTEM, the
// installed dictionary of var/system, say), a later Config (sharing what the
// store holds), WordSegmentation of 25-character
// search texts called by name as a page calls it, on one thread, the shared
// core's Segment on one thread and on all (with the core's memory) and into
// a reused string, the step-by-step pipeline that the core stands in for,
// and batch segmentation of lines on all cores.
//
//   build/bench/segmentation_bench
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/application_store.h"
#include "platform/automation.h"
#include "platform/code_page.h"
#include "platform/page_context.h"
#include "platform/pinyin_ranges.h"
#include "bench/child_process.h"
#include "platform/text.h"
#include "segmentation/batch_segmentation.h"
#include "segmentation/core_image.h"
#include "segmentation/segmenter_core.h"
#include "segmentation/word_segmentation.h"

namespace {

constexpr int kWordCount = 300000;
constexpr int kTextCount = 4096;
constexpr size_t kTextLength = 25;

// A system folder with a generated dictionary, and search texts made of its
// words with some Latin letters and digits between them.
class GeneratedDictionary {
 public:
  GeneratedDictionary() {
    std::string pattern = std::filesystem::temp_directory_path() / "lexsplit-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
    std::filesystem::create_directory(path_ + "/dictionary");

    std::mt19937 random(42);
    // GB2312 level-1 characters: rows B0 to D7, columns A1 to FE (D7 ends at F9).
    std::uniform_int_distribution<int> row(0xB0, 0xD7), column(0xA1, 0xFE), length(2, 4);
    auto character = [&] {
      int lead = row(random);
      int trail = column(random);
      if (lead == 0xD7 && trail > 0xF9) trail = 0xF9;
      return std::string{static_cast<char>(lead), static_cast<char>(trail)};
    };
    std::map<char, std::string> lists;
    std::vector<std::string> words;
    for (int i = 0; i < kWordCount; ++i) {
      std::string word;
      for (int n = length(random); n > 0; --n) word += character();
      int code = static_cast<uint8_t>(word[0]) << 8 | static_cast<uint8_t>(word[1]);
      lists[platform::PinyinRangeLetter(code)] += word + ",\r\n";
      words.push_back(word);
    }
    for (const char* letter = platform::kPinyinLetters; *letter != '\0'; ++letter) {
      std::string& text = lists[*letter];
      text.resize(std::max<size_t>(text.size(), 1200), ' ');
      Write(std::string("wordlist") + *letter + ".qwd", text);
    }
    std::string big5 = platform::EncodeCodePage(u"國學習電腦載體", platform::CodePage::k936);
    std::string gb2312 = platform::EncodeCodePage(u"国学习电脑载体", platform::CodePage::k936);
    Write("characterbig5.qcd", big5 + std::string(1200, ' '));
    Write("charactergb2312.qcd", gb2312 + std::string(1200, ' '));

    const char* latin[] = {"mp3", "2008", "abc", " ", "xp", "12"};
    std::uniform_int_distribution<size_t> pick_word(0, words.size() - 1), pick_latin(0, 5);
    for (int i = 0; i < kTextCount; ++i) {
      std::u16string text;
      while (text.size() < kTextLength) {
        if (random() % 4 == 0) text += platform::Utf8ToUtf16(latin[pick_latin(random)]);
        text += platform::DecodeCodePage(words[pick_word(random)], platform::CodePage::k936);
      }
      texts_.push_back(text.substr(0, kTextLength));
    }
  }
  ~GeneratedDictionary() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  std::u16string system_path() const { return platform::Utf8ToUtf16(path_); }
  const std::string& path() const { return path_; }
  std::string image() const { return path_ + "/dictionary/" + lexsplit::kCoreImageFileName; }
  const std::vector<std::u16string>& texts() const { return texts_; }

 private:
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(path_ + "/dictionary/" + name, std::ios::binary) << bytes;
  }

  std::string path_;
  std::vector<std::u16string> texts_;
};

const GeneratedDictionary& Dictionary() {
  static const GeneratedDictionary dictionary;
  return dictionary;
}

std::shared_ptr<platform::AutomationObject> Segmenter(
    const std::shared_ptr<platform::ApplicationStore>& store) {
  auto segmenter = platform::CreateObject("Varnex.WordSegmentation");
  auto context = std::make_shared<platform::PageContext>("Lexsplit.PageContext", store);
  segmenter->Invoke("OnStartPage", {platform::Variant(context)});
  segmenter->Invoke("Config", {Dictionary().system_path()});
  return segmenter;
}

// The first page of an application in a process, the core mapped from its
// image: reads every file and takes its text from the image.
void BM_FirstConfig(benchmark::State& state) {
  Segmenter(std::make_shared<platform::ApplicationStore>());  // the image written
  for (auto _ : state) {
    benchmark::DoNotOptimize(Segmenter(std::make_shared<platform::ApplicationStore>()));
  }
}
BENCHMARK(BM_FirstConfig)->Unit(benchmark::kMillisecond)->Iterations(20);

// The same without an image: decodes every file, builds the core and writes
// the image.
void BM_FirstConfigBuildingTheCore(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(Dictionary().image());
    state.ResumeTiming();
    benchmark::DoNotOptimize(Segmenter(std::make_shared<platform::ApplicationStore>()));
  }
}
BENCHMARK(BM_FirstConfigBuildingTheCore)->Unit(benchmark::kMillisecond)->Iterations(5);

// `lexsplit --system-path DIR 中华人民共和国` as a user runs it: a new process
// each time, wall time from the start to the end; the generated dictionary,
// or the one LEXSPLIT_BENCH_SYSTEM names.
void BM_LexsplitColdStart(benchmark::State& state) {
  const char* named = std::getenv("LEXSPLIT_BENCH_SYSTEM");
  const std::string system = named != nullptr ? named : Dictionary().path();
  const std::string program = (varnex_bench::ProgramFolder().parent_path() / "tools" / "lexsplit").string();
  std::vector<std::string> args = {program, "--system-path", system, "中华人民共和国"};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  auto run = [&] {
    pid_t pid;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("lexsplit cannot be started");
      return;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("lexsplit failed");
  };
  run();  // writes the image when it is missing
  for (auto _ : state) run();
  posix_spawn_file_actions_destroy(&actions);
}
BENCHMARK(BM_LexsplitColdStart)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every later page: shares the texts and indexes the store holds.
void BM_LaterConfig(benchmark::State& state) {
  auto store = std::make_shared<platform::ApplicationStore>();
  Segmenter(store);
  for (auto _ : state) benchmark::DoNotOptimize(Segmenter(store));
}
BENCHMARK(BM_LaterConfig)->Unit(benchmark::kMicrosecond);

void BM_WordSegmentation(benchmark::State& state) {
  auto segmenter = Segmenter(std::make_shared<platform::ApplicationStore>());
  const auto& texts = Dictionary().texts();
  size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(segmenter->Invoke("WordSegmentation", {texts[next]}));
    next = (next + 1) % texts.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WordSegmentation);

// The pipeline through the published steps, as without a core.
void BM_StepByStep(benchmark::State& state) {
  auto segmenter = Segmenter(std::make_shared<platform::ApplicationStore>());
  auto& object = dynamic_cast<lexsplit::WordSegmentation&>(*segmenter);
  const auto& texts = Dictionary().texts();
  size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(object.SegmentStepByStep(texts[next]));
    next = (next + 1) % texts.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StepByStep);

// The shared core, called directly; with more threads, all share one core.
void BM_CoreSegment(benchmark::State& state) {
  static std::shared_ptr<platform::AutomationObject> segmenter;
  static std::shared_ptr<const lexsplit::SegmenterCore> core;
  if (state.thread_index() == 0) {
    segmenter = Segmenter(std::make_shared<platform::ApplicationStore>());
    core = dynamic_cast<lexsplit::WordSegmentation&>(*segmenter).SharedCore();
  }
  // Google Benchmark starts the timed loops of all threads together, after
  // the set-up above.
  const auto& texts = Dictionary().texts();
  size_t next = static_cast<size_t>(state.thread_index()) * 397;
  for (auto _ : state) {
    benchmark::DoNotOptimize(core->Segment(texts[next % texts.size()]));
    ++next;
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    state.counters["core_bytes"] = static_cast<double>(core->MemoryBytes());
  }
}
BENCHMARK(BM_CoreSegment)->ThreadRange(1, 8)->UseRealTime();

// The same on one thread, into one string that each call reuses, as batch
// segmentation calls it.
void BM_CoreSegmentInto(benchmark::State& state) {
  auto segmenter = Segmenter(std::make_shared<platform::ApplicationStore>());
  auto core = dynamic_cast<lexsplit::WordSegmentation&>(*segmenter).SharedCore();
  const auto& texts = Dictionary().texts();
  std::u16string words;
  size_t next = 0;
  for (auto _ : state) {
    core->Segment(texts[next], words);
    benchmark::DoNotOptimize(words.data());
    next = (next + 1) % texts.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CoreSegmentInto);

// lexsplit --batch: UTF-8 lines in, index words out in input order, on all
// cores.
void BM_BatchLines(benchmark::State& state) {
  auto segmenter = Segmenter(std::make_shared<platform::ApplicationStore>());
  auto core = dynamic_cast<lexsplit::WordSegmentation&>(*segmenter).SharedCore();
  std::string input;
  for (int round = 0; round < 64; ++round) {
    for (const auto& text : Dictionary().texts()) input += platform::Utf16ToUtf8(text) + "\n";
  }
  size_t lines = 0;
  for (auto _ : state) {
    std::istringstream in(input);
    std::ostringstream out;
    lines += lexsplit::SegmentLines(*core, in, out);
    benchmark::DoNotOptimize(out.str().size());
  }
  state.SetItemsProcessed(static_cast<int64_t>(lines));
}
BENCHMARK(BM_BatchLines)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
