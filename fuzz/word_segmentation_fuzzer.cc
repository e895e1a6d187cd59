// The word segmenter: WordSegmentation(Text) and every other published step,
// each called by name through the automation object, on a small dictionary
// written at start into a scratch folder.
//
// Input: UTF-16LE text; a U+FFFF in it splits off a second text, which
// ReviseAnalysis takes as its fuller original text (otherwise the text
// itself serves). OnStartPage, Config, LoadDictionary and LoadCharacter,
// which read no text, run once at start.
#include <cstdint>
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
#include "segmentation/word_segmentation.h"

namespace {

using fuzz::Require;

// The words of the dictionary, by initial letter.
constexpr fuzz::WordListEntries kWords[] = {
    {'B', u"北京,北京大学,"}, {'D', u"电脑,电脑城,"}, {'R', u"人民,"},
    {'S', u"生命,"},         {'X', u"下载,学习,"},   {'Y', u"研究生,"},
    {'Z', u"中国,中转站,中华人民,"},
};
// Traditional characters and their simplified forms at the same positions.
constexpr char16_t kBig5Table[] = u"國學習電腦載體國";
constexpr char16_t kGb2312Table[] = u"国学习电脑载体囯";

// One segmenter for the whole run, attached to a page and configured, as a
// web application keeps one per thread.
std::shared_ptr<lexsplit::WordSegmentation> segmenter;

bool IsBlank(char16_t unit) { return unit == u' ' || (unit >= u'\t' && unit <= u'\r'); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::u16string system_path = fuzz::MakeSegmenterFolder(kWords, kBig5Table, kGb2312Table);
  segmenter = std::make_shared<lexsplit::WordSegmentation>();
  platform::AutomationObject& object = *segmenter;
  object.Invoke("OnStartPage",
                {platform::Variant(std::make_shared<platform::PageContext>(
                    "Lexsplit.PageContext", std::make_shared<platform::ApplicationStore>()))});
  object.Invoke("Config", {system_path});
  // Loading again shares what the store holds.
  object.Invoke("LoadDictionary", {});
  object.Invoke("LoadCharacter", {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::u16string input = platform::Utf16LeText(fuzz::BytesOf(data, size));
  const std::u16string text = fuzz::SplitFields(input, 2)[0];
  const std::u16string original =
      input.find(fuzz::kFieldSeparator) == std::u16string::npos ? text : fuzz::SplitFields(input, 2)[1];

  platform::AutomationObject& object = *segmenter;
  auto step = [&](const char* name, const std::u16string& argument) {
    return object.Invoke(name, {argument}).AsString();
  };

  const std::u16string words = step("WordSegmentation", text);
  Require(words.empty() || (words.front() != u' ' && words.back() != u' '),
          "index words have no blank at either end");
  size_t word_start = 0;
  for (size_t i = 0; !words.empty() && i <= words.size(); ++i) {
    if (i < words.size() && words[i] != u' ') continue;
    Require(i - word_start >= 2, "index words are separated by single spaces and longer than one");
    word_start = i + 1;
  }

  const std::u16string chinese = step("ChineseVerify", text);
  Require(text.empty() ? chinese.empty() : chinese == u"1" || chinese == u"0",
          "ChineseVerify answers \"1\" or \"0\", and nothing for no text");
  step("CreateIndexWord", text);
  object.Invoke("ReviseAnalysis", {original, text});
  const std::u16string filtered = step("FiltrationPunctuation", text);
  Require(filtered.size() == text.size(), "FiltrationPunctuation keeps the length");
  // Runs of blanks are folded in pieces of at most 1024, so the text is
  // also given with each blank repeated, which longer inputs would not
  // reach often (scripts/fuzz keeps this target's inputs short).
  std::u16string widened;
  for (char16_t unit : text) widened.append(IsBlank(unit) ? 700 : 1, unit);
  for (const std::u16string* blanks : {&text, static_cast<const std::u16string*>(&widened)}) {
    const std::u16string folded = step("FormatBlank", *blanks);
    Require(folded.size() <= blanks->size(), "FormatBlank never lengthens");
    for (size_t i = 0; i + 1 < folded.size(); ++i) {
      Require(!IsBlank(folded[i]) || !IsBlank(folded[i + 1]) || folded[i] == u' ',
              "FormatBlank leaves no blank but a space before another blank");
    }
  }
  Require(step("SBCToDBC", text).size() == text.size(), "SBCToDBC keeps the length");
  Require(step("BIG5ToGB2312", text).size() <= text.size(), "BIG5ToGB2312 never lengthens");
  Require(step("DistillChinese", text).size() <= text.size(), "DistillChinese never lengthens");
  step("WordAnalysis", text);
  const int32_t id = object.Invoke("GetDictionaryID", {text}).AsInteger();
  Require(id >= 0 && id < 23, "GetDictionaryID gives a slot of the 23 word lists");
  try {
    const std::u16string initial = step("GetPinYin", text);
    Require(initial.size() <= 1, "GetPinYin gives one letter or none");
  } catch (const platform::Error& error) {
    Require(text.empty() && error.number() == platform::kInvalidArgument,
            "GetPinYin raises only for the empty text");
  }
  return 0;
}
