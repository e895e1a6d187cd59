// The segmenter object: its interface, its states, and how Config loads the
// dictionary and the character tables through the application store.
#include "segmentation/word_segmentation.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/application_store.h"
#include "platform/automation_c.h"
#include "platform/error.h"
#include "platform/text.h"
#include "tests/segmentation/dictionary_folder.h"

namespace lexsplit::testing {
namespace {

using platform::ApplicationStore;

// The error number of `call`, or 0 when it does not fail.
int32_t ErrorNumberOf(const std::function<void()>& call, std::string* description = nullptr) {
  // Only platform::Error is caught; any other exception leaves this helper and fails the test on
  // its own. The description is written only when the caller passes somewhere to put it.
  try {
    call();
  } catch (const platform::Error& error) {
    if (description != nullptr) *description = error.description();
    return error.number();
  }
  return 0;
}

// Each stored slot from 0 to 22 adds its number and a space, then GB2312 adds a trailing space and
// Big5 adds none. A fully stored application therefore reads exactly as kAllStored, and a gap
// shows as a skipped number, e.g. "...14 17 ..." when slots 15 and 16 are empty.
std::string StoreNames(const ApplicationStore& store) {
  std::string names;
  for (int slot = 0; slot < 23; ++slot) {
    if (!store.Read("Dictionary" + std::to_string(slot)).empty()) {
      names += std::to_string(slot) + " ";
    }
  }
  if (!store.Read("CharacterGB2312").empty()) names += "GB2312 ";
  if (!store.Read("CharacterBig5").empty()) names += "Big5";
  return names;
}

constexpr char kAllStored[] =
    "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 GB2312 Big5";

// The names are compared as one ordered vector, so a reordered name fails as surely as a missing
// or extra one.
TEST(WordSegmentationTest, PublishesSeventeenMethodsInOrder) {
  auto segmenter = platform::CreateObject("Varnex.WordSegmentation");
  EXPECT_EQ(segmenter->MethodNames(),
            (std::vector<std::string>{
                "OnStartPage", "OnEndPage", "Config", "WordSegmentation", "ChineseVerify",
                "CreateIndexWord", "ReviseAnalysis", "FiltrationPunctuation", "FormatBlank",
                "SBCToDBC", "BIG5ToGB2312", "GetPinYin", "DistillChinese", "LoadDictionary",
                "GetDictionaryID", "LoadCharacter", "WordAnalysis"}));
}

TEST(WordSegmentationTest, BeforeOnStartPage) {
  // This object is created directly rather than through StartedSegmenter, so it has never been
  // given a page.
  auto segmenter = platform::CreateObject("Varnex.WordSegmentation");
  // No stop words, numerals or surnames yet; text without Chinese still runs.
  EXPECT_EQ(segmenter->Invoke("WordSegmentation", {u"The quick"}).AsString(), u"the quick");
  EXPECT_EQ(segmenter->Invoke("CreateIndexWord", {u"the of"}).AsString(), u"the of");
  // Config before any page fails with kObjectRequired.
  EXPECT_EQ(ErrorNumberOf([&] { segmenter->Invoke("Config", {u"/nonexistent"}); }),
            platform::kObjectRequired);
  // OnStartPage given a text instead of a page object fails with the same error number.
  EXPECT_EQ(ErrorNumberOf([&] { segmenter->Invoke("OnStartPage", {u"not a page"}); }),
            platform::kObjectRequired);
}

TEST(WordSegmentationTest, BeforeConfig) {
  // This segmenter is started with an empty store and no folder. "The" is dropped here, unlike
  // before OnStartPage, while any run of two or more Chinese characters fails with
  // kSubscriptOutOfRange because no dictionary slot is loaded.
  auto segmenter = StartedSegmenter(std::make_shared<ApplicationStore>(), nullptr);
  EXPECT_EQ(segmenter->Invoke("WordSegmentation", {u"The quick"}).AsString(), u"quick");
  EXPECT_EQ(ErrorNumberOf([&] { segmenter->Invoke("WordAnalysis", {u"中国"}); }),
            platform::kSubscriptOutOfRange);
  EXPECT_EQ(ErrorNumberOf([&] { segmenter->Invoke("WordSegmentation", {u"ab中国"}); }),
            platform::kSubscriptOutOfRange);
  // Lone characters need no lookup.
  EXPECT_EQ(segmenter->Invoke("WordAnalysis", {u"中 国"}).AsString(), u"");
}

TEST(WordSegmentationTest, AfterOnEndPageLoadedDataStays) {
  DictionaryFolder folder;
  auto segmenter = StartedSegmenter(std::make_shared<ApplicationStore>(), &folder);
  // After OnEndPage the loaded words and tables still serve WordSegmentation. LoadDictionary,
  // LoadCharacter and Config each fail with kObjectRequired.
  segmenter->Invoke("OnEndPage", {});
  EXPECT_EQ(segmenter->Invoke("WordSegmentation", {u"MP3下载"}).AsString(), u"mp3 下载");
  for (const char* method : {"LoadDictionary", "LoadCharacter"}) {
    EXPECT_EQ(ErrorNumberOf([&] { segmenter->Invoke(method, {}); }), platform::kObjectRequired);
  }
  EXPECT_EQ(ErrorNumberOf([&] { segmenter->Invoke("Config", {folder.system_path()}); }),
            platform::kObjectRequired);
}

TEST(WordSegmentationTest, ConfigStoresEveryFileOnce) {
  // The store outlives both segmenters. The folder goes out of scope before the second segmenter
  // is made, and its path survives only as text.
  auto store = std::make_shared<ApplicationStore>();
  std::u16string system_path;
  {
    DictionaryFolder folder;
    system_path = folder.system_path();
    auto first = StartedSegmenter(store, &folder);
    EXPECT_EQ(StoreNames(*store), kAllStored);
    // Slot 22 holds the folder's list as written, beginning with 中国 and 中转站.
    EXPECT_EQ(store->Read("Dictionary22").substr(0, 7), u"中国,中转站,");
    EXPECT_EQ(store->Read("CharacterBig5").substr(0, 8), kBig5Table);
    // A second Config on the same object opens no file.
    for (const char* letter = "ABCDEFGHJKLMNOPQRSTWXYZ"; *letter; ++letter) {
      // The 23 letters skip I, U and V and map in order to slots 0 to 22, so M is slot 11 and Q
      // slot 15. With every file gone, the later Config and the traditional-to-simplified
      // segmentation can rest only on what is already held.
      folder.Remove(std::string("wordlist") + *letter + ".qwd");
    }
    folder.Remove("charactergb2312.qcd");
    folder.Remove("characterbig5.qcd");
    first->Invoke("Config", {system_path});
    EXPECT_EQ(first->Invoke("WordSegmentation", {u"中國人民"}).AsString(), u"中国 人民");
  }
  // Nor does Config on a new object of the same application.
  auto second = StartedSegmenter(store, nullptr);
  second->Invoke("Config", {system_path});
  EXPECT_EQ(second->Invoke("WordSegmentation", {u"中國人民"}).AsString(), u"中国 人民");
}

TEST(WordSegmentationTest, FilesOfAtMostThousandBytesAreNotStored) {
  DictionaryFolder folder;
  // Slots 15 and 16 are written at exactly 1000 bytes and slot 17 at 1001.
  folder.WriteListOfSize("wordlistQ.qwd", u"", 1000);  // slot 15
  folder.WriteListOfSize("wordlistR.qwd", u"人民,", 1000);
  folder.WriteListOfSize("wordlistS.qwd", u"生命,", 1001);
  auto store = std::make_shared<ApplicationStore>();
  auto segmenter = StartedSegmenter(store, &folder);
  // The store lacks slots 15 and 16 but holds 17. In the analysis, 生命 from the 1001-byte list is
  // found as a word while 人民 comes apart.
  EXPECT_EQ(StoreNames(*store), "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 17 18 19 20 21 22 GB2312 Big5");
  EXPECT_EQ(segmenter->Invoke("WordAnalysis", {u"人民生命"}).AsString(), u"人,民,生命");
  // A slot that is not stored is read again by every load.
  folder.Remove("wordlistQ.qwd");
  std::string description;
  EXPECT_EQ(ErrorNumberOf([&] { segmenter->Invoke("LoadDictionary", {}); }, &description),
            platform::kFileNotFound);
  EXPECT_NE(description.find("wordlistQ.qwd"), std::string::npos) << description;
}

TEST(WordSegmentationTest, MissingFileEndsConfigKeepingEarlierSlots) {
  DictionaryFolder folder;
  // With slot 11 missing, Config stops there. Slots 0 to 10 stay stored, and nothing from slot 11
  // onward or either table is stored.
  folder.Remove("wordlistM.qwd");  // slot 11
  auto store = std::make_shared<ApplicationStore>();
  auto segmenter = StartedSegmenter(store, nullptr);
  std::string description;
  EXPECT_EQ(
      ErrorNumberOf([&] { segmenter->Invoke("Config", {folder.system_path()}); }, &description),
      platform::kFileNotFound);
  // The description carries the file's full path within the folder, not only its name.
  EXPECT_NE(description.find(folder.File("wordlistM.qwd")), std::string::npos) << description;
  EXPECT_EQ(StoreNames(*store), "0 1 2 3 4 5 6 7 8 9 10 ");
  // Words of slots loaded before the failure are found; the tables never loaded.
  EXPECT_EQ(segmenter->Invoke("WordAnalysis", {u"电脑"}).AsString(), u"电脑");
  EXPECT_EQ(ErrorNumberOf([&] { segmenter->Invoke("BIG5ToGB2312", {u"國"}); }),
            platform::kSubscriptOutOfRange);

  // Here only the Big5 table is missing. Every slot and GB2312 are stored, so the dictionaries and
  // then GB2312 are loaded before Big5 fails.
  DictionaryFolder tables;
  tables.Remove("characterbig5.qcd");
  auto other_store = std::make_shared<ApplicationStore>();
  auto other = StartedSegmenter(other_store, nullptr);
  EXPECT_EQ(ErrorNumberOf([&] { other->Invoke("Config", {tables.system_path()}); }),
            platform::kFileNotFound);
  EXPECT_EQ(StoreNames(*other_store),
            "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 GB2312 ");
}

TEST(WordSegmentationTest, UsesStoredTextsOfOtherWriters) {
  DictionaryFolder folder;
  auto store = std::make_shared<ApplicationStore>();
  // The segmenter uses this text in place of the folder's slot 22. So 中文 is found, 中国 is not, and
  // the trailing 国 is dropped; afterwards the entry has gained a companion.
  store->Write("Dictionary22", u"中文,");  // a text stored without an index
  auto segmenter = StartedSegmenter(store, &folder);
  EXPECT_EQ(segmenter->Invoke("WordAnalysis", {u"中文中国"}).AsString(), u"中文,中,");
  EXPECT_NE(store->Find("Dictionary22").companion, nullptr);
}

TEST(WordSegmentationTest, TwoThreadsShareOneStore) {
  DictionaryFolder folder;
  auto store = std::make_shared<ApplicationStore>();
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"MP3下载", u"mp3 下载"},
      {u"中國人民abc", u"中国 人民 abc"},
      {u"我的电脑", u"电脑"},
      {u"研究生命 2008", u"研究 生命 2008"},
  };
  auto work = [&] {
    // Each thread has its own segmenter over the shared store and folder. Config runs again on
    // rounds 0, 50, …, 250, and a failed ASSERT_EQ ends only that thread's lambda.
    auto segmenter = StartedSegmenter(store, &folder);  // both may load the files at once
    for (int round = 0; round < 300; ++round) {
      for (const auto& [text, expected] : cases) {
        ASSERT_EQ(segmenter->Invoke("WordSegmentation", {text}).AsString(), expected);
      }
      if (round % 50 == 0) segmenter->Invoke("Config", {folder.system_path()});
    }
  };
  std::thread first(work), second(work);
  first.join();
  second.join();
  // However the two threads interleave their loads, every slot and both tables end up stored.
  EXPECT_EQ(StoreNames(*store), kAllStored);
}

