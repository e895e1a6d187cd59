// WordSegmentation: the segmenter's automation class (ProgID
// "Varnex.WordSegmentation"). It turns a short search text into
// blank-separated index words: Chinese words found in a dictionary indexed by
// pinyin initial, and runs of Latin letters and of digits.
//
// A host creates it, calls OnStartPage with a page context (which yields the
// application store), Config with the folder that holds "dictionary", and then
// WordSegmentation(Text). Every step of the pipeline is a published method of
// its own:
//
//   auto segmenter = platform::CreateObject("Varnex.WordSegmentation");
//   segmenter->Invoke("OnStartPage", {context});
//   segmenter->Invoke("Config", {u"/srv/lexsplit"});
//   segmenter->Invoke("WordSegmentation", {u"MP3下载"});   // "mp3 下载"
//
// The methods call one another through the same public members that the
// method table publishes, so a failure inside a called step reaches the
// caller exactly as a direct call of that step would raise it. Once Config
// has loaded the dictionary and the tables, WordSegmentation hands the text
// to a SegmenterCore instead, which gives the same words in one go and never
// fails; the objects of one application share it. The core comes from the
// image beside the dictionary when that was made from the same texts; else
// it is built, and the image written for the processes after (where the
// folder can be written; see core_image.h).
//
// An object is apartment-threaded: one thread, one call at a time. Objects on
// different threads may share one application store, and the core that
// SharedCore returns may be used from any thread.
#ifndef LEXSPLIT_SEGMENTATION_WORD_SEGMENTATION_H_
#define LEXSPLIT_SEGMENTATION_WORD_SEGMENTATION_H_

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/application_store.h"
#include "platform/automation.h"
#include "segmentation/built_in_lists.h"
#include "segmentation/character_positions.h"
#include "segmentation/core_image.h"
#include "segmentation/dictionary_index.h"
#include "segmentation/segmenter_core.h"
#include "segmentation/stored_text.h"

namespace lexsplit {

class WordSegmentation : public platform::AutomationObject {
 public:
  static constexpr char kProgId[] = "Varnex.WordSegmentation";

  std::string_view ProgId() const override { return kProgId; }

  // The published methods, in interface order.
  void OnStartPage(std::shared_ptr<platform::AutomationObject> scripting_context);
  void OnEndPage();
  void Config(const std::u16string& system_path);
  // Published as "WordSegmentation" (C++ keeps that name for the class).
  std::u16string Segment(const std::u16string& text);
  std::u16string ChineseVerify(const std::u16string& text);
  std::u16string CreateIndexWord(const std::u16string& text);
  std::u16string ReviseAnalysis(const std::u16string& original_text, const std::u16string& text);
  std::u16string FiltrationPunctuation(const std::u16string& text);
  std::u16string FormatBlank(const std::u16string& text);
  std::u16string SBCToDBC(const std::u16string& text);
  std::u16string BIG5ToGB2312(const std::u16string& text);
  std::u16string GetPinYin(const std::u16string& character);
  std::u16string DistillChinese(const std::u16string& text);
  void LoadDictionary();
  int32_t GetDictionaryID(const std::u16string& pinyin);
  void LoadCharacter();
  std::u16string WordAnalysis(const std::u16string& text);

  // The pipeline of WordSegmentation through the published steps one after
  // another, as it runs without a core; raises what a step raises.
  std::u16string SegmentStepByStep(const std::u16string& text);
  // The core for the loaded word lists and tables, made on first use; null
  // while either is not loaded (before Config, or after a Config that
  // failed before the tables).
  std::shared_ptr<const SegmenterCore> SharedCore();

 protected:
  const platform::MethodTable& Methods() const override;

 private:
  // Whether `word` counts as a dictionary word: the word list of its first
  // character's initial holds it directly followed by ",".
  bool IsDictionaryWord(std::u16string_view word);
  // Readies the lookups of the leading parts of `words` (see
  // DictionaryIndex::Prefetch); does nothing before the word lists exist.
  void PrefetchDictionaryWords(std::u16string_view words);
  // The index of the word list in `slot`, built on first use; null for an
  // empty slot.
  const DictionaryIndex* WordListIndex(size_t slot);
  // The core's image beside the dictionary, opened on first use after
  // Config; null when there is none that opens.
  const CoreImage* Image();
  // The core for the loaded texts, from the image or built (and then
  // written into the image).
  std::shared_ptr<const SegmenterCore> MakeCore(const SegmenterCore::Sources& sources);
  // The store of the attached page; raises when no page is attached.
  platform::ApplicationStore& Store() const;
  // The path of a file of the folder "dictionary" under SystemPath.
  std::string DictionaryFile(std::string_view file_name) const;
  // Raises an Error of this class.
  [[noreturn]] static void Raise(int32_t number, const std::string& description);

  // The web application's store, from OnStartPage to OnEndPage.
  std::shared_ptr<platform::ApplicationStore> Application;
  std::u16string SystemPath;
  BuiltInLists Lists = BuiltInLists::Empty();
  // Slots 0..22 by initial, 23..26 unused; empty until LoadDictionary.
  // Each index is built when the published steps first need it.
  std::vector<IndexedText<DictionaryIndex>> WordLists;
  // Slot 1 the GB2312 table, 2 the Big5 table, 0 unused; empty until
  // LoadCharacter. A null text is an empty slot.
  static constexpr size_t kTableSlots = 3;
  static constexpr size_t kGb2312Slot = 1;
  static constexpr size_t kBig5Slot = 2;
  std::vector<std::shared_ptr<const std::u16string>> CharacterTables;
  // Where each character first occurs in the Big5 table (slot 2).
  std::shared_ptr<const CharacterPositions> Big5Positions;
  // The core for what WordLists and CharacterTables hold; dropped by every
  // load, made again by SharedCore.
  std::shared_ptr<const SegmenterCore> Core;
  // The digests of the data files' bytes that the loads of this object read
  // (none for a text taken from the store), by image source.
  std::array<std::optional<FileDigest>, kImageSourceCount> FileDigests;
  // The image of the folder of the last Config, once looked for.
  std::shared_ptr<const CoreImage> OpenedImage;
  bool ImageLookedFor = false;
};

}  // namespace lexsplit

#endif  // LEXSPLIT_SEGMENTATION_WORD_SEGMENTATION_H_
