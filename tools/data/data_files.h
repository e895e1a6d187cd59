// Shared pieces of the installation data files: their line break, the size
// up to which the segmenter ignores a file, and the folder
// SYSTEM_PATH/dictionary/ that holds them. Files are written whole with
// platform::WriteFileAtomically (WriteDataFile), so a reader sees the old
// file or the new one, never a part. Thread-safe.
#ifndef VARNEX_TOOLS_DATA_DATA_FILES_H_
#define VARNEX_TOOLS_DATA_DATA_FILES_H_

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace tools {

// The line break of the data files.
inline constexpr std::string_view kLineBreak = "\r\n";

// A file of this size or less is never loaded by the segmenter.
inline constexpr size_t kIgnoredFileSize = 1000;

// Appends line breaks to a non-empty `text` until it is larger than
// kIgnoredFileSize; an empty text stays empty.
void PadPastIgnoredSize(std::string* text);

// `system_path`/dictionary, created with its missing parents. Raises a
// platform::Error naming the folder when that fails.
std::filesystem::path MakeDictionaryFolder(const std::filesystem::path& system_path);

// Replaces the file `name` of `folder` whole by `bytes`.
void WriteDataFile(const std::filesystem::path& folder, const std::string& name, std::string_view bytes);

}  // namespace tools

#endif  // VARNEX_TOOLS_DATA_DATA_FILES_H_
