// How the segmenter's data files reach an object: each file is read from disk
// once per web application and kept in the application store, so that every
// later load only shares what the store holds. Beside a text the store may
// keep an index built from it, made when first needed.
//
// A file is decoded from code page 936, unless the core's image holds the
// text of a file with the same bytes (see core_image.h).
//
// Safe to call from several threads with one store: two first loads at once
// may both read the file, and the later write wins with an equal text.
#ifndef LEXSPLIT_SEGMENTATION_STORED_TEXT_H_
#define LEXSPLIT_SEGMENTATION_STORED_TEXT_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/application_store.h"
#include "segmentation/core_image.h"

namespace lexsplit {

// A file counts only when it is larger than this many bytes.
inline constexpr uint64_t kSmallFileLimit = 1000;

// A loaded text and the index built from it (null until it is needed).
template <class Index>
struct IndexedText {
  std::shared_ptr<const std::u16string> text;
  std::shared_ptr<const Index> index;
};

struct LoadedText {
  std::shared_ptr<const std::u16string> text;
  // The digest of the file's bytes when the text was read from the file;
  // none when it came from the store.
  std::optional<FileDigest> digest;
};

// The bytes of the data files of one load, read into one buffer that is
// reused from file to file and never zeroed. Belongs to one thread.
class FileBuffer {
 public:
  // The whole content of the file at `path`, valid until the next Read;
  // none when it cannot be opened or read.
  std::optional<std::string_view> Read(const std::string& path);

 private:
  void Reserve(size_t size);

  std::unique_ptr<char[]> bytes_;
  size_t capacity_ = 0;
};

// The text under `name` in `store`, or, when the store holds no text there,
// the text of the code-page-936 file at `path`, which is then stored. A file
// of kSmallFileLimit bytes or less gives nothing and is not stored; a missing
// or unreadable one raises the file system's Error. The text of a file is
// taken from the image that `image` gives (asked only when a file is read;
// null: none) when it holds data file `source` with the same bytes. The
// file's bytes are read into `buffer`.
std::optional<LoadedText> LoadStoredText(platform::ApplicationStore& store, std::string_view name,
                                         const std::string& path,
                                         const std::function<const CoreImage*()>& image,
                                         size_t source, FileBuffer& buffer);

// The index of `text`, the text under `name`: the one `store` (may be null)
// keeps beside it, else one built now and kept there. Index must offer
// `static std::shared_ptr<const Index> Build(std::u16string_view text)`.
template <class Index>
std::shared_ptr<const Index> SharedIndex(platform::ApplicationStore* store, std::string_view name,
                                         const std::shared_ptr<const std::u16string>& text) {
  if (store != nullptr) {
    platform::ApplicationStore::Entry entry = store->Find(name);
    if (entry.text == text) {
      if (auto index = std::dynamic_pointer_cast<const Index>(entry.companion)) return index;
    }
  }
  std::shared_ptr<const Index> index = Index::Build(*text);
  if (store != nullptr) store->AddCompanion(name, text, index);
  return index;
}

}  // namespace lexsplit

#endif  // LEXSPLIT_SEGMENTATION_STORED_TEXT_H_
