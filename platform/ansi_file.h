// AnsiFile: a text file in the system code page (936, GBK) opened for reading
// and read whole, as the segmenter's dictionary and table files are.
//
// Opening a missing or unreadable file raises an Error that names the file;
// the size can be asked before the text is read, so that a caller may skip a
// file that is too small. The file is closed when the object goes. An AnsiFile
// belongs to one thread.
#ifndef VARNEX_PLATFORM_ANSI_FILE_H_
#define VARNEX_PLATFORM_ANSI_FILE_H_

#include <cstdint>
#include <string>

#include "platform/file_descriptor.h"

namespace platform {

class AnsiFile {
 public:
  // Opens `path` (UTF-8) for reading.
  explicit AnsiFile(std::string path);

  // The size of the file in bytes.
  uint64_t Size() const;
  // The whole content from the start, decoded as code page 936.
  std::u16string ReadAll() const;
  // The whole content from the start as it stands.
  std::string ReadBytes() const;

 private:
  std::string path_;
  FileDescriptor fd_;
};

}  // namespace platform

#endif  // VARNEX_PLATFORM_ANSI_FILE_H_
