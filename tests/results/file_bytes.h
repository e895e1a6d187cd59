// Reading back the bytes of files that the tests of tests/results wrote.
#ifndef VARNEX_TESTS_RESULTS_FILE_BYTES_H_
#define VARNEX_TESTS_RESULTS_FILE_BYTES_H_

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "platform/utf16le.h"

namespace varnex {

// The whole content of a file; "" when it cannot be read.
inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What a Unicode text file holds: FF FE, then the text in UTF-16LE.
inline std::string UnicodeBytes(std::u16string_view text) {
  return platform::Utf16LeFileBytes(text);
}

}  // namespace varnex

#endif  // VARNEX_TESTS_RESULTS_FILE_BYTES_H_
