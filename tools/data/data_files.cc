/*
 * Helpers the data generators share: padding a text past the segmenter's size floor, creating the
 * dictionary folder, and replacing a file whole.
 */
#include "tools/data/data_files.h"

#include <system_error>

#include "platform/error.h"
#include "platform/file_system.h"
#include "platform/text.h"

namespace tools {

// A text of exactly 1000 bytes still gets one break more: 999 bytes become 1001, 1000 become 1002.
void PadPastIgnoredSize(std::string* text) {
  while (!text->empty() && text->size() <= kIgnoredFileSize) *text += kLineBreak;
}

std::filesystem::path MakeDictionaryFolder(const std::filesystem::path& system_path) {
  std::filesystem::path folder = system_path / "dictionary";
  std::error_code error;
  // An existing folder is no error for create_directories.
  std::filesystem::create_directories(folder, error);
  if (error) {
    throw platform::ErrnoError(error.value(), "lexsplit-data", "cannot create the folder " + folder.string());
  }
  return folder;
}

void WriteDataFile(const std::filesystem::path& folder, const std::string& name, std::string_view bytes) {
  platform::WriteFileAtomically(platform::Utf8ToUtf16((folder / name).string()), bytes);
}

}  // namespace tools
