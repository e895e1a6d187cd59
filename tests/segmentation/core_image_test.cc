// The core's image beside the dictionary: written by the first Config, mapped
// by later ones, and never trusted when the data files changed or the image
// is damaged; a folder where it cannot be written costs only the build.
#include "segmentation/core_image.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/application_store.h"
#include "platform/text.h"
#include "segmentation/word_segmentation.h"
#include "tests/segmentation/dictionary_folder.h"

namespace lexsplit::testing {
namespace {

using platform::ApplicationStore;

// A segmenter configured with `folder` in an application of its own.
struct Configured {
  std::shared_ptr<platform::AutomationObject> segmenter;
  std::shared_ptr<const SegmenterCore> core;
  std::u16string Segment(const std::u16string& text) const {
    return segmenter->Invoke("WordSegmentation", {text}).AsString();
  }
};
Configured ConfigureNew(const DictionaryFolder& folder) {
  auto segmenter = StartedSegmenter(std::make_shared<ApplicationStore>(), &folder);
  return {segmenter, dynamic_cast<WordSegmentation&>(*segmenter).SharedCore()};
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Flipped(std::string bytes, size_t at, char bits) {
  bytes.at(at) = static_cast<char>(bytes.at(at) ^ bits);
  return bytes;
}

// The names in the folder "dictionary", sorted.
std::vector<std::string> FilesOf(const DictionaryFolder& folder) {
  std::vector<std::string> names;
  for (const auto& file : std::filesystem::directory_iterator(folder.File(""))) {
    names.push_back(file.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CoreImageTest, WrittenByTheFirstConfigAndMappedByLaterOnes) {
  DictionaryFolder folder;
  const std::vector<std::string> data_files = FilesOf(folder);
  const Configured first = ConfigureNew(folder);
  EXPECT_FALSE(first.core->Mapped());
  std::vector<std::string> with_image = data_files;
  with_image.push_back(kCoreImageFileName);
  std::sort(with_image.begin(), with_image.end());
  EXPECT_EQ(FilesOf(folder), with_image);  // no temporary file left

  const std::string image = ReadFile(folder.File(kCoreImageFileName));
  const Configured later = ConfigureNew(folder);
  EXPECT_TRUE(later.core->Mapped());
  EXPECT_EQ(later.Segment(u"中國人民MP3下載"), u"中国 人民 mp3 下载");
  EXPECT_EQ(ReadFile(folder.File(kCoreImageFileName)), image);  // left as it was
}

TEST(CoreImageTest, ChangedDataFilesMakeTheCoreBuiltAndTheImageWrittenAgain) {
  DictionaryFolder folder;
  ConfigureNew(folder);
  // A new word in one list, and a table changed in the same way.
  folder.WriteList("wordlistX.qwd", u"下载,新闻,");
  const Configured changed = ConfigureNew(folder);
  EXPECT_FALSE(changed.core->Mapped());
  EXPECT_EQ(changed.Segment(u"新闻下载"), u"新闻 下载");
  const Configured later = ConfigureNew(folder);
  EXPECT_TRUE(later.core->Mapped());
  EXPECT_EQ(later.Segment(u"新闻下载"), u"新闻 下载");

  // A table of 1000 bytes no longer counts: the image of the other texts
  // does not serve.
  folder.WriteListOfSize("characterbig5.qcd", kBig5Table, 1000);
  const Configured smaller = ConfigureNew(folder);
  EXPECT_FALSE(smaller.core->Mapped());
  EXPECT_EQ(smaller.Segment(u"中國"), u"中國");
  EXPECT_TRUE(ConfigureNew(folder).core->Mapped());
}

TEST(CoreImageTest, DamagedImagesAreNotReadAndAreWrittenAgain) {
  DictionaryFolder folder;
  ConfigureNew(folder);
  const std::string path = folder.File(kCoreImageFileName);
  const std::string image = ReadFile(path);
  ASSERT_GT(image.size(), 100000u);
  const std::pair<const char*, std::function<std::string(std::string)>> damages[] = {
      {"empty", [](std::string) { return std::string(); }},
      {"a header only", [](std::string bytes) { return bytes.substr(0, 100); }},
      {"cut in half", [](std::string bytes) { return bytes.substr(0, bytes.size() / 2); }},
      {"one byte short", [](std::string bytes) { return bytes.substr(0, bytes.size() - 1); }},
      {"one byte more", [](std::string bytes) { return bytes + '\0'; }},
      {"a flipped bit in the tables",
       [](std::string bytes) {
         const size_t at = bytes.size() / 3;  // before the move, as arguments come in no set order
         return Flipped(std::move(bytes), at, 1);
       }},
      {"a flipped bit in a text",
       [](std::string bytes) {
         const size_t at = bytes.size() - 3;  // before the move, as arguments come in no set order
         return Flipped(std::move(bytes), at, 1);
       }},
      {"another version", [](std::string bytes) { return Flipped(std::move(bytes), 24, 2); }},
      {"another magic", [](std::string bytes) { return Flipped(std::move(bytes), 0, 4); }},
  };
  for (const auto& [damage, make] : damages) {
    WriteFile(path, make(image));
    EXPECT_EQ(CoreImage::Open(path), nullptr) << damage;
    const Configured configured = ConfigureNew(folder);
    EXPECT_FALSE(configured.core->Mapped()) << damage;
    EXPECT_EQ(configured.Segment(u"中國人民MP3下載"), u"中国 人民 mp3 下载") << damage;
    EXPECT_TRUE(ReadFile(path) == image) << damage << ": the image is written again";
  }
}

TEST(CoreImageTest, AFolderWhereTheImageCannotBeWrittenCostsOnlyTheBuild) {
  DictionaryFolder folder;
  // A folder in the image's place: it can neither be read nor replaced.
  std::filesystem::create_directory(folder.File(kCoreImageFileName));
  const std::vector<std::string> files = FilesOf(folder);
  for (int round = 0; round < 2; ++round) {
    const Configured configured = ConfigureNew(folder);
    EXPECT_FALSE(configured.core->Mapped());
    EXPECT_EQ(configured.Segment(u"中國人民MP3下載"), u"中国 人民 mp3 下载");
  }
  EXPECT_EQ(FilesOf(folder), files);
  EXPECT_TRUE(std::filesystem::is_directory(folder.File(kCoreImageFileName)));
}

}  // namespace
}  // namespace lexsplit::testing
