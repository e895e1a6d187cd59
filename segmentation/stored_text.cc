#include "segmentation/stored_text.h"

#include "platform/ansi_file.h"
#include "platform/code_page.h"

namespace lexsplit {

std::optional<LoadedText> LoadStoredText(platform::ApplicationStore& store, std::string_view name,
                                         const std::string& path,
                                         const std::function<const CoreImage*()>& image,
                                         size_t source) {
  platform::ApplicationStore::Entry entry = store.Find(name);
  if (entry.text && !entry.text->empty()) return LoadedText{entry.text, std::nullopt};
  platform::AnsiFile file(path);
  if (file.Size() <= kSmallFileLimit) return std::nullopt;
  const std::string bytes = file.ReadBytes();
  LoadedText loaded{nullptr, DigestOf(bytes)};
  const CoreImage* known = image ? image() : nullptr;
  if (auto text = known != nullptr ? known->TextOf(source, *loaded.digest) : std::nullopt) {
    loaded.text = std::make_shared<const std::u16string>(*text);
  } else {
    loaded.text = std::make_shared<const std::u16string>(
        platform::DecodeCodePage(bytes, platform::CodePage::k936));
  }
  store.Store(name, {loaded.text, nullptr});
  return loaded;
}

}  // namespace lexsplit
