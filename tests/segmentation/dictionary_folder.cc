/*
 * Builds a throwaway system folder for the segmenter tests and starts segmenter objects on it. The
 * constructor writes one word list per pinyin letter into the subfolder "dictionary", then the two
 * character tables. Each file is encoded in code page 936 and padded to a fixed size with filler
 * entries. Tests may rewrite or remove single files before they hand the folder to
 * StartedSegmenter, which sends OnStartPage and then Config. The destructor deletes the whole
 * tree.
 */
#include "tests/segmentation/dictionary_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/code_page.h"
#include "platform/page_context.h"
#include "platform/pinyin_ranges.h"
#include "platform/text.h"

namespace lexsplit::testing {
namespace {

// WriteList pads every list to exactly this size, as long as the encoded text plus CR LF fits.
constexpr size_t kPaddedSize = 1200;

// Example: text that encodes to 20 bytes becomes 22 with CR LF. Filler entries are then added
// while one more still fits, which gives 98 entries and 1198 bytes. Two blanks make up the last 2
// bytes to reach 1200.
std::string Padded(const std::u16string& text, size_t size) {
  std::string bytes = platform::EncodeCodePage(text, platform::CodePage::k936);
  bytes += "\r\n";
  while (bytes.size() + 12 <= size) bytes += "~~~~~~~~~,\r\n";  // 12 bytes an entry
  // When the text alone is too long, the test fails here, but the file is still written at its
  // full length.
  EXPECT_LE(bytes.size(), size) << "the entries do not fit";
  // The std::min keeps the count at zero instead of wrapping around when the bytes already exceed
  // `size`.
  bytes.append(size - std::min(size, bytes.size()), ' ');
  return bytes;
}

}  // namespace

std::map<char, std::u16string> ExampleWords() {
  return {
      {'B', u"北京,北京大学,"}, {'D', u"电脑,"},   {'R', u"人民,"},        {'S', u"生命,"},
      {'X', u"下载,"},          {'Y', u"研究生,"}, {'Z', u"中国,中转站,"},
  };
}

DictionaryFolder::DictionaryFolder(const std::map<char, std::u16string>& words) {
  // mkdtemp replaces the XXXXXX in place, so it needs the writable buffer of `pattern`.
  std::string pattern = std::filesystem::temp_directory_path() / "lexsplit-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  std::filesystem::create_directory(path_ + "/dictionary");
  // Walks kPinyinLetters up to its NUL. A letter missing from `words` still gets a file, holding
  // padding only.
  for (const char* letter = platform::kPinyinLetters; *letter != '\0'; ++letter) {
    auto entries = words.find(*letter);
    WriteList(std::string("wordlist") + *letter + ".qwd",
              entries == words.end() ? u"" : entries->second);
  }
  WriteList("characterbig5.qcd", kBig5Table);
  WriteList("charactergb2312.qcd", kGb2312Table);
}

DictionaryFolder::~DictionaryFolder() {
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::u16string DictionaryFolder::system_path() const { return platform::Utf8ToUtf16(path_); }

std::string DictionaryFolder::File(const std::string& name) const {
  return path_ + "/dictionary/" + name;
}

void DictionaryFolder::WriteList(const std::string& name, const std::u16string& text) const {
  WriteListOfSize(name, text, kPaddedSize);
}

void DictionaryFolder::WriteListOfSize(const std::string& name, const std::u16string& text,
                                       size_t size) const {
  // Binary mode keeps the CR LF bytes as written. The temporary stream closes at the end of the
  // statement, so the file is complete before the call returns.
  std::ofstream(File(name), std::ios::binary | std::ios::trunc) << Padded(text, size);
}

void DictionaryFolder::Remove(const std::string& name) const {
  // Returns quietly when the file is absent. Other filesystem errors throw.
  std::filesystem::remove(File(name));
}

platform::Variant PageOf(const std::shared_ptr<platform::ApplicationStore>& store) {
  return platform::Variant(std::make_shared<platform::PageContext>("Lexsplit.PageContext", store));
}

std::shared_ptr<platform::AutomationObject> StartedSegmenter(
    const std::shared_ptr<platform::ApplicationStore>& store, const DictionaryFolder* folder) {
  // OnStartPage must come before Config. With a null folder the object is only attached to the
  // page.
  auto segmenter = platform::CreateObject("Varnex.WordSegmentation");
  segmenter->Invoke("OnStartPage", {PageOf(store)});
  if (folder != nullptr) segmenter->Invoke("Config", {folder->system_path()});
  return segmenter;
}

}  // namespace lexsplit::testing
