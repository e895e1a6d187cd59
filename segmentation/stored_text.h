// How the segmenter's data files reach an object: each file is read from disk
// once per web application and kept in the application store, together with
// the index the segmenter builds from its text, so that every later load only
// shares what the store holds.
//
// Safe to call from several threads with one store: two first loads at once
// may both read the file, and the later write wins with an equal text.
#ifndef LEXSPLIT_SEGMENTATION_STORED_TEXT_H_
#define LEXSPLIT_SEGMENTATION_STORED_TEXT_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/ansi_file.h"
#include "platform/application_store.h"

namespace lexsplit {

// A file counts only when it is larger than this many bytes.
inline constexpr uint64_t kSmallFileLimit = 1000;

// A loaded text and the index built from it (Index = void: no index).
template <class Index>
struct IndexedText {
  std::shared_ptr<const std::u16string> text;
  std::shared_ptr<const Index> index;
};

// The text under `name` in `store`, or, when the store holds no text there,
// the text of the code-page-936 file at `path`, which is then stored. A file
// of kSmallFileLimit bytes or less gives nothing and is not stored; a missing
// or unreadable one raises the file system's Error. Index must offer
// `static std::shared_ptr<const Index> Build(std::u16string_view text)`.
template <class Index>
std::optional<IndexedText<Index>> LoadStoredText(platform::ApplicationStore& store,
                                                 std::string_view name, const std::string& path) {
  constexpr bool kIndexed = !std::is_void_v<Index>;
  IndexedText<Index> loaded;
  platform::ApplicationStore::Entry entry = store.Find(name);
  if (entry.text && !entry.text->empty()) {
    loaded.text = entry.text;
    if constexpr (kIndexed) {
      loaded.index = std::dynamic_pointer_cast<const Index>(entry.companion);
      if (!loaded.index) {  // stored by a writer that built no index
        loaded.index = Index::Build(*loaded.text);
        store.AddCompanion(name, loaded.text, loaded.index);
      }
    }
    return loaded;
  }
  platform::AnsiFile file(path);
  if (file.Size() <= kSmallFileLimit) return std::nullopt;
  loaded.text = std::make_shared<const std::u16string>(file.ReadAll());
  if constexpr (kIndexed) {
    loaded.index = Index::Build(*loaded.text);
    store.Store(name, {loaded.text, loaded.index});
  } else {
    store.Store(name, {loaded.text, nullptr});
  }
  return loaded;
}

}  // namespace lexsplit

#endif  // LEXSPLIT_SEGMENTATION_STORED_TEXT_H_
