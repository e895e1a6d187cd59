/*
 * The scriptable segmenter object. A method table maps script names to members, and attaching a
 * page sets the application store and the standard lists. Config points the object at a folder,
 * loads its data files and builds the shared core. Segment hands a text to that core when there is
 * one and otherwise runs the published steps one by one. A core is built only when every word list
 * and character table is loaded and the lists are the standard ones. It comes from the folder's
 * core image when that image fits the sources; otherwise it is built here and written into the
 * folder.
 */
#include "segmentation/word_segmentation.h"

#include "platform/error.h"
#include "platform/page_context.h"
#include "platform/text.h"
#include "segmentation/unit_rules.h"

namespace lexsplit {
namespace {

// The pipeline reads no more than this many characters of a search text.
constexpr size_t kSearchTextLimit = 25;

// Registers a factory under kProgId during static initialisation; each object it makes has no
// store until OnStartPage runs.
const platform::ClassRegistration registration(WordSegmentation::kProgId,
                                               [] { return std::make_shared<WordSegmentation>(); });

void LowerAsciiLetters(std::u16string& text) {
  for (char16_t& unit : text) unit = LowerAsciiLetter(unit);
}

void TrimSpaces(std::u16string& text) {
  size_t last = text.find_last_not_of(u' ');
  // Empty or all spaces: nothing is kept, which also keeps the erase below from starting at npos.
  if (last == std::u16string::npos) {
    text.clear();
    return;
  }
  text.erase(last + 1);
  text.erase(0, text.find_first_not_of(u' '));
}

}  // namespace

const platform::MethodTable& WordSegmentation::Methods() const {
  // Built on the first call and shared by every object; note that the script name WordSegmentation
  // maps to Segment.
  static const platform::MethodTable table =
      platform::MethodTable()
          .Add("OnStartPage", &WordSegmentation::OnStartPage)
          .Add("OnEndPage", &WordSegmentation::OnEndPage)
          .Add("Config", &WordSegmentation::Config)
          .Add("WordSegmentation", &WordSegmentation::Segment)
          .Add("ChineseVerify", &WordSegmentation::ChineseVerify)
          .Add("CreateIndexWord", &WordSegmentation::CreateIndexWord)
          .Add("ReviseAnalysis", &WordSegmentation::ReviseAnalysis)
          .Add("FiltrationPunctuation", &WordSegmentation::FiltrationPunctuation)
          .Add("FormatBlank", &WordSegmentation::FormatBlank)
          .Add("SBCToDBC", &WordSegmentation::SBCToDBC)
          .Add("BIG5ToGB2312", &WordSegmentation::BIG5ToGB2312)
          .Add("GetPinYin", &WordSegmentation::GetPinYin)
          .Add("DistillChinese", &WordSegmentation::DistillChinese)
          .Add("LoadDictionary", &WordSegmentation::LoadDictionary)
          .Add("GetDictionaryID", &WordSegmentation::GetDictionaryID)
          .Add("LoadCharacter", &WordSegmentation::LoadCharacter)
          .Add("WordAnalysis", &WordSegmentation::WordAnalysis);
  return table;
}

void WordSegmentation::OnStartPage(std::shared_ptr<platform::AutomationObject> scripting_context) {
  Application = platform::ApplicationOf(scripting_context, kProgId);
  // Each page resets the lists to the standard ones, which SharedCore requires before it builds a
  // core.
  Lists = BuiltInLists::Standard();
}

// Only the store is dropped; loaded tables and the core stay with the object.
void WordSegmentation::OnEndPage() { Application.reset(); }

void WordSegmentation::Config(const std::u16string& system_path) {
  CheckThread();
  SystemPath = system_path;
  // Forgetting the opened image makes Image look for it again under the new folder.
  OpenedImage.reset();
  ImageLookedFor = false;
  LoadDictionary();
  LoadCharacter();
  SharedCore();  // built now rather than by the first search
}

std::u16string WordSegmentation::Segment(const std::u16string& text) {
  CheckThread();
  // A null core means the data is incomplete or the lists are not the standard ones; the
  // step-by-step path then applies the unit rules itself.
  if (auto core = SharedCore()) return core->Segment(text);
  return SegmentStepByStep(text);
}

std::shared_ptr<const SegmenterCore> WordSegmentation::SharedCore() {
  // Once a core exists it is returned as is, with no further checks.
  if (Core) return Core;
  // The core knows the standard lists only; an object has them whenever it
  // could load anything.
  if (WordLists.size() < kWordListCount || CharacterTables.size() < kTableSlots ||
      Lists.StopCharacters != BuiltInLists::Standard().StopCharacters) {
    // Returning null here leaves Core unset, so a later call checks again.
    return nullptr;
  }
  SegmenterCore::Sources sources;
  for (size_t slot = 0; slot < kWordListCount; ++slot) {
    sources.word_lists[slot] = WordLists[slot].text;
  }
  sources.gb2312 = CharacterTables[kGb2312Slot];
  sources.big5_table = CharacterTables[kBig5Slot];
  // Big5 positions go only with a loaded Big5 table, so the core never receives positions without
  // the table they index.
  sources.big5 = sources.big5_table ? Big5Positions : nullptr;
  Core = SegmenterCore::For(sources, [this](const SegmenterCore::Sources& sources) {
    return MakeCore(sources);
  });
  return Core;
}

const CoreImage* WordSegmentation::Image() {
  if (!ImageLookedFor && !SystemPath.empty()) {
    // Looked for once per folder, even when the open fails, so a missing image costs a single try;
    // with no folder set there is nowhere to look.
    OpenedImage = CoreImage::Open(DictionaryFile(kCoreImageFileName));
    ImageLookedFor = true;
  }
  return OpenedImage.get();
}

std::shared_ptr<const SegmenterCore> WordSegmentation::MakeCore(
    const SegmenterCore::Sources& sources) {
  if (const CoreImage* image = Image()) {
    // An image whose stored sources differ from these gives no core, and the core is built below
    // instead.
    if (auto core = image->CoreFor(sources)) return core;
  }
  auto core = std::make_shared<const SegmenterCore>(sources);
  if (!SystemPath.empty()) {
    ImageSources image_sources;
    for (size_t slot = 0; slot < kWordListCount; ++slot) {
      // Each source is paired with the digest of the file it came from, which is what
      // LoadStoredText matches against a later image.
      image_sources[slot] = {sources.word_lists[slot], FileDigests[slot]};
    }
    image_sources[kGb2312Source] = {sources.gb2312, FileDigests[kGb2312Source]};
    image_sources[kBig5Source] = {sources.big5_table, FileDigests[kBig5Source]};
    // Where the folder cannot be written, the next process builds as well.
    CoreImage::Write(DictionaryFile(kCoreImageFileName), *core, image_sources);
  }
  return core;
}

std::u16string WordSegmentation::SegmentStepByStep(const std::u16string& text) {
  if (text.empty()) return std::u16string();
  // Only the first 25 units are read: a 40-unit text loses its last 15 before any step runs.
  std::u16string s = text.substr(0, kSearchTextLimit);
  LowerAsciiLetters(s);
  s = FiltrationPunctuation(s);
  s = SBCToDBC(s);
  s = BIG5ToGB2312(s);
  // The filtered text is kept for ReviseAnalysis before DistillChinese blanks every single-byte
  // unit.
  const std::u16string fuller_text = s;
  // ChineseVerify gives "1" only when some unit is double-byte; otherwise CreateIndexWord receives
  // the filtered text directly.
  if (ChineseVerify(s) == u"1") {
    s = DistillChinese(s);
    s = WordAnalysis(s);
    s = ReviseAnalysis(fuller_text, s);
  }
  s = CreateIndexWord(s);
  // Trims only the space character, not other blanks.
  TrimSpaces(s);
  return s;
}

platform::ApplicationStore& WordSegmentation::Store() const {
  // Every store access raises when no page is attached, rather than dereferencing a null store.
  if (!Application) {
    Raise(platform::kObjectRequired,
          "Object required: no page is attached (OnStartPage has not run, or OnEndPage has)");
  }
  return *Application;
}

std::string WordSegmentation::DictionaryFile(std::string_view file_name) const {
  // SystemPath is UTF-16, so it is converted to UTF-8 before being joined with the dictionary
  // subfolder.
  return platform::Utf16ToUtf8(SystemPath) + "/dictionary/" + std::string(file_name);
}

void WordSegmentation::Raise(int32_t number, const std::string& description) {
  // Always throws; callers never see it return.
  throw platform::Error(number, kProgId, description);
}

}  // namespace lexsplit