TEST(WordSegmentationTest, NamedApplicationsHaveTheirOwnStores) {
  // The same name yields the same store, different names yield different stores, and the empty
  // name yields the default store.
  EXPECT_EQ(ApplicationStore::Named("lexsplit-a"), ApplicationStore::Named("lexsplit-a"));
  EXPECT_NE(ApplicationStore::Named("lexsplit-a"), ApplicationStore::Named("lexsplit-b"));
  EXPECT_EQ(ApplicationStore::Named(""), ApplicationStore::Default());
}

TEST(WordSegmentationTest, CallableThroughTheCInterface) {
  DictionaryFolder folder;
  automation_object* context = nullptr;
  automation_object* segmenter = nullptr;
  // The page context chooses the application by name. It is then passed as an object value to
  // OnStartPage, so the segmenter's store is the one named "lexsplit-c-interface", as the final
  // check of Dictionary22 shows.
  ASSERT_EQ(lexsplit_create_object("Lexsplit.PageContext", &context), 0);
  ASSERT_EQ(lexsplit_create_object("Varnex.WordSegmentation", &segmenter), 0);
  automation_value result;
  automation_value name = {AUTOMATION_TEXT, 0, "lexsplit-c-interface", nullptr};
  ASSERT_EQ(lexsplit_invoke(context, "UseApplication", &name, 1, &result), 0);
  automation_value page = {AUTOMATION_OBJECT, 0, nullptr, context};
  ASSERT_EQ(lexsplit_invoke(segmenter, "OnStartPage", &page, 1, &result), 0);
  automation_value path = {AUTOMATION_TEXT, 0, folder.path().c_str(), nullptr};
  // The folder path and the text go through the C interface as UTF-8, and the result comes back as
  // UTF-8 text.
  ASSERT_EQ(lexsplit_invoke(segmenter, "Config", &path, 1, &result), 0);
  automation_value text = {AUTOMATION_TEXT, 0, "MP3下载", nullptr};
  ASSERT_EQ(lexsplit_invoke(segmenter, "WordSegmentation", &text, 1, &result), 0);
  EXPECT_STREQ(result.text, "mp3 下载");
  EXPECT_FALSE(ApplicationStore::Named("lexsplit-c-interface")->Read("Dictionary22").empty());
  // The segmenter is released before the context it was started with.
  lexsplit_release(segmenter);
  lexsplit_release(context);
}

}  // namespace
}  // namespace lexsplit::testing
