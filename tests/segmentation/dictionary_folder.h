// DictionaryFolder: a temporary system folder for the segmenter's tests, with
// the folder "dictionary" holding the 23 word lists and the two character
// tables in code page 936. Every file is padded past the size at which files
// count with entries made of "~", which no test text holds.
#ifndef LEXSPLIT_TESTS_SEGMENTATION_DICTIONARY_FOLDER_H_
#define LEXSPLIT_TESTS_SEGMENTATION_DICTIONARY_FOLDER_H_

#include <map>
#include <memory>
#include <string>

#include "platform/application_store.h"
#include "platform/automation.h"

namespace lexsplit::testing {

// The words of the worked examples, by initial letter.
std::map<char, std::u16string> ExampleWords();

// Traditional characters and their simplified forms at the same positions
// (國 listed twice: its first position counts).
inline constexpr char16_t kBig5Table[] = u"國學習電腦載體國";
inline constexpr char16_t kGb2312Table[] = u"国学习电脑载体囯";

class DictionaryFolder {
 public:
  // `words`: the entries of each letter's word list, written first in the
  // file (letters not named get padding only).
  explicit DictionaryFolder(const std::map<char, std::u16string>& words = ExampleWords());
  ~DictionaryFolder();
  DictionaryFolder(const DictionaryFolder&) = delete;
  DictionaryFolder& operator=(const DictionaryFolder&) = delete;

  // The system path to pass to Config.
  const std::string& path() const { return path_; }
  std::u16string system_path() const;
  // The path of a file of the folder "dictionary".
  std::string File(const std::string& name) const;

  // Writes `text` in code page 936 to the file, padded past 1000 bytes.
  void WriteList(const std::string& name, const std::u16string& text) const;
  // Writes `text` in code page 936 with padding to exactly `size` bytes.
  void WriteListOfSize(const std::string& name, const std::u16string& text, size_t size) const;
  void Remove(const std::string& name) const;

 private:
  std::string path_;
};

// A segmenter attached to a page of `store`; configured with `folder` unless
// it is null.
std::shared_ptr<platform::AutomationObject> StartedSegmenter(
    const std::shared_ptr<platform::ApplicationStore>& store, const DictionaryFolder* folder);

// The context a page host passes to OnStartPage for `store`.
platform::Variant PageOf(const std::shared_ptr<platform::ApplicationStore>& store);

}  // namespace lexsplit::testing

#endif  // LEXSPLIT_TESTS_SEGMENTATION_DICTIONARY_FOLDER_H_
